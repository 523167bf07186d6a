// SaveScreen's work on an 800x600 screen: the picture read off the screen surface (at its size
// and as a 160x120 thumbnail, as save menus ask for) and encoded in each format.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/dibx.h"
#include "player/display/vitems_screenfuncs.h"

using namespace vell;

namespace {

TDIBX& Screen() {
  static TDIBX s(800, 600, 32);
  static bool drawn = false;
  if (!drawn) {
    for (int y = 0; y < 600; ++y)
      for (int x = 0; x < 800; ++x) s.SetPixel(x, y, static_cast<uint32_t>((x * 7) & 255) << 16 | static_cast<uint32_t>((y * 3) & 255) << 8 | ((x ^ y) & 255));
    drawn = true;
  }
  return s;
}

void BM_ScreenRead(benchmark::State& state) {
  const int32_t w = static_cast<int32_t>(state.range(0)), h = w * 3 / 4;
  for (auto _ : state) benchmark::DoNotOptimize(ScaledPicture(Screen(), w, h));
}
BENCHMARK(BM_ScreenRead)->Arg(800)->Arg(160)->Unit(benchmark::kMillisecond);

void BM_ScreenEncode(benchmark::State& state, const char* name) {
  const std::vector<uint32_t> rgb = ScaledPicture(Screen(), 800, 600);
  std::vector<uint8_t> out;
  for (auto _ : state) {
    EncodePicture(name, 800, 600, rgb, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK_CAPTURE(BM_ScreenEncode, png, "shot.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScreenEncode, qil, "shot.qil")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScreenEncode, jpeg, "shot.jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScreenEncode, bmp, "shot.bmp")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
