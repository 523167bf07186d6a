/*
 * Mixes every sound of a session into 44,100 Hz 16-bit stereo blocks and delivers them to a
 * platform device, or paces or captures them when there is none. TWavBuffer reads a PCM stream,
 * converts it through ConvertToOutput and adds it at its volume into a 32-bit accumulator.
 * TWavOut::MixBlock sums the owned buffers and then the registered mix sources, and saturates the
 * result. Pump, run by the output's thread every quarter of the delay, keeps two blocks queued on
 * the device; with no device it mixes at the wall clock's pace. Headless runs have no thread:
 * WavOutFixedTick mixes up to the game clock and may append each block to a WAV capture file,
 * whose header is rewritten when the capture closes.
 */
#include "player/media/wavouts.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "player/core/session.h"

namespace vell {

// ---------------------------------------------------------------- mix sources

namespace {

// Stores v little-endian, the byte order of every WAV header field, whatever the host's order.
void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Writes the 44-byte header of a PCM WAV file for `frames` stereo 16-bit frames at the start of f,
// then seeks back to the end so later frames append after the data. The data size is frames × 4,
// capped so that the RIFF size (data + 36) still fits in 32 bits; 44,100 frames give 176,400 data
// bytes and a RIFF size of 176,436.
void WriteWavHeader(FILE* f, int64_t frames) {
  uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0,
                   0,   0,   0,   0,   0, 0, 0, 0, 4,   0,   16,  0,   'd', 'a', 't', 'a', 0,  0, 0, 0};
  uint32_t data = static_cast<uint32_t>(std::min<int64_t>(frames * 4, 0xFFFFFFF0u - 36));
  Put32(h + 4, 36 + data);
  Put32(h + 24, kWavOutRate);
  Put32(h + 28, kWavOutBytesPerSec);
  Put32(h + 40, data);
  std::fseek(f, 0, SEEK_SET);
  std::fwrite(h, 1, sizeof h, f);
  std::fseek(f, 0, SEEK_END);
}

// The clock of mix times: the fixed clock's mixed time in headless runs, else the platform's.
uint32_t MixClockMs() {
  // Converts the frames mixed so far to ms (88,200 frames read as 2,000 ms), so sound timing
  // follows the game clock rather than wall time.
  if (WavOutFixedClock()) return static_cast<uint32_t>(Mixer().FixedFrames * 1000 / kWavOutRate);
  return platform::NowMs();
}

// Clamps a summed sample to the int16 range, so loud overlapping sounds clip instead of wrapping
// around.
int16_t Saturate(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

}  // namespace

// Completes an open capture with its final frame count, so the file is a valid WAV even when
// CloseWavOutCapture was never called.
TMixerState::~TMixerState() {
  if (!Capture) return;
  WriteWavHeader(Capture, CaptureFrames);
  std::fclose(Capture);
}

TMixerState& Mixer() { return Session().Mixer.Ensure(); }

// Null is ignored and a pointer already present is not added again, so each source is mixed once
// per block.
void RegisterMixSource(IMixSource* source) {
  if (!source) return;
  TMixerState& m = Mixer();
  std::lock_guard<std::mutex> lock(m.SourcesMutex);
  if (std::find(m.Sources.begin(), m.Sources.end(), source) == m.Sources.end()) m.Sources.push_back(source);
}

void UnregisterMixSource(IMixSource* source) {
  TMixerState& m = Mixer();
  std::lock_guard<std::mutex> lock(m.SourcesMutex);
  m.Sources.erase(std::remove(m.Sources.begin(), m.Sources.end(), source), m.Sources.end());
}

// Calls each source's MixInto in registration order while SourcesMutex is held; since that mutex
// is not recursive, a source must not register or unregister from inside MixInto.
void MixRegisteredSources(int32_t* acc, int frames) {
  TMixerState& m = Mixer();
  std::lock_guard<std::mutex> lock(m.SourcesMutex);
  for (IMixSource* s : m.Sources) s->MixInto(acc, frames);
}

TWavOut* TheWavOut() {
  TMixerState& m = Mixer();
  std::lock_guard<std::mutex> lock(m.OutMutex);
  return m.Out;
}
void SetTheWavOut(TWavOut* out) {
  TMixerState& m = Mixer();
  std::lock_guard<std::mutex> lock(m.OutMutex);
  m.Out = out;
}

// ---------------------------------------------------------------- conversion

uint32_t SourceBytesFor(const TWaveFormat& f, int frames) {
  // Only PCM (tag 1), mono or stereo, 8- or 16-bit sources at 44,100 or 22,050 Hz are playable;
  // anything else yields 0, which callers take as unplayable.
  if (f.FormatTag != 1 || (f.Channels != 1 && f.Channels != 2) || (f.BitsPerSample != 8 && f.BitsPerSample != 16))
    return 0;
  // At 22,050 Hz each source frame makes two output frames, so half as many are read: 4,410 output
  // frames need 2,205 bytes of 22,050 Hz mono 8-bit, or 17,640 bytes of 44,100 Hz stereo 16-bit.
  uint32_t src_frames;
  if (f.SamplesPerSec == 44100) src_frames = static_cast<uint32_t>(frames);
  else if (f.SamplesPerSec == 22050) src_frames = static_cast<uint32_t>(frames) / 2;
  else return 0;
  return src_frames * f.Channels * (f.BitsPerSample / 8);
}

bool ConvertToOutput(const TWaveFormat& f, const uint8_t* src, int frames, int16_t* out) {
  // A request for zero frames passes even for an unplayable format and writes nothing.
  if (SourceBytesFor(f, frames) == 0 && frames > 0) return false;
  // rep is the number of output frames each source frame fills; with 2, every 22,050 Hz frame is
  // duplicated.
  const int rep = f.SamplesPerSec == 22050 ? 2 : 1;
  const bool b16 = f.BitsPerSample == 16;
  for (int i = 0; i < frames; ++i) {
    int sf = i / rep;  // source frame
    int16_t l, r;
    if (b16) {
      const uint8_t* p = src + static_cast<size_t>(sf) * f.Channels * 2;
      // Little-endian signed 16-bit samples; a mono source is copied into both channels.
      l = static_cast<int16_t>(p[0] | p[1] << 8);
      r = f.Channels == 2 ? static_cast<int16_t>(p[2] | p[3] << 8) : l;
    } else {
      const uint8_t* p = src + static_cast<size_t>(sf) * f.Channels;
      // 8-bit PCM is unsigned around 128: 128 becomes 0, 255 becomes 32,512 and 0 becomes -32,768.
      l = static_cast<int16_t>((p[0] - 128) * 256);
      r = f.Channels == 2 ? static_cast<int16_t>((p[1] - 128) * 256) : l;
    }
    out[2 * i] = l;
    out[2 * i + 1] = r;
  }
  return true;
}

// ---------------------------------------------------------------- TWavBuffer

TWavBuffer::TWavBuffer(TWavOut* out, const TWaveFormat& format, TStream* stream)
    : out_(out), format_(format), stream_(stream) {}

void TWavBuffer::Play() {
  // Every buffer method takes the output's recursive lock, which MixBlock holds while calling
  // MixInto, so a change never lands halfway through a block.
  std::lock_guard<std::recursive_mutex> lock(out_->lock_);
  Playing = true;
  Paused = false;
  Ended = false;
  // The buffer enters the active list once, however often Play is called; Pause takes it out
  // again.
  if (std::find(out_->active_.begin(), out_->active_.end(), this) == out_->active_.end()) out_->active_.push_back(this);
}

void TWavBuffer::Pause() {
  std::lock_guard<std::recursive_mutex> lock(out_->lock_);
  Paused = true;
  out_->active_.erase(std::remove(out_->active_.begin(), out_->active_.end(), this), out_->active_.end());
}

void TWavBuffer::SetPosition(uint32_t bytes) {
  std::lock_guard<std::recursive_mutex> lock(out_->lock_);
  // Rounds down to a whole source frame and caps the result at the stream size: for 16-bit stereo
  // (4 bytes a frame), 1,003 becomes 1,000. The max with 1 covers a format of 0 channels or bits.
  uint32_t align = std::max<uint32_t>(1, format_.Channels * format_.BitsPerSample / 8);
  ReadPos = std::min(bytes - bytes % align, Size());
}

void TWavBuffer::SetVolume(int32_t v) {
  std::lock_guard<std::recursive_mutex> lock(out_->lock_);
  volume_ = std::clamp(v, 0, 256);
}

// A missing stream or a negative size reads as 0 bytes.
uint32_t TWavBuffer::Size() { return stream_ ? static_cast<uint32_t>(std::max<int64_t>(stream_->Size(), 0)) : 0; }

uint32_t TWavBuffer::AudiblePosition() {
  std::lock_guard<std::recursive_mutex> lock(out_->lock_);
  uint32_t now = MixClockMs();
  uint32_t since = now - LastMix;
  uint32_t delay = static_cast<uint32_t>(out_->delay_ms_);
  // After two delays with no mix, the queued data has played out, so ReadPos itself is what is
  // heard.
  if (since >= 2 * delay) return ReadPos;
  int64_t bps = BytesPerSecond();
  // ReadPos runs ahead of the listener by about one delay of queued data, less the time since the
  // last mix. At 176,400 bytes/s, with a 100 ms delay and 30 ms since the mix, this gives ReadPos
  // − 17,640 + 5,292, clamped to 0..Size().
  int64_t p = static_cast<int64_t>(ReadPos) - bps * delay / 1000 + bps * since / 1000;
  return static_cast<uint32_t>(std::clamp<int64_t>(p, 0, Size()));
}

bool TWavBuffer::Finished() {
  std::lock_guard<std::recursive_mutex> lock(out_->lock_);
  // Ended alone means the last bytes were mixed; the sound counts as finished only 2 × delay + 10
  // ms later, once those bytes have left the device: 210 ms for a 100 ms delay.
  return Ended && MixClockMs() - LastMix > static_cast<uint32_t>(2 * out_->delay_ms_ + 10);
}

bool TWavBuffer::MixInto(int32_t* block, int frames) {
  // A sound that is paused, ended or not started, or that has no stream or an unplayable format,
  // adds nothing and returns false.
  if (!stream_ || Ended || Paused || !Playing) return false;
  uint32_t size = Size();
  if (size == 0) return false;
  uint32_t want = SourceBytesFor(format_, frames);
  if (want == 0) return false;
  // Prefilling with the format's silence (128 for unsigned 8-bit, 0 for 16-bit) makes any part the
  // stream cannot supply silent.
  src_.assign(want, format_.BitsPerSample == 8 ? 0x80 : 0);
  uint32_t got = 0;
  int loops = 0;
  while (got < want) {
    if (ReadPos >= size) {
      // At the end, a looping sound jumps back to LoopStart. A LoopStart past the end, or more
      // than 64 wraps within one block, stops the reading, so a tiny loop cannot spin forever.
      if (!Loop || LoopStart >= size || ++loops > 64) break;
      ReadPos = LoopStart;
    }
    stream_->Seek(ReadPos, SeekOrigin::Begin);
    // Reads no further than Size(), so a loop wraps exactly at the sound's end.
    int64_t n = stream_->Read(src_.data() + got, std::min<int64_t>(want - got, size - ReadPos));
    if (n <= 0) {
      ReadPos = size;  // a stream that stops early ends the sound
      continue;
    }
    got += static_cast<uint32_t>(n);
    ReadPos += static_cast<uint32_t>(n);
  }
  std::vector<int16_t> conv(static_cast<size_t>(frames) * 2);
  ConvertToOutput(format_, src_.data(), frames, conv.data());
  // A volume change ramps over the block instead of stepping.
  int32_t from = mixed_volume_, to = volume_;
  for (int i = 0; i < frames; ++i) {
    // The volume moves linearly from the last block's level to the new one: from 256 to 128 over 4
    // frames it takes 256, 224, 192, 160.
    int32_t v = from == to ? to : from + (to - from) * i / frames;
    for (int c = 0; c < 2; ++c) {
      int32_t s = conv[static_cast<size_t>(2 * i + c)];
      // Scales by v/256; at 255 and above, samples pass unscaled.
      if (v < 255) s = (s * v) >> 8;
      block[2 * i + c] += s;
    }
  }
  mixed_volume_ = to;
  Ended = ReadPos >= size;
  // LastMix is the reference time for AudiblePosition and Finished.
  LastMix = MixClockMs();
  return true;
}

// ---------------------------------------------------------------- TWavOut

TWavOut::TWavOut(int32_t delay_ms)
    : delay_ms_(std::max(delay_ms, 1)),
      block_frames_(std::max<int32_t>(1, delay_ms_ * kWavOutBytesPerSec / 1000 / 4)) {}

TWavOut::~TWavOut() { Close(); }

bool TWavOut::Open(bool with_device) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Open fails without changes while a device is open; an output opened without a device can be
  // opened again.
  if (device_) return false;
  bool ok = true;
  // The fixed clock never opens a device, since WavOutFixedTick drives its mix. A device that
  // cannot open makes the result false, but the output still runs silently.
  if (with_device && !WavOutFixedClock()) {
    std::string error;
    device_ = platform::OpenAudioOut(error);
    if (!device_) {
      std::fprintf(stderr, "vellplayer: no sound device (%s); playing silently\n", error.c_str());
      ok = false;
    }
  }
  // The pool starts with four blocks of block_frames_ stereo samples; TakeBlock adds more when all
  // of them are queued.
  while (pool_.size() < 4) {
    auto m = std::make_unique<TMemData>();
    m->Header.assign(32, 0);
    m->Data.assign(static_cast<size_t>(block_frames_) * 2, 0);
    pool_.push_back(std::move(m));
  }
  opened_ = true;
  // Starts no-device pacing from now, so Pump does not mix for the time before Open.
  no_device_clock_ = platform::NowMs();
  no_device_frames_ = 0;
  // Headless runs mix with the fixed clock instead of a thread.
  if (!WavOutFixedClock() && !thread_.joinable()) {
    stop_ = false;
    // The thread mixes the sources of the session that opened the output.
    thread_ = std::thread([this, session = &Session()] {
      TSessionScope bound(*session);
      ThreadMain();
    });
  }
  return ok;
}

