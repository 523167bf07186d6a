// vellc text render with inline pictures: names resolve under --data DIR (or the current
// folder) with backslashes and any letter case, through the image cache's decoders, and the
// pictures are drawn where the layout rules put them on the black page; a missing picture is
// reported on stderr, takes no room, and the rest is drawn. With 20-pixel cells in one row, a
// picture aligned BOTTOM (the default) sits on the bottom of the text line, one aligned TOP at
// the top of the row; an alpha channel blends the picture over the black page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/common/screenshots.h"

namespace fs = std::filesystem;

namespace {

using vell::testing::LoadPicture;
using vell::testing::Picture;
using vell::testing::SavePicture;
using vell::testing::SavePictureAlpha;

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF;

class VellcTextPictures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("vell_textpics_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data" / "Pics");
    fs::create_directories(dir_ / "elsewhere");
    // Icon.png: 20 x 10 quadrants; 絵.png: 10 x 10, red at alpha 128 on the left half,
    // transparent on the right.
    ASSERT_TRUE(SavePicture((dir_ / "data" / "Pics" / "Icon.png").string(), 20, 10, [](int x, int y) {
      return y < 5 ? (x < 10 ? kRed : kGreen) : (x < 10 ? kBlue : kWhite);
    }));
    ASSERT_TRUE(SavePictureAlpha((dir_ / "data" / "\xE7\xB5\xB5.png").string(), 10, 10,
                                 [](int x, int) { return x < 5 ? 0x80FF0000u : 0x0000FF00u; }));
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // Runs vellc text render in folder cwd; the exit code, stderr into err.
  static int Render(const fs::path& cwd, const std::string& text, const std::string& out, const std::string& extra,
                    std::string& err) {
    const fs::path err_file = dir_ / "err.txt";
    const std::string cmd = "cd '" + cwd.string() + "' && '" + std::string(VELL_BIN_DIR) + "/vellc' text render '" +
                            text + "' -o '" + (dir_ / out).string() + "' --width 200 --height 40 --size 20 " + extra +
                            " >/dev/null 2>'" + err_file.string() + "'";
    const int rc = std::system(cmd.c_str());
    std::ifstream in(err_file);
    err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return rc;
  }
  static fs::path dir_;
};
fs::path VellcTextPictures::dir_;

