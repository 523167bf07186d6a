// Pictures of the screen: their size, scaling, encodings (read back by the image reader) and
// where they are stored.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "common/dibx.h"
#include "common/quils.h"
#include "common/vrfiles.h"
#include "player/core/globals.h"
#include "player/media/dshows_screen.h"
#include "player/display/vitems_screenfuncs.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

TEST(ScreenPictures, SizeAskedFor) {
  struct Case {
    int32_t sw, sh, w, h;
    bool ok;
    int32_t want_w, want_h;
  };
  const Case cases[] = {
      {160, 120, 0, 0, true, 160, 120},       // nothing given: the screen's size
      {160, 120, -5, -1, true, 160, 120},     // negative counts as not given
      {160, 120, 40, 0, true, 40, 30},        // width alone keeps the proportions
      {160, 120, 0, 30, true, 40, 30},        // so does height alone
      {160, 120, 80, 10, true, 80, 10},       // both: exactly that
      {160, 120, 1, 0, true, 1, 1},           // never below one pixel
      {160, 120, 100000, 10, false, 0, 0},    // too large: refused, not allocated
      {160, 120, 8000, 8000, false, 0, 0},
      {0, 120, 0, 0, false, 0, 0},            // no screen
  };
  for (const Case& c : cases) {
    int32_t w = c.w, h = c.h;
    const bool ok = PictureSize(c.sw, c.sh, w, h);
    EXPECT_EQ(ok, c.ok) << c.w << "x" << c.h;
    if (ok && c.ok) {
      EXPECT_EQ(w, c.want_w) << c.w << "x" << c.h;
      EXPECT_EQ(h, c.want_h) << c.w << "x" << c.h;
    }
  }
}

TEST(ScreenPictures, ScalingAveragesAndDepthsConvert) {
  // Left half red, right half blue.
  TDIBX s(4, 2, 32);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) s.SetPixel(x, y, x < 2 ? 0xFF0000 : 0x0000FF);
  EXPECT_EQ(ScaledPicture(s, 4, 2), (std::vector<uint32_t>{0xFF0000, 0xFF0000, 0xFF, 0xFF, 0xFF0000, 0xFF0000, 0xFF, 0xFF}));
  EXPECT_EQ(ScaledPicture(s, 2, 1), (std::vector<uint32_t>{0xFF0000, 0x0000FF}));
  EXPECT_EQ(ScaledPicture(s, 1, 1), (std::vector<uint32_t>{0x800080}));  // rounded average
  EXPECT_EQ(ScaledPicture(s, 8, 2)[2], 0xFF0000u);                      // enlarged: repeated
  EXPECT_TRUE(ScaledPicture(s, 0, 2).empty());
  // 16-bit (5-6-5) and 15-bit (5-5-5) screens: full channels stay full.
  TDIBX s16(1, 1, 16);
  s16.SetPixel(0, 0, 0xF800);
  EXPECT_EQ(ScaledPicture(s16, 1, 1)[0], 0xFF0000u);
  TDIBX s15(1, 1, 15);
  s15.SetPixel(0, 0, 0x03E0);
  EXPECT_EQ(ScaledPicture(s15, 1, 1)[0], 0x00FF00u);
}

// "@DisplayModeIndex": a listed mode becomes the full-screen one, taken at once in full screen.
TEST(ScreenPictures, ChoosingTheFullScreenMode) {
  TScreenManager m(640, 480, 640, 480);
  m.SetModes({{640, 480, 32, 60}, {800, 600, 32, 60}, {320, 200, 32, 60}});  // the last is too small
  ASSERT_EQ(m.Modes().size(), 2u);
  EXPECT_EQ(m.ChosenMode(), 0);
  EXPECT_TRUE(m.ChooseMode(1));
  EXPECT_EQ(m.ChosenMode(), 1);
  EXPECT_EQ(m.CurrentMode(), -1);  // in the window nothing else changes
  for (int32_t bad : {2, -1, 1000}) {
    EXPECT_FALSE(m.ChooseMode(bad)) << bad;
    EXPECT_EQ(m.ChosenMode(), 1) << bad;
  }
  m.SelectMode(1);
  EXPECT_TRUE(m.ChooseMode(0));
  EXPECT_EQ(m.CurrentMode(), 0);
  EXPECT_TRUE(m.FullScreen());
}

std::vector<uint32_t> Pattern(int32_t w, int32_t h) {
  std::vector<uint32_t> rgb;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) rgb.push_back(static_cast<uint32_t>(x * 40) << 16 | static_cast<uint32_t>(y * 60) << 8 | 0x33);
  return rgb;
}

