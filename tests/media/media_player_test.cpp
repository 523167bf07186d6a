// Sounds and a movie in the real player, headless with a fixed clock: media files made at test
// time by sox, oggenc and ffmpeg play, loop, pan, fade and stop at the game times the page
// asks, as the captured mix, the screenshots and the variables show.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool Have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

struct Mix {
  std::vector<int16_t> l, r;
  bool Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 44 || std::string(b.data(), 4) != "RIFF" || std::string(b.data() + 8, 4) != "WAVE") return false;
    auto u16 = [&](size_t o) { return static_cast<uint8_t>(b[o]) | static_cast<uint8_t>(b[o + 1]) << 8; };
    if (u16(22) != 2 || u16(34) != 16) return false;
    size_t n = (b.size() - 44) / 4;
    for (size_t i = 0; i < n; ++i) {
      l.push_back(static_cast<int16_t>(u16(44 + 4 * i)));
      r.push_back(static_cast<int16_t>(u16(46 + 4 * i)));
    }
    return true;
  }
};

struct Window {
  double rms = 0, hz = 0;
  int max_step = 0;  // largest change between neighbouring samples
};

Window Measure(const std::vector<int16_t>& ch, int from_ms, int to_ms) {
  Window w;
  size_t a = static_cast<size_t>(from_ms) * 441 / 10, b = std::min(ch.size(), static_cast<size_t>(to_ms) * 441 / 10);
  if (b <= a + 1) return w;
  double sum = 0;
  int crossings = 0;
  for (size_t i = a; i < b; ++i) {
    sum += static_cast<double>(ch[i]) * ch[i];
    if (i > a) {
      if ((ch[i - 1] < 0) != (ch[i] < 0)) ++crossings;
      w.max_step = std::max(w.max_step, std::abs(ch[i] - ch[i - 1]));
    }
  }
  w.rms = std::sqrt(sum / static_cast<double>(b - a));
  w.hz = crossings / 2.0 / (static_cast<double>(b - a) / 44100.0);
  return w;
}

uint32_t Pixel(const std::string& path, int x, int y) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return 0xFFFFFFFF;
  img.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr)) return 0xFFFFFFFF;
  const uint8_t* p = &rgb[(static_cast<size_t>(y) * img.width + x) * 3];
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

class MediaPlayer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!Have("sox") || !Have("oggenc") || !Have("ffmpeg")) {
      skip_ = true;
      return;
    }
    dir_ = fs::temp_directory_path() / ("vell_media_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::string bin = VELL_BIN_DIR;
    std::string game = (dir_ / "game").string();
    std::string src = std::string(VELL_TEST_SOURCE_DIR) + "/tests/media/game";
    ASSERT_EQ(std::system((bin + "/vellc game build " + src + " -o " + game + " >/dev/null").c_str()), 0);
    // Whole cycles in every file, so a loop joins the wave without a step.
    std::string make =
        "cd " + game + " && mkdir -p cdda"
        " && sox -n -r 44100 -c 1 -b 16 -e signed-integer ../t440.wav synth 1.0 sine 440 vol 0.5"
        " && oggenc -Q ../t440.wav -o tone440.ogg"
        " && sox -n -r 22050 -c 1 -b 16 -e signed-integer click1k.wav synth 1.0 sine 1000 vol 0.5"
        " && ffmpeg -loglevel error -f lavfi -i sine=frequency=660:duration=1:sample_rate=44100 -af volume=0.5"
        " -c:a wmav2 tone660.wma"
        " && ffmpeg -loglevel error -f lavfi -i color=c=red:s=64x48:r=25:d=1"
        " -f lavfi -i sine=frequency=880:duration=1:sample_rate=44100"
        " -vf \"drawbox=x=0:y=0:w=iw:h=ih:color=blue:t=fill:enable='gte(t,0.5)'\""
        " -c:v mpeg1video -q:v 2 -c:a mp2 -b:a 128k -shortest clip.mpg"
        " && sox -n -r 44100 -c 2 -b 16 -e signed-integer cdda/Track02.wav synth 1.0 sine 330 vol 0.5";
    ASSERT_EQ(std::system(make.c_str()), 0);
    std::string cmd = bin + "/VellPlayer --headless --fixed-delta 20 --ticks 450 --audio-out " +
                      (dir_ / "mix.wav").string() + " --dump-vars " + (dir_ / "vars.txt").string() +
                      " --screenshot-at 240:" + (dir_ / "t4800.png").string() + " --screenshot-at 265:" +
                      (dir_ / "t5300.png").string() + " --screenshot-at 295:" + (dir_ / "t5900.png").string() + " " +
                      game + " 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_TRUE(mix_.Load((dir_ / "mix.wav").string()));
    std::ifstream vars(dir_ / "vars.txt");
    std::string line;
    while (std::getline(vars, line)) {
      std::istringstream ls(line);
      std::string name, kind, value;
      std::getline(ls, name, '\t');
      std::getline(ls, kind, '\t');
      std::getline(ls, value);
      vars_[name] = value;
    }
  }
  static void TearDownTestSuite() {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  void SetUp() override {
    if (skip_) GTEST_SKIP() << "sox, oggenc or ffmpeg missing";
  }
  static inline bool skip_ = false;
  static inline fs::path dir_;
  static inline Mix mix_;
  static inline std::map<std::string, std::string> vars_;
};

