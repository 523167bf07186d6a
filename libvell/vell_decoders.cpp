// WAV, Ogg Vorbis and FFmpeg decoders behind one PCM interface (44,100 Hz stereo 16-bit).
#include "libvell/vell_decoders.h"

#include <algorithm>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}
#include <vorbis/vorbisfile.h>

#include "libvell/vellstate.h"

namespace vellib {

// ---------------------------------------------------------------- byte sources

namespace {

// Several sources may share one player stream (a movie's pictures and its sound): each keeps
// its own position and seeks the stream before every read, all under the library's lock.
class CallbackSource : public ByteSource {
 public:
  explicit CallbackSource(void* stream) : stream_(stream) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.callback_mutex);
    size_ = (s.size_fn && stream_) ? std::max<int64_t>(0, s.size_fn(stream_)) : 0;
  }
  int64_t Size() override { return size_; }
  int64_t Read(void* buffer, int64_t count) override {
    if (count <= 0 || pos_ >= size_) return 0;
    count = std::min(count, size_ - pos_);
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.callback_mutex);
    if (!s.read_fn || !s.set_pos_fn || !stream_) return 0;
    if (s.set_pos_fn(stream_, pos_) != pos_) return 0;
    int64_t done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (done < count) {
      int32_t want = static_cast<int32_t>(std::min<int64_t>(count - done, 1 << 20));
      int32_t got = s.read_fn(stream_, out + done, want);
      if (got <= 0) break;
      done += got;
    }
    pos_ += done;
    return done;
  }
  int64_t Tell() override { return pos_; }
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
  MemorySource(const void* bytes, int64_t size)
      : data_(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + std::max<int64_t>(size, 0)) {}
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  int64_t Read(void* buffer, int64_t count) override {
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
      uint32_t len = ch[4] | ch[5] << 8 | ch[6] << 16 | static_cast<uint32_t>(ch[7]) << 24;
      int64_t body = pos + 8;
      if (std::memcmp(ch, "fmt ", 4) == 0) {
        uint8_t f[16];
        if (len < 16 || b->Read(f, 16) != 16) break;
        int tag = f[0] | f[1] << 8;
        w->channels = f[2] | f[3] << 8;
        w->rate = static_cast<int>(f[4] | f[5] << 8 | f[6] << 16 | static_cast<uint32_t>(f[7]) << 24);
        w->bits_ = f[14] | f[15] << 8;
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
    if (!bytes_->Seek(data_start_ + frame_ * frame_bytes_)) return 0;
    int64_t got = bytes_->Read(raw_.data(), static_cast<int64_t>(raw_.size()));
    n = static_cast<int>(got / frame_bytes_);
    int samples = n * channels;
    if (bits_ == 16) {
      for (int i = 0; i < samples; ++i) out[i] = static_cast<int16_t>(raw_[2 * i] | raw_[2 * i + 1] << 8);
    } else {
      for (int i = 0; i < samples; ++i) out[i] = static_cast<int16_t>((raw_[i] - 128) * 256);
    }
    frame_ += n;
    return n;
  }
  bool Seek(int64_t frame) override {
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
    cb.close_func = nullptr;
    cb.tell_func = [](void* src) -> long { return static_cast<long>(static_cast<ByteSource*>(src)->Tell()); };
    if (ov_open_callbacks(o->bytes_.get(), &o->vf_, nullptr, 0, cb) != 0) {
      error = "not an Ogg Vorbis stream";
      return nullptr;
    }
    o->open_ = true;
    vorbis_info* vi = ov_info(&o->vf_, -1);
    if (!vi || vi->channels < 1 || vi->rate < 1000 || vi->rate > 192000) {
      error = "unsupported Ogg Vorbis format";
      return nullptr;
    }
    o->source_channels_ = vi->channels;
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
          float v = p[i] * 32768.f;
          v = v > 32767.f ? 32767.f : (v < -32768.f ? -32768.f : v);
          o[static_cast<size_t>(i) * channels] = static_cast<int16_t>(v + (v >= 0 ? 0.5f : -0.5f));
        }
      }
      done += n;
    }
    return done;
  }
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
  explicit ConvertingSource(std::unique_ptr<NativeSource> n) : n_(std::move(n)) {
    step_ = (static_cast<uint64_t>(n_->rate) << 32) / kRate;
    length_ = n_->rate == kRate ? n_->length : n_->length * kRate / n_->rate;
    Reset();
  }
  int Read(int16_t* out, int frames) override {
    if (n_->rate == kRate) {
      if (n_->channels == 2) return n_->Read(out, frames);
      int got = n_->Read(out, frames);
      for (int i = got - 1; i >= 0; --i) out[2 * i] = out[2 * i + 1] = out[i];
      return got;
    }
    int done = 0;
    while (done < frames) {
      while (frac_ >= (1ull << 32)) {
        a_[0] = b_[0];
        a_[1] = b_[1];
        if (!Next(b_)) {
          if (a_end_) return done;
          a_end_ = true;  // the last frame still plays once
        }
        frac_ -= 1ull << 32;
      }
      if (a_end_ && frac_ > 0) return done;
      int64_t f = static_cast<int64_t>(frac_ >> 16);
      for (int c = 0; c < 2; ++c) out[2 * done + c] = static_cast<int16_t>(a_[c] + ((b_[c] - a_[c]) * f >> 16));
      ++done;
      frac_ += step_;
    }
    return done;
  }
  bool Seek(int64_t frame) override {
    frame = std::clamp<int64_t>(frame, 0, length_);
    int64_t native = n_->rate == kRate ? frame : frame * n_->rate / kRate;
    if (!n_->Seek(native)) return false;
    Reset();
    return true;
  }
  int64_t Length() const override { return length_; }

 private:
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

