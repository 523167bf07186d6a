// HTTP downloads in the real player, headless. No command creates a download: games bring them
// in through saved games. The first run saves two timers; the test turns them into downloads in
// the saved game (same name and base fields, kind LT_HTTP), and later runs load that game and
// fetch from a loopback server the test runs. The server's "/text/mode" tells the game what to do.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/bigstreams.h"
#include "common/header.h"
#include "player/objects/vitems_props.h"
#include "player/saved/savedata.h"
#include "tests/common/loopserver.h"
#include "tests/common/testgame.h"
#include "tests/common/vardump.h"

namespace fs = std::filesystem;

namespace vell {
namespace {

// "dl" and "dl2" wait as timers in run one; after loading they are downloads.
std::string GamePage(const testing::LoopServer& server) {
  // Each wait loop is a label, a 16 ms wait and a jump back while "ended" is below n; done.vsb
  // adds one to "ended", so wait("w3", 3) holds the script until done.vsb has run three times in
  // all.
  auto wait = [](const std::string& label, int n) {
    return "Label \"" + label + "\"\nWait time={16}\nJump \"start.vsb\" target=:" + label + " cond={ended < " +
           std::to_string(n) + "}\n";
  };
  // With a caption in save slot 1 the game loads that save and parks; otherwise it creates both
  // timers and saves them in slot 1 before any SetProp+ touches them. In "exit" mode it points
  // both downloads at servers that never finish and terminates while they run.
  return "VarNew+ \"ended\" type=1 value={0}\n"
         "VarNew+ \"mode\" type=4 value={\"\"}\n"
         "VarNew+ \"text\" type=4 value={\"\"}\n"
         "VarNew+ \"n\" type=1 value={0}\n"
         "VarNew+ \"euc_ok\" type=3 value={FALSE}\n"
         "VarNew+ \"silent_n\" type=1 value={-1}\n"
         "VarNew+ \"cut_n\" type=1 value={-1}\n"
         "VarNew+ \"after\" type=1 value={0}\n"
         "If+ {GetSaveCaption(1) <> \"\"}\n"
         "  GameLoad {1}\n"
         "  Wait time={100000}\n"
         "Timer+ PR_NAME={\"dl\"} PR_DELAY={-1}\n"
         "Timer+ PR_NAME={\"dl2\"} PR_DELAY={-1}\n"
         "GameSave {1} title={\"http\"}\n"
         "SetProp+ {\"dl\"} {43} {\"done.vsb\"}\n"
         "SetProp+ {\"dl2\"} {43} {\"done.vsb\"}\n"
         "SetProp+ {\"dl\"} {2} {\"" + server.Url("/text/mode") + "\"}\n" +
         wait("w1", 1) +
         "GetProp+ {\"dl\"} {50} \"mode\"\n"
         "If+ {mode == \"exit\"}\n"
         "  SetProp+ {\"dl\"} {2} {\"" + server.Url("/silent") + "\"}\n"
         "  SetProp+ {\"dl2\"} {2} {\"" + server.Url("/endless") + "\"}\n"
         "  Wait time={100}\n"
         "  Terminate+\n"
         "  Wait time={100000}\n"
         "SetProp+ {\"dl\"} {2} {\"" + server.Url("/text/lines") + "\"}\n" +
         wait("w2", 2) +
         "GetProp+ {\"dl\"} {50} \"text\"\n"
         "Calc+ {n = Length(text)}\n"
         "SetProp+ {\"dl2\"} {2} {\"" + server.Url("/text/euc") + "\"}\n" +
         wait("w3", 3) +
         "Calc+ {euc_ok = GetProp(\"dl2\", 50) == \"日本ｶ\"}\n"
         "SetProp+ {\"dl\"} {2} {\"" + server.Url("/silent") + "\"}\n" +
         wait("w4", 4) +
         "Calc+ {silent_n = Length(GetProp(\"dl\", 50))}\n"
         "SetProp+ {\"dl2\"} {2} {\"" + server.Url("/endless") + "\"}\n" +
         wait("w5", 5) +
         "Calc+ {cut_n = Length(GetProp(\"dl2\", 50))}\n"
         "Calc+ {after = 1}\n"
         "Terminate+\n"
         "Wait time={100000}\n";
}

// The saved timer `name` (kind byte, base fields, timer fields) becomes a download of that name.
bool TimerToDownload(std::string& objects, const std::string& name) {
  // The key is the serialized kind byte followed by the name; the first match in the objects
  // section is taken as the record.
  TMemoryStream key;
  WriteByte(key, LT_TIMER);
  WriteString(key, name);
  const std::string k(reinterpret_cast<const char*>(key.Memory()), static_cast<size_t>(key.Size()));
  const size_t at = objects.find(k);
  if (at == std::string::npos) return false;
  // The bytes after the key are copied into a stream only to measure how long the base and timer
  // fields are.
  TMemoryStream rest;
  rest.WriteBuffer(objects.data() + at + k.size(), objects.size() - at - k.size());
  rest.SetPosition(0);
  ReadInt(rest);     // priority
  ReadInt(rest);     // motion priority
  ReadString(rest);  // tag
  // base_end and timer_end are offsets counted from just after the key.
  const int64_t base_end = rest.Position();
  ReadString(rest);  // the timer's handler, interval and flags
  ReadInt(rest);
  for (int i = 0; i < 3; ++i) ReadByte(rest);
  const int64_t timer_end = rest.Position();
  // The kept record is the key plus the base fields with its kind byte rewritten; the timer fields
  // (a string, an int and three bytes) are dropped, so objects shrinks by timer_end - base_end.
  std::string http = objects.substr(at, k.size() + static_cast<size_t>(base_end));
  http[0] = static_cast<char>(LT_HTTP);
  objects = objects.substr(0, at) + http + objects.substr(at + k.size() + static_cast<size_t>(timer_end));
  return true;
}

class HttpPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::ScratchGameDir("httpp");
    // The "lines" body mixes CRLF and a trailing LF, and the "euc" body is six raw bytes the game
    // compares with a Japanese string.
    server_.Serve("lines", "alpha\r\nbeta\n");
    server_.Serve("euc", "\xC6\xFC\xCB\xDC\x8E\xB6");
    std::ofstream(dir_ / "src" / "vell.vpb.txt") << "title=\"Http\"\nwidth=320\nheight=240\nstart=\"start.vsb\"\n";
    std::ofstream(dir_ / "src" / "start.vsb.txt") << GamePage(server_);
    std::ofstream(dir_ / "src" / "done.vsb.txt") << "Calc+ {ended = ended + 1}\n";
    ASSERT_TRUE(testing::BuildGame(dir_));
    // Only this run creates the save; every later Play loads it.
    ASSERT_TRUE(Play(30)) << "the first run saves";
    const fs::path save = dir_ / "game" / "save.dat";
    TSaveData f(save.string());
    f.Open();
    TMemoryStream m;
    f.Read("GAMESAVEDATA1", m);
    TGameSaveIndex index;
    ASSERT_TRUE(index.Read(m));
    // Everything up to index.end is kept; index.Write appends the index after it again.
    std::string data(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(index.end));
    std::string objects = data.substr(static_cast<size_t>(index.objects), static_cast<size_t>(index.history - index.objects));
    const size_t before = objects.size();
    ASSERT_TRUE(TimerToDownload(objects, "dl"));
    ASSERT_TRUE(TimerToDownload(objects, "dl2"));
    // The removed byte count is the total of both records' dropped timer fields.
    const int64_t shrink = static_cast<int64_t>(before - objects.size());
    data = data.substr(0, static_cast<size_t>(index.objects)) + objects + data.substr(static_cast<size_t>(index.history));
    // Every section stored after the objects moves back by the removed bytes; index.objects itself
    // precedes the change and stays.
    for (int64_t* part : {&index.history, &index.callman, &index.variables, &index.tables, &index.end}) *part -= shrink;
    TMemoryStream out;
    out.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    index.Write(out);
    f.Replace("GAMESAVEDATA1", out);
  }
  void TearDown() override { fs::remove_all(dir_); }

