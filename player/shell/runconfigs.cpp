// The player's own settings and the settings dialog of "/config".
#include "player/shell/runconfigs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/hash.h"
#include "common/inifiles.h"
#include "common/userpaths.h"
#include "common/vellbase.h"
#include "platform/midiout.h"

namespace vell {

namespace {

namespace fs = std::filesystem;

// A key of a file, when it is there.
bool Has(const TIniFile& ini, const char* section, const char* key) {
  // A sentinel default that a file value is unlikely to equal, so a key present with an empty
  // value still counts as present.
  static const std::string kAbsent = std::string(1, '\x01') + "absent";
  return ini.ReadString(section, key, kAbsent) != kAbsent;
}

// The "Sound" values both files share; `utf8` for the settings file's text (game.ini holds
// Shift-JIS).
void ReadSound(const TIniFile& ini, bool utf8, TPlayerSettings& s) {
  s.direct_sound = ini.ReadBool("Sound", "DirectSound", s.direct_sound);
  // Out-of-range delays from the file are clamped to 0..100000 ms rather than rejected.
  s.delay_time = std::clamp(ini.ReadInteger("Sound", "DelayTime", s.delay_time), 0, 100000);
  // Only a key that is present replaces the port, so an absent key keeps the earlier value, while
  // an empty one sets the default port.
  if (Has(ini, "Sound", "MidiPort")) {
    const std::string port = ini.ReadString("Sound", "MidiPort", "");
    s.midi_port = utf8 ? Utf8ToSjis(port) : port;
  }
}

// The error_code overload makes an unreadable path count as no file instead of throwing.
bool IsFile(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

}  // namespace

std::string PlayerSettingsPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // XDG_CONFIG_HOME is used only when it is an absolute path; otherwise HOME/.config, or
  // /tmp/.config when HOME is unset or empty.
  const std::string root = config && *config == '/' ? config : std::string(home && *home ? home : "/tmp") + "/.config";
  return root + "/vell/settings.ini";
}

bool ParseScaleMode(const std::string& word, platform::ScaleMode& mode) {
  // Case-insensitive match against each mode's own name, so ParseScaleMode and ScaleModeName
  // always agree.
  for (auto m : {platform::ScaleMode::Integer, platform::ScaleMode::Aspect, platform::ScaleMode::Stretch})
    if (AnsiSameText(word, ScaleModeName(m))) {
      mode = m;
      return true;
    }
  return false;
}

const char* ScaleModeName(platform::ScaleMode mode) {
  switch (mode) {
    case platform::ScaleMode::Aspect: return "aspect";
    case platform::ScaleMode::Stretch: return "stretch";
    // Any value other than Aspect and Stretch is written as "integer".
    default: return "integer";
  }
}

int32_t StepMasterVolume(int32_t percent, bool up) {
  // Examples: 47 up gives 50, 47 down gives 40, 50 down gives 40, 100 up gives 110 clamped to 100,
  // 0 down gives -10 clamped to 0.
  const int32_t p = std::clamp(percent, 0, 100);
  // From a value between steps the first press goes to the next step in that direction.
  const int32_t next = up ? (p / 10 + 1) * 10 : (p % 10 ? p / 10 * 10 : p - 10);
  return std::clamp(next, 0, 100);
}

TPlayerSettings ReadPlayerSettings(const std::string& game_ini, const std::string& settings_path) {
  TPlayerSettings s;
  // game.ini is read first, so every value the settings file holds overrides it; a missing file
  // leaves the defaults.
  if (IsFile(game_ini)) ReadSound(TIniFile(game_ini), false, s);
  if (!IsFile(settings_path)) return s;
  TIniFile ini(settings_path);
  platform::ScaleMode mode;
  // An unknown scaling word keeps the default rather than failing.
  if (ParseScaleMode(ini.ReadString("Window", "Scaling", ""), mode)) s.scaling = mode;
  s.mute_when_inactive = ini.ReadBool("Sound", "MuteWhenInactive", s.mute_when_inactive);
  s.master_volume = std::clamp(ini.ReadInteger("Sound", "MasterVolume", s.master_volume), 0, 100);
  // Read with utf8 true so the settings file's port name is converted to Shift-JIS like
  // game.ini's.
  ReadSound(ini, true, s);
  s.sound_device = ini.ReadString("Sound", "SoundDevice", s.sound_device);
  return s;
}

namespace {

void Fill(TIniFile& ini, const TPlayerSettings& s) {
  ini.WriteString("Window", "Scaling", ScaleModeName(s.scaling));
  ini.WriteBool("Sound", "MuteWhenInactive", s.mute_when_inactive);
  ini.WriteInteger("Sound", "MasterVolume", std::clamp(s.master_volume, 0, 100));
  ini.WriteBool("Sound", "DirectSound", s.direct_sound);
  ini.WriteInteger("Sound", "DelayTime", s.delay_time);
  ini.WriteString("Sound", "MidiPort", SjisToUtf8(s.midi_port));
  ini.WriteString("Sound", "SoundDevice", s.sound_device);
}

}  // namespace

bool WritePlayerSettings(const TPlayerSettings& s, const std::string& settings_path, std::string& error) {
  std::error_code ec;
  // A failure to create the folder is ignored here; it then shows up as UpdateFile failing below.
  fs::create_directories(fs::path(settings_path).parent_path(), ec);
  try {
    TIniFile ini(settings_path);
    Fill(ini, s);
    if (!ini.UpdateFile()) {
      error = "cannot write " + settings_path;
      return false;
    }
  } catch (const Exception& e) {
    error = settings_path + ": " + SjisToUtf8(e.Message());
    return false;
  } catch (const std::exception& e) {
    error = settings_path + ": " + e.what();
    return false;
  }
  return true;
}

std::string DescribePlayerSettings(const TPlayerSettings& s, const std::string& settings_path) {
  // Whether the file exists decides the first line's wording only; the values listed are those
  // passed in.
  std::string out = "settings: " + settings_path + (IsFile(settings_path) ? "\n" : " (not written yet: the defaults)\n");
  out += "[Window]\n";
  out += std::string("Scaling=") + ScaleModeName(s.scaling) + "\n";
  out += "[Sound]\n";
  out += "MuteWhenInactive=" + std::to_string(s.mute_when_inactive ? 1 : 0) + "\n";
  out += "MasterVolume=" + std::to_string(s.master_volume) + "\n";
  out += "DirectSound=" + std::to_string(s.direct_sound ? 1 : 0) + "\n";
  out += "DelayTime=" + std::to_string(s.delay_time) + "\n";
  out += "MidiPort=" + SjisToUtf8(s.midi_port) + "\n";
  out += "SoundDevice=" + s.sound_device + "\n";
  return out;
}

std::string WindowStatePath(const std::string& title_sjis, const std::string& data_root) {
  return UserSaveFolder(title_sjis, data_root) + "window.ini";
}

TWindowState ReadWindowState(const std::string& path) {
  TWindowState w;
  if (!IsFile(path)) return w;
  TIniFile ini(path);
  w.x = ini.ReadInteger("Window", "X", 0);
  w.y = ini.ReadInteger("Window", "Y", 0);
  w.width = ini.ReadInteger("Window", "Width", 0);
  w.height = ini.ReadInteger("Window", "Height", 0);
  w.full_screen = ini.ReadBool("Window", "FullScreen", false);
  // A size no window can have is not remembered (a damaged or hand-edited file).
  constexpr int kMax = 32768;
  // Any width or height that is zero, negative or over 32768, or a position beyond ±32768, marks
  // the whole state unknown.
  w.known = w.width > 0 && w.height > 0 && w.width <= kMax && w.height <= kMax && std::abs(w.x) <= kMax &&
            std::abs(w.y) <= kMax;
  // Only the full-screen flag survives an unusable size.
  if (!w.known) w = TWindowState{false, 0, 0, 0, 0, w.full_screen};
  return w;
}

bool WriteWindowState(const TWindowState& s, const std::string& path) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  try {
    TIniFile ini(path);
    ini.WriteInteger("Window", "X", s.x);
    ini.WriteInteger("Window", "Y", s.y);
    ini.WriteInteger("Window", "Width", s.width);
    ini.WriteInteger("Window", "Height", s.height);
    ini.WriteBool("Window", "FullScreen", s.full_screen);
    return ini.UpdateFile();
  } catch (const std::exception&) {
    return false;
  }
}


