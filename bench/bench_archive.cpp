// Archive reading speed: an entry inflated through the file manager against plain zlib,
// and the directory of a large archive.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "common/bigstreams.h"
#include "common/vellbase.h"
#include "common/vrfiles.h"

namespace {

namespace fs = std::filesystem;

// 4 << 20 is 4,194,304 bytes (4 MiB), split evenly between the text half and the picture-row half
// built below.
constexpr size_t kDataSize = 4 << 20;

// Game-like data: half scenario text, half picture rows (smooth gradients with noise).
const std::vector<uint8_t>& GameData() {
  // Built once, on the first call, and shared by every benchmark; the fixed seed 7 gives the same
  // bytes on every run, so timings and ratios stay comparable.
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d;
    d.reserve(kDataSize);
    std::mt19937 rng(7);
    static const char* words[] = {"\x82\xa0\x82\xe8\x82\xaa\x82\xc6\x82\xa4", "\x81\x75", "\x81\x76", "\r\n",
                                  "@msg ", "name=", "image\\bg01.qil ", "wait 100 ", "\x8e\x84\x82\xcd", " "};
    // Whole words are appended until the size reaches half, so the text part can run a few bytes
    // past kDataSize / 2.
    while (d.size() < kDataSize / 2) {
      const char* w = words[rng() % 10];
      d.insert(d.end(), w, w + std::strlen(w));
    }
    // Rows are 640 * 3 = 1920 bytes; each byte is (x / 3 + y) / 2 plus 40 per channel plus noise
    // 0..3, e.g. x = 5, y = 0 gives 0 + 80 + noise, so 80..83.
    for (size_t y = 0; d.size() < kDataSize; ++y)
      for (size_t x = 0; x < 640 * 3 && d.size() < kDataSize; ++x)
        d.push_back(static_cast<uint8_t>((x / 3 + y) / 2 + (x % 3) * 40 + (rng() % 4)));
    // Keeps the buffer at exactly kDataSize bytes, which the size checks and byte counts depend
    // on.
    d.resize(kDataSize);
    return d;
  }();
  return data;
}

std::string BenchDir() {
  static const std::string dir = [] {
    // The process id in the name keeps two concurrent runs from sharing or deleting each other's
    // files.
    fs::path p = fs::temp_directory_path() / ("vell_bench_archive_" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p.string();
  }();
  return dir;
}

void zlib_uncompress_baseline(benchmark::State& state) {
  const auto& data = GameData();
  // compressBound gives the worst-case size; compress2 then lowers zsize to the real length, which
  // both uncompress and the ratio use.
  uLongf zsize = compressBound(data.size());
  std::vector<uint8_t> z(zsize);
  compress2(z.data(), &zsize, data.data(), data.size(), Z_BEST_SPEED);
  std::vector<uint8_t> out(data.size());
  for (auto _ : state) {
    // Reset on every pass, because uncompress overwrites n with the length it produced.
    uLongf n = out.size();
    if (uncompress(out.data(), &n, z.data(), zsize) != Z_OK) state.SkipWithError("uncompress failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
  state.counters["ratio"] = static_cast<double>(data.size()) / static_cast<double>(zsize);
}

void read_compressed_entry(benchmark::State& state) {
  const auto& data = GameData();
  const std::string path = BenchDir() + "/read.dat";
  {
    vell::TVrFileCollection a;
    a.AddMemoryEntry("scene\\data.bin")->Memory->WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    vell::TLargeFileStream out(path, vell::TLargeFileStream::fmCreate);
    a.Write(out);
  }
  vell::TVrFileManager m;
  m.AddArchive(path);
  vell::TMemoryStream dest;
  for (auto _ : state) {
    m.Read("scene\\data.bin", dest);
    benchmark::DoNotOptimize(dest.Memory());
  }
  // Checked after the timed loop, so the comparison costs nothing in the measurement; only the
  // last read is compared.
  if (dest.Size() != static_cast<int64_t>(data.size()) || std::memcmp(dest.Memory(), data.data(), data.size()) != 0)
    state.SkipWithError("wrong data");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

void open_archive_50k(benchmark::State& state) {
  const std::string path = BenchDir() + "/big.dat";
  {
    vell::TVrFileCollection a;
    // 50,000 four-byte entries spread over 40 folders, e.g. i = 41 gives
    // image\chapter01\bg00041.qil, so opening is dominated by the directory, not the data.
    for (int i = 0; i < 50000; ++i) {
      vell::TVrFile* f = a.AddMemoryEntry(vell::Format("image\\chapter%02d\\bg%05d.qil", i % 40, i));
      f->Memory->WriteBuffer(&i, 4);
    }
    vell::TLargeFileStream out(path, vell::TLargeFileStream::fmCreate);
    a.Write(out);
  }
  for (auto _ : state) {
    // A fresh collection on every pass, so each iteration reads the whole directory from the file
    // again.
    vell::TVrFileCollection a;
    a.OpenFile(path);
    if (a.EntryCount() != 50000) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(a.Count());
  }
}

BENCHMARK(zlib_uncompress_baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(read_compressed_entry)->Unit(benchmark::kMillisecond);
BENCHMARK(open_archive_50k)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing at exit.
  fs::remove_all(BenchDir(), ec);
  return 0;
}