// The encodings the reader loads back, pixel for pixel.
TEST(ScreenPictures, LosslessEncodingsReadBack) {
  const int32_t w = 5, h = 3;  // odd width: bitmap rows are padded
  const std::vector<uint32_t> rgb = Pattern(w, h);
  struct Case {
    const char* name;
    const char* reader;  // the extension the reader is given
  };
  for (const Case c : {Case{"a.qil", ".qil"}, Case{"A.QIL", ".qil"}, Case{"a.png", ".png"}, Case{"dir\\a.Png", ".png"},
                       Case{"a.bmp", ".bmp"}, Case{"a.other", ".bmp"}, Case{"noext", ".bmp"}}) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(EncodePicture(c.name, w, h, rgb, bytes));
    TMemoryStream m;
    m.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    m.SetPosition(0);
    TQuilFrameList list;
    const std::string reader = c.reader;
    if (reader == ".qil") list.LoadFromStream(m);
    else if (reader == ".png") list.LoadPng(m);
    else list.LoadBmp(m);
    ASSERT_EQ(list.Count(), 1);
    const std::vector<uint8_t> rgba = FrameToRgba(*list.GetFrame(0), false);
    ASSERT_EQ(rgba.size(), rgb.size() * 4);
    for (size_t i = 0; i < rgb.size(); ++i)
      EXPECT_EQ(uint32_t(rgba[i * 4]) << 16 | uint32_t(rgba[i * 4 + 1]) << 8 | rgba[i * 4 + 2], rgb[i]) << i;
  }
  std::vector<uint8_t> jpeg;
  ASSERT_TRUE(EncodePicture("a.jpeg", w, h, rgb, jpeg));
  ASSERT_GT(jpeg.size(), 2u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  // A size that does not match the pixels is refused.
  std::vector<uint8_t> out;
  EXPECT_FALSE(EncodePicture("a.png", w + 1, h, rgb, out));
  EXPECT_FALSE(EncodePicture("a.png", 0, 0, {}, out));
}

std::string ReadHost(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class StoredPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vell_sysmedia_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    saved_data_path_ = Session().DataPath;
    Session().DataPath = dir_.string() + "/";
  }
  void TearDown() override {
    Session().DataPath = saved_data_path_;
    VrFileManager().SetDataFolder("");
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::string saved_data_path_;
};

TEST_F(StoredPictures, MemoryFilesAreFoundByLaterReads) {
  ASSERT_TRUE(StoreGameFile("mem:shot.png", {1, 2, 3}));
  ASSERT_TRUE(StoreGameFile("mem:shot.png", {4, 5}));  // replaced, not appended
  TMemoryStream m;
  VrFileManager().Read("mem:shot.png", m);
  ASSERT_EQ(m.Size(), 2);
  EXPECT_EQ(m.Memory()[0], 4);
  EXPECT_EQ(m.Memory()[1], 5);
  EXPECT_FALSE(StoreGameFile("mem:", {1}));
  // Without a running game there is no saved-game file to take the entry.
  EXPECT_FALSE(StoreGameFile("save:shot.png", {1}));
}

TEST_F(StoredPictures, DiskNamesGoUnderTheGameFolderOrWhereTheyPoint) {
  const std::vector<uint8_t> data = {'a', 'b'};
  VrFileManager().SetDataFolder(dir_.string() + "/");
  EXPECT_FALSE(VrFileManager().Exists("shot.bmp"));
  ASSERT_TRUE(StoreGameFile("shot.bmp", data));
  EXPECT_EQ(ReadHost(dir_ / "shot.bmp"), "ab");
  EXPECT_TRUE(VrFileManager().Exists("shot.bmp"));  // found at once, within the same second
  fs::create_directories(dir_ / "Sub");
  ASSERT_TRUE(StoreGameFile("sub\\x.png", data));  // the folder found whatever its case
  EXPECT_EQ(ReadHost(dir_ / "Sub" / "x.png"), "ab");
  // An absolute name without a drive, and one with a drive letter, reach the same host file.
  std::string game_abs = dir_.string();
  for (char& c : game_abs)
    if (c == '/') c = '\\';
  ASSERT_TRUE(StoreGameFile(game_abs + "\\abs.png", data));
  EXPECT_EQ(ReadHost(dir_ / "abs.png"), "ab");
  ASSERT_TRUE(StoreGameFile("C:" + game_abs + "\\drive.png", {'c'}));
  EXPECT_EQ(ReadHost(dir_ / "drive.png"), "c");
}

TEST_F(StoredPictures, BadNamesFailWithoutHarm) {
  const std::vector<uint8_t> data = {'a'};
  EXPECT_FALSE(StoreGameFile("", data));
  EXPECT_FALSE(StoreGameFile("\\", data));
  EXPECT_FALSE(StoreGameFile("nosuch\\x.png", data));        // a folder that does not exist
  EXPECT_FALSE(StoreGameFile(std::string(1000, 'a') + ".png", data));  // longer than a host name may be
  StoreGameFile(std::string("bad\x81.png"), data);          // invalid Shift-JIS: no crash
  fs::create_directories(dir_ / "ro");
  fs::permissions(dir_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  if (access((dir_ / "ro").c_str(), W_OK) != 0) {  // not when running as root
    EXPECT_FALSE(StoreGameFile("ro\\x.png", data));
  }
  fs::permissions(dir_ / "ro", fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(dir_ / "nosuch"));
}

}  // namespace
}  // namespace vell
