// A film played by the Cinema command in the headless player: screenshots at chosen ticks show
// the boxes where the film has them at that frame, its background colour, and its end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "player/composition/frms.h"
#include "tests/common/testgame.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using namespace vell::testing;

TEST(CinemaPlayer, CinemaCommandPlaysAFilm) {
  const fs::path dir = ScratchGameDir("cinema");
  std::ofstream(dir / "src" / "vell.vpb.txt") << "title=\"Cinema\"\nwidth=160\nheight=120\nstart=\"start.vsb\"\n";
  std::ofstream(dir / "src" / "start.vsb.txt")
      << "Cinema PR_NAME={\"c\"} PR_LEFT={20} PR_TOP={10} PR_SOURCE={\"film\\\\op.vcn\"}\n"
         "Label \"idle\"\nWait time={1000}\nJump \"start.vsb\" target=:idle cond={TRUE}\n";
  // 100 x 80 on dark blue: a white 10 x 10 box sliding from x 0 to x 90 over 91 frames (one
  // pixel a frame), then gone.
  TFilm f;
  f.Size = {100, 80};
  f.Background = 0x800000;
  TFilmTrack box;
  box.KindByte = fkBox;
  box.Duration = 91;
  box.StartPos = {0, 30};
  box.EndPos = {90, 30};
  box.StartWidth = box.EndWidth = box.StartHeight = box.EndHeight = 10;
  box.StartColor = box.EndColor = 0xFFFFFF;
  box.StartBorderColor = box.EndBorderColor = -1;
  f.Tracks = {box};
  fs::create_directories(dir / "src" / "film");
  std::ofstream(dir / "src" / "film" / "op.vcn", std::ios::binary) << WriteFilm(f);
  ASSERT_TRUE(BuildGame(dir));
  ASSERT_TRUE(PlayGame(dir, 200, "", {30, 60, 150}));
  // The box's left edge on screen at a shot: 20 + the film frame, read from the row through it.
  for (int t : {30, 60}) {
    Picture shot;
    ASSERT_TRUE(LoadPicture(ShotFile(dir, t), shot)) << t;
    int left = -1;
    for (int x = 0; x < 160; ++x)
      if (shot.At(x, 45) == 0xFFFFFFu) {
        left = x;
        break;
      }
    ASSERT_GE(left, 20) << "tick " << t;
    EXPECT_EQ(shot.At(left + 9, 45), 0xFFFFFFu);
    EXPECT_EQ(shot.At(left + 10, 45), 0x000080u) << "the background right of the box";
    EXPECT_EQ(shot.At(25, 15), 0x000080u) << "the film's background";
    EXPECT_NE(shot.At(5, 5), 0x000080u) << "outside the cinema";
    // 16 ms a tick: about one film frame a tick, after the start of the game and the film.
    EXPECT_GT(left - 20, t - 12) << "tick " << t;
    EXPECT_LE(left - 20, t) << "tick " << t;
  }
  Picture end;
  ASSERT_TRUE(LoadPicture(ShotFile(dir, 150), end));
  EXPECT_EQ(end.At(20 + 85, 45), 0x000080u) << "the box's track has ended";
  if (!HasFailure() && !std::getenv("VELL_KEEP")) fs::remove_all(dir);
}

}  // namespace
}  // namespace vell
