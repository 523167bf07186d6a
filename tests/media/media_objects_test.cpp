// The sound object over a recording media item: the media commands, the fade-out that renames
// the object, the end of playback, missing files and the saved state's rules for short sounds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/bigstreams.h"
#include "common/vrfiles.h"
#include "player/media/dshows.h"
#include "player/objects/vitemex_media.h"
#include "../objects/objects_test_util.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

class RecItem : public TDMediaItem {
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
  void SetPosition(int32_t ms) override {
    end_cleared_ = false;
    position = ms;
    ended = false;
  }
  int32_t GetLength() override { return length; }
  bool IsEnd() override { return ended; }
  bool IsPlaying() override { return playing && !paused && !ended; }
  bool IsPaused() override { return paused; }
  void Play() override {
    end_cleared_ = false;
    playing = true;
    paused = false;
  }
  void Pause() override { paused = true; }
  bool repeat = false, playing = false, paused = false, ended = false;
  int32_t repeat_pos = 0, pan = 0, volume = 0, position = 0, length = 5000;
};

class RecManager : public TMediaManager {
 public:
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
    dir_ = fs::temp_directory_path() / ("vell_sound_obj_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "bgm.ogg") << "x";
    VrFileManager().SetDataFolder(dir_.string() + "/");
    SetManagerForTests(&manager_);
    RegisterMediaKinds();
    GameClock = 0;
  }
  void TearDown() override {
    SetManagerForTests(nullptr);
    VrFileManager().SetDataFolder("");
    fs::remove_all(dir_);
  }
  TVellSound* NewSound(const std::string& name, const std::string& source) {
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
  s->MediaCommand(3);
  EXPECT_EQ(s->Name(), std::string("\x01SCRAP_bgm"));
  EXPECT_EQ(scene_.list.FindObject("bgm"), nullptr) << "a new sound may take the old name";
  TVellSound* again = NewSound("bgm", "bgm.ogg");
  EXPECT_EQ(again->Name(), "bgm");
  RecItem* it = manager_.Last();
  ASSERT_NE(it, nullptr);
  EXPECT_FALSE(s->Tick()) << "the first fade step only starts";
  GameClock = 500;
  EXPECT_FALSE(s->Tick());
  GameClock = 1000;
  EXPECT_TRUE(s->Tick()) << "destroyed when the fade is done";
}

TEST_F(SoundObject, EndOfPlayback) {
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
    it->position = 5000;
    it->ended = true;
    EXPECT_EQ(s->Tick(), c.destroyed);
    EXPECT_EQ(s->EventPending(PR_ONPLAYEND), c.posted);
    EXPECT_EQ(it->position, c.position_after);
    if (!c.destroyed) {
      EXPECT_FALSE(s->Tick()) << "an end is reported once";
    }
  }
}

TEST_F(SoundObject, MissingFileStaysSilentOrGoesWithAutoScrap) {
  TVellSound* quiet = NewSound("a", "none.ogg");
  quiet->MediaCommand(0);
  EXPECT_EQ(manager_.Last(), nullptr);
  EXPECT_FALSE(quiet->PendingDelete());
  EXPECT_EQ(GetProp(*quiet, PR_COUNT).AsInt(), 0);
  TVellSound* gone = NewSound("b", "none.ogg");
  SetProp(*gone, PR_AUTOSCRAP, TPropValue::OfBool(true));
  gone->MediaCommand(0);
  EXPECT_TRUE(gone->PendingDelete());
}

TEST_F(SoundObject, SavedStateRestartsOnlyLongOrRepeatingSounds) {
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
    manager_.Last()->position = 1200;
    TMemoryStream m;
    s->SaveState(m);
    s->Delete();
    scene_.Tick();
    size_t before = static_cast<size_t>(manager_.Count());
    m.Seek(0, SeekOrigin::Begin);
    auto* back = static_cast<TVellSound*>(CreateByKind(&scene_.list, LT_SOUND));
    back->LoadState(m, 145);
    bool created = static_cast<size_t>(manager_.Count()) > before;
    EXPECT_EQ(created, c.plays_after) << c.length << " repeat " << c.repeat;
    if (created) {
      EXPECT_EQ(manager_.Last()->position, c.position_after) << c.length;
    }
    back->Delete();
    scene_.Tick();
  }
}

}  // namespace
}  // namespace vell
