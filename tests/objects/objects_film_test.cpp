// Motion films moving controls: the film's frame places the control (any frame, forward or
// backward, as playing up to it does), a ".vmq" source of a box plays through the file
// manager to its end, and missing or damaged films leave the control still with a warning.
#include <gtest/gtest.h>

#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/header.h"
#include "common/vrfiles.h"
#include "objects_test_util.h"
#include "player/composition/frms.h"
#include "player/core/trace.h"
#include "player/kinds/vitemex_cinema.h"
#include "player/kinds/vitemex_film.h"
#include "player/kinds/vitemex_particle.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using test::Scene;

// Trace sink that reports itself inactive, drops plain writes and keeps every warning in arrival
// order, so tests can read the newest with warnings.back() or the first with warnings.front().
struct Lines : ITrace {
  bool Active() const override { return false; }
  void Write(const std::string&) override {}
  void Warning(const std::string& line) override { warnings.push_back(line); }
  std::vector<std::string> warnings;
};

// Test fixture for one data folder. The constructor creates it, points the file manager at it,
// sends session warnings to `trace` and installs OpenFilmMotion as the motion factory; the
// destructor undoes all of this and deletes the folder. Tests declare a Folder before their Scene,
// so the scene is destroyed first, while the sink and factory are still set.
struct Folder {
  // The process id in the name keeps test processes running at the same time from sharing one
  // folder.
  fs::path dir = fs::temp_directory_path() / ("vell_objfilm_" + std::to_string(getpid()));
  Lines trace;
  Folder() {
    fs::create_directories(dir);
    VrFileManager().SetDataFolder(dir.string() + "/");
    Session().TraceSink = &trace;
    // With this factory set, giving a control a ".vmq" PR_SOURCE opens a motion film; the
    // destructor resets it to nullptr so it never outlives this folder.
    SetMotionFilmFactory(OpenFilmMotion);
  }
  ~Folder() {
    SetMotionFilmFactory(nullptr);
    Session().TraceSink = nullptr;
    VrFileManager().SetDataFolder("");
    fs::remove_all(dir);
  }
  // The temporary stream is closed at the end of the statement, so the bytes are on disk before
  // the test reads them; binary mode keeps truncated or patched films byte-exact.
  void Put(const std::string& name, const std::string& bytes) { std::ofstream(dir / name, std::ios::binary) << bytes; }
};

// An image track from (10, 20) to (70, 50) over 31 frames, then a box track continuing it down
// to (70, 110) over 10 frames with priority 3; positions relative to the film origin (10, 20).
TFilm PathFilm(bool offset) {
  TFilm f;
  f.Signature = "VellMotion";
  // When true, each position is taken relative to Origin and then added to the motion's own origin
  // (see the (70, 110) - (10, 20) + (40, 30) trace in BoxSourcePlaysToItsEnd).
  f.OffsetPositions = offset;
  f.Origin = {10, 20};
  TFilmTrack a;
  a.Duration = 31;
  a.StartPos = {10, 20};
  a.EndPos = {70, 50};
  TFilmTrack b;
  b.KindByte = fkBox;
  // Parent 0 chains this track to track 0: it starts at frame 31, where track 0 ends, and from
  // track 0's end position, so it needs no StartPos or Start of its own.
  b.Parent = 0;
  b.Duration = 10;
  b.EndPos = {70, 110};
  b.Priority = 3;
  // This wipe lasts 100 frames and sets no positions, so the film is 100 frames long while the
  // moving tracks end at frame 40.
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
  // 100 comes from the wipe track, not from the 31 + 10 frames of the moving tracks.
  EXPECT_EQ(m.FrameCount(), 100);
  EXPECT_TRUE(m.HasPath());
  m.SetOrigin(100, 200);
  // The box track's priority 3 is added to this base while that track is current: 7 + 3 = 10 in
  // frames 31-40, and 7 in the image track.
  m.SetBasePriority(7);
  // The frames jump forward and back (31 to 30, then 0, then 35) to show that each frame is placed
  // on its own, independent of the frame shown before it. At frame 15: 100 + 60 * 15 div 31 = 129
  // and 200 + 30 * 15 div 31 = 214.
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
  // 256 is frame 35's y from the last case, not the box track's end of 290, so a frame past the
  // moving tracks leaves the control untouched.
  EXPECT_EQ(box->MotionY, 256);
  // Without offset positions the film's positions are where the control goes.
  TFilmMotion plain(*box, PathFilm(false));
  // With origin (0, 0) and no offset, frame 40 must give exactly the box track's EndPos.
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
  // Setting the source opens the film through the factory that Folder installed, and attaches the
  // motion at once, before any tick.
  SetProp(*box, PR_SOURCE, TPropValue::OfStr("m.vmq"));
  ASSERT_NE(box->Motion(), nullptr);
  // The first tick shows frame 0, which puts the film origin (10, 20) at the box's own position
  // (40, 30).
  s.Tick();
  EXPECT_EQ(box->MotionX, 40);
  EXPECT_EQ(box->MotionY, 30);
  // The 200-tick bound makes a motion that never finishes fail the test instead of hanging it.
  for (int i = 0; i < 200 && !box->Motion()->Finished(); ++i) s.Tick();
  EXPECT_TRUE(box->Motion()->Finished());
  EXPECT_EQ(box->MotionX, 100);  // (70, 110) - (10, 20) + (40, 30)
  EXPECT_EQ(box->MotionY, 120);
  EXPECT_TRUE(data.trace.warnings.empty());
}

TEST(FilmMotion, MissingAndDamagedFilmsLeaveTheControlStill) {
  Folder data;
  const std::string good = WriteFilm(PathFilm(true));
  // Only the first 40 bytes are kept, so the reader reaches the end of the file partway through a
  // film.
  data.Put("cut.vmq", good.substr(0, 40));
  // The rest of a good film stays intact; only its first 13 bytes change (the signature and the
  // three characters after it), which the loader rejects with the message expected below.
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
    // A film that cannot be opened attaches no motion at all.
    EXPECT_EQ(box->Motion(), nullptr) << c.file;
    s.Tick();
    // MotionX keeps its initial 0 instead of taking the box's position.
    EXPECT_EQ(box->MotionX, 0);
    // The folder and its warnings persist across cases, so only the newest warning belongs to this
    // case.
    ASSERT_FALSE(data.trace.warnings.empty()) << c.file;
    EXPECT_NE(data.trace.warnings.back().find(c.cause), std::string::npos) << data.trace.warnings.back();
  }
}

