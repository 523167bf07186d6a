// Decoding an 800 x 600 32-bit layered image frame, zlib and JPEG planes, against the
// libraries decoding the very same plane data alone; and the cost of a cache hit.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "common/quils.h"
#include "common/quils_cache.h"
#include "common/quils_codecs.h"

namespace {

// An 800 x 600 frame at 4 bytes per pixel is 1,920,000 bytes, the n used by the baselines.
constexpr int kW = 800, kH = 600;

// A picture with smooth areas and noise, so that zlib has real work.
void Paint(vell::TQuilFrame& f) {
  f.Surface.SetSize(kW, kH, 32);
  // A linear congruential generator seeded with 1, so every run paints the same picture; bits 16
  // to 18 give noise from 0 to 7.
  uint32_t seed = 1;
  for (int y = 0; y < kH; ++y) {
    uint8_t* row = f.Surface.Row(y);
    for (int x = 0; x < kW; ++x) {
      seed = seed * 1103515245u + 12345u;
      const uint32_t noise = (seed >> 16) & 7;
      // A horizontal gradient, e.g. x = 400 gives 127 plus noise.
      row[x * 4] = static_cast<uint8_t>(x * 255 / kW + noise);
      row[x * 4 + 1] = static_cast<uint8_t>(y * 255 / kH);
      // A 40-pixel checkerboard: one colour of cell is a flat 200, the other 60 plus noise, which
      // gives zlib both easy and hard areas.
      row[x * 4 + 2] = static_cast<uint8_t>(((x / 40 + y / 40) & 1) ? 200 : 60 + noise);
      row[x * 4 + 3] = 0;
    }
  }
}

// Holds the whole files and the raw planes from one painted frame, so each baseline decodes the
// same plane data the file holds.
struct Data {
  std::vector<uint8_t> zlib_file, jpeg_file;  // whole layered image files
  std::vector<uint8_t> zlib_block, jpeg_block;  // the colour plane data inside them
  Data() {
    vell::TQuilFrameList list;
    Paint(*list.AddFrame());
    const vell::TDIBSurface& s = list.GetFrame(0)->Surface;
    // Both raw planes come from the same surface; the JPEG one at quality 70 matches the
    // qcNonreversible save below.
    zlib_block = vell::quil::ZCompress(s.Bits(), static_cast<size_t>(s.ByteSize()));
    jpeg_block = vell::quil::EncodeJpegPlane(s, 70);
    vell::TMemoryStream a, b;
    list.SaveToStream(a, vell::qcDefault);
    list.SaveToStream(b, vell::qcNonreversible, 70);
    zlib_file = a.Bytes();
    jpeg_file = b.Bytes();
  }
};

// A function-local static, built on first use; every benchmark and the cache reader share it.
const Data& TheData() {
  static Data d;
  return d;
}

void zlib_inflate_baseline_800x600(benchmark::State& state) {
  const Data& d = TheData();
  const size_t n = static_cast<size_t>(kW) * kH * 4;
  for (auto _ : state) {
    // Allocated inside the loop, so the baseline, like the decode that builds a new list each
    // pass, pays for a fresh buffer.
    std::vector<uint8_t> out(n);
    uLongf len = n;
    uncompress(out.data(), &len, d.zlib_block.data(), static_cast<uLong>(d.zlib_block.size()));
    // Starting at 3 with a step of 4 writes the fourth byte of each of the 480,000 pixels.
    for (size_t i = 3; i < n; i += 4) out[i] = 0;  // one pass over the pixels
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}
BENCHMARK(zlib_inflate_baseline_800x600)->Unit(benchmark::kMillisecond);

void decode_qil_zlib_800x600(benchmark::State& state) {
  const Data& d = TheData();
  for (auto _ : state) {
    // Wraps the prepared bytes, so no file reading is timed.
    vell::TReadOnlyMemoryStream m(d.zlib_file.data(), static_cast<int64_t>(d.zlib_file.size()));
    vell::TQuilFrameList list;
    list.LoadFromStream(m);
    benchmark::DoNotOptimize(list.GetFrame(0)->Surface.Bits());
  }
  // Counts the decoded 800 x 600 x 4 bytes, the same figure as the baselines, so their throughputs
  // compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kW * kH * 4);
}
BENCHMARK(decode_qil_zlib_800x600)->Unit(benchmark::kMillisecond);

void jpeg_decode_baseline_800x600(benchmark::State& state) {
  const Data& d = TheData();
  const size_t n = static_cast<size_t>(kW) * kH * 4;
  for (auto _ : state) {
    std::vector<uint8_t> out(n);
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, d.jpeg_block.data(), static_cast<unsigned long>(d.jpeg_block.size()));
    jpeg_read_header(&cinfo, TRUE);
    // BGRX output gives 4 bytes per pixel, matching the kW * 4 stride used for each row.
    cinfo.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
      // The row pointer is worked out from output_scanline, and one scanline is read per call.
      JSAMPROW row = out.data() + static_cast<size_t>(cinfo.output_scanline) * kW * 4;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}
BENCHMARK(jpeg_decode_baseline_800x600)->Unit(benchmark::kMillisecond);

void decode_qil_jpeg_800x600(benchmark::State& state) {
  const Data& d = TheData();
  for (auto _ : state) {
    vell::TReadOnlyMemoryStream m(d.jpeg_file.data(), static_cast<int64_t>(d.jpeg_file.size()));
    vell::TQuilFrameList list;
    list.LoadFromStream(m);
    benchmark::DoNotOptimize(list.GetFrame(0)->Surface.Bits());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kW * kH * 4);
}
BENCHMARK(decode_qil_jpeg_800x600)->Unit(benchmark::kMillisecond);

vell::TQuilCollection& Cache() {
  static vell::TQuilCollection cache;
  static bool ready = false;
  // The ready flag installs the hooks only on the first call; every name then yields the same zlib
  // file bytes.
  if (!ready) {
    cache.Environment.FileExists = [](const std::string&) { return true; };
    cache.Environment.ReadFile = [](const std::string&, vell::TMemoryStream& m) {
      const auto& f = TheData().zlib_file;
      m.Clear();
      m.WriteBuffer(f.data(), static_cast<int64_t>(f.size()));
    };
    ready = true;
  }
  return cache;
}

// A first acquire: read, decode, convert into a 32-bit surface.
void cache_miss_zlib_800x600(benchmark::State& state) {
  int user = 0;
  for (auto _ : state) {
    // The address of a local int identifies the holder, and the item is released again at the end
    // of each pass.
    vell::TQuilItem* item = Cache().Acquire(&user, "bg\\title.qil", false, false);
    benchmark::DoNotOptimize(item);
    Cache().Release(item, &user);
  }
}
BENCHMARK(cache_miss_zlib_800x600)->Unit(benchmark::kMillisecond);

// Another holder acquiring a loaded picture: a hash look-up, no decoding.
void cache_hit_800x600(benchmark::State& state) {
  int owner = 0, user = 0;
  // The owner holds the picture for the whole loop, so each acquire by user finds it already
  // loaded.
  vell::TQuilItem* held = Cache().Acquire(&owner, "bg\\title.qil", false, false);
  // A snapshot of the decode count; any change after the loop shows that a hit decoded.
  const int64_t decodes = Cache().DecodeCount();
  for (auto _ : state) {
    vell::TQuilItem* item = Cache().Acquire(&user, "bg\\title.qil", false, false);
    benchmark::DoNotOptimize(item);
    Cache().Release(item, &user);
  }
  if (Cache().DecodeCount() != decodes) state.SkipWithError("a cache hit decoded");
  // Released only after the check, so the owner's hold covers every timed acquire.
  Cache().Release(held, &owner);
}
BENCHMARK(cache_hit_800x600)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