void TWavOut::Close() {
  {
    // stop_ is set under stop_mutex_ before the notify, so ThreadMain's wait predicate sees it
    // even when the notify comes before the wait.
    std::lock_guard<std::mutex> lock(stop_mutex_);
    stop_ = true;
  }
  stop_cv_.notify_all();
  // The thread is joined before lock_ is taken, because a running Pump needs lock_ to finish.
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::recursive_mutex> lock(lock_);
  active_.clear();
  sounds_.clear();
  // Blocks already on the device play out; the device closes after them.
  if (device_) {
    // Waits up to 100 × 10 ms, about one second, for queued frames to play out.
    for (int i = 0; i < 100 && device_->QueuedFrames() > 0; ++i) platform::SleepMs(10);
  }
  queued_.clear();
  for (auto& m : pool_) m->User = nullptr;
  device_.reset();
  opened_ = false;
  lost_ = false;
}

// Caller holds lock_. Drops the queue and the device, frees the pool blocks, marks the device lost
// and restarts the no-device clock, so Pump goes on mixing silently at the clock's pace.
void TWavOut::DropLostDevice() {
  queued_.clear();
  for (auto& m : pool_) m->User = nullptr;
  device_.reset();
  lost_ = true;
  no_device_clock_ = platform::NowMs();
  no_device_frames_ = 0;
  std::fprintf(stderr, "vellplayer: the sound device was removed; the game goes on silently until another one appears\n");
}

