// The shell's idle frame tick: nothing to draw, nothing to run.
#include <benchmark/benchmark.h>

#include "platform/platform.h"
#include "player/shell/datafiles.h"
#include "player/core/gamehooks.h"
#include "player/shell/view.h"

namespace {

void idle_frame_tick(benchmark::State& state) {
  using namespace vell;
  platform::BackendOptions bo;
  bo.headless = true;
  std::string error;
  auto backend = platform::CreateBackend(bo, error);
  if (!backend) {
    state.SkipWithError(error.c_str());
    return;
  }
  platform::SetPlatform(backend.get());
  FilesInit();
  TGameHooks hooks;
  {
    THarnessOptions options;
    options.headless = true;
    options.fixed_delta = 16;
    TFormView view(*backend, hooks, options, {});
    view.Create();
    for (auto _ : state) view.FrameTick();
  }
  FilesFinalize();
  platform::SetPlatform(nullptr);
}
BENCHMARK(idle_frame_tick);

}  // namespace

BENCHMARK_MAIN();
