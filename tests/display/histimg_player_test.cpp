// Inline pictures in a history laid out in pixels (layout mode), in the real player, headless.
// The history lays captured pages out with their pictures, so a row made tall by a picture
// takes its real height in the strip, and a recalled block shows its pictures. "hist" lies at
// (20, 130) with 20-pixel cells; a picture aligned BOTTOM sits on the bottom of the text line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/common/screenshots.h"
#include "tests/common/testgame.h"
#include "tests/common/vardump.h"

namespace fs = std::filesystem;

namespace {

using namespace vell::testing;

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF;

class HistImagesPlayer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = ScratchGameDir("histimg");
    CopyGameSources("tests/display/histimg", dir_);
    // tall.qil: 20 x 40, red above green; quad.qil: 20 x 10, blue left of white.
    ASSERT_TRUE(SavePicture((dir_ / "src" / "tall.qil.png").string(), 20, 40,
                            [](int, int y) { return y < 20 ? kRed : kGreen; }));
    ASSERT_TRUE(SavePicture((dir_ / "src" / "quad.qil.png").string(), 20, 10,
                            [](int x, int) { return x < 10 ? kBlue : kWhite; }));
    ASSERT_TRUE(BuildGame(dir_));
    std::vector<int> shots;
    for (int t = kFirstShot; t <= kLastShot; t += kShotStep) shots.push_back(t);
    ASSERT_TRUE(PlayGame(dir_, 80, "--dump-vars " + (dir_ / "vars.txt").string(), shots));
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static std::string Shot(int t) { return ShotFile(dir_, t); }
  // A screenshot taken while "hist" shows what was called at from_ms (until to_ms).
  static int ShotBetween(int from_ms, int to_ms) {
    return vell::testing::ShotTickBetween(kFirstShot, kLastShot, kShotStep, from_ms, to_ms);
  }
  static constexpr int kFirstShot = 5, kLastShot = 75, kShotStep = 5;
  static fs::path dir_;
};
fs::path HistImagesPlayer::dir_;

TEST_F(HistImagesPlayer, RowsTakeTheHeightOfTheirPictures) {
  auto vars = ReadVars(dir_ / "vars.txt");
  EXPECT_EQ(vars["n_log"], "60");  // a 40-pixel row and a 20-pixel row, each its own block
}

TEST_F(HistImagesPlayer, RecalledBlocksShowTheirPictures) {
  auto vars = ReadVars(dir_ / "vars.txt");
  const int call1 = std::stoi(vars["t_call1"]), call2 = std::stoi(vars["t_call2"]), end = std::stoi(vars["t_end"]);
  struct Case {
    const char* what;
    int from, to;
    int x, y;
    uint32_t want;
  } cases[] = {
      // Block 1: tall.qil at x 20..40, y 130..170; "あ" at 40..60 on the row's bottom (150..170).
      {"first block: the tall picture's top", call1, call2, 25, 135, kRed},
      {"first block: the tall picture's foot", call1, call2, 35, 165, kGreen},
      {"first block: nothing above the character", call1, call2, 50, 140, 0x000000},
      // Block 2 at the top of the box: quad.qil at y 140..150 (the text line's bottom); "い" at 40..60.
      {"second block: the picture's left half", call2, end, 25, 145, kBlue},
      {"second block: the picture's right half", call2, end, 35, 149, kWhite},
      {"second block: nothing above the picture", call2, end, 30, 135, 0x000000},
      {"second block: nothing below the row", call2, end, 30, 160, 0x000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int t = ShotBetween(c.from, c.to);
    ASSERT_GT(t, 0) << "no screenshot between " << c.from << " and " << c.to;
    Picture p;
    ASSERT_TRUE(LoadPicture(Shot(t), p));
    EXPECT_EQ(p.At(c.x, c.y), c.want) << std::hex << p.At(c.x, c.y);
    // The character beside the picture is drawn in either block.
    EXPECT_GT(p.Max(40, 130, 60, 170), 128);
  }
}

}  // namespace