TEST_F(MediaPlayer, CaptureCoversTheGameClockExactly) {
  // 450 ticks of 20 ms: 9 s of 44,100 Hz frames.
  EXPECT_EQ(mix_.l.size(), 9u * 44100u);
}

TEST_F(MediaPlayer, SoundsPlayLoopPanFadeAndStopInTheirWindows) {
  // Levels: a sine of amplitude 0.5 has an RMS of 16384 / sqrt 2 = 11585; PR_VOLUME 500 is
  // -25 dB (x 0.0562: 651); ffmpeg's sine source has amplitude 1/8, halved again for the WMA
  // (RMS 1448), full for the movie's track (2896).
  struct Case {
    const char* what;
    bool left;
    int from, to;
    double rms_min, rms_max, hz;
  } cases[] = {
      {"Ogg music, panned fully left", true, 100, 900, 11000, 12200, 440},
      {"Ogg after its loop back to 250 ms", true, 1100, 1900, 11000, 12200, 440},
      {"nothing of the music on the right", false, 100, 450, 0, 1, 0},
      {"WAV effect at PR_VOLUME 500, panned right", false, 700, 1400, 600, 700, 1000},
      {"fade-out halfway: about -25 dB", true, 2450, 2550, 300, 1400, 440},
      {"faded-out sound destroyed", true, 3200, 3400, 0, 1, 0},
      {"WMA on both sides", true, 3700, 4400, 1380, 1520, 660},
      {"WMA right", false, 3700, 4400, 1380, 1520, 660},
      {"movie sound", true, 5200, 5900, 2750, 3050, 880},
      {"ripped CD track for CD_2", false, 6800, 7400, 11000, 12200, 330},
      {"silence after everything ended", true, 7900, 8900, 0, 1, 0},
  };
  for (const Case& c : cases) {
    Window w = Measure(c.left ? mix_.l : mix_.r, c.from, c.to);
    EXPECT_GE(w.rms, c.rms_min) << c.what;
    EXPECT_LE(w.rms, c.rms_max) << c.what;
    if (c.hz > 0) {
      EXPECT_NEAR(w.hz, c.hz, c.hz * 0.03) << c.what;
    }
  }
  // The fade falls steadily.
  double early = Measure(mix_.l, 2150, 2250).rms, mid = Measure(mix_.l, 2500, 2600).rms,
         late = Measure(mix_.l, 2850, 2950).rms;
  EXPECT_GT(early, mid);
  EXPECT_GT(mid, late);
  EXPECT_GT(late, 0);
}

