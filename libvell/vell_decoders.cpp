// WAV, Ogg Vorbis and FFmpeg decoders behind one PCM interface (44,100 Hz stereo 16-bit).
#include "libvell/vell_decoders.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <dlfcn.h>
#include <vorbis/vorbisfile.h>

#include "common/numconv.h"
#include "libvell/vellstate.h"

namespace vellib {

// ---------------------------------------------------------------- byte sources

namespace {

// Several sources may share one player stream (a movie's pictures and its sound): each keeps
// its own position and seeks the stream before every read, all under the library's lock.
class CallbackSource : public ByteSource {
 public:
  // Reads the stream's size once, under the callback lock, and keeps it for every later Read and
  // Seek; with no size callback or a null stream the size is 0, so every read returns 0. A
  // negative size is taken as 0.
  explicit CallbackSource(void* stream) : stream_(stream) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.callback_mutex);
    size_ = (s.size_fn && stream_) ? std::max<int64_t>(0, s.size_fn(stream_)) : 0;
  }
  int64_t Size() override { return size_; }
  // Returns 0 for a non-positive count or at or past the end, and never reads past the size taken
  // at construction. A short or failed callback read stops the loop, and pos_ advances only by the
  // bytes actually read.
  int64_t Read(void* buffer, int64_t count) override {
    if (count <= 0 || pos_ >= size_) return 0;
    count = std::min(count, size_ - pos_);
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.callback_mutex);
    if (!s.read_fn || !s.set_pos_fn || !stream_) return 0;
    // The stream must land exactly on this source's position, or nothing is read.
    if (s.set_pos_fn(stream_, pos_) != pos_) return 0;
    int64_t done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (done < count) {
      // The read callback takes a 32-bit count, so large reads go in pieces of at most 1 MiB.
      int32_t want = static_cast<int32_t>(std::min<int64_t>(count - done, 1 << 20));
      int32_t got = s.read_fn(stream_, out + done, want);
      if (got <= 0) break;
      done += got;
    }
    pos_ += done;
    return done;
  }
  int64_t Tell() override { return pos_; }
  // Only moves this source's own position; the stream itself is positioned at the next Read. The
  // end, pos == size, is a valid position.
  bool Seek(int64_t pos) override {
    if (pos < 0 || pos > size_) return false;
    pos_ = pos;
    return true;
  }

 private:
  void* stream_;
  int64_t size_ = 0;
  int64_t pos_ = 0;
};

class MemorySource : public ByteSource {
 public:
  // Copies the bytes into its own vector, so the caller's block may be freed afterwards; a
  // negative size gives an empty source.
  MemorySource(const void* bytes, int64_t size)
      : data_(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + std::max<int64_t>(size, 0)) {}
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  int64_t Read(void* buffer, int64_t count) override {
    // Reads what is left, up to count. For example, size 10, pos_ 8 and count 5 give 2; a negative
    // count gives 0.
    int64_t n = std::clamp<int64_t>(Size() - pos_, 0, std::max<int64_t>(count, 0));
    if (n > 0) std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
  }
  int64_t Tell() override { return pos_; }
  bool Seek(int64_t pos) override {
    if (pos < 0 || pos > Size()) return false;
    pos_ = pos;
    return true;
  }

 private:
  std::vector<uint8_t> data_;
  int64_t pos_ = 0;
};

}  // namespace

std::unique_ptr<ByteSource> CallbackByteSource(void* stream) { return std::make_unique<CallbackSource>(stream); }
std::unique_ptr<ByteSource> MemoryByteSource(const void* bytes, int64_t size) {
  return std::make_unique<MemorySource>(bytes, size);
}

// ---------------------------------------------------------------- native decoders

