// Saved games in the real player, headless: a game saved in the middle of a called page loads in
// a later run with the same screen, variables and continuation; damaged, newer and older slots
// give their messages; a player killed at any moment while saving leaves a loadable file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/bigstreams.h"
#include "common/header.h"
#include "common/vellbase.h"
#include "player/params/params.h"
#include "player/saved/savedata.h"
#include "player/saved/savegames.h"
#include "player/shell/wiring.h"

#include "tests/common/screenshots.h"

namespace fs = std::filesystem;
using namespace vell;

namespace {

using vell::testing::LoadPicture;
using vell::testing::Picture;

const std::string kBin = VELL_BIN_DIR;
const std::string kSrc = std::string(VELL_TEST_SOURCE_DIR) + "/tests/saved/";

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a command; returns its exit status and leaves stderr in err.
int RunCommand(const std::string& cmd, const fs::path& err) {
  int rc = std::system((cmd + " 2>" + err.string()).c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

class SavedPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vell_savedp_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Build(const std::string& game) {
    ASSERT_EQ(std::system((kBin + "/vellc game build " + kSrc + game + " -o " + (dir_ / "game").string() + " >/dev/null").c_str()), 0);
  }
  // The player on the game folder; returns the exit status, stderr in err.txt.
  int Play(const std::string& options) {
    return RunCommand(kBin + "/VellPlayer --headless --fixed-delta 16 " + options + " " + (dir_ / "game").string(), dir_ / "err.txt");
  }
  std::string Err() { return ReadAll(dir_ / "err.txt"); }
  fs::path Save() const { return dir_ / "game" / "save.dat"; }
  fs::path dir_;
};

std::string WithoutLine(const std::string& dump, const std::string& prefix) {
  std::string out;
  size_t at = 0;
  while (at < dump.size()) {
    size_t end = dump.find('\n', at);
    if (end == std::string::npos) end = dump.size();
    std::string line = dump.substr(at, end - at);
    if (line.rfind(prefix, 0) != 0) out += line + "\n";
    at = end + 1;
  }
  return out;
}

TEST_F(SavedPlayer, LoadGivesTheSameScreenVariablesAndContinuation) {
  Build("game");
  // Run 1 saves in sub.vsb (called with a result variable) and stops while it waits there.
  ASSERT_EQ(Play("--ticks 20 --screenshot " + (dir_ / "a.png").string() + " --dump-vars " + (dir_ / "a.txt").string()), 0) << Err();
  ASSERT_TRUE(fs::exists(Save()));
  // Run 2 finds slot 1 and loads it on its first tick.
  ASSERT_EQ(Play("--ticks 5 --screenshot " + (dir_ / "b.png").string() + " --dump-vars " + (dir_ / "b.txt").string()), 0) << Err();
  Picture a, b;
  ASSERT_TRUE(LoadPicture((dir_ / "a.png").string(), a));
  ASSERT_TRUE(LoadPicture((dir_ / "b.png").string(), b));
  ASSERT_EQ(a.w, 320);
  EXPECT_TRUE(a.rgb == b.rgb) << "the loaded screen differs from the saved one";
  // What the screen must show: grey ground, the red box over the half-transparent blue one.
  auto mix = [](int fill, int under) { return static_cast<uint32_t>((128 * fill + 127 * under) >> 8); };
  struct Case { int x, y; uint32_t want; } cases[] = {
      {5, 5, 0x404040}, {30, 30, 0xFF0000}, {110, 60, 0xFF0000},
      {150, 120, mix(0, 0x40) << 16 | mix(0, 0x40) << 8 | mix(0xFF, 0x40)},
  };
  for (auto& c : cases) EXPECT_EQ(b.At(c.x, c.y), c.want) << c.x << "," << c.y;
  // Same variables, apart from the status counter of runs.
  const std::string va = ReadAll(dir_ / "a.txt"), vb = ReadAll(dir_ / "b.txt");
  EXPECT_NE(va.find("local_n\tint\t42"), std::string::npos) << va;
  EXPECT_NE(va.find("runs\tint\t1"), std::string::npos) << va;
  EXPECT_NE(vb.find("runs\tint\t2"), std::string::npos) << vb;
  EXPECT_EQ(WithoutLine(va, "runs\t"), WithoutLine(vb, "runs\t"));
  // Run 3 loads and goes on: the called page returns 43 into r, and the box's event handler,
  // restored with the box, runs on a click.
  {
    std::ofstream in(dir_ / "input.txt");
    in << "45 click 50 50\n";
  }
  ASSERT_EQ(Play("--ticks 80 --input " + (dir_ / "input.txt").string() + " --dump-vars " + (dir_ / "c.txt").string()), 0) << Err();
  const std::string vc = ReadAll(dir_ / "c.txt");
  for (const char* want : {"r\tint\t43", "finished\tint\t43", "clicked\tint\t1", "runs\tint\t3"})
    EXPECT_NE(vc.find(want), std::string::npos) << want << "\n" << vc;
  EXPECT_EQ(vc.find("local_n"), std::string::npos) << "the called page's local is gone after it returned";
  // The tools read the same file.
  ASSERT_EQ(RunCommand(kBin + "/vellc save list " + Save().string() + " >" + (dir_ / "list.txt").string(), dir_ / "err.txt"), 0);
  const std::string list = ReadAll(dir_ / "list.txt");
  EXPECT_NE(list.find("slot 1\tversion=145\tsize="), std::string::npos) << list;
  EXPECT_NE(list.find("title=first"), std::string::npos) << list;
  EXPECT_NE(list.find("status\tversion=103"), std::string::npos) << list;
  ASSERT_EQ(RunCommand(kBin + "/vellc save dump " + Save().string() + " 1 >" + (dir_ / "dump.txt").string(), dir_ / "err.txt"), 0);
  EXPECT_EQ(ReadAll(dir_ / "dump.txt"), WithoutLine(va, "runs\t"));
}

// A save as the original player writes it: the same parts, without the part index Vell appends.
// The player loads it, and the tools read every part of it to reach the variables.
TEST_F(SavedPlayer, SaveWithoutPartIndexLoadsAndDumps) {
  Build("game");
  ASSERT_EQ(Play("--ticks 20 --dump-vars " + (dir_ / "a.txt").string()), 0) << Err();
  ASSERT_EQ(RunCommand(kBin + "/vellc save dump " + Save().string() + " 1 >" + (dir_ / "indexed.txt").string(), dir_ / "err.txt"), 0)
      << Err();
  const std::string indexed = ReadAll(dir_ / "indexed.txt");
  ASSERT_NE(indexed.find("local_n\tint\t42"), std::string::npos) << indexed;
  ASSERT_EQ(RunCommand(kBin + "/vellc save dump " + Save().string() + " 1 --parts >" + (dir_ / "parts.txt").string(), dir_ / "err.txt"), 0)
      << Err();
  const std::string parts = ReadAll(dir_ / "parts.txt");
  for (const char* want : {"head at 0\n0 i32 145\n4 str \"first\"\n", "\nobjects at ", "\nhistory at ", "\ncallman at ",
                           "\nvariables at ", "\ntables at ", "\nend at "})
    EXPECT_NE(parts.find(want), std::string::npos) << want << "\n" << parts;
  {
    TSaveData f(Save().string());
    f.Open();
    TMemoryStream m;
    f.Read("GAMESAVEDATA1", m);
    TGameSaveIndex index;
    ASSERT_TRUE(index.Read(m));
    TMemoryStream bare;
    bare.WriteBuffer(m.Memory(), index.end);
    f.Replace("GAMESAVEDATA1", bare);
    TMemoryStream check;
    f.Read("GAMESAVEDATA1", check);
    ASSERT_FALSE(index.Read(check));
  }
  const fs::path elsewhere = dir_ / "copy";
  fs::create_directories(elsewhere / "empty");
  fs::copy_file(Save(), elsewhere / "save.dat");
  struct Case {
    const char* what;
    std::string args;
    int status;
    const char* out;  // expected on stdout ("" = compare with the indexed dump)
    const char* err;  // in stderr
  } cases[] = {
      {"beside the game", "dump " + Save().string() + " 1", 0, "", ""},
      {"game named", "dump " + (elsewhere / "save.dat").string() + " 1 --data " + (dir_ / "game").string(), 0, "", ""},
      {"no pages", "dump " + (elsewhere / "save.dat").string() + " 1 --data " + (elsewhere / "empty").string(), 1,
       nullptr, "slot 1: saved without a part index"},
      {"list", "list " + Save().string(), 0, "slot 1\tversion=145\tsize=", ""},
      {"list without pages", "list " + (elsewhere / "save.dat").string(), 1, "slot 1\tunusable:", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RunCommand(kBin + "/vellc save " + c.args + " >" + (dir_ / "out.txt").string(), dir_ / "err.txt"), c.status);
    const std::string out = ReadAll(dir_ / "out.txt");
    if (c.out && !*c.out) {
      EXPECT_EQ(out, indexed);
    } else if (c.out) {
      EXPECT_NE(out.find(c.out), std::string::npos) << out;
    }
    EXPECT_NE(Err().find(c.err), std::string::npos) << Err();
  }
  // The parts are found where the index put them.
  EXPECT_EQ(RunCommand(kBin + "/vellc save dump " + Save().string() + " 1 --parts >" + (dir_ / "out.txt").string(), dir_ / "err.txt"), 0);
  EXPECT_EQ(ReadAll(dir_ / "out.txt"), parts);
  // The player loads the slot as it loads one with the index.
  ASSERT_EQ(Play("--ticks 5 --dump-vars " + (dir_ / "b.txt").string()), 0) << Err();
  EXPECT_EQ(WithoutLine(ReadAll(dir_ / "b.txt"), "runs\t"), WithoutLine(ReadAll(dir_ / "a.txt"), "runs\t"));
}

// Slot 1 of a saved game, rewritten by the case.
struct BadSlot {
  const char* what;
  // Changes the entry's data; empty: damage the stored bytes in the file instead.
  std::function<void(std::string&)> edit;
  const char* message;
  bool closes;
};

TEST_F(SavedPlayer, BadSlotsGiveTheirMessages) {
  Build("game");
  ASSERT_EQ(Play("--ticks 20"), 0) << Err();
  const std::string good = ReadAll(Save());
  const std::string unusable = "msgbox: 警告 | このセーブデータは使用できません | OK";
  BadSlot cases[] = {
      {"damaged", nullptr, "msgbox: 警告 | このセーブデータは使用できません | OK", false},
      {"newer", [](std::string& d) { d[0] = static_cast<char>(146); }, "msgbox: 警告 | このセーブデータは使用できません | OK", false},
      {"older", [](std::string& d) { d[0] = static_cast<char>(106); },
       "msgbox: 警告 | セーブファイルの形式が古いため読めません\\nsave.dat を削除してから実行してください | OK", true},
      {"cut short", [](std::string& d) { d.resize(d.size() / 2); },
       "msgbox: 警告 | このセーブデータは使用できません\\n終了します | OK", true},
  };
  for (const BadSlot& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::ofstream out(Save(), std::ios::binary | std::ios::trunc);
      out << good;
    }
    fs::remove(Save().string() + ".broken");
    fs::remove(Save().string() + ".1");  // no previous generation to recover the slot from
    if (c.edit) {
      TSaveData f(Save().string());
      f.Open();
      TMemoryStream m;
      f.Read("GAMESAVEDATA1", m);
      std::string d(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
      c.edit(d);
      TMemoryStream e;
      e.WriteBuffer(d.data(), static_cast<int64_t>(d.size()));
      f.Replace("GAMESAVEDATA1", e);
    } else {
      TVrFileCollection a;
      a.OpenFile(Save().string(), TVrFileCollection::OpenMode::Plain);
      TVrFile* e = a.Entry("GAMESAVEDATA1");
      ASSERT_TRUE(e);
      std::string raw = good;
      raw[e->Offset + e->Size / 2] = static_cast<char>(raw[e->Offset + e->Size / 2] ^ 0x55);
      std::ofstream out(Save(), std::ios::binary | std::ios::trunc);
      out << raw;
    }
    const std::string before = ReadAll(Save());
    EXPECT_EQ(Play("--ticks 30 --dump-vars " + (dir_ / "v.txt").string()), 0);
    const std::string err = Err();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    if (c.closes) {
      EXPECT_EQ(err.find("exit: ticks=30 "), std::string::npos) << err;
    } else {
      // The game goes on, and its status stays usable.
      EXPECT_NE(err.find("exit: ticks=30 "), std::string::npos) << err;
      EXPECT_NE(ReadAll(dir_ / "v.txt").find("runs\tint\t2"), std::string::npos);
    }
    // Nothing saved is lost: the slot is still in the file, or the old file was kept aside.
    TSaveData after(Save().string());
    after.Open();
    bool kept = after.Has("GAMESAVEDATA1") || ReadAll(Save().string() + ".broken") == before;
    EXPECT_TRUE(kept);
  }
}

TEST_F(SavedPlayer, UnwritableFolderKeepsTheOldFile) {
  Build("churn");
  ASSERT_EQ(Play("--ticks 6"), 0) << Err();
  const std::string before = ReadAll(Save());
  ASSERT_FALSE(before.empty());
  // The side file cannot be made (a folder stands in its place; this holds even for root).
  fs::create_directories(Save().string() + ".new");
  ASSERT_EQ(Play("--ticks 6"), 0) << Err();
  EXPECT_NE(Err().find("msgbox: 警告 | データファイルを作成することができません"), std::string::npos) << Err();
  EXPECT_TRUE(ReadAll(Save()) == before);
  fs::remove_all(Save().string() + ".new");
}

TEST_F(SavedPlayer, StatusAndStoredFilesAcrossRuns) {
  Build("game");
  ASSERT_EQ(Play("--ticks 3"), 0) << Err();
  // A file stored under a "save:" name is readable like a game file in the next run.
  {
    TSaveData f(Save().string());
    TMemoryStream m;
    m.WriteBuffer("twelve bytes", 12);
    f.Replace("save:shot.txt", m);
  }
  {
    // The project's start-up as the player runs it.
    const std::string game = (dir_ / "game").string();
    VrFileManager().SetDataFolder(game + "/");
    auto hooks = std::make_unique<TScenarioHooks>(std::vector<std::string>{game}, "");
    hooks->CreateDisplay();
    hooks->CreateParams();
    ASSERT_TRUE(hooks->CreateProject());
    TMemoryStream m;
    VrFileManager().Read("save:shot.txt", m);
    EXPECT_EQ(m.Size(), 12);
    // Storing one: readable at once, and in the file.
    ASSERT_NE(CurrentGameSaves(), nullptr);
    TMemoryStream data;
    data.WriteBuffer("abc", 3);
    EXPECT_TRUE(CurrentGameSaves()->StoreFile("save:new.bin", data));
    VrFileManager().Read("save:new.bin", m);
    EXPECT_EQ(m.Size(), 3);
    hooks->FreeProject();
    hooks->FreeSysFuncs();
    hooks->FreeParams();
    TSaveData f(Save().string());
    f.Open();
    EXPECT_TRUE(f.Has("save:new.bin"));
    EXPECT_TRUE(f.Has("save:shot.txt"));
    EXPECT_TRUE(f.Has("GAMESAVEDATA1"));
  }
  // A status written by a newer player is neither read nor overwritten.
  {
    TSaveData f(Save().string());
    TMemoryStream m;
    m.WriteBuffer("Status104 from a newer player", 29);
    f.Replace("STATUSSAVEDATA", m);
  }
  ASSERT_EQ(Play("--ticks 3 --dump-vars " + (dir_ / "v.txt").string()), 0) << Err();
  EXPECT_NE(ReadAll(dir_ / "v.txt").find("runs\tint\t1"), std::string::npos) << "the initial value, not a misread one";
  EXPECT_NE(ReadAll(dir_ / "v.txt").find("r\tint\t0"), std::string::npos) << "slot 1 still loads";
  TSaveData f(Save().string());
  f.Open();
  TMemoryStream m;
  f.Read("STATUSSAVEDATA", m);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size())),
            "Status104 from a newer player");
}

