// Picture objects in the real player, headless: a page shows one image per drawing rule (plain,
// mirrors, blend, additive, none, brightness, clip, zoom, tiles, frame animation) and a
// selection image; the screenshots at chosen ticks are compared with the pixels the drawing
// rules give, and a scripted click on a region proves the jump it triggers.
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

// Writes an opaque RGB picture; colour(x, y) gives 0xRRGGBB.
template <class F>
void WritePng(const fs::path& path, int w, int h, F colour) {
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t c = colour(x, y);
      uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = static_cast<uint8_t>(c >> 16);
      p[1] = static_cast<uint8_t>(c >> 8);
      p[2] = static_cast<uint8_t>(c);
    }
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(w);
  img.height = static_cast<png_uint_32>(h);
  img.format = PNG_FORMAT_RGB;
  ASSERT_TRUE(png_image_write_to_file(&img, path.c_str(), 0, rgb.data(), 0, nullptr));
}

void PutInt(std::string& s, int32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF));
}

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF, kGrey = 0x404040;

uint32_t Quad(int x, int y, int w, int h) {
  bool right = x >= w / 2, bottom = y >= h / 2;
  return bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
}

// Per channel: the blend (d (255 - a) + s a) >> 8 and the addition min(255, d + (s a) >> 8).
uint32_t PerChannel(uint32_t d, uint32_t s, int (*f)(int, int)) {
  uint32_t out = 0;
  for (int sh = 0; sh <= 16; sh += 8) out |= static_cast<uint32_t>(f((d >> sh) & 0xFF, (s >> sh) & 0xFF)) << sh;
  return out;
}
uint32_t Blend128(uint32_t d, uint32_t s) {
  return PerChannel(d, s, [](int dc, int sc) { return (dc * 127 + sc * 128) >> 8; });
}
uint32_t Add128(uint32_t d, uint32_t s) {
  return PerChannel(d, s, [](int dc, int sc) { return std::min(255, dc + ((sc * 128) >> 8)); });
}
uint32_t Bright(uint32_t s, int b) {
  return PerChannel(0, s, b > 0 ? [](int, int sc) { return std::min(255, sc + 64); }
                                : [](int, int sc) { return std::max(0, sc - 64); });
}

class ImagesPlayer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("vell_images_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "src");
    std::string bin = VELL_BIN_DIR;
    std::string src = std::string(VELL_TEST_SOURCE_DIR) + "/tests/display/images";
    for (auto& e : fs::directory_iterator(src)) fs::copy_file(e.path(), dir_ / "src" / e.path().filename());
    WritePng(dir_ / "src" / "quad.qil.png", 20, 10, [](int x, int y) { return Quad(x, y, 20, 10); });
    WritePng(dir_ / "src" / "map.qil.png", 100, 50, [](int, int) { return 0x808000u; });
    const uint32_t frames[3] = {kRed, kGreen, kBlue};
    std::string list;
    for (int i = 0; i < 3; ++i) {
      fs::path f = dir_ / ("f" + std::to_string(i) + ".png");
      WritePng(f, 4, 4, [&](int, int) { return frames[i]; });
      list += " " + f.string();
    }
    ASSERT_EQ(std::system((bin + "/vellc qil from-png" + list + " -o " + (dir_ / "src" / "anim.qil").string() +
                           " --delay 100 >/dev/null").c_str()),
              0);
    // Regions "A" (left half) and "B" (right half) as inclusive rectangles.
    std::string regions;
    PutInt(regions, 2);
    for (int i = 0; i < 2; ++i) {
      PutInt(regions, 1);
      regions.push_back(i == 0 ? 'A' : 'B');
      regions.push_back('\0');
      PutInt(regions, i * 50);
      PutInt(regions, 0);
      PutInt(regions, i * 50 + 49);
      PutInt(regions, 49);
    }
    std::ofstream(dir_ / "src" / "regions.map", std::ios::binary) << regions;
    ASSERT_EQ(std::system((bin + "/vellc game build " + (dir_ / "src").string() + " -o " + (dir_ / "game").string() +
                           " >/dev/null").c_str()),
              0);
    std::ofstream(dir_ / "input.txt") << "5 move 260 170\n8 click 260 170\n";
    std::string cmd = bin + "/VellPlayer --headless --fixed-delta 16 --ticks 40 --input " +
                      (dir_ / "input.txt").string() + " --dump-vars " + (dir_ / "vars.txt").string();
    for (int t : {10, 17, 30}) cmd += " --screenshot-at " + std::to_string(t) + ":" + Shot(t);
    cmd += " " + (dir_ / "game").string() + " 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static std::string Shot(int t) { return (dir_ / ("t" + std::to_string(t) + ".png")).string(); }
  static fs::path dir_;
};
fs::path ImagesPlayer::dir_;

