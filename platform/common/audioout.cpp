// The sound device: SDL2 audio when the backend is SDL2, none for headless runs.
#include <mutex>

#include "platform/platform.h"

namespace vell::platform {

#if VELL_HAVE_SDL
std::unique_ptr<IAudioOut> OpenSdlAudioOut(std::string& error);
#endif

namespace {
std::mutex g_factory_mutex;
std::function<std::unique_ptr<IAudioOut>(std::string&)> g_factory;
}  // namespace

void SetAudioOutFactory(std::function<std::unique_ptr<IAudioOut>(std::string& error)> factory) {
  std::lock_guard<std::mutex> lock(g_factory_mutex);
  g_factory = std::move(factory);
}

std::unique_ptr<IAudioOut> OpenAudioOut(std::string& error) {
  {
    std::lock_guard<std::mutex> lock(g_factory_mutex);
    if (g_factory) return g_factory(error);
  }
  if (!HasPlatform() || Platform().Headless()) {
    error = "no sound device in headless mode";
    return nullptr;
  }
#if VELL_HAVE_SDL
  return OpenSdlAudioOut(error);
#else
  error = "no sound device in this build";
  return nullptr;
#endif
}

}  // namespace vell::platform