// A film of 120 frames: a red box sliding right across frames 0-59, then continuing down and
// turning blue across 60-119; a green box over frames 30-89 fading in; loop frame 30.
TFilm BoxFilm(int32_t background = -1) {
  TFilm f;
  f.Size = {100, 80};
  // -1 means no background; the cinema test below shows the film objects then become the cinema's
  // own children.
  f.Background = background;
  // Used by the repeating cinema test: after frame 119, playback resumes at frame 30.
  f.LoopFrame = 30;
  TFilmTrack a;
  a.KindByte = fkBox;
  a.Duration = 60;
  a.StartPos = {0, 0};
  a.EndPos = {60, 0};
  a.StartWidth = a.EndWidth = 10;
  a.StartHeight = a.EndHeight = 10;
  // Colors here are stored blue-high, so 0x0000FF is the red named above; Scene::Pixel and the
  // rendered PNGs report 0xRRGGBB, which is why the expected pixels have their bytes swapped.
  a.StartColor = a.EndColor = 0x0000FF;
  a.StartBorderColor = a.EndBorderColor = -1;
  a.Priority = 2;
  // A copy of track 0 that continues it over frames 60-119, starting where track 0 ends at (60, 0)
  // and moving to (60, 60) while its color changes to 0xFF0000 (blue).
  TFilmTrack b = a;
  b.Parent = 0;
  b.EndPos = {60, 60};
  b.EndColor = 0xFF0000;
  // A copy of track 0 shifted to frames 30-89 and held at (20, 40); priority 1 puts it below the
  // two red/blue tracks.
  TFilmTrack g = a;
  g.Start = 30;
  g.StartPos = g.EndPos = {20, 40};
  g.StartColor = g.EndColor = 0x00FF00;
  g.StartAlpha = 1;
  g.EndAlpha = 255;
  g.Priority = 1;
  f.Tracks = {a, b, g};
  return f;
}

// Snapshot of one track's object: whether it exists, where it is, its color and its alpha. The
// defaulted == lets EXPECT_EQ compare the jumping player with the sequential one.
struct Shown {
  bool present;
  int32_t left, top, color, alpha;
  bool operator==(const Shown&) const = default;
};

// The cast assumes a box, which holds for every track of BoxFilm. A track with no current object
// returns all zeros, so two absent tracks compare equal.
Shown TrackShown(TFilmManager& m, size_t track) {
  auto* box = static_cast<TVellBox*>(m.TrackObject(track));
  if (!box) return {false, 0, 0, 0, 0};
  return {true, box->Left, box->Top, box->Color, box->Alpha};
}

TEST(Cinema, FramesInAnyOrderShowWhatPlayingUpToThemShows) {
  Scene jumped, played;
  // Two managers on separate scenes: `a` jumps straight to each frame, while `b` plays every frame
  // from 0 up to it.
  TFilmManager a(&jumped.list, jumped.list.CurrentBase()), b(&played.list, played.list.CurrentBase());
  a.Load(BoxFilm(), "");
  b.Load(BoxFilm(), "");
  EXPECT_EQ(a.Length(), 120);
  int32_t next = 0;
  // The list includes backward jumps and the track boundaries 59/60 and 89/90.
  for (int32_t frame : {50, 10, 119, 30, 0, 89, 90, 59, 60}) {
    a.Tick(frame);
    if (frame < next) {  // the sequential player starts over for an earlier frame
      b.Clear();
      next = 0;
    }
    // `b` ticks every frame from `next` to `frame`, so it reaches each target only by playing up
    // to it.
    for (; next <= frame; ++next) b.Tick(next);
    for (size_t t = 0; t < 3; ++t) EXPECT_EQ(TrackShown(a, t), TrackShown(b, t)) << "frame " << frame << " track " << t;
    jumped.Tick();  // deferred deletions happen
    played.Tick();
  }
  a.Tick(45);
  // Track 0 is continued by track 1, so it divides by its full 60 frames: 60 * 45 div 60 = 45.
  EXPECT_EQ(TrackShown(a, 0), (Shown{true, 45, 0, 0x0000FF, 255}));
  // Track 1 covers only frames 60-119, so at frame 45 it has no object.
  EXPECT_FALSE(TrackShown(a, 1).present);
  EXPECT_EQ(TrackShown(a, 2), (Shown{true, 20, 40, 0x00FF00, 65}));  // 1 + 15 * 254 div 59
  a.Tick(90);
  EXPECT_EQ(TrackShown(a, 1), (Shown{true, 60, 30, 0x81007E, 255}));  // from the parent's end, halfway
  // At frame 90, track 0 has ended and track 2's frames 30-89 are over, so only track 1 shows.
  EXPECT_FALSE(TrackShown(a, 0).present);
  EXPECT_FALSE(TrackShown(a, 2).present);
}

