// A MIDI port that goes away under a live sequencer: its own timer thread sends, the mixing
// thread pulls the synthesizer, and the port is swapped between them (labelled threaded, so
// that the ThreadSanitizer run covers the swap).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/midiout.h"
#include "platform/platform.h"
#include "player/core/session.h"
#include "player/media/MidiPlayV.h"
#include "player/media/wavouts.h"
#include "tests/midi/smf_builder.h"

namespace vell {
namespace {

// A sound device that counts the frames it is given that are not near silence.
class LoudnessDevice : public platform::IAudioOut {
 public:
  explicit LoudnessDevice(std::atomic<int64_t>& loud) : loud_(loud) {}
  void Queue(const int16_t* frames, int count) override {
    int64_t n = 0;
    for (int i = 0; i < count; ++i) n += std::abs(frames[2 * i]) > 300 || std::abs(frames[2 * i + 1]) > 300;
    loud_ += n;
  }
  int QueuedFrames() override { return 0; }

 private:
  std::atomic<int64_t>& loud_;
};

template <typename F>
bool Eventually(F done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

int Resets(const std::string& record) {
  std::ifstream in(record);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int n = 0;
  for (size_t at = text.find("F0 7E 7F 09 01 F7"); at != std::string::npos; at = text.find("F0 7E 7F 09 01 F7", at + 1))
    ++n;
  return n;
}

TEST(MidiPortRemoval, LiveSequencerGoesOnOnTheSynthesizerInTheMix) {
  std::string message;
  if (platform::FindGmSoundFont(message).empty()) GTEST_SKIP() << message;
  const std::string record = (std::filesystem::temp_directory_path() /
                              ("vell_midi_devices_" + std::to_string(getpid()) + ".txt"))
                                 .string();
  // The recording port with the synthesizer playing behind it: what the port is sent is seen,
  // and what the synthesizer renders reaches the mix.
  platform::SetMidiRecordFile(record, true);
  Session().MidiGameClock = false;
  Session().FixedAudioClock = false;
  std::atomic<int64_t> loud{0};
  platform::SetAudioOutFactory([&](std::string&) -> std::unique_ptr<platform::IAudioOut> {
    return std::make_unique<LoudnessDevice>(loud);
  });
  {
    // A note every quarter second on a piano, for ever.
    using namespace test;
    Bytes body = {0x00, 0xC0, 0x00, 0x00, 0xB0, 0x07, 0x7F};
    for (int i = 0; i < 8; ++i) {
      Bytes on = {0x00, 0x90, 0x3C, 0x7F}, off = {0x81, 0x70, 0x80, 0x3C, 0x00};  // 240 ticks later
      body.insert(body.end(), on.begin(), on.end());
      body.insert(body.end(), off.begin(), off.end());
    }
    body.insert(body.end(), kEndOfTrack.begin(), kEndOfTrack.end());
    const Bytes file = Cat({Header(0, 1, 480), Track(body)});

    TWavOut out(40);
    ASSERT_TRUE(out.Open(true));
    TMidiPlayV seq;
    ASSERT_TRUE(seq.Open(-1)) << seq.OpenError();
    seq.Load(file.data(), file.size());
    seq.SetRepeat(true);
    seq.PlayFrom(0);
    EXPECT_TRUE(Eventually([&] { return loud > 4410; })) << "the synthesizer is not heard";
    const int resets = Resets(record);

    MidiPortRemoved();
    // The new port gets a reset of its own, then the piece goes on there and is heard.
    EXPECT_TRUE(Eventually([&] { return Resets(record) > resets; }));
    const int64_t before = loud;
    EXPECT_TRUE(Eventually([&] { return loud > before + 4410; })) << "silent after the port went away";
    EXPECT_TRUE(seq.IsPlaying());
    seq.Close();
    out.Close();
  }
  platform::SetAudioOutFactory(nullptr);
  platform::SetMidiRecordFile("");
  std::remove(record.c_str());
}

}  // namespace
}  // namespace vell
