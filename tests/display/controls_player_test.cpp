// Choice controls in the real player, headless: a group of buttons, a plain button, one with a
// clicked picture and a stopped one are driven by scripted mouse input; the screenshots are
// compared with the state pictures the button rules place, and the handlers' variables prove
// which choice reached the scenario.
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

// Left half c, right half right (c too when right is 0).
void WriteSolidPng(const fs::path& path, int w, int h, uint32_t c, uint32_t right = 0) {
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) {
    uint32_t v = right != 0 && static_cast<int>((i / 3) % w) >= w / 2 ? right : c;
    rgb[i] = static_cast<uint8_t>(v >> 16);
    rgb[i + 1] = static_cast<uint8_t>(v >> 8);
    rgb[i + 2] = static_cast<uint8_t>(v);
  }
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(w);
  img.height = static_cast<png_uint_32>(h);
  img.format = PNG_FORMAT_RGB;
  ASSERT_TRUE(png_image_write_to_file(&img, path.c_str(), 0, rgb.data(), 0, nullptr));
}

constexpr uint32_t kNormal = 0xFF0000, kHover = 0x00FF00, kPressed = 0x0000FF, kClicked = 0xFFFFFF, kBg = 0x404040;

struct Pic {
  std::string name;
  int w, h;
  uint32_t colour, right = 0;
};
const std::vector<Pic> kStatePics = {{"n", 20, 10, kNormal}, {"h", 20, 10, kHover}, {"p", 20, 10, kPressed},
                                     {"c", 20, 10, kClicked}};

// Builds the game of a test folder with its pictures (solid colours) and plays it with the input.
void Play(const fs::path& dir, const std::string& folder, const std::vector<Pic>& pics, const std::string& input,
          const std::vector<int>& shots, int ticks) {
  fs::remove_all(dir);
  fs::create_directories(dir / "src");
  std::string bin = VELL_BIN_DIR;
  std::string src = std::string(VELL_TEST_SOURCE_DIR) + "/tests/display/" + folder;
  for (auto& e : fs::directory_iterator(src)) fs::copy_file(e.path(), dir / "src" / e.path().filename());
  for (auto& [name, w, h, colour, right] : pics) {
    fs::path png = dir / (std::string(name) + ".png");
    WriteSolidPng(png, w, h, colour, right);
    ASSERT_EQ(std::system((bin + "/vellc qil from-png " + png.string() + " -o " +
                           (dir / "src" / (std::string(name) + ".qil")).string() + " >/dev/null")
                              .c_str()),
              0);
  }
  ASSERT_EQ(std::system((bin + "/vellc game build " + (dir / "src").string() + " -o " + (dir / "game").string() +
                         " >/dev/null")
                            .c_str()),
            0);
  std::ofstream(dir / "input.txt") << input;
  std::string cmd = bin + "/VellPlayer --headless --fixed-delta 16 --ticks " + std::to_string(ticks) + " --input " +
                    (dir / "input.txt").string() + " --dump-vars " + (dir / "vars.txt").string();
  for (int t : shots) cmd += " --screenshot-at " + std::to_string(t) + ":" + (dir / ("t" + std::to_string(t) + ".png")).string();
  cmd += " " + (dir / "game").string() + " 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

class ButtonsPlayer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("vell_buttons_" + std::to_string(getpid()));
    // g1-g3 at x 10, 40, 70 (y 10); plain, clk, stop at the same x on y 40.
    Play(dir_, "buttons", kStatePics,
         "3 move 15 45\n"         // hover the plain button
         "8 down 45 45\n"         // press the button with a clicked picture
         "12 up 45 45\n"          // release on it: clicked
         "16 click 75 15\n"       // choose the third of the group
         "20 click 15 45\n"       // the plain button notifies
         "22 click 75 45\n"       // the stopped button does nothing
         "24 move 45 15\n"        // hover the unselected second member
         "30 click 75 15\n",      // the selected member stays selected
         {6, 10, 15, 28}, 40);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static Picture Shot(int t) {
    Picture p;
    EXPECT_TRUE(LoadPicture((dir_ / ("t" + std::to_string(t) + ".png")).string(), p)) << t;
    return p;
  }
  static fs::path dir_;
};
fs::path ButtonsPlayer::dir_;