void TWavOut::DeviceRemoved() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (device_ && device_->Lost()) DropLostDevice();
}

void TWavOut::DeviceAdded() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Only an opened output whose device was lost takes a new one; an output opened without a device
  // stays silent.
  if (!opened_ || !lost_ || device_) return;
  std::string error;
  device_ = platform::OpenAudioOut(error);
  if (!device_) return;  // still none: the next arrival tries again
  lost_ = false;
  std::fprintf(stderr, "vellplayer: the sound goes on on the new device\n");
}

// The output owns the buffer; the returned pointer stays valid until RemoveSound, or until Close
// clears every sound.
TWavBuffer* TWavOut::AddSound(const TWaveFormat& format, TStream* stream) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  sounds_.push_back(std::make_unique<TWavBuffer>(this, format, stream));
  return sounds_.back().get();
}

void TWavOut::RemoveSound(TWavBuffer* b) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  active_.erase(std::remove(active_.begin(), active_.end(), b), active_.end());
  sounds_.erase(std::remove_if(sounds_.begin(), sounds_.end(), [b](auto& p) { return p.get() == b; }), sounds_.end());
}

// Returns a pool block that no queued entry uses (User null), growing the pool when all blocks are
// queued.
TMemData* TWavOut::TakeBlock() {
  for (auto& m : pool_)
    if (!m->User) return m.get();
  auto m = std::make_unique<TMemData>();
  m->Header.assign(32, 0);
  m->Data.assign(static_cast<size_t>(block_frames_) * 2, 0);
  pool_.push_back(std::move(m));
  return pool_.back().get();
}