TFormConfig::TFormConfig(std::string ini_path, std::vector<std::string> ports)
    : ini_path_(std::move(ini_path)), ports_(std::move(ports)) {
  TIniFile ini(ini_path_);
  direct_sound_ = ini.ReadBool("Sound", "DirectSound", true);
  // DelayTime is stored in ms and the slider in hundreds: the default 500 gives position 5;
  // SetPosition clamps to 1..5, so 50 ms or 2000 ms become 1 or 5.
  SetPosition(ini.ReadInteger("Sound", "DelayTime", 500) / 100);
  std::string port = ini.ReadString("Sound", "MidiPort", "");
  auto at = std::find(ports_.begin(), ports_.end(), port);
  // A port name missing from the list selects index 0, the first entry.
  port_ = at == ports_.end() ? 0 : static_cast<int>(at - ports_.begin());
}

TFormConfig::TFormConfig(std::string ini_path, std::string settings_path, std::vector<std::string> ports)
    : ini_path_(std::move(ini_path)), settings_path_(std::move(settings_path)), ports_(std::move(ports)) {
  const TPlayerSettings s = ReadPlayerSettings(ini_path_, settings_path_);
  direct_sound_ = s.direct_sound;
  SetPosition(s.delay_time / 100);
  auto at = std::find(ports_.begin(), ports_.end(), s.midi_port);
  port_ = at == ports_.end() ? 0 : static_cast<int>(at - ports_.begin());
}