TEST_F(SavedPlayer, ImageCacheSettingLivesInTheStatus) {
  Build("depth");
  struct Run {
    const char* found;
    const char* after;
  } runs[] = {
      {"found\tint\t0", "after\tint\t1"},  // turns it on, saves a game
      {"found\tint\t1", "after\tint\t1"},  // back from the status; loading the game keeps it
      {"found\tint\t1", "after\tint\t0"},  // turns it off
      {"found\tint\t0", "after\tint\t0"},
  };
  for (size_t i = 0; i < std::size(runs); ++i) {
    ASSERT_EQ(Play("--ticks 10 --dump-vars " + (dir_ / "v.txt").string()), 0) << Err();
    std::string vars = ReadAll(dir_ / "v.txt");
    EXPECT_NE(vars.find(runs[i].found), std::string::npos) << "run " << i + 1 << "\n" << vars;
    EXPECT_NE(vars.find(runs[i].after), std::string::npos) << "run " << i + 1 << "\n" << vars;
  }
}

TEST_F(SavedPlayer, PersistSavesOffKeepsOnlyGames) {
  // The same game with persist-saves off: games are written, the status never.
  fs::create_directories(dir_ / "src");
  for (const auto& e : fs::directory_iterator(kSrc + "game")) fs::copy_file(e.path(), dir_ / "src" / e.path().filename());
  {
    std::ofstream vpb(dir_ / "src" / "vell.vpb.txt", std::ios::app);
    vpb << "persistsaves=0\n";
  }
  ASSERT_EQ(std::system((kBin + "/vellc game build " + (dir_ / "src").string() + " -o " + (dir_ / "game").string() + " >/dev/null").c_str()), 0);
  ASSERT_EQ(Play("--ticks 20"), 0) << Err();
  TSaveData f(Save().string());
  f.Open();
  EXPECT_TRUE(f.Has("GAMESAVEDATA1"));
  EXPECT_FALSE(f.Has("STATUSSAVEDATA"));
  ASSERT_EQ(Play("--ticks 5 --dump-vars " + (dir_ / "v.txt").string()), 0) << Err();
  const std::string v = ReadAll(dir_ / "v.txt");
  EXPECT_NE(v.find("runs\tint\t1"), std::string::npos) << v;
  EXPECT_NE(v.find("local_n\tint\t42"), std::string::npos) << "the game still loads\n" << v;
}

