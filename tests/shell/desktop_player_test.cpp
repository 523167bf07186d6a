// The player at home on a desktop, end to end and headless: saved games of a read-only copy and
// of the earlier per-user folder, the player's own settings file, screenshots into the pictures
// folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>
#include <fstream>
#include <string>

#include "tests/common/screenshots.h"
#include "tests/common/testgame.h"
#include "tests/common/xvfb.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = VELL_BIN_DIR;
const std::string kSrc = std::string(VELL_TEST_SOURCE_DIR) + "/tests/saved/game";

using vell::testing::Result;
using vell::testing::RunCmd;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DesktopPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vell_desktop_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The game saves slot 1 on its first run; a later run loads it and counts itself in "runs".
    ASSERT_EQ(RunCmd(kBin + "/vellc game build " + kSrc + " -o " + Game().string()).code, 0);
  }
  void TearDown() override {
    RunCmd("chmod -R u+w " + dir_.string());
    fs::remove_all(dir_);
  }
  fs::path Game() const { return dir_ / "game"; }
  fs::path Share() const { return dir_ / "share"; }
  // The player with its own per-user folders; options before the game folder.
  Result Play(const std::string& options) {
    return RunCmd("XDG_DATA_HOME=" + Share().string() + " XDG_CONFIG_HOME=" + (dir_ / "config").string() +
                  " HOME=" + (dir_ / "home").string() + " " + kBin +
                  "/VellPlayer --headless --fixed-delta 16 --dump-vars " + (dir_ / "v.txt").string() + " " + options +
                  " " + Game().string());
  }
  std::string Vars() { return ReadAll(dir_ / "v.txt"); }
  fs::path dir_;
};

TEST_F(DesktopPlayer, AReadOnlyCopySavesAndLoadsInThePerUserFolder) {
  ASSERT_EQ(RunCmd("chmod -R a-w " + Game().string()).code, 0);
  const fs::path user = Share() / "vell" / "Save test" / "save.dat";
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    Result r = Play("--ticks 20");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("には書き込めないため"), std::string::npos) << "the player says where it saves\n" << r.err;
    EXPECT_EQ(r.err.find("msgbox: 警告"), std::string::npos) << "no save fails\n" << r.err;
    EXPECT_NE(Vars().find("runs\tint\t" + std::to_string(run)), std::string::npos) << Vars();
  }
  EXPECT_NE(Vars().find("local_n\tint\t42"), std::string::npos) << "slot 1 loads\n" << Vars();
  EXPECT_TRUE(fs::exists(user));
  EXPECT_FALSE(fs::exists(Game() / "save.dat")) << "the copy stays as it was";
}

// The demo from a read-only copy, by the keyboard alone: saved on its second page through the
// story's menu, read on, loaded; the saved game lives in the per-user folder.
TEST_F(DesktopPlayer, TheDemoFromAReadOnlyCopySavesAndLoads) {
  const fs::path demo = dir_ / "demo";
  fs::create_directories(demo);
  for (const auto& e : fs::directory_iterator(VELL_DEMO_DIR))
    if (e.is_regular_file() && e.path().filename() != "save.dat" && e.path().extension() != ".cmake")
      fs::copy_file(e.path(), demo / e.path().filename());
  ASSERT_EQ(RunCmd("chmod -R a-w " + demo.string()).code, 0);
  std::string keys;
  // Ticks counted from the end of the opening film.
  constexpr int kOpening = 222;
  auto key = [&](int t, const char* vk) { keys += std::to_string(kOpening + t) + " key " + vk + "\n"; };
  for (int t : {100, 250, 450}) key(t, "VK_RETURN");
  key(500, "VK_ESCAPE");
  key(520, "VK_RETURN");
  for (int t : {650, 850}) key(t, "VK_RETURN");
  key(900, "VK_ESCAPE");
  key(910, "VK_DOWN");
  key(920, "VK_RETURN");
  std::ofstream(dir_ / "keys.txt") << keys;
  Result r = RunCmd("XDG_DATA_HOME=" + Share().string() + " XDG_CONFIG_HOME=" + (dir_ / "config").string() + " " + kBin +
                    "/VellPlayer --headless --answer yes --fixed-delta 16 --ticks " + std::to_string(kOpening + 1100) + " --input " +
                    (dir_ / "keys.txt").string() + " --text-hook " + (dir_ / "pages.jsonl").string() + " " +
                    demo.string());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("には書き込めないため"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(demo / "save.dat"));
  bool saved_file = false;
  for (auto& e : fs::recursive_directory_iterator(Share() / "vell")) saved_file |= e.path().filename() == "save.dat";
  EXPECT_TRUE(saved_file);
  // The saved page comes back after the load.
  const std::string pages = ReadAll(dir_ / "pages.jsonl");
  const std::string saved = "「今夜は星がよく見えるね」";
  const size_t first = pages.find(saved);
  ASSERT_NE(first, std::string::npos) << pages;
  EXPECT_NE(pages.find(saved, first + 1), std::string::npos) << "loaded\n" << pages;
}

