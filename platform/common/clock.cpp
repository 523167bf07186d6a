// The steady millisecond clock that stands in for the multimedia timer.
#include <chrono>
#include <thread>

#include "platform/platform.h"

namespace vell::platform {

uint32_t NowMs() {
  using namespace std::chrono;
  // Truncation to 32 bits gives the old timer's wrap-around; callers subtract as unsigned.
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace vell::platform
