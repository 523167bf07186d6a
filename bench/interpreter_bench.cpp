// The interpreter's speed: a tight scenario loop, and reading a large page.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "common/bigstreams.h"
#include "player/params/sysfuncs.h"
#include "player/scenario/callman.h"
#include "tools/textform/pagetext.h"
#include "player/core/globals.h"

namespace vell {
namespace {

// Serves pages from the in-memory files map; the load, save, terminate and refuse requests do
// nothing, so only page reading and availability affect the run.
class Host : public IScenarioHost {
 public:
  std::map<std::string, std::string> files;
  // Copies the stored bytes into dest; an unknown name makes std::map::at throw std::out_of_range.
  void ReadPage(const std::string& name, TStream& dest) override {
    auto& b = files.at(name);
    dest.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
  }
  bool FileAvailable(const std::string& name) override { return files.count(name) != 0; }
  void RequestLoad(int32_t) override {}
  void RequestSave(int32_t, const std::string&, const std::string&, int32_t) override {}
  void Terminate() override {}
  void RefuseOldPage(const std::string&) override {}
};

// Compiles script text into a page and returns its written form as raw bytes, the form
// Host::ReadPage hands back to the call manager.
std::string PageBytes(const std::string& text) {
  TPage p;
  TextToPage(text, "bench", p);
  TMemoryStream m;
  p.Write(m);
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

// While with a counter, every command run-on: three commands an iteration (While, Calc,
// WhileLoop). Reported as commands per second.
void BM_while_loop_commands(benchmark::State& state) {
  const int64_t n = 100000;
  TSysFuncMan funcs;
  // Installs the local function table as the global one; it is set back to nullptr at the end so
  // the global never points at funcs after it is destroyed.
  SetSysFuncTable(&funcs);
  TParamCollection vars;
  Host host;
  TEventQueue events;
  // The page declares i and sum, sets i to 0, and loops while i < n, adding i to sum and then
  // incrementing i.
  host.files["loop.vsb"] = PageBytes(
      "VarNew+ \"i\" type=1\nVarNew+ \"sum\" type=1\nWhileInit+ {i = 0}\nWhile+ {i < " + std::to_string(n) +
      "}\n  Calc+ {sum = sum + i}\nWhileLoop+ {i = i + 1}\n");
  TCallMan cm(vars, host, events);
  Session().Closing = false;
  int64_t commands = 0;
  for (auto _ : state) {
    cm.Reset("loop.vsb");
    // One Step is expected to run the whole page, since the check after the loop requires i to
    // have reached n.
    cm.Step();
    // For n = 100000 each run counts 3 * 100000 + 4 = 300004 commands.
    commands += 3 * n + 4;
  }
  if (vars.Find("i")->Value()->AsInt() != n) state.SkipWithError("loop did not finish");
  // kIsRate divides the total by the elapsed time, giving commands per second.
  state.counters["commands/s"] = benchmark::Counter(static_cast<double>(commands), benchmark::Counter::kIsRate);
  SetSysFuncTable(nullptr);
}
BENCHMARK(BM_while_loop_commands)->Unit(benchmark::kMillisecond);

// A page of 10,000 commands of mixed kinds, read from memory.
void BM_load_page_10k(benchmark::State& state) {
  TSysFuncMan funcs;
  SetSysFuncTable(&funcs);
  std::string text;
  // 2,500 rounds of four commands each give the 10,000 commands of the page.
  for (int i = 0; i < 2500; ++i) {
    text += "If {a == " + std::to_string(i) + "}\n";
    text += "  Calc {b = b + Length(\"abc\") * 2}\n";
    text += "  TextIns \"text of line " + std::to_string(i) + "\" box={\"mes\"} wait={TRUE}\n";
    text += "Label \"l" + std::to_string(i) + "\"\n";
  }
  // Compiled once outside the loop, so only Parse from memory is timed.
  std::string bytes = PageBytes(text);
  for (auto _ : state) {
    TReadOnlyMemoryStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
    TPage page;
    page.Parse(s);
    benchmark::DoNotOptimize(page.Commands.Count());
  }
  SetSysFuncTable(nullptr);
}
BENCHMARK(BM_load_page_10k)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vell

BENCHMARK_MAIN();
