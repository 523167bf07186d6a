// Choosing and registering the backend.
#include <cstdlib>
#include <cstring>

#include "common/vellbase.h"
#include "platform/common/internal.h"

namespace vell::platform {
namespace {
Backend* g_platform = nullptr;
}

void SetPlatform(Backend* backend) { g_platform = backend; }

Backend& Platform() {
  if (!g_platform) throw Exception("platform: no backend");
  return *g_platform;
}

bool HasPlatform() { return g_platform != nullptr; }

bool DisplayAvailable() {
#if VELL_HAVE_SDL
  return detail::SdlDisplayAvailable();
#else
  return false;
#endif
}

std::unique_ptr<Backend> CreateBackend(const BackendOptions& options, std::string& error) {
  error.clear();
  if (options.headless) return detail::CreateHeadlessBackend(options);
#if VELL_HAVE_SDL
  return detail::CreateSdlBackend(options, error);
#else
  error = "this build has no display backend";
  return nullptr;
#endif
}

}  // namespace vell::platform
