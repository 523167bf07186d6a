// The sound device: SDL2 audio when the backend is SDL2, none for headless runs.
#include "platform/platform.h"

namespace vell::platform {

#if VELL_HAVE_SDL
std::unique_ptr<IAudioOut> OpenSdlAudioOut(std::string& error);
#endif

std::unique_ptr<IAudioOut> OpenAudioOut(std::string& error) {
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
