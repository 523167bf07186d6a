// The sequencer through the recording port, driven by the game clock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/midiout.h"
#include "platform/platform.h"
#include "player/core/session.h"
#include "player/media/MidiPlayV.h"
#include "tests/midi/smf_builder.h"
#include "tests/midi/smf_reference.h"

namespace vell {
namespace {

using test::Bytes;
using test::Cat;
using test::Header;
using test::Hex;
using test::kEndOfTrack;
using test::Track;

struct Sent {
  int64_t time;
  std::string hex;
};

class SequencerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (std::filesystem::temp_directory_path() / ("vell_midi_" + std::to_string(getpid()) + "_" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt"))
                .string();
    platform::SetMidiRecordFile(path_);
    Session().MidiGameClock = true;
    clock_ = 1000;
    MidiClockTick(clock_);
  }
  void TearDown() override {
    platform::SetMidiRecordFile("");
    Session().MidiGameClock = false;
    std::remove(path_.c_str());
  }
  // Advances the game clock in frames of 15 ms.
  void RunFor(int64_t ms) {
    for (int64_t end = clock_ + ms; clock_ < end;) MidiClockTick(clock_ += 15);
  }
  std::vector<Sent> Recorded() {
    std::ifstream f(path_);
    std::vector<Sent> out;
    std::string line;
    while (std::getline(f, line)) {
      std::istringstream is(line);
      Sent s;
      is >> s.time;
      std::getline(is >> std::ws, s.hex);
      out.push_back(s);
    }
    return out;
  }
  std::string path_;
  int64_t clock_ = 0;
};

// Real pieces nobody here wrote: every channel message goes out at its time in the file's tempo
// map, within 1 ms, and in the file's order.
TEST_F(SequencerTest, RealFilesPlayAtTheirTempoMapTimes) {
  const std::filesystem::path folder = "/usr/share/planetblupi/music";
  if (!std::filesystem::exists(folder)) GTEST_SKIP() << "package planetblupi-music-midi is not installed";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".mid") continue;
    ++files;
    SCOPED_TRACE(entry.path().string());
    std::vector<uint8_t> bytes = test::ReadFileBytes(entry.path().string());
    test::RefSong ref = test::ReadReference(bytes);
    std::vector<Sent> recorded;
    {
      TMidiPlayV seq;
      ASSERT_TRUE(seq.Open(-1)) << seq.OpenError();
      seq.Load(bytes.data(), bytes.size());
      seq.ResetDevice();
      int64_t start = clock_;
      seq.PlayFrom(0);
      while (!seq.Finished()) RunFor(1000);
      EXPECT_GE(seq.Length(), static_cast<int32_t>(ref.channel.back().ms));
      seq.Stop();
      recorded = Recorded();
      ASSERT_GE(recorded.size(), 1u);
      EXPECT_EQ(recorded.front().hex, "F0 7E 7F 09 01 F7");
      // Channel messages but the volume events (the file's, or the ones put in when it has none).
      std::vector<Sent> notes;
      for (const Sent& s : recorded)
        if (s.hex[0] != 'F' && !(s.hex[0] == 'B' && s.hex.compare(3, 2, "07") == 0) && s.hex.compare(3, 2, "7B") != 0)
          notes.push_back({s.time - start, s.hex});
      std::vector<test::RefEvent> expected;
      for (const test::RefEvent& e : ref.channel)
        if (!((e.bytes[0] & 0xF0) == 0xB0 && e.bytes[1] == 7)) expected.push_back(e);
      ASSERT_EQ(notes.size(), expected.size());
      double worst = 0;
      for (size_t i = 0; i < notes.size(); ++i) {
        ASSERT_EQ(notes[i].hex, Hex(expected[i].bytes)) << "event " << i;
        worst = std::max(worst, std::fabs(notes[i].time - expected[i].ms));
      }
      EXPECT_LE(worst, 1.0);
      // Stopping silences every channel.
      for (int ch = 0; ch < 16; ++ch)
        EXPECT_EQ(recorded[recorded.size() - 16 + ch].hex, Hex({static_cast<uint8_t>(0xB0 + ch), 0x7B, 0x00}));
    }
    std::remove(path_.c_str());
    platform::SetMidiRecordFile(path_);
  }
  EXPECT_GE(files, 5);
}

