// The bundled demo played through headless, as a newcomer would: the title starts the game by
// itself, a name is typed at the prompt, clicks read the story and the welcome page, and the
// save/load, media, transition and route scenes run to the closing page without a script error
// (--strict). The demo is copied first, so its saved games stay out of the build folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

class DemoPlayer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("vell_demo_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "game");
    for (const auto& e : fs::directory_iterator(VELL_DEMO_DIR))
      if (e.is_regular_file() && e.path().filename() != "save.dat")
        fs::copy_file(e.path(), dir_ / "game" / e.path().filename());
    std::ofstream(dir_ / "input.txt") << "1000 text \"アキ\"\n1010 key VK_RETURN\n"
                                      << "1150 click 300 400\n1250 click 300 400\n1350 click 300 400\n"
                                      << "1450 click 300 400\n1550 click 300 400\n1650 click 300 400\n";
    std::string cmd = std::string(VELL_BIN_DIR) + "/VellPlayer --headless --strict --fixed-delta 16 --ticks 6000" +
                      " --input " + (dir_ / "input.txt").string() + " --dump-vars " + (dir_ / "vars.txt").string() +
                      " --text-hook " + (dir_ / "pages.jsonl").string() + " --audio-out " +
                      (dir_ / "mix.wav").string() + " --screenshot-at 60:" + Shot(60);
    for (int t = kMovieFrom; t <= kMovieTo; t += 10) cmd += " --screenshot-at " + std::to_string(t) + ":" + Shot(t);
    cmd += " " + (dir_ / "game").string() + " >" + (dir_ / "log.txt").string() + " 2>&1";
    status_ = std::system(cmd.c_str());
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static std::string Shot(int t) { return (dir_ / ("t" + std::to_string(t) + ".png")).string(); }
  static bool HasMedia() { return fs::exists(dir_ / "game" / "demo_movie.mpg"); }
  static std::string Log() {
    std::ifstream f(dir_ / "log.txt");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  static constexpr int kMovieFrom = 1700, kMovieTo = 2600;
  static fs::path dir_;
  static int status_;
};
fs::path DemoPlayer::dir_;
int DemoPlayer::status_ = -1;

TEST_F(DemoPlayer, PlaysToTheEndWithoutAScriptError) {
  EXPECT_EQ(status_, 0) << Log();
  auto vars = ReadVars(dir_ / "vars.txt");
  EXPECT_EQ(vars["title_choice"], "start");  // the title's timer started the game
  EXPECT_EQ(vars["player_name"], "アキ");    // typing replaced the name offered
  EXPECT_EQ(vars["wipe_kind"], "39");        // every transition of the gallery ran
  EXPECT_EQ(vars["route"], "海沿いの道");    // the route menu's timer chose
  EXPECT_EQ(vars["route_sure"], "1");
  EXPECT_EQ(vars["route_text"], "海沿いの道を行くことにした。");
}

TEST_F(DemoPlayer, TheStorySpeaksToTheReaderByName) {
  std::ifstream f(dir_ / "pages.jsonl");
  std::vector<std::string> pages;
  for (std::string line; std::getline(f, line);) pages.push_back(line);
  ASSERT_EQ(pages.size(), 4u) << Log();
  EXPECT_NE(pages[0].find("「今夜は星がよく見えるね」"), std::string::npos) << pages[0];
  EXPECT_NE(pages[1].find("「アキは、願いごと、もう決めた？」"), std::string::npos) << pages[1];
  EXPECT_NE(pages[2].find("\"box\": \"mes\""), std::string::npos) << pages[2];
  // The last page names the reader and the route taken.
  EXPECT_NE(pages[3].find("アキとミナは、海沿いの道を歩いていった。"), std::string::npos) << pages[3];
}

TEST_F(DemoPlayer, TheTitleShowsItsName) {
  Picture p;
  ASSERT_TRUE(LoadPicture(Shot(60), p));
  // The title caption's light letters over the dark sky at (56, 236).
  EXPECT_GT(p.Max(56, 236, 300, 290), 200);
  // The two plates' captions.
  EXPECT_GT(p.Max(175, 400, 265, 428), 200);
  EXPECT_GT(p.Max(364, 400, 476, 428), 200);
}

TEST_F(DemoPlayer, TheMovieAndTheMusicPlay) {
  if (!HasMedia()) GTEST_SKIP() << "the demo was built without sox, oggenc and ffmpeg";
  // The shooting-star movie at (472, 200), 128 x 96: its head is the brightest thing there.
  int shown = 0;
  for (int t = kMovieFrom; t <= kMovieTo; t += 10) {
    Picture p;
    ASSERT_TRUE(LoadPicture(Shot(t), p));
    if (p.Max(472, 200, 600, 296) > 200) ++shown;
  }
  EXPECT_GE(shown, 5);
  // The mix: the music from the title on (it fades in over 1.5 s), the movie's chime with it.
  std::ifstream wav(dir_ / "mix.wav", std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(wav)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 44u);
  const auto* samples = reinterpret_cast<const int16_t*>(bytes.data() + 44);
  const size_t n = (bytes.size() - 44) / 2;
  auto rms = [&](double from_s, double to_s) {
    const size_t a = std::min(n, static_cast<size_t>(from_s * 44100) * 2), b = std::min(n, static_cast<size_t>(to_s * 44100) * 2);
    double sum = 0;
    for (size_t i = a; i < b; ++i) sum += double(samples[i]) * samples[i];
    return b > a ? std::sqrt(sum / double(b - a)) : 0.0;
  };
  EXPECT_LT(rms(0, 0.2), 50.0);
  EXPECT_GT(rms(2, 15), 100.0);
  EXPECT_GT(rms(kMovieFrom * 0.016, kMovieTo * 0.016 + 10), 100.0);
}

}  // namespace
