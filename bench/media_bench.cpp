// mix_16_voices_1s: one second of 16 Ogg Vorbis voices (decoding, volume, pan and the sum)
// through the media library's mixer, as the wave output's thread pulls it.
#include <benchmark/benchmark.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "common/bigstreams.h"
#include "libvell/vell.h"

namespace {

// A 2-second stereo 44,100 Hz Ogg Vorbis tone, encoded once.
std::vector<uint8_t> EncodeTone(double hz) {
  // Encoder state is built in the order libvorbis needs (info, comment, analysis state, block,
  // then the Ogg stream) and cleared in reverse at the end.
  vorbis_info vi;
  vorbis_info_init(&vi);
  // Two channels at 44,100 Hz, variable bitrate at quality 0.4.
  vorbis_encode_init_vbr(&vi, 2, 44100, 0.4f);
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block vb;
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 1);
  std::vector<uint8_t> out;
  auto put = [&](const ogg_page& p) {
    out.insert(out.end(), p.header, p.header + p.header_len);
    out.insert(out.end(), p.body, p.body + p.body_len);
  };
  ogg_packet h, hc, hcode;
  // The three header packets are flushed onto pages of their own before any audio is written.
  vorbis_analysis_headerout(&vd, &vc, &h, &hc, &hcode);
  ogg_stream_packetin(&os, &h);
  ogg_stream_packetin(&os, &hc);
  ogg_stream_packetin(&os, &hcode);
  ogg_page og;
  while (ogg_stream_flush(&os, &og)) put(og);
  // 88,200 samples per channel is 2 seconds at 44,100 Hz.
  const int total = 88200;
  // The loop runs once more after done reaches total: n is then 0, vorbis_analysis_wrote(&vd, 0)
  // marks the end of the stream, and done += 1 ends the loop.
  for (int done = 0; done <= total;) {
    int n = std::min(1024, total - done);
    if (n > 0) {
      float** buf = vorbis_analysis_buffer(&vd, n);
      // Both channels get the same sample; at 220 Hz, sample 100 is 0.3 * sin(2π * 220 * 100 /
      // 44100).
      for (int i = 0; i < n; ++i) buf[0][i] = buf[1][i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * hz * (done + i) / 44100));
    }
    vorbis_analysis_wrote(&vd, n);
    done += n > 0 ? n : 1;
    // Each finished block becomes packets and each full page is appended; the flush after the loop
    // writes the last partial page.
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet op;
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &og)) put(og);
      }
    }
  }
  while (ogg_stream_flush(&os, &og)) put(og);
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

// These adapters let the media library treat the void* it is given as a vell::TStream.
int64_t Size(void* s) { return static_cast<vell::TStream*>(s)->Size(); }
int32_t Read(void* s, void* b, int32_t n) { return static_cast<int32_t>(static_cast<vell::TStream*>(s)->Read(b, n)); }
int64_t Pos(void* s) { return static_cast<vell::TStream*>(s)->Position(); }
int64_t SetPos(void* s, int64_t p) { return static_cast<vell::TStream*>(s)->Seek(p, vell::SeekOrigin::Begin); }

void mix_16_voices_1s(benchmark::State& state) {
  vellInit(nullptr, nullptr, nullptr, nullptr, Size, Read, Pos, SetPos, nullptr, nullptr, 0);
  // The memory streams are kept alive here until after vellOggmanDel and vellFinal, since only
  // s.get() is passed to the library.
  std::vector<std::unique_ptr<vell::TMemoryStream>> streams;
  std::vector<int32_t> handles;
  for (int v = 0; v < 16; ++v) {
    // Each voice gets its own tone, from 220 Hz for voice 0 to 670 Hz for voice 15 in steps of 30.
    std::vector<uint8_t> ogg = EncodeTone(220.0 + 30.0 * v);
    auto s = std::make_unique<vell::TMemoryStream>();
    s->Write(ogg.data(), static_cast<int64_t>(ogg.size()));
    int32_t h = vellOggmanAdd(s.get(), -1);
    vellOggSetVol(h, -600);
    // Pans spread from -8000 for voice 0 to 7000 for voice 15.
    vellOggSetPan(h, (v - 8) * 1000);
    vellOggSetAutoRepeat(h, -1);
    vellOggPlay(h);
    handles.push_back(h);
    streams.push_back(std::move(s));
  }
  // Two values per frame for up to 1024 frames.
  std::vector<int32_t> acc(2 * 1024);
  for (auto _ : state) {
    // 43 chunks of 1024 and a last one of 68 make up the 44,100 frames.
    for (int done = 0; done < 44100; done += 1024) {
      int n = std::min(1024, 44100 - done);
      // Cleared before each call so every chunk is mixed onto silence.
      std::fill(acc.begin(), acc.end(), 0);
      vellMixInto(acc.data(), n);
      benchmark::DoNotOptimize(acc.data());
    }
  }
  for (int32_t h : handles) vellOggmanDel(h);
  vellFinal();
}
// Reports wall time, with CPU time summed over all the process's threads.
BENCHMARK(mix_16_voices_1s)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
