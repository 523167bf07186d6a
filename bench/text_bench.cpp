// JLength and JCopy over mixed Japanese text: the time per byte must stay flat as the
// string grows (the walk is linear, never quadratic).
#include <benchmark/benchmark.h>

#include <string>

#include "common/jconvert.h"

namespace {

// Mostly double-byte text with some ASCII, as message text looks.
std::string JapaneseText(size_t bytes) {
  static const std::string kPiece =
      "\x82\xB1\x82\xEA\x82\xCD\x83\x65\x83\x58\x83\x67\x82\xC5\x82\xB7\x81\x42" "abc "
      "\x8A\xBF\x8E\x9A\x82\xC6\x82\xA9\x82\xC8\x81\x41";
  std::string s;
  while (s.size() < bytes) s += kPiece;
  s.resize(bytes);
  return s;
}

void BM_JLength(benchmark::State& state) {
  const std::string s = JapaneseText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vell::JLength(s));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_JLength)->Arg(1024)->Arg(4096)->Arg(16384);

// Copy of the second half of the string: walks to the middle, then to the end.
void BM_JCopy(benchmark::State& state) {
  const std::string s = JapaneseText(static_cast<size_t>(state.range(0)));
  const int half = vell::JLength(s) / 2;
  for (auto _ : state) benchmark::DoNotOptimize(vell::JCopy(s, half, half + 1));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_JCopy)->Arg(1024)->Arg(4096)->Arg(16384);

}  // namespace

BENCHMARK_MAIN();