TEST_F(ButtonsPlayer, EachStateShowsItsPicture) {
  Picture t6 = Shot(6), t10 = Shot(10), t15 = Shot(15), t28 = Shot(28);
  ASSERT_EQ(t6.w, 320);
  struct Case { const Picture* p; int x, y; uint32_t want; const char* what; } cases[] = {
      {&t6, 15, 15, kPressed, "the first member of a group without all-up starts selected"},
      {&t6, 45, 15, kNormal, "unselected member"}, {&t6, 75, 15, kNormal, "unselected member 3"},
      {&t6, 15, 45, kHover, "hovered button"}, {&t6, 45, 45, kNormal, "idle button"},
      {&t6, 5, 45, kBg, "left of the button"}, {&t6, 29, 49, kHover, "last hovered pixel"},
      {&t10, 45, 45, kPressed, "held press"}, {&t10, 15, 45, kNormal, "hover left when the press went elsewhere"},
      {&t15, 45, 45, kClicked, "released on it: clicked picture"},
      {&t28, 15, 15, kNormal, "first member unselected by the click on the third"},
      {&t28, 45, 15, kHover, "hovered unselected member"}, {&t28, 75, 15, kPressed, "chosen member"},
      {&t28, 15, 45, kNormal, "plain button back to normal after its click"},
      {&t28, 75, 45, kNormal, "stopped button"}, {&t28, 45, 45, kClicked, "the clicked state stays"},
  };
  for (auto& c : cases) EXPECT_EQ(c.p->At(c.x, c.y), c.want) << c.what << std::hex << " got " << c.p->At(c.x, c.y);
}

TEST_F(ButtonsPlayer, TheChosenMemberReachesTheScenario) {
  auto vars = ReadVars(dir_ / "vars.txt");
  EXPECT_EQ(vars["choice"], "3");
  EXPECT_EQ(vars["s1"], "0");
  EXPECT_EQ(vars["s2"], "0");
  EXPECT_EQ(vars["s3"], "1") << "clicking the selected member again keeps it selected";
  EXPECT_EQ(vars["notes"], "1") << "the plain button notified once, the stopped one never";
}

// Two menus: "keys" (3 items, opened over 160 ms, closes itself on a choice) is driven by the
// keyboard, "mouse" (3 items, margin 6) by the mouse and closed by a right click. Both are
// framed by 4 x 4 white pictures, with the bottom-right one missing.
class MenusPlayer : public ::testing::Test {
 protected:
  static constexpr uint32_t kFrame = 0xFFFFFF, kBack = 0xFF00FF, kHot = 0x00FF00, kBg = 0x404040;
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("vell_menus_" + std::to_string(getpid()));
    const std::vector<Pic> pics = {{"fr", 4, 4, kFrame}};
    // The first run finds the size the layout gives the mouse menu (its item height comes from
    // the font); the rows lie below the 4-pixel top frame, one item height apart.
    Play(dir_ / "probe", "menus", pics, "", {}, 30);
    auto probe = ReadVars(dir_ / "probe" / "vars.txt");
    mw_ = std::atoi(probe["mw"].c_str());
    mh_ = std::atoi(probe["mh"].c_str());
    ASSERT_GT(mw_, 20);
    ASSERT_GT(mh_, 8);
    ASSERT_EQ((mh_ - 8) % 3, 0) << "three rows of equal height between the frames";
    ih_ = (mh_ - 8) / 3;
    hx_ = 150 + mw_ - 4 - 6 - 3;  // inside the item area, right of the short items' text
    std::ostringstream in;
    in << "20 key 40\n22 key 40\n24 key 13\n"             // keys: first, second, choose
       << "26 move " << hx_ << " " << Row(1) << "\n"        // hover the second item
       << "32 click " << hx_ << " " << Row(2) << "\n"       // choose the third
       << "36 click " << hx_ << " " << Row(0) << "\n"       // the disabled first: nothing
       << "40 click 5 200 right\n";                         // a right click closes
    Play(dir_ / "run", "menus", pics, in.str(), {30, 55}, 60);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static int Row(int r) { return 10 + 4 + r * ih_ + ih_ / 2; }
  static Picture Shot(int t) {
    Picture p;
    EXPECT_TRUE(LoadPicture((dir_ / "run" / ("t" + std::to_string(t) + ".png")).string(), p)) << t;
    return p;
  }
  static fs::path dir_;
  static int mw_, mh_, ih_, hx_;
};
fs::path MenusPlayer::dir_;
int MenusPlayer::mw_, MenusPlayer::mh_, MenusPlayer::ih_, MenusPlayer::hx_;

