// The wave output's block sizes, format conversions, volume, saturation, loops and end timing;
// the mix-source registry; device volumes, faders and the managers' suspend rules.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/bigstreams.h"
#include "player/media/dshows.h"
#include "platform/platform.h"
#include "player/media/wavouts.h"
#include "player/kinds/vitemex_media.h"
#include "player/core/globals.h"

namespace vell {
namespace {

// Rewinds after writing, so a sound reading from the stream starts at its first byte.
std::unique_ptr<TMemoryStream> StreamOf(const std::vector<uint8_t>& bytes) {
  auto s = std::make_unique<TMemoryStream>();
  s->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  s->Seek(0, SeekOrigin::Begin);
  return s;
}

// Little-endian 16-bit samples: low byte first.
std::vector<uint8_t> Pcm16(std::initializer_list<int16_t> samples) {
  std::vector<uint8_t> b;
  for (int16_t v : samples) {
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  }
  return b;
}

class WavOutTest : public ::testing::Test {
 protected:
  // The mix is driven by WavOutFixedTick instead of real time. TearDown also clears the global
  // wave output set by some tests.
  void SetUp() override { SetWavOutFixedClock(true); }
  void TearDown() override {
    SetTheWavOut(nullptr);
    SetWavOutFixedClock(false);
  }
  // Mixes frames of one sound alone.
  std::vector<int16_t> MixAlone(TWavOut& out, int frames) {
    // Output is interleaved stereo, two int16 values per frame.
    std::vector<int16_t> block(static_cast<size_t>(frames) * 2);
    out.MixBlock(block.data(), frames);
    return block;
  }
};

TEST_F(WavOutTest, BlockIsOneDelayTimeOfOutput) {
  // A block holds delay ms of 44100 Hz 16-bit stereo: 100 ms is 4410 frames * 4 bytes = 17640.
  struct Case { int32_t delay; int32_t bytes; } cases[] = {{100, 17640}, {500, 88200}, {300, 52920}};
  for (auto c : cases) EXPECT_EQ(TWavOut(c.delay).BlockBytes(), c.bytes) << c.delay;
}

// Eight-bit samples are centred on 128 and scaled by 256: 138 gives 2560, 0 gives -32768 and 255
// gives 32512. A 22050 Hz frame is used twice, and mono is copied to both sides.
TEST_F(WavOutTest, FormatsConvertToStereo44100) {
  // Source frames: L = 1000 + i, R = -1000 - i (16-bit); 8-bit: 128 + 10 i and 128 - 10 i.
  struct Case {
    const char* what;
    TWaveFormat f;
    std::vector<uint8_t> src;
    std::vector<int16_t> want;  // first output frames, L R L R ...
  } cases[] = {
      {"stereo 44100 16", {1, 2, 44100, 16}, Pcm16({1000, -1000, 1001, -1001}), {1000, -1000, 1001, -1001}},
      {"mono 44100 16", {1, 1, 44100, 16}, Pcm16({1000, 1001}), {1000, 1000, 1001, 1001}},
      {"stereo 22050 16 keeps sides apart", {1, 2, 22050, 16}, Pcm16({1000, -1000, 1001, -1001}),
       {1000, -1000, 1000, -1000, 1001, -1001, 1001, -1001}},
      {"stereo 44100 8", {1, 2, 44100, 8}, {138, 118}, {2560, -2560}},
      {"mono 44100 8", {1, 1, 44100, 8}, {138, 148}, {2560, 2560, 5120, 5120}},
      {"stereo 22050 8", {1, 2, 22050, 8}, {138, 118}, {2560, -2560, 2560, -2560}},
      {"mono 22050 16", {1, 1, 22050, 16}, Pcm16({1000, 1001}), {1000, 1000, 1000, 1000, 1001, 1001, 1001, 1001}},
      {"mono 22050 8", {1, 1, 22050, 8}, {0, 255}, {-32768, -32768, -32768, -32768, 32512, 32512, 32512, 32512}},
  };
  for (auto& c : cases) {
    int frames = static_cast<int>(c.want.size() / 2);
    std::vector<int16_t> out(c.want.size());
    ASSERT_TRUE(ConvertToOutput(c.f, c.src.data(), frames, out.data())) << c.what;
    EXPECT_EQ(out, c.want) << c.what;
  }
  // 48000 Hz is not accepted: the conversion fails rather than writing output.
  EXPECT_FALSE(ConvertToOutput(TWaveFormat{1, 2, 48000, 16}, nullptr, 4, nullptr));
  // Eight output frames at 44100 need 4 source frames of a 22050 Hz 8-bit mono sound, which is one
  // byte each.
  EXPECT_EQ(SourceBytesFor(TWaveFormat{1, 1, 22050, 8}, 8), 4u);
}

TEST_F(WavOutTest, VolumeScalesAndFullScaleSumsSaturate) {
  TWavOut out(100);
  auto a = StreamOf(Pcm16({20000, -20000, 20000, -20000}));
  auto b = StreamOf(Pcm16({20000, -20000, 20000, -20000}));
  TWaveFormat f{1, 2, 44100, 16};
  TWavBuffer* sa = out.AddSound(f, a.get());
  TWavBuffer* sb = out.AddSound(f, b.get());
  sa->Play();
  sb->Play();
  // 20000 + 20000 = 40000 is out of int16 range, so the sum must clamp to 32767 (and -32768)
  // rather than wrap around to a negative value.
  std::vector<int16_t> m = MixAlone(out, 2);
  EXPECT_EQ(m[0], 32767) << "two sounds clip instead of wrapping";
  EXPECT_EQ(m[1], -32768);

  // 256 and 255 both leave the sample as it is, 128 halves it and 0 silences it.
  struct Case { int32_t volume; int16_t want; } cases[] = {{256, 20000}, {255, 20000}, {128, 10000}, {0, 0}};
  for (auto c : cases) {
    out.RemoveSound(sb);
    sa->SetPosition(0);
    sa->SetVolume(c.volume);
    sa->Play();        // an ended sound plays again from its position
    // The block after a volume change ramps toward the new value, so it is mixed and thrown away
    // before the sound is rewound and measured at the steady level.
    MixAlone(out, 1);  // the block where the volume ramps to its new value
    sa->SetPosition(0);
    sa->Play();
    std::vector<int16_t> v = MixAlone(out, 2);
    EXPECT_EQ(v[0], c.want) << c.volume;
    sb = nullptr;
  }
}

TEST_F(WavOutTest, LoopReadsOnFromTheLoopStart) {
  TWavOut out(100);
  auto s = StreamOf(Pcm16({1, -1, 2, -2, 3, -3}));
  TWavBuffer* b = out.AddSound(TWaveFormat{1, 2, 44100, 16}, s.get());
  b->Loop = true;
  // LoopStart is in bytes; one 16-bit stereo frame is 4 bytes.
  b->LoopStart = 4;  // the second frame
  b->Play();
  std::vector<int16_t> m = MixAlone(out, 6);
  // Three frames play, then reading goes back to frame 1, so the last three frames are 2,-2 3,-3
  // 2,-2 and the sound never ends.
  EXPECT_EQ(m, (std::vector<int16_t>{1, -1, 2, -2, 3, -3, 2, -2, 3, -3, 2, -2}));
  EXPECT_FALSE(b->Ended);
}

TEST_F(WavOutTest, FinishedTwoDelaysAfterTheLastMix) {
  TWavOut out(100);
  SetTheWavOut(&out);
  auto s = StreamOf(Pcm16({5, 5}));
  TWavBuffer* b = out.AddSound(TWaveFormat{1, 2, 44100, 16}, s.get());
  b->Play();
  int32_t clock = 0;
  WavOutFixedTick(clock += 20);  // mixes the whole sound
  EXPECT_TRUE(b->Ended);
  uint32_t last = b->LastMix;
  // Finished once more than 2 x 100 + 10 ms have passed since the last mix.
  while (WavOutFixedFrames() * 1000 / 44100 <= last + 210) {
    EXPECT_FALSE(b->Finished()) << clock;
    WavOutFixedTick(clock += 5);
  }
  WavOutFixedTick(clock += 5);
  EXPECT_TRUE(b->Finished());
}

// A sound device of the tests: takes what it is given as played at once, and can be unplugged.
class FakeDevice : public platform::IAudioOut {
 public:
  FakeDevice(std::atomic<int64_t>& frames, std::atomic<bool>& lost) : frames_(frames), lost_(lost) {}
  // Counts frames as played at once, and QueuedFrames stays 0, so the mixing thread always has
  // room to queue more.
  void Queue(const int16_t*, int count) override { frames_ += count; }
  int QueuedFrames() override { return 0; }
  bool Lost() override { return lost_; }