// ---------------------------------------------------------------- FFmpeg

// An FFmpeg demuxer over a byte source.
class FfInput {
 public:
  ~FfInput() {
    if (fmt_) avformat_close_input(&fmt_);
    if (avio_) {
      av_freep(&avio_->buffer);
      avio_context_free(&avio_);
    }
  }
  bool Open(std::unique_ptr<ByteSource> b, std::string& error) {
    bytes_ = std::move(b);
    constexpr int kBuf = 32768;
    auto* buf = static_cast<unsigned char*>(av_malloc(kBuf));
    if (!buf) return false;
    avio_ = avio_alloc_context(
        buf, kBuf, 0, bytes_.get(),
        [](void* op, uint8_t* out, int n) -> int {
          int64_t got = static_cast<ByteSource*>(op)->Read(out, n);
          return got > 0 ? static_cast<int>(got) : AVERROR_EOF;
        },
        nullptr,
        [](void* op, int64_t off, int whence) -> int64_t {
          auto* s = static_cast<ByteSource*>(op);
          if (whence & AVSEEK_SIZE) return s->Size();
          int w = whence & ~AVSEEK_FORCE;
          int64_t base = w == SEEK_SET ? 0 : w == SEEK_CUR ? s->Tell() : s->Size();
          return s->Seek(base + off) ? base + off : -1;
        });
    if (!avio_) {
      av_free(buf);
      return false;
    }
    fmt_ = avformat_alloc_context();
    fmt_->pb = avio_;
    fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&fmt_, nullptr, nullptr, nullptr) < 0) {
      fmt_ = nullptr;  // freed by the failed open
      error = "not a media file";
      return false;
    }
    if (avformat_find_stream_info(fmt_, nullptr) < 0) {
      error = "no streams";
      return false;
    }
    return true;
  }
  AVFormatContext* fmt_ = nullptr;

 private:
  std::unique_ptr<ByteSource> bytes_;
  AVIOContext* avio_ = nullptr;
};

AVCodecContext* OpenCodec(AVStream* st) {
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return nullptr;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (!c) return nullptr;
  if (avcodec_parameters_to_context(c, st->codecpar) < 0 || avcodec_open2(c, codec, nullptr) < 0) {
    avcodec_free_context(&c);
    return nullptr;
  }
  return c;
}

