// The sound object over a recording media item: the media commands, the fade-out that renames
// the object, the end of playback, missing files and the saved state's rules for short sounds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/bigstreams.h"
#include "common/vrfiles.h"
#include "player/media/dshows.h"
#include "player/kinds/vitemex_media.h"
#include "../objects/objects_test_util.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

// Test double for a media item: every getter and setter only reads or writes the public fields
// below, so a test can check what the sound object sent and can fake the end of playback by
// setting position and ended itself.
template <class Base>
class RecItemOf : public Base {
 public:
  bool GetRepeat() override { return repeat; }
  void SetRepeat(bool on) override { repeat = on; }
  int32_t GetRepeatPos() override { return repeat_pos; }
  void SetRepeatPos(int32_t v) override { repeat_pos = v; }
  int32_t GetPan() override { return pan; }
  int32_t GetVolume() override { return volume; }
  void SetPan(int32_t v) override { pan = v; }
  void SetVolume(int32_t v) override { volume = v; }
  int32_t GetPosition() override { return position; }
  // Seeking also sets the base's end_cleared_ flag back to false and takes the item out of its
  // ended state, so a rewound item can report an end again.
  void SetPosition(int32_t ms) override {
    this->end_cleared_ = false;
    position = ms;
    ended = false;
  }
  int32_t GetLength() override { return length; }
  bool IsEnd() override { return ended; }
  // Counts as playing only while started, not paused and not ended; setting ended = true is enough
  // for the object under test to see the item stop.
  bool IsPlaying() override { return playing && !paused && !ended; }
  bool IsPaused() override { return paused; }
  // Play resumes a paused item as well as starting one, and sets end_cleared_ back to false just
  // as a seek does.
  void Play() override {
    this->end_cleared_ = false;
    playing = true;
    paused = false;
  }
  void Pause() override { paused = true; }
  bool repeat = false, playing = false, paused = false, ended = false;
  // length defaults to 5000 ms; RecManager overwrites it for each item it makes.
  int32_t repeat_pos = 0, pan = 0, volume = 0, position = 0, length = 5000;
};
using RecItem = RecItemOf<TDMediaItem>;

// A 64x48 movie that records where its window is put; its frames are red on the left half and
// blue on the right.
class RecVideo : public RecItemOf<TVideoItem> {
 public:
  explicit RecVideo(bool grab) : grab(grab) {}
  int32_t SourceHeight() override { return 48; }
  int32_t SourceWidth() override { return 64; }
  bool GetVisible() override { return visible; }
  void SetVisible(bool v) override { visible = v; }
  bool NeedsPaint() override { return true; }
  // Keeps the last source and destination rectangles as given, so the window tests compare them
  // field by field.
  void SetRect(const TRect& s, const TRect& d) override {
    source = s;
    dest = d;
  }
  // pitch is in bytes, so each row starts at pixels + y * pitch bytes. Columns 0-31 are red and
  // 32-63 blue, which lets the painting test see where each half of the source lands. A movie made
  // without grab gives no frame.
  bool GetFrame(uint32_t* pixels, int32_t pitch, int32_t w, int32_t h) override {
    if (!grab) return false;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + y * pitch)[x] = x < 32 ? 0xFF0000 : 0x0000FF;
    return true;
  }
  bool grab;
  bool visible = false;
  TRect source{}, dest{};
};

class RecVideoManager : public TVideoManager {
 public:
  // Newest item, or null when none was made; a later restart adds a new item, so Last() then
  // returns the replacement.
  RecVideo* Last() { return items_.empty() ? nullptr : static_cast<RecVideo*>(items_.back().get()); }

 protected:
  // Each movie copies the base's grab_next_ when it is made. The tests expect it to be false for a
  // windowed movie and true when PR_OVERLAY is off.
  std::unique_ptr<TDMediaItem> MakeItem(const std::string&) override { return std::make_unique<RecVideo>(grab_next_); }
};

