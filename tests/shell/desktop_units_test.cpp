// The player's own settings and desktop rules that need no window: the settings file and its
// fallback, the volume steps, screenshot names and folders, the remembered window, the INI
// rewrite, and the listener's volume on the samples sent to the device.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/inifiles.h"
#include "common/vellbase.h"
#include "platform/platform.h"
#include "player/shell/runconfigs.h"
#include "player/shell/view.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

// Binary mode keeps "\r\n" and "\n" in the test text exactly as given, which the INI rewrite cases
// compare byte for byte; the temporary stream flushes and closes at the end of the statement.
void WriteText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Gives each test its own empty temp folder, named from the process id and the test name so that
// parallel runs and reruns do not collide; SetUp deletes any leftover folder before creating it,
// and TearDown removes it.
class DesktopFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vell_desktopu_" + std::to_string(getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// The table shows the rules: results stay within 0..100, an off-grid value snaps to the next
// multiple of ten in the step's direction (45 up is 50, 45 down is 40), and an out-of-range start
// is clamped first (-5 up is 10, 250 down is 90).
TEST(PlayerSettings, VolumeStepsAndScaleWords) {
  struct Case { int from; bool up; int to; } cases[] = {
      {100, true, 100}, {100, false, 90}, {0, false, 0}, {0, true, 10}, {45, true, 50}, {45, false, 40},
      {40, false, 30}, {-5, true, 10}, {250, false, 90},
  };
  for (const Case& c : cases) EXPECT_EQ(StepMasterVolume(c.from, c.up), c.to) << c.from << (c.up ? " up" : " down");
  // m starts at Integer, so each round trip must really set it, and the failed parses below are
  // checked against the last value written.
  platform::ScaleMode m = platform::ScaleMode::Integer;
  for (auto want : {platform::ScaleMode::Integer, platform::ScaleMode::Aspect, platform::ScaleMode::Stretch}) {
    EXPECT_TRUE(ParseScaleMode(ScaleModeName(want), m));
    EXPECT_EQ(m, want);
  }
  // "Stretch" parses although the file form written below is lowercase "stretch", so matching
  // ignores case.
  EXPECT_TRUE(ParseScaleMode("Stretch", m));
  EXPECT_EQ(m, platform::ScaleMode::Stretch);
  // A failed parse returns false and leaves m untouched, which the last check confirms after both
  // failures.
  EXPECT_FALSE(ParseScaleMode("zoom", m));
  EXPECT_FALSE(ParseScaleMode("", m));
  EXPECT_EQ(m, platform::ScaleMode::Stretch) << "a word that is no mode changes nothing";
}

// The game ini holds the older sound keys. Each key read from the settings file overrides it one
// by one, and keys the settings file lacks or spoils keep the game ini's value.
TEST_F(DesktopFolder, SettingsFileWinsOverGameIniAndBadValuesKeepTheEarlierOnes) {
  const fs::path game_ini = dir_ / "game.ini", file = dir_ / "settings.ini";
  // Earlier players' file: Shift-JIS port names.
  WriteText(game_ini, "[Sound]\r\nDirectSound=0\r\nDelayTime=300\r\nMidiPort=" + SJ("MIDIマッパー") + "\r\n");
  // The second case leaves DirectSound and DelayTime unset, so they stay 0 and 300 from the game
  // ini. Words that are not numbers or modes keep the earlier values. MasterVolume 400 and -4 give
  // 100 and 0, so out-of-range volumes are clamped, not dropped. A garbage file acts like no file.
  struct Case {
    const char* settings;  // nullptr: no settings file
    platform::ScaleMode scaling;
    bool mute;
    int volume;
    bool direct;
    int delay;
    std::string port;
  } cases[] = {
      {nullptr, platform::ScaleMode::Integer, false, 100, false, 300, SJ("MIDIマッパー")},
      {"[Window]\nScaling=aspect\n[Sound]\nMuteWhenInactive=1\nMasterVolume=35\nMidiPort=Port A\n",
       platform::ScaleMode::Aspect, true, 35, false, 300, "Port A"},
      {"[Sound]\nDirectSound=1\nDelayTime=200\nMidiPort=MIDIマッパー\n", platform::ScaleMode::Integer, false, 100, true,
       200, SJ("MIDIマッパー")},
      {"[Window]\nScaling=huge\n[Sound]\nMasterVolume=loud\nDelayTime=x\n", platform::ScaleMode::Integer, false, 100,
       false, 300, SJ("MIDIマッパー")},
      {"[Sound]\nMasterVolume=400\n", platform::ScaleMode::Integer, false, 100, false, 300, SJ("MIDIマッパー")},
      {"[Sound]\nMasterVolume=-4\n", platform::ScaleMode::Integer, false, 0, false, 300, SJ("MIDIマッパー")},
      {"\x01\xff garbage without sections", platform::ScaleMode::Integer, false, 100, false, 300, SJ("MIDIマッパー")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings ? c.settings : "(none)");
    // Removed before every case so that one case's file never carries into the next, and the
    // nullptr case sees the game ini alone.
    fs::remove(file);
    if (c.settings) WriteText(file, c.settings);
    const TPlayerSettings s = ReadPlayerSettings(game_ini.string(), file.string());
    EXPECT_EQ(s.scaling, c.scaling);
    EXPECT_EQ(s.mute_when_inactive, c.mute);
    EXPECT_EQ(s.master_volume, c.volume);
    EXPECT_EQ(s.direct_sound, c.direct);
    EXPECT_EQ(s.delay_time, c.delay);
    EXPECT_EQ(s.midi_port, c.port);
  }
  // Neither file: the defaults.
  const TPlayerSettings d = ReadPlayerSettings((dir_ / "none.ini").string(), (dir_ / "none2.ini").string());
  // With neither file, the defaults differ from the game ini values used above: direct sound on,
  // delay 500, no port.
  EXPECT_EQ(d.master_volume, 100);
  EXPECT_TRUE(d.direct_sound);
  EXPECT_EQ(d.delay_time, 500);
  EXPECT_TRUE(d.midi_port.empty());
}

