// The game window as the parent of the player's GTK windows (choosers, message boxes): they stay
// above it, modal to it, and show over it rather than wherever the window manager puts them.
#pragma once

#include <gtk/gtk.h>

#include "platform/rect.h"

namespace vell::platform {

// The game window on the X display and where it is; false when there is none (headless, or a
// native Wayland window, where other programs' windows cannot be named).
bool GameWindow(unsigned long& id, Rect& game);

// Transient for the game window (on X11 by its id, on Wayland by the handle the window exported);
// the dialog must be realized. Nothing where there is no game window.
void MakeTransientForGame(GtkWidget* dialog);

// Centres a dialog of the given size over the game window; false (nothing done) without one.
bool CentreOverGame(GtkWidget* dialog, int width, int height);

}  // namespace vell::platform
