// One step of every transition kind at 800 x 600, 32 bits, on one core (goal: under 3 ms).
// Each iteration steps to a different time so that masks and tables are rebuilt as in a run.
#include <benchmark/benchmark.h>

#include <string>

#include "common/dibx.h"
#include "player/composition/wipes.h"

namespace vell {
namespace {

constexpr int kW = 800, kH = 600, kDuration = 1000;

void Fill(TDIBX& s, int seed) {
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      s.SetPixel(x, y, uint32_t(((x * 3 + seed) & 0xFF) << 16 | ((y * 5 + seed) & 0xFF) << 8 | ((x ^ y) & 0xFF)));
}

void StepKind(benchmark::State& state, int kind) {
  TDIBX out(kW, kH, 32), old_pic(kW, kH, 32), new_pic(kW, kH, 32);
  Fill(old_pic, 0);
  Fill(new_pic, 91);
  SetWipeMaskLoader([](const std::string&, TCustomDIBX& into) {
    into.SetSize(64, 64, 32);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) into.SetPixel(x, y, uint32_t((x * 4) & 0xFF) * 0x010101u);
    return true;
  });
  auto w = CreateWipe(kind, &out, &old_pic, &new_pic);
  w->Duration = kDuration;
  w->SetMaskFile("mask");
  w->Start();
  int64_t i = 0;
  for (auto _ : state) {
    // Odd steps through the whole run, never the end.
    w->Elapsed = int32_t((i * 7 + 1) % kDuration);
    ++i;
    out.ResetClip();
    benchmark::DoNotOptimize(w->Step());
    benchmark::ClobberMemory();
  }
  SetWipeMaskLoader(nullptr);
}

const bool registered = [] {
  for (int kind = 1; kind <= kWipeKindCount; ++kind)
    benchmark::RegisterBenchmark(("step_" + std::to_string(kind)).c_str(), StepKind, kind)
        ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
}  // namespace vell

BENCHMARK_MAIN();
