// Inline pictures in captions, in the real player, headless. Places follow from the layout
// rules: a caption lays its text out in one row of 20-pixel cells from its top-left; a picture
// aligned BOTTOM (the default) sits on the bottom of the text line, one aligned TOP at the top
// of its row, which then reaches down to the picture's foot. A picture's alpha channel is its
// mask: the caption shows what lies under the transparent part.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/common/screenshots.h"
#include "tests/common/testgame.h"

namespace fs = std::filesystem;

namespace {

using namespace vell::testing;

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF, kGrey = 0x404040;

uint32_t Quad(int x, int y) {
  const bool right = x >= 10, bottom = y >= 5;
  return bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
}

// 10 x 30 red: rows 0-9 opaque, 10-14 at alpha 128, 15-29 transparent (blue underneath).
uint32_t Half(int, int y) { return y < 10 ? 0xFFFF0000u : y < 15 ? 0x80FF0000u : 0x000000FFu; }

class LabelImagesPlayer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = ScratchGameDir("labelimg");
    CopyGameSources("tests/display/labelimg", dir_);
    ASSERT_TRUE(SavePicture((dir_ / "src" / "quad.qil.png").string(), 20, 10, Quad));
    ASSERT_TRUE(SavePictureAlpha((dir_ / "src" / "half.png").string(), 10, 30, Half));
    ASSERT_TRUE(WriteRgbAnimation(dir_));
    ASSERT_TRUE(BuildGame(dir_));
    ASSERT_TRUE(PlayGame(dir_, 40, "", {std::begin(kTicks), std::end(kTicks)}));
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static std::string Shot(int t) { return ShotFile(dir_, t); }
  static constexpr int kTicks[] = {20, 27, 34};
  static fs::path dir_;
};
fs::path LabelImagesPlayer::dir_;

// Pixels of the screen within r that differ from the background.
int Inked(const Picture& p, int l, int t, int r, int b) {
  int n = 0;
  for (int y = t; y < b; ++y)
    for (int x = l; x < r; ++x) n += p.At(x, y) != kGrey;
  return n;
}

TEST_F(LabelImagesPlayer, PicturesSitInTheCaptionWhereTheRowPutsThem) {
  Picture p;
  ASSERT_TRUE(LoadPicture(Shot(20), p));
  ASSERT_EQ(p.w, 320);
  struct Case {
    int x, y;
    uint32_t want;
    const char* what;
  } cases[] = {
      // quad.qil after "あ": cell x 40..60; 10 high on the bottom of the 20-pixel text line.
      {40, 30, kRed, "still picture, top-left"},     {49, 34, kRed, "still picture, top-left"},
      {50, 30, kGreen, "still picture, top-right"},  {59, 34, kGreen, "still picture, top-right"},
      {40, 35, kBlue, "still picture, bottom-left"}, {59, 39, kWhite, "still picture, bottom-right"},
      {45, 25, kGrey, "above the still picture"},    {45, 40, kGrey, "below the still picture"},
      // half.png at the second caption's left, aligned TOP: its row runs from y 100 to 130.
      {20, 100, kRed, "opaque part"},                {29, 109, kRed, "opaque part"},
      {25, 115, kGrey, "transparent part"},          {29, 129, kGrey, "transparent part"},
  };
  for (const Case& c : cases) EXPECT_EQ(p.At(c.x, c.y), c.want) << c.what << " at (" << c.x << ", " << c.y << ")";
  // Alpha 128 of red over the grey: 255 * 128/255 + 64 * 127/255 = 160 red, 32 green and blue.
  const uint32_t half = p.At(24, 112);
  EXPECT_NEAR(int(half >> 16), 160, 3) << std::hex << half;
  EXPECT_NEAR(int(half >> 8 & 0xFF), 32, 3) << std::hex << half;
  EXPECT_NEAR(int(half & 0xFF), 32, 3) << std::hex << half;
  // "い" right after the still picture (x 60..80) and "う" right after the animated one (84..104):
  // the missing picture takes no room; nothing after the caption.
  EXPECT_GT(Inked(p, 60, 20, 80, 40), 20);
  EXPECT_GT(Inked(p, 84, 20, 104, 40), 20);
  EXPECT_EQ(Inked(p, 105, 20, 140, 40), 0);
  EXPECT_EQ(Inked(p, 80, 20, 84, 36), 0);  // above the 4 x 4 animated picture
  // "え" after the 10-wide picture at the top of the 30-high row (y 100..120), none below it.
  EXPECT_GT(Inked(p, 30, 100, 50, 120), 20);
  EXPECT_EQ(Inked(p, 30, 121, 60, 135), 0);
}

TEST_F(LabelImagesPlayer, TheAnimatedPictureStepsThroughItsFrames) {
  // anim.qil at x 80..84 on the bottom of the text line (y 36..40); 112 ms between the
  // screenshots, frames of 100 ms: each one shows the next frame or the one after.
  uint32_t seen[3];
  for (int i = 0; i < 3; ++i) {
    Picture p;
    ASSERT_TRUE(LoadPicture(Shot(kTicks[i]), p));
    seen[i] = p.At(81, 37);
    EXPECT_TRUE(seen[i] == kRed || seen[i] == kGreen || seen[i] == kBlue) << std::hex << seen[i];
    EXPECT_EQ(p.At(80, 36), seen[i]);  // the whole 4 x 4 frame
    EXPECT_EQ(p.At(83, 39), seen[i]);
    EXPECT_EQ(p.At(84, 39), kGrey);
  }
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_NE(seen[1], seen[2]);
}

}  // namespace
