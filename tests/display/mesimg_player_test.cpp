// Inline pictures in a message box, in the real player, headless: the still picture's quadrants,
// the animated one's frames changing over time, a missing picture taking no room, and a picture
// aligned TOP on a row of its own. Places follow from the layout rules: the box's top-left at
// (20, 20), 20-pixel cells; a picture aligned BOTTOM (the default) sits on the bottom of the
// text line, one aligned TOP at the top of its row.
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

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF;

uint32_t Quad(int x, int y) {
  const bool right = x >= 10, bottom = y >= 5;
  return bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
}

class MesImagesPlayer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = ScratchGameDir("mesimg");
    CopyGameSources("tests/display/mesimg", dir_);
    ASSERT_TRUE(SavePicture((dir_ / "src" / "quad.qil.png").string(), 20, 10, Quad));
    ASSERT_TRUE(WriteRgbAnimation(dir_));
    ASSERT_TRUE(BuildGame(dir_));
    ASSERT_TRUE(PlayGame(dir_, 40, "", {std::begin(kTicks), std::end(kTicks)}));
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static std::string Shot(int t) { return ShotFile(dir_, t); }
  static constexpr int kTicks[] = {20, 27, 34};
  static fs::path dir_;
};
fs::path MesImagesPlayer::dir_;

TEST_F(MesImagesPlayer, PicturesSitInTheTextWhereTheRowsPutThem) {
  Picture p;
  ASSERT_TRUE(LoadPicture(Shot(20), p));
  ASSERT_EQ(p.w, 320);
  struct Case {
    int x, y;
    uint32_t want;
    const char* what;
  } cases[] = {
      // quad.qil after "あ": cell x 40..60; 10 high on the bottom of the 20-pixel text line.
      {40, 30, kRed, "still picture, top-left"},   {49, 34, kRed, "still picture, top-left"},
      {50, 30, kGreen, "still picture, top-right"}, {59, 34, kGreen, "still picture, top-right"},
      {40, 35, kBlue, "still picture, bottom-left"}, {59, 39, kWhite, "still picture, bottom-right"},
      {45, 25, 0x000000, "above the still picture"}, {45, 40, 0x000000, "below the still picture"},
      // Second row (y 40): the picture aligned TOP starts at the row's top, at the left edge.
      {20, 40, kRed, "picture aligned TOP"},        {39, 49, kWhite, "picture aligned TOP"},
  };
  for (const Case& c : cases) EXPECT_EQ(p.At(c.x, c.y), c.want) << c.what << " at (" << c.x << ", " << c.y << ")";
  // "い" right after the still picture (x 60..80) and "う" right after the animated one (84..104):
  // the missing picture takes no room.
  EXPECT_GT(p.Max(60, 20, 80, 40), 128);
  EXPECT_GT(p.Max(84, 20, 104, 40), 128);
  EXPECT_EQ(p.Max(105, 20, 140, 40), 0);
  EXPECT_EQ(p.Max(80, 20, 84, 36), 0);  // above the 4 x 4 animated picture
}

TEST_F(MesImagesPlayer, TheAnimatedPictureStepsThroughItsFrames) {
  // anim.qil at x 80..84 on the bottom of the text line (y 36..40); 112 ms between the
  // screenshots, frames of 100 ms: each one shows the next frame or the one after.
  uint32_t seen[3];
  for (int i = 0; i < 3; ++i) {
    Picture p;
    ASSERT_TRUE(LoadPicture(Shot(kTicks[i]), p));
    seen[i] = p.At(81, 37);
    EXPECT_TRUE(seen[i] == kRed || seen[i] == kGreen || seen[i] == kBlue) << std::hex << seen[i];
    EXPECT_EQ(p.At(83, 39), seen[i]);  // the whole 4 x 4 frame
    EXPECT_EQ(p.At(84, 39), 0u);
  }
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_NE(seen[1], seen[2]);
}

}  // namespace
