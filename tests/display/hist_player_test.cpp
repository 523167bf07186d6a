// The message history in the real player, headless: three message pages are read in one box
// (scripted clicks turn them), then CallHist shows an earlier page in a second box, first from
// the default history (list mode: entries) and then from a format laid out at the second box's
// size (layout mode: pixels); ClrHist empties both. The history box lies at (20, 100) with a
// 20-pixel font, so character k of its row covers x 20 + 20k .. 40 + 20k, y 100 .. 124.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/screenshots.h"
#include "tests/common/testgame.h"
#include "tests/common/vardump.h"

namespace fs = std::filesystem;

namespace {

using vell::testing::LoadPicture;
using vell::testing::Picture;
using vell::testing::ReadVars;

class HistPlayer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("vell_hist_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const std::string bin = VELL_BIN_DIR;
    ASSERT_EQ(std::system((bin + "/vellc game build " + std::string(VELL_TEST_SOURCE_DIR) + "/tests/display/hist -o " +
                           (dir_ / "game").string() + " >/dev/null").c_str()),
              0);
    std::ofstream(dir_ / "input.txt") << "15 click 50 30\n30 click 50 30\n45 click 50 30\n";
    std::string cmd = bin + "/VellPlayer --headless --fixed-delta 16 --ticks 500 --input " + (dir_ / "input.txt").string() +
                      " --dump-vars " + (dir_ / "vars.txt").string();
    for (int t = kFirstShot; t <= kLastShot; t += kShotStep) cmd += " --screenshot-at " + std::to_string(t) + ":" + Shot(t);
    cmd += " " + (dir_ / "game").string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static std::string Shot(int t) { return (dir_ / ("t" + std::to_string(t) + ".png")).string(); }
  // A screenshot taken while the history box shows what was called at from_ms (until to_ms).
  static int ShotBetween(int from_ms, int to_ms) {
    return vell::testing::ShotTickBetween(kFirstShot, kLastShot, kShotStep, from_ms, to_ms);
  }
  static constexpr int kFirstShot = 50, kLastShot = 490, kShotStep = 10;
  static fs::path dir_;
};
fs::path HistPlayer::dir_;

bool CellShown(const Picture& p, int k) { return p.Max(20 + 20 * k, 100, 40 + 20 * k, 124) > 128; }

TEST_F(HistPlayer, TheFunctionsAnswer) {
  auto vars = ReadVars(dir_ / "vars.txt");
  EXPECT_EQ(vars["n_list"], "3");  // three pages were left
  // Layout mode counts pixels: three one-row pages of one font, each its own block.
  const int log = std::stoi(vars["n_log"]);
  EXPECT_GT(log, 3 * 16);
  EXPECT_EQ(log % 3, 0);
  EXPECT_EQ(vars["hist_pages"], "1");  // the recalled page, stacked into one page
  EXPECT_EQ(vars["n_cleared"], "0");
  EXPECT_EQ(vars["n_log_cleared"], "0");
  EXPECT_EQ(vars["n_none"], "-1");
  EXPECT_EQ(vars["set_ok"], "TRUE");
  EXPECT_EQ(vars["set_none"], "FALSE");
  EXPECT_EQ(vars["max_default"], "5");
  EXPECT_EQ(vars["max_none"], "-1");
  EXPECT_EQ(vars["max_var"], "5");
}

TEST_F(HistPlayer, ASavedGameCarriesTheHistories) {
  auto vars = ReadVars(dir_ / "vars.txt");
  EXPECT_EQ(vars["loads"], "1");
  EXPECT_EQ(vars["n_before_load"], "0");
  EXPECT_EQ(vars["n_loaded"], "1");
  EXPECT_EQ(vars["n_log_loaded"], std::to_string(std::stoi(vars["n_log"]) / 3));  // one page of the same font
  EXPECT_EQ(vars["max_loaded"], "5");
  // "saved" (y 160 .. 184) shows "あいう" and "す" again after the load: four characters.
  const int t = ShotBetween(std::stoi(vars["t_loaded"]), std::stoi(vars["t_vars_end"]));
  ASSERT_GT(t, 0);
  Picture p;
  ASSERT_TRUE(LoadPicture(Shot(t), p));
  for (int k = 0; k < 5; ++k) EXPECT_EQ(p.Max(20 + 20 * k, 160, 40 + 20 * k, 184) > 128, k < 4) << "character " << k;
}

TEST_F(HistPlayer, CallHistShowsAnEarlierPageInTheBox) {
  auto vars = ReadVars(dir_ / "vars.txt");
  const int call1 = std::stoi(vars["t_call1"]), call2 = std::stoi(vars["t_call2"]), call3 = std::stoi(vars["t_call3"]),
            clear = std::stoi(vars["t_clear"]), end = std::stoi(vars["t_end"]), with_var = std::stoi(vars["t_vars"]),
            var_end = std::stoi(vars["t_vars_end"]);
  struct Case {
    const char* what;
    int from, to;
    std::vector<bool> cells;  // characters 0..3
  } cases[] = {
      {"list entry 1: the second page of the first text", call1, call2, {true, true, false, false}},
      {"layout pixels from 0: the first page", call2, call3, {true, true, true, false}},
      {"nothing left to recall after ClrHist: the box keeps its page", clear, end, {true, true, true, false}},
      // "あいう" then "す": the value when the page was read, not today's "か".
      {"a placeholder shows its recorded value", with_var, var_end, {true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int t = ShotBetween(c.from, c.to);
    ASSERT_GT(t, 0) << "no screenshot between " << c.from << " and " << c.to;
    Picture p;
    ASSERT_TRUE(LoadPicture(Shot(t), p));
    for (int k = 0; k < 5; ++k) EXPECT_EQ(CellShown(p, k), k < 4 && c.cells[static_cast<size_t>(k)]) << "character " << k;
  }
}

// "tall" (x 230 .. 310, y 20 .. 220) shows all three recalled pages in one page: one row each,
// 24 pixels apart (the recorded box height) with the flag clear, 20 apart (the 20-pixel rows)
// with it set. The third row ("かき") therefore spans y 68 .. 92 or y 60 .. 80.
TEST_F(HistPlayer, RecalledPagesStackByBoxOrTextHeight) {
  auto vars = ReadVars(dir_ / "vars.txt");
  const int call3 = std::stoi(vars["t_call3"]), call4 = std::stoi(vars["t_call4"]), clear = std::stoi(vars["t_clear"]);
  struct Case {
    const char* what;
    int from, to;
    int third_top;
  } cases[] = {{"flag clear: box heights", call3, call4, 68}, {"flag set: text heights", call4, clear, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int t = ShotBetween(c.from, c.to);
    ASSERT_GT(t, 0);
    Picture p;
    ASSERT_TRUE(LoadPicture(Shot(t), p));
    EXPECT_GT(p.Max(230, 20, 310, 40), 128);                             // the first row
    EXPECT_GT(p.Max(230, c.third_top + 2, 270, c.third_top + 18), 128);  // the third row
    EXPECT_EQ(p.Max(230, c.third_top + 24, 310, 220), 0);                // nothing below it
    EXPECT_EQ(p.Max(270, c.third_top, 310, c.third_top + 20), 0);        // two characters only
  }
}

}  // namespace
