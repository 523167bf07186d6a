/*
 * Ties the player's GTK dialogs to the game window. GameWindow asks the platform's window for its
 * X11 id and its rectangle. MakeTransientForGame makes a realized dialog transient for the game
 * window: on an X11 display by that id, on Wayland by the handle the game window exported.
 * CentreOverGame moves a dialog to the middle of that rectangle. Without a platform, each of them
 * does nothing.
 */
#include "platform/gtk/gameparent.h"

#include <string>

#include "platform/platform.h"

// After the platform's headers: the X library's macros (None, Status) would clash with them.
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace vell::platform {

bool GameWindow(unsigned long& id, Rect& game) {
  return HasPlatform() && Platform().Window().X11Window(id, game);
}

void MakeTransientForGame(GtkWidget* dialog) {
  GdkDisplay* display = gtk_widget_get_display(dialog);
  GdkWindow* own = gtk_widget_get_window(dialog);
  if (!own || !HasPlatform()) return;
#ifdef GDK_WINDOWING_X11
  unsigned long id = 0;
  Rect game;
  if (GDK_IS_X11_DISPLAY(display) && GameWindow(id, game)) {
    GdkWindow* parent = gdk_x11_window_foreign_new_for_display(display, id);
    if (parent) {
      gdk_window_set_transient_for(own, parent);
      g_object_unref(parent);
    }
  }
#endif
#ifdef GDK_WINDOWING_WAYLAND
  // The game window is another client's surface: named by the handle it exported.
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    std::string handle = Platform().Window().WaylandHandle();
    if (!handle.empty()) gdk_wayland_window_set_transient_for_exported(own, handle.data());
  }
#endif
  (void)display;
}

bool CentreOverGame(GtkWidget* dialog, int width, int height) {
  unsigned long id = 0;
  Rect game;
  if (!GameWindow(id, game)) return false;
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_NONE);
  // The position policy is set to none, so the explicit move decides where the dialog goes. For
  // example, a game at left 100 and width 800 with a 500-wide dialog gives x = 100 + (800 - 500) /
  // 2 = 250.
  gtk_window_move(GTK_WINDOW(dialog), game.left + (game.Width() - width) / 2, game.top + (game.Height() - height) / 2);
  return true;
}

}  // namespace vell::platform
