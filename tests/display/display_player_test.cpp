// Display objects in the real player, headless: a page creates boxes, moves one with SetProp
// and deletes one with ObjDel; the screenshots at chosen ticks show each state.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/common/screenshots.h"

namespace fs = std::filesystem;

namespace {

using vell::testing::LoadPicture;
using vell::testing::Picture;

TEST(DisplayPlayer, BoxesAppearMoveAndGo) {
  fs::path dir = fs::temp_directory_path() / ("vell_display_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string bin = VELL_BIN_DIR;
  std::string src = std::string(VELL_TEST_SOURCE_DIR) + "/tests/display/boxes";
  ASSERT_EQ(std::system((bin + "/vellc game build " + src + " -o " + (dir / "game").string() + " >/dev/null").c_str()), 0);
  std::string cmd = bin + "/VellPlayer --headless --fixed-delta 16 --ticks 30 --screenshot-at 3:" + (dir / "t3.png").string() +
                    " --screenshot-at 15:" + (dir / "t15.png").string() + " --screenshot " + (dir / "t30.png").string() +
                    " " + (dir / "game").string() + " 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  Picture t3, t15, t30;
  ASSERT_TRUE(LoadPicture((dir / "t3.png").string(), t3));
  ASSERT_TRUE(LoadPicture((dir / "t15.png").string(), t15));
  ASSERT_TRUE(LoadPicture((dir / "t30.png").string(), t30));
  ASSERT_EQ(t3.w, 320);
  ASSERT_EQ(t3.h, 240);
  const uint32_t grey = 0x404040, red = 0xFF0000;
  // A translucent box fills with (a * fill + (255 - a) * under) >> 8 per channel.
  auto mix = [](int fill, int under) { return static_cast<uint32_t>((128 * fill + 127 * under) >> 8); };
  const uint32_t blue_over_grey = mix(0, 0x40) << 16 | mix(0, 0x40) << 8 | mix(0xFF, 0x40);
  struct Case { const Picture* pic; int x, y; uint32_t want; const char* what; } cases[] = {
      {&t3, 5, 5, grey, "background"},
      {&t3, 30, 30, red, "red box"},
      {&t3, 110, 60, red, "red above blue (higher priority)"},
      {&t3, 150, 120, blue_over_grey, "translucent blue"},
      {&t3, 250, 40, grey, "where red will move"},
      {&t15, 30, 30, grey, "red has left"},
      {&t15, 250, 40, red, "red moved by SetProp"},
      {&t15, 110, 60, blue_over_grey, "blue uncovered"},
      {&t30, 150, 120, grey, "blue deleted by ObjDel"},
      {&t30, 250, 40, red, "red stays"},
  };
  for (auto& c : cases) EXPECT_EQ(c.pic->At(c.x, c.y), c.want) << c.what << std::hex << " got " << c.pic->At(c.x, c.y);
  fs::remove_all(dir);
}

}  // namespace

namespace {

TEST(GameBuild, PicturesNamedQilPngBecomeLayeredImagesWithTheGamesKey) {
  fs::path dir = fs::temp_directory_path() / ("vell_qilbuild_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "src" / "image");
  std::string bin = VELL_BIN_DIR;
  std::string boxes = std::string(VELL_TEST_SOURCE_DIR) + "/tests/display/boxes";
  fs::copy_file(boxes + "/vell.vpb.txt", dir / "src" / "vell.vpb.txt");
  fs::copy_file(boxes + "/start.vsb.txt", dir / "src" / "start.vsb.txt");
  {
    std::ofstream inst(dir / "src" / "install.dat.txt");
    inst << "title=\"Q\"\nimagekey=7\n";
  }
  std::string png = (dir / "src" / "image" / "pic.qil.png").string();
  ASSERT_EQ(std::system((bin + "/vellc dibx pattern " + png + " 32 40 30 >/dev/null").c_str()), 0);
  ASSERT_EQ(std::system((bin + "/vellc game build " + (dir / "src").string() + " -o " + (dir / "game").string() + " >/dev/null").c_str()), 0);
  ASSERT_TRUE(fs::exists(dir / "game" / "image" / "pic.qil"));
  EXPECT_FALSE(fs::exists(dir / "game" / "image" / "pic.qil.png"));
  // Read back with the game's key: the same pixels.
  ASSERT_EQ(std::system((bin + "/vellc qil to-png " + (dir / "game" / "image" / "pic.qil").string() + " -o " +
                         (dir / "out").string() + " --key 7 >/dev/null").c_str()), 0);
  Picture a, b;
  ASSERT_TRUE(LoadPicture(png, a));
  ASSERT_TRUE(LoadPicture((dir / "out" / "frame0.png").string(), b));
  EXPECT_EQ(a.w, b.w);
  EXPECT_EQ(a.h, b.h);
  EXPECT_EQ(a.rgb, b.rgb);
  fs::remove_all(dir);
}

}  // namespace

namespace {

// Flips between the two bases in the real player: a fade, a circle and a reversed blind. The
// screenshots show the old screen before, a mix during and the new screen after each; a
// click during the locked fade is held until the fade is over, one during the unlocked
// circle runs at once.
TEST(DisplayPlayer, FlipsBetweenTwoScreens) {
  fs::path dir = fs::temp_directory_path() / ("vell_flips_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string bin = VELL_BIN_DIR;
  std::string src = std::string(VELL_TEST_SOURCE_DIR) + "/tests/display/flips";
  ASSERT_EQ(std::system((bin + "/vellc game build " + src + " -o " + (dir / "game").string() + " >/dev/null").c_str()), 0);
  {
    std::ofstream in(dir / "input.txt");
    in << "16 click 100 100\n62 click 100 100\n";
  }
  const int ticks[] = {5, 25, 44, 62, 82, 100, 125};
  std::string cmd = bin + "/VellPlayer --headless --fixed-delta 16 --ticks 130 --input " + (dir / "input.txt").string();
  for (int t : ticks) cmd += " --screenshot-at " + std::to_string(t) + ":" + (dir / ("t" + std::to_string(t) + ".png")).string();
  cmd += " --dump-vars " + (dir / "vars.txt").string() + " " + (dir / "game").string() + " 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::map<int, Picture> shot;
  for (int t : ticks) ASSERT_TRUE(LoadPicture((dir / ("t" + std::to_string(t) + ".png")).string(), shot[t])) << t;
  const uint32_t red = 0xFF0000, green = 0x00FF00, blue = 0x0000FF;
  // The fade: old red, then both channels partly on, then green.
  EXPECT_EQ(shot[5].At(100, 100), red);
  const uint32_t mix = shot[25].At(100, 100);
  EXPECT_GT(mix >> 16, 20u);
  EXPECT_LT(mix >> 16, 235u);
  EXPECT_GT((mix >> 8) & 0xFF, 20u);
  EXPECT_LT((mix >> 8) & 0xFF, 235u);
  EXPECT_EQ(mix & 0xFF, 0u);
  EXPECT_EQ(shot[25].At(5, 5), mix) << "a fade mixes the whole screen alike";
  EXPECT_EQ(shot[44].At(100, 100), green);
  // The circle: the new (blue) screen grows from the centre.
  EXPECT_EQ(shot[62].At(160, 120), blue);
  EXPECT_EQ(shot[62].At(5, 5), green);
  EXPECT_EQ(shot[82].At(5, 5), blue);
  // The reversed blind: stripes of the new (green) screen from the right of each blind.
  EXPECT_EQ(shot[100].At(15, 100), green);
  EXPECT_EQ(shot[100].At(5, 100), blue);
  EXPECT_EQ(shot[125].At(5, 100), green);
  EXPECT_EQ(shot[125].At(319, 239), green);

  std::ifstream vars(dir / "vars.txt");
  std::map<std::string, std::string> v;
  for (std::string line; std::getline(vars, line);) {
    auto a = line.find('\t'), b = line.rfind('\t');
    if (a != std::string::npos) v[line.substr(0, a)] = line.substr(b + 1);
  }
  EXPECT_EQ(v["phase"], "3");
  EXPECT_EQ(v["clicks1"], "1");
  EXPECT_EQ(v["during1"], "FALSE") << "the locked flip held the click until it was over";
  EXPECT_EQ(v["clicks2"], "1");
  EXPECT_EQ(v["during2"], "TRUE") << "the unlocked flip let the click through at once";
  fs::remove_all(dir);
}

}  // namespace