 private:
  std::atomic<int64_t>& frames_;
  std::atomic<bool>& lost_;
};

// Waits up to five seconds for the mixing thread to make what is asked true.
template <typename F>
bool Eventually(F done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

TEST(WavOutDevices, LostDeviceIsLetGoAndTheNextOneTakesOver) {
  SetWavOutFixedClock(false);
  std::atomic<int64_t> frames[2] = {0, 0};
  std::atomic<bool> lost[2] = {false, false};
  std::atomic<int> opened{0};
  // The factory hands out two devices sharing the test's counters and flags; a third request fails
  // and returns null with an error text.
  platform::SetAudioOutFactory([&](std::string& error) -> std::unique_ptr<platform::IAudioOut> {
    const int i = opened++;
    if (i >= 2) {
      error = "no more devices";
      return nullptr;
    }
    return std::make_unique<FakeDevice>(frames[i], lost[i]);
  });
  {
    TWavOut out(40);
    ASSERT_TRUE(out.Open(true));
    EXPECT_TRUE(Eventually([&] { return frames[0] > 0; }));
    // Another device going away, or one arriving, leaves the one in use alone.
    out.DeviceRemoved();
    out.DeviceAdded();
    EXPECT_TRUE(out.HasDevice());
    // opened stays 1: neither DeviceRemoved nor DeviceAdded reopened a device that still works.
    EXPECT_EQ(opened, 1);
    // Unplugged: the thread lets it go by itself, and the mix goes on without it.
    lost[0] = true;
    EXPECT_TRUE(Eventually([&] { return !out.HasDevice(); }));
    EXPECT_TRUE(out.DeviceLost());
    EXPECT_TRUE(out.ThreadRunning());
    const int64_t played = frames[0];
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // Once the device is lost, nothing more reaches it, while ThreadRunning shows the mix still
    // going.
    EXPECT_EQ(frames[0], played);
    // The next device that appears takes over.
    out.DeviceAdded();
    EXPECT_TRUE(out.HasDevice());
    EXPECT_FALSE(out.DeviceLost());
    EXPECT_TRUE(Eventually([&] { return frames[1] > 0; }));
    out.Close();
  }
  platform::SetAudioOutFactory(nullptr);
}

class ConstantSource : public IMixSource {
 public:
  explicit ConstantSource(int32_t v) : v_(v) {}
  // Adds v_ to both channels of each frame and counts its calls, so a test can see each source
  // added only once per mix.
  void MixInto(int32_t* acc, int frames) override {
    for (int i = 0; i < 2 * frames; ++i) acc[i] += v_;
    ++calls;
  }
  int calls = 0;

 private:
  int32_t v_;
};

TEST_F(WavOutTest, RegisteredSourcesJoinTheMix) {
  TWavOut out(100);
  ConstantSource a(100), b(-30);
  RegisterMixSource(&a);
  RegisterMixSource(&b);
  RegisterMixSource(&a);  // once only
  std::vector<int16_t> m = MixAlone(out, 3);
  // 100 - 30 = 70 on every sample. calls == 1 shows the second registration of a was ignored.
  EXPECT_EQ(m, std::vector<int16_t>(6, 70));
  EXPECT_EQ(a.calls, 1);
  UnregisterMixSource(&b);
  EXPECT_EQ(MixAlone(out, 1), std::vector<int16_t>(2, 100));
  UnregisterMixSource(&a);
  EXPECT_EQ(MixAlone(out, 1), std::vector<int16_t>(2, 0));
}

TEST(MediaVolumes, PropertyVolumeOnTheDeviceScale) {
  // Wave volumes above 0 map as -5000 + 5 * v (1 gives -4995, 500 gives -2500) and MIDI as -10000
  // + 10 * v. A value of 0 or below gives -10000, and anything above 1000 gives 0.
  struct Case { int32_t v; bool midi; int32_t want; } cases[] = {
      {0, false, -10000}, {-5, false, -10000}, {1, false, -4995}, {500, false, -2500},
      {1000, false, 0},   {1500, false, 0},    {1, true, -9990},  {1000, true, 0},
  };
  for (auto c : cases) EXPECT_EQ(DeviceVolume(c.v, c.midi), c.want) << c.v << " midi " << c.midi;
}

// An item that only records.
class FakeItem : public TDMediaItem {
 public:
  explicit FakeItem(bool midi = false) : midi_(midi) {}
  bool GetRepeat() override { return false; }
  void SetRepeat(bool) override {}
  int32_t GetPan() override { return 0; }
  int32_t GetVolume() override { return volume; }
  void SetPan(int32_t) override {}
  void SetVolume(int32_t v) override { volume = v; }
  int32_t GetPosition() override { return 0; }
  void SetPosition(int32_t) override {}
  int32_t GetLength() override { return 1000; }
  bool IsEnd() override { return false; }
  bool IsPlaying() override { return playing; }
  bool IsPaused() override { return paused; }
  void Play() override {
    playing = true;
    paused = false;
  }
  void Pause() override { paused = true; }
  bool IsMidi() const override { return midi_; }
  int32_t volume = 0;
  bool playing = false, paused = false;

 private:
  bool midi_;
};

TEST(MediaFaders, FadeInAndOutFollowTheGameClock) {
  struct Step { int32_t t; int32_t want; bool done; };
  struct Case {
    const char* what;
    bool midi, fade_in;
    int32_t start_volume;
    std::vector<Step> steps;
  } cases[] = {
      // A wave fade-in starts halfway: -5000 toward 0 over 500 ms.
      {"wave fade-in", false, true, 0, {{0, -5000, false}, {250, -2500, false}, {499, -10, false}, {500, 0, true}}},
      // MIDI fades over the whole range.
      {"midi fade-in", true, true, 0, {{0, -10000, false}, {250, -5000, false}, {500, 0, true}}},
      // A wave fade-out ends halfway, then its owner goes.
      {"wave fade-out", false, false, 0, {{0, 0, false}, {250, -2500, false}, {500, -2500, true}}},
  };
  for (auto& c : cases) {
    FakeItem item(c.midi);
    item.volume = c.start_volume;
    std::unique_ptr<TVellMixer> m;
    if (c.fade_in) m = std::make_unique<TVellMixerFadein>(&item, 0, 500);
    else m = std::make_unique<TVellMixerFadeout>(&item, 500);
    Session().GameClock = 1000;
    // The first Step only records the start time. A fade-in also starts the item playing at
    // -10000.
    EXPECT_FALSE(m->Step()) << c.what << ": the first step only starts";
    if (c.fade_in) {
      EXPECT_EQ(item.volume, -10000) << c.what;
      EXPECT_TRUE(item.playing) << c.what;
    }
    for (auto s : c.steps) {
      Session().GameClock = 1000 + s.t;
      EXPECT_EQ(m->Step(), s.done) << c.what << " t=" << s.t;
      EXPECT_EQ(item.volume, s.want) << c.what << " t=" << s.t;
    }
  }
  // GameClock is shared by every test, so it is set back to 0.
  Session().GameClock = 0;
}

class FakeManager : public TMediaManager {
 protected:
  std::unique_ptr<TDMediaItem> MakeItem(const std::string&) override { return std::make_unique<FakeItem>(); }
};

TEST(MediaManagers, SuspendPausesOnlyWhatPlaysAndResumeRestartsIt) {
  FakeManager m;
  auto* playing = static_cast<FakeItem*>(m.Add("a.wav"));
  auto* paused = static_cast<FakeItem*>(m.Add("b.wav"));
  playing->Play();
  paused->Play();
  paused->Pause();
  m.Suspend();
  EXPECT_TRUE(playing->paused);
  // A second Suspend must not mark the paused item too, or Resume would start it.
  m.Suspend();  // twice: no change of the resume marks
  m.Resume();
  EXPECT_FALSE(playing->paused);
  EXPECT_TRUE(paused->paused) << "paused before, stays paused";
  // Disabling the manager pauses its items, Resume does nothing while it is off, and enabling it
  // again restarts what was playing.
  m.SetEnabled(false);
  EXPECT_TRUE(playing->paused);
  m.Resume();  // disabled: nothing
  EXPECT_TRUE(playing->paused);
  m.SetEnabled(true);
  EXPECT_FALSE(playing->paused);
}

TEST(MediaManagers, SourcesGoToTheirManagerByExtension) {
  MediaManagers().Wmp = std::make_unique<TWmpManager>();
  MediaManagers().Ogg = std::make_unique<TOggManager>(true);
  MediaManagers().Cdda = std::make_unique<TCddaManager>();
  MediaManagers().Midi = std::make_unique<TMidiManager>();
  struct Case { const char* name; TMediaManager* want; } cases[] = {
      {"bgm\\a.OGG", MediaManagers().Ogg.get()}, {"se.wav", MediaManagers().Ogg.get()},
      {"x.wma", MediaManagers().Wmp.get()},      {"x.asf", MediaManagers().Wmp.get()},
      {"x.wmv", MediaManagers().Wmp.get()},      {"m.mid", MediaManagers().Midi.get()},
      {"m.sgt", MediaManagers().Midi.get()},     {"CD_3", MediaManagers().Cdda.get()},
      {"cd_3", nullptr},                         {"x.mp3", nullptr},
      {"dir.ogg\\file", nullptr},
  };
  // Extensions match in any case, and .wav goes to the Ogg manager. Only "CD_3" in capitals goes
  // to the CD manager. The extension must be on the file, not on a folder: "dir.ogg\\file" matches
  // no manager.
  for (auto c : cases) EXPECT_EQ(ManagerForSource(c.name), c.want) << c.name;
  // The mapper first, then the sequencer's own ports.
  TMidiManager& midi = *MediaManagers().Midi;
  ASSERT_FALSE(midi.Devices().empty());
  EXPECT_EQ(midi.Devices()[0], SJ("MIDIマッパー"));
  size_t ports = midi.Sequencer() ? midi.Sequencer()->PortNames().size() : 0;
  // One fixed first entry plus one per port of the sequencer, or just the one entry when there is
  // no sequencer.
  EXPECT_EQ(midi.Devices().size(), 1 + ports);
  // Puts the global managers back to an empty set for the tests that follow.
  MediaManagers() = TMediaManagers();
}

}  // namespace
}  // namespace vell