class RecManager : public TMediaManager {
 public:
  // Length in ms given to the next item made, so the saved-state cases can make short and long
  // sounds.
  int32_t next_length = 5000;
  RecItem* Last() { return items_.empty() ? nullptr : static_cast<RecItem*>(items_.back().get()); }

 protected:
  std::unique_ptr<TDMediaItem> MakeItem(const std::string&) override {
    auto it = std::make_unique<RecItem>();
    it->length = next_length;
    return it;
  }
};

class SoundObject : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name includes the process id, so test processes running at the same time do not
    // share a folder.
    dir_ = fs::temp_directory_path() / ("vell_sound_obj_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    // bgm.ogg only has to exist; the recording items never read it. Any other source name, such as
    // none.ogg, counts as a missing file.
    std::ofstream(dir_ / "bgm.ogg") << "x";
    VrFileManager().SetDataFolder(dir_.string() + "/");
    // Every sound made from here on gets its items from manager_ rather than from a real device.
    SetManagerForTests(&manager_);
    Session().GameClock = 0;
  }
  void TearDown() override {
    SetManagerForTests(nullptr);
    VrFileManager().SetDataFolder("");
    fs::remove_all(dir_);
  }
  TVellSound* NewSound(const std::string& name, const std::string& source) {
    // The sound is made in the scene's list, and name and source are set before any MediaCommand,
    // which needs the source to make its item.
    auto* s = static_cast<TVellSound*>(CreateByKind(&scene_.list, LT_SOUND));
    SetProp(*s, PR_NAME, TPropValue::OfStr(name));
    SetProp(*s, PR_SOURCE, TPropValue::OfStr(source));
    return s;
  }
  fs::path dir_;
  RecManager manager_;
  test::Scene scene_;
};

TEST_F(SoundObject, PlayCommandSetsTheItemUp) {
  TVellSound* s = NewSound("bgm", "bgm.ogg");
  // PR_VOLUME 500 becomes -2500 on the device scale, and balance -20000 is clamped to pan -10000.
  SetProp(*s, PR_VOLUME, TPropValue::OfInt(500));
  SetProp(*s, PR_BALANCE, TPropValue::OfInt(-20000));
  SetProp(*s, PR_REPEAT, TPropValue::OfBool(true));
  SetProp(*s, PR_REPEATPOS, TPropValue::OfInt(250));
  s->MediaCommand(0);
  RecItem* it = manager_.Last();
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(it->volume, -2500);
  EXPECT_EQ(it->pan, -10000) << "balance is clamped";
  EXPECT_TRUE(it->repeat);
  EXPECT_EQ(it->repeat_pos, 250);
  EXPECT_TRUE(it->playing);
  EXPECT_TRUE(GetProp(*s, PR_PLAYING).AsBool());
  EXPECT_EQ(s->MediaState(), 0);
  // Volume 0 is the floor of the device scale, -10000. Pausing must not change the volume.
  SetProp(*s, PR_VOLUME, TPropValue::OfInt(0));
  EXPECT_EQ(it->volume, -10000);
  SetProp(*s, PR_PAUSED, TPropValue::OfBool(true));
  EXPECT_TRUE(it->paused);
  EXPECT_EQ(it->volume, -10000);
}