TEST(Cinema, PlaysItsSourceFromTheClock) {
  // Without a background the film's objects are the cinema's children; with one the film plays
  // on a list of its own that the cinema paints.
  for (int32_t background : {-1, 0x800000}) {
    SCOPED_TRACE("background " + std::to_string(background));
    Folder data;
    data.Put("op.vcn", WriteFilm(BoxFilm(background)));
    Scene s(120, 100);
    s.list.CurrentBase()->Color = 0x00FF00;
    Session().TickDelta = 50;  // three film frames a tick
    // A cinema made by kind, placed on the screen's base so it paints there; the source is set
    // last, after the name, position and end script.
    auto* c = static_cast<TVellCinema*>(CreateByKind(&s.list, LT_CINEMA));
    ASSERT_NE(c, nullptr);
    c->SetParent(s.list.CurrentBase());
    SetProp(*c, PR_NAME, TPropValue::OfStr("cin"));
    SetProp(*c, PR_LEFT, TPropValue::OfInt(10));
    SetProp(*c, PR_TOP, TPropValue::OfInt(5));
    SetProp(*c, PR_ONPLAYEND, TPropValue::OfStr("end.vsb"));
    SetProp(*c, PR_SOURCE, TPropValue::OfStr("op.vcn"));
    EXPECT_EQ(GetProp(*c, PR_COUNT).Int, 120);
    EXPECT_EQ(c->Width, 100);
    EXPECT_EQ(c->Height, 80);
    s.Tick();  // the start: frame 0 twice, then the clock runs
    s.Tick();
    EXPECT_EQ(GetProp(*c, PR_INDEX).Int, 0);
    TVellObject* box = c->Manager()->TrackObject(0);
    ASSERT_NE(box, nullptr);
    if (background < 0) {
      // Without a background, each film object's name starts with "\x01", the cinema's name and
      // "\x01" again, and the object is parented to the cinema.
      EXPECT_EQ(box->Name().substr(0, 5), std::string("\x01" "cin" "\x01"));
      EXPECT_EQ(static_cast<TVellControl*>(box)->Parent(), c);
    } else {
      EXPECT_EQ(box->Name().substr(0, 1), "\x01");
      EXPECT_NE(box->Owner(), &s.list) << "on the film's own list";
    }
    // The cinema sits at (10, 5), so the 10 x 10 box at film (0, 0) covers screen (10-19, 5-14) at
    // frame 0.
    EXPECT_EQ(s.Pixel(12, 7), 0xFF0000u);  // red box at the cinema's corner
    // Screen (50, 50) is film (40, 45), which is empty at frame 0 because the green track only
    // starts at frame 30.
    EXPECT_EQ(s.Pixel(50, 50), background < 0 ? 0x00FF00u : 0x000080u) << "the film's background or the screen";
    EXPECT_EQ(s.Pixel(115, 90), 0x00FF00u) << "outside the cinema: the screen";
    // 10 ticks of 3 film frames each take the film from frame 0 to frame 30.
    for (int i = 0; i < 10; ++i) s.Tick();
    EXPECT_EQ(GetProp(*c, PR_INDEX).Int, 30);
    EXPECT_TRUE(GetProp(*c, PR_PLAYING).Int);
    EXPECT_EQ(s.Pixel(30 + 10 + 5, 0 + 5 + 5), 0xFF0000u) << "frame 30: the red box at (30, 0)";
    // Screen (12, 10) lay inside the box at frame 0; by frame 30 the box has moved to film x 30.
    EXPECT_EQ(s.Pixel(10 + 2, 5 + 5), background < 0 ? 0x00FF00u : 0x000080u) << "where it was";
    int ends = 0;
    // 40 ticks of 3 frames are more than enough to pass frame 119. Events are counted and cleared
    // every tick, so a play-end raised more than once would show as more than one.
    for (int i = 0; i < 40; ++i) {
      s.Tick();
      for (int32_t k = 0; k < s.list.Events().Count(); ++k) ends += s.list.Events().Item(k).EventId == PR_ONPLAYEND;
      s.list.Events().Clear();
    }
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(GetProp(*c, PR_INDEX).Int, 119);
    EXPECT_FALSE(GetProp(*c, PR_PLAYING).Int);
    // Jumping back shows the frame for two ticks before the clock runs again.
    SetProp(*c, PR_INDEX, TPropValue::OfInt(60));
    s.Tick();
    s.Tick();
    EXPECT_EQ(GetProp(*c, PR_INDEX).Int, 60);
    EXPECT_EQ(s.Pixel(60 + 10 + 5, 0 + 5 + 5), 0xFF0000u) << "frame 60: the red box at (60, 0)";
    s.Tick();
    // Once the jumped frame has been shown for two ticks, one running tick advances it by 3
    // frames: 60 + 3.
    EXPECT_EQ(GetProp(*c, PR_INDEX).Int, 63);
    EXPECT_TRUE(data.trace.warnings.empty());
  }
}

TEST(Cinema, RepeatingFilmResumesAtItsLoopFrame) {
  Folder data;
  data.Put("op.vcn", WriteFilm(BoxFilm()));
  Scene s;
  Session().TickDelta = 50;
  auto* c = static_cast<TVellCinema*>(CreateByKind(&s.list, LT_CINEMA));
  SetProp(*c, PR_REPEAT, TPropValue::OfBool(true));
  SetProp(*c, PR_SOURCE, TPropValue::OfStr("op.vcn"));
  std::vector<int32_t> frames;
  // 120 ticks of 3 frames give 360 frames: one 120-frame pass, then loops of 90 frames (30-119),
  // so at least 3 wraps.
  for (int i = 0; i < 120; ++i) {
    s.Tick();
    frames.push_back(GetProp(*c, PR_INDEX).Int);
  }
  int wraps = 0;
  for (size_t i = 1; i < frames.size(); ++i) {
    EXPECT_LE(frames[i], 119);
    if (frames[i] < frames[i - 1]) {
      ++wraps;
      // Each wrap lands between the loop frame 30 and at most one tick's 3 frames past it.
      EXPECT_GE(frames[i], 30) << "tick " << i;
      EXPECT_LE(frames[i], 33) << "tick " << i;
    }
  }
  EXPECT_GE(wraps, 3);
  // A repeating film leaves the event list empty across all its wraps.
  EXPECT_EQ(s.list.Events().Count(), 0);
}

