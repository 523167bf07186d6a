// Warnings seen from outside the player: a game with a missing picture, a particle whose
// expression fails on a later tick, a damaged event handler, a missing called page, sound and
// jump target. A normal run tells each once (stderr and a notice) and goes on; --strict ends
// the player on the first with exit code 3.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/testgame.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = VELL_BIN_DIR;

using vell::testing::Result;
using vell::testing::RunCmd;

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The lines of stderr that begin with prefix.
int LinesStartingWith(const std::string& text, const std::string& prefix) {
  return Count("\n" + text, "\n" + prefix);
}

const std::string kMissing = "ファイルがありません";

// The faults, one start-page line (or lines) each, and the warning each gives (without its
// "warning: " prefix, as the notice shows it).
struct Fault {
  const char* what;
  std::string lines;
  std::string told;
};

const std::vector<Fault>& Faults() {
  static const std::vector<Fault> faults = {
      {"missing picture", "ImgNew+ PR_NAME={\"pic\"} PR_SOURCE={\"image\\\\nothere.qil\"} PR_LEFT={0} PR_TOP={0}\n",
       "#1 ImgNew: image\\nothere.qil: " + kMissing},
      // The expression divides by d, which turns 0 once the particle has emitted for a while.
      {"particle expression failing later",
       "ParticleNew+ PR_NAME={\"sparks\"} PR_PARTMOTION={1} PR_APPEARX={100 / d} PR_APPEARY={0} PR_DELAY={32} "
       "PR_WIDTH={320} PR_HEIGHT={120}\nWait time={200}\nCalc+ {d = 0}\nWait time={100}\n",
       "#1 ParticleNew: particle \"sparks\" PR_APPEARX: Division by zero"},
      {"damaged event handler", "Timer+ PR_NAME={\"t\"} PR_DELAY={50} PR_ONNOTIFY={\"scenes\\\\handler.vsb\"}\n",
       "an event of \"t\" is dropped, its handler cannot be read: scenes\\handler.vsb:Stream read error"},
      {"missing called page", "Call+ \"scenes\\\\nothere.vsb\" cond={TRUE}\n",
       "#1 Call: scenes\\nothere.vsb: " + kMissing},
      {"missing sound", "Sound+ PR_NAME={\"bgm\"} PR_SOURCE={\"nothere.ogg\"}\n", "#1 Sound: nothere.ogg: " + kMissing},
      {"missing jump target", "Jump \"scenes\\\\nothere2.vsb\" cond={TRUE}\n",
       "#1 Jump: scenes\\nothere2.vsb: " + kMissing},
  };
  return faults;
}

// The told text with the page in front where it names a command.
std::string Told(const Fault& f, int index) {
  std::string t = f.told;
  if (t.rfind("#1 ", 0) == 0) t = "start.vsb #" + std::to_string(index) + t.substr(2);
  return t;
}

class WarningsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vell_warn_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Builds the game `name` whose start page declares d, runs body and then idles; its handler
  // page scenes\handler.vsb is cut short after the build.
  fs::path Build(const std::string& name, const std::string& body) {
    const fs::path src = dir_ / (name + "_src"), game = dir_ / name;
    fs::create_directories(src / "scenes");
    std::ofstream(src / "vell.vpb.txt") << "title=\"Warnings\"\nwidth=320\nheight=120\nstart=\"start.vsb\"\n";
    std::ofstream(src / "start.vsb.txt") << "VarNew+ \"d\" type=1 value={1}\n" << body
                                         << "Label \"idle\"\nWait time={100}\nJump \"start.vsb\" target=:idle cond={TRUE}\n";
    std::ofstream(src / "scenes" / "handler.vsb.txt") << "Calc+ {d = d + 1}\n";
    std::ofstream(src / "scenes" / "damaged.vsb.txt") << "Calc+ {d = d + 1}\nWait time={10}\n";
    EXPECT_EQ(RunCmd(kBin + "/vellc game build " + src.string() + " -o " + game.string()).code, 0);
    for (const char* page : {"handler.vsb", "damaged.vsb"}) fs::resize_file(game / "scenes" / page, 11);
    return game;
  }
  Result Play(const fs::path& game, const std::string& options, int ticks = 60) {
    return RunCmd(kBin + "/VellPlayer --headless --fixed-delta 16 --ticks " + std::to_string(ticks) + " " + options + " " +
                  game.string());
  }
  fs::path dir_;
};

