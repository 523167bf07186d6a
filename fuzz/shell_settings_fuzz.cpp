// The player's settings file and a game's remembered window on arbitrary bytes: never a crash,
// values always in their ranges, and a file the player rewrote reads back as written.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "player/shell/runconfigs.h"

namespace {

std::string Scratch(const char* name) {
  return (std::filesystem::temp_directory_path() / ("vell_fuzz_settings_" + std::to_string(getpid()) + "_" + name))
      .string();
}

bool InRange(const vell::TPlayerSettings& s) { return s.master_volume >= 0 && s.master_volume <= 100; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string input = Scratch("in.ini"), output = Scratch("out.ini");
  {
    std::ofstream(input, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                   static_cast<std::streamsize>(size));
  }
  // The same bytes as an earlier player's "game.ini" and as the settings file.
  const vell::TPlayerSettings s = vell::ReadPlayerSettings(input, input);
  if (!InRange(s)) __builtin_trap();
  (void)vell::DescribePlayerSettings(s, input);
  const vell::TWindowState w = vell::ReadWindowState(input);
  if (w.known && (w.width <= 0 || w.height <= 0)) __builtin_trap();
  // Written into a copy of the bytes, read back: the settings as written.
  std::filesystem::copy_file(input, output, std::filesystem::copy_options::overwrite_existing);
  std::string error;
  if (vell::WritePlayerSettings(s, output, error)) {
    const vell::TPlayerSettings r = vell::ReadPlayerSettings("", output);
    if (r.master_volume != s.master_volume || r.scaling != s.scaling ||
        r.mute_when_inactive != s.mute_when_inactive)
      __builtin_trap();
  }
  std::remove(input.c_str());
  std::remove(output.c_str());
  return 0;
}