// A script may ask a film for any frame, and a film may last up to 2^31 - 1 frames; the clocks
// hold at most INT32_MAX ms. Beyond that they saturate (the cinema's film ends, a motion holds
// its last reachable frame) instead of wrapping to a negative time.
TEST(FilmClock, FramesBeyondTheClockSaturate) {
  Folder data;
  data.Put("op.vcn", WriteFilm(BoxFilm()));
  TFilm endless;
  endless.Signature = "VellMotion";
  TFilmTrack t;
  // A track this long makes PR_COUNT INT32_MAX - 1, so frame numbers near the top of int32 are
  // valid frames of the film.
  t.Duration = INT32_MAX - 1;
  t.EndPos = {1000, 0};
  endless.Tracks = {t};
  data.Put("long.vmq", WriteFilm(endless));
  constexpr int32_t kLastReachable = 128849019;  // INT32_MAX ms of 60 frames a second
  struct Case {
    int32_t frame;
    int32_t cinema;  // PR_INDEX of a 120-frame cinema two ticks later
    int32_t motion;  // PR_INDEX of a picture playing the long motion three ticks later (two run)
  } cases[] = {
      {60, 60, 62},
      {kLastReachable - 1, 119, kLastReachable},
      {200000000, 119, kLastReachable},
      {INT32_MAX, 119, kLastReachable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    Scene s;
    // 17 ms a tick is about one film frame at 60 frames a second, so in the first case the motion
    // moves from 60 to 62 over its two running ticks.
    Session().TickDelta = 17;
    auto* cin = static_cast<TVellCinema*>(CreateByKind(&s.list, LT_CINEMA));
    SetProp(*cin, PR_SOURCE, TPropValue::OfStr("op.vcn"));
    auto* pic = CreateByKind(&s.list, LT_IMAGES);
    SetProp(*pic, PR_SOURCE, TPropValue::OfStr("long.vmq"));
    // The picture reports the long motion's full length as its frame count, even though its clock
    // cannot reach the later frames.
    ASSERT_EQ(GetProp(*pic, PR_COUNT).Int, INT32_MAX - 1);
    s.Tick();
    SetProp(*cin, PR_INDEX, TPropValue::OfInt(c.frame));
    SetProp(*pic, PR_INDEX, TPropValue::OfInt(c.frame));
    s.Tick();
    s.Tick();
    // The cinema has just finished showing the jumped frame for two ticks. Any frame past its 120
    // frames ends the film at 119.
    EXPECT_EQ(GetProp(*cin, PR_INDEX).Int, c.cinema);
    s.Tick();
    // Every frame from kLastReachable - 1 upward ends at the same last reachable frame instead of
    // going negative.
    EXPECT_EQ(GetProp(*pic, PR_INDEX).Int, c.motion);
  }
  EXPECT_TRUE(data.trace.warnings.empty());
}

TEST(Cinema, SavedStateKeepsTheFrameAndLeavesTheFilmObjectsOut) {
  Folder data;
  data.Put("op.vcn", WriteFilm(BoxFilm()));
  Scene s;
  auto* c = static_cast<TVellCinema*>(CreateByKind(&s.list, LT_CINEMA));
  SetProp(*c, PR_NAME, TPropValue::OfStr("cin"));
  SetProp(*c, PR_SOURCE, TPropValue::OfStr("op.vcn"));
  // A negative volume is clamped to 0, as the next line checks, while 700 is kept as given.
  SetProp(*c, PR_VOLUME, TPropValue::OfInt(-5));
  EXPECT_EQ(c->Volume, 0);
  SetProp(*c, PR_VOLUME, TPropValue::OfInt(700));
  SetProp(*c, PR_INDEX, TPropValue::OfInt(70));
  s.Tick();
  TMemoryStream m;
  s.list.SaveState(m);
  Scene t;
  m.SetPosition(0);
  // 140 is the revision the state is read as; the film objects are not in the stream, only the
  // cinema's source, volume and frame.
  t.list.LoadState(m, 140);
  auto* back = dynamic_cast<TVellCinema*>(t.list.FindObject("cin"));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->Source, "op.vcn");
  EXPECT_EQ(back->Volume, 700);
  t.Tick();
  EXPECT_EQ(GetProp(*back, PR_INDEX).Int, 70);
  int film_objects = 0;
  // At frame 70 track 0 (frames 0-59) is over, while tracks 1 (60-119) and 2 (30-89) are on, so
  // the two boxes are the ones the loaded cinema made on its first tick.
  for (int32_t i = 0; i < t.list.RegistryCount(); ++i) film_objects += t.list.RegistryItem(i)->Kind() == LT_BOX;
  EXPECT_EQ(film_objects, 2) << "the loaded cinema's own objects, none loaded";
}