  bool Play(int ticks) {
    return testing::PlayGame(dir_, ticks, "--dump-vars " + (dir_ / "vars.txt").string(), {});
  }
  void Limits(const std::string& bytes, const std::string& seconds) {
    // The file is rewritten each call, so only the last limits apply.
    std::ofstream(dir_ / "game" / "game.ini") << "[Vell]\nDownloadMaxBytes=" << bytes << "\nDownloadTimeout=" << seconds << "\n";
  }

  fs::path dir_;
  testing::LoopServer server_;
};

// Two seconds of timeout and a 65536-byte cap let the silent and endless fetches end; "ended"
// reaches 5, one for each wait loop.
TEST_F(HttpPlayer, LoadedDownloadsFetchEndAndAreCutOffByTheLimits) {
  server_.Serve("mode", "fetch");
  Limits("65536", "2");
  ASSERT_TRUE(Play(5000000));
  auto vars = testing::ReadVars(dir_ / "vars.txt");
  EXPECT_EQ(vars["ended"], "5");
  EXPECT_EQ(vars["mode"], "fetch");
  EXPECT_EQ(vars["n"], "10");  // "alpha", the byte 1, "beta"
  EXPECT_EQ(vars["euc_ok"], "TRUE");
  EXPECT_EQ(vars["silent_n"], "0");
  // The endless body is cut at exactly DownloadMaxBytes.
  EXPECT_EQ(vars["cut_n"], "65536");
  EXPECT_EQ(vars["after"], "1");
}

TEST_F(HttpPlayer, RunningDownloadsDoNotHoldTheExit) {
  server_.Serve("mode", "exit");
  // A cap of 1 TiB and a 600-second timeout cannot end either download within the run, so only
  // Terminate+ can let the player exit.
  Limits("1099511627776", "600");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(Play(5000000));
  // Thirty seconds is far below the 600-second timeout, so passing shows the exit did not wait for
  // the running downloads.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  auto vars = testing::ReadVars(dir_ / "vars.txt");
  EXPECT_EQ(vars["mode"], "exit");
  // Only the mode fetch completed; the two fetches started for the exit never reached done.vsb.
  EXPECT_EQ(vars["ended"], "1");
}

}  // namespace
}  // namespace vell
