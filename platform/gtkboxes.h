// The player's own message boxes (the quit question, errors) as GTK 3 dialogs in the player's
// locale, for the window backend; the game's texts are shown as they are.
#pragma once

namespace vell::platform {

// Installs the GTK presenter (platform::SetMessageBoxPresenter). The desktop module is opened and
// GTK started by the first box, on the calling (main) thread; where either cannot, the backend's
// own boxes are shown.
void UseGtkMessageBoxes();

}  // namespace vell::platform