// A cinema's saved state as a revision r wrote it: the control's part, then the cinema's, each
// field only where that revision had it.
std::string OldCinemaState(int32_t r, bool rewind, bool mute) {
  TMemoryStream m;
  // Small writers over `m`; the fields follow the loader's order, and each `if` on `r` adds a
  // field only from the revision that introduced it.
  auto wi = [&](int32_t v) { WriteInt(m, v); };
  auto ws = [&](const std::string& v) { WriteString(m, v); };
  auto wb = [&](uint8_t v) { WriteByte(m, v); };
  ws("cin");
  wi(0);  // priority
  if (r > 103) wi(0);  // motion priority
  if (r >= 120) ws("");  // tag
  for (int32_t v : {5, 6, 100, 80, 0, 0}) wi(v);
  wb(0);  // PosZoomed
  if (r >= 130) for (int i = 0; i < 4; ++i) wi(0);  // motion and plus
  if (r > 103) {
    for (int i = 0; i < 4; ++i) wi(0);  // clip
    wb(0);  // AniPaused
  }
  wb(1);  // Visible
  wi(-1);  // Color
  for (int32_t v : {0, 0, 1, 1}) wi(v);  // kept rectangle
  wb(0);  // IgnoreMouse
  ws("");  // Cursor
  ws("");  // mouse move
  if (r > 101) ws("");  // mouse in
  for (int i = 0; i < 7; ++i) ws("");
  if (r > 117) {
    wb(0);
    for (int i = 0; i < 5; ++i) ws("");
  }
  wi(0);  // children
  ws("op.vcn");
  wb(0);  // repeat
  wb(0);  // paused
  wb(0);  // auto-scrap
  ws("end.vsb");
  if (r > 103) ws("idle.vsb");
  if (r > 116) {
    // The saved frame exists from revision 117 on; earlier states start the film at frame 0.
    wi(70);  // frame
    wb(rewind);
  }
  if (r > 128) {
    wi(300);  // volume
    wb(mute);
  }
  // The ended flag exists from revision 133 on; a film saved as ended does not run on after
  // loading.
  if (r > 132) wb(1);  // ended
  // Copies exactly m.Size() bytes out of the stream, so the loader test can check that it consumes
  // all of them and no more.
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

TEST(Cinema, StatesOfOlderRevisionsLoadTheirFieldsOnly) {
  Folder data;
  data.Put("op.vcn", WriteFilm(BoxFilm()));
  struct Case {
    int32_t r;
    bool rewind, mute;
    const char* idle;
    int32_t frame;   // PR_INDEX on the first tick after loading
    int32_t volume;
    bool runs;       // the film's time runs on (not saved as ended)
  } cases[] = {
      {101, false, false, "", 0, 1000, true},         {103, false, false, "", 0, 1000, true},
      {104, false, false, "idle.vsb", 0, 1000, true}, {116, false, false, "idle.vsb", 0, 1000, true},
      {117, false, false, "idle.vsb", 70, 1000, true}, {117, true, false, "idle.vsb", 0, 1000, true},
      {128, false, false, "idle.vsb", 70, 1000, true}, {129, false, false, "idle.vsb", 70, 300, true},
      {129, false, true, "idle.vsb", 70, 0, true},     {132, false, false, "idle.vsb", 70, 300, true},
      {133, false, false, "idle.vsb", 70, 300, false}, {145, true, true, "idle.vsb", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("revision " + std::to_string(c.r) + (c.rewind ? " rewind" : "") + (c.mute ? " mute" : ""));
    Scene s;
    auto* cin = static_cast<TVellCinema*>(CreateByKind(&s.list, LT_CINEMA));
    const std::string bytes = OldCinemaState(c.r, c.rewind, c.mute);
    TMemoryStream m;
    m.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    m.SetPosition(0);
    cin->LoadState(m, c.r);
    // The position must equal the size exactly: reading a field that revision never wrote, or
    // skipping one it did write, would leave the stream somewhere else.
    EXPECT_EQ(m.Position(), m.Size()) << "every stored byte read, no more";
    EXPECT_EQ(cin->Name(), "cin");
    EXPECT_EQ(cin->Source, "op.vcn");
    EXPECT_EQ(cin->OnPlayEnd, "end.vsb");
    EXPECT_EQ(cin->OnIdle, c.idle);
    // Before revision 129 nothing stores the volume, and 1000 is expected; a muted state loads as
    // volume 0.
    EXPECT_EQ(cin->Volume, c.volume);
    s.Tick();
    // With rewind set, the saved frame 70 is not used and the film starts at frame 0.
    EXPECT_EQ(GetProp(*cin, PR_INDEX).Int, c.frame);
    for (int i = 0; i < 12; ++i) s.Tick();
    // 12 more ticks must move a running film past its first frame and leave an ended one where it
    // loaded.
    if (c.runs)
      EXPECT_GT(GetProp(*cin, PR_INDEX).Int, c.frame);
    else
      EXPECT_EQ(GetProp(*cin, PR_INDEX).Int, c.frame);
  }
}

TEST(Cinema, MissingOrDamagedFilmPlaysNothing) {
  Folder data;
  // The text after "VellCinema" is not an integer, which gives the "'1x9' is not a valid integer
  // value" warning checked after the loop.
  data.Put("bad.vcn", "VellCinema1x9");
  Scene s;
  for (const char* file : {"none.vcn", "bad.vcn"}) {
    // Both cinemas live in one scene and share one warning list, so each check looks at the newest
    // warning only.
    auto* c = static_cast<TVellCinema*>(CreateByKind(&s.list, LT_CINEMA));
    SetProp(*c, PR_SOURCE, TPropValue::OfStr(file));
    s.Tick();
    EXPECT_EQ(GetProp(*c, PR_COUNT).Int, 0) << file;
    EXPECT_FALSE(GetProp(*c, PR_PLAYING).Int) << file;
    ASSERT_FALSE(data.trace.warnings.empty());
    EXPECT_NE(data.trace.warnings.back().find(file), std::string::npos) << data.trace.warnings.back();
  }
  // After the loop the newest warning comes from bad.vcn.
  EXPECT_NE(data.trace.warnings.back().find("'1x9' is not a valid integer value"), std::string::npos);
}

// ---------------------------------------------------------------- vellc film render

void WritePng(const fs::path& path, uint32_t rgb) {
  // An 8 x 8 RGB image filled with one color, given as 0xRRGGBB and split into its three bytes.
  std::vector<uint8_t> px(8 * 8 * 3);
  for (size_t i = 0; i < px.size(); i += 3) {
    px[i] = static_cast<uint8_t>(rgb >> 16);
    px[i + 1] = static_cast<uint8_t>(rgb >> 8);
    px[i + 2] = static_cast<uint8_t>(rgb);
  }
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = img.height = 8;
  img.format = PNG_FORMAT_RGB;
  ASSERT_TRUE(png_image_write_to_file(&img, path.c_str(), 0, px.data(), 0, nullptr));
}

// 0x00RRGGBB pixels of a PNG, width first.
std::vector<uint32_t> ReadPng(const fs::path& path, int& w) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  // Returns an empty vector on any read failure, so the caller's size check fails instead of
  // reading pixels that were never there.
  if (!png_image_begin_read_from_file(&img, path.c_str())) return {};
  img.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return {};
  w = static_cast<int>(img.width);
  std::vector<uint32_t> out;
  // Packs each RGB triple into 0x00RRGGBB, row by row from the top, so the pixel at (x, y) is
  // out[y * w + x].
  for (size_t i = 0; i + 2 < px.size(); i += 3) out.push_back(uint32_t(px[i]) << 16 | uint32_t(px[i + 1]) << 8 | px[i + 2]);
  return out;
}

int Vellc(const std::string& args) {
  // All output is discarded; only the exit status matters to the tests.
  const int rc = std::system((std::string(VELL_BIN_DIR) + "/vellc " + args + " > /dev/null 2>&1").c_str());
  // A process stopped by a signal gives -1, which matches no expected exit status.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(FilmRender, DrawsTheFrameWithThePlayersObjects) {
  const fs::path dir = fs::temp_directory_path() / ("vell_filmrender_" + std::to_string(getpid()));
  fs::create_directories(dir / "pics");
  WritePng(dir / "r.png", 0xFF0000);
  WritePng(dir / "g.png", 0x00FF00);
  // Two frames of 100 ms (6 film frames each).
  ASSERT_EQ(Vellc("qil from-png " + (dir / "r.png").string() + " " + (dir / "g.png").string() + " -o " +
                  (dir / "pics" / "rg.qil").string() + " --delay 100"),
            0);
  TFilm f;
  f.Size = {40, 30};
  f.Background = 0x800000;  // dark blue
  TFilmTrack img;
  img.Duration = 60;
  img.StartPos = {2, 2};
  img.EndPos = {2, 2};
  // The picture lies in the pics folder beside f.vcn; the path uses a backslash, as film files
  // store it.
  img.File = "pics\\rg.qil";
  TFilmTrack box;
  box.KindByte = fkBox;
  // The box covers frames 10-20 and moves from x 20 to x 30; at frame 13 that is 20 + 10 * 3 div
  // 10 = 23.
  box.Start = 10;
  box.Duration = 11;
  box.StartPos = {20, 10};
  box.EndPos = {30, 10};
  box.StartWidth = box.EndWidth = 4;
  box.StartHeight = box.EndHeight = 4;
  box.StartColor = box.EndColor = 0xFFFFFF;
  box.StartBorderColor = box.EndBorderColor = -1;
  TFilmTrack once = img;  // no duration: one round of the picture's frames
  once.Duration = 0;
  once.StartPos = once.EndPos = {10, 20};
  f.Tracks = {img, box, once};
  std::ofstream(dir / "f.vcn", std::ios::binary) << WriteFilm(f);
  struct Case {
    int frame;
    uint32_t picture;  // at (4, 4)
    int box_left;      // -1: no box
    uint32_t once;     // at (12, 22)
  } cases[] = {{3, 0xFF0000, -1, 0xFF0000}, {8, 0x00FF00, -1, 0x00FF00}, {13, 0xFF0000, 23, 0x000080},
               {20, 0x00FF00, 30, 0x000080}, {60, 0x000080, -1, 0x000080}};
  for (const Case& c : cases) {
    SCOPED_TRACE("frame " + std::to_string(c.frame));
    const fs::path png = dir / ("f" + std::to_string(c.frame) + ".png");
    ASSERT_EQ(Vellc("film render " + (dir / "f.vcn").string() + " --frame " + std::to_string(c.frame) + " -o " + png.string()), 0);
    int w = 0;
    const std::vector<uint32_t> px = ReadPng(png, w);
    ASSERT_EQ(px.size(), 40u * 30u);
    // (4, 4) lies inside the 8 x 8 picture at (2, 2); (12, 22) inside the copy at (10, 20).
    EXPECT_EQ(px[4 * 40 + 4], c.picture);
    EXPECT_EQ(px[22 * 40 + 12], c.once);
    EXPECT_EQ(px[25 * 40 + 35], 0x000080u) << "the background";
    // Row 11 crosses the 4-pixel-high box at y 10-13; x 18-35 spans every left edge it takes, so
    // both its edges and the background beside it are checked.
    for (int x = 18; x < 36; ++x) {
      const bool in = c.box_left >= 0 && x >= c.box_left && x < c.box_left + 4;
      EXPECT_EQ(px[11 * 40 + x], in ? 0xFFFFFFu : 0x000080u) << "x " << x;
    }
  }
  // The command line.
  EXPECT_EQ(Vellc("film render " + (dir / "f.vcn").string() + " -o " + (dir / "x.png").string()), 2);
  // Exit status 2 for a missing or negative --frame; 1 for an input that is not a film and for a
  // data folder that does not exist.
  EXPECT_EQ(Vellc("film render " + (dir / "f.vcn").string() + " --frame -3 -o " + (dir / "x.png").string()), 2);
  EXPECT_EQ(Vellc("film render " + (dir / "r.png").string() + " --frame 1 -o " + (dir / "x.png").string()), 1);
  EXPECT_EQ(Vellc("film render " + (dir / "f.vcn").string() + " --frame 1 --data " + (dir / "none").string() + " -o " +
                  (dir / "x.png").string()),
            1);
  fs::remove_all(dir);
}

// Red on the shown base and blue on the other, then a fade between them over frames 20-39.
TEST(Cinema, WipeTrackFadesToTheOtherBase) {
  TFilm f;
  f.Size = {40, 30};
  f.Background = 0;
  TFilmTrack red;
  red.KindByte = fkBox;
  red.Duration = 60;
  red.StartWidth = red.EndWidth = 40;
  red.StartHeight = red.EndHeight = 30;
  red.StartColor = red.EndColor = 0x0000FF;
  red.StartBorderColor = red.EndBorderColor = -1;
  TFilmTrack blue = red;
  blue.StartColor = blue.EndColor = 0xFF0000;
  // This track's box is drawn on base 1, the base that is not shown, so only the wipe brings it on
  // screen.
  blue.OtherBase = 1;
  TFilmTrack wipe;
  wipe.KindByte = fkWipe;
  // A fade over frames 20-39; before it the shown base's red fills the screen, and after it base 1
  // is shown.
  wipe.WipeKind = 1;  // fade
  wipe.Start = 20;
  wipe.Duration = 20;
  f.Tracks = {red, blue, wipe};
  // Repaints the whole screen, then clears both bases' dirty areas so the next paint starts fresh;
  // the mask drops everything above the 24 color bits.
  const auto pixel = [](TVellBaseList& list) {
    list.CurrentBase()->InvalidateAll();
    list.PaintScreens();
    list.BaseAt(0)->Dirty().Clear();
    list.BaseAt(1)->Dirty().Clear();
    return list.Surface().GetPixel(20, 15) & 0xFFFFFF;
  };
  TVellBaseList played;
  played.SetSize(40, 30);
  TFilmManager m(&played, nullptr);
  m.Load(f, "");
  EXPECT_TRUE(m.HasWipes());
  std::vector<uint32_t> seen(61);
  for (int32_t frame = 0; frame < 60; ++frame) {
    m.Tick(frame);
    played.Tick();
    seen[static_cast<size_t>(frame)] = pixel(played);
  }
  EXPECT_EQ(seen[10], 0xFF0000u);
  EXPECT_EQ(seen[19], 0xFF0000u);
  const uint32_t mid = seen[30];
  // Halfway through the fade both the red and the blue channel are well above zero, so the pixel
  // is a mix of the two bases.
  EXPECT_GT(mid >> 16 & 0xFF, 0x40u) << std::hex << mid;
  EXPECT_GT(mid & 0xFF, 0x40u) << std::hex << mid;
  EXPECT_EQ(seen[45], 0x0000FFu);
  // After the fade, base 1 has become the list's current base.
  EXPECT_EQ(played.CurrentIndex(), 1);
  // Jumps, fresh and backward, show the same.
  for (int32_t frame : {45, 10, 30, 59, 0}) {
    // A new list and manager for each frame, so this jump starts from nothing.
    TVellBaseList jumped;
    jumped.SetSize(40, 30);
    TFilmManager j(&jumped, nullptr);
    j.Load(f, "");
    j.Tick(frame);
    EXPECT_EQ(pixel(jumped), seen[static_cast<size_t>(frame)]) << "fresh jump to " << frame;
    // The same manager jumps back, including to frames before the wipe, so the shown base must
    // switch back too.
    m.Tick(frame);
    played.Tick();
    EXPECT_EQ(pixel(played), seen[static_cast<size_t>(frame)]) << "jump back to " << frame;
  }
}

TEST(Cinema, SoundTrackFollowsTheFilmsVolumeAndSwitch) {
  TFilm f;
  TFilmTrack snd;
  snd.KindByte = fkSound;
  snd.File = "se.ogg";
  snd.Start = 10;
  snd.Duration = 30;
  snd.StartVolume = 800;
  snd.EndVolume = 400;
  snd.StartBalance = -100;
  snd.EndBalance = -100;
  TFilmTrack longer;  // the film goes on after the sound
  longer.KindByte = fkBox;
  longer.Duration = 60;
  f.Tracks = {snd, longer};
  Scene s;
  TFilmManager m(&s.list, s.list.CurrentBase());
  // The prefix is put in front of each track's file name, giving "sounds\\se.ogg" below.
  m.Load(f, "sounds\\");
  // 500 halves every track volume; frame 5 is before the track's start at 10, so no sound object
  // exists yet.
  m.SetVolume(500);
  m.Tick(5);
  EXPECT_EQ(m.TrackObject(0), nullptr);
  m.Tick(10);
  TVellObject* o = m.TrackObject(0);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->Kind(), LT_SOUND);
  EXPECT_EQ(GetProp(*o, PR_SOURCE).Str, "sounds\\se.ogg");
  EXPECT_EQ(GetProp(*o, PR_VOLUME).Int, 400);  // 800 at half the film's volume
  EXPECT_EQ(GetProp(*o, PR_BALANCE).Int, -100);
  m.Tick(25);
  EXPECT_EQ(GetProp(*o, PR_VOLUME).Int, 297);  // (800 - 15 * 400 div 29) / 2
  // Turning sound off pauses the sound object at once, and later ticks keep it paused.
  m.SetSoundEnabled(false);
  EXPECT_TRUE(GetProp(*o, PR_PAUSED).Int);
  m.Tick(26);
  EXPECT_TRUE(GetProp(*o, PR_PAUSED).Int) << "stays paused while sound is off";
  // The sound covers frames 10-39, so at frame 40 its object is gone.
  m.Tick(40);
  EXPECT_EQ(m.TrackObject(0), nullptr) << "the track has ended";
  // A sound track continued by another keeps its sound playing across the boundary.
  TFilmTrack fade = snd;
  // Chained to track 0, this track plays frames 40-69 on track 0's object, starting from its end
  // volume 400.
  fade.Parent = 0;
  fade.EndVolume = 0;
  f.Tracks.push_back(fade);  // frames 40-69
  // Lengthens the box track so the film outlasts both sound tracks.
  f.Tracks[1].Duration = 100;
  // Reloading with an empty prefix keeps the film volume of 500, as the 200 below shows.
  m.Load(f, "");
  m.SetSoundEnabled(true);
  m.Tick(39);
  TVellObject* first = m.TrackObject(0);
  ASSERT_NE(first, nullptr);
  m.Tick(40);
  EXPECT_EQ(m.TrackObject(0), first) << "the same sound";
  EXPECT_EQ(m.TrackObject(2), nullptr);
  // 400 at half volume; TrackObject(2) stays null because the chain's object belongs to its first
  // track.
  EXPECT_EQ(GetProp(*first, PR_VOLUME).Int, 200) << "from the first track's end volume";
  m.Tick(69);
  EXPECT_EQ(GetProp(*first, PR_VOLUME).Int, 0);
  m.Tick(70);
  EXPECT_EQ(m.TrackObject(0), nullptr);
  // Jumping back into frames 40-69 makes a sound object again, still under track 0.
  m.Tick(55);  // back into the second track
  EXPECT_NE(m.TrackObject(0), nullptr);
}