// Checks a saved file after a kill: it opens, slot 1 and the status read back whole, and the
// slot's save number never goes back. Returns that number.
int CheckAfterKill(const fs::path& save, int last) {
  if (!fs::exists(save)) {
    EXPECT_EQ(last, 0) << "save.dat vanished";
    return last;
  }
  TSaveData f(save.string());
  f.Open();
  EXPECT_FALSE(f.Broken()) << f.BrokenReason();
  if (!f.Has("GAMESAVEDATA1")) {
    EXPECT_EQ(last, 0) << "slot 1 vanished";
    return last;
  }
  int number = last;
  try {
    TMemoryStream m;
    f.Read("GAMESAVEDATA1", m);
    int32_t version = ReadInt(m);
    std::string title = ReadString(m);
    EXPECT_EQ(version, kGameSaveVersion);
    number = std::atoi(title.c_str() + 1);
    TGameSaveIndex index;
    EXPECT_TRUE(index.Read(m));
    m.SetPosition(index.variables);
    TParamCollection vars;
    vars.LoadGame(m, version);
    EXPECT_NE(vars.Find("payload"), nullptr);
    if (f.Has("STATUSSAVEDATA")) {
      TMemoryStream st;
      f.Read("STATUSSAVEDATA", st);
      char head[9];
      st.ReadBuffer(head, 9);
      TParamCollection status;
      status.LoadStatus(st);
      EXPECT_NE(status.Find("n"), nullptr);
    }
  } catch (const std::exception& e) {
    ADD_FAILURE() << "unreadable after a kill: " << e.what();
  }
  EXPECT_GE(number, last) << "an older slot came back";
  // The previous generation, when there is one, is a whole file too.
  if (fs::exists(save.string() + ".1")) {
    TSaveData p(save.string() + ".1");
    p.Open();
    EXPECT_FALSE(p.Broken() || p.Salvaged()) << p.BrokenReason();
  }
  return number;
}

