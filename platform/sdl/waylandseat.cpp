// Whether the Wayland display has a seat: SDL's Wayland driver cannot start on a compositor
// without one (a headless compositor), and crashes instead of failing.
#include <wayland-client.h>

#include <cstring>

#include "platform/sdl/hostdisplay.h"

namespace vell::platform::detail {
namespace {

void OnGlobal(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
  if (std::strcmp(interface, "wl_seat") == 0) *static_cast<bool*>(data) = true;
}
void OnGlobalRemove(void*, wl_registry*, uint32_t) {}

}  // namespace

bool WaylandHasSeat() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return false;
  bool seat = false;
  static const wl_registry_listener listener = {OnGlobal, OnGlobalRemove};
  if (wl_registry* registry = wl_display_get_registry(display)) {
    wl_registry_add_listener(registry, &listener, &seat);
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
  }
  wl_display_disconnect(display);
  return seat;
}

}  // namespace vell::platform::detail