TEST_F(DesktopPlayer, ASaveInTheEarlierPerUserFolderMovesOnceAndLoads) {
  // A save of the game made where it could be written, then found where earlier players kept it.
  ASSERT_EQ(Play("--ticks 20").code, 0);
  const fs::path old = Share() / "Save test", user = Share() / "vell" / "Save test";
  fs::create_directories(old);
  fs::rename(Game() / "save.dat", old / "save.dat");
  fs::remove(Game() / "save.dat.1");
  ASSERT_EQ(RunCmd("chmod -R a-w " + Game().string()).code, 0);
  for (int run = 2; run <= 3; ++run) {
    SCOPED_TRACE(run);
    Result r = Play("--ticks 20");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(Vars().find("local_n\tint\t42"), std::string::npos) << "slot 1 loads\n" << Vars();
    EXPECT_NE(Vars().find("runs\tint\t" + std::to_string(run)), std::string::npos) << "the status lives on\n" << Vars();
    EXPECT_TRUE(fs::exists(user / "save.dat"));
    EXPECT_FALSE(fs::exists(old)) << "moved, not copied";
  }
}

// F12 and Print Screen: the game picture as it is into the pictures folder, under the title, a
// new name each; the game sees neither key.
TEST_F(DesktopPlayer, ScreenshotKeysWriteTheGamePictureIntoThePicturesFolder) {
  std::ofstream(dir_ / "keys.txt") << "6 key VK_F12\n6 key VK_SNAPSHOT\n";
  const fs::path pictures = dir_ / "pics", shots = pictures / "Save test";
  Result r = Play("--ticks 10 --screenshot-at 5:" + (dir_ / "at5.png").string() + " --input " +
                  (dir_ / "keys.txt").string() + " --record " + (dir_ / "rec.txt").string());
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string with_keys = Vars();
  // Where the desktop keeps pictures: user-dirs.dirs names it.
  fs::create_directories(dir_ / "config");
  std::ofstream(dir_ / "config" / "user-dirs.dirs") << "# written by the test\nXDG_PICTURES_DIR=\"" << pictures.string() << "\"\n";
  fs::remove_all(dir_ / "game" / "save.dat");
  r = Play("--ticks 10 --screenshot-at 5:" + (dir_ / "at5.png").string() + " --input " + (dir_ / "keys.txt").string());
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<fs::path> files;
  for (auto& e : fs::directory_iterator(shots)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 2u) << r.err;
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return a.string().size() != b.string().size() ? a.string().size() < b.string().size() : a < b;
  });
  EXPECT_EQ(files[0].extension(), ".png");
  // A second shot in the same second takes the next free name (or both have their own second).
  const std::string first = files[0].stem().string(), second = files[1].stem().string();
  if (second.size() != first.size()) {
    EXPECT_EQ(second, first + "-2");
  }
  const std::string want = ReadAll(dir_ / "at5.png");
  ASSERT_FALSE(want.empty());
  for (const fs::path& f : files) EXPECT_EQ(ReadAll(f), want) << f << ": the picture as the game drew it";
  EXPECT_NE(r.err.find("screenshot: " + files[0].string()), std::string::npos) << r.err;
  // Without the keys the game ends the same.
  fs::remove_all(dir_ / "game" / "save.dat");
  ASSERT_EQ(Play("--ticks 10").code, 0);
  EXPECT_EQ(Vars(), with_keys);
}