namespace {

// A decoder of its own sample rate and channel count (1 or 2), 16-bit.
class NativeSource {
 public:
  virtual ~NativeSource() = default;
  int rate = 0, channels = 0;
  int64_t length = 0;  // native frames
  virtual int Read(int16_t* out, int frames) = 0;
  virtual bool Seek(int64_t frame) = 0;
};

class WavSource : public NativeSource {
 public:
  // Walks the RIFF chunks after the 12-byte header until it finds a fmt chunk followed by a data
  // chunk. Chunks before fmt, and a data chunk seen before fmt, are skipped. On failure the
  // ByteSource it was given is destroyed with it.
  static std::unique_ptr<WavSource> Open(std::unique_ptr<ByteSource> b, std::string& error) {
    auto w = std::unique_ptr<WavSource>(new WavSource);
    uint8_t head[12];
    if (b->Read(head, 12) != 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
      error = "not a RIFF WAVE file";
      return nullptr;
    }
    int64_t size = b->Size();
    bool have_fmt = false;
    int64_t pos = 12;
    while (pos + 8 <= size) {
      uint8_t ch[8];
      if (!b->Seek(pos) || b->Read(ch, 8) != 8) break;
      // The chunk length is a little-endian 32-bit value in bytes 4..7 of the chunk header.
      uint32_t len = ch[4] | ch[5] << 8 | ch[6] << 16 | static_cast<uint32_t>(ch[7]) << 24;
      int64_t body = pos + 8;
      if (std::memcmp(ch, "fmt ", 4) == 0) {
        uint8_t f[16];
        if (len < 16 || b->Read(f, 16) != 16) break;
        int tag = f[0] | f[1] << 8;
        w->channels = f[2] | f[3] << 8;
        w->rate = static_cast<int>(f[4] | f[5] << 8 | f[6] << 16 | static_cast<uint32_t>(f[7]) << 24);
        // Of the format body, bytes 0..1 hold the tag, 2..3 the channels, 4..7 the rate and 14..15
        // the bits per sample; bytes 8..13 are not used.
        w->bits_ = f[14] | f[15] << 8;
        // Tag 1 is plain PCM and 0xFFFE the extensible header; both are accepted here, and the bit
        // and channel checks below decide the rest.
        if (tag != 1 && tag != 0xFFFE) {
          error = "WAV data is not PCM";
          return nullptr;
        }
        have_fmt = true;
      } else if (std::memcmp(ch, "data", 4) == 0 && have_fmt) {
        w->data_start_ = body;
        // A truncated file plays what it holds.
        w->data_len_ = std::min<int64_t>(len, size - body);
        break;
      }
      // Chunks are padded to an even length. A 25-byte chunk at 12 puts the next header at 12 + 8
      // + 25 + 1 = 46.
      pos = body + len + (len & 1);
    }
    if (!have_fmt || w->data_start_ < 0) {
      error = "WAV file without format or data";
      return nullptr;
    }
    if ((w->channels != 1 && w->channels != 2) || (w->bits_ != 8 && w->bits_ != 16) || w->rate < 1000 ||
        w->rate > 192000) {
      error = "unsupported WAV format";
      return nullptr;
    }
    // Bytes per frame: 16-bit stereo gives 4, 8-bit mono gives 1. A trailing partial frame is left
    // out of length.
    w->frame_bytes_ = w->channels * w->bits_ / 8;
    w->length = w->data_len_ / w->frame_bytes_;
    w->bytes_ = std::move(b);
    w->bytes_->Seek(w->data_start_);
    return w;
  }
  int Read(int16_t* out, int frames) override {
    int64_t left = length - frame_;
    int n = static_cast<int>(std::min<int64_t>(frames, left));
    if (n <= 0) return 0;
    raw_.resize(static_cast<size_t>(n) * frame_bytes_);
    // Seeks before every read from frame_, so the position never depends on where the byte source
    // was left.
    if (!bytes_->Seek(data_start_ + frame_ * frame_bytes_)) return 0;
    int64_t got = bytes_->Read(raw_.data(), static_cast<int64_t>(raw_.size()));
    n = static_cast<int>(got / frame_bytes_);
    int samples = n * channels;
    if (bits_ == 16) {
      for (int i = 0; i < samples; ++i) out[i] = static_cast<int16_t>(raw_[2 * i] | raw_[2 * i + 1] << 8);
    } else {
      // 8-bit WAV samples are unsigned around 128: 0 becomes -32768, 128 becomes 0 and 255 becomes
      // 32512.
      for (int i = 0; i < samples; ++i) out[i] = static_cast<int16_t>((raw_[i] - 128) * 256);
    }
    frame_ += n;
    return n;
  }
  bool Seek(int64_t frame) override {
    // Any frame is accepted and clamped to 0..length; the byte position is only set on the next
    // Read.
    frame_ = std::clamp<int64_t>(frame, 0, length);
    return true;
  }