TEST_F(DesktopFolder, SettingsWrittenReadBackAndKeepWhatElseTheFileHolds) {
  const fs::path file = dir_ / "sub" / "settings.ini";
  fs::create_directories(file.parent_path());
  // The starting file has a comment, CRLF endings, a blank line and a section the player does not
  // use; the write must keep all of them.
  WriteText(file, "; my notes\r\n[Sound]\r\nMasterVolume=10\r\n\r\n[Mine]\r\nKey=kept\r\n");
  TPlayerSettings s;
  s.scaling = platform::ScaleMode::Stretch;
  s.master_volume = 70;
  s.mute_when_inactive = true;
  s.midi_port = SJ("MIDIマッパー");
  s.sound_device = "Built-in Audio";
  std::string error;
  // Failure is reported by a false return, with the message placed in error.
  ASSERT_TRUE(WritePlayerSettings(s, file.string(), error)) << error;
  const std::string first = ReadText(file);
  EXPECT_NE(first.find("; my notes"), std::string::npos) << first;
  EXPECT_NE(first.find("Key=kept"), std::string::npos) << first;
  EXPECT_NE(first.find("MidiPort=MIDIマッパー"), std::string::npos) << "UTF-8 in the file\n" << first;
  // An empty game ini path makes the settings file the only source.
  const TPlayerSettings r = ReadPlayerSettings("", file.string());
  EXPECT_EQ(r.scaling, platform::ScaleMode::Stretch);
  EXPECT_EQ(r.master_volume, 70);
  EXPECT_TRUE(r.mute_when_inactive);
  EXPECT_EQ(r.midi_port, SJ("MIDIマッパー"));
  EXPECT_EQ(r.sound_device, "Built-in Audio");
  // Rewriting the same settings gives the same bytes: the file does not grow by blank lines.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(WritePlayerSettings(s, file.string(), error)) << error;
  EXPECT_EQ(ReadText(file), first);
  // A folder where the file should be: said, not taken for done.
  fs::remove(file);
  fs::create_directories(file);
  // The error message must name the path that could not be written.
  EXPECT_FALSE(WritePlayerSettings(s, file.string(), error));
  EXPECT_NE(error.find(file.string()), std::string::npos) << error;
  // What --settings prints: the place, then the values in the file's own form.
  const std::string shown = DescribePlayerSettings(r, (dir_ / "nowhere.ini").string());
  // rfind with position 0 is a starts-with test; a file that does not exist is described as not
  // written yet.
  EXPECT_EQ(shown.rfind("settings: " + (dir_ / "nowhere.ini").string() + " (not written yet", 0), 0u) << shown;
  for (const char* line : {"\nScaling=stretch\n", "\nMasterVolume=70\n", "\nMuteWhenInactive=1\n", "\nMidiPort=MIDIマッパー\n"})
    EXPECT_NE(shown.find(line), std::string::npos) << line << shown;
}