// Ctrl+Up / Ctrl+Down: the listener's volume, kept in the settings file; the game's variables
// are those of the same run with Ctrl alone.
TEST_F(DesktopPlayer, VolumeKeysChangeTheSettingsAndNothingTheGameSees) {
  std::ofstream(dir_ / "ctrl.txt") << "3 keydown VK_CONTROL\n8 keyup VK_CONTROL\n";
  ASSERT_EQ(Play("--ticks 12 --input " + (dir_ / "ctrl.txt").string()).code, 0);
  const std::string ctrl_alone = Vars();
  ASSERT_FALSE(ctrl_alone.empty());
  std::ofstream(dir_ / "keys.txt") << "3 keydown VK_CONTROL\n4 key VK_DOWN\n5 key VK_DOWN\n6 key VK_DOWN\n"
                                      "7 key VK_UP\n8 keyup VK_CONTROL\n";
  fs::remove_all(dir_ / "game" / "save.dat");
  Result r = Play("--ticks 12 --input " + (dir_ / "keys.txt").string());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Vars(), ctrl_alone);
  EXPECT_NE(r.err.find("volume: 90\nvolume: 80\nvolume: 70\nvolume: 80\n"), std::string::npos) << r.err;
  const std::string settings = ReadAll(dir_ / "config" / "vell" / "settings.ini");
  EXPECT_NE(settings.find("MasterVolume=80"), std::string::npos) << settings;
  // The next run starts there, and --settings shows it.
  fs::remove_all(dir_ / "game" / "save.dat");
  std::ofstream(dir_ / "up.txt") << "3 keydown VK_CONTROL\n4 key VK_UP\n5 keyup VK_CONTROL\n";
  r = Play("--ticks 8 --input " + (dir_ / "up.txt").string());
  EXPECT_NE(r.err.find("volume: 90\n"), std::string::npos) << r.err;
}

// Muting while the window has no focus: only when the settings ask for it, and the game runs on
// as it would.
TEST_F(DesktopPlayer, MuteWhenInactiveFollowsTheFocusOnlyWhenAsked) {
  std::ofstream(dir_ / "focus.txt") << "4 deactivate\n6 deactivate\n8 activate\n";
  Result r = Play("--ticks 12 --input " + (dir_ / "focus.txt").string());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("mute:"), std::string::npos) << "off by default\n" << r.err;
  const std::string unmuted = Vars();
  fs::create_directories(dir_ / "config" / "vell");
  std::ofstream(dir_ / "config" / "vell" / "settings.ini") << "[Sound]\nMuteWhenInactive=1\n";
  fs::remove_all(dir_ / "game" / "save.dat");
  r = Play("--ticks 12 --input " + (dir_ / "focus.txt").string());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("mute: on\nmute: off\n"), std::string::npos) << r.err;
  EXPECT_EQ(Vars(), unmuted);
}