TEST_F(ImagesPlayer, EachDrawingRuleGivesItsPixels) {
  Picture p;
  ASSERT_TRUE(LoadPicture(Shot(10), p));
  ASSERT_EQ(p.w, 320);
  struct Case { int x, y; uint32_t want; const char* what; } cases[] = {
      {12, 12, kRed, "plain top left"}, {27, 12, kGreen, "plain top right"},
      {12, 17, kBlue, "plain bottom left"}, {9, 12, kGrey, "left of plain"},
      {42, 12, kGreen, "mirrored left-right"}, {57, 17, kBlue, "mirrored left-right, bottom"},
      {72, 12, kBlue, "mirrored top-bottom"}, {87, 17, kGreen, "mirrored top-bottom, bottom"},
      {102, 12, Blend128(kGrey, kRed), "opacity 128 blends"}, {117, 17, Blend128(kGrey, kWhite), "blend white"},
      {132, 12, Add128(kGrey, kRed), "opacity 384 adds at 128"}, {147, 17, Add128(kGrey, kWhite), "add white"},
      {162, 12, kGrey, "opacity 512 draws nothing"},
      {192, 12, Bright(kRed, 64), "brightness +64"}, {207, 17, kWhite, "brightness saturates"},
      {222, 12, Bright(kRed, -64), "brightness -64"}, {237, 17, Bright(kWhite, -64), "darkened white"},
      {252, 12, kRed, "inside the clip"}, {262, 12, kGrey, "outside the clip"}, {252, 17, kBlue, "clip, bottom"},
      {15, 45, kRed, "zoom 2: top left"}, {35, 45, kGreen, "zoom 2: top right"},
      {15, 55, kBlue, "zoom 2: bottom left"}, {49, 59, kWhite, "zoom 2: last pixel"}, {50, 45, kGrey, "zoom 2: beyond"},
      {62, 42, kRed, "tile origin"}, {82, 42, kRed, "second tile"}, {92, 47, kWhite, "second tile, bottom right"},
      {105, 52, kRed, "tile of the second row"}, {119, 69, kWhite, "last tile pixel"}, {121, 42, kGrey, "beyond the tile"},
      {132, 42, kRed, "grid cell"}, {155, 42, kGrey, "grid gap across"}, {162, 42, kRed, "next grid cell"},
      {132, 52, kGrey, "grid gap down"}, {132, 57, kRed, "grid cell below"},
      {210, 160, 0x808000u, "selection image"},
  };
  for (auto& c : cases) EXPECT_EQ(p.At(c.x, c.y), c.want) << c.what << std::hex << " got " << p.At(c.x, c.y);
}

TEST_F(ImagesPlayer, FramesAnimateByTheirDelays) {
  Picture t10, t17, t30;
  ASSERT_TRUE(LoadPicture(Shot(10), t10));
  ASSERT_TRUE(LoadPicture(Shot(17), t17));
  ASSERT_TRUE(LoadPicture(Shot(30), t30));
  // 100 ms frames at 16 ms a tick. The creation command sets the source (frame 0, its delay)
  // and then PR_INDEX's creation default 0: setting a frame over a valid one adds its delay
  // again, so frame 0 lasts 200 ms. Frame 1 from the 13th tick after creation, frame 2 from the
  // 19th, and at the 25th the last frame has run out (repeat: frame 0 again for 100 ms).
  struct Case { const Picture* p; int x, y; uint32_t want; const char* what; } cases[] = {
      {&t10, 11, 81, kRed, "first frame"}, {&t17, 11, 81, kGreen, "second frame"},
      {&t30, 11, 81, kBlue, "stays on the last frame"}, {&t30, 21, 81, kRed, "repeating: first frame again"},
      {&t17, 31, 81, kGreen, "auto-scrap image while playing"}, {&t30, 31, 81, kGrey, "auto-scrap image gone"},
      {&t30, 23, 17, kRed, "paused child keeps its frame"},
  };
  for (auto& c : cases) EXPECT_EQ(c.p->At(c.x, c.y), c.want) << c.what << std::hex << " got " << c.p->At(c.x, c.y);
  auto vars = ReadVars(dir_ / "vars.txt");
  EXPECT_EQ(vars["ends"], "1") << "the play-end event comes once";
}

TEST_F(ImagesPlayer, ClickOnARegionJumpsWhereItLeads) {
  auto vars = ReadVars(dir_ / "vars.txt");
  EXPECT_EQ(vars["picked"], "went to B");
  EXPECT_EQ(vars["index"], "1");
}

}  // namespace