TEST_F(SoundObject, FadeOutRenamesAndDestroysAfterTheFade) {
  TVellSound* s = NewSound("bgm", "bgm.ogg");
  s->MediaCommand(0);
  SetProp(*s, PR_DELAY, TPropValue::OfInt(1000));
  // Command 3 fades out over PR_DELAY ms. The sound is renamed straight away, so "bgm" is free for
  // a new sound while the old one fades.
  s->MediaCommand(3);
  EXPECT_EQ(s->Name(), std::string("\x01SCRAP_bgm"));
  EXPECT_EQ(scene_.list.FindObject("bgm"), nullptr) << "a new sound may take the old name";
  TVellSound* again = NewSound("bgm", "bgm.ogg");
  EXPECT_EQ(again->Name(), "bgm");
  RecItem* it = manager_.Last();
  ASSERT_NE(it, nullptr);
  // The first Tick only notes the start time; the fade is measured from the clock at that tick
  // (0), so it finishes at 1000.
  EXPECT_FALSE(s->Tick()) << "the first fade step only starts";
  Session().GameClock = 500;
  EXPECT_FALSE(s->Tick());
  Session().GameClock = 1000;
  EXPECT_TRUE(s->Tick()) << "destroyed when the fade is done";
}

TEST_F(SoundObject, FadeInEndsAtTheVolumeSetDuringIt) {
  // Wave item: a fade-in starts halfway (-5000) and rises to the device volume of PR_VOLUME;
  // a new PR_VOLUME during the fade becomes its target (500 gives -2500).
  TVellSound* s = NewSound("bgm", "bgm.ogg");
  SetProp(*s, PR_DELAY, TPropValue::OfInt(1000));
  s->MediaCommand(1);
  RecItem* it = manager_.Last();
  ASSERT_NE(it, nullptr);
  EXPECT_FALSE(s->Tick());
  EXPECT_EQ(it->volume, -10000);
  Session().GameClock = 500;
  s->Tick();
  // Halfway through a 1000 ms fade that starts at -5000: -5000 + 500 * 5000 / 1000 = -2500.
  EXPECT_EQ(it->volume, -5000 + 500 * 5000 / 1000);
  SetProp(*s, PR_VOLUME, TPropValue::OfInt(500));
  Session().GameClock = 1000;
  s->Tick();
  EXPECT_EQ(it->volume, -2500);
  Session().GameClock = 1500;
  s->Tick();
  EXPECT_EQ(it->volume, -2500) << "and stays there";
}

TEST_F(SoundObject, EndOfPlayback) {
  // Ending without autoscrap or repeat posts PR_ONPLAYEND and leaves the position at the end.
  // Autoscrap destroys the sound without posting. Repeat rewinds to 0 and posts nothing.
  struct Case { bool autoscrap, repeat; bool destroyed; bool posted; int32_t position_after; } cases[] = {
      {false, false, false, true, 5000},
      {true, false, true, false, 5000},
      {false, true, false, false, 0},
  };
  for (auto c : cases) {
    TVellSound* s = NewSound("", "bgm.ogg");
    SetProp(*s, PR_ONPLAYEND, TPropValue::OfStr("end.vsb"));
    SetProp(*s, PR_AUTOSCRAP, TPropValue::OfBool(c.autoscrap));
    SetProp(*s, PR_REPEAT, TPropValue::OfBool(c.repeat));
    s->MediaCommand(0);
    RecItem* it = manager_.Last();
    // Fakes the end: the position is at the 5000 ms length and the item reports that it has ended.
    it->position = 5000;
    it->ended = true;
    EXPECT_EQ(s->Tick(), c.destroyed);
    EXPECT_EQ(s->EventPending(PR_ONPLAYEND), c.posted);
    EXPECT_EQ(it->position, c.position_after);
    if (!c.destroyed) {
      // A second Tick after the same end must not post again or report a destroy.
      EXPECT_FALSE(s->Tick()) << "an end is reported once";
    }
  }
}

TEST_F(SoundObject, MissingFileStaysSilentOrGoesWithAutoScrap) {
  TVellSound* quiet = NewSound("a", "none.ogg");
  quiet->MediaCommand(0);
  // A missing file makes no item. Without autoscrap the object stays, silent, with a length
  // (PR_COUNT) of 0.
  EXPECT_EQ(manager_.Last(), nullptr);
  EXPECT_FALSE(quiet->PendingDelete());
  EXPECT_EQ(GetProp(*quiet, PR_COUNT).AsInt(), 0);
  TVellSound* gone = NewSound("b", "none.ogg");
  SetProp(*gone, PR_AUTOSCRAP, TPropValue::OfBool(true));
  gone->MediaCommand(0);
  // With autoscrap the object with the missing file asks to be deleted instead of staying.
  EXPECT_TRUE(gone->PendingDelete());
}

