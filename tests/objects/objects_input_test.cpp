#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objects_test_util.h"

namespace vell {
namespace {

using test::Scene;

int CountEvents(TVellBaseList& l, uint8_t id) {
  int n = 0;
  for (int32_t i = 0; i < l.Events().Count(); ++i)
    if (l.Events().Item(i).EventId == id) ++n;
  return n;
}

TEST(Mouse, PressReleaseCaptureAndHover) {
  Scene s;
  TVellBox* b = s.Box("b", 10, 10, 10, 10, 1);
  b->Events[TVellControl::evLDown] = "down.vsb";
  b->Events[TVellControl::evLUp] = "up.vsb";
  b->Events[TVellControl::evMouseIn] = "in.vsb";
  b->Events[TVellControl::evMouseOut] = "out.vsb";
  s.list.MouseMoveTo(12, 13);
  s.Tick();
  EXPECT_EQ(CountEvents(s.list, PR_ONMOUSEIN), 1);
  s.list.MouseButton(0, true);
  s.Tick();
  ASSERT_EQ(CountEvents(s.list, PR_ONLBTNDOWN), 1);
  const TTimerData& d = s.list.Events().Item(s.list.Events().FindPending(b, PR_ONLBTNDOWN));
  EXPECT_EQ(d.Args, (std::vector<std::string>{"2", "3"}));
  EXPECT_FALSE(s.list.CurrentBase()->Mouse.LeftClick);  // consumed
  // Captured: moving out while held does not change the hover.
  s.list.MouseMoveTo(40, 40);
  s.Tick();
  EXPECT_EQ(CountEvents(s.list, PR_ONMOUSEOUT), 0);
  s.list.MouseButton(0, false);
  s.Tick();
  EXPECT_EQ(CountEvents(s.list, PR_ONLBTNUP), 1);
  s.Tick();
  EXPECT_EQ(CountEvents(s.list, PR_ONMOUSEOUT), 1);
}

// Clicks in quick succession, as a pointer sends them (or scripted input, one a tick): every
// press reaches the object and every release follows its press, also when a release and the
// next press arrive between the same two ticks. Each tick's events are taken up before the next.
TEST(Mouse, QuickClicksAreNotDropped) {
  struct Case {
    const char* name;
    std::vector<std::string> ticks;  // per tick, what the pointer did: d = down, u = up
    int downs, ups;
  };
  const Case cases[] = {
      {"one a tick", {"d", "ud", "ud", "ud", "u", ""}, 4, 4},
      {"one every other tick", {"d", "u", "d", "u", "d", "u", ""}, 3, 3},
      {"press and release in one tick", {"du", "", "du", "", ""}, 2, 2},
      {"right clicks one a tick", {"D", "UD", "U", ""}, 2, 2},
  };
  for (const Case& c : cases) {
    Scene s;
    TVellBox* b = s.Box("b", 0, 0, 10, 10, 1);
    b->Events[TVellControl::evLDown] = "down.vsb";
    b->Events[TVellControl::evLUp] = "up.vsb";
    b->Events[TVellControl::evRDown] = "down.vsb";
    b->Events[TVellControl::evRUp] = "up.vsb";
    s.list.MouseMoveTo(5, 5);
    s.Tick();
    int downs = 0, ups = 0;
    for (const std::string& t : c.ticks) {
      for (char k : t) {
        const int button = (k == 'D' || k == 'U') ? 1 : 0;
        s.list.MouseButton(button, k == 'd' || k == 'D');
      }
      s.Tick();
      downs += CountEvents(s.list, PR_ONLBTNDOWN) + CountEvents(s.list, PR_ONRBTNDOWN);
      ups += CountEvents(s.list, PR_ONLBTNUP) + CountEvents(s.list, PR_ONRBTNUP);
      s.list.Events().Clear();
    }
    EXPECT_EQ(downs, c.downs) << c.name;
    EXPECT_EQ(ups, c.ups) << c.name;
  }
}

TEST(Mouse, PressWithoutHandlerIsConsumedButNotCaptured) {
  Scene s;
  TVellBox* b = s.Box("b", 0, 0, 10, 10, 1);
  b->Events[TVellControl::evLUp] = "up.vsb";
  s.list.MouseMoveTo(5, 5);
  s.list.MouseButton(0, true);
  s.Tick();
  EXPECT_FALSE(s.list.CurrentBase()->Mouse.LeftClick);
  EXPECT_EQ(s.list.CurrentBase()->Mouse.Capture, 0);
  s.list.MouseButton(0, false);
  s.Tick();
  EXPECT_EQ(CountEvents(s.list, PR_ONLBTNUP), 0);
  // IM_ALL lets the press through to the click variables.
  SetProp(*b, PR_IGNOREMOUSE, TPropValue::OfInt(IM_ALL));
  s.list.MouseButton(0, true);
  s.Tick();
  EXPECT_TRUE(s.list.CurrentBase()->Mouse.LeftClick);
}

TEST(Mouse, WheelGoesToTheObjectUnderTheMouse) {
  Scene s;
  TVellBox* b = s.Box("b", 0, 0, 10, 10, 1);
  b->Events[TVellControl::evWheelUp] = "w.vsb";
  s.list.MouseMoveTo(5, 5);
  s.list.WheelNotch(true);
  s.Tick();
  EXPECT_EQ(CountEvents(s.list, PR_ONWHEELUP), 1);
  EXPECT_TRUE(s.list.CurrentBase()->Mouse.WheelUp);
  s.Tick();
  EXPECT_FALSE(s.list.CurrentBase()->Mouse.WheelUp);
}

TEST(Keys, RepeatAfter300ThenEvery50WhenTakenUp) {
  Scene s;
  TVellBox* b = s.Box("b", 0, 0, 10, 10, 1);
  SetProp(*b, PR_HANDLEKEY, TPropValue::OfBool(true));
  SetProp(*b, PR_ONKEYDOWN, TPropValue::OfStr("kd.vsb"));
  SetProp(*b, PR_ONKEYREPEAT, TPropValue::OfStr("kr.vsb"));
  SetProp(*b, PR_ONFOCUSIN, TPropValue::OfStr("fi.vsb"));
  Session().TickDelta = 10;
  s.Tick();
  EXPECT_EQ(s.list.Focused(), b);
  EXPECT_EQ(CountEvents(s.list, PR_ONFOCUSIN), 1);
  s.list.Events().Clear();
  s.list.SetKey(65, true);
  s.list.SetKeyPressed(65);
  std::vector<int> repeats;  // tick numbers at which a repeat was posted
  for (int t = 0; t < 40; ++t) {
    s.Tick();
    if (t == 0) {
      EXPECT_EQ(CountEvents(s.list, PR_ONKEYDOWN), 1);
      EXPECT_TRUE(s.list.KeyPushed(65));
    }
    if (CountEvents(s.list, PR_ONKEYREPEAT)) repeats.push_back(t);
    // The handler runs and returns at once, except around tick 33 where it stays busy.
    if (t < 32 || t > 34) s.list.Events().Clear();
  }
  ASSERT_GE(repeats.size(), 3u);
  EXPECT_EQ(repeats[0], 0);
  EXPECT_EQ(repeats[1], 30);  // 300 ms at 10 ms a tick
  EXPECT_EQ(repeats[2], 35);  // every 50 ms, the one at 35 posted once the queue was free
  EXPECT_TRUE(s.list.KeyHeld(65));
  s.list.SetKey(65, false);
  SetProp(*b, PR_ONKEYUP, TPropValue::OfStr("ku.vsb"));
  s.Tick();
  ASSERT_EQ(CountEvents(s.list, PR_ONKEYUP), 1);
  EXPECT_EQ(s.list.Events().Item(s.list.Events().FindPending(b, PR_ONKEYUP)).Args, (std::vector<std::string>{"65"}));
  // Hiding the focused control takes the focus away.
  SetProp(*b, PR_VISIBLE, TPropValue::OfBool(false));
  EXPECT_EQ(s.list.Focused(), nullptr);
}

}  // namespace
}  // namespace vell

namespace vell {
namespace {

TEST(Mouse, CursorOfTheObjectUnderTheMouse) {
  test::Scene s;
  std::vector<std::string> installed;
  s.list.SetCursorInstaller([&](const std::string& f) { installed.push_back(f); });
  s.list.SetDefaultCursor([] { return std::string("cursor\\arrow.cur"); });
  TVellBox* b = s.Box("b", 0, 0, 10, 10, 1);
  SetProp(*b, PR_CURSOR, TPropValue::OfStr("cursor\\hand.cur"));
  s.Box("plain", 20, 0, 10, 10, 1);
  s.list.MouseMoveTo(5, 5);
  s.Tick();
  s.Tick();  // unchanged: not installed again
  s.list.MouseMoveTo(25, 5);
  s.Tick();
  EXPECT_EQ(installed, (std::vector<std::string>{"cursor\\hand.cur", "cursor\\arrow.cur"}));
}

}  // namespace
}  // namespace vell
