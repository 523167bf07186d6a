// Two games in one process, each with its own session, played tick by tick in turn: each
// shows its own background and its own picture of the same file name, so a clock, an image
// cache, a file manager or a display layer shared between them shows in the screenshots. Each
// also mixes its own sound into its own capture and writes its own message to its own text
// hook, so shared mixing or text-hook state shows in those files.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/vrfiles.h"
#include "platform/platform.h"
#include "player/core/gamehooks.h"
#include "player/composition/wipes.h"
#include "player/core/session.h"
#include "player/media/mixsource.h"
#include "player/media/wavouts.h"
#include "player/shell/wiring.h"
#include "player/text/fontpixels.h"
#include "tests/common/screenshots.h"
#include "tests/common/testgame.h"

namespace fs = std::filesystem;
using namespace vell;

namespace {

constexpr int kWidth = 64, kHeight = 48;

struct TGameDesc {
  std::string stem;
  uint32_t background;
  uint32_t picture;  // every pixel of the game's "pic.qil"
  int wait_ms;       // the picture shows after this long
  int16_t level;     // the constant sample the game's sound source adds to its mix
  std::string text;  // the game's message
};

// A sound of one constant level on both channels.
class TLevelSource : public IMixSource {
 public:
  explicit TLevelSource(int16_t level) : level_(level) {}
  void MixInto(int32_t* acc, int frames) override {
    for (int i = 0; i < 2 * frames; ++i) acc[i] += level_;
  }

 private:
  int16_t level_;
};

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The 16-bit samples of a capture (after its 44-byte header); empty when it is not one.
std::vector<int16_t> CapturedSamples(const fs::path& p) {
  const std::string b = ReadFile(p);
  std::vector<int16_t> out;
  if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return out;
  for (size_t i = 44; i + 1 < b.size(); i += 2)
    out.push_back(static_cast<int16_t>(static_cast<uint8_t>(b[i]) | static_cast<uint8_t>(b[i + 1]) << 8));
  return out;
}

// A game whose start page paints the background, waits, then shows "pic.qil" at (8, 8).
fs::path MakeGame(const TGameDesc& g) {
  const fs::path dir = vell::testing::ScratchGameDir(g.stem);
  std::ofstream(dir / "src" / "vell.vpb.txt") << "title=\"" << g.stem << "\"\nwidth=" << kWidth
                                               << "\nheight=" << kHeight << "\nstart=\"start.vsb\"\n";
  char colour[16];
  // Colours in scripts are 0xBBGGRR.
  const uint32_t bgr = ((g.background & 0xFF) << 16) | (g.background & 0xFF00) | (g.background >> 16);
  std::snprintf(colour, sizeof colour, "$%06X", bgr);
  std::ofstream(dir / "src" / "start.vsb.txt")
      << "BoxNew+ PR_NAME={\"bg\"} PR_LEFT={0} PR_TOP={0} PR_WIDTH={" << kWidth << "} PR_HEIGHT={" << kHeight
      << "} PR_COLOR={" << colour << "} PR_PRIORITY={-10}\n"
      << "Calc+ {@TextDelay = 1}\n"
      << "MesNew+ PR_NAME={\"mes\"} PR_LEFT={20} PR_TOP={20} PR_WIDTH={40} PR_HEIGHT={14} PR_FONTHEIGHT={12} "
         "PR_FONTCOLOR={$FFFFFF} PR_PRIORITY={5}\n"
      << "TextIns+ \"" << g.text << "\" box={\"mes\"} wait={FALSE}\n"
      << "Wait time={" << g.wait_ms << "}\n"
      << "ImgNew+ PR_NAME={\"pic\"} PR_SOURCE={\"pic.qil\"} PR_LEFT={8} PR_TOP={8}\n"
      << "Label \"idle\"\nWait time={1000}\nJump \"start.vsb\" target=:idle cond={TRUE}\n";
  const fs::path png = dir / "pic.png";
  EXPECT_TRUE(vell::testing::SavePicture(png.string(), 8, 8, [&](int, int) { return g.picture; }));
  EXPECT_EQ(vell::testing::RunCmd(std::string(VELL_BIN_DIR) + "/vellc qil from-png " + png.string() + " -o " +
                            (dir / "src" / "pic.qil").string())
                .code,
            0);
  EXPECT_TRUE(vell::testing::BuildGame(dir));
  return dir;
}

// One game: its session, the player's steps and the picture they compose.
struct TRunningGame {
  TSession session;
  std::unique_ptr<TGameHooks> hooks;
  std::vector<uint32_t> pixels;
  TFrameTarget target;
  bool started = false;
  std::unique_ptr<TLevelSource> sound;

  // capture and hook: the files of the game's mix and of its text hook.
  void Start(const fs::path& data, int16_t level, const fs::path& capture, const fs::path& hook) {
    TSessionScope bound(session);
    session.FixedAudioClock = true;
    EXPECT_TRUE(SetWavOutCapture(capture.string()));
    EXPECT_TRUE(InstallTextHook(hook.string()));
    sound = std::make_unique<TLevelSource>(level);
    RegisterMixSource(sound.get());
    const std::string folder = data.string() + "/";
    VrFileManager().SetDataFolder(folder);
    VrFileManager().AddArchive(folder + "game.dat");
    session.DataPath = folder;
    hooks = NewPlayerHooks({folder});
    hooks->CreateDisplay();
    hooks->CreateParams();
    hooks->InitDisplay();
    started = hooks->CreateProject();
    if (!started) return;
    hooks->MediaInit();
    hooks->InitColor();
    pixels.assign(static_cast<size_t>(hooks->ScreenWidth()) * hooks->ScreenHeight(), 0);
    target.pixels = pixels.data();
    target.width = hooks->ScreenWidth();
    target.height = hooks->ScreenHeight();
    target.pitch = target.width * 4;
  }
  void Tick(int32_t delta) {
    TSessionScope bound(session);
    session.TickDelta = delta;
    session.GameClock += delta;
    hooks->UpdateBases();
    hooks->StepProject();
    hooks->PostStep();
    hooks->RunPendingJump();
    target.dirty.clear();
    target.full = false;
    hooks->Compose(target);
    hooks->PresentDone();
    WavOutFixedTick(session.GameClock);
  }
  void Stop() {
    TSessionScope bound(session);
    UnregisterMixSource(sound.get());
    EXPECT_TRUE(CloseWavOutCapture());
    EXPECT_FALSE(TextHookFailed());
    InstallTextHook(std::string());
    hooks->FreeProject();
    hooks->FreeSysFuncs();
    hooks->FreeParams();
    hooks->FinalizeDisplay();
    hooks->MediaFinal();
    hooks.reset();
  }
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * target.width + x] & 0xFFFFFF; }
};