class FfAudioSource : public PcmSource {
 public:
  static std::unique_ptr<FfAudioSource> Open(std::unique_ptr<ByteSource> b, std::string& error) {
    auto a = std::unique_ptr<FfAudioSource>(new FfAudioSource);
    if (!a->in_.Open(std::move(b), error)) return nullptr;
    AVFormatContext* fmt = a->in_.fmt_;
    a->index_ = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (a->index_ < 0) {
      error = "no sound in the file";
      return nullptr;
    }
    AVStream* st = fmt->streams[a->index_];
    a->ctx_ = OpenCodec(st);
    if (!a->ctx_) {
      error = "no decoder for the sound";
      return nullptr;
    }
    a->tb_ = st->time_base;
    int64_t dur_us = fmt->duration != AV_NOPTS_VALUE ? fmt->duration : 0;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
      dur_us = av_rescale_q(st->duration, st->time_base, AVRational{1, AV_TIME_BASE});
    a->length_ = std::max<int64_t>(0, av_rescale(dur_us, kRate, AV_TIME_BASE));
    a->pkt_ = av_packet_alloc();
    a->frame_ = av_frame_alloc();
    if (!a->pkt_ || !a->frame_ || !a->MakeResampler()) {
      error = "sound format not convertible";
      return nullptr;
    }
    return a;
  }
  ~FfAudioSource() override {
    swr_free(&swr_);
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
    avcodec_free_context(&ctx_);
  }
  int Read(int16_t* out, int frames) override {
    int done = 0;
    while (done < frames) {
      if (used_ < pending_.size() / 2) {
        size_t n = std::min<size_t>(frames - done, pending_.size() / 2 - used_);
        std::memcpy(out + 2 * done, pending_.data() + 2 * used_, n * 4);
        used_ += n;
        done += static_cast<int>(n);
        continue;
      }
      if (!DecodeMore()) break;
    }
    return done;
  }
  bool Seek(int64_t frame) override {
    frame = std::clamp<int64_t>(frame, 0, std::max<int64_t>(length_, 0));
    int64_t ts = av_rescale_q(frame, AVRational{1, kRate}, tb_);
    if (av_seek_frame(in_.fmt_, index_, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
        av_seek_frame(in_.fmt_, -1, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_BYTE) < 0)
      return false;
    avcodec_flush_buffers(ctx_);
    swr_free(&swr_);
    MakeResampler();
    pending_.clear();
    used_ = 0;
    eof_ = false;
    skip_to_ = frame;
    return true;
  }
  int64_t Length() const override { return length_; }

 private:
  bool MakeResampler() {
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    AVChannelLayout in_layout;
    if (ctx_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || ctx_->ch_layout.nb_channels <= 0)
      av_channel_layout_default(&in_layout, std::max(1, ctx_->ch_layout.nb_channels));
    else if (av_channel_layout_copy(&in_layout, &ctx_->ch_layout) < 0)
      return false;
    // Mono is copied to both sides at full level (a rematrix would lower it by 3 dB).
    mono_ = in_layout.nb_channels == 1;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    int r = swr_alloc_set_opts2(&swr_, mono_ ? &mono : &stereo, AV_SAMPLE_FMT_S16, kRate, &in_layout, ctx_->sample_fmt,
                                ctx_->sample_rate > 0 ? ctx_->sample_rate : kRate, 0, nullptr);
    av_channel_layout_uninit(&in_layout);
    return r >= 0 && swr_init(swr_) >= 0;
  }
  // got frames of the resampler's output at the front of pending_ become stereo frames.
  void Widen(int got) {
    if (mono_) {
      pending_.resize(static_cast<size_t>(got) * 2);
      for (int i = got - 1; i >= 0; --i) pending_[2 * i] = pending_[2 * i + 1] = pending_[i];
    } else {
      pending_.resize(static_cast<size_t>(got) * 2);
    }
  }
  // Decodes one more frame into pending_; false at the end.
  bool DecodeMore() {
    pending_.clear();
    used_ = 0;
    while (true) {
      int r = avcodec_receive_frame(ctx_, frame_);
      if (r == 0) {
        int64_t start = frame_->pts != AV_NOPTS_VALUE ? av_rescale_q(frame_->pts, tb_, AVRational{1, kRate}) : -1;
        int cap = swr_get_out_samples(swr_, frame_->nb_samples);
        if (cap <= 0) cap = frame_->nb_samples * 8 + 256;
        pending_.resize(static_cast<size_t>(cap) * 2);
        uint8_t* outp = reinterpret_cast<uint8_t*>(pending_.data());
        int got = swr_convert(swr_, &outp, cap, const_cast<const uint8_t**>(frame_->extended_data), frame_->nb_samples);
        av_frame_unref(frame_);
        if (got < 0) got = 0;
        Widen(got);
        if (skip_to_ >= 0 && start >= 0) {
          // After a seek: drop what lies before the wanted frame.
          int64_t drop = std::clamp<int64_t>(skip_to_ - start, 0, got);
          used_ = static_cast<size_t>(drop);
          if (start + got > skip_to_) skip_to_ = -1;
        } else {
          skip_to_ = -1;
        }
        if (used_ < pending_.size() / 2) return true;
        continue;
      }
      if (r == AVERROR_EOF) {
        // The resampler's tail.
        pending_.resize(4096 * 2);
        uint8_t* outp = reinterpret_cast<uint8_t*>(pending_.data());
        int got = swr_convert(swr_, &outp, 4096, nullptr, 0);
        Widen(std::max(got, 0));
        return !pending_.empty();
      }
      if (r != AVERROR(EAGAIN)) return false;
      if (eof_) return false;
      int rr = av_read_frame(in_.fmt_, pkt_);
      if (rr < 0) {
        eof_ = true;
        avcodec_send_packet(ctx_, nullptr);
        continue;
      }
      if (pkt_->stream_index == index_) avcodec_send_packet(ctx_, pkt_);
      av_packet_unref(pkt_);
    }
  }
  FfInput in_;
  int index_ = -1;
  AVCodecContext* ctx_ = nullptr;
  SwrContext* swr_ = nullptr;
  AVPacket* pkt_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVRational tb_{1, 1};
  int64_t length_ = 0;
  int64_t skip_to_ = -1;
  std::vector<int16_t> pending_;
  size_t used_ = 0;
  bool eof_ = false;
  bool mono_ = false;
};

class FfMovie : public MovieSource {
 public:
  static std::unique_ptr<FfMovie> Open(std::unique_ptr<ByteSource> vb, std::unique_ptr<ByteSource> ab,
                                       std::string& error) {
    auto m = std::unique_ptr<FfMovie>(new FfMovie);
    if (!m->in_.Open(std::move(vb), error)) return nullptr;
    AVFormatContext* fmt = m->in_.fmt_;
    m->index_ = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (m->index_ < 0) {
      error = "no pictures in the file";
      return nullptr;
    }
    AVStream* st = fmt->streams[m->index_];
    m->ctx_ = OpenCodec(st);
    if (!m->ctx_ || m->ctx_->width <= 0 || m->ctx_->height <= 0 || m->ctx_->width > 4096 || m->ctx_->height > 4096) {
      error = "no decoder for the pictures";
      return nullptr;
    }
    m->tb_ = st->time_base;
    m->start_ = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    m->length_ms_ = fmt->duration != AV_NOPTS_VALUE ? fmt->duration / 1000 : 0;
    m->pkt_ = av_packet_alloc();
    m->frame_ = av_frame_alloc();
    if (!m->pkt_ || !m->frame_) return nullptr;
    if (ab) {
      std::string aerr;
      m->audio_ = FfAudioSource::Open(std::move(ab), aerr);
    }
    return m;
  }
  ~FfMovie() override {
    sws_freeContext(sws_);
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
    avcodec_free_context(&ctx_);
  }
  int Width() const override { return ctx_->width; }
  int Height() const override { return ctx_->height; }
  int64_t LengthMs() const override { return length_ms_; }
  std::unique_ptr<PcmSource> TakeAudio() override { return std::move(audio_); }
  bool FrameAt(int64_t ms, VideoFrame& out) override {
    bool got = false;
    while (true) {
      if (!have_next_ && !DecodeNext()) break;
      if (next_.pts_ms > ms && got_any_) break;
      std::swap(out, next_);
      have_next_ = false;
      got = got_any_ = true;
    }
    return got;
  }
  void Rewind(int64_t ms) override {
    int64_t ts = av_rescale_q(ms, AVRational{1, 1000}, tb_) + start_;
    if (av_seek_frame(in_.fmt_, index_, ts, AVSEEK_FLAG_BACKWARD) < 0)
      av_seek_frame(in_.fmt_, -1, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_BYTE);
    avcodec_flush_buffers(ctx_);
    have_next_ = false;
    got_any_ = false;
    eof_ = false;
  }