// Two notes, a controller change between them and an end: 96 ticks = 500 ms.
Bytes SmallPiece() {
  Bytes body = {0x00, 0xC0, 0x05, 0x00, 0xB0, 0x07, 0x64, 0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x00,
                0x00, 0xB0, 0x0A, 0x20, 0x00, 0xB0, 0x07, 0x50, 0x00, 0x90, 0x3E, 0x40, 0x60, 0x80, 0x3E, 0x00};
  return Cat({Header(0, 1, 96), Track(Cat({body, kEndOfTrack}))});
}

TEST_F(SequencerTest, RepeatPlaysAgainFromTheStart) {
  Bytes file = SmallPiece();
  TMidiPlayV seq;
  ASSERT_TRUE(seq.Open(-1));
  seq.Load(file.data(), file.size());
  seq.SetRepeat(true);
  int64_t start = clock_;
  seq.PlayFrom(0);
  RunFor(2400);
  EXPECT_FALSE(seq.Finished());
  seq.Stop();
  std::vector<int64_t> note_on_times;
  for (const Sent& s : Recorded())
    if (s.hex == "90 3C 40") note_on_times.push_back(s.time - start);
  // The piece is 1,000 ms long: the first note comes back every 1,000 ms (a tick of 10 ms at most later).
  ASSERT_GE(note_on_times.size(), 3u);
  EXPECT_EQ(note_on_times[0], 0);
  for (size_t i = 1; i < note_on_times.size(); ++i) {
    EXPECT_GE(note_on_times[i] - note_on_times[i - 1], 1000);
    EXPECT_LE(note_on_times[i] - note_on_times[i - 1], 1010);
  }
  // Each new pass begins with every channel's notes off.
  std::vector<Sent> rec = Recorded();
  int notes_off = 0;
  for (const Sent& s : rec) notes_off += s.hex == "B0 7B 00";
  EXPECT_EQ(notes_off, static_cast<int>(note_on_times.size()));  // one per wrap, one at the stop
}

TEST_F(SequencerTest, SeekingSendsTheControllerStateOfTheNewPosition) {
  Bytes file = SmallPiece();
  TMidiPlayV seq;
  ASSERT_TRUE(seq.Open(-1));
  seq.Load(file.data(), file.size());
  seq.PlayFrom(750);  // into the second note
  std::vector<Sent> rec = Recorded();
  std::vector<std::string> hex;
  for (const Sent& s : rec) hex.push_back(s.hex);
  // Notes off first, then everything before the position except notes.
  ASSERT_EQ(hex.size(), 16u + 4u);
  EXPECT_EQ(hex[0], "B0 7B 00");
  EXPECT_EQ(std::vector<std::string>(hex.begin() + 16, hex.end()),
            (std::vector<std::string>{"C0 05", "B0 07 64", "B0 0A 20", "B0 07 50"}));
  for (const Sent& s : rec) EXPECT_EQ(s.time, clock_);
  // Playing on sends the second note's end, not its start.
  RunFor(600);
  rec = Recorded();
  EXPECT_EQ(rec.back().hex, "80 3E 00");
  EXPECT_TRUE(seq.Finished());
  // Seeking back to the start chases from the beginning again.
  seq.PlayFrom(0);
  EXPECT_EQ(Recorded().size(), rec.size() + 16);
}

