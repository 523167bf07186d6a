// The game window's surface exported for the player's GTK dialogs, which are another client of
// the compositor: they name the exported handle as their parent.
#include <SDL.h>
#include <SDL_syswm.h>
#include <wayland-client.h>

#include <cstring>

#include "platform/sdl/hostdisplay.h"
#include "xdg-foreign-unstable-v1-client-protocol.h"

namespace vell::platform::detail {
namespace {

// Runs for each global the compositor announces. data is the caller's exporter pointer, set only
// when the exporter interface appears, bound at version 1.
void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  if (std::strcmp(interface, zxdg_exporter_v1_interface.name) == 0)
    *static_cast<zxdg_exporter_v1**>(data) =
        static_cast<zxdg_exporter_v1*>(wl_registry_bind(registry, name, &zxdg_exporter_v1_interface, 1));
}
// Does nothing, but must exist because the registry listener has both slots.
void OnGlobalRemove(void*, wl_registry*, uint32_t) {}

// Copies the compositor's handle string into the std::string passed as data, which is handle_.
void OnHandle(void* data, zxdg_exported_v1*, const char* handle) { *static_cast<std::string*>(data) = handle; }

}  // namespace

// The proxies are destroyed before the queue they were made on.
WaylandExport::~WaylandExport() {
  if (exported_) zxdg_exported_v1_destroy(static_cast<zxdg_exported_v1*>(exported_));
  if (exporter_) zxdg_exporter_v1_destroy(static_cast<zxdg_exporter_v1*>(exporter_));
  if (queue_) wl_event_queue_destroy(static_cast<wl_event_queue*>(queue_));
}

const std::string& WaylandExport::Handle(SDL_Window* window) {
  // One attempt only: after a failure, later calls return handle_ unchanged without contacting the
  // compositor again.
  if (tried_) return handle_;
  tried_ = true;
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_WAYLAND) return handle_;
  wl_display* display = info.info.wl.display;
  wl_surface* surface = info.info.wl.surface;
  if (!display || !surface) return handle_;
  // Our own queue: SDL's events are SDL's to dispatch.
  auto* queue = wl_display_create_queue(display);
  if (!queue) return handle_;
  // Stored now so that the destructor frees it even if a later step fails.
  queue_ = queue;
  wl_registry* registry = wl_display_get_registry(display);
  if (!registry) return handle_;
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(registry), queue);
  static const wl_registry_listener registry_listener = {OnGlobal, OnGlobalRemove};
  zxdg_exporter_v1* exporter = nullptr;
  wl_registry_add_listener(registry, &registry_listener, &exporter);
  // Blocks until the compositor has announced its globals, running OnGlobal on this queue only.
  wl_display_roundtrip_queue(display, queue);
  // The bound exporter outlives the registry.
  wl_registry_destroy(registry);
  if (!exporter) return handle_;
  exporter_ = exporter;
  zxdg_exported_v1* exported = zxdg_exporter_v1_export(exporter, surface);
  if (!exported) return handle_;
  exported_ = exported;
  static const zxdg_exported_v1_listener exported_listener = {OnHandle};
  zxdg_exported_v1_add_listener(exported, &exported_listener, &handle_);
  // Waits for the handle event, so OnHandle has filled handle_ before it is returned.
  wl_display_roundtrip_queue(display, queue);
#else
  (void)window;
#endif
  return handle_;
}

}  // namespace vell::platform::detail
