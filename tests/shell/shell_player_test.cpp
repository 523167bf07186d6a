// The player program end to end, headless: ticks and clock, the single-instance rule, the
// archive appended to the executable, the missing media library.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/testgame.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = VELL_BIN_DIR;

using vell::testing::Result;
using vell::testing::RunCmd;

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vell_shell_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "src" / "scene");
    // The smallest game: a project and a start page that waits for ever.
    std::ofstream(dir_ / "src" / "vell.vpb.txt") << "title=\"Shell test\"\nwidth=320\nheight=240\nstart=\"start.vsb\"\n";
    std::ofstream(dir_ / "src" / "start.vsb.txt") << "Label \"idle\"\nWait time={1000}\nJump \"start.vsb\" target=:idle cond={TRUE}\n";
    std::ofstream(dir_ / "src" / "install.dat.txt") << "title=\"Shell test\"\nfullinstall=1\n";
    std::ofstream(dir_ / "src" / "scene" / "start.txt") << "hello";
    std::ofstream(dir_ / "src" / "readme.txt") << "demo";
    ASSERT_EQ(RunCmd(kBin + "/vellc game build " + (dir_ / "src").string() + " -o " + (dir_ / "game").string() + " --archive").code, 0);
    ASSERT_EQ(RunCmd(kBin + "/vellc game build " + (dir_ / "src").string() + " -o " + (dir_ / "loose").string()).code, 0);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Player() const { return kBin + "/VellPlayer"; }
  fs::path dir_;
};

TEST_F(PlayerTest, HundredFixedTicksAdvanceTheClock) {
  Result r = RunCmd(Player() + " --headless --fixed-delta 16 --ticks 100 " + (dir_ / "game").string());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("exit: ticks=100 clock=1600\n"), std::string::npos) << r.err;
}

TEST_F(PlayerTest, ResidentSizeIsReportedEveryIntervalOfGameTime) {
  Result r = RunCmd(Player() + " --headless --fixed-delta 16 --ticks 110 --rss-every 800 " + (dir_ / "game").string());
  EXPECT_EQ(r.code, 0) << r.err;
  // Ticks of 16 ms: 800 and 1600 are reached exactly, nothing at 1760.
  std::vector<std::string> lines;
  std::istringstream in(r.err);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("rss: ", 0) == 0) lines.push_back(line.substr(0, line.find(" rss_kb=")));
  EXPECT_EQ(lines, (std::vector<std::string>{"rss: clock=800", "rss: clock=1600"})) << r.err;
  EXPECT_EQ(r.err.find("rss_kb=0\n"), std::string::npos) << r.err;
}

TEST_F(PlayerTest, ArchiveFilesAreFound) {
  Result r = RunCmd(Player() + " --headless --fixed-delta 16 --ticks 1 --check-file 'SCENE\\start.txt' " +
                 (dir_ / "game").string());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("file: SCENE\\start.txt size=5"), std::string::npos) << r.err;
}

TEST_F(PlayerTest, SecondPlayerOnTheSameDataExitsSilently) {
  std::string game = (dir_ / "game").string();
  // The first player is this test's own child, so that its end is seen by waitpid: an orphan
  // left to a parent that never reaps it stays a zombie, and kill(pid, 0) still finds it. It
  // runs in real time until it is told to end (SIGTERM, below), and says when it holds the lock
  // and its signal handlers (the "file:" line of --check-file), so no probe races its start.
  const std::string first_err = (dir_ / "first.err").string(), player = Player();
  const pid_t pid = vell::testing::SpawnChild({player, "--headless", "--check-file", "readme.txt", game}, first_err);
  ASSERT_GT(pid, 0);
  auto first_text = [&] {
    std::ifstream in(first_err);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  bool ready = false, ended = false;
  int status = 0;
  for (int i = 0; i < 2000 && !ready && !ended; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ended = waitpid(pid, &status, WNOHANG) == pid;
    ready = first_text().find("file: readme.txt size=4") != std::string::npos;
  }
  if (!ready || ended) {
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    FAIL() << "the first player did not start: " << first_text();
  }
  // The lock is held: a second player is refused, silently.
  Result probe = RunCmd(Player() + " --headless --fixed-delta 16 --ticks 1 " + game);
  EXPECT_EQ(probe.code, 0);
  EXPECT_EQ(probe.err, "") << "a second player ran on the same folder";
  // The same folder named another way (relative, with "." and a trailing slash) is the same
  // lock.
  Result relative = RunCmd("cd " + dir_.string() + " && " + Player() + " --headless --fixed-delta 16 --ticks 1 ./game/.//");
  EXPECT_EQ(relative.code, 0);
  EXPECT_EQ(relative.err, "") << "a second player ran on the same folder named relatively";
  // On another folder a player starts.
  Result other = RunCmd(Player() + " --headless --fixed-delta 16 --ticks 3 " + (dir_ / "loose").string());
  EXPECT_EQ(other.code, 0);
  EXPECT_NE(other.err.find("exit: ticks=3 clock=48"), std::string::npos) << other.err;
  // SIGTERM ends the first one through its normal close sequence.
  kill(pid, SIGTERM);
  for (int i = 0; i < 1000 && !ended; ++i) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the first player did not end on SIGTERM";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(first_text().find("exit: ticks="), std::string::npos) << first_text();
}

TEST_F(PlayerTest, ArchiveAppendedToThePlayerIsFound) {
  fs::create_directories(dir_ / "bundle");
  fs::copy_file(kBin + "/libvell.so", dir_ / "bundle" / "libvell.so");
  std::string exe = (dir_ / "bundle" / "MyGame").string();
  ASSERT_EQ(RunCmd(kBin + "/vellc pack " + (dir_ / "loose").string() + " -o " + exe + " --append-to " + Player()).code, 0);
  fs::permissions(exe, fs::perms::owner_all, fs::perm_options::add);
  Result r = RunCmd(exe + " --headless --fixed-delta 16 --ticks 2 --check-file readme.txt");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("file: readme.txt size=4"), std::string::npos) << r.err;
}

