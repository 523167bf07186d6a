// The bundled demo played through headless as a reader would, in three sessions (--strict: a
// script error fails the run):
// - both routes with the mouse: a name typed at the prompt, the story read by clicks on the
//   window, a hover and a click on the story's link, the menu opened by its button to save and
//   by Escape to turn the music down with the keyboard, the forest path chosen after a いいえ,
//   its ending, the title again, つづきから back to the saved moment, the sea road taken with
//   Enter, its ending and the title once more;
// - Enter alone, again and again: from the title through the story (the first way) to its
//   ending and back to the title;
// - the galleries: the transitions ended early by a click, the music and movie gallery reached
//   by the keyboard with 21 clicks on the scenery at one a tick, もどる back to the title;
// - the story's menu by the keyboard alone: save, read on, load;
// - the opening film that comes before the title, played through and cut short by a click.
// Each session plays a fresh copy of the demo, so that its saved games stay apart. The opening
// film plays at every start: the sessions' ticks below count from its end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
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

// The ticks from the start to the title page's first step when the opening film plays through.
constexpr int kOpening = 222;

struct Session {
  int status = -1;
  int opening = 0;  // ticks of the session added to every tick of its input, shots and sound
  fs::path dir;
  std::map<std::string, std::string> vars;
  std::vector<std::string> pages;
  std::string Log() const {
    std::ifstream f(dir / "log.txt");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::string Shot(int tick) const { return (dir / ("t" + std::to_string(tick) + ".png")).string(); }
  Picture At(int tick) const {
    Picture p;
    EXPECT_TRUE(LoadPicture(Shot(tick), p)) << Shot(tick);
    return p;
  }
  // The root mean square of the mix between two game times (seconds).
  double Rms(double from_s, double to_s) const {
    std::ifstream wav(dir / "mix.wav", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(wav)), std::istreambuf_iterator<char>());
    if (bytes.size() <= 44) return -1;
    const auto* samples = reinterpret_cast<const int16_t*>(bytes.data() + 44);
    const size_t n = (bytes.size() - 44) / 2;
    const size_t a = std::min(n, static_cast<size_t>((from_s + opening * 0.016) * 44100) * 2);
    const size_t b = std::min(n, static_cast<size_t>((to_s + opening * 0.016) * 44100) * 2);
    double sum = 0;
    for (size_t i = a; i < b; ++i) sum += double(samples[i]) * samples[i];
    return b > a ? std::sqrt(sum / double(b - a)) : 0.0;
  }
  // The index of the first page holding text at or after from, or -1.
  int Page(const std::string& text, int from = 0) const {
    for (size_t i = static_cast<size_t>(from); i < pages.size(); ++i)
      if (pages[i].find(text) != std::string::npos) return static_cast<int>(i);
    return -1;
  }
};

// "TICK EVENT" lines with every tick moved by `by`.
std::string Shifted(const std::string& input, int by) {
  std::istringstream in(input);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    const size_t sp = line.find(' ');
    out += std::to_string(std::stoi(line.substr(0, sp)) + by) + line.substr(sp) + "\n";
  }
  return out;
}

// Plays the demo with the scripted input for the given ticks, with screenshots at those ticks,
// all counted from the end of the opening film (or from the start with opening 0).
Session Play(const std::string& name, const std::string& input, int ticks, const std::vector<int>& shots,
             int opening = kOpening) {
  Session s;
  s.opening = opening;
  s.dir = fs::temp_directory_path() / ("vell_demo_" + std::to_string(getpid()) + "_" + name);
  fs::remove_all(s.dir);
  fs::create_directories(s.dir / "game");
  for (const auto& e : fs::directory_iterator(VELL_DEMO_DIR))
    if (e.is_regular_file() && e.path().filename() != "save.dat" && e.path().extension() != ".cmake")
      fs::copy_file(e.path(), s.dir / "game" / e.path().filename());
  std::ofstream(s.dir / "input.txt") << Shifted(input, opening);
  std::string cmd = std::string(VELL_BIN_DIR) + "/VellPlayer --headless --strict --fixed-delta 16 --ticks " +
                    std::to_string(ticks + opening) + " --input " + (s.dir / "input.txt").string() + " --dump-vars " +
                    (s.dir / "vars.txt").string() + " --text-hook " + (s.dir / "pages.jsonl").string() +
                    " --audio-out " + (s.dir / "mix.wav").string();
  for (int t : shots) cmd += " --screenshot-at " + std::to_string(t + opening) + ":" + s.Shot(t);
  cmd += " " + (s.dir / "game").string() + " >" + (s.dir / "log.txt").string() + " 2>&1";
  s.status = std::system(cmd.c_str());
  s.vars = ReadVars(s.dir / "vars.txt");
  std::ifstream f(s.dir / "pages.jsonl");
  for (std::string line; std::getline(f, line);) s.pages.push_back(line);
  return s;
}

