// The desktop module's entry: its table for the player.
#include "platform/common/modules.h"
#include "platform/gtk/dialogs.h"

namespace vell::platform {
namespace {

const detail::DesktopModule kModule = {SetPlatform, gtk::ShowMessageBox, gtk::NewFileDialogs, gtk::RunConfigDialog,
                                       gtk::SetWallpaper};

}  // namespace
}  // namespace vell::platform

extern "C" __attribute__((visibility("default"))) const void* vellDesktopModule(int version, size_t table_size) {
  using namespace vell::platform::detail;
  return version == kModuleVersion && table_size == sizeof(DesktopModule) ? &vell::platform::kModule : nullptr;
}
