// Picture objects on an 800x600 screen, one tick each: the idle pass, the composition of the
// dirty area and the present into a memory picture.
// scene_50_sprites_800x600: a full-screen background picture and 50 masked, alpha-blended
// 128x128 sprites that all move, ten of them rotating and zoomed. Counters: the share of the
// tick spent composing (the surface operations) and presenting.
// tick_static_scene_800x600: the same scene with nothing moving (nothing is redrawn).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "common/quils.h"
#include "player/media/dshows_screen.h"
#include "player/kinds/vitemex_images.h"
#include "player/objects/vitems.h"
#include "player/core/globals.h"

using namespace vell;

namespace {

std::vector<uint8_t> MakeQil(int w, int h, bool sprite) {
  TQuilFrameList list;
  TQuilFrame& f = *list.AddFrame();
  f.Surface.SetSize(w, h, 32);
  if (sprite) f.Surface.CreateMask(0);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = f.Surface.Row(y);
    for (int x = 0; x < w; ++x) {
      row[x * 4] = static_cast<uint8_t>(x * 255 / w);
      row[x * 4 + 1] = static_cast<uint8_t>(y * 255 / h);
      row[x * 4 + 2] = static_cast<uint8_t>(sprite ? 220 : ((x / 50 + y / 50) & 1) * 120 + 60);
    }
    if (sprite) {
      // A soft disc: opaque inside, fading at the rim, transparent in the corners.
      uint8_t* m = f.Surface.MaskRow(y);
      for (int x = 0; x < w; ++x) {
        double d = std::hypot(x - w / 2.0 + 0.5, y - h / 2.0 + 0.5) / (w / 2.0);
        m[x] = static_cast<uint8_t>(d >= 1 ? 0 : d < 0.8 ? 255 : (1 - d) / 0.2 * 255);
      }
    }
  }
  TMemoryStream out;
  list.SaveToStream(out, qcDefault);
  return out.Bytes();
}

struct Scene {
  TScreenManager screen{800, 600, 800, 600};
  TVellBaseList list;
  std::vector<TVellImages*> sprites;
  std::vector<uint32_t> picture = std::vector<uint32_t>(800 * 600);
  TFrameTarget target;
  Scene() {
    Session().TickDelta = 16;
    static const std::vector<uint8_t> bg = MakeQil(800, 600, false), sp = MakeQil(128, 128, true);
    QuilMan().Environment.FileExists = [](const std::string&) { return true; };
    QuilMan().Environment.ReadFile = [](const std::string& name, TMemoryStream& m) {
      const auto& f = name == "bg.qil" ? bg : sp;
      m.Clear();
      m.WriteBuffer(f.data(), static_cast<int64_t>(f.size()));
      m.SetPosition(0);
    };
    screen.SetModes({});
    list.SetScreenSurface(&screen.Surface());
    list.SetSize(800, 600);
    auto* back = static_cast<TVellImages*>(CreateByKind(&list, LT_IMAGES));
    SetProp(*back, PR_SOURCE, TPropValue::OfStr("bg.qil"));
    SetProp(*back, PR_PRIORITY, TPropValue::OfInt(-1));
    for (int i = 0; i < 50; ++i) {
      auto* s = static_cast<TVellImages*>(CreateByKind(&list, LT_IMAGES));
      SetProp(*s, PR_SOURCE, TPropValue::OfStr("sprite.qil"));
      SetProp(*s, PR_ALPHA, TPropValue::OfInt(200));
      SetProp(*s, PR_LEFT, TPropValue::OfInt((i % 10) * 70 + 10));
      SetProp(*s, PR_TOP, TPropValue::OfInt((i / 10) * 100 + 20));
      if (i % 5 == 0) {
        SetProp(*s, PR_OFFSETX, TPropValue::OfInt(64));
        SetProp(*s, PR_OFFSETY, TPropValue::OfInt(64));
        SetProp(*s, PR_ZOOMX, TPropValue::OfInt(320));
        SetProp(*s, PR_ZOOMY, TPropValue::OfInt(320));
      }
      sprites.push_back(s);
    }
    target.pixels = picture.data();
    target.pitch = 800 * 4;
    target.width = 800;
    target.height = 600;
    Frame();
  }
  // One tick: idle pass, compose, present; the times of the last two.
  void Frame(double* compose = nullptr, double* present = nullptr) {
    using Clock = std::chrono::steady_clock;
    list.PumpInput();
    list.Tick();
    auto t0 = Clock::now();
    list.PaintScreens();
    auto t1 = Clock::now();
    target.dirty.clear();
    screen.Present(list.CurrentBase()->Dirty().Items(), list.TransitionRect(), 100, target);
    auto t2 = Clock::now();
    list.BaseAt(0)->Dirty().Clear();
    list.BaseAt(1)->Dirty().Clear();
    if (compose) *compose += std::chrono::duration<double, std::milli>(t1 - t0).count();
    if (present) *present += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
};

void Sprites(benchmark::State& state) {
  Scene s;
  int32_t step = 0;
  double compose = 0, present = 0, total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    ++step;
    for (size_t i = 0; i < s.sprites.size(); ++i) {
      TVellImages* sp = s.sprites[i];
      SetProp(*sp, PR_LEFT, TPropValue::OfInt(static_cast<int32_t>((i % 10) * 70 + 10 + (step * 3 + i * 7) % 40)));
      if (i % 5 == 0) SetProp(*sp, PR_ANGLE, TPropValue::OfInt(step * 2));
    }
    s.Frame(&compose, &present);
    total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["compose_share"] = compose / total;
  state.counters["present_share"] = present / total;
}
BENCHMARK(Sprites)->Name("scene_50_sprites_800x600")->Unit(benchmark::kMillisecond);

void Static(benchmark::State& state) {
  Scene s;
  for (auto _ : state) s.Frame();
}
BENCHMARK(Static)->Name("tick_static_scene_800x600")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