// Input lines: "TICK EVENT" each; a click by the mouse is a move, then the click a few ticks
// later (a plate of the title is picked by the pointer coming over it).
std::string Click(int t, int x, int y) {
  const std::string at = " " + std::to_string(x) + " " + std::to_string(y) + "\n";
  return std::to_string(t - 5) + " move" + at + std::to_string(t) + " click" + at;
}
std::string Key(int t, const std::string& vk) { return std::to_string(t) + " key " + vk + "\n"; }

// Screen places.
constexpr int kWindowX = 300, kWindowY = 400;   // the story's window
constexpr int kMenuButtonX = 578, kMenuButtonY = 22;

// Ticks of the sessions' key moments.
namespace routes {
constexpr int kTitle = 60, kHistory = 950, kDialogue = 1000, kLinkHover = 1215, kNarration = 1260, kSaved = 1650, kMenu = 1750,
              kAsked = 2200, kAskedAgain = 2300, kForest = 3100, kTitleAgain = 3500, kLoaded = 3640, kSea = 4700,
              kEnd = 5300;
}

class DemoPlayer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    using namespace routes;
    std::string in = Click(100, 160, 415) + "250 text \"アキ\"\n" + Key(260, "VK_RETURN");
    for (int t : {460, 660, 860}) in += Click(t, kWindowX, kWindowY);
    in += Key(900, "VK_UP") + Key(980, "VK_RETURN");  // the history, shown and closed
    in += Click(1060, kWindowX, kWindowY);
    in += "1200 move 380 365\n1230 click 380 365\n" + Click(1300, 500, 430);  // the link, then on
    in += Click(1555, kMenuButtonX, kMenuButtonY) + Click(1605, 320, 120);       // menu, セーブ
    in += Key(1700, "VK_ESCAPE") + Key(1710, "VK_DOWN") + Key(1720, "VK_DOWN");  // menu, to the slider
    for (int t = 1730; t <= 1765; t += 5) in += Key(t, "VK_LEFT");                // volume 80 -> 0
    in += Key(1800, "VK_ESCAPE") + Click(1900, kWindowX, kWindowY);
    in += Click(2150, 420, 170) + Click(2250, 400, 200);  // 森の小道, いいえ
    in += Click(2350, 420, 170) + Click(2450, 240, 200);  // 森の小道, はい
    for (int t : {2650, 2950, 3150, 3350}) in += Click(t, kWindowX, kWindowY);
    in += Click(3550, 320, 415);  // つづきから
    for (int t : {3800, 4050, 4150, 4350, 4650, 4850, 5050}) in += Key(t, "VK_RETURN");
    routes_ = new Session(Play("routes", in, kEnd,
                               {kTitle, kHistory, kDialogue, kLinkHover, kNarration, kSaved, kMenu, kAsked, kAskedAgain,
                                kForest, kTitleAgain, kLoaded, kSea, kEnd}));

    std::string enter;
    for (int t : {100, 250, 450, 650, 850, 1050, 1250, 1550, 1800, 1900, 2100, 2400, 2600, 2800})
      enter += Key(t, "VK_RETURN");
    // Shots during the opening film too: its letters rising, the title's sky wiped in.
    enter_ = new Session(Play("enter", enter, 3100, {-150, -18, 1200, 3100}));

    std::string gal = Click(100, 480, 415) + Click(210, 300, 134) + Click(600, 300, 300);
    gal += Key(800, "VK_DOWN") + Key(810, "VK_DOWN") + Key(820, "VK_DOWN") + Key(830, "VK_RETURN");
    for (int t = 900; t <= 920; ++t) gal += std::to_string(t) + " click 100 100\n";
    gal += Key(1100, "VK_RETURN") + Click(1210, 300, 246);
    galleries_ = new Session(Play("galleries", gal, 1400, {400, 700, 950, 1400}));

    // The story's menu by the keyboard alone: Escape, Enter on セーブ at the second page; two
    // pages on, Escape, Down to ロード, Enter.
    std::string keys;
    for (int t : {100, 250, 450}) keys += Key(t, "VK_RETURN");
    keys += Key(500, "VK_ESCAPE") + Key(520, "VK_RETURN");
    for (int t : {650, 850}) keys += Key(t, "VK_RETURN");
    keys += Key(900, "VK_ESCAPE") + Key(910, "VK_DOWN") + Key(920, "VK_RETURN");
    keys_ = new Session(Play("keys", keys, 1100, {975}));

    // The opening cut short at tick 40 (counted from the start) by a click, and by Enter.
    skip_click_ = new Session(Play("skipclick", Click(40, 320, 240), 160, {150}, 0));
    skip_key_ = new Session(Play("skipkey", Key(40, "VK_RETURN"), 160, {150}, 0));
  }
  static void TearDownTestSuite() {
    for (Session* s : {routes_, enter_, galleries_, keys_, skip_click_, skip_key_}) {
      fs::remove_all(s->dir);
      delete s;
    }
  }
  static Session* routes_;
  static Session* enter_;
  static Session* galleries_;
  static Session* keys_;
  static Session* skip_click_;
  static Session* skip_key_;
};
Session* DemoPlayer::routes_ = nullptr;
Session* DemoPlayer::enter_ = nullptr;
Session* DemoPlayer::galleries_ = nullptr;
Session* DemoPlayer::keys_ = nullptr;
Session* DemoPlayer::skip_click_ = nullptr;
Session* DemoPlayer::skip_key_ = nullptr;

