/*
 * Finds an X11 window's DPI from the server's Xft.dpi resource, else from the screen's pixel width
 * over its width in millimetres.
 */
#include "platform/sdl/hostdisplay.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

namespace vell::platform::detail {

double X11Dpi(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  Display* display = info.info.x11.display;
  if (!display) return 0;
  if (const char* resources = XResourceManagerString(display)) {
    const std::string text = resources;
    const std::string key = "Xft.dpi:";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
      // Only a match at the start of a line counts, so a longer resource name ending in the key is
      // skipped.
      if (at != 0 && text[at - 1] != '\n') continue;
      const double dpi = std::atof(text.c_str() + at + key.size());
      if (dpi > 0) return dpi;
    }
  }
  const int screen = DefaultScreen(display);
  const int mm = DisplayWidthMM(display, screen);
  // For example, 1920 pixels over 508 mm gives 1920 × 25.4 / 508 = 96.
  return mm > 0 ? DisplayWidth(display, screen) * 25.4 / mm : 0;
}

}  // namespace vell::platform::detail