 private:
  std::unique_ptr<ByteSource> bytes_;
  int bits_ = 0, frame_bytes_ = 1;
  int64_t data_start_ = -1, data_len_ = 0, frame_ = 0;
  std::vector<uint8_t> raw_;
};

class OggSource : public NativeSource {
 public:
  static std::unique_ptr<OggSource> Open(std::unique_ptr<ByteSource> b, std::string& error) {
    auto o = std::unique_ptr<OggSource>(new OggSource);
    o->bytes_ = std::move(b);
    ov_callbacks cb{};
    // Adapts ByteSource to the stdio-like call vorbisfile makes, returning whole items. For
    // example, 10 bytes read with size 4 report 2 items.
    cb.read_func = [](void* ptr, size_t size, size_t n, void* src) -> size_t {
      auto* s = static_cast<ByteSource*>(src);
      if (size == 0) return 0;
      return static_cast<size_t>(s->Read(ptr, static_cast<int64_t>(size * n)) / static_cast<int64_t>(size));
    };
    cb.seek_func = [](void* src, ogg_int64_t off, int whence) -> int {
      auto* s = static_cast<ByteSource*>(src);
      int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->Tell() : s->Size();
      return s->Seek(base + off) ? 0 : -1;
    };
    // No close callback: the OggSource owns bytes_, and it is freed with the object after
    // ov_clear.
    cb.close_func = nullptr;
    cb.tell_func = [](void* src) -> long { return static_cast<long>(static_cast<ByteSource*>(src)->Tell()); };
    if (ov_open_callbacks(o->bytes_.get(), &o->vf_, nullptr, 0, cb) != 0) {
      error = "not an Ogg Vorbis stream";
      return nullptr;
    }
    // Set as soon as the open succeeds, so that the format check's early return still lets the
    // destructor call ov_clear.
    o->open_ = true;
    vorbis_info* vi = ov_info(&o->vf_, -1);
    if (!vi || vi->channels < 1 || vi->rate < 1000 || vi->rate > 192000) {
      error = "unsupported Ogg Vorbis format";
      return nullptr;
    }
    o->source_channels_ = vi->channels;
    // Streams of more than two channels keep only their first two planes.
    o->channels = std::min(vi->channels, 2);
    o->rate = static_cast<int>(vi->rate);
    ogg_int64_t total = ov_pcm_total(&o->vf_, -1);
    o->length = total > 0 ? total : 0;
    return o;
  }
  ~OggSource() override {
    if (open_) ov_clear(&vf_);
  }
  int Read(int16_t* out, int frames) override {
    int done = 0;
    while (done < frames) {
      float** pcm = nullptr;
      int bitstream = 0;
      // Returns frames per channel, at most frames - done, with one float plane per source
      // channel; OV_HOLE marks a gap in the data and decoding goes on past it.
      long got = ov_read_float(&vf_, &pcm, frames - done, &bitstream);
      if (got == OV_HOLE) continue;
      if (got <= 0) break;
      vorbis_info* vi = ov_info(&vf_, bitstream);
      if (!vi || vi->channels != source_channels_) break;  // a chained stream of another layout ends the sound
      int n = static_cast<int>(got);
      // One pass from the decoder's planes to interleaved 16-bit, rounded and clipped.
      for (int c = 0; c < channels; ++c) {
        const float* p = pcm[c];
        int16_t* o = out + static_cast<size_t>(done) * channels + c;
        for (int i = 0; i < n; ++i) {
          // A damaged stream may decode to NaN or beyond full scale: clipped, NaN as silence.
          const float v = p[i] * 32768.f;
          o[static_cast<size_t>(i) * channels] = vell::SaturateCast<int16_t>(v + (v >= 0 ? 0.5f : -0.5f));
        }
      }
      done += n;
    }
    return done;
  }
  // Seeks in native frames, clamped to the total vorbisfile reported; false when vorbisfile cannot
  // seek.
  bool Seek(int64_t frame) override { return ov_pcm_seek(&vf_, std::clamp<int64_t>(frame, 0, length)) == 0; }