TEST(Sessions, TwoGamesSideBySideKeepTheirOwnState) {
  std::string error;
  platform::BackendOptions bo;
  bo.headless = true;
  std::unique_ptr<platform::Backend> backend = platform::CreateBackend(bo, error);
  ASSERT_TRUE(backend) << error;
  platform::SetPlatform(backend.get());

  // The same picture file name in both, and different waits: a shared clock or cache shows.
  const TGameDesc descs[2] = {{"session_a", 0xFF0000, 0x00FF00, 100, 1000, "AAA"},
                              {"session_b", 0x0000FF, 0xFFFFFF, 400, -3000, "BB"}};
  fs::path dirs[2];
  for (int i = 0; i < 2; ++i) dirs[i] = MakeGame(descs[i]);
  if (::testing::Test::HasFailure()) return;

  {
    TRunningGame games[2];
    for (int i = 0; i < 2; ++i) {
      games[i].Start(dirs[i] / "game", descs[i].level, dirs[i] / "mix.wav", dirs[i] / "hook.txt");
      ASSERT_TRUE(games[i].started) << descs[i].stem;
    }
    struct Check {
      int tick;
      bool shown[2];  // the picture of each game stands at this tick
    };
    // Ticks of 16 ms: game A's picture is there after 100 ms, B's only after 400 ms.
    const Check checks[] = {{3, {false, false}}, {15, {true, false}}, {35, {true, true}}};
    int tick = 0;
    for (const Check& c : checks) {
      for (; tick < c.tick; ++tick)
        for (TRunningGame& g : games) g.Tick(16);
      for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(descs[i].stem + " at tick " + std::to_string(tick));
        EXPECT_EQ(games[i].session.GameClock, tick * 16);
        EXPECT_EQ(games[i].At(40, 40), descs[i].background);
        EXPECT_EQ(games[i].At(10, 10), c.shown[i] ? descs[i].picture : descs[i].background);
        const fs::path shot = dirs[i] / ("t" + std::to_string(tick) + ".png");
        EXPECT_TRUE(vell::testing::SavePicture(shot.string(), kWidth, kHeight, [&](int x, int y) { return games[i].At(x, y); }));
        vell::testing::Picture back;
        ASSERT_TRUE(vell::testing::LoadPicture(shot.string(), back));
        EXPECT_EQ(back.At(10, 10), games[i].At(10, 10));
      }
    }
    // The variables, the file manager and the data folder are each game's own.
    for (int i = 0; i < 2; ++i) {
      TSessionScope bound(games[i].session);
      EXPECT_EQ(Session().DataPath, (dirs[i] / "game").string() + "/");
      EXPECT_NE(&VrFileManager(), &games[1 - i].session.Files.Ensure());
      std::string vars;
      EXPECT_TRUE(games[i].hooks->DumpVariables(vars));
    }
    // The glyph pictures and the transitions' random generators are each game's own: the
    // generator that game A replaces leaves B's sequence as a fresh session's.
    {
      TSession fresh;
      std::vector<int32_t> expected;
      {
        TSessionScope bound(fresh);
        for (int k = 0; k < 8; ++k) expected.push_back(WipeRandom(1000));
      }
      TFontPixelManager* fonts[2];
      for (int i = 0; i < 2; ++i) {
        TSessionScope bound(games[i].session);
        fonts[i] = &FontPixels();
      }
      EXPECT_NE(fonts[0], fonts[1]);
      {
        TSessionScope bound(games[0].session);
        SetWipeRandom([](int32_t n) { return n - 1; });
      }
      TSessionScope bound(games[1].session);
      std::vector<int32_t> got;
      for (int k = 0; k < 8; ++k) got.push_back(WipeRandom(1000));
      EXPECT_EQ(got, expected);
    }
    for (TRunningGame& g : games) g.Stop();
  }
  // Each capture holds its own game's sound alone, as long as its own clock ran; each text
  // hook its own game's message alone.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(descs[i].stem);
    const std::vector<int16_t> samples = CapturedSamples(dirs[i] / "mix.wav");
    EXPECT_EQ(samples.size(), size_t(35 * 16) * 44100 / 1000 * 2);
    size_t others = 0;
    for (int16_t s : samples) others += s != descs[i].level;
    EXPECT_EQ(others, 0u);
    const std::string hook = ReadFile(dirs[i] / "hook.txt");
    EXPECT_NE(hook.find("\"text\": \"" + descs[i].text + "\""), std::string::npos) << hook;
    EXPECT_EQ(hook.find("\"" + descs[1 - i].text + "\""), std::string::npos) << hook;
  }
  platform::SetPlatform(nullptr);
  for (const fs::path& d : dirs) fs::remove_all(d);
}

}  // namespace