TEST_F(DemoPlayer, TheOpeningFilmComesBeforeTheTitle) {
  ASSERT_EQ(enter_->status, 0) << enter_->Log();
  // The letters rise on the film's night blue: the first has landed, no plate of the title yet.
  const Picture rising = enter_->At(-150);
  EXPECT_EQ(rising.At(600, 440), 0x0A1028u) << "the film's background";
  EXPECT_GT(rising.Max(140, 150, 212, 222), 200) << "the first letter";
  EXPECT_LT(rising.Max(116, 400, 206, 428), 100) << "no title plate";
  // The wipe has brought in the title's sky: its moon and hills in place of the blue.
  const Picture wiped = enter_->At(-18);
  EXPECT_GT(wiped.Max(480, 90, 520, 130), 200) << "the moon";
  EXPECT_NE(wiped.At(600, 440), 0x0A1028u);
  // Silent until the chime as the last letter lands (about 1.6 s in), before the title's music.
  const double start = -kOpening * 0.016;
  EXPECT_LT(enter_->Rms(start + 0.1, start + 1.4), 5.0);
  EXPECT_GT(enter_->Rms(start + 1.7, start + 2.6), 100.0);
}

TEST_F(DemoPlayer, AClickOrAKeyCutsTheOpeningShort) {
  for (const Session* s : {skip_click_, skip_key_}) {
    ASSERT_EQ(s->status, 0) << s->Log();
    // The title, long before the film would have ended (tick 222).
    const Picture p = s->At(150);
    EXPECT_GT(p.Max(56, 236, 300, 290), 200) << s->dir;
    EXPECT_GT(p.Max(116, 400, 206, 428), 200) << s->dir;
    EXPECT_EQ(s->vars.at("title_visits"), "1");
    EXPECT_EQ(s->vars.count("opening_done"), 0u);
  }
}

