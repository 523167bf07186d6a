// A scene of 200 boxes on an 800x600 screen where one small box moves every tick: the idle
// pass, the composition of the dirty area and the present into a memory picture. And the
// look-up of names among 2,000 registered objects.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "player/media/dshows_screen.h"
#include "player/kinds/vitemex_box.h"
#include "player/objects/vitems.h"
#include "player/core/globals.h"

using namespace vell;

namespace {

// Creates a box in the list and sets its size, then its position, then its colour.
TVellBox* NewBox(TVellBaseList& list, int32_t l, int32_t t, int32_t w, int32_t h, int32_t colour) {
  auto* b = static_cast<TVellBox*>(CreateByKind(&list, LT_BOX));
  SetProp(*b, PR_WIDTH, TPropValue::OfInt(w));
  SetProp(*b, PR_HEIGHT, TPropValue::OfInt(h));
  SetProp(*b, PR_LEFT, TPropValue::OfInt(l));
  SetProp(*b, PR_TOP, TPropValue::OfInt(t));
  SetProp(*b, PR_COLOR, TPropValue::OfInt(colour));
  return b;
}

void BM_TickMovingBox(benchmark::State& state) {
  Session().TickDelta = 15;
  TScreenManager screen(800, 600, 800, 600);
  screen.SetModes({});
  TVellBaseList list;
  list.SetScreenSurface(&screen.Surface());
  list.SetSize(800, 600);
  // A 20 by 10 grid at a 40 by 60 pixel pitch: box 45 sits at left 200, top 120, and each 36x50
  // box leaves gaps of 4 and 10 pixels.
  for (int i = 0; i < 200; ++i)
    NewBox(list, (i % 20) * 40, (i / 20) * 60, 36, 50, 0x102030 * (i % 7 + 1) & 0xFFFFFF);
  TVellBox* mover = NewBox(list, 0, 0, 16, 16, 0x00FFFF);
  SetProp(*mover, PR_PRIORITY, TPropValue::OfInt(10));
  std::vector<uint32_t> picture(800 * 600);
  TFrameTarget target;
  target.pixels = picture.data();
  target.pitch = 800 * 4;
  target.width = 800;
  target.height = 600;
  // The first frame draws everything.
  list.PaintScreens();
  // Clearing both bases' dirty lists keeps the first full frame out of the measurement.
  list.BaseAt(0)->Dirty().Clear();
  list.BaseAt(1)->Dirty().Clear();
  int32_t x = 0;
  int64_t area = 0;
  for (auto _ : state) {
    // Moves 3 pixels a tick and wraps, so 777 becomes 0; the 16-pixel box's right edge never
    // passes 793.
    x = (x + 3) % 780;
    SetProp(*mover, PR_LEFT, TPropValue::OfInt(x));
    list.PumpInput();
    list.Tick();
    list.PaintScreens();
    // Emptied so target.dirty holds only the rectangles this Present reports, which the next line
    // sums.
    target.dirty.clear();
    screen.Present(list.CurrentBase()->Dirty().Items(), list.TransitionRect(), 100, target);
    for (const auto& r : target.dirty) area += int64_t(r.right - r.left) * (r.bottom - r.top);
    list.BaseAt(0)->Dirty().Clear();
    list.BaseAt(1)->Dirty().Clear();
  }
  // Average dirty area in pixels per iteration.
  state.counters["dirty_px_per_tick"] = benchmark::Counter(double(area) / double(state.iterations()));
}
BENCHMARK(BM_TickMovingBox);

void BM_FindObject(benchmark::State& state) {
  TVellBaseList list;
  std::vector<std::string> names;
  for (int i = 0; i < 2000; ++i) {
    TVellObject* o = CreateByKind(&list, LT_BOX);
    // Names come from CreateByKind itself, so the lookups use the names the list assigned.
    names.push_back(o->Name());
  }
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(list.FindObject(names[i]));
    // 7 and 2000 share no factor, so the step visits every name once in 2000 iterations.
    i = (i + 7) % names.size();
  }
}
BENCHMARK(BM_FindObject);

void BM_CreateNamed(benchmark::State& state) {
  for (auto _ : state) {
    TVellBaseList list;
    // The list is built and destroyed each iteration, so both the creation and the teardown of
    // 2000 objects are timed.
    for (int i = 0; i < 2000; ++i) CreateByKind(&list, LT_BOX);
  }
}
BENCHMARK(BM_CreateNamed)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
