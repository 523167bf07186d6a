// SDL2 audio: one queued output device of 44,100 Hz 16-bit stereo.
#include <SDL.h>

#include <cstdio>
#include <vector>

#include "platform/platform.h"

namespace vell::platform {
namespace {

class SdlAudioOut : public IAudioOut {
 public:
  explicit SdlAudioOut(SDL_AudioDeviceID dev) : dev_(dev) { SDL_PauseAudioDevice(dev_, 0); }
  ~SdlAudioOut() override {
    SDL_CloseAudioDevice(dev_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  // The listener's volume and mute apply here, after the game's mix (and any capture of it).
  void Queue(const int16_t* frames, int count) override {
    if (count <= 0) return;
    scaled_.assign(frames, frames + static_cast<size_t>(count) * 2);
    ApplyOutputVolume(scaled_.data(), scaled_.size());
    SDL_QueueAudio(dev_, scaled_.data(), static_cast<Uint32>(count) * 4);
  }
  int QueuedFrames() override { return static_cast<int>(SDL_GetQueuedAudioSize(dev_) / 4); }
  // SDL disables a device that was removed; it never plays again.
  bool Lost() override { return SDL_GetAudioDeviceStatus(dev_) == SDL_AUDIO_STOPPED; }

 private:
  SDL_AudioDeviceID dev_;
  std::vector<int16_t> scaled_;
};

}  // namespace

std::unique_ptr<IAudioOut> OpenSdlAudioOut(const std::string& device, std::string& error) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    error = SDL_GetError();
    return nullptr;
  }
  SDL_AudioSpec want{}, have{};
  want.freq = 44100;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 1024;
  want.callback = nullptr;  // queued
  SDL_AudioDeviceID dev = device.empty() ? 0 : SDL_OpenAudioDevice(device.c_str(), 0, &want, &have, 0);
  if (dev == 0 && !device.empty())
    std::fprintf(stderr, "vellplayer: sound device \"%s\": %s; the default one plays\n", device.c_str(), SDL_GetError());
  if (dev == 0) dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (dev == 0) {
    error = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  return std::make_unique<SdlAudioOut>(dev);
}

}  // namespace vell::platform
