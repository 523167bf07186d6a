// The media library's FFmpeg module: every container and codec FFmpeg reads, as sound (44,100 Hz
// stereo 16-bit) and as movies (0x00RRGGBB pictures). Loaded by the library on first need.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "libvell/vell.h"
#include "libvell/vell_decoders.h"

namespace vellib {
namespace {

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
    // A WAV header whose block size is 0 is damaged (every WAV block has a size), and the
    // system demuxer reads such a file unsafely after a seek: it is refused here.
    if (std::strcmp(fmt_->iformat->name, "wav") == 0)
      for (unsigned i = 0; i < fmt_->nb_streams; ++i)
        if (fmt_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && fmt_->streams[i]->codecpar->block_align <= 0) {
          error = "unsupported sound: a WAV block size of 0";
          return false;
        }
    return true;
  }
  AVFormatContext* fmt_ = nullptr;

 private:
  std::unique_ptr<ByteSource> bytes_;
  AVIOContext* avio_ = nullptr;
};

// Sends the decoder the next packet of stream `index`; at the end of the input, the flush
// packet once. False when the input had already ended.
bool FeedDecoder(AVFormatContext* fmt, AVCodecContext* ctx, AVPacket* pkt, int index, bool& eof) {
  if (eof) return false;
  if (av_read_frame(fmt, pkt) < 0) {
    eof = true;
    avcodec_send_packet(ctx, nullptr);
    return true;
  }
  if (pkt->stream_index == index) avcodec_send_packet(ctx, pkt);
  av_packet_unref(pkt);
  return true;
}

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

