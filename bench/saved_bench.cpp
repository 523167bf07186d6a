// One save as the player makes it: "save.dat" of N slots of 128 KB each (compressible, like
// the variables and history a slot holds) opened with the previous generation in use, every
// entry checked, rewritten with one slot replaced and the old file kept as "save.dat.1".
// Open alone is what the start (status, slot list) and a load cost.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/bigstreams.h"
#include "player/saved/savedata.h"

using namespace vell;

namespace {

std::string Folder(int slots) {
  auto dir = std::filesystem::temp_directory_path() / ("vell_saved_bench_" + std::to_string(getpid()) + "_" +
                                                       std::to_string(slots));
  std::filesystem::create_directories(dir);
  return (dir / "save.dat").string();
}

TMemoryStream Slot(int seed) {
  TMemoryStream m;
  uint32_t x = static_cast<uint32_t>(seed) * 2654435761u;
  for (int i = 0; i < 128 * 1024; ++i) {
    x = x * 1103515245 + 12345;
    const uint8_t b = static_cast<uint8_t>((x >> 24) & 0x0F);  // half the entropy of noise
    m.WriteBuffer(&b, 1);
  }
  return m;
}

std::string Prepare(int slots) {
  const std::string path = Folder(slots);
  if (!std::filesystem::exists(path)) {
    TSaveData f(path);
    for (int i = 0; i < slots; ++i) f.Replace(GameEntryName(i), Slot(i));
    f.Replace(StatusEntryName(), Slot(-1));
  }
  return path;
}

void BM_SaveOneSlot(benchmark::State& state) {
  const std::string path = Prepare(static_cast<int>(state.range(0)));
  const TMemoryStream slot = Slot(7);
  for (auto _ : state) {
    TSaveData f(path);
    f.UsePreviousGeneration(true);
    f.Replace(GameEntryName(1), slot);
  }
}
BENCHMARK(BM_SaveOneSlot)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

void BM_OpenChecked(benchmark::State& state) {
  const std::string path = Prepare(static_cast<int>(state.range(0)));
  {
    TSaveData f(path);  // a previous generation exists, so every entry is checked
    f.Replace(StatusEntryName(), Slot(-1));
  }
  for (auto _ : state) {
    TSaveData f(path);
    f.UsePreviousGeneration(true);
    f.Open();
    benchmark::DoNotOptimize(f.Recovered());
  }
}
BENCHMARK(BM_OpenChecked)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
