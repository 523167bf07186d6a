// What the SDL backend asks the display servers directly (kept apart: Xlib's macros clash with the
// layer's names).
#pragma once

#include <string>

struct SDL_Window;

namespace vell::platform::detail {

// "Xft.dpi" of the server's resources (what desktops set to scale), else the screen's pixels over
// its size in millimetres; 0 when the window is not an X11 one or neither is known.
double X11Dpi(SDL_Window* window);
// True when $WAYLAND_DISPLAY can be reached and offers a seat (keyboard, pointer).
bool WaylandHasSeat();

// A native Wayland window's surface exported for other clients' dialogs (they name it as their
// parent by the handle). Destroy before the window.
class WaylandExport {
 public:
  WaylandExport() = default;
  WaylandExport(const WaylandExport&) = delete;
  WaylandExport& operator=(const WaylandExport&) = delete;
  ~WaylandExport();
  // The handle, the surface exported on the first call; "" when the window is no Wayland one or
  // the compositor exports no surfaces.
  const std::string& Handle(SDL_Window* window);

 private:
  bool tried_ = false;
  std::string handle_;
  void* queue_ = nullptr;     // wl_event_queue: our own, apart from SDL's
  void* exporter_ = nullptr;  // zxdg_exporter_v1
  void* exported_ = nullptr;  // zxdg_exported_v1, kept while the handle is in use
};

}  // namespace vell::platform::detail
