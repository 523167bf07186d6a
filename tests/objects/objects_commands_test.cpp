// A scene made by the display commands as a page runs them: boxes with colours, priorities,
// parents, clip, visibility and alpha; one moved by SetProp on later ticks; one deleted;
// the composed picture checked at chosen ticks.
#include <gtest/gtest.h>

#include "../scenario/scenario_test_util.h"
#include "player/display/vitems_bridge.h"
#include "player/display/vitems_commandfields.h"
#include "player/display/vitems_layer.h"
#include "tools/textform/pagetext.h"

namespace vell {
namespace {

struct Commands {
  test::Scenario sc;
  TPage page;
  TDisplayLayer& layer = DisplayLayer();
  std::vector<uint32_t> picture;
  TFrameTarget target;
  TDisplaySysObjects objects{layer};

  Commands() {
    layer.Create();
    layer.InitScreen(64, 48);
    InstallDisplayLayer(layer, sc.vars, &sc.funcs);
    picture.assign(64 * 48, 0);
    target.pixels = picture.data();
    target.pitch = 64 * 4;
    target.width = 64;
    target.height = 48;
  }
  ~Commands() {
    sc.funcs.SetObjects(nullptr);
    layer.Finalize();
  }
  void Run(TCommand& c) {
    int32_t pos = 0;
    ASSERT_TRUE(ExecuteDisplayCommand(c, sc.cm, pos));
    EXPECT_EQ(pos, 1);
  }
  // BoxNew with (id, expression text) pairs; other ids of the set stay empty.
  void BoxNew(const std::vector<std::pair<int, std::string>>& props) {
    auto c = NewCommand(&page.Commands, ckBoxNew);
    for (auto& [id, text] : props) TextToExpr(text, AddPropExpr(c->Field(0).props, id));
    // Carried without an expression: the creation defaults (visible, opaque).
    for (int id : {int(PR_VISIBLE), int(PR_ALPHA)}) {
      bool given = false;
      for (auto& p : props) given |= p.first == id;
      if (!given) AddPropExpr(c->Field(0).props, id);
    }
    Run(*c);
  }
  void SetPropCmd(const std::string& obj, int id, const std::string& value) {
    auto c = NewCommand(&page.Commands, ckSetProp);
    TextToExpr(obj, MutableFieldExpr(c->Field(0)));
    TextToExpr(std::to_string(id), MutableFieldExpr(c->Field(1)));
    TextToExpr(value, MutableFieldExpr(c->Field(2)));
    Run(*c);
  }
  void Tick() {
    layer.UpdateBases();
    target.dirty.clear();
    layer.Compose(target);
    layer.PresentDone();
  }
  uint32_t At(int x, int y) const { return picture[static_cast<size_t>(y) * 64 + x]; }
};

TEST(DisplayCommands, BoxesMovedAndDeletedByCommands) {
  Commands t;
  // COLORREF values: 0x0000FF red, 0x00FF00 green, 0xFF0000 blue.
  t.BoxNew({{PR_NAME, "\"back\""}, {PR_LEFT, "0"}, {PR_TOP, "0"}, {PR_WIDTH, "64"}, {PR_HEIGHT, "48"},
            {PR_COLOR, "$808080"}, {PR_PRIORITY, "-1"}});
  t.BoxNew({{PR_NAME, "\"red\""}, {PR_LEFT, "4"}, {PR_TOP, "4"}, {PR_WIDTH, "10"}, {PR_HEIGHT, "10"},
            {PR_COLOR, "$0000FF"}, {PR_PRIORITY, "2"}});
  t.BoxNew({{PR_NAME, "\"green\""}, {PR_LEFT, "8"}, {PR_TOP, "8"}, {PR_WIDTH, "10"}, {PR_HEIGHT, "10"},
            {PR_COLOR, "$00FF00"}, {PR_PRIORITY, "1"}});
  // A child of red clipped to its parent's left half; an invisible one; a translucent one.
  t.BoxNew({{PR_NAME, "\"kid\""}, {PR_PARENT, "\"red\""}, {PR_LEFT, "0"}, {PR_TOP, "20"}, {PR_WIDTH, "10"},
            {PR_HEIGHT, "4"}, {PR_COLOR, "$FF0000"}, {PR_CLIPWIDTH, "5"}, {PR_CLIPHEIGHT, "4"}});
  t.BoxNew({{PR_NAME, "\"hidden\""}, {PR_LEFT, "40"}, {PR_TOP, "0"}, {PR_WIDTH, "10"}, {PR_HEIGHT, "10"},
            {PR_COLOR, "$FFFFFF"}, {PR_VISIBLE, "FALSE"}});
  t.BoxNew({{PR_NAME, "\"glass\""}, {PR_LEFT, "40"}, {PR_TOP, "30"}, {PR_WIDTH, "10"}, {PR_HEIGHT, "10"},
            {PR_COLOR, "$000000"}, {PR_ALPHA, "128"}});
  t.Tick();
  EXPECT_EQ(t.At(1, 1), 0x808080u);
  EXPECT_EQ(t.At(10, 10), 0xFF0000u);  // red above green by priority
  EXPECT_EQ(t.At(16, 16), 0x00FF00u);
  EXPECT_EQ(t.At(6, 26), 0x0000FFu);   // the child inside its clip
  EXPECT_EQ(t.At(11, 26), 0x808080u);  // and cut outside it
  EXPECT_EQ(t.At(45, 5), 0x808080u);   // invisible
  EXPECT_NEAR(int(t.At(45, 35) & 0xFF), 0x40, 2);  // half-dark grey
  EXPECT_TRUE(t.objects.Exists("kid"));
  // GetProp into a variable; the function row reads the property's own kind.
  t.sc.vars.Add(PT_INT)->SetName("x");
  auto g = NewCommand(&t.page.Commands, ckGetProp);
  TextToExpr("\"red\"", MutableFieldExpr(g->Field(0)));
  TextToExpr("4", MutableFieldExpr(g->Field(1)));
  g->Field(2).s = "x";
  t.Run(*g);
  EXPECT_EQ(t.sc.Int("x"), 4);
  // In expressions GetProp gives the property's own kind: a number adds, a flag is a flag.
  t.sc.vars.Add(PT_STR)->SetName("s");
  ASSERT_TRUE(CompileAndRun(t.sc.vars, "s = GetProp(\"red\", 4) + 1"));
  EXPECT_EQ(t.sc.Text("s"), "5");
  ASSERT_TRUE(CompileAndRun(t.sc.vars, "s = GetProp(\"red\", 0)"));
  EXPECT_EQ(t.sc.Text("s"), "red");
  ASSERT_TRUE(CompileAndRun(t.sc.vars, "x = GetVarType(GetProp(\"red\", 4))"));
  EXPECT_EQ(t.sc.Int("x"), PT_INT);
  ASSERT_TRUE(CompileAndRun(t.sc.vars, "x = GetVarType(GetProp(\"red\", 47))"));
  EXPECT_EQ(t.sc.Int("x"), PT_BOOL);
  ASSERT_TRUE(CompileAndRun(t.sc.vars, "x = GetVarType(GetProp(\"red\", 151))"));
  EXPECT_EQ(t.sc.Int("x"), PT_STR);
  ASSERT_TRUE(CompileAndRun(t.sc.vars, "x = Exists(\"hidden\")"));
  EXPECT_EQ(t.sc.Int("x"), 1);
  ASSERT_TRUE(CompileAndRun(t.sc.vars, "SetProp(\"red\", 3, 30)"));
  ASSERT_TRUE(CompileAndRun(t.sc.vars, "x = GetProp(\"red\", 3)"));
  EXPECT_EQ(t.sc.Int("x"), 30);
  t.SetPropCmd("\"red\"", PR_LEFT, "4");
  // Moves over later ticks: only the changed area is presented.
  for (int step = 1; step <= 3; ++step) {
    t.SetPropCmd("\"red\"", PR_LEFT, std::to_string(4 + step * 10));
    t.Tick();
    int64_t area = 0;
    for (auto& r : t.target.dirty) area += int64_t(r.right - r.left) * (r.bottom - r.top);
    EXPECT_LT(area, 64 * 48 / 2);
  }
  EXPECT_EQ(t.At(36, 10), 0xFF0000u);
  EXPECT_EQ(t.At(5, 5), 0x808080u);
  EXPECT_EQ(t.At(10, 10), 0x00FF00u);
  // Deleting green: gone from the picture at once, freed by the idle pass.
  auto d = NewCommand(&t.page.Commands, ckObjDel);
  TextToExpr("\"green\"", MutableFieldExpr(d->Field(0)));
  t.Run(*d);
  EXPECT_FALSE(t.objects.Exists("green"));
  t.Tick();
  EXPECT_EQ(t.At(10, 10), 0x808080u);
  // Errors of the property commands.
  auto bad = NewCommand(&t.page.Commands, ckSetProp);
  TextToExpr("\"red\"", MutableFieldExpr(bad->Field(0)));
  int32_t pos = 0;
  EXPECT_THROW(ExecuteDisplayCommand(*bad, t.sc.cm, pos), Exception);  // no property id
  TextToExpr("165", MutableFieldExpr(bad->Field(1)));
  TextToExpr("1", MutableFieldExpr(bad->Field(2)));
  EXPECT_THROW(ExecuteDisplayCommand(*bad, t.sc.cm, pos), Exception);
}

TEST(DisplayCommands, EventsReachTheInterpreterQueue) {
  Commands t;
  t.BoxNew({{PR_NAME, "\"btn\""}, {PR_LEFT, "0"}, {PR_TOP, "0"}, {PR_WIDTH, "10"}, {PR_HEIGHT, "10"},
            {PR_COLOR, "$FF"}, {PR_ONLBTNDOWN, "\"click.vsb:here\""}});
  t.layer.MouseMove(3, 4);
  t.layer.MouseDown(3, 4, 0);
  t.Tick();
  TTimerQueue q(t.layer);
  TVellEvent e;
  ASSERT_TRUE(q.Peek(e));
  EXPECT_EQ(e.Handler, "click.vsb:here");
  EXPECT_EQ(e.Sender, "btn");
  EXPECT_EQ(e.Args, (std::vector<std::string>{"3", "4"}));
  q.Take(3);
  EXPECT_FALSE(q.Peek(e));
  // Deleting the sender inside its own handler: the running event stays, nothing else runs.
  t.layer.Delete(t.layer.Find("btn"));
  EXPECT_EQ(t.layer.EventCount(), 1);
  t.Tick();
  q.Acknowledge(3);
  EXPECT_EQ(t.layer.EventCount(), 0);
  TDisplaySystemState st(t.layer);
  EXPECT_EQ(st.MouseX(), 3);
  EXPECT_TRUE(st.MouseDown(0));
}

}  // namespace
}  // namespace vell