TEST_F(SequencerTest, MasterVolumeScalesTheFileVolumes) {
  Bytes file = SmallPiece();
  TMidiPlayV seq;
  ASSERT_TRUE(seq.Open(-1));
  seq.Load(file.data(), file.size());
  seq.SetMaster(7, 50);
  seq.PlayFrom(0);
  RunFor(100);
  seq.SetMaster(7, 25);  // while playing: every channel at once
  RunFor(1000);
  std::vector<std::string> hex;
  for (const Sent& s : Recorded()) hex.push_back(s.hex);
  // 100 x 50 % = 50 (0x32); then 100 x 25 % on channel 0 = 25 (0x19), 127 x 25 % = 31 (0x1F) on the others
  // (their volume defaults to 127); later 0x50 x 25 % = 20 (0x14).
  EXPECT_EQ(hex[1], "B0 07 32");
  auto at = std::find(hex.begin(), hex.end(), "B0 07 19");
  ASSERT_NE(at, hex.end());
  EXPECT_EQ(*(at + 1), "B1 07 1F");
  EXPECT_NE(std::find(hex.begin(), hex.end(), "B0 07 14"), hex.end());
}

TEST_F(SequencerTest, PlayFromBeyondTheEndStartsAtTheFirstEvent) {
  Bytes file = SmallPiece();
  TMidiPlayV seq;
  ASSERT_TRUE(seq.Open(-1));
  seq.Load(file.data(), file.size());
  seq.PlayFrom(60000);
  EXPECT_EQ(seq.Position(), 0);
  RunFor(30);
  std::vector<Sent> rec = Recorded();
  ASSERT_GE(rec.size(), 3u);
  EXPECT_EQ(rec[0].hex, "C0 05");
}

TEST_F(SequencerTest, DamagedFilesPlayWhatWasReadAndEndWithoutStuckNotes) {
  // A note with no end-of-track after its release: the release is the last event and is sent.
  Bytes body = {0x00, 0xB0, 0x07, 0x64, 0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x00};
  Bytes file = Cat({Header(0, 1, 96), Track(body)});
  TMidiPlayV seq;
  ASSERT_TRUE(seq.Open(-1));
  seq.Load(file.data(), file.size());
  seq.PlayFrom(0);
  RunFor(1000);
  EXPECT_TRUE(seq.Finished());
  EXPECT_TRUE(seq.IsPlaying());  // the timer runs on until stopped
  EXPECT_EQ(Recorded().back().hex, "80 3C 00");
}

TEST_F(SequencerTest, StopReleasesTheSustainPedalBeforeAllNotesOff) {
  // Pedal down on channel 2, a note, then a long wait.
  Bytes body = {0x00, 0xB2, 0x40, 0x7F, 0x00, 0x92, 0x3C, 0x40, 0x83, 0x60, 0x82, 0x3C, 0x00};
  Bytes file = Cat({Header(0, 1, 96), Track(Cat({body, kEndOfTrack}))});
  TMidiPlayV seq;
  ASSERT_TRUE(seq.Open(-1));
  seq.Load(file.data(), file.size());
  seq.PlayFrom(0);
  RunFor(100);
  seq.Stop();
  std::vector<Sent> rec = Recorded();
  ASSERT_GE(rec.size(), 17u);
  EXPECT_EQ(rec[rec.size() - 17].hex, "B2 40 00");
  EXPECT_EQ(rec.back().hex, "BF 7B 00");
  // Stopped again: the pedal is up already, only the notes-off messages go out.
  seq.PlayFrom(0);
  seq.Stop();
  EXPECT_EQ(Recorded().size(), rec.size() + 16 + 16);  // seek back to the first event, stop
}

// The live timer thread on the steady clock: the piece plays through in real time.
TEST(SequencerThread, PlaysInRealTime) {
  std::string path = (std::filesystem::temp_directory_path() / ("vell_midi_thread_" + std::to_string(getpid()))).string();
  platform::SetMidiRecordFile(path);
  {
    Bytes body = {0x00, 0xB0, 0x07, 0x64, 0x00, 0x90, 0x3C, 0x40, 0x18, 0x80, 0x3C, 0x00};
    Bytes file = Cat({Header(0, 1, 96), Track(Cat({body, kEndOfTrack}))});  // 125 ms
    TMidiPlayV seq;
    ASSERT_TRUE(seq.Open(-1));
    seq.Load(file.data(), file.size());
    seq.PlayFrom(0);
    for (int i = 0; i < 300 && !seq.Finished(); ++i) platform::SleepMs(5);
    EXPECT_TRUE(seq.Finished());
    seq.Stop();
    EXPECT_FALSE(seq.IsPlaying());
  }
  std::ifstream f(path);
  std::string all((std::istreambuf_iterator<char>(f)), {});
  EXPECT_NE(all.find("80 3C 00"), std::string::npos);
  platform::SetMidiRecordFile("");
  std::remove(path.c_str());
}