TEST_F(SoundObject, SavedStateRestartsOnlyLongOrRepeatingSounds) {
  // Length and repeat decide whether a loaded sound plays again. A 2000 ms one-shot is saved as
  // stopped, while a 3000 ms one comes back. PR_REWINDONLOAD only moves the restart point from
  // 1200 to 0.
  struct Case { int32_t length; bool repeat, rewind; bool plays_after; int32_t position_after; } cases[] = {
      {2000, false, false, false, 0},     // a short one-shot is saved as stopped
      {3000, false, false, true, 1200},   // longer: resumes where it was
      {3000, false, true, true, 0},       // ... or at 0 with PR_REWINDONLOAD
      {2000, true, false, true, 1200},    // repeating: always resumes
  };
  for (auto c : cases) {
    manager_.next_length = c.length;
    TVellSound* s = NewSound("s", "bgm.ogg");
    SetProp(*s, PR_REPEAT, TPropValue::OfBool(c.repeat));
    SetProp(*s, PR_REWINDONLOAD, TPropValue::OfBool(c.rewind));
    s->MediaCommand(0);
    // Every case is saved 1200 ms into playback.
    manager_.Last()->position = 1200;
    TMemoryStream m;
    s->SaveState(m);
    s->Delete();
    // The scene ticks after the delete, so the item count below is taken once the old sound is
    // gone.
    scene_.Tick();
    size_t before = static_cast<size_t>(manager_.Count());
    m.Seek(0, SeekOrigin::Begin);
    auto* back = static_cast<TVellSound*>(CreateByKind(&scene_.list, LT_SOUND));
    back->LoadState(m, 145);
    // Loading a sound that plays makes a new item. Comparing the counts shows whether playback
    // restarted without reaching into the loaded object.
    bool created = static_cast<size_t>(manager_.Count()) > before;
    EXPECT_EQ(created, c.plays_after) << c.length << " repeat " << c.repeat;
    if (created) {
      EXPECT_EQ(manager_.Last()->position, c.position_after) << c.length;
    }
    back->Delete();
    scene_.Tick();
  }
}

class MovieObject : public SoundObject {
 protected:
  void SetUp() override {
    SoundObject::SetUp();
    std::ofstream(dir_ / "clip.mpg") << "x";
    // Movies get their items from a recording manager in the global media managers. TearDown
    // resets the object list before removing that manager, so the movies are gone before the
    // manager that made their items is destroyed.
    MediaManagers().Video = std::make_unique<RecVideoManager>();
  }
  void TearDown() override {
    scene_.list.Reset();
    MediaManagers().Video.reset();
    SoundObject::TearDown();
  }
  RecVideoManager& Videos() { return static_cast<RecVideoManager&>(*MediaManagers().Video); }
  TVellVideo* NewMovie(const std::string& name, int32_t left, int32_t top) {
    auto* v = static_cast<TVellVideo*>(CreateByKind(&scene_.list, LT_VIDEO));
    SetProp(*v, PR_NAME, TPropValue::OfStr(name));
    SetProp(*v, PR_SOURCE, TPropValue::OfStr("clip.mpg"));
    SetProp(*v, PR_LEFT, TPropValue::OfInt(left));
    SetProp(*v, PR_TOP, TPropValue::OfInt(top));
    return v;
  }
};