TEST_F(DesktopPlayer, SettingsOptionShowsTheFileAndItsFallback) {
  const std::string env = "XDG_CONFIG_HOME=" + (dir_ / "config").string() + " ";
  const std::string out = (dir_ / "out.txt").string();
  // A copy of the player with an earlier player's "game.ini" beside it.
  fs::create_directories(dir_ / "bin");
  fs::copy_file(kBin + "/VellPlayer", dir_ / "bin" / "VellPlayer");
  std::ofstream(dir_ / "bin" / "game.ini", std::ios::binary) << "[Sound]\r\nDelayTime=200\r\nMidiPort=Port A\r\n";
  ASSERT_EQ(std::system((env + (dir_ / "bin" / "VellPlayer").string() + " --settings >" + out).c_str()), 0);
  std::string text = ReadAll(out);
  const std::string path = (dir_ / "config" / "vell" / "settings.ini").string();
  EXPECT_EQ(text.rfind("settings: " + path + " (not written yet", 0), 0u) << text;
  EXPECT_NE(text.find("\nDelayTime=200\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nMidiPort=Port A\n"), std::string::npos) << text;
  fs::create_directories(dir_ / "config" / "vell");
  std::ofstream(path) << "[Window]\nScaling=stretch\n[Sound]\nMidiPort=Port B\n";
  ASSERT_EQ(std::system((env + (dir_ / "bin" / "VellPlayer").string() + " --settings >" + out).c_str()), 0);
  text = ReadAll(out);
  EXPECT_EQ(text.rfind("settings: " + path + "\n", 0), 0u) << text;
  for (const char* line : {"\nScaling=stretch\n", "\nMidiPort=Port B\n", "\nDelayTime=200\n", "\nMasterVolume=100\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
}

// The player in a real window on a virtual X display: its first size follows the display's
// scale, a screenshot key works there too, and the window's place and size come back per game.
// The display's own libraries (X, Wayland, GL drivers loaded and unloaded again, the toolkit)
// keep allocations to the end of the process that the leak checker reports; windowed runs of the
// sanitizer build check everything but those leaks (the headless runs check leaks too).
#if defined(__SANITIZE_ADDRESS__)
const std::string kWindowedEnv = "ASAN_OPTIONS=detect_leaks=0 ";
#else
const std::string kWindowedEnv;
#endif

class DesktopWindow : public DesktopPlayer {
 protected:
  void SetUp() override {
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
    DesktopPlayer::SetUp();
  }
  // One windowed run of `ticks` real-time ticks on a display of the given resolution.
  Result PlayOnX(int dpi, const std::string& options, const std::string& env = std::string()) {
    return RunCmd(kWindowedEnv + env + " NO_AT_BRIDGE=1 XDG_DATA_HOME=" + Share().string() + " XDG_CONFIG_HOME=" + (dir_ / "config").string() +
                  " XDG_PICTURES_DIR=" + (dir_ / "pics").string() + " XDG_RUNTIME_DIR=" + dir_.string() +
                  " HOME=" + (dir_ / "home").string() + " timeout 120 " + vell::testing::XvfbRun() + " -s '-screen 0 1600x1200x24 -dpi " +
                  std::to_string(dpi) + "' " + kBin + "/VellPlayer " + options + " " + Game().string());
  }
  std::string WindowIni() { return ReadAll(Share() / "vell" / "Save test" / "window.ini"); }
};

TEST_F(DesktopWindow, FirstSizeFollowsTheDisplayScaleAndTheWindowIsRemembered) {
  std::ofstream(dir_ / "keys.txt") << "10 key VK_F12\n";
  struct Case {
    int dpi;
    const char* size;  // the window's client size: the 320 x 240 game and its 22-pixel dock, scaled
  } cases[] = {{96, "Width=320\r\nHeight=262\r\n"}, {144, "Width=480\r\nHeight=393\r\n"},
               {192, "Width=640\r\nHeight=524\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    fs::remove_all(Share());
    fs::remove_all(dir_ / "pics");
    Result r = PlayOnX(c.dpi, "--ticks 40 --input " + (dir_ / "keys.txt").string());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(WindowIni().find(c.size), std::string::npos) << WindowIni();
    size_t shots = 0;
    for (auto& e : fs::directory_iterator(dir_ / "pics" / "Save test")) shots += e.path().extension() == ".png";
    EXPECT_EQ(shots, 1u);
  }
  // A size and place the listener gave the window last time win over the scale.
  std::ofstream(Share() / "vell" / "Save test" / "window.ini") << "[Window]\nX=30\nY=40\nWidth=700\nHeight=500\n";
  Result r = PlayOnX(192, "--ticks 20");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(WindowIni().find("X=30\r\nY=40\r\nWidth=700\r\nHeight=500\r\nFullScreen=0"), std::string::npos)
      << WindowIni();
  // Nonsense in the file is not a size: the scale's again.
  std::ofstream(Share() / "vell" / "Save test" / "window.ini") << "[Window]\nWidth=-7\nHeight=99999999\n";
  r = PlayOnX(96, "--ticks 20");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(WindowIni().find("Width=320\r\nHeight=262\r\n"), std::string::npos) << WindowIni();
}

// The player's own question, in a window: a GTK dialog in the player's locale, answered by the
// test's rule once shown.
TEST_F(DesktopWindow, TheQuitQuestionIsAskedInTheLocale) {
  std::ofstream(dir_ / "close.txt") << "10 close\n";
  struct Case {
    const char* env;
    const char* answer;
    const char* line;
  } cases[] = {
      {"LC_ALL=C", "yes", "msgbox: Save test | Do you want to exit Save test? | Yes"},
      {"LC_ALL=ja_JP.UTF-8", "yes", "msgbox: Save test | 「Save test」を終了しますか？ | Yes"},
      {"LC_ALL=C", "no", "msgbox: Save test | Do you want to exit Save test? | No"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Result r = PlayOnX(96, std::string("--ticks 60 --answer ") + c.answer + " --input " + (dir_ / "close.txt").string(), c.env);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
  }
}

// The quit question over the game window: transient for it (the window manager keeps it above
// the game and modal to it) and centred on it, not on the screen. The display is watched while
// the question is open.
TEST_F(DesktopWindow, TheQuitQuestionBelongsToTheGameWindow) {
  if (std::system("command -v xprop >/dev/null 2>&1 && command -v xwininfo >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "xprop or xwininfo (x11-utils) is not installed";
  // Each close asks; "no" keeps the game going, so that the watcher has three chances.
  std::ofstream(dir_ / "close.txt") << "10 close\n40 close\n70 close\n";
  fs::create_directories(Share() / "vell" / "Save test");
  std::ofstream(Share() / "vell" / "Save test" / "window.ini") << "[Window]\nX=40\nY=40\nWidth=320\nHeight=262\n";
  const std::string found = (dir_ / "found.txt").string();
  // The first dialog shown: its geometry and its WM_TRANSIENT_FOR's.
  std::ofstream(dir_ / "watch.sh")
      << "while kill -0 $1 2>/dev/null && [ ! -s " << found << " ]; do\n"
      << "  for w in $(xwininfo -root -children | sed -n 's/^ *\\(0x[0-9a-f]*\\) .*/\\1/p'); do\n"
      << "    xprop -id $w _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_DIALOG || continue\n"
      << "    xwininfo -id $w | grep -q IsViewable || continue\n"
      << "    p=$(xprop -id $w WM_TRANSIENT_FOR 2>/dev/null | sed -n 's/.*window id # \\(0x[0-9a-f]*\\).*/\\1/p')\n"
      << "    { xwininfo -id $w; echo parent; [ -z \"$p\" ] || xwininfo -id $p; } > " << found << ".part && mv " << found << ".part " << found
      << "\n  done\n  sleep 0.05\ndone\n";
  std::ofstream(dir_ / "run.sh") << kBin << "/VellPlayer --ticks 100 --answer no,no,yes --input " << (dir_ / "close.txt").string()
                                 << " " << Game().string() << " & P=$!\nsh " << (dir_ / "watch.sh").string()
                                 << " $P\nwait $P\n";
  Result r = RunCmd(kWindowedEnv + "NO_AT_BRIDGE=1 LC_ALL=C XDG_DATA_HOME=" + Share().string() + " XDG_CONFIG_HOME=" +
                    (dir_ / "config").string() + " XDG_RUNTIME_DIR=" + dir_.string() + " HOME=" + (dir_ / "home").string() +
                    " timeout 120 " + vell::testing::XvfbRun() + " -s '-screen 0 1600x1200x24' sh " + (dir_ / "run.sh").string());
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_NE(r.err.find("msgbox: Save test | Do you want to exit Save test? | No"), std::string::npos) << r.err;
  const std::string info = ReadAll(found);
  ASSERT_FALSE(info.empty()) << "no dialog was seen";
  // xwininfo's "Absolute upper-left X:  N" and the like, for the dialog and then its parent.
  auto values = [&](const std::string& key) {
    std::vector<int> out;
    for (size_t at = info.find(key); at != std::string::npos; at = info.find(key, at + 1))
      out.push_back(std::atoi(info.c_str() + info.find(':', at) + 1));
    return out;
  };
  const std::vector<int> x = values("Absolute upper-left X"), y = values("Absolute upper-left Y"), w = values("Width"),
                         h = values("Height");
  ASSERT_EQ(x.size(), 2u) << info;
  ASSERT_TRUE(y.size() == 2 && w.size() == 2 && h.size() == 2) << info;
  EXPECT_NE(info.find("\"Save test\"", info.find("parent")), std::string::npos) << "the parent is the game window\n" << info;
  EXPECT_EQ(x[1], 40) << info;
  EXPECT_NEAR(x[0] + w[0] / 2, x[1] + w[1] / 2, 2) << info;
  EXPECT_NEAR(y[0] + h[0] / 2, y[1] + h[1] / 2, 2) << info;
}

// A nested Wayland compositor (weston in a virtual X display, which gives it a seat): the player
// runs there with no X display to fall back on, at the output scales 1 and 2. A compositor
// without a seat (weston's headless back end), where the toolkit cannot start, is refused with
// a message instead of a crash.
class DesktopWayland : public DesktopWindow {
 protected:
  void SetUp() override {
    if (std::system("command -v weston >/dev/null 2>&1") != 0) GTEST_SKIP() << "weston is not installed";
    DesktopWindow::SetUp();
    fs::create_directories(dir_ / "rt");
    fs::permissions(dir_ / "rt", fs::perms::owner_all, fs::perm_options::replace);
  }
  // The player on a weston of the given back end ("x11": nested in Xvfb, "headless").
  Result PlayOnWeston(const std::string& backend, int scale, const std::string& options) {
    const std::string socket = "vell-test-" + std::to_string(getpid());
    const std::string player = "XDG_DATA_HOME=" + Share().string() + " XDG_CONFIG_HOME=" + (dir_ / "config").string() +
                               " XDG_PICTURES_DIR=" + (dir_ / "pics").string() + " HOME=" + (dir_ / "home").string() +
                               " WAYLAND_DISPLAY=" + socket + " timeout 120 env -u DISPLAY " + kBin + "/VellPlayer " +
                               options + " " + Game().string();
    const std::string weston = "weston --backend=" + backend + "-backend.so --socket=" + socket +
                               " --idle-time=0 --scale=" + std::to_string(scale) + " --log=" + (dir_ / "weston.log").string();
    // The player starts once the compositor's socket is there.
    const std::string script = weston + " & W=$!; for i in $(seq 100); do [ -S " + (dir_ / "rt").string() + "/" + socket +
                               " ] && break; sleep 0.1; done; " + player + "; rc=$?; kill $W; wait $W; exit $rc";
    const std::string run = backend == "x11" ? "timeout 180 " + vell::testing::XvfbRun() + " -s '-screen 0 1600x1200x24' sh -c '" + script + "'"
                                             : "timeout 180 sh -c '" + script + "'";
    return RunCmd(kWindowedEnv + "XDG_RUNTIME_DIR=" + (dir_ / "rt").string() + " " + run);
  }
};

TEST_F(DesktopWayland, PlaysNativelyAtOutputScalesOneAndTwo) {
  std::ofstream(dir_ / "keys.txt") << "10 key VK_F12\n";
  for (int scale : {1, 2}) {
    SCOPED_TRACE(scale);
    fs::remove_all(dir_ / "pics");
    Result r = PlayOnWeston("x11", scale, "--ticks 40 --input " + (dir_ / "keys.txt").string());
    ASSERT_EQ(r.code, 0) << r.err << ReadAll(dir_ / "weston.log");
    size_t shots = 0;
    for (auto& e : fs::directory_iterator(dir_ / "pics" / "Save test")) shots += e.path().extension() == ".png";
    EXPECT_EQ(shots, 1u);
    // The window's size is in the desktop's points, whatever the output's scale.
    EXPECT_NE(WindowIni().find("Width=320\r\nHeight=262\r\n"), std::string::npos) << WindowIni();
  }
}

TEST_F(DesktopWayland, ACompositorWithoutASeatIsRefusedNotCrashedOn) {
  Result r = PlayOnWeston("headless", 1, "--ticks 10");
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("offers no seat"), std::string::npos) << r.err;
}

// A Wayland compositor at a fractional output scale (sway nested in a virtual X display, which
// gives it a seat; its pictures taken with grim). sway refuses to run as root: under root it
// runs as nobody, and the virtual display lets anyone in.
class DesktopSway : public DesktopWindow {
 protected:
  void SetUp() override {
    if (std::system("command -v sway >/dev/null 2>&1 && command -v grim >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "sway or grim is not installed";
    if (getuid() == 0 && std::system("command -v setpriv >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "setpriv is not installed (sway does not run as root)";
    DesktopWindow::SetUp();
    fs::create_directories(dir_ / "rt");
    fs::permissions(dir_ / "rt", fs::perms::owner_all, fs::perm_options::replace);
    if (getuid() == 0) {
      ASSERT_EQ(::chown((dir_ / "rt").c_str(), 65534, 65534), 0);
    }
  }
  // The player on a sway whose one output has the given scale; once its window is up, the whole
  // output is taken into output.png.
  Result PlayOnSway(const std::string& scale, const std::string& options, const std::string& env = std::string()) {
    // Windows float at the size they ask for, on a plain background, without borders.
    std::ofstream(dir_ / "sway.conf") << "xwayland disable\noutput * scale " << scale
                                      << "\noutput * bg #204060 solid_color\ndefault_border none\n"
                                         "default_floating_border none\nfor_window [app_id=\".*\"] floating enable\n";
    const std::string rt = (dir_ / "rt").string();
    const std::string as_user = getuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    std::ofstream(dir_ / "run.sh")
        << "export XDG_RUNTIME_DIR=" << rt << "\n"
        << "WLR_BACKENDS=x11 WLR_RENDERER=pixman WLR_X11_OUTPUTS=1 " << as_user << "sway -c " << (dir_ / "sway.conf").string()
        << " >" << (dir_ / "sway.log").string() << " 2>&1 &\nS=$!\n"
        << "for i in $(seq 100); do for s in " << rt << "/wayland-?; do [ -S \"$s\" ] && W=${s##*/}; done;"
        << " [ -n \"$W\" ] && ls " << rt << "/sway-ipc.* >/dev/null 2>&1 && break; sleep 0.1; done\n"
        << "export WAYLAND_DISPLAY=$W SWAYSOCK=$(ls " << rt << "/sway-ipc.* | head -n1)\n"
        << "XDG_DATA_HOME=" << Share().string() << " XDG_CONFIG_HOME=" << (dir_ / "config").string()
        << " XDG_PICTURES_DIR=" << (dir_ / "pics").string() << " HOME=" << (dir_ / "home").string() << " " << env
        << " env -u DISPLAY " << kBin << "/VellPlayer " << options << " " << Game().string() << " &\nP=$!\n"
        << "for i in $(seq 100); do swaymsg -t get_tree | grep -q \"\\\"pid\\\": $P,\" && break; sleep 0.1; done\n"
        << "sleep 1; grim " << (dir_ / "output.png").string() << "\n"
        << "wait $P; rc=$?; kill $S; wait $S; exit $rc\n";
    return RunCmd(kWindowedEnv + "timeout 180 " + vell::testing::XvfbRun() + " -s '-screen 0 1600x1200x24 -ac' sh " + (dir_ / "run.sh").string());
  }
};

// At 1.5 and 2 the window keeps its size in points (also where the output is too small for the
// size the window was first made with) and is drawn with as many device pixels a point (at 1.5
// the compositor shows the 2x picture it is given smaller): the game picture fills it below the
// dock, as F12 took it; F12 writes into the pictures folder there too.
TEST_F(DesktopSway, PlaysAtTheOutputScalesOneAndAHalfAndTwo) {
  std::ofstream(dir_ / "keys.txt") << "10 key VK_F12\n";
  auto near = [](uint32_t a, uint32_t b, int tolerance) {
    for (int shift : {0, 8, 16})
      if (std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)) > tolerance) return false;
    return true;
  };
  struct Case {
    const char* scale_text;
    double scale;
  } cases[] = {{"1.5", 1.5}, {"2", 2.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale_text);
    const double scale = c.scale;
    fs::remove_all(dir_ / "pics");
    fs::remove_all(Share());
    Result r = PlayOnSway(c.scale_text, "--ticks 200 --input " + (dir_ / "keys.txt").string());
    ASSERT_EQ(r.code, 0) << r.err << ReadAll(dir_ / "sway.log");
    EXPECT_NE(WindowIni().find("Width=320\r\nHeight=262\r\n"), std::string::npos) << WindowIni();
    std::vector<fs::path> shots;
    for (auto& e : fs::directory_iterator(dir_ / "pics" / "Save test")) shots.push_back(e.path());
    ASSERT_EQ(shots.size(), 1u);
    vell::testing::Picture game, output;
    ASSERT_TRUE(vell::testing::LoadPicture(shots[0].string(), game));
    ASSERT_EQ(game.w, 320);
    ASSERT_EQ(game.h, 240);
    ASSERT_TRUE(vell::testing::LoadPicture((dir_ / "output.png").string(), output)) << ReadAll(dir_ / "sway.log");
    // The window: the rows and columns that are mostly not the background (which the
    // compositor's edges soften; a stray pixel such as the pointer's is not a window). The
    // output's outermost pixels are not quite opaque: they are left out.
    std::vector<int> rows(output.h), columns(output.w);
    for (int y = 1; y + 1 < output.h; ++y)
      for (int x = 1; x + 1 < output.w; ++x)
        if (!near(output.At(x, y), 0x204060, 2)) ++rows[y], ++columns[x];
    int x0 = output.w, y0 = output.h, x1 = -1, y1 = -1;
    for (int y = 0; y < output.h; ++y)
      if (rows[y] > 100) y0 = std::min(y0, y), y1 = std::max(y1, y);
    for (int x = 0; x < output.w; ++x)
      if (columns[x] > 100) x0 = std::min(x0, x), x1 = std::max(x1, x);
    ASSERT_GE(x1, x0) << "no window on the output";
    EXPECT_NEAR(x1 - x0 + 1, 320 * scale, 1);
    EXPECT_NEAR(y1 - y0 + 1, 262 * scale, 1);
    // Each game pixel, `scale` device pixels wide, below the 22-point dock: the colours of the
    // picture (only its edges are softened by the compositor at 1.5).
    const int top = y0 + static_cast<int>(std::lround(22 * scale));
    int same = 0;
    for (int gy = 0; gy < 240; ++gy)
      for (int gx = 0; gx < 320; ++gx) {
        const uint32_t got = output.At(x0 + static_cast<int>((gx + 0.5) * scale), top + static_cast<int>((gy + 0.5) * scale));
        same += near(game.At(gx, gy), got, 24);
      }
    EXPECT_GE(same, 320 * 240 * 95 / 100) << "of " << 320 * 240 << " game pixels";
  }
}

// The quit question on Wayland: the game window exports its surface, and the dialog (another
// client of the compositor) names the exported handle as its parent. The clients' protocol log
// shows both ends.
TEST_F(DesktopSway, TheQuitQuestionBelongsToTheGameWindow) {
  std::ofstream(dir_ / "close.txt") << "10 close\n";
  Result r = PlayOnSway("1", "--ticks 100 --answer yes --input " + (dir_ / "close.txt").string(),
                        "LC_ALL=C NO_AT_BRIDGE=1 WAYLAND_DEBUG=client");
  ASSERT_EQ(r.code, 0) << ReadAll(dir_ / "sway.log");
  ASSERT_NE(r.err.find("msgbox: Save test | Do you want to exit Save test? | Yes"), std::string::npos);
  const std::string kHandle = ".handle(\"";
  const size_t at = r.err.find(kHandle);
  ASSERT_NE(at, std::string::npos) << "the game window exported nothing";
  const std::string handle = r.err.substr(at + kHandle.size(), r.err.find('"', at + kHandle.size()) - at - kHandle.size());
  ASSERT_FALSE(handle.empty());
  // "-> zxdg_importer_v1@N.import(new id zxdg_imported_v1@M, "HANDLE")", then M.set_parent_of.
  const size_t imported = r.err.find(", \"" + handle + "\")");
  ASSERT_NE(imported, std::string::npos) << "the dialog did not import " << handle;
  const size_t id_at = r.err.rfind("zxdg_imported_v1@", imported);
  ASSERT_NE(id_at, std::string::npos);
  const std::string id = r.err.substr(id_at, imported - id_at);
  EXPECT_NE(r.err.find(id + ".set_parent_of(", imported), std::string::npos) << id;
}

}  // namespace
