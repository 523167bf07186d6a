// The sound device: SDL2 audio when the backend is SDL2, none for headless runs.
#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>

#include "platform/platform.h"

namespace vell::platform {

#if VELL_HAVE_SDL
// Defined elsewhere in SDL builds; OpenAudioOut passes it the name last given to
// SetAudioDeviceName.
std::unique_ptr<IAudioOut> OpenSdlAudioOut(const std::string& device, std::string& error);
#endif

namespace {

// Percent from 0 to 100, kept in range by SetOutputVolume; atomics let the audio thread read the
// volume and mute flag while another thread changes them.
std::atomic<int> g_volume{100};
std::atomic<bool> g_muted{false};
std::mutex g_device_mutex;
// Guarded by g_device_mutex; OpenAudioOut copies it under the lock before opening the device.
std::string g_device;

}  // namespace

void SetAudioDeviceName(const std::string& utf8) {
  std::lock_guard<std::mutex> lock(g_device_mutex);
  g_device = utf8;
}

void SetOutputVolume(int percent) { g_volume = std::clamp(percent, 0, 100); }
int OutputVolume() { return g_volume; }
void SetOutputMuted(bool muted) { g_muted = muted; }
bool OutputMuted() { return g_muted; }

void ApplyOutputVolume(int16_t* samples, size_t count) {
  // Muting counts as volume 0, so the loop writes silence while the stored volume stays as it was.
  const int volume = g_muted ? 0 : g_volume.load();
  // Full volume leaves the samples untouched and skips the loop.
  if (volume >= 100) return;
  // A square law: equal steps sound about equally apart.
  const int32_t gain = volume * volume * 65536 / 10000;
  // Gain is a Q16 fraction: volume 50 gives 50*50*65536/10000 = 16384, a quarter, so a sample of
  // 1000 becomes 250; the 64-bit product cannot overflow.
  for (size_t i = 0; i < count; ++i) samples[i] = static_cast<int16_t>((int64_t{samples[i]} * gain) >> 16);
}

namespace {
std::mutex g_factory_mutex;
// When set, OpenAudioOut calls this instead of opening a device, before the headless and build
// checks.
std::function<std::unique_ptr<IAudioOut>(std::string&)> g_factory;
}  // namespace

void SetAudioOutFactory(std::function<std::unique_ptr<IAudioOut>(std::string& error)> factory) {
  std::lock_guard<std::mutex> lock(g_factory_mutex);
  g_factory = std::move(factory);
}

std::unique_ptr<IAudioOut> OpenAudioOut(std::string& error) {
  {
    std::lock_guard<std::mutex> lock(g_factory_mutex);
    // The factory runs with the lock held, so it must not call SetAudioOutFactory.
    if (g_factory) return g_factory(error);
  }
  // With no backend registered, the run is treated as headless.
  if (!HasPlatform() || Platform().Headless()) {
    error = "no sound device in headless mode";
    return nullptr;
  }
#if VELL_HAVE_SDL
  std::string device;
  {
    std::lock_guard<std::mutex> lock(g_device_mutex);
    device = g_device;
  }
  return OpenSdlAudioOut(device, error);
#else
  error = "no sound device in this build";
  return nullptr;
#endif
}

}  // namespace vell::platform