 private:
  std::unique_ptr<ByteSource> bytes_;
  OggVorbis_File vf_{};
  bool open_ = false;
  int source_channels_ = 0;
};

// Native rate and channels to 44,100 Hz stereo by linear interpolation (32.32 fixed point).
class ConvertingSource : public PcmSource {
 public:
  // step_ is the native frames advanced per output frame in 32.32 fixed point. At 22,050 Hz it is
  // 2^31, half a native frame.
  explicit ConvertingSource(std::unique_ptr<NativeSource> n) : n_(std::move(n)) {
    step_ = (static_cast<uint64_t>(n_->rate) << 32) / kRate;
    // Length in output frames: 22,050 native frames at 22,050 Hz give 44,100.
    length_ = n_->rate == kRate ? n_->length : n_->length * kRate / n_->rate;
    Reset();
  }
  int Read(int16_t* out, int frames) override {
    if (n_->rate == kRate) {
      if (n_->channels == 2) return n_->Read(out, frames);
      int got = n_->Read(out, frames);
      // Mono samples fill the first half of out and are spread to both sides from the back, so
      // that no sample is overwritten before it is copied; out must hold 2 × frames samples.
      for (int i = got - 1; i >= 0; --i) out[2 * i] = out[2 * i + 1] = out[i];
      return got;
    }
    int done = 0;
    while (done < frames) {
      // frac_ counts native frames past a_. Each whole unit moves b_ into a_ and loads the next
      // native frame into b_. When the data runs out, the last frame becomes a_ and a_end_ is set;
      // a second run-out ends the read.
      while (frac_ >= (1ull << 32)) {
        a_[0] = b_[0];
        a_[1] = b_[1];
        if (!Next(b_)) {
          if (a_end_) return done;
          a_end_ = true;  // the last frame still plays once
        }
        frac_ -= 1ull << 32;
      }
      // Once the last native frame is in a_, only its exact position (frac 0) plays; the points
      // after it would interpolate towards no frame.
      if (a_end_ && frac_ > 0) return done;
      int64_t f = static_cast<int64_t>(frac_ >> 16);
      // Linear interpolation with a 16-bit fraction. a = 1000, b = 2000 and frac_ = 2^31 give f =
      // 32768 and 1000 + (1000 × 32768 >> 16) = 1500.
      for (int c = 0; c < 2; ++c) out[2 * done + c] = static_cast<int16_t>(a_[c] + ((b_[c] - a_[c]) * f >> 16));
      ++done;
      frac_ += step_;
    }
    return done;
  }
  bool Seek(int64_t frame) override {
    frame = std::clamp<int64_t>(frame, 0, length_);
    // Output frames map back to native ones: frame 44,100 at 22,050 Hz seeks native frame 22,050.
    // Reset then reloads a and b from there.
    int64_t native = n_->rate == kRate ? frame : frame * n_->rate / kRate;
    if (!n_->Seek(native)) return false;
    Reset();
    return true;
  }
  int64_t Length() const override { return length_; }

 private:
  // When converting, preloads the first native frame into a_ and the second into b_, with frac_ at
  // 0. With a single frame, b_ repeats a_; with none, a_end_ is set at once.
  void Reset() {
    have_ = used_ = 0;
    a_end_ = false;
    frac_ = 1ull << 32;  // the first output frame loads a and b
    b_[0] = b_[1] = 0;
    if (n_->rate != kRate) {
      if (!Next(b_)) a_end_ = true;
      frac_ = 0;
      a_[0] = b_[0];
      a_[1] = b_[1];
      if (!Next(b_)) {
        b_[0] = a_[0];
        b_[1] = a_[1];
      }
    }
  }
  // Takes one native frame from a buffer refilled 4096 frames at a time, giving mono as the same
  // value on both sides; false at the end of the data.
  bool Next(int32_t* frame) {
    if (used_ >= have_) {
      buf_.resize(4096 * 2);
      have_ = n_->Read(buf_.data(), 4096);
      used_ = 0;
      if (have_ <= 0) {
        have_ = 0;
        return false;
      }
    }
    if (n_->channels == 2) {
      frame[0] = buf_[static_cast<size_t>(2 * used_)];
      frame[1] = buf_[static_cast<size_t>(2 * used_ + 1)];
    } else {
      frame[0] = frame[1] = buf_[static_cast<size_t>(used_)];
    }
    ++used_;
    return true;
  }
  std::unique_ptr<NativeSource> n_;
  uint64_t step_ = 0, frac_ = 0;
  int64_t length_ = 0;
  std::vector<int16_t> buf_;
  int have_ = 0, used_ = 0;
  int32_t a_[2] = {0, 0}, b_[2] = {0, 0};
  bool a_end_ = false;
};

}  // namespace

// FFmpeg lives in a module of its own (libvellff), loaded beside this library the first time
// a file needs it: linking it here would load FFmpeg's many libraries at the player's start.
#ifdef VELL_FFMPEG_STATIC
extern "C" PcmSource* vellffOpenPcm(ByteSource* bytes, std::string* error);
extern "C" MovieSource* vellffOpenMovie(ByteSource* video, ByteSource* audio, std::string* error);
#endif

