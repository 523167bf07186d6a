// Devices that come and go while a game plays, headless: the sound device unplugged and another
// plugged in (the captured mix is the device), the MIDI port unplugged (the recording port
// shows what the new port is sent), and the medium taken out (scripted, and for real: the
// folder removed under a running player).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/testgame.h"
#include "tests/midi/smf_builder.h"

namespace fs = std::filesystem;

namespace {

using vell::testing::Result;
using vell::testing::RunCmd;

const std::string kBin = VELL_BIN_DIR;

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// A second of a 440 Hz tone, 44,100 Hz 16-bit stereo.
void WriteTone(const fs::path& p) {
  const uint32_t frames = 44100, bytes = frames * 4;
  std::vector<uint8_t> b;
  auto put = [&b](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  put(36 + bytes, 4);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(16, 4), put(1, 2), put(2, 2), put(44100, 4), put(44100 * 4, 4), put(4, 2), put(16, 2);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  put(bytes, 4);
  for (uint32_t i = 0; i < frames; ++i) {
    const auto s = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 44100.0));
    put(static_cast<uint16_t>(s), 2), put(static_cast<uint16_t>(s), 2);
  }
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Format 0, 480 ticks a quarter at 120 bpm: program 5 and volume 100 on channel 0, then a note
// every half second for eight seconds.
void WriteMidi(const fs::path& p) {
  using namespace vell::test;
  Bytes body = {0x00, 0xC0, 0x05, 0x00, 0xB0, 0x07, 0x64};
  for (int i = 0; i < 16; ++i) {
    Bytes on = {0x00, 0x90, 0x3C, 0x64}, off = {0x83, 0x60, 0x80, 0x3C, 0x00};  // 480 ticks later
    body.insert(body.end(), on.begin(), on.end());
    body.insert(body.end(), off.begin(), off.end());
  }
  body.insert(body.end(), kEndOfTrack.begin(), kEndOfTrack.end());
  const Bytes file = Cat({Header(0, 1, 480), Track(body)});
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

class DevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vell_devices_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "src");
    fs::create_directories(dir_ / "user");
    // The per-user folder of the saved games is under here, for the player and its children.
    setenv("XDG_DATA_HOME", (dir_ / "user").c_str(), 1);
    std::ofstream(dir_ / "src" / "vell.vpb.txt") << "title=\"Devices\"\nwidth=320\nheight=240\nstart=\"start.vsb\"\n";
    std::ofstream(dir_ / "src" / "readme.txt") << "demo";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The game: `start` then a page that waits for ever.
  void Build(const std::string& start) {
    std::ofstream(dir_ / "src" / "start.vsb.txt")
        << start << "Label \"idle\"\nWait time={1000}\nJump \"start.vsb\" target=:idle cond={TRUE}\n";
    ASSERT_EQ(RunCmd(kBin + "/vellc game build " + (dir_ / "src").string() + " -o " + (dir_ / "game").string()).code, 0);
  }
  Result Play(const std::string& input, int ticks, const std::string& more = "") {
    std::ofstream(dir_ / "input.txt") << input;
    return RunCmd(kBin + "/VellPlayer --headless --fixed-delta 16 --ticks " + std::to_string(ticks) + " --input " +
                  (dir_ / "input.txt").string() + " " + more + " " + (dir_ / "game").string());
  }
  // The root mean square of the captured mix between two game times (seconds).
  double Rms(double from_s, double to_s) const {
    const std::string bytes = ReadText(dir_ / "mix.wav");
    if (bytes.size() <= 44) return -1;
    const auto* samples = reinterpret_cast<const int16_t*>(bytes.data() + 44);
    const size_t n = (bytes.size() - 44) / 2;
    const size_t a = std::min(n, static_cast<size_t>(from_s * 44100) * 2);
    const size_t b = std::min(n, static_cast<size_t>(to_s * 44100) * 2);
    double sum = 0;
    for (size_t i = a; i < b; ++i) sum += double(samples[i]) * samples[i];
    return b > a ? std::sqrt(sum / double(b - a)) : -1;
  }
  fs::path dir_;
};

TEST_F(DevicesTest, SoundDeviceRemovedGoesOnSilentlyAndResumesOnTheNextOne) {
  WriteTone(dir_ / "src" / "tone.wav");
  Build("Sound+ PR_NAME={\"bgm\"} PR_SOURCE={\"tone.wav\"} PR_REPEAT={1}\n");
  // An arrival while the device is there changes nothing; the second removal is the same one.
  Result r = Play("20 audio-add\n60 audio-remove\n61 audio-remove\n150 audio-add\n", 250,
                  "--audio-out " + (dir_ / "mix.wav").string());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("exit: ticks=250 clock=4000"), std::string::npos) << r.err;
  EXPECT_EQ(Count(r.err, "the sound device was removed"), 1) << r.err;
  EXPECT_EQ(Count(r.err, "the sound goes on on the new device"), 1) << r.err;
  EXPECT_GT(Rms(0.2, 0.9), 1000);   // before tick 60 (0.96 s)
  EXPECT_EQ(Rms(1.0, 2.35), 0);     // ticks 63 to 146: nothing reaches a device
  EXPECT_GT(Rms(2.5, 3.9), 1000);   // after tick 150: the loop still plays
}

