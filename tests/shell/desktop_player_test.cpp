// The player at home on a desktop, end to end and headless: saved games of a read-only copy and
// of the earlier per-user folder, the player's own settings file, screenshots into the pictures
// folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/common/testgame.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = VELL_BIN_DIR;
const std::string kSrc = std::string(VELL_TEST_SOURCE_DIR) + "/tests/saved/game";

using vell::testing::Result;
using vell::testing::RunCmd;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DesktopPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vell_desktop_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The game saves slot 1 on its first run; a later run loads it and counts itself in "runs".
    ASSERT_EQ(RunCmd(kBin + "/vellc game build " + kSrc + " -o " + Game().string()).code, 0);
  }
  void TearDown() override {
    RunCmd("chmod -R u+w " + dir_.string());
    fs::remove_all(dir_);
  }
  fs::path Game() const { return dir_ / "game"; }
  fs::path Share() const { return dir_ / "share"; }
  // The player with its own per-user folders; options before the game folder.
  Result Play(const std::string& options) {
    return RunCmd("XDG_DATA_HOME=" + Share().string() + " XDG_CONFIG_HOME=" + (dir_ / "config").string() +
                  " HOME=" + (dir_ / "home").string() + " " + kBin +
                  "/VellPlayer --headless --fixed-delta 16 --dump-vars " + (dir_ / "v.txt").string() + " " + options +
                  " " + Game().string());
  }
  std::string Vars() { return ReadAll(dir_ / "v.txt"); }
  fs::path dir_;
};

TEST_F(DesktopPlayer, AReadOnlyCopySavesAndLoadsInThePerUserFolder) {
  ASSERT_EQ(RunCmd("chmod -R a-w " + Game().string()).code, 0);
  const fs::path user = Share() / "vell" / "Save test" / "save.dat";
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    Result r = Play("--ticks 20");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("には書き込めないため"), std::string::npos) << "the player says where it saves\n" << r.err;
    EXPECT_EQ(r.err.find("msgbox: 警告"), std::string::npos) << "no save fails\n" << r.err;
    EXPECT_NE(Vars().find("runs\tint\t" + std::to_string(run)), std::string::npos) << Vars();
  }
  EXPECT_NE(Vars().find("local_n\tint\t42"), std::string::npos) << "slot 1 loads\n" << Vars();
  EXPECT_TRUE(fs::exists(user));
  EXPECT_FALSE(fs::exists(Game() / "save.dat")) << "the copy stays as it was";
}

TEST_F(DesktopPlayer, ASaveInTheEarlierPerUserFolderMovesOnceAndLoads) {
  // A save of the game made where it could be written, then found where earlier players kept it.
  ASSERT_EQ(Play("--ticks 20").code, 0);
  const fs::path old = Share() / "Save test", user = Share() / "vell" / "Save test";
  fs::create_directories(old);
  fs::rename(Game() / "save.dat", old / "save.dat");
  fs::remove(Game() / "save.dat.1");
  ASSERT_EQ(RunCmd("chmod -R a-w " + Game().string()).code, 0);
  for (int run = 2; run <= 3; ++run) {
    SCOPED_TRACE(run);
    Result r = Play("--ticks 20");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(Vars().find("local_n\tint\t42"), std::string::npos) << "slot 1 loads\n" << Vars();
    EXPECT_NE(Vars().find("runs\tint\t" + std::to_string(run)), std::string::npos) << "the status lives on\n" << Vars();
    EXPECT_TRUE(fs::exists(user / "save.dat"));
    EXPECT_FALSE(fs::exists(old)) << "moved, not copied";
  }
}

}  // namespace
