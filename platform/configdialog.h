// The player's settings dialog as a window of the host toolkit (GTK 3). The form's rules live in
// the shell; this layer builds the controls, forwards their changes and shows the form's state.
#pragma once

#include <string>
#include <vector>

namespace vell::platform {

// What the dialog shows and calls back; texts are Shift-JIS, "&" marks a mnemonic.
class ConfigDialogModel {
 public:
  virtual ~ConfigDialogModel() = default;
  virtual bool Checked() const = 0;
  virtual void SetChecked(bool on) = 0;
  virtual int Position() const = 0;  // the track bar, 1 to 5
  virtual void SetPosition(int pos) = 0;
  virtual std::string DelayLabel() const = 0;
  virtual bool DelayEnabled() const = 0;
  virtual int PortIndex() const = 0;
  virtual void SetPortIndex(int index) = 0;
  virtual void Ok() = 0;  // the OK button, before the window closes
};

struct ConfigDialogTexts {
  std::string caption, check, delay, ports_label, ok, cancel;
  std::vector<std::string> ports;
};

// Shows the dialog and pumps the toolkit's events on the calling thread until it is closed.
// The toolkit is initialised on the first call. script: test actions run in order while the
// dialog is open, separated by commas: "toggle", "delay MS" (milliseconds, 100 to 500),
// "port N", "shot FILE.png", "ok", "cancel". Returns false with a message (UTF-8) when the
// script is malformed (see CheckConfigScript) or there is no display.
// Checks a script of RunConfigDialog before anything is shown; false with a message naming the
// action that is wrong (an unknown one, a delay that is no number of milliseconds).
bool CheckConfigScript(const std::string& script, std::string& error);

bool RunConfigDialog(const ConfigDialogTexts& texts, ConfigDialogModel& model, const std::string& script,
                     std::string& error);

}  // namespace vell::platform