 private:
  bool DecodeNext() {
    while (true) {
      int r = avcodec_receive_frame(ctx_, frame_);
      if (r == 0) {
        int64_t pts = frame_->best_effort_timestamp != AV_NOPTS_VALUE ? frame_->best_effort_timestamp : frame_->pts;
        next_.pts_ms = pts != AV_NOPTS_VALUE ? av_rescale_q(pts - start_, tb_, AVRational{1, 1000}) : 0;
        if (frame_->width <= 0 || frame_->height <= 0 || frame_->width > 4096 || frame_->height > 4096) {
          av_frame_unref(frame_);
          continue;  // a picture of an impossible size is skipped
        }
        next_.width = frame_->width;
        next_.height = frame_->height;
        next_.pixels.resize(static_cast<size_t>(frame_->width) * frame_->height);
        sws_ = sws_getCachedContext(sws_, frame_->width, frame_->height, static_cast<AVPixelFormat>(frame_->format),
                                    frame_->width, frame_->height, AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr, nullptr,
                                    nullptr);
        if (!sws_) {
          av_frame_unref(frame_);
          return false;
        }
        uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(next_.pixels.data()), nullptr, nullptr, nullptr};
        int pitch[4] = {frame_->width * 4, 0, 0, 0};
        sws_scale(sws_, frame_->data, frame_->linesize, 0, frame_->height, dst, pitch);
        for (uint32_t& p : next_.pixels) p &= 0xFFFFFF;
        av_frame_unref(frame_);
        have_next_ = true;
        return true;
      }
      if (r != AVERROR(EAGAIN)) return false;
      if (eof_) return false;
      if (av_read_frame(in_.fmt_, pkt_) < 0) {
        eof_ = true;
        avcodec_send_packet(ctx_, nullptr);
        continue;
      }
      if (pkt_->stream_index == index_) avcodec_send_packet(ctx_, pkt_);
      av_packet_unref(pkt_);
    }
  }
  FfInput in_;
  int index_ = -1;
  AVCodecContext* ctx_ = nullptr;
  SwsContext* sws_ = nullptr;
  AVPacket* pkt_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVRational tb_{1, 1};
  int64_t start_ = 0, length_ms_ = 0;
  VideoFrame next_;
  bool have_next_ = false, got_any_ = false, eof_ = false;
  std::unique_ptr<PcmSource> audio_;
};

}  // namespace