// The synthesizer port renders notes into the mix.
TEST(SynthPort, RendersANoteIntoTheMix) {
  std::string message;
  if (platform::FindGmSoundFont(message).empty()) GTEST_SKIP() << message;
  std::string error;
  std::unique_ptr<platform::MidiOut> port = platform::OpenMidiOut(-1, error);
  ASSERT_TRUE(port) << error;
  ASSERT_TRUE(port->RendersAudio());
  auto energy = [&](int frames) {
    std::vector<int32_t> acc(static_cast<size_t>(frames) * 2, 0);
    port->MixInto(acc.data(), frames);
    double e = 0;
    for (int32_t v : acc) e += double(v) * v;
    return e / acc.size();
  };
  EXPECT_EQ(energy(4410), 0.0);
  const uint8_t on[] = {0x90, 0x45, 0x70}, off[] = {0x80, 0x45, 0x00}, notes_off[] = {0xB0, 0x7B, 0x00};
  port->Send(on, 3, 0);
  EXPECT_GT(energy(4410), 1000.0);
  port->Send(off, 3, 0);
  port->Send(notes_off, 3, 0);
  energy(44100 * 2);  // the release
  EXPECT_LT(energy(4410), 1.0);
}

TEST(MidiPorts, TheSynthesizerIsTheDefaultPortAndRecordingReplacesTheList) {
  std::string message;
  std::vector<platform::MidiPortInfo> ports = platform::MidiOutPorts();
  if (!platform::FindGmSoundFont(message).empty()) {
    ASSERT_FALSE(ports.empty());
    EXPECT_EQ(ports[0].kind, platform::MidiPortInfo::kSynth);
    for (size_t i = 1; i < ports.size(); ++i) EXPECT_EQ(ports[i].kind, platform::MidiPortInfo::kSequencer);
  } else {
    EXPECT_NE(message.find("fluid-soundfont-gm"), std::string::npos);
  }
  platform::SetMidiRecordFile("/nonexistent-folder/x.txt");
  ports = platform::MidiOutPorts();
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].kind, platform::MidiPortInfo::kRecording);
  std::string error;
  EXPECT_FALSE(platform::OpenMidiOut(-1, error));
  EXPECT_NE(error.find("/nonexistent-folder/x.txt"), std::string::npos);
  platform::SetMidiRecordFile("");
}

TEST(MidiPorts, TheMapperOpensThePortChosenInTheSettings) {
  std::vector<std::string> names = {"Vell GM Synth", "Synth A (128:0)", "Synth B (129:0)"};
  EXPECT_EQ(MidiMapperIndex(names, "Synth B (129:0)"), 2);
  EXPECT_EQ(MidiMapperIndex(names, "Gone (130:0)"), 0);  // a port no longer there: the synthesizer
  EXPECT_EQ(MidiMapperIndex(names, ""), 0);
}

TEST(MidiPorts, MissingSoundFontNamesThePackage) {
  std::string message;
  EXPECT_TRUE(platform::FindGmSoundFontIn({"/nonexistent/gm.sf2", "/nonexistent/other.sf2"}, message).empty());
  EXPECT_NE(message.find("fluid-soundfont-gm"), std::string::npos);
  EXPECT_EQ(platform::FindGmSoundFontIn({"/nonexistent/gm.sf2", VELL_TEST_SOURCE_DIR "/CMakeLists.txt"}, message),
            VELL_TEST_SOURCE_DIR "/CMakeLists.txt");
}

}  // namespace
}  // namespace vell
