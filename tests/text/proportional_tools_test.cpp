// Proportional text switched on from outside: `vellc text render --proportional`, and in the
// player ProportionalText=1 in the section [Vell] of the game's "game.ini" or of the per-user
// settings of the game (the per-user value wins). Latin text then takes about half the room;
// Japanese text is drawn exactly as before.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/common/screenshots.h"

namespace fs = std::filesystem;

namespace {

using vell::testing::LoadPicture;
using vell::testing::Picture;

// Directory of the built `vellc` and `VellPlayer` binaries; every command line below starts from
// it.
const std::string kBin = VELL_BIN_DIR;

// `std::system` returns a wait status, not the exit code, so it is unpacked here. A process that
// did not exit normally gives -1, which fails every check that expects 0.
int RunCommand(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Parent directories are created first because the per-user file sits several levels under the
// config directory. Truncating replaces whatever an earlier case wrote.
void WriteAll(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
}

// The right edge of the ink in rows top..bottom (-1: none).
int InkRight(const Picture& p, int top, int bottom) {
  // Rows run from top up to but not including bottom, and are cut at the picture's height.
  // Brightness above 96 counts as ink; with no such pixel the result stays -1.
  int right = -1;
  for (int y = top; y < bottom && y < p.h; ++y)
    for (int x = 0; x < p.w; ++x)
      if (p.Bright(x, y) > 96) right = std::max(right, x);
  return right;
}

// Runs of rows with ink between top and bottom: the text lines.
int InkLines(const Picture& p, int top, int bottom) {
  // A line is counted at each step from a blank row to an inked one, so rows inked, inked, blank,
  // inked give 2.
  int lines = 0;
  bool in = false;
  for (int y = top; y < bottom && y < p.h; ++y) {
    bool ink = false;
    for (int x = 0; x < p.w && !ink; ++x) ink = p.Bright(x, y) > 96;
    if (ink && !in) ++lines;
    in = ink;
  }
  return lines;
}

class ProportionalTools : public ::testing::Test {
 protected:
  // The process id and test name keep concurrent runs and the two tests apart. Leftovers from an
  // earlier run are removed before the directory is made anew.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vell_proportional_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The text goes to the shell in single quotes, while `extra` is appended unquoted so it can
  // carry several flags. Failures are only recorded, so the caller may get an empty picture.
  Picture Render(const std::string& text, const std::string& extra) {
    const fs::path out = dir_ / "r.png";
    EXPECT_EQ(RunCommand(kBin + "/vellc text render '" + text + "' -o " + out.string() +
                  " --width 300 --height 60 --size 20 " + extra + " >/dev/null"),
              0);
    Picture p;
    EXPECT_TRUE(LoadPicture(out.string(), p));
    return p;
  }
  fs::path dir_;
};

TEST_F(ProportionalTools, VellcRendersLatinProportionallyAndJapaneseAsBefore) {
  struct Case {
    const char* extra;
  } fonts[] = {{""}, {"--font 'ＭＳ Ｐ明朝'"}};
  for (const Case& f : fonts) {
    SCOPED_TRACE(f.extra);
    const Picture square = Render("The stars.", f.extra);
    const Picture proportional = Render("The stars.", std::string(f.extra) + " --proportional");
    // Rows 0 to 20 hold the single line at size 20. "The stars." is ten square cells, 200 pixels,
    // so its ink passes 170; the proportional ink must end before 60% of that.
    const int sq = InkRight(square, 0, 20), pr = InkRight(proportional, 0, 20);
    EXPECT_GT(sq, 170) << "ten square cells of 20";
    EXPECT_GT(pr, 60);
    EXPECT_LT(pr, sq * 6 / 10);
    const Picture japanese = Render("星が見える。「はい」", f.extra);
    const Picture japanese_p = Render("星が見える。「はい」", std::string(f.extra) + " --proportional");
    EXPECT_GT(InkRight(japanese, 0, 20), 150);
    // Whole pixel buffers are compared, so full-width text must come out identical with or without
    // the flag.
    EXPECT_TRUE(japanese.rgb == japanese_p.rgb) << "full-width text is unchanged";
  }
}

TEST_F(ProportionalTools, ThePlayerTakesTheSettingFromTheGameAndThePerUserSettings) {
  // The game is built once from `tests/text/latin` and reused by every case.
  ASSERT_EQ(RunCommand(kBin + "/vellc game build " + std::string(VELL_TEST_SOURCE_DIR) + "/tests/text/latin -o " +
                (dir_ / "game").string() + " >/dev/null"),
            0);
  struct Case {
    const char* game_ini;  // the game's "game.ini"; nullptr: none
    const char* user_ini;  // the per-user one
    bool proportional;
  } cases[] = {
      {nullptr, nullptr, false},
      {"[Vell]\nProportionalText=1\n", nullptr, true},
      {"[Sound]\nDelayTime=100\n[Vell]\nProportionalText=0\n", nullptr, false},
      {"[Vell]\nProportionalText=1\n", "[Vell]\nProportionalText=0\n", false},
      {nullptr, "[Vell]\nProportionalText=1\n", true},
      {"[Vell]\nProportionalText=1\n", "[Other]\nProportionalText=0\n", true},
  };
  const fs::path user = dir_ / "config" / "vell" / "latin" / "game.ini";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.game_ini ? c.game_ini : "-") + " / " + (c.user_ini ? c.user_ini : "-"));
    // Both settings files are removed before each case so that none carries over into the next.
    fs::remove(dir_ / "game" / "game.ini");
    fs::remove(user);
    if (c.game_ini) WriteAll(dir_ / "game" / "game.ini", c.game_ini);
    if (c.user_ini) WriteAll(user, c.user_ini);
    const fs::path shot = dir_ / "shot.png";
    // `XDG_CONFIG_HOME` points the player at the per-user file under this test's directory.
    ASSERT_EQ(RunCommand("XDG_CONFIG_HOME=" + (dir_ / "config").string() + " XDG_DATA_HOME=" + (dir_ / "data").string() + " " +
                  kBin + "/VellPlayer --headless --fixed-delta 16 --ticks 200 --screenshot " + shot.string() + " " +
                  (dir_ / "game").string() + " 2>/dev/null"),
              0);
    Picture p;
    ASSERT_TRUE(LoadPicture(shot.string(), p));
    // The caption's 22 characters, and the box's 55 over its 464 pixels.
    const int caption = InkRight(p, 8, 30);
    const int lines = InkLines(p, 40, 120);
    // With proportional text the caption's 22 characters must end before 8 + 22 × 20 × 0.6 = 272.
    // In square cells they pass 8 + 21 × 20 = 428, and 55 characters at 23 cells per 464-pixel row
    // need 3 lines.
    if (c.proportional) {
      EXPECT_LT(caption, 8 + 22 * 20 * 6 / 10);
      EXPECT_EQ(lines, 2);
    } else {
      EXPECT_GT(caption, 8 + 21 * 20);
      EXPECT_EQ(lines, 3);
    }
  }
}

}  // namespace
