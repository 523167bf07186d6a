// Binding the media library and the trace library by name from a folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/vellbase.h"
#include "player/media/velldll.h"

namespace fs = std::filesystem;

namespace vell {
namespace {

class VellDllTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vell_dll_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    UnloadVellDlls();
    fs::remove_all(dir_);
  }
  std::string Folder() const { return dir_.string() + "/"; }
  fs::path dir_;
};

TEST_F(VellDllTest, MissingLibrary) {
  std::string caption, message;
  EXPECT_FALSE(BindVellDll(Folder(), caption, message));
  EXPECT_EQ(caption, "Error");
  EXPECT_EQ(message, std::string("libvell.so\n") + SJ("ファイルがありません"));
}

TEST_F(VellDllTest, WrongVersionIsRefused) {
  fs::copy_file(std::string(VELL_BIN_DIR) + "/../lib/libfake_vell.so", dir_ / "libvell.so");
  std::string caption, message;
  EXPECT_FALSE(BindVellDll(Folder(), caption, message));
  EXPECT_EQ(message, std::string("libvell.so") + SJ("のバージョンがあいません"));
}

TEST_F(VellDllTest, BindsAndRunsTheOggManager) {
  std::string caption, message;
  ASSERT_TRUE(BindVellDll(std::string(VELL_BIN_DIR) + "/", caption, message)) << message;
  TVellDll& d = VellDll();
  EXPECT_EQ(d.vellVersion(), 108);
  EXPECT_EQ(d.vellInit(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0), -1);
  d.vellOggmanSetUseThread(0);
  d.vellOggmanUpdate();
  d.vellOggmanSetUseThread(-1);  // the update thread runs until vellFinal
  d.vellOggmanUpdate();
  d.vellFinal();
}

// An installed player finds the libraries in the library folder's vell/ when none is beside
// it; one beside it wins (its faults are reported, not passed over).
TEST_F(VellDllTest, LibrariesBesideThePlayerThenInTheInstalledFolder) {
  const std::string real = std::string(VELL_BIN_DIR) + "/libvell.so";
  const std::string fake = std::string(VELL_BIN_DIR) + "/../lib/libfake_vell.so";
  const std::string none;
  struct Case {
    const char* what;
    std::string beside, installed;  // the library copied there; empty: none
    bool bound;
    std::string message;
  } cases[] = {
      {"beside only", real, none, true, ""},
      {"installed only", none, real, true, ""},
      {"beside wins", fake, real, false, std::string("libvell.so") + SJ("のバージョンがあいません")},
      {"installed wrong", none, fake, false, std::string("libvell.so") + SJ("のバージョンがあいません")},
      {"neither", none, none, false, std::string("libvell.so\n") + SJ("ファイルがありません")},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder of its own for each case: a library that stays loaded keeps its path.
    const fs::path bin = dir_ / ("prefix" + std::to_string(n++)) / "bin";
    const fs::path lib = fs::weakly_canonical(bin / VellInstalledLibraryFolder());
    fs::create_directories(bin);
    fs::create_directories(lib);
    if (!c.beside.empty()) fs::copy_file(c.beside, bin / "libvell.so");
    if (!c.installed.empty()) fs::copy_file(c.installed, lib / "libvell.so");
    std::string caption, message;
    EXPECT_EQ(BindVellDll(VellLibraryFolders(bin.string() + "/"), caption, message), c.bound);
    EXPECT_EQ(message, c.message);
    UnloadVellDlls();
  }
}

TEST_F(VellDllTest, InstalledFolderIsBelowThePrefix) {
  // Relative to the player's folder, so that an installed tree can move; never its own folder.
  std::string rel = VellInstalledLibraryFolder();
  ASSERT_FALSE(rel.empty());
  EXPECT_NE(rel.front(), '/');
  EXPECT_EQ(rel.back(), '/');
  EXPECT_NE(rel.find("vell/"), std::string::npos);
  std::vector<std::string> folders = VellLibraryFolders("/opt/x/bin/");
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0], "/opt/x/bin/");
  EXPECT_EQ(folders[1], "/opt/x/bin/" + rel);
}

TEST_F(VellDllTest, TraceLibraryFromTheFirstFolderThatHasIt) {
  std::string log = (dir_ / "trace.txt").string();
  EXPECT_FALSE(BindVellLog(std::vector<std::string>{Folder()}, log));
  ASSERT_TRUE(BindVellLog(std::vector<std::string>{Folder(), std::string(VELL_BIN_DIR) + "/../lib/"}, log));
  EXPECT_TRUE(VellLogActive());
}

TEST_F(VellDllTest, TraceLibraryWritesItsFile) {
  std::string log = (dir_ / "dbglog.txt").string();
  ASSERT_TRUE(BindVellLog(std::string(VELL_BIN_DIR) + "/../lib/", log));
  EXPECT_TRUE(VellLogActive());
  VellLogWrite("0000000a : start(1)");
  VellLogWrite("00000014 : start(2)");
  UnloadVellDlls();
  EXPECT_FALSE(VellLogActive());
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "0000000a : start(1)\n00000014 : start(2)\n");
}

}  // namespace
}  // namespace vell
