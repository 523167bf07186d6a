// One tick of a full message window (760 x 200 on an 800 x 600 screen, a 24-pixel font, a page
// of six rows) revealing its text: the idle pass, the composition of the dirty area and the
// present into a memory picture. A finished page is set again outside the timing.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/vellbase.h"
#include "player/core/globals.h"
#include "player/media/dshows_screen.h"
#include "player/kinds/vitemex_box.h"
#include "player/kinds/vitemex_messagebox.h"
#include "player/objects/vitems.h"

using namespace vell;

namespace {

void BM_MessageTickRevealing(benchmark::State& state) {
  Session().TickDelta = 16;
  TScreenManager screen(800, 600, 800, 600);
  screen.SetModes({});
  TVellBaseList list;
  list.SetScreenSurface(&screen.Surface());
  list.SetSize(800, 600);
  auto* back = static_cast<TVellBox*>(CreateByKind(&list, LT_BOX));
  SetProp(*back, PR_WIDTH, TPropValue::OfInt(800));
  SetProp(*back, PR_HEIGHT, TPropValue::OfInt(600));
  SetProp(*back, PR_COLOR, TPropValue::OfInt(0x403020));
  auto* mes = static_cast<TVellMes*>(CreateByKind(&list, LT_MES));
  SetProp(*mes, PR_LEFT, TPropValue::OfInt(20));
  SetProp(*mes, PR_TOP, TPropValue::OfInt(380));
  SetProp(*mes, PR_WIDTH, TPropValue::OfInt(760));
  SetProp(*mes, PR_HEIGHT, TPropValue::OfInt(200));
  SetProp(*mes, PR_FONTHEIGHT, TPropValue::OfInt(24));
  SetProp(*mes, PR_FONTCOLOR, TPropValue::OfInt(0xFFFFFF));
  SetProp(*mes, PR_PRIORITY, TPropValue::OfInt(5));
  // Every glyph waits 16 ms: one new character a tick.
  std::string text = "<WAIT VALUE=16>";
  for (int i = 0; i < 6; ++i) text += SJ("吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。<BR>");
  text += "</WAIT>";
  std::vector<uint32_t> picture(800 * 600);
  TFrameTarget target;
  target.pixels = picture.data();
  target.pitch = 800 * 4;
  target.width = 800;
  target.height = 600;
  auto restart = [&] {
    SetProp(*mes, PR_TEXT, TPropValue::OfStr(text));
    list.PaintScreens();
    list.BaseAt(0)->Dirty().Clear();
    list.BaseAt(1)->Dirty().Clear();
  };
  restart();
  for (auto _ : state) {
    if (!mes->CurrentPage() || mes->CurrentPage()->Finished) {
      state.PauseTiming();
      restart();
      state.ResumeTiming();
    }
    Session().GameClock += 16;
    list.PumpInput();
    list.Tick();
    list.PaintScreens();
    target.dirty.clear();
    screen.Present(list.CurrentBase()->Dirty().Items(), list.TransitionRect(), 100, target);
    list.BaseAt(0)->Dirty().Clear();
    list.BaseAt(1)->Dirty().Clear();
  }
}
BENCHMARK(BM_MessageTickRevealing)->Name("message_tick_revealing");

}  // namespace

BENCHMARK_MAIN();
