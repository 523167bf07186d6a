// Choosing and registering the backend.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/vellbase.h"
#include "platform/common/internal.h"

namespace vell::platform {
namespace {
// Not owned: SetPlatform only stores the pointer, so the backend must outlive its registration.
Backend* g_platform = nullptr;
}

void SetPlatform(Backend* backend) { g_platform = backend; }

Backend& Platform() {
  // Throws instead of returning null; code that may run without a backend checks HasPlatform
  // first.
  if (!g_platform) throw Exception("platform: no backend");
  return *g_platform;
}

bool HasPlatform() { return g_platform != nullptr; }

void PlatformWarning(const std::string& text_sjis) {
  // A registered sink gets the text still in Shift-JIS; only the stderr fallback converts it to
  // UTF-8.
  if (g_platform && g_platform->GetWarningSink()) {
    g_platform->GetWarningSink()(text_sjis);
    return;
  }
  std::fprintf(stderr, "vellplayer: %s\n", SjisToUtf8(text_sjis).c_str());
  std::fflush(stderr);
}

bool DisplayAvailable() {
#if VELL_HAVE_SDL
  return detail::SdlDisplayAvailable();
#else
  return false;
#endif
}

std::unique_ptr<Backend> CreateBackend(const BackendOptions& options, std::string& error) {
  error.clear();
  // Headless is tested before the build check, so headless runs work even in builds without SDL,
  // and error stays empty.
  if (options.headless) return detail::CreateHeadlessBackend(options);
#if VELL_HAVE_SDL
  return detail::CreateSdlBackend(options, error);
#else
  error = "this build has no display backend";
  return nullptr;
#endif
}

}  // namespace vell::platform
