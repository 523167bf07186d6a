// Memory of the message history: 10,000 captured pages, in list mode (one entry each) and in
// layout mode (each page laid out at the format's size into its own history page). The
// counters report the heap bytes the history holds (goal: under 20 MB for 10,000 pages).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/bigstreams.h"
#include "common/jconvert.h"
#include "common/vrfiles.h"
#include "player/saved/histories.h"
#include "player/scenario/pages.h"
#include "tools/textform/pagetext.h"

using namespace vell;

namespace {

constexpr int kPages = 10000;
constexpr double kGoal = 20.0 * 1024 * 1024;

// Bytes of small blocks in use plus the blocks mapped on their own (large vectors).
size_t HeapInUse() {
  const struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;
}

// A data folder with one page whose first command inserts a four-row text.
std::string MakeGame() {
  static std::string dir;
  if (!dir.empty()) return dir;
  dir = (std::filesystem::temp_directory_path() / ("vell_hist_bench_" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);
  TPage p;
  TextToPage("TextIns+ \"あいうえおかきくけこ<BR>さしすせそたちつてと<BR>なにぬねのはひふへほ<BR>まみむめもやゆよらり\" box={\"mes\"}\n",
             "log", p);
  TMemoryStream m;
  p.Write(m);
  std::ofstream(dir + "/log.vsb", std::ios::binary).write(reinterpret_cast<const char*>(m.Memory()), m.Size());
  VrFileManager().SetDataFolder(dir);
  return dir;
}

void Fill(TVellHistoryFormatManager& m, bool layout) {
  if (layout) {
    TVellHistoryFormat* f = m.DefaultFormat();
    f->FontHeight = 16, f->Width = 400, f->Height = 100;
  }
  THistoryCapture c;
  c.Box = "mes";
  c.BoxWidth = 400, c.BoxHeight = 100;
  c.PageName = "log.vsb";
  c.ComIndex = 0;
  c.First = 0, c.Last = -1;
  for (int i = 0; i < kPages; ++i) {
    c.PageIndex = i % 3;
    m.BeginCapture(c);
    m.EndCapture("mes");
  }
}

void BM_History10000Pages(benchmark::State& state, bool layout) {
  const std::string dir = MakeGame();
  double bytes = 0;
  int32_t length = 0;
  size_t pages = 0;
  for (auto _ : state) {
    const size_t before = HeapInUse();
    auto m = std::make_unique<TVellHistoryFormatManager>();
    Fill(*m, layout);
    const size_t after = HeapInUse();
    bytes = static_cast<double>(after) - static_cast<double>(before);
    length = m->DefaultFormat()->History.HistoryLength();
    pages = layout ? m->DefaultFormat()->History.Pages.size() : m->DefaultFormat()->History.Entries.size();
    benchmark::DoNotOptimize(m);
  }
  state.counters["bytes"] = bytes;
  state.counters["history_pages"] = static_cast<double>(pages);
  state.counters["length"] = length;
  state.counters["under_20MB"] = bytes < kGoal && pages == kPages ? 1 : 0;
}

}  // namespace

BENCHMARK_CAPTURE(BM_History10000Pages, list_mode, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_History10000Pages, layout_mode, true)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