// Mixes into a 32-bit accumulator so that sums of many sounds cannot overflow before Saturate
// clips them once at the end. Owned sounds are mixed under lock_; registered sources are mixed
// afterwards under their own mutex.
void TWavOut::MixBlock(int16_t* out, int frames) {
  acc_.assign(static_cast<size_t>(frames) * 2, 0);
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    for (auto& s : sounds_) s->MixInto(acc_.data(), frames);
  }
  MixRegisteredSources(acc_.data(), frames);
  for (size_t i = 0; i < acc_.size(); ++i) out[i] = Saturate(acc_[i]);
}

void TWavOut::Pump() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Notices a lost device even when no DeviceRemoved event arrives.
  if (device_ && device_->Lost()) DropLostDevice();
  if (!device_) {
    // No device: mix at the pace of the clock so that every item's time runs true.
    uint32_t now = platform::NowMs();
    // Frames due since the clock started, minus those already mixed: 50 ms with nothing mixed
    // gives 2,205 frames. They are mixed in pieces of at most one block, so sound items advance as
    // if heard.
    int64_t due = static_cast<int64_t>(now - no_device_clock_) * kWavOutRate / 1000 - no_device_frames_;
    std::vector<int16_t> scratch(static_cast<size_t>(block_frames_) * 2);
    while (due > 0) {
      int n = static_cast<int>(std::min<int64_t>(due, block_frames_));
      MixBlock(scratch.data(), n);
      due -= n;
      no_device_frames_ += n;
    }
    if (no_device_frames_ > (int64_t{1} << 40)) {
      no_device_clock_ = now;
      no_device_frames_ = 0;
    }
    return;
  }
  // 1. Drop the blocks the device has played.
  int64_t queued_total = 0;
  for (auto& p : queued_) queued_total += p.Frames;
  int left = device_->QueuedFrames();
  // The device still holds `left` frames, all at the back of the queue, so a front block lying
  // wholly before them has played. With two 4,410-frame blocks queued (8,820) and 4,000 left, the
  // first is dropped (4,410 ≥ 4,000) and the second kept (0 < 4,000).
  while (!queued_.empty() && queued_total - queued_.front().Frames >= left) {
    queued_total -= queued_.front().Frames;
    queued_.front().Mem->User = nullptr;
    queued_.pop_front();
  }
  // 2. Keep two blocks queued.
  for (int i = 0; i < 2; ++i) {
    // Tops the queue up to two blocks. Each block's User points at its queue entry until step 1
    // finds it played.
    if (queued_.size() > 1) break;
    TMemData* m = TakeBlock();
    queued_.push_back(TWavPrimary{m, true, false, block_frames_});
    m->User = &queued_.back();
    MixBlock(m->Data.data(), block_frames_);
    device_->Queue(m->Data.data(), block_frames_);
    queued_.back().Written = true;
  }
}

