// Sources the wave mixer pulls on its own thread: every registered source is added into each
// block the mixer of the session sends to its audio device.
#pragma once

#include <cstdint>

namespace vell {
// A source of 44,100 Hz interleaved stereo that the wave mixer pulls on its own thread.
class IMixSource {
 public:
  virtual ~IMixSource() = default;
  // Adds `frames` frames of the source into `acc` (interleaved L,R; 16-bit sample scale in int32).
  virtual void MixInto(int32_t* acc, int frames) = 0;
};
void RegisterMixSource(IMixSource* source);    // thread-safe
void UnregisterMixSource(IMixSource* source);  // thread-safe; returns after any MixInto in progress ended
}