TEST_F(MenusPlayer, FrameBackgroundAndHoverPixels) {
  Picture t30 = Shot(30), t55 = Shot(55);
  ASSERT_EQ(t30.w, 320);
  int r = 150 + mw_ - 1, b = 10 + mh_ - 1;
  struct Case { const Picture* p; int x, y; uint32_t want; const char* what; } cases[] = {
      {&t30, 150, 10, kFrame, "top-left frame picture"}, {&t30, 150 + mw_ / 2, 11, kFrame, "top edge tiled"},
      {&t30, r, 10 + mh_ / 2, kFrame, "right edge tiled"}, {&t30, 151, b, kFrame, "bottom-left corner"},
      {&t30, r, b, kBack, "missing bottom-right picture: the background shows"},
      {&t30, r + 1, 12, kBg, "right of the menu"}, {&t30, 150, b + 1, kBg, "below the menu"},
      {&t30, hx_, Row(1), kHot, "hovered row"}, {&t30, hx_, Row(0), kBack, "row not hovered"},
      {&t30, 154, Row(1), kBack, "margin beside the hovered row"},
      {&t30, 10, 10, kBg, "the keys menu closed itself after the choice"},
      {&t55, 150, 10, kBg, "the right click closed the mouse menu"},
  };
  for (auto& c : cases) EXPECT_EQ(c.p->At(c.x, c.y), c.want) << c.what << std::hex << " got " << c.p->At(c.x, c.y);
}

TEST_F(MenusPlayer, ChoicesReachTheScenario) {
  auto v = ReadVars(dir_ / "run" / "vars.txt");
  EXPECT_EQ(v["kpicked"], "south") << "two Down keys and Return";
  EXPECT_EQ(v["kindex"], "1");
  EXPECT_EQ(v["kopened"], "1");
  EXPECT_EQ(v["kclosed"], "1") << "a choice in a self-closing menu closes it";
  EXPECT_EQ(v["mpicked"], "far far east") << "the click chose the third item";
  EXPECT_EQ(v["mindex"], "2");
  EXPECT_EQ(v["picks"], "1") << "the disabled item is not chosen";
  EXPECT_EQ(v["mclosed"], "1");
  EXPECT_EQ(v["after"], "-1") << "a right-click close cancels";
  EXPECT_EQ(v["alive"], "0") << "the closed menus are gone";
}

TEST_F(MenusPlayer, ItemFunctionsAnswer) {
  auto v = ReadVars(dir_ / "run" / "vars.txt");
  EXPECT_EQ(v["c0"], "0");
  EXPECT_EQ(v["c1"], "1") << "SetCheck then GetCheck";
  EXPECT_EQ(v["pos"], "2") << "IndexOfMenu";
  EXPECT_EQ(v["en0"], "0") << "SetEnabled then GetEnabled";
}

// A volume slider dragged and moved by the wheel, a slider with Min above Max, a gauge set
// from 100 to 40 (trail 160 ms, then 0.1 a millisecond) and a gauge with Min above Max.
class SlidersPlayer : public ::testing::Test {
 protected:
  static constexpr uint32_t kTrack = 0xFF0000, kThumb = 0x0000FF, kBar = 0x00FF00, kTrail = 0xFFFFFF, kBg = 0x404040;
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("vell_sliders_" + std::to_string(getpid()));
    const std::vector<Pic> pics = {{"tr", 110, 10, kTrack}, {"th", 10, 10, kThumb}, {"gg", 20, 10, kBar, kTrail}};
    Play(dir_, "sliders", pics,
         "3 move 65 105\n"
         "5 down 65 105\n"     // on the thumb (50: x 60-69), 5 pixels into it
         "7 move 85 105\n"     // thumb start 85 - 10 - 5 = 70
         "9 up 85 105\n"
         "12 wheel up\n"       // 71
         "14 click 20 205\n"   // the slider without a range ignores presses
         "16 wheel up\n"       // and the wheel
         "30 key 39\n"         // the keyed slider: 5 -> 7
         "32 key 37\n"         // 5
         "34 key 39\n36 key 39\n38 key 39\n"  // 7, 9, 10 (clamped)
         "40 key 65\n"         // no slider key
         "42 key 36\n"         // Home: 0
         "44 key 40\n",        // Down moves toward Max: 2
         {16, 20, 90}, 100);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static Picture Shot(int t) {
    Picture p;
    EXPECT_TRUE(LoadPicture((dir_ / ("t" + std::to_string(t) + ".png")).string(), p)) << t;
    return p;
  }
  static fs::path dir_;
};
fs::path SlidersPlayer::dir_;