TEST_F(WarningsTest, ANormalRunTellsEachWarningOnceAndGoesOn) {
  // Every fault in one game, each on the start page's index after those before it.
  std::string body;
  std::vector<std::string> told;
  int index = 1;
  for (const Fault& f : Faults()) {
    told.push_back(Told(f, index));
    body += f.lines;
    for (char c : f.lines) index += c == '\n';
  }
  const fs::path game = Build("all", body);
  Result r = Play(game, "");
  EXPECT_EQ(r.code, 0) << r.err;
  for (const std::string& t : told) {
    EXPECT_EQ(Count("\n" + r.err, "\nwarning: " + t + "\n"), 1) << t << "\n" << r.err;
    EXPECT_EQ(Count("\n" + r.err, "\nnotice: " + t + "\n"), 1) << t << "\n" << r.err;
  }
  EXPECT_EQ(LinesStartingWith(r.err, "warning: "), static_cast<int>(told.size())) << r.err;
  EXPECT_EQ(LinesStartingWith(r.err, "notice: "), static_cast<int>(told.size())) << r.err;
  EXPECT_NE(r.err.find("exit: ticks=60 "), std::string::npos) << r.err;
}

TEST_F(WarningsTest, StrictEndsOnTheFirstWarningOfAnyKind) {
  for (const Fault& f : Faults()) {
    SCOPED_TRACE(f.what);
    const fs::path game = Build(std::string("strict") + std::to_string(&f - Faults().data()), f.lines);
    Result r = Play(game, "--strict", 200);
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find("vellplayer: --strict: warning: " + Told(f, 1) + "\n"), std::string::npos) << r.err;
    // Through the close sequence, long before the tick limit.
    EXPECT_NE(r.err.find("exit: ticks="), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("exit: ticks=200 "), std::string::npos) << r.err;
  }
}

TEST_F(WarningsTest, AMissingProjectFileIsToldAndStrictEndsWithThree) {
  const fs::path game = Build("noproject", "");
  fs::remove(game / "vell.vpb");
  Result r = Play(game, "");
  EXPECT_EQ(r.code, 1) << r.err;
  const std::string told = "warning: the player closes, the project cannot be read: vell.vpb:" + kMissing + "\n";
  EXPECT_EQ(Count(r.err, told), 1) << r.err;
  r = Play(game, "--strict");
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_NE(r.err.find("vellplayer: --strict: " + told), std::string::npos) << r.err;
}

// The notice is drawn over the window's picture, never into the game's: a screenshot taken
// while it shows equals one of the same screen without a warning.
TEST_F(WarningsTest, NoticesStayOutOfTheGamePicture) {
  const std::string caption =
      "Caption+ PR_NAME={\"c\"} PR_LEFT={10} PR_TOP={95} PR_FONTHEIGHT={20} PR_FONTCOLOR={$FFFFFF} PR_TEXT={\"under\"}\n";
  const fs::path warned = Build("warned", caption + Faults()[0].lines);
  const fs::path quiet = Build("quiet", caption + "ImgNew+ PR_NAME={\"pic\"} PR_SOURCE={\"\"} PR_LEFT={0} PR_TOP={0}\n");
  const std::string a = (dir_ / "warned.png").string(), b = (dir_ / "quiet.png").string();
  Result r = Play(warned, "--screenshot-at 10:" + a, 12);
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_NE(r.err.find("notice: "), std::string::npos) << r.err;
  r = Play(quiet, "--screenshot-at 10:" + b, 12);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("notice: "), std::string::npos) << r.err;
  auto bytes = [](const std::string& f) {
    std::ifstream in(f, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  EXPECT_FALSE(bytes(a).empty());
  EXPECT_EQ(bytes(a), bytes(b));
}

// A damaged page names itself, not only the command that wanted it.
TEST_F(WarningsTest, ADamagedPageNamesTheDamagedFile) {
  const fs::path game = Build("damaged", "Call+ \"scenes\\\\damaged.vsb\" cond={TRUE}\n");
  Result r = Play(game, "");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Count(r.err, "script error: start.vsb #1 Call: scenes\\damaged.vsb:Stream read error\n"), 1) << r.err;
  EXPECT_EQ(Count(r.err, "notice: start.vsb #1 Call: scenes\\damaged.vsb:Stream read error\n"), 1) << r.err;
  r = Play(game, "--strict");
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_NE(r.err.find("vellplayer: --strict: script error: start.vsb #1 Call: scenes\\damaged.vsb:Stream read error"),
            std::string::npos)
      << r.err;
}

}  // namespace
