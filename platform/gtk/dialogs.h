// What the desktop module offers the player through its table (platform/common/modules.h): the
// GTK 3 message boxes, file choosers and settings dialog, and the wallpaper setting.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/configdialog.h"
#include "platform/desktop.h"
#include "platform/platform.h"

namespace vell::platform::gtk {

// A message box over the game window; nullopt when GTK cannot start (no usable display).
std::optional<MbResult> ShowMessageBox(const std::string& caption_utf8, const std::string& text_utf8,
                                       MbButtons buttons, MbIcon icon, int default_index,
                                       std::optional<MbResult> answer);
IFileDialogs* NewFileDialogs(bool scripted, const std::vector<std::string>& answers, const std::string& shot_png);
bool RunConfigDialog(const ConfigDialogTexts& texts, ConfigDialogModel& model, const std::string& script,
                     std::string& error);
// Through GSettings; false where the desktop has no such setting.
bool SetWallpaper(const std::string& host_path_utf8, int style);

}  // namespace vell::platform::gtk