TEST_F(VellcTextPictures, PicturesUnderTheDataFolderAreDrawnAndMissingOnesReported) {
  std::string err;
  // The backslash is doubled: a single one escapes the next character in a tag.
  ASSERT_EQ(Render(dir_ / "elsewhere", "あ<IMG SRC=pics\\\\ICON.PNG>い<IMG SRC=gone.png>う", "a.png",
                   "--data '" + (dir_ / "data").string() + "'", err),
            0);
  EXPECT_NE(err.find("gone.png"), std::string::npos) << err;
  EXPECT_EQ(err.find("ICON"), std::string::npos) << err;
  Picture p;
  ASSERT_TRUE(LoadPicture((dir_ / "a.png").string(), p));
  ASSERT_EQ(p.w, 200);
  struct Case {
    int x, y;
    uint32_t want;
  } cases[] = {
      // Icon.png after "あ": x 20..40, y 10..20 (the bottom of the 20-pixel line).
      {20, 10, kRed}, {29, 14, kRed}, {30, 10, kGreen}, {39, 14, kGreen},
      {20, 15, kBlue}, {39, 19, kWhite}, {25, 9, 0}, {25, 20, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(p.At(c.x, c.y), c.want) << "at (" << c.x << ", " << c.y << ")";
  // "い" at 40..60 and "う" right after it at 60..80: the missing picture takes no room.
  EXPECT_GT(p.Max(40, 0, 60, 20), 128);
  EXPECT_GT(p.Max(60, 0, 80, 20), 128);
  EXPECT_EQ(p.Max(81, 0, 200, 40), 0);
}

TEST_F(VellcTextPictures, NamesResolveInTheCurrentFolderByDefault) {
  std::string err;
  // 絵.png aligned TOP before "あ": x 0..10, y 0..10; its left half red at alpha 128 over black.
  ASSERT_EQ(Render(dir_ / "data", "<IMG SRC=絵.png ALIGN=TOP>あ", "b.png", "", err), 0);
  EXPECT_EQ(err.find("vellc:"), std::string::npos) << err;  // no warning
  Picture p;
  ASSERT_TRUE(LoadPicture((dir_ / "b.png").string(), p));
  const uint32_t half = p.At(2, 2);
  EXPECT_NEAR(int(half >> 16), 128, 2) << std::hex << half;
  EXPECT_EQ(half & 0xFFFF, 0u) << std::hex << half;
  EXPECT_EQ(p.At(7, 2), 0u);   // transparent half
  EXPECT_EQ(p.At(2, 12), 0u);  // below the picture
  EXPECT_GT(p.Max(10, 0, 30, 20), 128);  // "あ" right after the 10-wide picture
  // Without a folder to look in, the picture is missing and the text is still drawn.
  ASSERT_EQ(Render(dir_ / "elsewhere", "<IMG SRC=絵.png ALIGN=TOP>あ", "c.png", "", err), 0);
  EXPECT_NE(err.find("\xE7\xB5\xB5.png"), std::string::npos) << err;
  ASSERT_TRUE(LoadPicture((dir_ / "c.png").string(), p));
  EXPECT_GT(p.Max(0, 0, 20, 20), 128);
}

// An installed game keeps its pictures in "game.dat": they are found there as the player finds
// them, by game name in any letter case.
TEST_F(VellcTextPictures, PicturesInsideTheGameArchiveAreFound) {
  const fs::path src = dir_ / "gamesrc";
  fs::create_directories(src / "pics");
  fs::copy_file(dir_ / "data" / "Pics" / "Icon.png", src / "pics" / "icon.png");
  std::ofstream(src / "vell.vpb.txt") << "title=\"t\"\nwidth=320\nheight=240\nstart=\"start.vsb\"\n";
  std::ofstream(src / "start.vsb.txt") << "Wait time={1000}\n";
  ASSERT_EQ(std::system(("'" + std::string(VELL_BIN_DIR) + "/vellc' game build '" + src.string() + "' -o '" +
                         (dir_ / "game").string() + "' --archive >/dev/null")
                            .c_str()),
            0);
  ASSERT_FALSE(fs::exists(dir_ / "game" / "pics"));  // the picture is only in the archive
  std::string err;
  ASSERT_EQ(Render(dir_ / "elsewhere", "あ<IMG SRC=PICS\\\\Icon.PNG>", "e.png", "--data '" + (dir_ / "game").string() + "'",
                   err),
            0);
  EXPECT_EQ(err.find("vellc:"), std::string::npos) << err;
  Picture p;
  ASSERT_TRUE(LoadPicture((dir_ / "e.png").string(), p));
  EXPECT_EQ(p.At(20, 10), kRed);
  EXPECT_EQ(p.At(39, 19), kWhite);
}

TEST_F(VellcTextPictures, ADataFolderThatDoesNotExistIsRefused) {
  std::string err;
  EXPECT_NE(Render(dir_, "あ", "d.png", "--data '" + (dir_ / "nope").string() + "'", err), 0);
  EXPECT_NE(err.find("nope"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(dir_ / "d.png"));
}

// Characters Shift-JIS cannot hold are refused with where they are, not drawn as "?".
TEST_F(VellcTextPictures, CharactersWithoutAShiftJisFormAreRefused) {
  std::string err;
  EXPECT_NE(Render(dir_, "a\xF0\x9F\x98\x80" "b\xE2\x82\xA9", "f.png", "", err), 0);
  EXPECT_NE(err.find("column 2 \"\xF0\x9F\x98\x80\""), std::string::npos) << err;
  EXPECT_NE(err.find("column 4 \"\xE2\x82\xA9\""), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(dir_ / "f.png"));
  EXPECT_EQ(Render(dir_, "\xE3\x81\x82\xEF\xBD\x9E", "g.png", "", err), 0) << err;  // あ and a wave dash convert
}

}  // namespace
