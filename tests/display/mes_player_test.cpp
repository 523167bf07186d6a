// The message box in the real player, headless: a page types three characters at 160 ms each
// (the game sets "@TextDelay"), the fourth and fifth wait on a second page (the box is one row
// high), a scripted click turns the page and a second click lets the waiting insertion go on.
// The character cells follow from the layout rules: the box's top-left at (20, 20), full-width
// characters of a 20-pixel font advance by 20 pixels, so character k lies in
// x 20 + 20k .. 40 + 20k, y 20 .. 44. The text hook reports each page once, in order.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/screenshots.h"
#include "tests/common/vardump.h"

namespace fs = std::filesystem;

namespace {

using vell::testing::LoadPicture;
using vell::testing::Picture;
using vell::testing::ReadVars;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class MesPlayer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("vell_mes_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    bin_ = VELL_BIN_DIR;
    ASSERT_EQ(std::system((bin_ + "/vellc game build " + std::string(VELL_TEST_SOURCE_DIR) + "/tests/display/mes -o " +
                           (dir_ / "game").string() + " >/dev/null").c_str()),
              0);
    std::ofstream(dir_ / "input.txt") << "60 click 50 30\n100 click 50 30\n";
    // The status data ("save.dat") lands in the game's folder, which the player can write.
    const std::string env;
    std::string cmd = env + bin_ + "/VellPlayer --headless --fixed-delta 16 --ticks 130 --input " +
                      (dir_ / "input.txt").string() + " --dump-vars " + (dir_ / "vars.txt").string() +
                      " --text-hook " + (dir_ / "hook.txt").string();
    for (int t : kTicks) cmd += " --screenshot-at " + std::to_string(t) + ":" + Shot(t);
    cmd += " " + (dir_ / "game").string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // A second run of the same game reads the status data the first one left.
    ASSERT_EQ(std::system((env + bin_ + "/VellPlayer --headless --fixed-delta 16 --ticks 130 --input " +
                           (dir_ / "input.txt").string() + " --dump-vars " + (dir_ / "vars2.txt").string() + " " +
                           (dir_ / "game").string() + " >/dev/null 2>&1").c_str()),
              0);
    // Ctrl held from the start, no clicks: every page completes and turns by itself.
    std::ofstream(dir_ / "ctrl.txt") << "0 keydown VK_CONTROL\n";
    ASSERT_EQ(std::system((bin_ + "/VellPlayer --headless --fixed-delta 16 --ticks 40 --input " + (dir_ / "ctrl.txt").string() +
                           " --dump-vars " + (dir_ / "vars3.txt").string() + " --text-hook " + (dir_ / "hook3.txt").string() +
                           " " + (dir_ / "game").string() + " >/dev/null 2>&1").c_str()),
              0);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static std::string Shot(int t) { return (dir_ / ("t" + std::to_string(t) + ".png")).string(); }
  static constexpr int kTicks[] = {8, 18, 28, 50, 68, 90};
  static fs::path dir_;
  static std::string bin_;
};
fs::path MesPlayer::dir_;
std::string MesPlayer::bin_;

bool CellShown(const Picture& p, int k) { return p.Max(20 + 20 * k, 20, 40 + 20 * k, 44) > 128; }

TEST_F(MesPlayer, CharactersAppearOneByOneAndThePageBreaks) {
  // The insertion runs on the first ticks; the k-th character is due 160 k ms (10 ticks) later
  // and fully opaque a tick after that. Screenshots sit mid-way between those moments.
  struct Case {
    int tick;
    std::vector<bool> cells;  // characters 0..2 of the row
  } cases[] = {
      {8, {true, false, false}},  {18, {true, true, false}}, {28, {true, true, true}},
      {50, {true, true, true}},   // finished: the page waits for the reader
      {68, {true, false, false}}, // after the click at 60: the second page's first character
      {90, {true, true, false}},  // both characters of the second page; "う" is gone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("tick " + std::to_string(c.tick));
    Picture p;
    ASSERT_TRUE(LoadPicture(Shot(c.tick), p));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(CellShown(p, k), c.cells[static_cast<size_t>(k)]) << "character " << k;
    // Nothing below the box: the second row went to the next page instead.
    EXPECT_EQ(p.Max(20, 44, 220, 80), 0);
  }
}

TEST_F(MesPlayer, TheWaitingInsertionGoesOnAfterTheLastPage) {
  auto vars = ReadVars(dir_ / "vars.txt");
  // The second click (tick 100, 1600 ms) empties the box; the next command runs then.
  EXPECT_EQ(vars["after"], "1600");
  EXPECT_EQ(vars["count_after"], "0");
  EXPECT_EQ(vars["ended"], "2");
  EXPECT_EQ(vars["started"], "00");  // neither page had been read before
}

TEST_F(MesPlayer, ReadMarksSurviveARestartThroughTheStatusData) {
  auto vars = ReadVars(dir_ / "vars2.txt");
  // "started" is a status variable too: the first run's "00", then both pages known as read.
  EXPECT_EQ(vars["started"], "0011");
  EXPECT_EQ(vars["after"], "1600");
}

TEST_F(MesPlayer, TheTextHookReportsEachPageOnceInOrder) {
  EXPECT_EQ(ReadAll(dir_ / "hook.txt"),
            "{\"box\": \"mes\", \"text\": \"\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86\"}\n"
            "{\"box\": \"mes\", \"text\": \"\xE3\x81\x88\xE3\x81\x8A\"}\n");
}

TEST_F(MesPlayer, HeldCtrlReadsOnWithAFasterClock) {
  auto vars = ReadVars(dir_ / "vars3.txt");
  EXPECT_EQ(vars["count_after"], "0");
  // The clock runs 8 times faster (128 ms a tick) and each page takes a couple of ticks; the
  // insertion continues long before 40 ticks (5120 ms) are over.
  const int after = std::stoi(vars["after"]);
  EXPECT_GT(after, 0);
  EXPECT_LT(after, 10 * 128);
  EXPECT_EQ(after % 128, 0);
  EXPECT_EQ(ReadAll(dir_ / "hook3.txt"), ReadAll(dir_ / "hook.txt"));
}

}  // namespace