TEST(FilmMotion, ParticlesPlayAMotionSourceToItsLength) {
  Folder data;
  // Particles end when their motion reaches the film's length.
  for (int32_t duration : {3, 400}) {
    // Only the image track is kept, with a length of 3 or 400 frames.
    TFilm f = PathFilm(true);
    f.Tracks.resize(1);
    f.Tracks[0].Duration = duration;
    data.Put("m.vmq", WriteFilm(f));
    Scene s;
    // At 15 ms a tick, 20 ticks are 300 ms, about 18 film frames: long enough for the 3-frame film
    // to end and remove the emitter, and far too short for the 400-frame one.
    Session().TickDelta = 15;
    Session().FrameInterval = 16;
    auto* p = static_cast<TVellParticle*>(CreateByKind(&s.list, LT_PARTICLE));
    SetProp(*p, PR_NAME, TPropValue::OfStr("em"));
    SetProp(*p, PR_WIDTH, TPropValue::OfInt(64));
    SetProp(*p, PR_HEIGHT, TPropValue::OfInt(48));
    SetProp(*p, PR_PARTMOTION, TPropValue::OfInt(PM_SNOW));
    SetProp(*p, PR_PARAM1, TPropValue::OfFloat(0.01));
    SetProp(*p, PR_DURATION, TPropValue::OfInt(32));
    SetProp(*p, PR_SOURCE, TPropValue::OfStr("m.vmq"));
    for (int i = 0; i < 20 && s.list.FindObject("em"); ++i) s.Tick();
    EXPECT_EQ(s.list.FindObject("em") == nullptr, duration == 3) << "a film of " << duration << " frames";
  }
  EXPECT_TRUE(data.trace.warnings.empty());
}

