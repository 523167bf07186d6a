// Speed of compiled expressions: the evaluator's per-operation variable binding dominates.
#include <benchmark/benchmark.h>

#include "common/bigstreams.h"
#include "player/params/params.h"
#include "player/params/params_parser.h"

namespace vell {
namespace {

// The compiled bytes are written first, then the stream is rewound to 0 so LoadFromStream reads
// them from the start and not from the end, where the write left the position.
void Load(TVellParser& p, const char* text) {
  TMemoryStream m;
  CompileToStream(text, m);
  m.SetPosition(0);
  p.LoadFromStream(m);
}

// A collection the size of a real game's: the system variables and a few hundred others.
void Populate(TParamCollection& vars) {
  // 300 integer variables, flag0 to flag299, are added ahead of a and b.
  for (int i = 0; i < 300; ++i) vars.Add(PT_INT)->SetName("flag" + std::to_string(i));
  vars.Add(PT_INT)->SetName("a");
  vars.Add(PT_INT)->SetName("b");
  // With b = 3, each run of a = a + b * 2 adds 6 to a.
  vars.Find("b")->Value()->SetInt(3);
}

void eval_assign_add_mul(benchmark::State& state) {
  TParamCollection vars;
  Populate(vars);
  TVellParser p;
  Load(p, "a = a + b * 2");
  for (auto _ : state) p.Execute(vars);
  // Read once after the loop, so the lookup is not in the timing.
  benchmark::DoNotOptimize(vars.Find("a")->Value()->AsInt());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(eval_assign_add_mul);

// The same while the collection changes between runs (every binding looked up again).
void eval_assign_add_mul_changing(benchmark::State& state) {
  TParamCollection vars;
  Populate(vars);
  TVellParser p;
  Load(p, "a = a + b * 2");
  int32_t depth = 0;
  for (auto _ : state) {
    // depth ^= 1 alternates 1, 0, 1, 0, so the depth differs on each run.
    vars.SetCurrentDepth(depth ^= 1);
    p.Execute(vars);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(eval_assign_add_mul_changing);

void eval_string_compare(benchmark::State& state) {
  TParamCollection vars;
  Populate(vars);
  vars.Add(PT_STR)->SetName("s");
  TVellParser p;
  // The result of the comparison is read through p.Result() after each run.
  Load(p, "s ++ \"x\" == \"abcx\"");
  for (auto _ : state) {
    p.Execute(vars);
    benchmark::DoNotOptimize(p.Result());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(eval_string_compare);

void eval_element(benchmark::State& state) {
  TParamCollection vars;
  Populate(vars);
  vars.Add(PT_INT)->SetName("arr");
  // A 10 x 10 shape; since b is 3, each run increments element [3, 4].
  vars.Find("arr")->Value()->SetShape({10, 10});
  TVellParser p;
  Load(p, "arr[b, 4] = arr[b, 4] + 1");
  for (auto _ : state) p.Execute(vars);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(eval_element);

void compile_expression(benchmark::State& state) {
  for (auto _ : state) {
    TMemoryStream m;
    // A new stream on every pass, so the timing includes its allocation as well as the compile.
    CompileToStream("x = (a + b[2, i + 1]) * 3 >= 10 ++ \"text\"", m);
    benchmark::DoNotOptimize(m.Size());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(compile_expression);

void find_by_name(benchmark::State& state) {
  TParamCollection vars;
  Populate(vars);
  // flag150 lies in the middle of the 300 flag names.
  for (auto _ : state) benchmark::DoNotOptimize(vars.Find("flag150"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(find_by_name);

}  // namespace
}  // namespace vell

BENCHMARK_MAIN();
