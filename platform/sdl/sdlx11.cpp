// The X11 id of an SDL window, apart from the backend: the system header it needs brings the X
// library's macros (None, Status, ...) that clash with the platform's names.
#include "platform/sdl/sdlkeys.h"

#include <SDL.h>
#include <SDL_syswm.h>

namespace vell::platform::detail {

bool SdlX11WindowId(void* sdl_window, unsigned long& id) {
  auto* window = static_cast<SDL_Window*>(sdl_window);
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  id = static_cast<unsigned long>(info.info.x11.window);
  return true;
#else
  (void)window;
  (void)id;
  return false;
#endif
}

}  // namespace vell::platform::detail
