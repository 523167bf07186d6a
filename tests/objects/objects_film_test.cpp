// Motion films moving controls: the film's frame places the control (any frame, forward or
// backward, as playing up to it does), a ".vmq" source of a box plays through the file
// manager to its end, and missing or damaged films leave the control still with a warning.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/vrfiles.h"
#include "objects_test_util.h"
#include "player/composition/frms.h"
#include "player/core/trace.h"
#include "player/objects/vitemex_film.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using test::Scene;

struct Lines : ITrace {
  bool Active() const override { return false; }
  void Write(const std::string&) override {}
  void Warning(const std::string& line) override { warnings.push_back(line); }
  std::vector<std::string> warnings;
};

struct Folder {
  fs::path dir = fs::temp_directory_path() / ("vell_objfilm_" + std::to_string(getpid()));
  Lines trace;
  Folder() {
    fs::create_directories(dir);
    VrFileManager().SetDataFolder(dir.string() + "/");
    InstallTrace(&trace);
    SetMotionFilmFactory(OpenFilmMotion);
  }
  ~Folder() {
    SetMotionFilmFactory(nullptr);
    InstallTrace(nullptr);
    VrFileManager().SetDataFolder("");
    fs::remove_all(dir);
  }
  void Put(const std::string& name, const std::string& bytes) { std::ofstream(dir / name, std::ios::binary) << bytes; }
};

// An image track from (10, 20) to (70, 50) over 31 frames, then a box track continuing it down
// to (70, 110) over 10 frames with priority 3; positions relative to the film origin (10, 20).
TFilm PathFilm(bool offset) {
  TFilm f;
  f.Signature = "VellMotion";
  f.OffsetPositions = offset;
  f.Origin = {10, 20};
  TFilmTrack a;
  a.Duration = 31;
  a.StartPos = {10, 20};
  a.EndPos = {70, 50};
  TFilmTrack b;
  b.KindByte = fkBox;
  b.Parent = 0;
  b.Duration = 10;
  b.EndPos = {70, 110};
  b.Priority = 3;
  TFilmTrack wipe;  // moves nothing
  wipe.KindByte = fkWipe;
  wipe.Duration = 100;
  f.Tracks = {a, b, wipe};
  return f;
}

TEST(FilmMotion, FramePlacesTheControlInAnyOrder) {
  Scene s;
  TVellBox* box = s.Box("b", 5, 5, 10, 10, 0xFF);
  TFilmMotion m(*box, PathFilm(true));
  EXPECT_EQ(m.FrameCount(), 100);
  EXPECT_TRUE(m.HasPath());
  m.SetOrigin(100, 200);
  m.SetBasePriority(7);
  struct Case {
    int32_t frame, x, y, priority;
  } cases[] = {
      {0, 100, 200, 7},  {15, 129, 214, 7}, {40, 160, 290, 10}, {31, 160, 230, 10},
      {30, 158, 229, 7}, {0, 100, 200, 7},  {35, 160, 256, 10},
  };
  for (const Case& c : cases) {
    m.ShowFrame(c.frame);
    EXPECT_EQ(box->MotionX, c.x) << c.frame;
    EXPECT_EQ(box->MotionY, c.y) << c.frame;
    EXPECT_EQ(box->MotionPriority, c.priority) << c.frame;
  }
  // Past every moving track the control stays where the last frame left it.
  m.ShowFrame(60);
  EXPECT_EQ(box->MotionY, 256);
  // Without offset positions the film's positions are where the control goes.
  TFilmMotion plain(*box, PathFilm(false));
  plain.SetOrigin(0, 0);
  plain.ShowFrame(40);
  EXPECT_EQ(box->MotionX, 70);
  EXPECT_EQ(box->MotionY, 110);
}

TEST(FilmMotion, BoxSourcePlaysToItsEnd) {
  Folder data;
  data.Put("m.vmq", WriteFilm(PathFilm(true)));
  Scene s;
  TVellBox* box = s.Box("b", 40, 30, 10, 10, 0xFF);
  SetProp(*box, PR_SOURCE, TPropValue::OfStr("m.vmq"));
  ASSERT_NE(box->Motion(), nullptr);
  s.Tick();
  EXPECT_EQ(box->MotionX, 40);
  EXPECT_EQ(box->MotionY, 30);
  for (int i = 0; i < 200 && !box->Motion()->Finished(); ++i) s.Tick();
  EXPECT_TRUE(box->Motion()->Finished());
  EXPECT_EQ(box->MotionX, 100);  // (70, 110) - (10, 20) + (40, 30)
  EXPECT_EQ(box->MotionY, 120);
  EXPECT_TRUE(data.trace.warnings.empty());
}

TEST(FilmMotion, MissingAndDamagedFilmsLeaveTheControlStill) {
  Folder data;
  const std::string good = WriteFilm(PathFilm(true));
  data.Put("cut.vmq", good.substr(0, 40));
  data.Put("new.vmq", "VellMotion110" + good.substr(13));
  struct Case {
    const char* file;
    std::string cause;
  } cases[] = {
      {"none.vmq", "none.vmq"},
      {"cut.vmq", "cut.vmq: the file ends at byte 40"},
      {"new.vmq", "new.vmq: " + SJ("このバージョンには対応していません")},
  };
  for (const Case& c : cases) {
    Scene s;
    TVellBox* box = s.Box("b", 40, 30, 10, 10, 0xFF);
    SetProp(*box, PR_SOURCE, TPropValue::OfStr(c.file));
    EXPECT_EQ(box->Motion(), nullptr) << c.file;
    s.Tick();
    EXPECT_EQ(box->MotionX, 0);
    ASSERT_FALSE(data.trace.warnings.empty()) << c.file;
    EXPECT_NE(data.trace.warnings.back().find(c.cause), std::string::npos) << data.trace.warnings.back();
  }
}

}  // namespace
}  // namespace vell
