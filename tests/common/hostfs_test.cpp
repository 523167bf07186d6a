/*
 * Tests how game paths map onto the host file system: paths with backslash or slash separators,
 * Shift_JIS bytes and any letter case. Splitting is tested on its own. A fixture then builds a
 * temporary tree with mixed-case and Japanese names to test lookup, existence checks, path
 * resolution, listing and DOS file times.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/hostfs.h"
#include "common/vellbase.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

TEST(HostFs, SplitNeverCutsATrailByte) {
  struct Case {
    std::string in;
    std::vector<std::string> out;
  };
  const std::string hyo = SJ("表");  // 0x95 0x5C
  const std::string so = SJ("ソ");   // 0x83 0x5C
  ASSERT_EQ(hyo, "\x95\x5C");
  ASSERT_EQ(so, "\x83\x5C");
  // A 0x5C that follows a lead byte is part of the character. Runs of separators, and separators
  // at either end, give no empty parts.
  const std::vector<Case> cases = {
      {"a\\b\\c.txt", {"a", "b", "c.txt"}},
      {hyo + "\\" + so + "\\x", {hyo, so, "x"}},
      {hyo + so, {hyo + so}},
      {"\\\\a\\\\b\\", {"a", "b"}},
      {"a/b", {"a", "b"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitGameName(c.in), c.out) << SjisToUtf8(c.in);
  EXPECT_EQ(GameFolderOf(hyo + "\\" + so), hyo + "\\");
  // The 0x5C inside this character is not a separator, so there is no folder.
  EXPECT_EQ(GameFolderOf(so), "");
  // Only the last part is searched for a dot.
  EXPECT_EQ(GameExtOf("dir.x\\name"), "");
  EXPECT_EQ(GameExtOf("a\\b.OGG"), ".OGG");
}

class HostFsDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart, and remove_all clears a tree left behind by an
    // earlier run.
    dir_ = fs::temp_directory_path() / ("vell_hostfs_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "Image" / "表示");
    std::ofstream(dir_ / "Image" / "表示" / "ソフト.QIL") << "x";
    std::ofstream(dir_ / "Readme.TXT") << "abc";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(HostFsDir, LooksUpWithoutRegardToCase) {
  const std::string root = dir_.string();
  std::string p = FindGameFile(root, SJ("image\\表示\\ソフト.qil"));
  EXPECT_EQ(p, (dir_ / "Image" / "表示" / "ソフト.QIL").string());
  EXPECT_EQ(FindGameFile(root, "README.txt"), (dir_ / "Readme.TXT").string());
  EXPECT_EQ(FindGameFile(root, "image"), "");  // a folder is not a file
  EXPECT_FALSE(GameFileExists(root, "nothing.txt"));
  // A file made after the first look-up is found (the folder listing is not stale).
  EXPECT_FALSE(GameFileExists(root, "later.dat"));
  std::ofstream(dir_ / "LATER.dat") << "1";
  EXPECT_TRUE(GameFileExists(root, "later.DAT"));
  std::string where;
  // A missing file gives false but still fills where with the path as given, joined to the root.
  EXPECT_FALSE(ResolveGamePath(root, SJ("新規\\a.txt"), where));
  EXPECT_EQ(where, (dir_ / "新規" / "a.txt").string());

  auto files = ListGameFolder(root, "IMAGE\\" + SJ("表示"));
  EXPECT_EQ(files, std::vector<std::string>{SJ("ソフト.QIL")});
  files = ListGameFolder(root, "");
  // Only files are listed, not the Image folder, each with its case as on disk.
  EXPECT_EQ(files, (std::vector<std::string>{"LATER.dat", "Readme.TXT"}));

  // In a DOS date and time, the top seven bits count years from 1980; a missing file gives 0.
  int32_t t = HostFileDosTime((dir_ / "Readme.TXT").string());
  EXPECT_GE(static_cast<uint32_t>(t) >> 25, 40u);  // a year after 2020
  EXPECT_EQ(HostFileDosTime((dir_ / "none").string()), 0);
}

}  // namespace
}  // namespace vell