TEST_F(PlayerTest, MissingMediaLibraryIsReportedAndEnds) {
  fs::create_directories(dir_ / "alone");
  fs::copy_file(Player(), dir_ / "alone" / "VellPlayer");
  fs::permissions(dir_ / "alone" / "VellPlayer", fs::perms::owner_all, fs::perm_options::add);
  Result r = RunCmd((dir_ / "alone" / "VellPlayer").string() + " --headless --fixed-delta 16 --ticks 2 " + (dir_ / "game").string());
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.err.find("msgbox: Error | libvell.so"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ファイルがありません"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("exit:"), std::string::npos) << r.err;
}

TEST_F(PlayerTest, ScreenshotsAreWritten) {
  std::string shot = (dir_ / "s5.png").string(), last = (dir_ / "last.png").string();
  Result r = RunCmd(Player() + " --headless --fixed-delta 16 --ticks 10 --screenshot-at 5:" + shot + " --screenshot " + last +
                 " " + (dir_ / "game").string());
  EXPECT_EQ(r.code, 0) << r.err;
  for (auto& p : {shot, last}) {
    std::ifstream in(p, std::ios::binary);
    char sig[8] = {};
    in.read(sig, 8);
    EXPECT_EQ(std::string(sig + 1, 3), "PNG") << p;
  }
}

TEST_F(PlayerTest, ScriptedQuitThroughTheToolBar) {
  // Clicking "終了" (above the game panel: negative panel coordinates) and answering yes closes.
  std::ofstream(dir_ / "input.txt") << "3 click 10 -10\n";
  Result r = RunCmd(Player() + " --headless --fixed-delta 16 --ticks 50 --answer yes --input " + (dir_ / "input.txt").string() +
                 " " + (dir_ / "game").string());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("msgbox: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("| Yes"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("exit: ticks=4 "), std::string::npos) << r.err;
}

}  // namespace

namespace {

TEST_F(PlayerTest, CorruptArchiveIsShownAndThePlayerCloses) {
  // "vf", version 102, then a directory that claims far more entries than the file holds.
  std::ofstream f(dir_ / "game" / "game.dat", std::ios::binary | std::ios::trunc);
  const unsigned char bytes[] = {'v', 'f', 102, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f, 5, 0, 0, 0, 'a'};
  f.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
  f.close();
  Result r = RunCmd(Player() + " --headless --fixed-delta 16 --ticks 5 " + (dir_ / "game").string());
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.err.find("msgbox: Error | "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("game.dat"), std::string::npos) << r.err;
}

}  // namespace

namespace {

TEST_F(PlayerTest, DeactivationWithoutThePauseSettingKeepsTheGameRunning) {
  std::ofstream(dir_ / "input.txt") << "5 deactivate\n";
  Result r = RunCmd(Player() + " --headless --fixed-delta 16 --ticks 100 --input " + (dir_ / "input.txt").string() + " " +
                    (dir_ / "game").string());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("exit: ticks=100 clock=1600\n"), std::string::npos) << r.err;
}

TEST_F(PlayerTest, TraceOptionWritesTheTraceFile) {
  std::string trace = (dir_ / "trace.txt").string();
  Result r = RunCmd(Player() + " --headless --fixed-delta 16 --ticks 3 --trace " + trace + " " + (dir_ / "game").string());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(trace)) << r.err;
}

