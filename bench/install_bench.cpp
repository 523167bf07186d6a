// Installer speed: copy_200MB merges a 200 MB archive of mixed compressed and stored entries
// into an empty folder, verify_200MB checks the installed archive. Each also runs cp (or cksum)
// on the same bytes in the same iteration; the counter "ratio" is the installer's time over the
// tool's (goals: below 1.5 for the copy, 1.2 for the check).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "common/vellbase.h"
#include "common/vrfiles.h"
#include "installer/procs.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kEntries = 40;
constexpr size_t kEntrySize = 5 << 20;  // 40 x 5 MiB = 200 MiB

const fs::path& Scratch() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("vell_bench_install_" + std::to_string(getpid()));
    fs::create_directories(d);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(fs::temp_directory_path() / ("vell_bench_install_" + std::to_string(getpid())), ec);
    });
    return d;
  }();
  return dir;
}

// The medium: even entries are text-like (compressed by the writer), odd ones noise just
// above the compression limit (stored as they are).
const std::string& Medium() {
  static const std::string path = [] {
    std::string p = (Scratch() / "medium.dat").string();
    vell::TVrFileCollection a;
    std::mt19937 rng(11);
    for (int i = 0; i < kEntries; ++i) {
      vell::TVrFile* f = a.AddMemoryEntry(vell::Format("data\\entry%02d.bin", i));
      std::vector<uint8_t> d(i % 2 ? kEntrySize + 1 : kEntrySize - 1);
      if (i % 2) {
        for (auto& b : d) b = static_cast<uint8_t>(rng());
      } else {
        for (size_t k = 0; k < d.size(); ++k) d[k] = static_cast<uint8_t>("scenario text, "[k % 15] + (rng() % 3 == 0));
      }
      f->Memory->WriteBuffer(d.data(), static_cast<int64_t>(d.size()));
    }
    vell::TLargeFileStream out(p, vell::TLargeFileStream::fmCreate);
    a.Write(out);
    return p;
  }();
  return path;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void copy_200MB(benchmark::State& state) {
  const std::string medium = Medium();
  const fs::path target = Scratch() / "inst";
  double ours = 0, tool = 0;
  bool tool_first = false;
  for (auto _ : state) {
    fs::remove_all(target);
    fs::create_directories(target);
    auto run_ours = [&] {
      auto t0 = Clock::now();
      vell::TVrFileCollection source;
      source.OpenFile(medium, vell::TVrFileCollection::OpenMode::Plain);
      vell::inst::MergeArchive((target / "game.dat").string(), source, nullptr, nullptr);
      return Seconds(t0, Clock::now());
    };
    auto run_tool = [&] {
      auto t0 = Clock::now();
      std::string cp = "cp " + medium + " " + (target / "copy.dat").string();
      if (std::system(cp.c_str()) != 0) state.SkipWithError("cp failed");
      return Seconds(t0, Clock::now());
    };
    // Taking turns at going first, so that neither always meets the other's dirty pages.
    double o, t;
    if (tool_first) {
      t = run_tool();
      o = run_ours();
    } else {
      o = run_ours();
      t = run_tool();
    }
    tool_first = !tool_first;
    ours += o;
    tool += t;
    state.SetIterationTime(o);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(medium)));
  state.counters["ratio"] = tool > 0 ? ours / tool : 0;
}
BENCHMARK(copy_200MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

void verify_200MB(benchmark::State& state) {
  const std::string medium = Medium();
  const fs::path target = Scratch() / "checked";
  fs::remove_all(target);
  fs::create_directories(target);
  const std::string data = (target / "game.dat").string();
  {
    vell::TVrFileCollection source;
    source.OpenFile(medium, vell::TVrFileCollection::OpenMode::Plain);
    vell::inst::MergeArchive(data, source, nullptr, nullptr);
  }
  double ours = 0, tool = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    vell::TVrFileCollection installed;
    installed.OpenFile(data, vell::TVrFileCollection::OpenMode::Plain);
    if (!vell::inst::VerifyArchive(installed)) state.SkipWithError("the check failed");
    auto t1 = Clock::now();
    std::string ck = "cksum " + data + " >/dev/null";
    if (std::system(ck.c_str()) != 0) state.SkipWithError("cksum failed");
    auto t2 = Clock::now();
    ours += Seconds(t0, t1);
    tool += Seconds(t1, t2);
    state.SetIterationTime(Seconds(t0, t1));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(data)));
  state.counters["ratio"] = tool > 0 ? ours / tool : 0;
}
BENCHMARK(verify_200MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
