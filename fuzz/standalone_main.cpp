// Runs a fuzz target without libFuzzer: every file of the given folders (or files),
// then a bounded number of deterministic mutations of them. Used by the test suite.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Supplied by whichever fuzz target is linked with this runner; main calls it once for each seed,
// then once for each mutated input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// A file that cannot be opened yields an empty vector, since the stream iterator then reads
// nothing; the empty input is still run as a seed.
static std::vector<uint8_t> ReadAll(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

int main(int argc, char** argv) {
  long iterations = 1000;
  std::vector<std::vector<uint8_t>> seeds;
  for (int i = 1; i < argc; ++i) {
    // A trailing "--iterations" with no value is taken as a path, which is neither a folder nor a
    // file and so is skipped; a value std::atol cannot read, or a negative one, runs no mutations.
    if (std::strcmp(argv[i], "--iterations") == 0 && i + 1 < argc) {
      iterations = std::atol(argv[++i]);
      continue;
    }
    std::filesystem::path p(argv[i]);
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      std::vector<std::filesystem::path> files;
      for (auto& e : std::filesystem::directory_iterator(p))
        if (e.is_regular_file()) files.push_back(e.path());
      // Directory order is unspecified, so the files are sorted; with the fixed generator seed
      // below, the same folders replay the same inputs on every run.
      std::sort(files.begin(), files.end());
      for (auto& f : files) seeds.push_back(ReadAll(f));
    } else if (std::filesystem::is_regular_file(p, ec)) {
      seeds.push_back(ReadAll(p));
    }
  }
  // With no readable seeds, one empty input stands in, so the insert edits can still grow inputs
  // from nothing.
  if (seeds.empty()) seeds.push_back({});
  for (auto& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());

  std::mt19937 rng(12345);
  for (long it = 0; it < iterations; ++it) {
    std::vector<uint8_t> d = seeds[rng() % seeds.size()];
    // Between 1 and 8 edits are applied, one after another, to the same copy.
    int edits = 1 + rng() % 8;
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 6) {
        case 0:  // flip a byte
          // Flips one bit of one byte.
          if (!d.empty()) d[rng() % d.size()] ^= uint8_t(1u << (rng() % 8));
          break;
        case 1:  // random byte
          if (!d.empty()) d[rng() % d.size()] = uint8_t(rng());
          break;
        case 2:  // truncate
          // The new length is in [0, size-1], so at least one byte is always dropped.
          if (!d.empty()) d.resize(rng() % d.size());
          break;
        case 3:  // insert
          // The position is in [0, size], so a byte can also be appended at the end.
          d.insert(d.begin() + (d.empty() ? 0 : rng() % (d.size() + 1)), uint8_t(rng()));
          break;
        case 4: {  // interesting 32-bit value
          static const uint32_t vals[] = {0, 1, 0x7fffffff, 0x80000000, 0xffffffff, 0x40000000, 0xffff};
          if (d.size() >= 4) {
            // at is in [0, size-4], so the four bytes fit; for example, with size 4, at is always
            // 0. The value is copied in the host's byte order.
            size_t at = rng() % (d.size() - 3);
            uint32_t v = vals[rng() % 7];
            std::memcpy(&d[at], &v, 4);
          }
          break;
        }
        default:  // duplicate a slice
          if (d.size() > 2) {
            // a is in [0, size-1] and n in [0, size-a-1], so the slice stays in range but may be
            // empty; for example, size 5 and a 3 give n 0 or 1.
            size_t a = rng() % d.size(), n = rng() % (d.size() - a);
            std::vector<uint8_t> sl(d.begin() + a, d.begin() + a + n);
            d.insert(d.begin() + rng() % d.size(), sl.begin(), sl.end());
          }
          break;
      }
    }
    LLVMFuzzerTestOneInput(d.data(), d.size());
  }
  // Reached only when no input trapped or aborted the process.
  std::printf("fuzz replay: %zu seeds, %ld mutations, no crash\n", seeds.size(), iterations);
  return 0;
}
