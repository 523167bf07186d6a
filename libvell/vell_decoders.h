// Decoders of the media helper library: byte sources over the player's streams or memory, and
// PCM sources that give 44,100 Hz interleaved 16-bit stereo whatever the file holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vellib {

constexpr int kRate = 44100;

// Bytes of one file: the player's stream (through its callbacks, under the library's lock) or
// a block of memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual int64_t Size() = 0;
  virtual int64_t Read(void* buffer, int64_t count) = 0;  // at the current position
  virtual int64_t Tell() = 0;
  virtual bool Seek(int64_t pos) = 0;  // false when out of range
};

std::unique_ptr<ByteSource> CallbackByteSource(void* stream);
std::unique_ptr<ByteSource> MemoryByteSource(const void* bytes, int64_t size);

// 44,100 Hz stereo 16-bit frames.
class PcmSource {
 public:
  virtual ~PcmSource() = default;
  // Fills up to `frames` frames; fewer only at the end of the data.
  virtual int Read(int16_t* out, int frames) = 0;
  // Moves to a frame (clamped to the length); false when the data cannot seek.
  virtual bool Seek(int64_t frame) = 0;
  virtual int64_t Length() const = 0;  // frames
};

// The decoder the bytes call for: WAV (RIFF PCM 8/16-bit), Ogg Vorbis, else whatever FFmpeg
// reads. nullptr when nothing decodes them (error says why).
std::unique_ptr<PcmSource> OpenPcm(std::unique_ptr<ByteSource> bytes, std::string& error);

// One video frame, 0x00RRGGBB rows.
struct VideoFrame {
  int64_t pts_ms = 0;
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

// A movie: its sound (when it has one) and its pictures, both from one file.
class MovieSource {
 public:
  virtual ~MovieSource() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual int64_t LengthMs() const = 0;
  // The sound track as a PCM source of its own (nullptr when the movie is silent).
  virtual std::unique_ptr<PcmSource> TakeAudio() = 0;
  // Decodes forward to the last frame whose time is at most ms (returns false when no new
  // frame was produced); Rewind moves back to the start.
  virtual bool FrameAt(int64_t ms, VideoFrame& out) = 0;
  virtual void Rewind(int64_t ms) = 0;
};

std::unique_ptr<MovieSource> OpenMovie(std::unique_ptr<ByteSource> video_bytes,
                                       std::unique_ptr<ByteSource> audio_bytes, std::string& error);

}  // namespace vellib
