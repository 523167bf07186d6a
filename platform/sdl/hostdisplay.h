// What the SDL backend asks the display servers directly (kept apart: Xlib's macros clash with the
// layer's names).
#pragma once

struct SDL_Window;

namespace vell::platform::detail {

// "Xft.dpi" of the server's resources (what desktops set to scale), else the screen's pixels over
// its size in millimetres; 0 when the window is not an X11 one or neither is known.
double X11Dpi(SDL_Window* window);
// True when $WAYLAND_DISPLAY can be reached and offers a seat (keyboard, pointer).
bool WaylandHasSeat();

}  // namespace vell::platform::detail