namespace {

struct FfModule {
  PcmSource* (*open_pcm)(ByteSource*, std::string*) = nullptr;
  MovieSource* (*open_movie)(ByteSource*, ByteSource*, std::string*) = nullptr;
};

// Resolved once, on first use, by the function-local static. When the module is not found, both
// pointers stay null for the rest of the process and every FFmpeg open reports the module missing.
const FfModule& Ff() {
  static FfModule m = [] {
    FfModule f;
#ifdef VELL_FFMPEG_STATIC
    f.open_pcm = vellffOpenPcm;
    f.open_movie = vellffOpenMovie;
#else
    Dl_info info{};
    std::string path = "libvellff.so";
    // The module is looked for in the directory of the library that holds OpenPcm; with no
    // directory in that path, dlopen gets the bare name and searches the usual way.
    if (dladdr(reinterpret_cast<void*>(&OpenPcm), &info) && info.dli_fname) {
      std::string self = info.dli_fname;
      size_t slash = self.find_last_of('/');
      if (slash != std::string::npos) path = self.substr(0, slash + 1) + path;
    }
    // RTLD_NOW resolves the module's symbols at load, and RTLD_LOCAL keeps them out of the
    // process's global symbol lookup.
    if (void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      f.open_pcm = reinterpret_cast<PcmSource* (*)(ByteSource*, std::string*)>(dlsym(h, "vellffOpenPcm"));
      f.open_movie =
          reinterpret_cast<MovieSource* (*)(ByteSource*, ByteSource*, std::string*)>(dlsym(h, "vellffOpenMovie"));
    }
#endif
    return f;
  }();
  return m;
}

std::unique_ptr<PcmSource> FfOpenPcm(std::unique_ptr<ByteSource> bytes, std::string& error) {
  if (!Ff().open_pcm) {
    error = "the FFmpeg module is missing";
    return nullptr;
  }
  // The byte source's ownership passes to the module, whose entry point wraps it in its own
  // unique_ptr, so it is freed there when opening fails.
  return std::unique_ptr<PcmSource>(Ff().open_pcm(bytes.release(), &error));
}

}  // namespace

// Picks the decoder from the first four bytes and seeks back to 0 for it. Bytes starting neither
// with RIFF nor OggS go straight to FFmpeg.
std::unique_ptr<PcmSource> OpenPcm(std::unique_ptr<ByteSource> bytes, std::string& error) {
  if (!bytes || bytes->Size() <= 0) {
    error = "empty file";
    return nullptr;
  }
  uint8_t magic[4] = {0, 0, 0, 0};
  // A file shorter than four bytes leaves the rest of magic zero, which matches neither signature.
  bytes->Read(magic, 4);
  bytes->Seek(0);
  if (std::memcmp(magic, "RIFF", 4) == 0) {
    // A RIFF file that is not plain PCM WAVE (compressed WAV, AVI) goes to FFmpeg.
    std::string werr;
    std::unique_ptr<ByteSource> keep = std::move(bytes);
    ByteSource* raw = keep.get();
    // A non-owning view, so that a failed WavSource::Open destroys only the view and the bytes
    // stay usable for FFmpeg.
    struct Borrowed : ByteSource {
      ByteSource* s;
      explicit Borrowed(ByteSource* x) : s(x) {}
      int64_t Size() override { return s->Size(); }
      int64_t Read(void* b, int64_t n) override { return s->Read(b, n); }
      int64_t Tell() override { return s->Tell(); }
      bool Seek(int64_t p) override { return s->Seek(p); }
    };
    if (auto w = WavSource::Open(std::make_unique<Borrowed>(raw), werr)) {
      // Keeps the real byte source alive for as long as the converter that reads it through the
      // view.
      struct Owning : ConvertingSource {
        std::unique_ptr<ByteSource> owned;
        Owning(std::unique_ptr<NativeSource> n, std::unique_ptr<ByteSource> o)
            : ConvertingSource(std::move(n)), owned(std::move(o)) {}
      };
      return std::make_unique<Owning>(std::move(w), std::move(keep));
    }
    // Back to the start, since the WAV parse moved the position, before FFmpeg gets the same
    // bytes.
    raw->Seek(0);
    bytes = std::move(keep);
  } else if (std::memcmp(magic, "OggS", 4) == 0) {
    auto o = OggSource::Open(std::move(bytes), error);
    if (!o) return nullptr;
    return std::make_unique<ConvertingSource>(std::move(o));
  }
  return FfOpenPcm(std::move(bytes), error);
}

// Movies always go through the FFmpeg module. audio_bytes may be null, which leaves the movie
// without sound.
std::unique_ptr<MovieSource> OpenMovie(std::unique_ptr<ByteSource> video_bytes,
                                       std::unique_ptr<ByteSource> audio_bytes, std::string& error) {
  if (!video_bytes || video_bytes->Size() <= 0) {
    error = "empty file";
    return nullptr;
  }
  if (!Ff().open_movie) {
    error = "the FFmpeg module is missing";
    return nullptr;
  }
  return std::unique_ptr<MovieSource>(Ff().open_movie(video_bytes.release(), audio_bytes.release(), &error));
}

}  // namespace vellib