TEST_F(PlayerTest, RecordingInAWindowlessRunIsEmptyButValid) {
  std::string rec = (dir_ / "rec.txt").string();
  Result r = RunCmd(Player() + " --headless --fixed-delta 16 --ticks 3 --record " + rec + " " + (dir_ / "game").string());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(rec));
}

// A game whose Calc divides by zero once and whose SetProp fails on every step: each place is
// reported once (page, position, kind, message); --strict ends the player with code 3.
class FailingGameTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    fs::path src = dir_ / "failing";
    fs::create_directories(src);
    std::ofstream(src / "vell.vpb.txt") << "title=\"Failing\"\nwidth=320\nheight=240\nstart=\"start.vsb\"\n";
    std::ofstream(src / "start.vsb.txt") << "VarNew+ \"x\" type=1\nCalc+ {x = 1 / 0}\nWait time={32}\n"
                                           "SetProp {\"nobody\"} {} {1}\n";
    ASSERT_EQ(RunCmd(kBin + "/vellc game build " + src.string() + " -o " + (dir_ / "failgame").string()).code, 0);
  }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(FailingGameTest, EachFailingPlaceIsReportedOnce) {
  Result r = RunCmd(Player() + " --headless --fixed-delta 16 --ticks 40 " + (dir_ / "failgame").string());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Count(r.err, "\nscript error: ") + (r.err.rfind("script error: ", 0) == 0), 2) << r.err;
  EXPECT_EQ(Count(r.err, "script error: start.vsb #1 Calc: Division by zero\n"), 1) << r.err;
  EXPECT_EQ(Count(r.err, "script error: start.vsb #3 SetProp: プロパティ指定が不正です\n"), 1) << r.err;
  EXPECT_NE(r.err.find("exit: ticks=40 "), std::string::npos) << r.err;
}

TEST_F(FailingGameTest, StrictEndsAtTheFirstErrorWithCodeThree) {
  Result r = RunCmd(Player() + " --headless --strict --fixed-delta 16 --ticks 40 " + (dir_ / "failgame").string());
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(Count(r.err, "SetProp"), 0) << r.err;
  EXPECT_NE(r.err.find("vellplayer: --strict: script error: start.vsb #1 Calc: Division by zero"), std::string::npos)
      << r.err;
  // The close sequence ran: the player ended long before the tick limit.
  EXPECT_EQ(r.err.find("exit: ticks=40 "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("exit: ticks="), std::string::npos) << r.err;
}

}  // namespace

namespace {

// Full screen: the dock shows when the pointer reaches the top row and stays while the pointer
// is on it, so 終了 can be clicked (tick 3 switches with 画面切替; ticks 10 and 20 are above
// the buttons; tick 30 is on 終了). F11 and Alt+Enter switch too, and their keys stay away from
// the game.
TEST_F(PlayerTest, FullScreenDockButtonsAndKeys) {
  fs::copy_file(VELL_TEST_SOURCE_DIR "/tests/shell/fullscreen-dock-click.input", dir_ / "dock.txt");
  Result r = RunCmd(Player() + " --headless --fixed-delta 16 --ticks 60 --answer yes --input " + (dir_ / "dock.txt").string() +
                    " " + (dir_ / "game").string());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("| Yes"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("exit: ticks=31 "), std::string::npos) << r.err;  // the click releases a tick later

  // F11 into full screen, Alt+Enter out, F11 in again: then 終了 is reached from the top row as
  // above (in a window it would be a click on the game panel).
  std::ofstream(dir_ / "keys.txt") << "2 key VK_F11\n4 keydown VK_MENU\n5 key VK_RETURN\n6 keyup VK_MENU\n"
                                      "8 key VK_F11\n10 move 10 0\n12 click 10 5\n";
  r = RunCmd(Player() + " --headless --fixed-delta 16 --ticks 60 --answer yes --input " + (dir_ / "keys.txt").string() + " " +
             (dir_ / "game").string());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("exit: ticks=13 "), std::string::npos) << r.err;
  // Without F11 the same clicks stay in the game.
  std::ofstream(dir_ / "nokeys.txt") << "10 move 10 0\n12 click 10 5\n";
  r = RunCmd(Player() + " --headless --fixed-delta 16 --ticks 20 --answer yes --input " + (dir_ / "nokeys.txt").string() + " " +
             (dir_ / "game").string());
  EXPECT_NE(r.err.find("exit: ticks=20 "), std::string::npos) << r.err;
}

