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