TEST_F(SlidersPlayer, DragAndWheelReachTheScenario) {
  auto v = ReadVars(dir_ / "vars.txt");
  EXPECT_EQ(v["vol"], "71") << "dragged to 70, then one wheel notch";
  EXPECT_EQ(v["notes"], "2") << "one notification per change by the player";
  EXPECT_EQ(v["holds"], "1");
  EXPECT_EQ(v["releases"], "1");
  EXPECT_EQ(v["badv"], "5") << "Min above Max: the value stays inside the two bounds";
  EXPECT_EQ(v["badnotes"], "0");
  EXPECT_EQ(v["kv"], "2") << "arrows step by PR_SMALLCHANGE within the range, Home jumps to Min";
  EXPECT_EQ(v["knotes"], "7") << "one notification per key that changed the value";
}

TEST_F(SlidersPlayer, ThumbAndGaugePixels) {
  Picture t16 = Shot(16), t20 = Shot(20), t90 = Shot(90);
  struct Case { const Picture* p; int x, y; uint32_t want; const char* what; } cases[] = {
      {&t20, 81, 105, kThumb, "thumb at 71"}, {&t20, 90, 105, kThumb, "thumb end"},
      {&t20, 80, 105, kTrack, "track before the thumb"}, {&t20, 91, 105, kTrack, "track after the thumb"},
      {&t20, 15, 205, kThumb, "the slider without a range keeps its thumb at the start"},
      {&t16, 10, 155, kBar, "gauge bar start"}, {&t16, 49, 155, kBar, "bar ends at 40"},
      {&t16, 50, 155, kTrail, "trail starts after the bar"}, {&t16, 109, 155, kTrail, "trail reaches the old 100"},
      {&t16, 110, 155, kBg, "beyond the gauge"},
      {&t90, 49, 155, kBar, "bar stays at 40"}, {&t90, 50, 155, kBg, "the trail has shrunk away"},
      {&t16, 15, 175, kBg, "a gauge whose Min is above its Max draws nothing"},
  };
  for (auto& c : cases) EXPECT_EQ(c.p->At(c.x, c.y), c.want) << c.what << std::hex << " got " << c.p->At(c.x, c.y);
}

// A preview menu read from menu.pmn: two items of group 1 and one without text or group.
class PrevMenusPlayer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("vell_prevmenus_" + std::to_string(getpid()));
    Play(dir_, "prevmenus", kStatePics,
         "3 move 145 115\n"   // hover item 1 (menu at 100, 100; item at 40, 10)
         "5 click 145 115\n"  // choose it
         "10 move 5 200\n",
         {4, 8, 14}, 20);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static Picture Shot(int t) {
    Picture p;
    EXPECT_TRUE(LoadPicture((dir_ / ("t" + std::to_string(t) + ".png")).string(), p)) << t;
    return p;
  }
  static fs::path dir_;
};
fs::path PrevMenusPlayer::dir_;

TEST_F(PrevMenusPlayer, ItemPicturesFollowHoverClickAndTicks) {
  Picture t4 = Shot(4), t8 = Shot(8), t14 = Shot(14);
  struct Case { const Picture* p; int x, y; uint32_t want; const char* what; } cases[] = {
      {&t4, 115, 115, kPressed, "the first item of a group starts ticked"},
      {&t4, 145, 115, kHover, "hovered item"}, {&t4, 175, 115, kNormal, "item without group"},
      {&t8, 145, 115, kClicked, "clicked picture while the mouse stays"},
      {&t8, 115, 115, kNormal, "the group's other item lost its tick"},
      {&t14, 145, 115, kPressed, "the chosen item shows ticked"}, {&t14, 105, 105, kBg, "the menu itself draws nothing"},
  };
  for (auto& c : cases) EXPECT_EQ(c.p->At(c.x, c.y), c.want) << c.what << std::hex << " got " << c.p->At(c.x, c.y);
}

TEST_F(PrevMenusPlayer, ChoiceAndItemFunctionsReachTheScenario) {
  auto v = ReadVars(dir_ / "vars.txt");
  EXPECT_EQ(v["count"], "3");
  EXPECT_EQ(v["psel"], "item1");
  EXPECT_EQ(v["pidx"], "1");
  EXPECT_EQ(v["ends"], "1") << "without a click animation the end comes at once";
  EXPECT_EQ(v["c0"], "0");
  EXPECT_EQ(v["c1"], "1");
  EXPECT_EQ(v["g1"], "1");
  EXPECT_EQ(v["g2"], "0");
  EXPECT_EQ(v["nm"], "2") << "an item without text is named Button plus two digits";
}

}  // namespace