TEST_F(DevicesTest, MidiPortRemovedFallsBackToTheDefaultPortWithThePiecesState) {
  WriteMidi(dir_ / "src" / "song.mid");
  Build("Sound+ PR_NAME={\"bgm\"} PR_SOURCE={\"song.mid\"}\n");
  const fs::path record = dir_ / "midi.txt";
  Result r = Play("100 midi-remove\n", 300, "--midi-out " + record.string());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Count(r.err, "MIDI: the port went away; the music goes on on the default port"), 1) << r.err;
  // Lines "TIME HEX": the new port gets a reset, the program and the volume again when the old
  // one went (1.6 s), and the notes go on after it.
  std::istringstream lines(ReadText(record));
  int resets_after = 0, programs_after = 0, volumes_after = 0, notes_after = 0, programs_before = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    long time = 0;
    words >> time;
    std::string bytes;
    std::getline(words, bytes);
    const bool after = time >= 1580;
    if (bytes == " F0 7E 7F 09 01 F7" && after) ++resets_after;
    if (bytes == " C0 05") (after ? programs_after : programs_before)++;
    if (bytes == " B0 07 64" && after) ++volumes_after;
    if (bytes.rfind(" 90 3C", 0) == 0 && after) ++notes_after;
  }
  EXPECT_EQ(programs_before, 1);
  EXPECT_GE(resets_after, 1);
  EXPECT_EQ(programs_after, 1);
  EXPECT_EQ(volumes_after, 1);
  EXPECT_GE(notes_after, 4);
}

constexpr char kCountingStart[] =
    "VarNew+ \"runs\" type=1 scope=3 value={0}\nCalc+ {runs = runs + 1}\n";

TEST_F(DevicesTest, MediumRemovedIsToldOnceAndTheStatusGoesToTheUserFolder) {
  Build(kCountingStart);
  Result r = Play("50 medium-remove\n60 medium-remove\n", 1000);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Count(r.err, "msgbox: "), 1) << r.err;
  EXPECT_NE(r.err.find("msgbox: Error | " + (dir_ / "game").string() + ":ファイルがありません | OK"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("exit: ticks=50 "), std::string::npos) << r.err;  // closed at once
  const fs::path kept = dir_ / "user" / "vell" / "Devices" / "save.dat";
  ASSERT_TRUE(fs::is_regular_file(kept));
  std::string listed = kBin + "/vellc save list " + kept.string() + " 2>&1 >" + (dir_ / "list.txt").string();
  EXPECT_EQ(std::system(listed.c_str()), 0);
  EXPECT_EQ(ReadText(dir_ / "list.txt").rfind("status\t", 0), 0u) << ReadText(dir_ / "list.txt");
  // The status kept there is the one the next run from the user's folder reads: a run with the
  // data folder read-only (passed over even by root, who could write there) counts on from it.
  fs::permissions(dir_ / "game", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  r = RunCmd(kBin + "/VellPlayer --headless --fixed-delta 16 --ticks 5 --dump-vars " + (dir_ / "vars.txt").string() +
             " " + (dir_ / "game").string());
  fs::permissions(dir_ / "game", fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(ReadText(dir_ / "vars.txt").find("runs\tint\t2\n"), std::string::npos) << ReadText(dir_ / "vars.txt");
}

TEST_F(DevicesTest, FolderVanishingUnderARunningPlayerEndsItCleanly) {
  Build(kCountingStart);
  // A real-time player, told to report its memory every 100 ms of game time: the first report
  // comes after the first tick, so the game has started (a folder gone before the start page
  // is read is a game that cannot start, not a medium taken out of a running game).
  const std::string err = (dir_ / "player.err").string(), player = kBin + "/VellPlayer";
  const pid_t pid = vell::testing::SpawnChild({player, "--headless", "--rss-every", "100", (dir_ / "game").string()}, err);
  ASSERT_GT(pid, 0);
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 2000 && !ended && ReadText(err).find("rss: clock=") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ended = waitpid(pid, &status, WNOHANG) == pid;
  }
  ASSERT_FALSE(ended) << ReadText(err);
  fs::remove_all(dir_ / "game");
  for (int i = 0; i < 1000 && !ended; ++i) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the player went on without its folder: " << ReadText(err);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string text = ReadText(err);
  EXPECT_EQ(Count(text, "msgbox: "), 1) << text;
  EXPECT_NE(text.find(":ファイルがありません | OK"), std::string::npos) << text;
  EXPECT_NE(text.find("exit: ticks="), std::string::npos) << text;
  EXPECT_TRUE(fs::is_regular_file(dir_ / "user" / "vell" / "Devices" / "save.dat"));
}

}  // namespace