TEST(Cinema, PausingTheFilmHoldsItsEffects) {
  TFilm f;
  TFilmTrack fire;
  fire.KindByte = fkFire;
  fire.Duration = 50;
  fire.StartWidth = fire.EndWidth = 40;
  fire.StartHeight = fire.EndHeight = 30;
  TFilmTrack late = fire;
  late.KindByte = fkParticle;
  late.Start = 20;
  f.Tracks = {fire, late};
  Scene s;
  TFilmManager m(&s.list, s.list.CurrentBase());
  m.Load(f, "");
  m.Tick(0);
  ASSERT_NE(m.TrackObject(0), nullptr);
  EXPECT_FALSE(GetProp(*m.TrackObject(0), PR_PAUSED).Int);
  // The flag pauses every effect object the manager already has, and any it creates while the flag
  // is set.
  m.SetTrackFlag(true);
  EXPECT_TRUE(GetProp(*m.TrackObject(0), PR_PAUSED).Int);
  m.Tick(25);
  ASSERT_NE(m.TrackObject(1), nullptr);
  EXPECT_TRUE(GetProp(*m.TrackObject(1), PR_PAUSED).Int) << "created while paused";
  // Clearing the flag unpauses both objects, the one made before the flag and the one made while
  // it was set.
  m.SetTrackFlag(false);
  EXPECT_FALSE(GetProp(*m.TrackObject(1), PR_PAUSED).Int);
  EXPECT_FALSE(GetProp(*m.TrackObject(0), PR_PAUSED).Int);
}