// A close request from the window manager asks the quit question: "no" keeps playing, "yes"
// ends at that tick; Alt+F4 is such a request.
TEST_F(PlayerTest, CloseRequestAsksFirst) {
  struct Case {
    const char* input;
    const char* answer;
    const char* exit;
  } cases[] = {
      {"5 close\n", "no", "exit: ticks=20 "},
      {"5 close\n", "yes", "exit: ticks=5 "},
      {"4 keydown VK_MENU\n5 key VK_F4\n", "yes", "exit: ticks=5 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::ofstream(dir_ / "close.txt", std::ios::trunc) << c.input;
    Result r = RunCmd(Player() + " --headless --fixed-delta 16 --ticks 20 --answer " + c.answer + " --input " +
                      (dir_ / "close.txt").string() + " " + (dir_ / "game").string());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("msgbox: Shell test | "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.exit), std::string::npos) << r.err;
  }
}

// Small harness contracts: an unknown answer is refused, a screenshot that cannot be written
// fails the run, and a folder without a game says so in a box as well as on stderr.
TEST_F(PlayerTest, BadOptionsAndFailuresExitNonZero) {
  Result r = RunCmd(Player() + " --headless --answer yes,bogus --ticks 1 " + (dir_ / "game").string());
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("bogus"), std::string::npos) << r.err;
  r = RunCmd(Player() + " --headless --answer ' Yes , no,default' --fixed-delta 16 --ticks 1 " + (dir_ / "game").string());
  EXPECT_EQ(r.code, 0) << r.err;

  r = RunCmd(Player() + " --headless --fixed-delta 16 --ticks 2 --screenshot " + (dir_ / "no-such-folder" / "s.png").string() +
             " " + (dir_ / "game").string());
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.err.find("cannot write screenshot"), std::string::npos) << r.err;

  fs::create_directories(dir_ / "empty");
  r = RunCmd(Player() + " --headless --fixed-delta 16 --ticks 2 " + (dir_ / "empty").string());
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.err.find("msgbox: VellPlayer | The game could not be started"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("vellplayer: the game could not be started"), std::string::npos) << r.err;
}

// Without --headless and without a display the player says so and ends; it never plays unseen.
TEST_F(PlayerTest, NoDisplayIsAnErrorNotAHeadlessRun) {
  for (const char* env : {"env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER", "env SDL_VIDEODRIVER=offscreen",
                          "env SDL_VIDEODRIVER=dummy"}) {
    SCOPED_TRACE(env);
    Result r = RunCmd(std::string(env) + " " + Player() + " --fixed-delta 16 --ticks 2 " + (dir_ / "game").string());
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("--headless"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("exit:"), std::string::npos) << r.err;
  }
}

}  // namespace