TEST_F(DemoPlayer, BothRoutesEndBackOnTheTitle) {
  const Session& s = *routes_;
  ASSERT_EQ(s.status, 0) << s.Log();
  // The title came three times (the start, after the forest, after the sea) and waits: the
  // story's end cleared the story's variables.
  EXPECT_EQ(s.vars.at("title_visits"), "3");
  EXPECT_EQ(s.vars.at("title_choice"), "");
  EXPECT_EQ(s.vars.count("route"), 0u);
  EXPECT_EQ(s.vars.at("demo_volume"), "0");
  // The pages: the name typed, the forest's ending, then after the load the saved page again
  // and the sea's ending.
  const int wish = s.Page("「アキは、願いごと、もう決めた？」");
  const int forest = s.Page("―― 森の小道　おわり ――");
  const int loaded = s.Page("「すっかり夜だね。", forest);
  const int sea = s.Page("―― 海沿いの道　おわり ――", loaded);
  EXPECT_GE(wish, 0) << s.Log();
  EXPECT_GT(forest, wish);
  EXPECT_EQ(loaded, forest + 1);
  EXPECT_GT(sea, loaded);
  EXPECT_EQ(s.Page("森の小道に入ると", loaded), -1);  // the second time, the sea only
}

TEST_F(DemoPlayer, TheTitleShowsItsNameAndItsPlates) {
  for (int tick : {routes::kTitle, routes::kTitleAgain, routes::kEnd}) {
    Picture p = routes_->At(tick);
    // The title caption's light letters over the dark sky at (56, 236), the plates' captions.
    EXPECT_GT(p.Max(56, 236, 300, 290), 200) << tick;
    EXPECT_GT(p.Max(116, 400, 206, 428), 200) << tick;
    EXPECT_GT(p.Max(425, 400, 535, 428), 200) << tick;
  }
  // つづきから is dimmed while nothing is saved, lit once a game was saved.
  EXPECT_LT(routes_->At(routes::kTitle).Max(265, 400, 375, 428), 200);
  EXPECT_GT(routes_->At(routes::kTitleAgain).Max(265, 400, 375, 428), 200);
}

TEST_F(DemoPlayer, TheScrollingStarsPassBehindTheMoon) {
  // The moon's disk (centre (500, 110), radius 46) keeps its own colour: the additive star band
  // over it would brighten its pixels to white.
  Picture p = routes_->At(routes::kTitle);
  int over = 0;
  for (int y = 80; y < 140; ++y)
    for (int x = 470; x < 530; ++x)
      if (p.At(x, y) != 0xEBE6C8) ++over;
  EXPECT_EQ(over, 0);
}

TEST_F(DemoPlayer, TheHistoryOpensAndClosesByTheKeyboard) {
  // Up shows the history window (its border at x 40-41), Enter closes it without turning the
  // page: the story goes on page by page.
  EXPECT_GT(routes_->At(routes::kHistory).Bright(40, 150), 200);
  EXPECT_LT(routes_->At(routes::kDialogue).Bright(40, 150), 120);
  EXPECT_EQ(routes_->Page("アキは答えのかわりに"), routes_->Page("「アキは、願いごと") + 1);
}

TEST_F(DemoPlayer, TheNamePlateShowsOnlyWhoSpeaks) {
  // Mina speaks: the plate's white border at (40, 304)-(160, 334); narration: no plate.
  EXPECT_GT(routes_->At(routes::kDialogue).Max(40, 304, 160, 308), 200);
  EXPECT_LT(routes_->At(routes::kNarration).Max(40, 304, 160, 308), 200);
  EXPECT_GT(routes_->At(routes::kForest).Max(40, 304, 160, 308), 200);
}

TEST_F(DemoPlayer, TheLinkLightsUpUnderThePointer) {
  // 目を閉じた at (336, 352)-(436, 374): pale yellow, pale blue under the pointer (it turned black
  // there, the hover colour's default, and vanished into the window).
  auto count = [](const Picture& p, uint32_t colour) {
    int n = 0;
    for (int y = 352; y < 374; ++y)
      for (int x = 336; x < 436; ++x) n += p.At(x, y) == colour;
    return n;
  };
  Picture hover = routes_->At(routes::kLinkHover), away = enter_->At(1200);
  EXPECT_GT(count(hover, 0x80E0FF), 100);
  EXPECT_EQ(count(hover, 0xFFFF80), 0);
  EXPECT_GT(count(away, 0xFFFF80), 100);
  EXPECT_EQ(count(away, 0x80E0FF), 0);
}

