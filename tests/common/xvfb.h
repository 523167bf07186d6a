// The virtual X server command for tests that open windows. Several tests start one at once:
// "xvfb-run -a" alone scans for a free display from the same number in every one of them, and
// two that pick the same number at the same moment fail. Each starts its scan somewhere else.
#pragma once

#include <random>
#include <string>

namespace vell::testing {

inline std::string XvfbRun() {
  static std::mt19937 rng(std::random_device{}());
  return "xvfb-run -a -n " + std::to_string(100 + rng() % 20000);
}

}  // namespace vell::testing
