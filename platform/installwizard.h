// The installer's windows in the host toolkit (GTK 3): the start menu, the backdrop and the
// wizard. The installer owns every rule (pages, texts, enabled states, procedures); this layer
// builds the controls from what the models show, forwards the user's actions and runs the
// toolkit's events while long procedures work. Texts are Shift-JIS; "&" marks a mnemonic.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vell::platform {

// A picture for the backdrop and the start menu: RGBA rows, and how it is laid out.
struct WizardPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  int mode = 0;  // 0 centred, 1 stretched, 2 tiled
};

struct WizardCheck {
  std::string id;     // "agree", "data", "sound", "movie", "saves", "program"
  std::string label;
  bool checked = false;
  bool enabled = true;
};

// What the wizard's current page shows.
struct WizardPageView {
  std::string name;     // the page's name (Hello, License, Media, file, seldir, ...)
  std::string caption;  // the window caption
  std::string heading;  // the page's title line
  std::string text;     // the page's text (a long one scrolls)
  bool long_text = false;
  std::vector<WizardCheck> checks;
  std::vector<std::string> radios;  // the media choice
  int radio = 0;
  bool folder = false;  // the folder field with its chooser
  std::string folder_text;
  std::string free_label;  // the free space of the folder's file system
  std::string size_label;  // the needed size
  std::string hint;        // lines under the page's content
  bool progress = false;   // the progress bar and its label
  double fraction = 0;
  std::string progress_label;
  std::string back, next, cancel;  // button labels ("" hides the button)
  bool back_enabled = false, next_enabled = false;
};

class WizardModel {
 public:
  virtual ~WizardModel() = default;
  virtual WizardPageView View() = 0;
  virtual void Back() = 0;
  virtual void Next() = 0;
  virtual void Cancel() = 0;  // the cancel button, or the window's close button
  virtual void SetCheck(const std::string& id, bool on) = 0;
  virtual void SetRadio(int index) = 0;
  virtual void SetFolder(const std::string& host_path) = 0;   // typed into the field
  virtual void PickFolder(const std::string& host_path) = 0;  // chosen in the folder chooser
  virtual bool Closed() const = 0;
  // Called once the wizard shows a page: the long procedures (copy, delete) run from here.
  virtual void Entered() = 0;
};

// A question box. Buttons: "yesno", "okabort", "ok". Returns "yes", "no", "ok" or "abort".
using WizardAsk = std::function<std::string(const std::string& caption, const std::string& text,
                                            const std::string& buttons)>;

struct WizardWindows {
  std::string app_title;
  std::string backdrop_caption;
  std::string right_label;
  WizardPicture picture;  // empty: only the gradient
};

// Shows the start menu: buttons in a column over the picture. Returns the index of the button
// chosen, or -1 when the menu was closed. enabled: one flag per button.
int RunStartMenu(const WizardWindows& windows, const std::vector<std::string>& buttons, const std::vector<bool>& enabled,
                 const std::string& script, std::string& error);

// Shows the backdrop and the wizard over it until the model reports closed. script: test actions
// (comma-separated), see the installer's --wizard-script; questions are answered from it.
bool RunWizard(const WizardWindows& windows, WizardModel& model, const std::string& script, std::string& error);

// While the wizard runs: redraws it from the model and handles pending events (the long
// procedures call it after each step).
void WizardPump();
// True while a test script drives the windows (questions are then answered from it).
bool WizardScripted();
// Asks a question over the wizard (or answers it from the script).
std::string WizardQuestion(const std::string& caption, const std::string& text, const std::string& buttons);

}  // namespace vell::platform