std::unique_ptr<PcmSource> OpenPcm(std::unique_ptr<ByteSource> bytes, std::string& error) {
  if (!bytes || bytes->Size() <= 0) {
    error = "empty file";
    return nullptr;
  }
  uint8_t magic[4] = {0, 0, 0, 0};
  bytes->Read(magic, 4);
  bytes->Seek(0);
  if (std::memcmp(magic, "RIFF", 4) == 0) {
    // A RIFF file that is not plain PCM WAVE (compressed WAV, AVI) goes to FFmpeg.
    std::string werr;
    std::unique_ptr<ByteSource> keep = std::move(bytes);
    ByteSource* raw = keep.get();
    struct Borrowed : ByteSource {
      ByteSource* s;
      explicit Borrowed(ByteSource* x) : s(x) {}
      int64_t Size() override { return s->Size(); }
      int64_t Read(void* b, int64_t n) override { return s->Read(b, n); }
      int64_t Tell() override { return s->Tell(); }
      bool Seek(int64_t p) override { return s->Seek(p); }
    };
    if (auto w = WavSource::Open(std::make_unique<Borrowed>(raw), werr)) {
      struct Owning : ConvertingSource {
        std::unique_ptr<ByteSource> owned;
        Owning(std::unique_ptr<NativeSource> n, std::unique_ptr<ByteSource> o)
            : ConvertingSource(std::move(n)), owned(std::move(o)) {}
      };
      return std::make_unique<Owning>(std::move(w), std::move(keep));
    }
    raw->Seek(0);
    bytes = std::move(keep);
  } else if (std::memcmp(magic, "OggS", 4) == 0) {
    auto o = OggSource::Open(std::move(bytes), error);
    if (!o) return nullptr;
    return std::make_unique<ConvertingSource>(std::move(o));
  }
  auto f = FfAudioSource::Open(std::move(bytes), error);
  if (!f) return nullptr;
  return f;
}

std::unique_ptr<MovieSource> OpenMovie(std::unique_ptr<ByteSource> video_bytes,
                                       std::unique_ptr<ByteSource> audio_bytes, std::string& error) {
  if (!video_bytes || video_bytes->Size() <= 0) {
    error = "empty file";
    return nullptr;
  }
  return FfMovie::Open(std::move(video_bytes), std::move(audio_bytes), error);
}

}  // namespace vellib
