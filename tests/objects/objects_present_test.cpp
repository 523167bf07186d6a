/*
 * Tests TScreenManager in three areas. First, which full-screen modes it keeps and picks. Second,
 * what surface depth it uses windowed and in full screen. Third, how Present copies only the dirty
 * rectangles, or a running transition's rectangle, from its surface into a caller's frame target.
 * Each block builds its own manager, so no state carries from one case to the next.
 */
#include <gtest/gtest.h>

#include "player/media/dshows_screen.h"

namespace vell {
namespace {

TEST(ScreenManager, FullScreenModeChoice) {
  {
    TScreenManager m(640, 480, 640, 480, 32);
    // All three modes match the screen size, so none is dropped, and the test expects index 2.
    m.SetModes({{640, 480, 16, 60}, {640, 480, 32, 75}, {640, 480, 32, 60}});
    ASSERT_EQ(m.Modes().size(), 3u);
    EXPECT_EQ(m.ChosenMode(), 2);
  }
  {
    TScreenManager m(640, 480, 640, 480, 32);
    // The 320x240 mode is smaller than the screen and the 8-bit one too shallow; the 16-bit
    // 800x600 mode ends up first and chosen.
    m.SetModes({{320, 240, 32, 60}, {800, 600, 8, 60}, {800, 600, 16, 60}, {800, 600, 32, 60}});
    ASSERT_EQ(m.Modes().size(), 2u);  // too small or too shallow modes are not listed
    EXPECT_EQ(m.ChosenMode(), 0);
    EXPECT_EQ(m.Modes()[0].Bits, 16);
  }
  {
    TScreenManager m(640, 480, 640, 480, 32);
    m.SetModes({});
    EXPECT_EQ(m.ChosenMode(), -1);
    EXPECT_EQ(m.CurrentMode(), -1);
    m.SelectMode(5);  // no such mode: stays windowed
    EXPECT_FALSE(m.FullScreen());
  }
}

TEST(ScreenManager, SurfaceDepthRules) {
  // Windowed, 24 bits becomes 32; with the flag set, 16 becomes 15 in both the windowed and the
  // full-screen rule.
  EXPECT_EQ(TScreenManager::WindowedDepth(32, false), 32);
  EXPECT_EQ(TScreenManager::WindowedDepth(24, false), 32);
  EXPECT_EQ(TScreenManager::WindowedDepth(16, true), 15);
  EXPECT_EQ(TScreenManager::WindowedDepth(16, false), 16);
  EXPECT_EQ(TScreenManager::FullScreenDepth(16, false), 16);
  EXPECT_EQ(TScreenManager::FullScreenDepth(16, true), 15);
  EXPECT_EQ(TScreenManager::FullScreenDepth(32, false), 32);
}

TEST(ScreenManager, PresentCopiesOnlyTheDirtyRectangles) {
  // Both desktop depths must give the same RGB value in the target, so the surface's pixel
  // conversion is checked at 32 and at 16 bits.
  for (int desktop : {32, 16}) {
    TScreenManager m(40, 30, 40, 30, desktop);
    m.SetModes({});
    TCustomDIBX& s = m.Surface();
    EXPECT_EQ(s.BitCount(), desktop);
    // The argument 0x0000FF arrives in the target as 0xFF0000, so the colour passed in and the
    // target's pixels use opposite channel orders.
    s.Clear(static_cast<uint32_t>(s.ColourToPixel(0x0000FF)));  // red
    std::vector<uint32_t> picture(40 * 30, 0xABCDEF);
    TFrameTarget t;
    t.pixels = picture.data();
    t.pitch = 40 * 4;
    t.width = 40;
    t.height = 30;
    // With left 2, top 3, right 6, bottom 5, pixel (5,4) is copied but (5,5) and (6,4) are not:
    // right and bottom are exclusive.
    EXPECT_TRUE(m.Present({TRect{2, 3, 6, 5}}, TRect{}, 100, t));
    ASSERT_EQ(t.dirty.size(), 1u);
    EXPECT_EQ(t.dirty[0].left, 2);
    EXPECT_EQ(picture[4 * 40 + 5], 0xFF0000u) << desktop;
    EXPECT_EQ(picture[5 * 40 + 5], 0xABCDEFu);
    EXPECT_EQ(picture[4 * 40 + 6], 0xABCDEFu);
    // A running transition presents its rectangle instead.
    t.dirty.clear();
    // Pixel (0,0) lies in the dirty rectangle yet keeps its old value, because the transition
    // rectangle replaces the dirty list.
    EXPECT_TRUE(m.Present({TRect{0, 0, 1, 1}}, TRect{10, 10, 20, 20}, 100, t));
    ASSERT_EQ(t.dirty.size(), 1u);
    EXPECT_EQ(t.dirty[0].left, 10);
    EXPECT_EQ(picture[0], 0xABCDEFu);
    t.dirty.clear();
    // With no dirty rectangle and an empty transition rectangle, nothing is presented and the
    // result is false.
    EXPECT_FALSE(m.Present({}, TRect{}, 100, t));
    // Rectangles outside the screen are cut.
    EXPECT_TRUE(m.Present({TRect{-5, -5, 100, 2}}, TRect{}, 100, t));
    // The right edge of 100 is cut to the screen width of 40.
    EXPECT_EQ(t.dirty[0].right, 40);
  }
}

}  // namespace
}  // namespace vell
