// The media library's update thread sleeps while nothing plays and wakes when work arrives.
// Counted in update passes, not timed: an idle thread that polled would make dozens of
// passes while the test waits.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "libvell/vell.h"
#include "libvell/vellstate.h"

namespace {

uint64_t Passes() {
  vellib::State& s = vellib::TheState();
  std::lock_guard<std::mutex> lock(s.thread_mutex);
  return s.thread_passes;
}

// Waits (up to 10 s) until the thread has made more than n passes; the count then.
uint64_t PassesAbove(uint64_t n) {
  for (int i = 0; i < 1000 && Passes() <= n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return Passes();
}

TEST(MediaThread, SleepsWithNothingToDoAndWakesForWork) {
  ASSERT_EQ(vellInit(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0), -1);
  vellOggmanSetUseThread(-1);
  const uint64_t first = PassesAbove(0);
  ASSERT_GE(first, 1u) << "the thread never ran";
  // Nothing plays: over 30 former polling periods the thread makes no pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Passes(), first);
  // Work arriving (what starting or resuming playback does) wakes it for one pass; with still
  // nothing to decode it sleeps again.
  vellVidmanResume();
  const uint64_t woken = PassesAbove(first);
  EXPECT_EQ(woken, first + 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Passes(), woken);
  // A sleeping thread still stops at once.
  vellFinal();
  EXPECT_FALSE(vellib::TheState().ogg_thread.joinable());
}

}  // namespace
