// The shell's idle frame tick: nothing to draw, nothing to run; and the player's start-up to
// the first frame of the demo.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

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

#if defined(VELL_BENCH_PLAYER) && defined(VELL_BENCH_DEMO)
double ChildrenCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The headless player started on the built demo for one tick: the CPU time (user and system)
// of the whole process, from exec to the first frame and the exit after it. VELL_BENCH_PLAYER in
// the environment names another player to time (an older build, in the same run).
void demo_start_first_frame(benchmark::State& state) {
  const char* other = std::getenv("VELL_BENCH_PLAYER");
  std::vector<std::string> args = {other && *other ? other : VELL_BENCH_PLAYER, "--headless", "--fixed-delta", "16",
                                   "--ticks", "1", VELL_BENCH_DEMO};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    const double before = ChildrenCpuSeconds();
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ) != 0 || waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the player did not start the demo (is it built?)");
      break;
    }
    state.SetIterationTime(ChildrenCpuSeconds() - before);
  }
  posix_spawn_file_actions_destroy(&quiet);
}
BENCHMARK(demo_start_first_frame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
#endif

}  // namespace

BENCHMARK_MAIN();
