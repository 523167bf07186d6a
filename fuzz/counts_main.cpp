// Runs a fuzz target's reader on its seeds with every 32-bit field in turn saying 2^31-1 (little-
// and big-endian, at every byte offset), and fails when the reader asks for a block of memory out
// of proportion to the file: a count or size taken from a file must be checked against the
// bytes that remain before anything is allocated for it. Used by the test suite.
//
//   NAME_counts [--max-seed-bytes N] [--min-limit BYTES] [--shard K/N] SEED-FOLDER...
//
// --shard K/N takes every Nth seed from the K-th (0-based) in name order, so that a large
// corpus is checked by N runs side by side.
//
// The limit of one allocation is 1,032 bytes for every byte of the file (the most zlib expands
// to), never below 4 MiB (fixed read buffers; a picture the fuzz target writes again, its
// stream doubling), nor below --min-limit (readers that render what they read into surfaces
// bounded by their own limits), nor below twice what the unchanged file asks for: a count
// believed without a check asks for gigabytes. Targets that run what they read stop after the
// reader here (fuzz/reader_only.h).
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::atomic<size_t> g_limit{0};     // 0: no limit (outside the checked calls)
std::atomic<size_t> g_largest{0};   // the largest single request during a checked call

void* Allocate(size_t n) {
  const size_t limit = g_limit.load(std::memory_order_relaxed);
  if (limit != 0) {
    size_t seen = g_largest.load(std::memory_order_relaxed);
    while (n > seen && !g_largest.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
    }
    // Refused without trying: a request of gigabytes must not take the machine's memory.
    if (n > limit) throw std::bad_alloc();
  }
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

std::vector<uint8_t> ReadAll(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The largest request the reader makes for data; the call's own failures do not matter here.
size_t Largest(const std::vector<uint8_t>& data, size_t limit) {
  g_largest = 0;
  g_limit = limit;
  try {
    LLVMFuzzerTestOneInput(data.data(), data.size());
  } catch (...) {
  }
  g_limit = 0;
  return g_largest;
}

}  // namespace

extern "C" bool VellFuzzReaderOnly() { return true; }

void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
  size_t max_seed = 4096, min_limit = size_t{4} << 20;
  unsigned shard = 0, shards = 1;
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--max-seed-bytes") == 0 && i + 1 < argc) {
      max_seed = static_cast<size_t>(std::atol(argv[++i]));
      continue;
    }
    if (std::strcmp(argv[i], "--shard") == 0 && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%u/%u", &shard, &shards) != 2 || shards == 0 || shard >= shards) {
        std::fprintf(stderr, "--shard: K/N with K < N expected\n");
        return 2;
      }
      continue;
    }
    if (std::strcmp(argv[i], "--min-limit") == 0 && i + 1 < argc) {
      min_limit = std::max(min_limit, static_cast<size_t>(std::atoll(argv[++i])));
      continue;
    }
    std::error_code ec;
    if (std::filesystem::is_directory(argv[i], ec)) {
      for (auto& e : std::filesystem::directory_iterator(argv[i]))
        if (e.is_regular_file()) files.push_back(e.path());
    } else {
      files.push_back(argv[i]);
    }
  }
  std::sort(files.begin(), files.end());
  if (shards > 1) {
    std::vector<std::filesystem::path> mine;
    for (size_t i = shard; i < files.size(); i += shards) mine.push_back(files[i]);
    files.swap(mine);
  }
  int failures = 0, seeds = 0;
  long runs = 0;
  for (const auto& f : files) {
    const std::vector<uint8_t> seed = ReadAll(f);
    if (seed.size() < 4 || seed.size() > max_seed) continue;
    ++seeds;
    // What the file itself asks for (pictures and surfaces of the sizes it names) is allowed
    // twice over; the field saying 2^31-1 must not ask for more.
    const size_t own = Largest(seed, SIZE_MAX);
    const size_t limit = std::max({min_limit, seed.size() * 1032, own * 2});
    for (size_t at = 0; at + 4 <= seed.size(); ++at) {
      for (bool big_endian : {false, true}) {
        std::vector<uint8_t> d = seed;
        const uint8_t le[4] = {0xFF, 0xFF, 0xFF, 0x7F}, be[4] = {0x7F, 0xFF, 0xFF, 0xFF};
        std::memcpy(&d[at], big_endian ? be : le, 4);
        const size_t largest = Largest(d, limit);
        ++runs;
        if (largest > limit && failures++ < 20)
          std::fprintf(stderr, "%s: 2^31-1 (%s) at offset %zu: a request of %zu bytes from a file of %zu bytes\n",
                       f.filename().c_str(), big_endian ? "big-endian" : "little-endian", at, largest, d.size());
      }
    }
  }
  std::printf("%d seeds, %ld runs, %d requests out of proportion\n", seeds, runs, failures);
  return failures == 0 ? 0 : 1;
}
