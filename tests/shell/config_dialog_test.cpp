// The settings dialog of "/config": the form's rules, and the real dialog under Xvfb editing
// "game.ini" beside a copy of the player.
#include <gtest/gtest.h>

#include "tests/common/xvfb.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/inifiles.h"
#include "common/vellbase.h"
#include "player/shell/runconfigs.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

// GTK and its libraries keep process-lifetime allocations that the leak checker reports at exit;
// the sanitizer build checks the dialog's own code for everything but those leaks.
#if defined(__SANITIZE_ADDRESS__)
constexpr const char* kChildEnv = "ASAN_OPTIONS=detect_leaks=0 ";
#else
constexpr const char* kChildEnv = "";
#endif

std::string ReadText(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

class ConfigFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vell_config_" + std::to_string(getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void WriteIni(const std::string& text) { std::ofstream(dir_ / "game.ini", std::ios::binary) << text; }
  std::string Ini() const { return (dir_ / "game.ini").string(); }
  // A copy of the player with its modules (the dialogs, the synthesizer listed among the ports),
  // as a game's folder holds them.
  void CopyPlayer() {
    for (const char* f : {"VellPlayer", "libvelldesktop.so", "libvellsynth.so", "libvellhttp.so"})
      fs::copy_file(fs::path(VELL_BIN_DIR) / f, dir_ / f);
  }
  fs::path dir_;
};

TEST_F(ConfigFolder, FormRules) {
  struct Case {
    const char* ini;
    int position;
    const char* label;
    bool checked;
  } cases[] = {
      {"[Sound]\r\nDelayTime=50\r\n", 1, "100ms", true},
      {"[Sound]\r\nDelayTime=900\r\nDirectSound=0\r\n", 5, "500ms", false},
      {"[Sound]\r\nDelayTime=399\r\n", 3, "300ms", true},
      {"", 5, "500ms", true},  // the defaults
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    WriteIni(c.ini);
    TFormConfig form(Ini(), {SJ("MIDIマッパー"), "Port A"});
    EXPECT_EQ(form.Position(), c.position);
    EXPECT_EQ(form.DelayLabel(), c.label);
    EXPECT_EQ(form.Checked(), c.checked);
    EXPECT_EQ(form.DelayEnabled(), !c.checked);
    form.SetChecked(!c.checked);
    EXPECT_EQ(form.DelayEnabled(), c.checked);
  }
  fs::remove(dir_ / "game.ini");
  TFormConfig form(Ini(), {SJ("MIDIマッパー"), "Port A"});
  EXPECT_EQ(form.Position(), 5);
  form.SetPosition(9);
  EXPECT_EQ(form.Position(), 5);
  form.SetPosition(0);
  EXPECT_EQ(form.DelayLabel(), "100ms");
  form.SetPortIndex(1);
  form.Ok();
  TIniFile ini(Ini());
  EXPECT_TRUE(ini.ReadBool("Sound", "DirectSound", false));
  EXPECT_EQ(ini.ReadInteger("Sound", "DelayTime", 0), 100);
  EXPECT_EQ(ini.ReadString("Sound", "MidiPort", ""), "Port A");
  EXPECT_EQ(form.Texts().caption, SJ("動作設定"));
}