namespace vell {
namespace {

TEST(DisplayCommands, CabinetsTakeObjectsOfTheOtherBaseAndGiveThemBack) {
  Commands t;
  t.BoxNew({{PR_NAME, "\"a\""}, {PR_PARENT, "\"\x01\""}, {PR_WIDTH, "4"}, {PR_HEIGHT, "4"}, {PR_COLOR, "1"}});
  t.BoxNew({{PR_NAME, "\"b\""}, {PR_PARENT, "\"\x01\""}, {PR_WIDTH, "4"}, {PR_HEIGHT, "4"}, {PR_COLOR, "1"}});
  auto cabinet = [&](uint8_t kind, const std::string& mode, const std::vector<std::string>& names) {
    auto c = NewCommand(&t.page.Commands, kind);
    TextToExpr("\"box\"", AddPropExpr(c->Field(0).props, PR_NAME));
    TextToExpr(mode, MutableFieldExpr(c->Field(1)));
    for (auto& n : names) TextToExpr(n, AddListExpr(c->Field(2).list));
    t.Run(*c);
  };
  cabinet(ckSaveCabinet, "FALSE", {"\"a\""});
  bool in = false;
  ASSERT_TRUE(t.layer.InCabinet("a", in));
  EXPECT_TRUE(in);
  ASSERT_TRUE(t.layer.InCabinet("b", in));
  EXPECT_FALSE(in);
  EXPECT_TRUE(t.layer.Exists("box"));
  cabinet(ckLoadCabinet, "TRUE", {});  // all but none: everything comes back
  ASSERT_TRUE(t.layer.InCabinet("a", in));
  EXPECT_FALSE(in);
  EXPECT_FALSE(t.layer.Exists("box"));  // left empty, so deleted
}

}  // namespace
}  // namespace vell