void KillWhileSaving(const fs::path& dir, int saves) {
  const std::string game = (dir / "game").string();
  std::mt19937 rng(12345);
  int last = 0, kills = 0, slack = 0;
  const auto start = std::chrono::steady_clock::now();
  while (last < saves && std::chrono::steady_clock::now() - start < std::chrono::minutes(5)) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      const std::string exe = kBin + "/VellPlayer";
      execl(exe.c_str(), exe.c_str(), "--headless", "--fixed-delta", "1", game.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // A loaded machine starts the player slowly: the wait grows while no save gets through.
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + rng() % 120 + slack));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ++kills;
    const int before = last;
    last = CheckAfterKill(dir / "game" / "save.dat", last);
    slack = last > before ? 0 : std::min(slack + 50, 2000);
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GE(last, saves) << "after " << kills << " kills";
  // No side file is ever taken for the saved file.
  TSaveData f((dir / "game" / "save.dat").string());
  f.Open();
  EXPECT_FALSE(f.Broken());
}

TEST_F(SavedPlayer, KilledWhileSavingLeavesTheOldOrTheNewSlot) {
  Build("churn");
  KillWhileSaving(dir_, 40);
}

TEST_F(SavedPlayer, SLOW_KilledWhileSaving200Times) {
  Build("churn");
  KillWhileSaving(dir_, 200);
}

}  // namespace