// Cases: a missing blank line before a section is added, an existing one is not doubled, a leading
// comment gets one too, and an empty file gains only the section with no leading blank.
TEST_F(DesktopFolder, AnIniFileRewrittenKeepsOneBlankLineBetweenSections) {
  struct Case { const char* in; const char* out; } cases[] = {
      {"[A]\r\nx=1\r\n[B]\r\ny=2\r\n", "[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n"},
      {"[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n", "[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n"},
      {"; top\r\n[A]\r\nx=1\r\n", "; top\r\n\r\n[A]\r\nx=1\r\n"},
      {"", "[A]\r\nx=1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const fs::path p = dir_ / "a.ini";
    WriteText(p, c.in);
    {
      // The inner scope destroys the TIniFile before the file is read back.
      TIniFile ini(p.string());
      ini.WriteString("A", "x", "1");
      ASSERT_TRUE(ini.UpdateFile());
    }
    EXPECT_EQ(ReadText(p), c.out);
    // Loading and rewriting with no change must give the same bytes.
    TIniFile again(p.string());
    ASSERT_TRUE(again.UpdateFile());
    EXPECT_EQ(ReadText(p), c.out) << "a second rewrite changes nothing";
  }
}

TEST_F(DesktopFolder, ScreenshotNamesAreUniqueInTheTitlesFolder) {
  // tm_year counts from 1900 and tm_mon from zero, so 11 is December.
  std::tm when{};
  when.tm_year = 2026 - 1900;
  when.tm_mon = 11;
  when.tm_mday = 3;
  when.tm_hour = 9;
  when.tm_min = 5;
  when.tm_sec = 7;
  const std::string folder = dir_.string() + "/";
  EXPECT_EQ(UniqueScreenshotName(folder, when), "2026-12-03_09-05-07.png");
  WriteText(dir_ / "2026-12-03_09-05-07.png", "x");
  // Once the plain name exists in the folder, a -2 suffix is tried, then -3.
  EXPECT_EQ(UniqueScreenshotName(folder, when), "2026-12-03_09-05-07-2.png");
  WriteText(dir_ / "2026-12-03_09-05-07-2.png", "x");
  EXPECT_EQ(UniqueScreenshotName(folder, when), "2026-12-03_09-05-07-3.png");
  // Slash and colon become underscores, an empty title or ".." falls back to VellPlayer, and the
  // last title comes out in the UTF-8 form of the literal.
  struct Case { std::string title, folder; } cases[] = {
      {"Game", "/p/Game/"}, {"a/b:c", "/p/a_b_c/"}, {"", "/p/VellPlayer/"}, {"..", "/p/VellPlayer/"},
      {SJ("星降る丘で"), "/p/星降る丘で/"},
  };
  for (const Case& c : cases) EXPECT_EQ(ScreenshotFolder("/p", c.title), c.folder) << c.folder;
  // A trailing slash on the base is not doubled.
  EXPECT_EQ(ScreenshotFolder("/p/", "Game"), "/p/Game/");
}

TEST_F(DesktopFolder, TheWindowsPlaceIsRememberedAndNonsenseIsNot) {
  // The vell/T folders under the fixture folder do not exist yet, so WriteWindowState must create
  // them, and the read before the write must report unknown.
  const std::string path = (dir_ / "vell" / "T" / "window.ini").string();
  EXPECT_FALSE(ReadWindowState(path).known);
  TWindowState w{true, -20, 40, 960, 720, true};
  ASSERT_TRUE(WriteWindowState(w, path));
  TWindowState r = ReadWindowState(path);
  EXPECT_TRUE(r.known);
  EXPECT_EQ(r.x, -20);
  EXPECT_EQ(r.y, 40);
  EXPECT_EQ(r.width, 960);
  EXPECT_EQ(r.height, 720);
  EXPECT_TRUE(r.full_screen);
  // A zero or negative size, a huge width, an X at the int maximum, or a width that is not a
  // number each makes the whole state unknown rather than partly used.
  for (const char* text : {"[Window]\nWidth=0\nHeight=480\n", "[Window]\nWidth=640\nHeight=-1\n",
                           "[Window]\nWidth=99999999\nHeight=480\n", "[Window]\nWidth=640\nHeight=480\nX=2147483647\n",
                           "[Window]\nWidth=wide\nHeight=480\n"}) {
    WriteText(path, text);
    EXPECT_FALSE(ReadWindowState(path).known) << text;
  }
  // The title's slash becomes an underscore in the path base/vell/title/window.ini.
  EXPECT_EQ(WindowStatePath("a/b", dir_.string()), dir_.string() + "/vell/a_b/window.ini");
}

// Volume and mute are global state in platform, so the test sets them again for each case and
// restores 100 and unmuted at the end.
TEST(ListenerVolume, ScalesWhatTheDeviceGetsAndMutes) {
  const int16_t in[] = {32767, -32768, 1000, -1000, 0};
  // Volume 50 gives 8191, about a quarter of full scale, so the gain is not linear in the
  // percentage; 150 stays at full level.
  struct Case { int volume; bool muted; int16_t first; } cases[] = {
      {100, false, 32767}, {50, false, 8191}, {0, false, 0}, {100, true, 0}, {150, false, 32767},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    platform::SetOutputVolume(c.volume);
    platform::SetOutputMuted(c.muted);
    int16_t s[5];
    std::copy(std::begin(in), std::end(in), s);
    platform::ApplyOutputVolume(s, 5);
    EXPECT_EQ(s[0], c.first);
    // At volume 100, -32768 stays -32768 and the sum is -1, which is why one step of difference is
    // allowed.
    EXPECT_LE(std::abs(s[1] + s[0]), 1) << "the negative side alike";
    EXPECT_EQ(s[4], 0);
  }
  platform::SetOutputVolume(100);
  platform::SetOutputMuted(false);
}

}  // namespace
}  // namespace vell
