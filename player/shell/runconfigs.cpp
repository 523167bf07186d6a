// The settings dialog of "/config".
#include "player/shell/runconfigs.h"

#include <algorithm>
#include <cstdio>

#include "common/inifiles.h"
#include "common/vellbase.h"
#include "platform/midiout.h"

namespace vell {

TFormConfig::TFormConfig(std::string ini_path, std::vector<std::string> ports)
    : ini_path_(std::move(ini_path)), ports_(std::move(ports)) {
  TIniFile ini(ini_path_);
  direct_sound_ = ini.ReadBool("Sound", "DirectSound", true);
  SetPosition(ini.ReadInteger("Sound", "DelayTime", 500) / 100);
  std::string port = ini.ReadString("Sound", "MidiPort", "");
  auto at = std::find(ports_.begin(), ports_.end(), port);
  port_ = at == ports_.end() ? 0 : static_cast<int>(at - ports_.begin());
}

void TFormConfig::SetPosition(int pos) { position_ = std::clamp(pos, 1, 5); }

void TFormConfig::SetPortIndex(int index) {
  if (index >= 0 && index < static_cast<int>(ports_.size())) port_ = index;
}

std::string TFormConfig::DelayLabel() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%dms", position_ * 100);
  return buf;
}

void TFormConfig::Ok() {
  TIniFile ini(ini_path_);
  ini.WriteBool("Sound", "DirectSound", direct_sound_);
  ini.WriteInteger("Sound", "DelayTime", position_ * 100);
  if (!ports_.empty()) ini.WriteString("Sound", "MidiPort", ports_[static_cast<size_t>(port_)]);
  ini.UpdateFile();
  open_ = false;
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
  std::vector<std::string> list = {SJ("MIDIマッパー")};
  for (const platform::MidiPortInfo& p : platform::MidiOutPorts()) list.push_back(p.name);
  return list;
}

bool RunConfigForm(const std::string& exe_folder, const std::string& script, std::string& error) {
  TFormConfig form(exe_folder + "game.ini", MidiPortListForGame());
  return platform::RunConfigDialog(form.Texts(), form, script, error);
}

}  // namespace vell
