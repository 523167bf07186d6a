// The flip command's transitions on the main screen list: keep mode with its snapshot, the
// transition composed between the bases, hide-old, kind 0, and a game saved in the middle of a
// flip (the command's state says it finishes; the screen list has no transition any more).
#include <gtest/gtest.h>

#include "../scenario/scenario_test_util.h"
#include "player/core/globals.h"
#include "player/objects/vitems.h"
#include "player/display/vitems_bridge.h"
#include "player/objects/vitems_commands.h"
#include "player/display/vitems_commandfields.h"
#include "player/display/vitems_layer.h"
#include "tools/textform/pagetext.h"

namespace vell {
namespace {

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF;

struct Flips {
  test::Scenario sc;
  TPage page;
  TDisplayLayer& layer = DisplayLayer();
  std::vector<uint32_t> picture = std::vector<uint32_t>(64 * 48, 0);
  TFrameTarget target;

  Flips() {
    layer.Create();
    layer.InitScreen(64, 48);
    InstallDisplayLayer(layer, sc.vars, &sc.funcs);
    target.pixels = picture.data();
    target.pitch = 64 * 4;
    target.width = 64;
    target.height = 48;
    Session().GameClock = 0;
    // Red on the shown base with a blue dot; green on the other base.
    Box("red", "\"\"", 0, 0, 64, 48, "$0000FF");
    Box("dot", "\"\"", 0, 0, 8, 8, "$FF0000", "5");
    Box("green", "\"\x01\"", 0, 0, 64, 48, "$00FF00");
    Tick();
  }
  ~Flips() {
    sc.funcs.SetObjects(nullptr);
    layer.Finalize();
  }
  void Box(const std::string& name, const std::string& parent, int l, int t, int w, int h, const std::string& colour,
           const std::string& priority = "0") {
    auto c = NewCommand(&page.Commands, ckBoxNew);
    const std::pair<int, std::string> props[] = {{PR_NAME, "\"" + name + "\""}, {PR_PARENT, parent},
                                                 {PR_LEFT, std::to_string(l)}, {PR_TOP, std::to_string(t)},
                                                 {PR_WIDTH, std::to_string(w)}, {PR_HEIGHT, std::to_string(h)},
                                                 {PR_COLOR, colour}, {PR_PRIORITY, priority}};
    for (auto& [id, text] : props) TextToExpr(text, AddPropExpr(c->Field(0).props, id));
    for (int id : {int(PR_VISIBLE), int(PR_ALPHA)}) AddPropExpr(c->Field(0).props, id);
    int32_t pos = 0;
    ASSERT_TRUE(ExecuteDisplayCommand(*c, sc.cm, pos));
  }
  // A flip command with fields given as (index, expression text); names as a list.
  std::unique_ptr<TCommand> Flip(const std::vector<std::pair<int, std::string>>& fields,
                                 const std::vector<std::string>& names = {}) {
    auto c = NewCommand(&page.Commands, ckFlip);
    for (auto& [i, text] : fields) TextToExpr(text, MutableFieldExpr(c->Field(size_t(i))));
    for (auto& n : names) TextToExpr(n, AddListExpr(c->Field(4).list));
    return c;
  }
  // The command's running state, kept by the command in a game.
  TLastingState st;
  void Start(TCommand& c) { LastingCommandStart(c, st, sc.cm); }
  // One tick: the command runs at the clock (1 when it has ended), then the screen is composed.
  int32_t Step(TCommand& c) {
    const bool stays = LastingCommandExecute(c, st, sc.cm);
    Tick();
    Session().GameClock += 16;
    return stays ? 0 : 1;
  }
  void Tick() {
    layer.UpdateBases();
    target.dirty.clear();
    layer.Compose(target);
    layer.PresentDone();
  }
  uint32_t At(int x, int y) const { return picture[size_t(y) * 64 + size_t(x)] & 0xFFFFFF; }
};

uint32_t Fade(uint32_t d, uint32_t s, uint32_t a) {
  uint32_t r = 0;
  for (int sh = 0; sh < 24; sh += 8)
    r |= ((((d >> sh) & 0xFF) * (255 - a) + a * ((s >> sh) & 0xFF)) >> 8) << sh;
  return r;
}

TEST(Flip, KeepModeHoldsTheOldPictureAndMovesTheNamedObjects) {
  Flips t;
  // Fade (kind 1) over 160 ms, keep mode 1 naming the dot, hide-old.
  auto c = t.Flip({{0, "1"}, {1, "160"}, {3, "1"}, {5, "TRUE"}}, {"\"y\"", "\"dot\r\nx\""});
  t.Start(*c);
  ASSERT_NE(Bases()->FindObject("\x01\x01"), nullptr);
  EXPECT_TRUE(Bases()->FindObject("\x01\x01")->IsControl());
  EXPECT_FALSE(static_cast<TVellControl*>(Bases()->FindObject("dot"))->OnCurrentBase());
  EXPECT_TRUE(static_cast<TVellControl*>(Bases()->FindObject("red"))->OnCurrentBase());
  // First tick nothing, second the clock starts: the snapshot still shows red and the dot.
  EXPECT_EQ(t.Step(*c), 0);
  EXPECT_EQ(t.At(30, 30), kRed);
  EXPECT_EQ(t.At(2, 2), kBlue);
  const int32_t start = Session().GameClock;
  EXPECT_EQ(t.Step(*c), 0);
  Session().GameClock = start + 80;  // half way: a = 80 * 256 / 160
  EXPECT_EQ(t.Step(*c), 0);
  EXPECT_EQ(t.At(30, 30), Fade(kRed, kGreen, 128));
  EXPECT_EQ(t.At(2, 2), Fade(kBlue, kBlue, 128)) << "the dot is on both pictures";
  EXPECT_EQ(Bases()->TransitionRect(), (TRect{0, 0, 64, 48}));
  Session().GameClock = start + 160;
  EXPECT_EQ(t.Step(*c), 1);
  EXPECT_EQ(Bases()->CurrentIndex(), 1);
  EXPECT_EQ(Bases()->RunningTransition(), nullptr);
  EXPECT_EQ(Bases()->FindObject("\x01\x01"), nullptr);
  EXPECT_EQ(Bases()->FindObject("red"), nullptr) << "hide-old deletes the objects left behind";
  EXPECT_EQ(t.At(30, 30), kGreen);
  EXPECT_EQ(t.At(2, 2), kBlue);
}

TEST(Flip, KindsWithoutTransitionSwitchWhenTheTimeIsUp) {
  for (const char* kind : {"0", "39", "-3"}) {
    Flips t;
    auto c = t.Flip({{0, kind}, {1, "100"}});
    t.Start(*c);
    EXPECT_EQ(Bases()->RunningTransition(), nullptr) << kind;
    EXPECT_EQ(t.Step(*c), 0) << kind;
    EXPECT_EQ(t.Step(*c), 0) << kind;
    EXPECT_EQ(t.At(30, 30), kRed) << kind;
    Session().GameClock += 100;
    EXPECT_EQ(t.Step(*c), 1) << kind;
    EXPECT_EQ(t.At(30, 30), kGreen) << kind;
  }
  Flips t;
  auto c = t.Flip({{0, "1"}, {3, "0"}});  // keep mode without a time: no snapshot, no transition
  t.Start(*c);
  EXPECT_TRUE(t.st.Finish);
  EXPECT_EQ(Bases()->RunningTransition(), nullptr);
  EXPECT_EQ(Bases()->FindObject("\x01\x01"), nullptr);
  EXPECT_EQ(t.Step(*c), 1);
  // Keep mode 0 with no names moved everything: red and the dot now show over green.
  EXPECT_EQ(t.At(30, 30), kRed);
  EXPECT_EQ(t.At(2, 2), kBlue);
}

// Saved in the middle of a circle and loaded: the screen list comes back without a
// transition and the command (whose loaded state says it finishes) ends on its first tick
// with the screen switched.
TEST(Flip, SavedInTheMiddleLoadsSwitched) {
  Flips t;
  auto c = t.Flip({{0, "36"}, {1, "200"}, {5, "TRUE"}, {9, "TRUE"}});
  t.Start(*c);
  t.Step(*c);
  t.Step(*c);
  t.Step(*c);
  ASSERT_NE(Bases()->RunningTransition(), nullptr);
  EXPECT_EQ(Bases()->TransitionRect(), (TRect{0, 0, 64, 48}));
  TMemoryStream screen;
  Bases()->SaveState(screen);
  Bases()->Reset();
  screen.SetPosition(0);
  Bases()->LoadState(screen, 145);
  EXPECT_EQ(Bases()->CurrentIndex(), 0);
  EXPECT_EQ(Bases()->RunningTransition(), nullptr);
  t.st = TLastingState{};
  t.st.Finish = true;
  t.st.HideOld = true;
  EXPECT_EQ(t.Step(*c), 1);
  EXPECT_EQ(Bases()->CurrentIndex(), 1);
  EXPECT_EQ(t.At(30, 30), kGreen);
  EXPECT_EQ(Bases()->FindObject("red"), nullptr);
}

}  // namespace
}  // namespace vell
