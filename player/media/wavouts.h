// The player's wave output: one mixer for each session that sums the decoded sounds of the Ogg
// manager, the items the media library plays itself and every registered mix source, and
// feeds the platform's one sound device from its own thread. Headless runs pull the same mix
// with the fixed clock and may capture it to a WAV file.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/bigstreams.h"
#include "player/media/mixsource.h"

namespace vell {

namespace platform {
class IAudioOut;
}

constexpr int32_t kWavOutRate = 44100;
constexpr int32_t kWavOutBytesPerSec = 176400;

struct TWaveFormat {
  uint16_t FormatTag = 1;
  uint16_t Channels = 2;
  uint32_t SamplesPerSec = 44100;
  uint16_t BitsPerSample = 16;
};

class TWavOut;

// One sound of the output, read from a decoded PCM stream.
class TWavBuffer {
 public:
  TWavBuffer(TWavOut* out, const TWaveFormat& format, TStream* stream);
  void Play();
  void Pause();
  void SetPosition(uint32_t bytes);
  void SetVolume(int32_t v);  // 0..256
  int32_t Volume() const { return volume_; }
  // The position the listener hears (bytes of the source).
  uint32_t AudiblePosition();
  bool Finished();
  uint32_t Size();
  const TWaveFormat& Format() const { return format_; }
  // Source bytes per millisecond times 1000 (bits x channels x rate / 8).
  uint32_t BytesPerSecond() const {
    return static_cast<uint32_t>(format_.BitsPerSample) * format_.Channels * format_.SamplesPerSec / 8;
  }

  bool Loop = false;
  uint32_t LoopStart = 0;
  bool Playing = false, Paused = false, Ended = false;
  uint32_t ReadPos = 0;
  uint32_t LastMix = 0;

  // Mixes into `frames` stereo frames; false when the sound gave nothing (under the output's
  // lock).
  bool MixInto(int32_t* block, int frames);

 private:
  friend class TWavOut;
  TWavOut* out_;
  TWaveFormat format_;
  TStream* stream_;
  int32_t volume_ = 256;
  int32_t mixed_volume_ = 256;  // the volume of the last mixed sample, for the ramp
  std::vector<uint8_t> src_;
};

// A pool block: a header and a data block of the block size.
struct TWavPrimary;
struct TMemData {
  std::vector<uint8_t> Header;  // 32 bytes
  std::vector<int16_t> Data;
  TWavPrimary* User = nullptr;
};
struct TWavPrimary {
  TMemData* Mem = nullptr;
  bool Prepared = false, Written = false;
  int Frames = 0;
};

class TWavOut {
 public:
  // delay_ms: DelayTime; block = delay_ms x 176,400 / 1000 bytes.
  explicit TWavOut(int32_t delay_ms);
  ~TWavOut();
  // Opens the device when asked and starts the mixing thread; false when a device is open
  // already or cannot be opened (then the output still runs, silently).
  bool Open(bool with_device);
  void Close();
  TWavBuffer* AddSound(const TWaveFormat& format, TStream* stream);
  void RemoveSound(TWavBuffer* b);

  int32_t BlockBytes() const { return block_frames_ * 4; }
  int32_t BlockFrames() const { return block_frames_; }
  int32_t DelayTime() const { return delay_ms_; }
  int32_t PoolSize() const { return static_cast<int32_t>(pool_.size()); }
  bool HasDevice() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return device_ != nullptr;
  }
  // The device in use went away (unplugged): the mix goes on at the clock's pace, unheard, so
  // that the game's sounds keep their time, until DeviceAdded finds another device.
  bool DeviceLost() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return lost_;
  }
  // A sound device went away: when it is the one in use, it is let go (the thread also notices
  // on its own).
  void DeviceRemoved();
  // A sound device appeared: a lost device is replaced by the default one, where the sound
  // goes on.
  void DeviceAdded();
  bool ThreadRunning() const { return thread_.joinable(); }

  // One mixing step of the thread (drop played blocks, queue up to two).
  void Pump();
  // Mixes `frames` frames of everything into out (16-bit stereo, saturated).
  void MixBlock(int16_t* out, int frames);

  std::recursive_mutex& Lock() { return lock_; }

 private:
  friend class TWavBuffer;
  void ThreadMain();
  TMemData* TakeBlock();
  void DropLostDevice();
  int32_t delay_ms_;
  int32_t block_frames_;
  std::unique_ptr<platform::IAudioOut> device_;
  std::vector<std::unique_ptr<TWavBuffer>> sounds_;
  std::vector<TWavBuffer*> active_;
  std::deque<TWavPrimary> queued_;
  std::vector<std::unique_ptr<TMemData>> pool_;
  std::vector<int32_t> acc_;
  std::thread thread_;
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stop_ = false;
  bool opened_ = false;
  bool lost_ = false;  // the device was lost and none has taken its place yet
  uint32_t no_device_clock_ = 0;
  int64_t no_device_frames_ = 0;
  mutable std::recursive_mutex lock_;
};

// One session's mixing (TSession::Mixer): its registered sources, its output, the fixed clock's
// progress and the capture file.
struct TMixerState {
  TMixerState() = default;
  ~TMixerState();  // completes a capture still open
  TMixerState(const TMixerState&) = delete;
  TMixerState& operator=(const TMixerState&) = delete;

  // Held for the whole pass over the sources, so that unregistering waits for a running pass.
  std::mutex SourcesMutex;
  std::vector<IMixSource*> Sources;
  std::mutex OutMutex;
  TWavOut* Out = nullptr;
  // Fixed clock: frames mixed so far, and whether the (scripted) device is away.
  int64_t FixedFrames = 0;
  bool DeviceRemoved = false;
  std::vector<int16_t> FixedBlock;
  FILE* Capture = nullptr;
  int64_t CaptureFrames = 0;
  bool CaptureFailed = false;  // a write to the capture file failed
};

// The mixing of the session of this thread.
TMixerState& Mixer();

// The session's output (created by the media start-up; nullptr before and after).
TWavOut* TheWavOut();
void SetTheWavOut(TWavOut* out);

// Headless runs (TSession::FixedAudioClock): no thread; each tick mixes up to the game clock's
// sample. A capture file receives every mixed frame (44,100 Hz, 16-bit stereo WAV).
bool WavOutFixedClock();
bool SetWavOutCapture(const std::string& host_path);
void WavOutFixedTick(int32_t game_clock_ms);
// Completes and closes the capture file; false when any of it could not be written.
bool CloseWavOutCapture();
// Frames mixed by the fixed clock so far.
int64_t WavOutFixedFrames();

// Sound devices coming and going (the window's device events, or scripted ones in headless
// runs). With the fixed clock the capture stands for the device: while it is removed the mix
// goes on and silence is captured.
void WavOutDeviceRemoved();
void WavOutDeviceAdded();

// Mixes every registered mix source into acc (the output calls it once per block).
void MixRegisteredSources(int32_t* acc, int frames);

// The output's conversion of a source block into 16-bit stereo 44,100 Hz frames: false for a
// format the output does not play.
bool ConvertToOutput(const TWaveFormat& f, const uint8_t* src, int frames, int16_t* out);
// Source bytes that make `frames` output frames in format f (0 for unplayable formats).
uint32_t SourceBytesFor(const TWaveFormat& f, int frames);

}  // namespace vell