void TWavOut::ThreadMain() {
  std::unique_lock<std::mutex> lock(stop_mutex_);
  while (!stop_) {
    // Waits a quarter of the delay (25 ms for 100 ms, at least 1 ms) or until Close sets stop_; a
    // true return means stop_ was seen.
    if (stop_cv_.wait_for(lock, std::chrono::milliseconds(std::max(1, delay_ms_ / 4)), [this] { return stop_; })) break;
    // stop_mutex_ is released during Pump, so Close can set stop_ without waiting for a mix.
    lock.unlock();
    Pump();
    lock.lock();
  }
}

// ---------------------------------------------------------------- fixed clock and capture

bool WavOutFixedClock() { return Session().FixedAudioClock; }

bool SetWavOutCapture(const std::string& host_path) {
  // Any capture already open is completed first. The new file starts with a zero-length header
  // that CloseWavOutCapture rewrites.
  CloseWavOutCapture();
  TMixerState& m = Mixer();
  m.Capture = std::fopen(host_path.c_str(), "wb");
  if (!m.Capture) return false;
  m.CaptureFrames = 0;
  m.CaptureFailed = false;
  WriteWavHeader(m.Capture, 0);
  return true;
}

void WavOutFixedTick(int32_t game_clock_ms) {
  if (!WavOutFixedClock()) return;
  TMixerState& m = Mixer();
  // Mixes up to the frame that matches the game clock. At 1,000 ms the target is 44,100 frames,
  // mixed as ten pieces of 4,096 frames and one of 3,140. A clock that goes back mixes nothing
  // until it passes FixedFrames again.
  int64_t target = static_cast<int64_t>(game_clock_ms) * kWavOutRate / 1000;
  while (m.FixedFrames < target) {
    int n = static_cast<int>(std::min<int64_t>(target - m.FixedFrames, 4096));
    m.FixedBlock.assign(static_cast<size_t>(n) * 2, 0);
    if (TWavOut* out = TheWavOut()) {
      out->MixBlock(m.FixedBlock.data(), n);
    } else {
      // Without an output, only the registered sources are mixed, saturated the same way.
      std::vector<int32_t> acc(static_cast<size_t>(n) * 2, 0);
      MixRegisteredSources(acc.data(), n);
      for (size_t i = 0; i < acc.size(); ++i) m.FixedBlock[i] = Saturate(acc[i]);
    }
    // A removed device hears nothing of what was mixed meanwhile.
    if (m.DeviceRemoved) std::fill(m.FixedBlock.begin(), m.FixedBlock.end(), int16_t{0});
    // Each frame is 4 bytes. A short write is remembered for CloseWavOutCapture, while
    // CaptureFrames still counts every mixed frame.
    if (m.Capture) {
      if (std::fwrite(m.FixedBlock.data(), 4, static_cast<size_t>(n), m.Capture) != static_cast<size_t>(n))
        m.CaptureFailed = true;
      m.CaptureFrames += n;
    }
    m.FixedFrames += n;
  }
}

