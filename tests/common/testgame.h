// Test games played in the real player: a scratch folder, the game's sources copied from the
// repository and built with vellc, then a headless run with screenshots at chosen ticks.
// Needs VELL_BIN_DIR and VELL_TEST_SOURCE_DIR (set for every test program).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/common/screenshots.h"

namespace vell::testing {

// The exit code and stderr of a shell command line (its stdout is dropped).
struct Result {
  int code = -1;
  std::string err;
};

inline Result RunCmd(const std::string& cmd) {
  const std::filesystem::path errfile =
      std::filesystem::temp_directory_path() /
      ("vell_cmd_err_" + std::to_string(getpid()) + "_" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  const int status = std::system((cmd + " >/dev/null 2>" + errfile.string()).c_str());
  Result r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(errfile);
  r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  in.close();
  std::filesystem::remove(errfile);
  return r;
}

// temp/vell_<stem>_<pid>, emptied, with an empty "src" folder in it.
// Starts args[0] as a child of this process (so that waitpid sees its end), standard output
// to /dev/null and standard error into err_file; its pid, or -1 when it cannot be started.
inline pid_t SpawnChild(std::vector<std::string> args, const std::string& err_file) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

inline std::filesystem::path ScratchGameDir(const std::string& stem) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("vell_" + stem + "_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "src");
  return dir;
}

// Copies the files of the repository folder `rel` (as "tests/display/mesimg") into dir/src.
inline void CopyGameSources(const std::string& rel, const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  for (auto& e : fs::directory_iterator(std::string(VELL_TEST_SOURCE_DIR) + "/" + rel))
    fs::copy_file(e.path(), dir / "src" / e.path().filename());
}

// dir/src/anim.qil: three 4 x 4 frames, red, green and blue, 100 ms each. False on failure.
inline bool WriteRgbAnimation(const std::filesystem::path& dir) {
  const uint32_t frames[3] = {0xFF0000, 0x00FF00, 0x0000FF};
  std::string list;
  for (int i = 0; i < 3; ++i) {
    const std::filesystem::path f = dir / ("f" + std::to_string(i) + ".png");
    if (!SavePicture(f.string(), 4, 4, [&](int, int) { return frames[i]; })) return false;
    list += " " + f.string();
  }
  return std::system((std::string(VELL_BIN_DIR) + "/vellc qil from-png" + list + " -o " +
                      (dir / "src" / "anim.qil").string() + " --delay 100 >/dev/null")
                         .c_str()) == 0;
}

// vellc game build dir/src -o dir/game. True when it succeeded.
inline bool BuildGame(const std::filesystem::path& dir) {
  return std::system((std::string(VELL_BIN_DIR) + "/vellc game build " + (dir / "src").string() + " -o " +
                      (dir / "game").string() + " >/dev/null")
                         .c_str()) == 0;
}

// The screenshot file of tick t in dir.
inline std::string ShotFile(const std::filesystem::path& dir, int t) {
  return (dir / ("t" + std::to_string(t) + ".png")).string();
}

// Of the screenshot ticks first, first + step, ... last (16 ms each), the first one taken while
// something shown from from_ms stands (160 ms after it appeared, 32 ms before to_ms); -1: none.
inline int ShotTickBetween(int first, int last, int step, int from_ms, int to_ms) {
  for (int t = first; t <= last; t += step)
    if (t * 16 >= from_ms + 160 && t * 16 + 32 <= to_ms) return t;
  return -1;
}

// Plays dir/game headless at 16 ms a tick for `ticks` ticks with the extra options given and a
// screenshot at each of shot_ticks. True when the player ended with status 0.
inline bool PlayGame(const std::filesystem::path& dir, int ticks, const std::string& options,
                     const std::vector<int>& shot_ticks) {
  std::string cmd = std::string(VELL_BIN_DIR) + "/VellPlayer --headless --fixed-delta 16 --ticks " +
                    std::to_string(ticks) + " " + options;
  for (int t : shot_ticks) cmd += " --screenshot-at " + std::to_string(t) + ":" + ShotFile(dir, t);
  cmd += " " + (dir / "game").string() + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace vell::testing