TEST(Cinema, CaptionTrackShowsItsText) {
  TFilm f;
  TFilmTrack cap;
  cap.KindByte = fkLabel;
  cap.Duration = 10;
  cap.StartPos = {5, 6};
  cap.EndPos = {5, 16};
  cap.Text = SJ("星");
  cap.FontName = "Font";
  cap.FontHeight = 20;
  cap.LineSpacing = 3;
  cap.FontColor = 0x00FFFF;
  cap.FontStyle = 1;
  cap.HAlign = 2;
  cap.StartAlpha = 0;  // plays as opaque
  cap.EndAlpha = 100;
  f.Tracks = {cap};
  Scene s;
  TFilmManager m(&s.list, s.list.CurrentBase());
  m.Load(f, "");
  // Frame 9 is the track's last frame, so the caption stands at EndPos (5, 16) with EndAlpha 100.
  m.Tick(9);
  TVellObject* o = m.TrackObject(0);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->Kind(), LT_LABEL);
  const std::pair<int32_t, int32_t> ints[] = {{PR_LEFT, 5},         {PR_TOP, 16},         {PR_FONTHEIGHT, 20},
                                              {PR_LINESPACE, 3},    {PR_FONTCOLOR, 0x00FFFF}, {PR_FONTSTYLE, 1},
                                              {PR_HALIGN, 2},       {PR_ALPHA, 100}};
  for (auto [id, want] : ints) EXPECT_EQ(GetProp(*o, id).Int, want) << id;
  EXPECT_EQ(GetProp(*o, PR_TEXT).Str, SJ("星"));
  EXPECT_EQ(GetProp(*o, PR_FONTNAME).Str, "Font");
  // At frame 0 the start alpha of 0 comes out as 255 on the same object.
  m.Tick(0);
  EXPECT_EQ(GetProp(*o, PR_ALPHA).Int, 255);
}

TEST(FilmMotion, PictureTrackWithoutADurationLastsOneRoundOfItsFrames) {
  Folder data;
  WritePng(data.dir / "r.png", 0xFF0000);
  WritePng(data.dir / "g.png", 0x00FF00);
  fs::create_directories(data.dir / "m");
  ASSERT_EQ(Vellc("qil from-png " + (data.dir / "r.png").string() + " " + (data.dir / "g.png").string() + " -o " +
                  (data.dir / "m" / "rg.qil").string() + " --delay 100"),
            0);
  TFilm f = PathFilm(false);
  f.Tracks.resize(1);
  // A duration of 0 makes the track last one round of its picture's frames.
  f.Tracks[0].Duration = 0;
  // The name carries no folder: it is found in "m", the film's own folder.
  f.Tracks[0].File = "rg.qil";  // beside the film
  data.Put("m/w.vmq", WriteFilm(f));
  Scene s;
  TVellBox* box = s.Box("b", 0, 0, 4, 4, 0xFF);
  // Opened directly, not through a control's source; the film's path is relative to the data
  // folder and uses a backslash.
  std::unique_ptr<IMotionFilm> film = OpenFilmMotion(*box, "m\\w.vmq");
  ASSERT_NE(film, nullptr);
  // Two picture frames of 100 ms at 60 frames a second are 6 + 6 = 12 film frames.
  EXPECT_EQ(film->FrameCount(), 12);  // two frames of 100 ms
  film->ShowFrame(11);
  // Frame 11 is the last, and PathFilm(false) gives absolute positions, so x is the track's end x,
  // 70.
  EXPECT_EQ(box->MotionX, 70);
  EXPECT_TRUE(data.trace.warnings.empty());
}

TEST(FilmMotion, PictureTrackSizesTheControlByItsFrameAndZoom) {
  Folder data;
  WritePng(data.dir / "r.png", 0xFF0000);
  WritePng(data.dir / "g.png", 0x00FF00);
  ASSERT_EQ(Vellc("qil from-png " + (data.dir / "r.png").string() + " " + (data.dir / "g.png").string() + " -o " +
                  (data.dir / "rg.qil").string() + " --delay 100"),
            0);
  // 8 x 8 frames; over the track's 12 frames (13 for the easing: the box track continues it)
  // the zoom grows to 200 % across and 300 % down; then the box track (no picture) moves the
  // control on without sizing it.
  TFilm f = PathFilm(false);
  f.Tracks.resize(2);
  // Because the box track continues this one, the zoom divides by 12: at frame 5, 256 + 256 * 5
  // div 12 = 362, and 8 * 362 div 256 = 11.
  f.Tracks[0].Duration = 12;
  f.Tracks[0].File = "rg.qil";
  f.Tracks[0].EndZoomX = 2.0;
  f.Tracks[0].EndZoomY = 3.0;
  data.Put("z.vmq", WriteFilm(f));
  Scene s;
  TVellBox* box = s.Box("b", 0, 0, 4, 4, 0xFF);
  std::unique_ptr<IMotionFilm> film = OpenFilmMotion(*box, "z.vmq");
  ASSERT_NE(film, nullptr);
  struct Case {
    int32_t frame, w, h;
  } cases[] = {
      {0, 8, 8},     // 100 %
      {5, 11, 14},   // zooms 362 and 469 (of 256)
      {6, 12, 16},   // the second picture frame
      {11, 15, 22},
      {3, 10, 12},   // backwards
      {20, 10, 12},  // the box track: the size stays
  };
  for (const Case& c : cases) {
    // Frame 20 lies in the box track, which has no picture, so the size stays at the 10 x 12 that
    // frame 3 just set.
    film->ShowFrame(c.frame);
    EXPECT_EQ(box->Width, c.w) << c.frame;
    EXPECT_EQ(box->Height, c.h) << c.frame;
  }
  // A motion without its frames' sizes (its picture could not be read) leaves the size alone.
  TFilmMotion bare(*box, f);
  // Built straight from the TFilm, this motion has no frame sizes, so the 10 x 12 from the cases
  // above stays.
  bare.ShowFrame(11);
  EXPECT_EQ(box->Width, 10);
  EXPECT_EQ(box->Height, 12);
  EXPECT_TRUE(data.trace.warnings.empty());
}

TEST(Cinema, MissingPictureLeavesItsTrackEmptyAndTheFilmPlays) {
  Folder data;
  TFilm f = BoxFilm(0x800000);
  TFilmTrack ghost;
  // A picture track whose file does not exist; it is appended after BoxFilm's three tracks.
  ghost.File = "pics\\none.qil";
  ghost.Duration = 50;
  f.Tracks.push_back(ghost);
  data.Put("op.vcn", WriteFilm(f));
  Scene s(120, 100);
  auto* c = static_cast<TVellCinema*>(CreateByKind(&s.list, LT_CINEMA));
  c->SetParent(s.list.CurrentBase());
  SetProp(*c, PR_SOURCE, TPropValue::OfStr("op.vcn"));
  // The unreadable picture does not change the film's length.
  EXPECT_EQ(GetProp(*c, PR_COUNT).Int, 120);
  s.Tick();
  EXPECT_EQ(s.Pixel(2, 2), 0xFF0000u) << "the box track plays";
  EXPECT_EQ(s.Pixel(60, 60), 0x000080u);
  ASSERT_FALSE(data.trace.warnings.empty());
  // The missing picture's warning is the first one raised, so it is checked with front().
  EXPECT_NE(data.trace.warnings.front().find("none.qil"), std::string::npos) << data.trace.warnings.front();
}

}  // namespace
}  // namespace vell