bool CloseWavOutCapture() {
  TMixerState& m = Mixer();
  if (!m.Capture) return true;
  WriteWavHeader(m.Capture, m.CaptureFrames);
  // fclose runs whatever ok holds, because it stands first in the &&. A failed write, a stream
  // error or a failed close each make the result false.
  bool ok = !m.CaptureFailed && std::ferror(m.Capture) == 0;
  ok = std::fclose(m.Capture) == 0 && ok;
  m.Capture = nullptr;
  return ok;
}

int64_t WavOutFixedFrames() { return Mixer().FixedFrames; }

void WavOutDeviceRemoved() {
  // With the fixed clock, removal is only a flag that silences mixed blocks; repeated events print
  // once.
  if (WavOutFixedClock()) {
    TMixerState& m = Mixer();
    if (m.DeviceRemoved) return;
    m.DeviceRemoved = true;
    std::fprintf(stderr, "vellplayer: the sound device was removed; the game goes on silently until another one appears\n");
  } else if (TWavOut* out = TheWavOut()) {
    out->DeviceRemoved();
  }
}

void WavOutDeviceAdded() {
  if (WavOutFixedClock()) {
    TMixerState& m = Mixer();
    if (!m.DeviceRemoved) return;
    m.DeviceRemoved = false;
    std::fprintf(stderr, "vellplayer: the sound goes on on the new device\n");
  } else if (TWavOut* out = TheWavOut()) {
    out->DeviceAdded();
  }
}

}  // namespace vell
