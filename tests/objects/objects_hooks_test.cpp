// The display steps the shell drives, around another subsystem's hooks.
#include <gtest/gtest.h>

#include <memory>

#include "player/objects/vitems.h"
#include "player/display/vitems_layer.h"
#include "player/shell/wiring.h"
#include "player/core/globals.h"

namespace vell {
namespace {

struct Inner : TGameHooks {
  int steps = 0, keys = 0;
  int ScreenWidth() override { return 80; }
  int ScreenHeight() override { return 60; }
  void StepProject() override { ++steps; }
  void KeyDown(int) override { ++keys; }
};

TEST(DisplayHooks, FrameStepsComposeAndInput) {
  Session().TickDelta = 15;
  Inner* inner = nullptr;
  // NewDisplayHooks gets a factory for the inner hooks; the lambda keeps a raw pointer to the
  // Inner it builds so the test can read its counters after ownership moves into the returned
  // unique_ptr.
  std::unique_ptr<TGameHooks> hooks = NewDisplayHooks([&](IEventQueue&, IScenarioWorld&) {
    auto made = std::make_unique<Inner>();
    inner = made.get();
    return std::unique_ptr<TGameHooks>(std::move(made));
  });
  hooks->CreateDisplay();
  ASSERT_NE(Bases(), nullptr);
  hooks->MediaInit();
  // MediaInit sizes the screen list from the inner hooks, so the width is Inner's 80.
  EXPECT_EQ(Bases()->Width(), 80);
  TVellObject* b = DisplayLayer().Create(LT_BOX);
  SetProp(*b, PR_WIDTH, TPropValue::OfInt(10));
  SetProp(*b, PR_HEIGHT, TPropValue::OfInt(10));
  SetProp(*b, PR_LEFT, TPropValue::OfInt(20));
  SetProp(*b, PR_COLOR, TPropValue::OfInt(0x00FF00));
  SetProp(*b, PR_ONLBTNDOWN, TPropValue::OfStr("p.vsb"));
  std::vector<uint32_t> pic(80 * 60, 0);
  // A frame target over the 80 x 60 buffer, 4 bytes a pixel, with an empty dirty list.
  TFrameTarget t{pic.data(), 80 * 4, 80, 60, {}, false};
  hooks->UpdateBases();
  hooks->StepProject();
  hooks->Compose(t);
  hooks->PresentDone();
  // The box spans x 20..29 and y 0..9 (top is left at 0), so pixel (25, 5) at index 5 * 80 + 25 is
  // its green.
  EXPECT_EQ(pic[5 * 80 + 25], 0x00FF00u);
  ASSERT_FALSE(t.dirty.empty());
  // A second frame with nothing changed presents nothing.
  t.dirty.clear();
  hooks->UpdateBases();
  hooks->Compose(t);
  hooks->PresentDone();
  EXPECT_TRUE(t.dirty.empty());
  // (22, 3) falls inside the box, so the press queues the box's left-button handler; after
  // UpdateBases the layer holds that one event, the key is held, and both KeyDown and StepProject
  // reached Inner exactly once.
  hooks->MouseDown(22, 3, 0);
  hooks->KeyDown(13);
  hooks->UpdateBases();
  EXPECT_EQ(DisplayLayer().EventCount(), 1);
  EXPECT_TRUE(DisplayLayer().KeyHeld(13));
  EXPECT_EQ(inner->keys, 1);
  EXPECT_EQ(inner->steps, 1);
  hooks->FinalizeDisplay();
  EXPECT_EQ(Bases(), nullptr);
}

}  // namespace
}  // namespace vell

namespace vell {
namespace {

// FreeDisplayGlobals reports each step's name to the callback; the test checks their order, and
// the QuilMan hook checks that the screen list is already gone when it runs.
TEST(DisplayGlobals, CloseOrderAndGreyRamps) {
  CreateDisplayGlobals();
  std::vector<std::string> steps;
  bool quil_freed = false;
  SetDisplayGlobalFree("QuilMan.Free", [&] {
    EXPECT_EQ(Bases(), nullptr);  // the screen list goes first
    quil_freed = true;
  });
  FreeDisplayGlobals([&](const char* s) { steps.push_back(s); });
  EXPECT_TRUE(quil_freed);
  EXPECT_EQ(steps, (std::vector<std::string>{"TextRead.Free", "TextHistoryFormats.Free", "Bases.Free", "SelRectDIB.Free",
                                             "TransBGDIB.Free", "QuilMan.Free", "ClipMan.Free"}));
  EXPECT_EQ(SelRectDIB(), nullptr);
  // At 32 bits entry 0x80 has 0x80 in each of three colour bytes; at 16 and 15 bits entry 255 sets
  // every bit of the pixel, 0xFFFF and 0x7FFF.
  EXPECT_EQ(GreyRamp(32)[0x80], 0x808080u);
  EXPECT_EQ(GreyRamp(16)[255], 0xFFFFu);
  EXPECT_EQ(GreyRamp(15)[255], 0x7FFFu);
}

}  // namespace
}  // namespace vell