// The real dialog, driven by scripted actions on its controls.
class ConfigDialogXvfb : public ConfigFolder {
 protected:
  void SetUp() override {
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
    ConfigFolder::SetUp();
    CopyPlayer();
  }
  int Run(const std::string& script, std::string* err = nullptr) {
    std::string log = (dir_ / "stderr.txt").string();
    // Its own lock folder: "/config" runs of parallel tests would otherwise share one instance lock;
    // its own settings file, which the dialog's choice goes to (and which wins over "game.ini").
    std::string cmd = "cd " + dir_.string() + " && " + kChildEnv + "XDG_RUNTIME_DIR=" + dir_.string() +
                      " XDG_CONFIG_HOME=" + (dir_ / "config").string() + " timeout 60 " + vell::testing::XvfbRun() + " -s '-screen 0 800x600x24' ./VellPlayer /config --config-script '" +
                      script + "' 2>" + log;
    int rc = std::system(cmd.c_str());
    if (err) *err = ReadText(log);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
};

TEST_F(ConfigDialogXvfb, OkWritesTheShownValuesAndCancelWritesNothing) {
  WriteIni("[Sound]\r\nDirectSound=1\r\nDelayTime=50\r\n");
  fs::path shot = dir_ / "dialog.png";
  std::string err;
  ASSERT_EQ(Run("shot " + shot.string() + ",ok", &err), 0) << err;
  // The box is checked, the delay controls greyed; OK still writes the delay shown.
  TIniFile ini(Ini());
  EXPECT_EQ(ini.ReadString("Sound", "DirectSound", ""), "1");
  EXPECT_EQ(ini.ReadString("Sound", "DelayTime", ""), "100");
  EXPECT_EQ(ini.ReadString("Sound", "MidiPort", ""), SJ("MIDIマッパー"));
  std::string png = ReadText(shot);
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // The player's settings file holds the same choice (its text is UTF-8).
  TIniFile settings((dir_ / "config" / "vell" / "settings.ini").string());
  EXPECT_EQ(settings.ReadString("Sound", "DelayTime", ""), "100");
  EXPECT_EQ(settings.ReadString("Sound", "MidiPort", ""), "MIDIマッパー");
  fs::remove_all(dir_ / "config");

  WriteIni("[Sound]\r\nDirectSound=0\r\nDelayTime=900\r\n");
  ASSERT_EQ(Run("toggle,delay 200,cancel", &err), 0) << err;
  EXPECT_EQ(ReadText(dir_ / "game.ini"), "[Sound]\r\nDirectSound=0\r\nDelayTime=900\r\n");
  ASSERT_EQ(Run("ok", &err), 0) << err;
  EXPECT_EQ(TIniFile(Ini()).ReadInteger("Sound", "DelayTime", 0), 500);
}

TEST_F(ConfigDialogXvfb, EditingTheControlsChangesWhatIsWritten) {
  std::string err;
  // No game.ini: the defaults (box checked, 500 ms); uncheck, move the bar, pick the next port.
  ASSERT_EQ(Run("toggle,delay 300,port 1,ok", &err), 0) << err;
  TIniFile ini(Ini());
  EXPECT_FALSE(ini.ReadBool("Sound", "DirectSound", true));
  EXPECT_EQ(ini.ReadInteger("Sound", "DelayTime", 0), 300);
  std::vector<std::string> ports = MidiPortListForGame();
  EXPECT_EQ(ini.ReadString("Sound", "MidiPort", ""), ports.size() > 1 ? ports[1] : ports[0]);
}

// The script's delay is in milliseconds, as the dialog shows it; anything else is refused before
// a window opens (no display is needed to see it).
TEST_F(ConfigFolder, ScriptActionsAreCheckedFirst) {
  fs::copy_file(fs::path(VELL_BIN_DIR) / "VellPlayer", dir_ / "VellPlayer");
  struct Case {
    const char* script;
    const char* says;
  } cases[] = {
      {"delay fast,ok", "\"delay fast\": the delay is a number of milliseconds, 100 to 500"},
      {"delay,ok", "\"delay\": the delay is a number of milliseconds"},
      {"delay 3,ok", "\"delay 3\": the delay is a number of milliseconds"},
      {"delay 300ms,ok", "\"delay 300ms\""},
      {"delay 900,ok", "\"delay 900\""},
      {"port one,ok", "\"port one\": the port is a number"},
      {"shot,ok", "\"shot\" needs a file name"},
      {"ok now", "\"ok\" takes no value"},
      {"press,ok", "unknown action \"press\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::string cmd = "cd " + dir_.string() + " && " + kChildEnv + "XDG_RUNTIME_DIR=" + dir_.string() +
                      " env -u DISPLAY -u WAYLAND_DISPLAY ./VellPlayer /config --config-script '" + c.script + "' 2>stderr.txt";
    int rc = std::system(cmd.c_str());
    EXPECT_EQ(WEXITSTATUS(rc), 2);
    std::string err = ReadText(dir_ / "stderr.txt");
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_EQ(err.find("needs a display"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir_ / "game.ini"));
  }
  std::string error;
  EXPECT_TRUE(platform::CheckConfigScript("toggle,delay 100,delay 500,port 0,shot a.png,ok", error)) << error;
  EXPECT_TRUE(platform::CheckConfigScript("", error)) << error;
}

TEST_F(ConfigFolder, WithoutADisplayTheDialogSaysSo) {
  CopyPlayer();
  std::string cmd = "cd " + dir_.string() + " && " + kChildEnv + "XDG_RUNTIME_DIR=" + dir_.string() + " env -u DISPLAY -u WAYLAND_DISPLAY ./VellPlayer /config 2>stderr.txt";
  int rc = std::system(cmd.c_str());
  EXPECT_EQ(WEXITSTATUS(rc), 1);
  EXPECT_NE(ReadText(dir_ / "stderr.txt").find("needs a display"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "game.ini"));
}

}  // namespace
}  // namespace vell