// Worked example for "twice as wide": zoom 512 turns the width 64 into 64 * 512 / 256 = 128, so
// dest runs 100-228. With display zoom 200 every coordinate doubles, so 100,50,164,98 becomes
// 200,100,328,196.
TEST_F(MovieObject, WindowFollowsTheObjectItsClipsZoomsAndBase) {
  // Window rectangles worked out from the object's rectangle (source size x zoom / 256), cut
  // by the parent's and its own clip, the source cut in proportion, times the display zoom.
  struct Case {
    const char* what;
    int32_t zoom_x = 256;
    // Cut to the box's 40x30 clip, the movie at 0,0 inside the box at 10,10 shows source 0-40 x
    // 0-30 at 10,10-50,40.
    bool in_clipped_parent = false;  // a box at 10,10 clipping to 40x30 of itself
    // Right and Bottom hold the clip's width and height here, and Right > 0 marks a case that sets
    // its own clip. For {16,8,32,16} the source is 16,8-48,24 and dest starts at 100 + 16 and 50 +
    // 8.
    TRect own_clip{};                // left, top, width, height
    int32_t display_zoom = 100;
    bool hidden = false, on_other_base = false;
    bool shown;
    TRect source, dest;
  } cases[] = {
      {"plain", 256, false, {}, 100, false, false, true, {0, 0, 64, 48}, {100, 50, 164, 98}},
      {"twice as wide", 512, false, {}, 100, false, false, true, {0, 0, 64, 48}, {100, 50, 228, 98}},
      {"parent's clip", 256, true, {}, 100, false, false, true, {0, 0, 40, 30}, {10, 10, 50, 40}},
      {"own clip", 256, false, {16, 8, 32, 16}, 100, false, false, true, {16, 8, 48, 24}, {116, 58, 148, 74}},
      {"own clip, zoomed", 512, false, {0, 0, 64, 48}, 100, false, false, true, {0, 0, 32, 48}, {100, 50, 164, 98}},
      {"display zoom 200", 256, false, {}, 200, false, false, true, {0, 0, 64, 48}, {200, 100, 328, 196}},
      {"invisible", 256, false, {}, 100, true, false, false, {}, {}},
      {"on the other base", 256, false, {}, 100, false, true, false, {}, {}},
  };
  for (const Case& c : cases) {
    scene_.list.SetDisplayZoom(c.display_zoom);
    TVellVideo* v = NewMovie("mv", c.in_clipped_parent ? 0 : 100, c.in_clipped_parent ? 0 : 50);
    if (c.in_clipped_parent) {
      TVellBox* box = scene_.Box("frame", 10, 10, 100, 100, 0);
      SetProp(*box, PR_CLIPWIDTH, TPropValue::OfInt(40));
      SetProp(*box, PR_CLIPHEIGHT, TPropValue::OfInt(30));
      v->SetParent(box);
    }
    // Moving the movie to the other base should leave its window hidden.
    if (c.on_other_base) v->SetParent(scene_.list.OtherBase());
    if (c.own_clip.Right > 0) {
      SetProp(*v, PR_CLIPLEFT, TPropValue::OfInt(c.own_clip.Left));
      SetProp(*v, PR_CLIPTOP, TPropValue::OfInt(c.own_clip.Top));
      SetProp(*v, PR_CLIPWIDTH, TPropValue::OfInt(c.own_clip.Right));
      SetProp(*v, PR_CLIPHEIGHT, TPropValue::OfInt(c.own_clip.Bottom));
    }
    SetProp(*v, PR_ZOOMX, TPropValue::OfInt(c.zoom_x));
    if (c.hidden) SetProp(*v, PR_VISIBLE, TPropValue::OfBool(false));
    v->MediaCommand(0);
    v->Tick();
    RecVideo* it = Videos().Last();
    ASSERT_NE(it, nullptr) << c.what;
    EXPECT_FALSE(it->grab) << c.what << ": a window, no frame grabbing";
    EXPECT_EQ(it->visible, c.shown) << c.what;
    if (c.shown) {
      EXPECT_EQ(it->source, c.source) << c.what;
      EXPECT_EQ(it->dest, c.dest) << c.what;
    }
    // Each case is cleared before the next one, so Last() always refers to this case's movie.
    scene_.list.Reset();
    scene_.Tick();
  }
}

