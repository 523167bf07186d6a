// Two games in one process, each with its own session, played tick by tick in turn: each
// shows its own background and its own picture of the same file name, so a clock, an image
// cache, a file manager or a display layer shared between them shows in the screenshots.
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
#include "player/core/session.h"
#include "player/media/wavouts.h"
#include "player/shell/wiring.h"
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
};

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

  void Start(const fs::path& data) {
    TSessionScope bound(session);
    session.FixedAudioClock = true;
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
  }
  void Stop() {
    TSessionScope bound(session);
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
  const TGameDesc descs[2] = {{"session_a", 0xFF0000, 0x00FF00, 100}, {"session_b", 0x0000FF, 0xFFFFFF, 400}};
  fs::path dirs[2];
  for (int i = 0; i < 2; ++i) dirs[i] = MakeGame(descs[i]);
  if (::testing::Test::HasFailure()) return;

  {
    TRunningGame games[2];
    for (int i = 0; i < 2; ++i) {
      games[i].Start(dirs[i] / "game");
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
    for (TRunningGame& g : games) g.Stop();
  }
  platform::SetPlatform(nullptr);
  for (const fs::path& d : dirs) fs::remove_all(d);
}

}  // namespace
