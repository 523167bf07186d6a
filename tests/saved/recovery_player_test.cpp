// The real player, headless, over damaged saved-game files and a read-only data folder: the
// player is told once, and what was saved still loads.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

const std::string kBin = VELL_BIN_DIR;
const std::string kSrc = std::string(VELL_TEST_SOURCE_DIR) + "/tests/saved/";

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class RecoveryPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vell_recoveryp_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The game saves slot 1 on its first run; a later run loads it and counts itself in "runs".
    ASSERT_EQ(std::system((kBin + "/vellc game build " + kSrc + "game -o " + Game().string() + " >/dev/null").c_str()), 0);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path Game() const { return dir_ / "game"; }
  fs::path Save() const { return Game() / "save.dat"; }
  // The player on the game folder with its own per-user folder; stderr in err.txt.
  int Play(const std::string& options) {
    const std::string cmd = "XDG_DATA_HOME=" + (dir_ / "share").string() + " " + kBin +
                            "/VellPlayer --headless --fixed-delta 16 " + options + " " + Game().string() + " 2>" +
                            (dir_ / "err.txt").string();
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  std::string Err() { return ReadAll(dir_ / "err.txt"); }
  std::string Vars() { return ReadAll(dir_ / "v.txt"); }
  fs::path dir_;
};

TEST_F(RecoveryPlayer, ACutFileFallsBackOnThePreviousGenerationOnce) {
  ASSERT_EQ(Play("--ticks 20"), 0) << Err();
  ASSERT_TRUE(fs::exists(Save().string() + ".1"));
  struct Case {
    const char* what;
    bool keep_previous;
    const char* told;
  } cases[] = {
      {"with the previous generation", true, "一つ前のセーブデータ (save.dat.1) から復元しました"},
      {"alone", false, "読み出せた部分を復元しました\\n失われたデータ: ステータス"},
  };
  const std::string good = ReadAll(Save()), previous = ReadAll(Save().string() + ".1");
  {
    // The tools show what the cut file still holds, and what it lost.
    std::ofstream out(dir_ / "cut.dat", std::ios::binary);
    out << good.substr(0, good.size() - 1);
  }
  const fs::path list = dir_ / "list.txt";
  const int rc = std::system((kBin + "/vellc save list " + (dir_ / "cut.dat").string() + " >" + list.string() + " 2>&1").c_str());
  EXPECT_EQ(WEXITSTATUS(rc), 1);
  EXPECT_NE(ReadAll(list).find("slot 1\tversion=145"), std::string::npos) << ReadAll(list);
  EXPECT_NE(ReadAll(list).find("status\tunusable: its data is missing"), std::string::npos) << ReadAll(list);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::ofstream out(Save(), std::ios::binary | std::ios::trunc);
      out << good.substr(0, good.size() - 1);  // the status, written last, loses its last byte
    }
    fs::remove(Save().string() + ".1");
    if (c.keep_previous) {
      std::ofstream out(Save().string() + ".1", std::ios::binary);
      out << previous;
    }
    fs::remove(Save().string() + ".broken");
    ASSERT_EQ(Play("--ticks 10 --dump-vars " + (dir_ / "v.txt").string()), 0) << Err();
    const std::string err = Err();
    EXPECT_EQ(Count(err, "msgbox: 警告 | セーブデータが壊れていました"), 1u) << err;
    EXPECT_NE(err.find(c.told), std::string::npos) << err;
    // Slot 1 still loads; the status comes from the previous generation or starts afresh.
    EXPECT_NE(Vars().find("local_n\tint\t42"), std::string::npos) << Vars();
    EXPECT_NE(Vars().find(c.keep_previous ? "runs\tint\t2" : "runs\tint\t1"), std::string::npos) << Vars();
    EXPECT_TRUE(ReadAll(Save().string() + ".broken") == good.substr(0, good.size() - 1));
    // The file written at exit is whole again: the next run says nothing.
    ASSERT_EQ(Play("--ticks 10"), 0) << Err();
    EXPECT_EQ(Err().find("msgbox:"), std::string::npos) << Err();
  }
}

TEST_F(RecoveryPlayer, AReadOnlyDataFolderSavesInThePerUserFolder) {
  // A save made while the folder could still be written comes along.
  ASSERT_EQ(Play("--ticks 20"), 0) << Err();
  struct Unmount {
    fs::path p;
    bool on = false;
    ~Unmount() {
      if (on) ::umount2(p.c_str(), MNT_DETACH);
    }
  } unmount{Game()};
  if (::geteuid() != 0) {
    fs::permissions(Game(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  } else {
    // Root writes anywhere the permissions forbid: a read-only view of the folder instead.
    if (::mount(Game().c_str(), Game().c_str(), nullptr, MS_BIND, nullptr) != 0) GTEST_SKIP() << "cannot bind-mount here";
    unmount.on = true;
    if (::mount(nullptr, Game().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      GTEST_SKIP() << "cannot make a read-only mount here";
  }
  const std::string before = ReadAll(Save());
  const fs::path user = dir_ / "share" / "vell" / "Save test" / "save.dat";
  for (int run = 2; run <= 3; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(Play("--ticks 10 --dump-vars " + (dir_ / "v.txt").string()), 0) << Err();
    const std::string err = Err();
    EXPECT_EQ(Count(err, "msgbox: 情報 | " + Game().string() + "/ には書き込めないため"), 1u) << err;
    EXPECT_NE(err.find(user.string()), std::string::npos) << err;
    EXPECT_EQ(err.find("msgbox: 警告"), std::string::npos) << "no save fails\n" << err;
    EXPECT_NE(Vars().find("local_n\tint\t42"), std::string::npos) << "slot 1 loads\n" << Vars();
    EXPECT_NE(Vars().find("runs\tint\t" + std::to_string(run)), std::string::npos) << "the status lives on\n" << Vars();
  }
  EXPECT_TRUE(fs::exists(user));
  EXPECT_TRUE(ReadAll(Save()) == before);
  if (::geteuid() != 0) fs::permissions(Game(), fs::perms::owner_write, fs::perm_options::add);
}

}  // namespace
