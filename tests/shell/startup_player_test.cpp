// What the player's start loads: a headless run of the demo never maps the dialog toolkit, the
// synthesizer or the HTTP client (nor their modules), which the player opens on first use.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>

#include "tests/common/testgame.h"

namespace fs = std::filesystem;

namespace {

using vell::testing::Result;
using vell::testing::RunCmd;

TEST(PlayerStart, HeadlessStartLoadsNoneOfTheModulesLibraries) {
  const fs::path dir = fs::temp_directory_path() / ("vell_startup_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The loader lists every object it maps, linked or opened later.
  const Result r = RunCmd("LD_DEBUG=files XDG_DATA_HOME=" + (dir / "data").string() + " XDG_CONFIG_HOME=" +
                          (dir / "config").string() + " " + VELL_BIN_DIR + "/VellPlayer --headless --fixed-delta 16 --ticks 1 " +
                          VELL_DEMO_DIR);
  fs::remove_all(dir);
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_NE(r.err.find("exit: ticks=1 clock=16"), std::string::npos) << r.err;
  std::vector<std::string> mapped;
  std::istringstream in(r.err);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find("file=");
    if (at != std::string::npos) mapped.push_back(line.substr(at + 5, line.find(' ', at) - at - 5));
  }
  ASSERT_FALSE(mapped.empty()) << "LD_DEBUG gave nothing: " << r.err;
  EXPECT_NE(std::find_if(mapped.begin(), mapped.end(), [](const std::string& f) { return f.find("libvell.so") != std::string::npos; }),
            mapped.end());
  for (const char* family : {"libgtk-3", "libgdk-3", "libgio-2", "libfluidsynth", "libcurl", "libvelldesktop",
                             "libvellsynth", "libvellhttp"})
    for (const std::string& f : mapped) EXPECT_EQ(f.find(family), std::string::npos) << f;
}

}  // namespace
