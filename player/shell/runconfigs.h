// The settings dialog of "/config": edits the sound settings of "game.ini" beside the player.
#pragma once

#include <string>
#include <vector>

#include "platform/configdialog.h"

namespace vell {

class TFormConfig : public platform::ConfigDialogModel {
 public:
  // Reads ini_path (a missing file gives the defaults). ports: the MIDI port list as the game
  // sees it, "MIDIマッパー" first.
  TFormConfig(std::string ini_path, std::vector<std::string> ports);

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

  bool IsOpen() const { return open_; }
  const std::vector<std::string>& Ports() const { return ports_; }
  platform::ConfigDialogTexts Texts() const;

 private:
  std::string ini_path_;
  std::vector<std::string> ports_;
  bool direct_sound_ = true;
  int position_ = 5;
  int port_ = 0;
  bool open_ = true;
};

// The MIDI port list of the game: "MIDIマッパー", then the output ports.
std::vector<std::string> MidiPortListForGame();

// "/config": shows the dialog for exe_folder + "game.ini" and returns when it closed. script: the
// dialog's test actions (see RunConfigDialog). False with a message (UTF-8) without a display.
bool RunConfigForm(const std::string& exe_folder, const std::string& script, std::string& error);

}  // namespace vell
