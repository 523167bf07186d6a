// Data tables of 100,000 records of 8 fields (goals: loading the text under 150 ms, a locate by
// a string key near the end under 2 ms, a sort on two keys under 60 ms, a save and load round
// trip under 100 ms).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/bigstreams.h"
#include "player/saved/dbs.h"

using namespace vell;

namespace {

constexpr int kRecords = 100000;

// id, group, name, city, score, weight, flag, note: a mix of every type.
const std::string& Text() {
  static std::string text;
  if (!text.empty()) return text;
  text = "id int\tgroup int\tname str 24\tcity str 16\tscore float\tweight float\tok bool\tnote str 40\n";
  for (int64_t i = 0; i < kRecords; ++i) {
    text += std::to_string(i) + "\t" + std::to_string((i * 7919) % 97) + "\tname" + std::to_string((i * 31337) % kRecords) +
            "\tcity" + std::to_string(i % 300) + "\t" + std::to_string(i % 1000) + ".25\t" +
            std::to_string((i * 13) % 500) + ".5\t" + (i % 3 ? "TRUE" : "FALSE") + "\tnote of record " +
            std::to_string(i) + "\n";
  }
  return text;
}

void Load(TDBTable& t) {
  if (!t.LoadTsv(Text())) std::abort();
}

void BM_tsv_load_100k(benchmark::State& state) {
  Text();
  for (auto _ : state) {
    TDBTable t;
    Load(t);
    benchmark::DoNotOptimize(t.RecordCount());
  }
}
BENCHMARK(BM_tsv_load_100k)->Name("tsv_load_100k")->Unit(benchmark::kMillisecond);

void BM_locate_100k(benchmark::State& state) {
  TDBManager m;
  m.CreateTable("t", 0);
  Load(*m.Active());
  // The string key of a record near the end.
  TDBValue key;
  m.Active()->GetAt(kRecords - 10, 2, DB_STR, key);
  for (auto _ : state) {
    if (!m.Locate({"name"}, {key}, false, false)) std::abort();
    benchmark::DoNotOptimize(m.Active()->RecNo());
  }
}
BENCHMARK(BM_locate_100k)->Name("locate_100k")->Unit(benchmark::kMillisecond);

void BM_sort_100k_two_keys(benchmark::State& state) {
  TDBTable loaded;
  Load(loaded);
  for (auto _ : state) {
    state.PauseTiming();
    TDBTable t;
    t.CopyFieldsFrom(loaded);
    for (int32_t r = 0; r < loaded.RecordCount(); ++r) t.AppendFrom(loaded, r);
    state.ResumeTiming();
    t.Sort({"group", "name"}, {false, true});
    benchmark::DoNotOptimize(t.RecNo());
  }
}
BENCHMARK(BM_sort_100k_two_keys)->Name("sort_100k_two_keys")->Unit(benchmark::kMillisecond);

void BM_save_load_100k(benchmark::State& state) {
  TDBManager m;
  m.CreateTable("t", 0);
  Load(*m.Active());
  for (auto _ : state) {
    TMemoryStream s;
    m.Save(s, 0);
    s.SetPosition(0);
    TDBManager n;
    n.Load(s, 0);
    benchmark::DoNotOptimize(n.Count());
  }
}
BENCHMARK(BM_save_load_100k)->Name("save_load_100k")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