TEST_F(DemoPlayer, TheMenuSavesLoadsAndSetsTheVolume) {
  // The note after saving and after loading, in the corner.
  EXPECT_GT(routes_->At(routes::kSaved).Max(24, 14, 150, 34), 200);
  EXPECT_GT(routes_->At(routes::kLoaded).Max(24, 14, 150, 34), 200);
  // The menu's panel with its buttons.
  EXPECT_GT(routes_->At(routes::kMenu).Max(250, 100, 390, 140), 150);
  // The music plays at 80 until the slider is moved to 0 (the keys from tick 1730): silence then,
  // also on the title the story's end brings back.
  if (!fs::exists(routes_->dir / "game" / "demo_bgm.ogg")) GTEST_SKIP() << "built without sox, oggenc and ffmpeg";
  EXPECT_GT(routes_->Rms(16, 27), 100.0);
  EXPECT_LT(routes_->Rms(29, 60), 5.0);
}

TEST_F(DemoPlayer, TheMenuSavesAndLoadsByTheKeyboard) {
  const Session& s = *keys_;
  ASSERT_EQ(s.status, 0) << s.Log();
  // Saved on the second page, read on, loaded: the second page again, and the note.
  const int saved = s.Page("「今夜は星がよく見えるね」");
  EXPECT_GE(s.Page("ミナは空を指さした", saved), 0);
  EXPECT_GT(s.Page("「今夜は星がよく見えるね」", saved + 1), saved) << s.Log();
  EXPECT_EQ(s.vars.at("sys_loading"), "0");
  EXPECT_GT(s.At(975).Max(24, 14, 150, 34), 200);
}

TEST_F(DemoPlayer, NoAnsweredQuestionStaysBehind) {
  // "森の小道でいいですか？" at (170, 136) while asked; after いいえ the two ways are offered
  // again and the question is gone.
  auto letters = [](const Picture& p) {
    int n = 0;
    for (int y = 136; y < 148; ++y)
      for (int x = 170; x < 390; ++x) n += p.Bright(x, y) > 200;
    return n;
  };
  EXPECT_GT(letters(routes_->At(routes::kAsked)), 20);
  EXPECT_EQ(letters(routes_->At(routes::kAskedAgain)), 0);
  EXPECT_EQ(letters(routes_->At(routes::kForest)), 0);
}

TEST_F(DemoPlayer, EnterAlonePlaysToAnEndingAndBackToTheTitle) {
  const Session& s = *enter_;
  ASSERT_EQ(s.status, 0) << s.Log();
  EXPECT_EQ(s.vars.at("title_visits"), "2");
  EXPECT_EQ(s.vars.at("title_choice"), "");
  EXPECT_GE(s.Page("「ユウは、願いごと、もう決めた？」"), 0) << s.Log();  // the name offered
  EXPECT_GE(s.Page("―― 海沿いの道　おわり ――"), 0);                     // the first way
  EXPECT_EQ(s.Page("森の小道に入ると"), -1);
  EXPECT_GT(s.At(3100).Max(116, 400, 206, 428), 200);
}

TEST_F(DemoPlayer, TheGalleriesEndAtAClickAndCountEveryClick) {
  const Session& s = *galleries_;
  ASSERT_EQ(s.status, 0) << s.Log();
  // The transitions were cut short by the click at tick 600 (38 would take 40 s).
  EXPECT_LT(std::stoi(s.vars.at("wipe_kind")), 10);
  EXPECT_EQ(s.vars.at("demo_clicks"), "21");
  EXPECT_EQ(s.vars.at("gal_choice"), "もどる");
  EXPECT_EQ(s.vars.at("title_visits"), "2");
  EXPECT_EQ(s.vars.at("title_choice"), "");
  // The gallery menu after the transitions; the title at the end.
  EXPECT_GT(s.At(700).Max(210, 120, 350, 250), 200);
  EXPECT_GT(s.At(1400).Max(56, 236, 300, 290), 200);
  if (!fs::exists(s.dir / "game" / "demo_movie.mpg")) GTEST_SKIP() << "built without sox, oggenc and ffmpeg";
  // The shooting-star movie, twice its size at (256, 160): its head is the brightest thing there.
  EXPECT_GT(s.At(950).Max(256, 160, 512, 352), 200);
  EXPECT_GT(s.Rms(14, 20), 100.0);
}

}  // namespace