TEST_F(MovieObject, WindowMovesWithTheObjectAndHidesWithIt) {
  TVellVideo* v = NewMovie("mv", 100, 50);
  v->MediaCommand(0);
  RecVideo* it = Videos().Last();
  ASSERT_NE(it, nullptr);
  EXPECT_TRUE(it->visible);
  SetProp(*v, PR_LEFT, TPropValue::OfInt(20));
  // Dest is right, bottom rather than width, height: left 20 + 64 = 84.
  EXPECT_EQ(it->dest, (TRect{20, 50, 84, 98}));
  // Moved along by its parent.
  TVellBox* box = scene_.Box("holder", 5, 5, 10, 10, 0);
  v->SetParent(box);
  SetProp(*box, PR_LEFT, TPropValue::OfInt(30));
  v->Tick();
  // Positions are relative to the parent: box left 30 + 20 = 50, and box top 5 + 50 = 55.
  EXPECT_EQ(it->dest, (TRect{50, 55, 114, 103}));
  SetProp(*box, PR_VISIBLE, TPropValue::OfBool(false));
  v->Tick();
  EXPECT_FALSE(it->visible) << "a hidden parent hides the window";
  SetProp(*box, PR_VISIBLE, TPropValue::OfBool(true));
  v->Tick();
  EXPECT_TRUE(it->visible);
}

TEST_F(MovieObject, WithoutOverlayFramesArePaintedAsThePicture) {
  test::Scene scene(200, 100);
  auto* v = static_cast<TVellVideo*>(CreateByKind(&scene.list, LT_VIDEO));
  SetProp(*v, PR_NAME, TPropValue::OfStr("mv"));
  SetProp(*v, PR_OVERLAY, TPropValue::OfBool(false));
  SetProp(*v, PR_SOURCE, TPropValue::OfStr("clip.mpg"));
  SetProp(*v, PR_LEFT, TPropValue::OfInt(10));
  SetProp(*v, PR_TOP, TPropValue::OfInt(20));
  // With zoom 512 each source column is painted twice, so the picture is 128x48 from x = 10: red
  // covers 10-73 and blue 74-137.
  SetProp(*v, PR_ZOOMX, TPropValue::OfInt(512));
  v->MediaCommand(0);
  RecVideo* it = Videos().Last();
  ASSERT_NE(it, nullptr);
  EXPECT_TRUE(it->grab);
  EXPECT_FALSE(it->visible) << "no window";
  EXPECT_EQ(GetProp(*v, PR_WIDTH).AsInt(), 128);
  EXPECT_EQ(GetProp(*v, PR_HEIGHT).AsInt(), 48);
  // Red source columns 0-31 land on 10-73, blue 32-63 on 74-137.
  struct Case { int x, y; uint32_t want; } cases[] = {
      {10, 20, 0xFF0000}, {73, 67, 0xFF0000}, {74, 20, 0x0000FF}, {137, 67, 0x0000FF}, {138, 40, 0}, {9, 40, 0}};
  for (const Case& c : cases) EXPECT_EQ(scene.Pixel(c.x, c.y), c.want) << c.x << "," << c.y;
  // PR_OVERLAY turned on restarts the movie in a window where it was.
  it->position = 700;
  // Turning overlay on makes a new windowed item (one that does not grab frames) and seeks it to
  // the old item's position, 700.
  SetProp(*v, PR_OVERLAY, TPropValue::OfBool(true));
  RecVideo* again = Videos().Last();
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(again->grab);
  EXPECT_TRUE(again->visible);
  EXPECT_EQ(again->position, 700);
  scene.list.Reset();
}

}  // namespace
}  // namespace vell
