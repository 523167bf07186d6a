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

namespace fs = std::filesystem;

namespace {

struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  uint32_t At(int x, int y) const {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
  }
};

bool Load(const std::string& path, Picture& out) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  img.format = PNG_FORMAT_RGB;
  out.w = static_cast<int>(img.width);
  out.h = static_cast<int>(img.height);
  out.rgb.resize(PNG_IMAGE_SIZE(img));
  return png_image_finish_read(&img, nullptr, out.rgb.data(), 0, nullptr) != 0;
}

void WriteSolidPng(const fs::path& path, int w, int h, uint32_t c) {
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = static_cast<uint8_t>(c >> 16);
    rgb[i + 1] = static_cast<uint8_t>(c >> 8);
    rgb[i + 2] = static_cast<uint8_t>(c);
  }
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(w);
  img.height = static_cast<png_uint_32>(h);
  img.format = PNG_FORMAT_RGB;
  ASSERT_TRUE(png_image_write_to_file(&img, path.c_str(), 0, rgb.data(), 0, nullptr));
}

std::map<std::string, std::string> ReadVars(const fs::path& path) {
  std::map<std::string, std::string> vars;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string name, kind, value;
    std::getline(ls, name, '\t');
    std::getline(ls, kind, '\t');
    std::getline(ls, value);
    vars[name] = value;
  }
  return vars;
}

constexpr uint32_t kNormal = 0xFF0000, kHover = 0x00FF00, kPressed = 0x0000FF, kClicked = 0xFFFFFF, kBg = 0x404040;

// Builds the game of a test folder with the four state pictures and plays it with the input.
void Play(const fs::path& dir, const std::string& folder, const std::string& input, const std::vector<int>& shots,
          int ticks) {
  fs::remove_all(dir);
  fs::create_directories(dir / "src");
  std::string bin = VELL_BIN_DIR;
  std::string src = std::string(VELL_TEST_SOURCE_DIR) + "/tests/display/" + folder;
  for (auto& e : fs::directory_iterator(src)) fs::copy_file(e.path(), dir / "src" / e.path().filename());
  const std::pair<const char*, uint32_t> pics[] = {{"n", kNormal}, {"h", kHover}, {"p", kPressed}, {"c", kClicked}};
  for (auto& [name, colour] : pics) {
    fs::path png = dir / (std::string(name) + ".png");
    WriteSolidPng(png, 20, 10, colour);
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
    Play(dir_, "buttons",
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
    EXPECT_TRUE(Load((dir_ / ("t" + std::to_string(t) + ".png")).string(), p)) << t;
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

}  // namespace