void TFormConfig::SetPosition(int pos) { position_ = std::clamp(pos, 1, 5); }

void TFormConfig::SetPortIndex(int index) {
  // Indexes outside the port list are ignored, keeping port_ always a valid index while the list
  // is non-empty.
  if (index >= 0 && index < static_cast<int>(ports_.size())) port_ = index;
}

std::string TFormConfig::DelayLabel() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%dms", position_ * 100);
  return buf;
}

// open_ is cleared first, so the dialog counts as closed even when writing fails.
void TFormConfig::Ok() {
  open_ = false;
  write_error_.clear();
  if (!settings_path_.empty()) {
    // Re-reads the current settings so that values the dialog does not show (scaling, volume,
    // device) are written back unchanged.
    TPlayerSettings s = ReadPlayerSettings(ini_path_, settings_path_);
    s.direct_sound = direct_sound_;
    s.delay_time = position_ * 100;
    // With an empty port list the stored port is left alone.
    if (!ports_.empty()) s.midi_port = ports_[static_cast<size_t>(port_)];
    WritePlayerSettings(s, settings_path_, write_error_);
  }
  try {
    TIniFile ini(ini_path_);
    ini.WriteBool("Sound", "DirectSound", direct_sound_);
    ini.WriteInteger("Sound", "DelayTime", position_ * 100);
    if (!ports_.empty()) ini.WriteString("Sound", "MidiPort", ports_[static_cast<size_t>(port_)]);
    // Beside a player installed for everyone the file cannot be written: the settings file holds
    // the choice.
    if (!ini.UpdateFile() && settings_path_.empty()) write_error_ = "cannot write " + ini_path_;
  } catch (const std::exception& e) {
    if (settings_path_.empty()) write_error_ = ini_path_ + ": " + e.what();
  }
}

platform::ConfigDialogTexts TFormConfig::Texts() const {
  platform::ConfigDialogTexts t;
  t.caption = SJ("動作設定");
  t.check = SJ("DirectSoundを使用する(&S)");
  t.delay = SJ("サウンドの遅延時間(&D)：");
  t.ports_label = SJ("MIDIポート(&M)：");
  t.ok = "OK";
  t.cancel = SJ("キャンセル");
  t.ports = ports_;
  return t;
}

std::vector<std::string> MidiPortListForGame() {
  // The mapper entry is always index 0, so the fallback index 0 selects it.
  std::vector<std::string> list = {SJ("MIDIマッパー")};
  for (const platform::MidiPortInfo& p : platform::MidiOutPorts()) list.push_back(p.name);
  return list;
}

bool RunConfigForm(const std::string& exe_folder, const std::string& script, std::string& error) {
  // game.ini beside the player is the fallback that is read and, when possible, written too.
  TFormConfig form(exe_folder + "game.ini", PlayerSettingsPath(), MidiPortListForGame());
  if (!platform::RunConfigDialog(form.Texts(), form, script, error)) return false;
  // A dialog that ran but could not save still fails, with the write error as the message.
  error = form.WriteError();
  return error.empty();
}

}  // namespace vell
