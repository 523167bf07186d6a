// The desktop's dialogs and settings as the player asks for them: the desktop module is opened by
// the first box, chooser, settings dialog or wallpaper. Without it the player goes on as it does
// where GTK cannot start: the backend's own boxes, choosers that cancel, no settings dialog.
#include "common/vellbase.h"
#include "platform/common/internal.h"
#include "platform/common/modules.h"
#include "platform/configdialog.h"
#include "platform/desktop.h"
#include "platform/gtkboxes.h"

namespace vell::platform {

namespace {

// The module with the platform registered in it as it is now; null (said once) without it.
const detail::DesktopModule* Desktop(std::string& error) {
  const auto* m = detail::LoadModuleTable<detail::DesktopModule>(detail::kDesktopModule, detail::kDesktopEntry, error);
  if (!m) {
    static bool said = false;
    if (!said) PlatformWarning(Utf8ToSjis("the desktop's dialogs are unavailable: " + error));
    said = true;
    return nullptr;
  }
  m->set_platform(HasPlatform() ? &Platform() : nullptr);
  return m;
}

class DesktopFileDialogs : public IFileDialogs {
 public:
  DesktopFileDialogs(bool scripted, std::vector<std::string> answers, std::string shot)
      : scripted_(scripted), answers_(std::move(answers)), shot_(std::move(shot)) {}

  bool Choose(FileDialogKind kind, const std::string& filter_sjis, const std::string& initial_host,
              std::string& host_path) override {
    std::string error;
    const detail::DesktopModule* m = Desktop(error);
    if (m && !inner_) inner_.reset(m->new_file_dialogs(scripted_, answers_, shot_));
    if (inner_) return inner_->Choose(kind, filter_sjis, initial_host, host_path);
    // As the toolkit's choosers without a display: a scripted one still takes its answer.
    if (scripted_) detail::TakeScriptedAnswer(kind, filter_sjis, answers_, next_);
    return false;
  }

 private:
  bool scripted_;
  std::vector<std::string> answers_;
  size_t next_ = 0;
  std::string shot_;
  std::unique_ptr<IFileDialogs> inner_;
};

}  // namespace

void UseGtkMessageBoxes() {
  SetMessageBoxPresenter([](const std::string& caption, const std::string& text, MbButtons buttons, MbIcon icon,
                            int default_index, std::optional<MbResult> answer) -> std::optional<MbResult> {
    std::string error;
    const detail::DesktopModule* m = Desktop(error);
    if (!m) return std::nullopt;
    return m->show_box(caption, text, buttons, icon, default_index, answer);
  });
}

std::unique_ptr<IFileDialogs> NewGtkFileDialogs(bool scripted, std::vector<std::string> answers, std::string shot_png) {
  return std::make_unique<DesktopFileDialogs>(scripted, std::move(answers), std::move(shot_png));
}

bool RunConfigDialog(const ConfigDialogTexts& texts, ConfigDialogModel& model, const std::string& script,
                     std::string& error) {
  if (!CheckConfigScript(script, error)) return false;
  const detail::DesktopModule* m = Desktop(error);
  if (!m) {
    error = "the settings dialog cannot be shown: " + error;
    return false;
  }
  return m->run_config_dialog(texts, model, script, error);
}

bool SetDesktopWallpaper(const std::string& host_path_utf8, int style) {
  if (HasPlatform() && Platform().Headless()) return false;
  std::string error;
  const detail::DesktopModule* m = Desktop(error);
  return m && m->set_wallpaper(host_path_utf8, style);
}

}  // namespace vell::platform