TEST_F(MediaPlayer, NoClickAtLoopPointStartOrStop) {
  // A 440 Hz sine of amplitude 16384 changes by at most 16384 x 2 pi x 440 / 44100 = 1027 per
  // sample; a gap or a jump at the loop point, the start or the end would show as a larger step.
  struct Case {
    const char* what;
    bool left;
    int from, to;
    int max_step;
  } cases[] = {
      {"music start", true, 0, 200, 1400},
      {"loop point at 1 s", true, 900, 1200, 1400},
      {"second loop point", true, 1650, 1900, 1400},
      {"effect start and end (1 kHz at -25 dB: 132 per sample)", false, 400, 1700, 300},
  };
  for (const Case& c : cases) EXPECT_LE(Measure(c.left ? mix_.l : mix_.r, c.from, c.to).max_step, c.max_step) << c.what;
}

TEST_F(MediaPlayer, PropertiesReadIntoVariables) {
  EXPECT_EQ(vars_["playing"], "1");
  EXPECT_EQ(vars_["count"], "1000");
  // At about 2 s the loop has run 1 s, then 750 ms from 250: the position is near 500 ms.
  int pos = std::atoi(vars_["pos"].c_str());
  EXPECT_NEAR(pos, 500, 80);
  EXPECT_NEAR(std::atoi(vars_["wmacount"].c_str()), 1000, 60);
}

TEST_F(MediaPlayer, MovieFramesAppearAtTheirTimesAndPlaces) {
  // "mv" (64x48 at 100,50) and "cut" (at 10,150, clipped to its left 32 columns) show
  // themselves in their own windows over everything, the green lid at 150,80 included; "wide"
  // (at 180,150, twice as wide) is a picture under the lid at 290,160.
  constexpr uint32_t kBg = 0x404040, kRed = 0xFF0000, kBlue = 0x0000FF, kLid = 0x00FF00;
  struct Case {
    const char* file;
    int x, y;
    uint32_t want;
    const char* what;
  } cases[] = {
      {"t4800.png", 130, 70, kBg, "before the movie"},
      {"t5300.png", 130, 70, kRed, "first half: red"},
      {"t5300.png", 10, 10, kBg, "outside the movie"},
      {"t5300.png", 100, 50, kRed, "window's first pixel"},
      {"t5300.png", 99, 50, kBg, "left of the window"},
      {"t5300.png", 163, 97, kRed, "window's last pixel"},
      {"t5300.png", 164, 97, kBg, "right of the window"},
      {"t5300.png", 155, 85, kRed, "the window lies over the lid"},
      {"t5300.png", 41, 170, kRed, "clipped window, inside its clip"},
      {"t5300.png", 180, 175, kRed, "picture's first column"},
      {"t5300.png", 307, 175, kRed, "picture's last column, twice as wide"},
      {"t5300.png", 179, 175, kBg, "left of the picture"},
      {"t5300.png", 295, 165, kLid, "the lid lies over the picture"},
      {"t5900.png", 130, 70, kBlue, "second half: blue"},
      {"t5900.png", 20, 160, kBlue, "clipped window, second half"},
      {"t5900.png", 250, 190, kBlue, "picture, second half"},
      {"t5900.png", 155, 85, kBlue, "over the lid, second half"},
      {"t5900.png", 295, 165, kLid, "under the lid, second half"},
  };
  for (const Case& c : cases) {
    uint32_t got = Pixel((dir_ / c.file).string(), c.x, c.y);
    // MPEG-1 colours come back within a few steps.
    for (int sh : {16, 8, 0})
      EXPECT_NEAR(static_cast<int>((got >> sh) & 0xFF), static_cast<int>((c.want >> sh) & 0xFF), 6)
          << c.what << std::hex << " got " << got;
  }
  // Cut away by the clip: no movie colour right of column 42.
  for (const char* file : {"t5300.png", "t5900.png"}) {
    uint32_t got = Pixel((dir_ / file).string(), 60, 170);
    EXPECT_TRUE((got >> 16) < 0x80 && (got & 0xFF) < 0x80) << file << std::hex << " got " << got;
  }
}

}  // namespace