namespace vell {
namespace {

// "@ActiveCompo" reads the focused control and moves the focus to a control that can take it;
// a name that cannot take it leaves the focus where it was.
TEST(DisplayCommands, ActiveCompoMovesTheFocus) {
  Commands t;
  t.BoxNew({{PR_NAME, "\"a\""}, {PR_WIDTH, "4"}, {PR_HEIGHT, "4"}, {PR_COLOR, "1"}});
  t.BoxNew({{PR_NAME, "\"b\""}, {PR_WIDTH, "4"}, {PR_HEIGHT, "4"}, {PR_COLOR, "1"}, {PR_ONFOCUSIN, "\"in.vsb\""}});
  t.BoxNew({{PR_NAME, "\"hidden\""}, {PR_WIDTH, "4"}, {PR_HEIGHT, "4"}, {PR_VISIBLE, "FALSE"}});
  t.BoxNew({{PR_NAME, "\"gone\""}, {PR_WIDTH, "4"}, {PR_HEIGHT, "4"}});
  t.layer.Delete(t.layer.Find("gone"));
  TDisplaySystemState st(t.layer);
  EXPECT_EQ(st.ActiveCompo(), "");
  const struct {
    const char* name;
    const char* focused;
  } cases[] = {{"a", "a"}, {"b", "b"}, {"hidden", "b"}, {"gone", "b"}, {"missing", "b"}, {"", "b"}, {"a", "a"}};
  for (auto& c : cases) {
    st.SetActiveCompo(c.name);
    EXPECT_EQ(st.ActiveCompo(), c.focused) << c.name;
  }
  // The control that took the focus was told so (once: it kept the focus through the names that
  // could not take it).
  EXPECT_EQ(t.layer.EventCount(), 1);
  TTimerQueue q(t.layer);
  TVellEvent e;
  ASSERT_TRUE(q.Peek(e));
  EXPECT_EQ(e.Handler, "in.vsb");
  EXPECT_EQ(e.Sender, "b");
}

}  // namespace
}  // namespace vell
