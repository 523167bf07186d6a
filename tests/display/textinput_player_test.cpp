// The text fields, the image caption and the clipboard in the real player, headless. Scripted
// input types a name into the edit (characters, a composition shown in place, Backspace, Enter)
// and two lines into the memo; the scenario sees the keys and the text through PR_ONNOTIFY
// (checked in --dump-vars). Ctrl+C puts the message page on the clipboard (--clipboard).
//
// Where things lie, from the layout rules: the edit's text starts 2 pixels inside its left edge
// (20 + 2) and its 20-pixel row is centred in the 24-pixel field (y 22..42); full-width
// characters advance 20 pixels. The glyph picture is a 3 x 2 grid of 4 x 4 cells coloured
// A red, B green, C blue / D yellow, E magenta, F cyan; the caption "CAF" / "XB" (X not in the
// map) is 12 x 10 at (240, 20), right-aligned, so its second row starts at 244 with a blank cell.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/common/screenshots.h"
#include "tests/common/vardump.h"

namespace fs = std::filesystem;

namespace {

using vell::testing::LoadPicture;
using vell::testing::Picture;
using vell::testing::ReadVars;

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kYellow = 0xFFFF00, kMagenta = 0xFF00FF,
                   kCyan = 0x00FFFF, kBlack = 0x000000, kWhite = 0xFFFFFF;

void WriteGlyphPicture(const fs::path& path) {
  const uint32_t cells[6] = {kRed, kGreen, kBlue, kYellow, kMagenta, kCyan};
  std::vector<uint8_t> rgb(12 * 8 * 3);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x) {
      const uint32_t c = cells[(y / 4) * 3 + x / 4];
      uint8_t* p = &rgb[(static_cast<size_t>(y) * 12 + x) * 3];
      p[0] = static_cast<uint8_t>(c >> 16), p[1] = static_cast<uint8_t>(c >> 8), p[2] = static_cast<uint8_t>(c);
    }
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = 12;
  img.height = 8;
  img.format = PNG_FORMAT_RGB;
  ASSERT_TRUE(png_image_write_to_file(&img, path.c_str(), 0, rgb.data(), 0, nullptr));
}

// The darkest pixel of a region [x0, x1) x [y0, y1) (by its brightest channel).
int Darkest(const Picture& p, int x0, int y0, int x1, int y1) {
  int m = 255;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) m = std::min(m, p.Bright(x, y));
  return m;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TextInputPlayer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("vell_textinput_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "src");
    const std::string bin = VELL_BIN_DIR;
    for (auto& e : fs::directory_iterator(std::string(VELL_TEST_SOURCE_DIR) + "/tests/display/textinput"))
      fs::copy_file(e.path(), dir_ / "src" / e.path().filename());
    WriteGlyphPicture(dir_ / "src" / "glyphs.qil.png");
    ASSERT_EQ(std::system((bin + "/vellc game build " + (dir_ / "src").string() + " -o " + (dir_ / "game").string() +
                           " >/dev/null").c_str()),
              0);
    std::ofstream(dir_ / "input.txt") << "3 keydown VK_CONTROL\n4 key C\n5 keyup VK_CONTROL\n"
                                         "6 click 120 32\n"
                                         "8 text \"ミナ\"\n"
                                         "10 compose \"か\"\n"
                                         "12 text \"か\"   # the composition committed\n"
                                         "14 key VK_BACK\n"
                                         "16 text \"コ\"\n"
                                         "18 key VK_RETURN\n"
                                         "22 click 40 70\n"
                                         "24 text \"あ\\nい\"\n"
                                         "26 key VK_RETURN\n";
    std::string cmd = bin + "/VellPlayer --headless --fixed-delta 16 --ticks 32 --input " + (dir_ / "input.txt").string() +
                      " --dump-vars " + (dir_ / "vars.txt").string() + " --clipboard " + (dir_ / "clip.txt").string();
    for (int t : {11, 20}) cmd += " --screenshot-at " + std::to_string(t) + ":" + Shot(t);
    cmd += " " + (dir_ / "game").string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static std::string Shot(int t) { return (dir_ / ("t" + std::to_string(t) + ".png")).string(); }
  static fs::path dir_;
};
fs::path TextInputPlayer::dir_;

TEST_F(TextInputPlayer, TypedNameReachesTheScenarioThroughNotify) {
  auto vars = ReadVars(dir_ / "vars.txt");
  // Backspace and Enter went down in the edit; the text given is the one before the key.
  EXPECT_EQ(vars["keys"], "8,13,");
  EXPECT_EQ(vars["typed"], "ミナコ");
  EXPECT_EQ(vars["memo_text"], "あ\\nい");  // the memo keeps the typed line break
}

TEST_F(TextInputPlayer, TheCompositionShowsInPlaceUnderlinedWithTheCaretAfterIt) {
  Picture p;
  ASSERT_TRUE(LoadPicture(Shot(11), p));
  EXPECT_EQ(p.At(21, 22), kWhite);               // the field's background
  EXPECT_LT(Darkest(p, 22, 22, 62, 42), 0x40);        // "ミナ" drawn in black
  for (int x : {63, 70, 80}) EXPECT_EQ(p.At(x, 41), kBlack) << x;  // the composition's underline
  EXPECT_EQ(p.At(82, 30), kBlack);               // the caret after the composition
  EXPECT_EQ(p.At(90, 30), kWhite);
  EXPECT_EQ(p.At(100, 41), kWhite);
}

TEST_F(TextInputPlayer, AfterCommitAndBackspaceTheTextStandsWithoutUnderline) {
  Picture p;
  ASSERT_TRUE(LoadPicture(Shot(20), p));
  for (int x : {63, 70, 80}) EXPECT_NE(p.At(x, 41), kBlack) << x;  // "コ" has nothing on the last row
  EXPECT_LT(Darkest(p, 62, 22, 82, 42), 0x40);                           // "コ" in the third cell
  EXPECT_EQ(p.At(82, 30), kBlack);                                  // the caret at the end
}

TEST_F(TextInputPlayer, TheImageCaptionDrawsCellsOfTheGlyphPicture) {
  Picture p;
  ASSERT_TRUE(LoadPicture(Shot(20), p));
  struct Case {
    int x, y;
    uint32_t colour;
  } cases[] = {
      {240, 20, kBlue},  {243, 23, kBlue},  {244, 20, kRed},   {247, 23, kRed}, {248, 20, kCyan}, {251, 23, kCyan},
      {240, 24, kBlack}, {248, 25, kBlack},                                        // the line spacing
      {244, 26, kBlack}, {247, 29, kBlack},                                        // X: a blank cell
      {248, 26, kGreen}, {251, 29, kGreen}, {240, 27, kBlack}, {252, 27, kBlack},  // right-aligned B
  };
  for (const auto& c : cases) EXPECT_EQ(p.At(c.x, c.y), c.colour) << c.x << "," << c.y;
}

TEST_F(TextInputPlayer, CtrlCPutsTheMessagePageOnTheClipboard) {
  EXPECT_EQ(ReadAll(dir_ / "clip.txt"), "星がきれい");
}

}  // namespace