// The input rates a sound may have.
constexpr int kMinInputRate = 1000;
constexpr int kMaxInputRate = 384000;
bool RateInBounds(int rate) { return rate >= kMinInputRate && rate <= kMaxInputRate; }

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
    // The resampler's tables grow with the input rate: a damaged header claiming hundreds of
    // megahertz would take gigabytes; one claiming a few hertz makes every sample tens of
    // thousands (minutes of work for a few kilobytes). Real sound stays within these bounds; a
    // rate of 0 is one the decoder tells on the first frame.
    if ((a->ctx_->sample_rate != 0 && !RateInBounds(a->ctx_->sample_rate)) || a->ctx_->ch_layout.nb_channels > 8) {
      error = "unsupported sound: " + std::to_string(a->ctx_->sample_rate) + " Hz, " +
              std::to_string(a->ctx_->ch_layout.nb_channels) + " channels";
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
  bool MakeResampler() { return MakeResampler(ctx_->sample_fmt, ctx_->sample_rate, ctx_->ch_layout); }
  // A resampler from this input to the output; remembers the input it takes.
  bool MakeResampler(int format, int rate, const AVChannelLayout& layout) {
    swr_free(&swr_);
    in_format_ = format, in_rate_ = rate, in_channels_ = layout.nb_channels;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    // Zeroed: the copy below first releases what the destination holds, and a layout of stack
    // garbage may read as a custom one whose map pointer gets freed.
    AVChannelLayout in_layout{};
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC || layout.nb_channels <= 0)
      av_channel_layout_default(&in_layout, std::max(1, layout.nb_channels));
    else if (av_channel_layout_copy(&in_layout, &layout) < 0)
      return false;
    // Mono is copied to both sides at full level (a rematrix would lower it by 3 dB).
    mono_ = in_layout.nb_channels == 1;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    int r = swr_alloc_set_opts2(&swr_, mono_ ? &mono : &stereo, AV_SAMPLE_FMT_S16, kRate, &in_layout,
                                static_cast<AVSampleFormat>(format), rate > 0 ? rate : kRate, 0, nullptr);
    av_channel_layout_uninit(&in_layout);
    return r >= 0 && swr_init(swr_) >= 0;
  }
  // A damaged stream may change its format, rate or channels from one frame to the next: the
  // resampler is made again for such a frame (within the bounds a file may open with), and a
  // frame it cannot take is dropped rather than read as what it is not.
  bool FitResampler(const AVFrame& f) {
    if (f.nb_samples <= 0 || !f.extended_data || !f.extended_data[0]) return false;
    if (swr_ && f.format == in_format_ && f.sample_rate == in_rate_ && f.ch_layout.nb_channels == in_channels_)
      return true;
    if (f.format < 0 || !RateInBounds(f.sample_rate) || f.ch_layout.nb_channels <= 0 ||
        f.ch_layout.nb_channels > 8)
      return false;
    return MakeResampler(f.format, f.sample_rate, f.ch_layout);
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
        if (!FitResampler(*frame_)) {
          av_frame_unref(frame_);
          continue;
        }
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
        if (!swr_) return false;
        pending_.resize(4096 * 2);
        uint8_t* outp = reinterpret_cast<uint8_t*>(pending_.data());
        int got = swr_convert(swr_, &outp, 4096, nullptr, 0);
        Widen(std::max(got, 0));
        return !pending_.empty();
      }
      if (r != AVERROR(EAGAIN)) return false;
      if (!FeedDecoder(in_.fmt_, ctx_, pkt_, index_, eof_)) return false;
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
  int in_format_ = -1, in_rate_ = 0, in_channels_ = 0;  // what the resampler takes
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
        const int w = frame_->width, h = frame_->height;
        sws_ = sws_getCachedContext(sws_, w, h, static_cast<AVPixelFormat>(frame_->format), w, h, AV_PIX_FMT_BGR0,
                                    SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!sws_) {
          av_frame_unref(frame_);
          return false;
        }
        // The scaler writes pixels in pairs and in vector-wide runs, past the end of a row whose
        // width is odd or not a multiple of the run: it draws into rows padded to 16 pixels, with
        // one padded row more, and the picture is copied out of them.
        const size_t stride = (static_cast<size_t>(w) + 15) & ~size_t{15};
        scaled_.resize(stride * (static_cast<size_t>(h) + 1));
        uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(scaled_.data()), nullptr, nullptr, nullptr};
        int pitch[4] = {static_cast<int>(stride * 4), 0, 0, 0};
        sws_scale(sws_, frame_->data, frame_->linesize, 0, h, dst, pitch);
        av_frame_unref(frame_);
        next_.width = w;
        next_.height = h;
        next_.pixels.resize(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; ++y) {
          const uint32_t* from = scaled_.data() + stride * y;
          uint32_t* to = next_.pixels.data() + static_cast<size_t>(w) * y;
          for (int x = 0; x < w; ++x) to[x] = from[x] & 0xFFFFFF;
        }
        have_next_ = true;
        return true;
      }
      if (r != AVERROR(EAGAIN)) return false;
      if (!FeedDecoder(in_.fmt_, ctx_, pkt_, index_, eof_)) return false;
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
  std::vector<uint32_t> scaled_;  // the scaler's padded rows
  VideoFrame next_;
  bool have_next_ = false, got_any_ = false, eof_ = false;
  std::unique_ptr<PcmSource> audio_;
};

}  // namespace
}  // namespace vellib

extern "C" {

VELL_EXPORT vellib::PcmSource* vellffOpenPcm(vellib::ByteSource* bytes, std::string* error) {
  std::string dummy;
  auto a = vellib::FfAudioSource::Open(std::unique_ptr<vellib::ByteSource>(bytes), error ? *error : dummy);
  return a.release();
}

VELL_EXPORT vellib::MovieSource* vellffOpenMovie(vellib::ByteSource* video, vellib::ByteSource* audio,
                                                 std::string* error) {
  std::string dummy;
  auto m = vellib::FfMovie::Open(std::unique_ptr<vellib::ByteSource>(video), std::unique_ptr<vellib::ByteSource>(audio),
                                 error ? *error : dummy);
  return m.release();
}

}  // extern "C"
