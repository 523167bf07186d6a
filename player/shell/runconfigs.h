// The player's own settings: the per-user settings file (what the listener chose: scaling, the
// master volume, muting, the sound output and MIDI port), the settings dialog of "/config" that
// edits its sound part, and the window's remembered place per game.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/configdialog.h"
#include "platform/platform.h"

namespace vell {

// The listener's settings, never seen by a game. Read from "game.ini" beside the player (its
// section "Sound", as earlier players wrote it) and then from the settings file, whose values win.
struct TPlayerSettings {
  platform::ScaleMode scaling = platform::ScaleMode::Integer;
  bool mute_when_inactive = false;
  int32_t master_volume = 100;  // percent, 0..100
  bool direct_sound = true;
  int32_t delay_time = 500;  // ms, as the settings dialog stores it
  std::string midi_port;     // Shift-JIS; empty: the default port
  std::string sound_device;  // UTF-8; empty: the system's default output
};

// $XDG_CONFIG_HOME/vell/settings.ini (else ~/.config/vell/settings.ini).
std::string PlayerSettingsPath();
// The settings as the player takes them: defaults, then game_ini ("" for none), then the file at
// settings_path. Values that cannot be read keep the earlier ones.
TPlayerSettings ReadPlayerSettings(const std::string& game_ini, const std::string& settings_path);
// Writes every setting into settings_path (UTF-8 text, other lines and sections kept). False with
// a reason (UTF-8) when it cannot.
bool WritePlayerSettings(const TPlayerSettings& s, const std::string& settings_path, std::string& error);
// What "VellPlayer --settings" prints: where the file is (and whether it exists yet), then each
// setting as it is taken, in the file's own form.
std::string DescribePlayerSettings(const TPlayerSettings& s, const std::string& settings_path);
// "integer", "aspect", "stretch"; false for another word.
bool ParseScaleMode(const std::string& word, platform::ScaleMode& mode);
const char* ScaleModeName(platform::ScaleMode mode);
// The master volume after one press of Ctrl+Up (up) or Ctrl+Down: steps of 10 %, 0..100.
int32_t StepMasterVolume(int32_t percent, bool up);

// Where the window was, per game: $XDG_DATA_HOME/vell/<title>/window.ini (section "Window").
struct TWindowState {
  bool known = false;  // a size was remembered
  int x = 0, y = 0, width = 0, height = 0;
  bool full_screen = false;
};
std::string WindowStatePath(const std::string& title_sjis, const std::string& data_root = std::string());
TWindowState ReadWindowState(const std::string& path);
bool WriteWindowState(const TWindowState& s, const std::string& path);

class TFormConfig : public platform::ConfigDialogModel {
 public:
  // Reads ini_path (a missing file gives the defaults). ports: the MIDI port list as the game
  // sees it, "MIDIマッパー" first.
  TFormConfig(std::string ini_path, std::vector<std::string> ports);
  // The form of the player's settings: shows what ReadPlayerSettings(ini_path, settings_path)
  // gives; Ok writes the settings file, and ini_path too when it can (earlier players read it).
  TFormConfig(std::string ini_path, std::string settings_path, std::vector<std::string> ports);

  bool Checked() const override { return direct_sound_; }
  // The delay controls are enabled exactly when the box is not checked.
  void SetChecked(bool on) override { direct_sound_ = on; }
  int Position() const override { return position_; }
  void SetPosition(int pos) override;
  // "%dms" of the position x 100.
  std::string DelayLabel() const override;
  bool DelayEnabled() const override { return !direct_sound_; }
  int PortIndex() const override { return port_; }
  void SetPortIndex(int index) override;
  // Writes "DirectSound", "DelayTime" and the MIDI port's name ("MidiPort") into section "Sound".
  void Ok() override;
  // Why the settings file could not be written by Ok (UTF-8), empty when it was.
  const std::string& WriteError() const { return write_error_; }

  bool IsOpen() const { return open_; }
  const std::vector<std::string>& Ports() const { return ports_; }
  platform::ConfigDialogTexts Texts() const;

 private:
  std::string ini_path_;
  std::string settings_path_;
  std::string write_error_;
  std::vector<std::string> ports_;
  bool direct_sound_ = true;
  int position_ = 5;
  int port_ = 0;
  bool open_ = true;
};

// The MIDI port list of the game: "MIDIマッパー", then the output ports.
std::vector<std::string> MidiPortListForGame();

// "/config": shows the dialog for the player's settings (exe_folder + "game.ini" the fallback)
// and returns when it closed. script: the dialog's test actions (see RunConfigDialog). False with
// a message (UTF-8) without a display, or when the settings file could not be written.
bool RunConfigForm(const std::string& exe_folder, const std::string& script, std::string& error);

}  // namespace vell