namespace {

// Start-up failures say which mistake it is and what to do; an archive named instead of its
// folder is simply taken.
TEST_F(PlayerTest, StartUpErrorsSayWhichAndWhatToDo) {
  fs::create_directories(dir_ / "nogame");
  fs::create_directories(dir_ / "dirgame" / "game.dat");
  fs::create_directories(dir_ / "extracted");
  fs::copy(dir_ / "loose", dir_ / "extracted" / "game.dat", fs::copy_options::recursive);
  std::ofstream(dir_ / "notes.txt") << "not a game";
  struct Case {
    std::string path, says;
  } cases[] = {
      {(dir_ / "doesnotexist").string(), "doesnotexist\" does not exist: give the folder the game is in"},
      {(dir_ / "nogame").string(), "nogame\" has no \"game.dat\" (nor the game's files): give the folder the game is in"},
      {(dir_ / "dirgame").string(), "game.dat\" is a folder, not the game's archive: give the folder that holds the archive"},
      {(dir_ / "extracted").string(), "game.dat\" is a folder holding the game's files, not its archive: give that folder"},
      {(dir_ / "notes.txt").string(), "notes.txt\" is a file, and not a game's archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result r = RunCmd(Player() + " --headless --fixed-delta 16 --ticks 2 '" + c.path + "'");
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("vellplayer: the game could not be started: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // The same words in the box a player in a window sees.
    EXPECT_NE(r.err.find("msgbox: VellPlayer | The game could not be started: "), std::string::npos) << r.err;
  }
  // The archive itself, or an executable carrying one, plays as its folder would; saved games
  // go to that folder.
  std::string exe = (dir_ / "bundle" / "MyGame").string();
  fs::create_directories(dir_ / "bundle");
  ASSERT_EQ(RunCmd(kBin + "/vellc pack " + (dir_ / "loose").string() + " -o " + exe + " --append-to " + Player()).code, 0);
  for (const std::string& archive : {(dir_ / "game" / "game.dat").string(), exe}) {
    SCOPED_TRACE(archive);
    Result r = RunCmd(Player() + " --headless --fixed-delta 16 --ticks 5 --check-file 'SCENE\\start.txt' " + archive);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("file: SCENE\\start.txt size=5"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("exit: ticks=5 "), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(fs::path(archive).parent_path() / "save.dat"));
  }
}

// Every harness output asked for and not written fails the run (code 1), as a screenshot does.
TEST_F(PlayerTest, HarnessOutputsThatCannotBeWrittenFailTheRun) {
  const std::string missing = (dir_ / "no-such-folder").string();
  struct Case {
    std::string options, says;
  } cases[] = {
      {"--audio-out " + missing + "/mix.wav", "--audio-out: cannot write"},
      {"--audio-out /dev/full", "--audio-out: cannot write /dev/full"},
      {"--dump-vars " + missing + "/vars.txt", "--dump-vars: "},
      {"--text-hook " + missing + "/pages.jsonl", "--text-hook: cannot write"},
      {"--record " + missing + "/input.txt", "--record: cannot write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Result r = RunCmd(Player() + " --headless --fixed-delta 16 --ticks 5 " + c.options + " " + (dir_ / "game").string());
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("exit: ticks=5 "), std::string::npos) << "the game still plays: " << r.err;
  }
  // A text hook whose writes fail once pages show (a full disk) fails the run too.
  ASSERT_EQ(RunCmd(kBin + "/vellc game build " + std::string(VELL_TEST_SOURCE_DIR) + "/tests/display/mes -o " +
                   (dir_ / "mes").string()).code, 0);
  {
    Result r = RunCmd(Player() + " --headless --fixed-delta 16 --ticks 60 --text-hook /dev/full " + (dir_ / "mes").string());
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("--text-hook: cannot write /dev/full"), std::string::npos) << r.err;
    r = RunCmd(Player() + " --headless --fixed-delta 16 --ticks 60 --text-hook " + (dir_ / "hook.txt").string() + " " +
               (dir_ / "mes").string());
    EXPECT_EQ(r.code, 0) << r.err;
    std::ifstream in(dir_ / "hook.txt");
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(in), {}).find("\"text\""), std::string::npos) << "no page was shown";
  }
  // A folder named as the input script is refused by name (it once ended the player on an
  // uncaught stream error).
  {
    Result r = RunCmd(Player() + " --headless --fixed-delta 16 --ticks 5 --input " + dir_.string() + " " + (dir_ / "game").string());
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("--input: " + dir_.string() + " is a folder, not an input script"), std::string::npos) << r.err;
  }
  // An audio capture that cannot be made without the fixed clock fails as well.
  Result r = RunCmd(Player() + " --headless --ticks 2 --audio-out " + (dir_ / "mix.wav").string() + " " + (dir_ / "game").string());
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("--audio-out needs --headless and --fixed-delta"), std::string::npos) << r.err;
  // All of them writable: success.
  r = RunCmd(Player() + " --headless --fixed-delta 16 --ticks 5 --audio-out " + (dir_ / "mix.wav").string() + " --dump-vars " +
             (dir_ / "vars.txt").string() + " --text-hook " + (dir_ / "pages.jsonl").string() + " " + (dir_ / "game").string());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "mix.wav") && fs::exists(dir_ / "vars.txt") && fs::exists(dir_ / "pages.jsonl"));
}

TEST_F(PlayerTest, HelpPrintsTheOptions) {
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    std::string out = (dir_ / "help.txt").string();
    // Nothing else runs: no game is looked for, no window opened.
    Result r = RunCmd("(" + Player() + " " + help + " " + (dir_ / "doesnotexist").string() + " > " + out + ")");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* option : {"usage: VellPlayer", "/config", "--headless", "--fixed-delta", "--ticks", "--input", "--screenshot",
                               "--dump-vars", "--audio-out", "--midi-out", "--text-hook", "--strict", "--help"})
      EXPECT_NE(text.find(option), std::string::npos) << option << "\n" << text;
  }
  // A wrong option points to it.
  Result r = RunCmd(Player() + " --headles");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
}

}  // namespace
