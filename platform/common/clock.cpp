// The steady millisecond clock that stands in for the multimedia timer, and the fixed clock of
// scripted runs.
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/platform.h"

namespace vell::platform {
namespace {
std::atomic<bool> g_fixed{false};
std::atomic<uint32_t> g_fixed_step{0};
std::atomic<uint32_t> g_fixed_now{0};
}  // namespace

uint32_t NowMs() {
  if (g_fixed.load(std::memory_order_acquire)) return g_fixed_now.fetch_add(g_fixed_step.load()) + g_fixed_step.load();
  using namespace std::chrono;
  // Truncation to 32 bits gives the old timer's wrap-around; callers subtract as unsigned.
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SleepMs(uint32_t ms) {
  if (g_fixed.load(std::memory_order_acquire)) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SetFixedClock(std::optional<uint32_t> step_ms) {
  g_fixed_step = step_ms.value_or(0);
  g_fixed_now = 0;
  g_fixed.store(step_ms.has_value(), std::memory_order_release);
}

}  // namespace vell::platform
