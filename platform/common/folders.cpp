// Temporary folder, the executable's location, the shell, and text conversion at the edges.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/vellbase.h"
#include "platform/platform.h"

namespace vell::platform {

// Always ends in '/', so callers append a file name directly.
std::string TempFolder() {
  const char* t = std::getenv("TMPDIR");
  std::string folder = (t && *t) ? t : "/tmp";
  if (folder.back() != '/') folder.push_back('/');
  return folder;
}

namespace {

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  // Falls back to /tmp when HOME is unset or empty, and keeps any trailing slash.
  return home && *home ? home : "/tmp";
}

// The value of `XDG_PICTURES_DIR="..."` in user-dirs.dirs: "$HOME/..." or an absolute path;
// empty when the file does not say.
std::string PicturesFromUserDirs() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string file = (config && *config == '/' ? std::string(config) : HomeFolder() + "/.config") + "/user-dirs.dirs";
  std::ifstream in(file);
  std::string line;
  const std::string key = "XDG_PICTURES_DIR=";
  while (std::getline(in, line)) {
    // A line counts only if it starts with the key exactly; leading spaces do not match, backslash
    // escapes are kept as they stand, and the first absolute value wins.
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string v = line.substr(key.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (v.compare(0, 5, "$HOME") == 0) v = HomeFolder() + v.substr(5);
    if (!v.empty() && v.front() == '/') return v;
  }
  return std::string();
}

}  // namespace

std::string PicturesFolder() {
  const char* env = std::getenv("XDG_PICTURES_DIR");
  // The environment value is used only if it is absolute.
  std::string folder = env && *env == '/' ? env : PicturesFromUserDirs();
  if (folder.empty()) folder = HomeFolder() + "/Pictures";
  if (folder.back() != '/') folder.push_back('/');
  return folder;
}

std::string ExecutablePath() {
  std::string buf(256, '\0');
  for (;;) {
    // readlink adds no terminator and stops at the buffer size, so a result that fills the buffer
    // may be cut off: the buffer doubles and the read repeats, up to just over 64 KiB.
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(n);
      return buf;
    }
    if (buf.size() > 65536) return std::string();
    buf.resize(buf.size() * 2);
  }
}

std::string ExecutableFolder() {
  std::string path = ExecutablePath();
  size_t slash = path.rfind('/');
  // The folder keeps its trailing slash; a failed lookup gives "./".
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

bool ShellOpen(const std::string& target_utf8) {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  bool has_display = (display && *display) || (wayland && *wayland);
  // Headless or without a display, the target is only printed and counts as opened.
  if ((HasPlatform() && Platform().Headless()) || !has_display) {
    std::fprintf(stderr, "shellopen: %s\n", target_utf8.c_str());
    std::fflush(stderr);
    return true;
  }
  // Double fork: the opener outlives us without leaving a zombie behind.
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    // The middle child exits at once, so the waitpid below returns quickly and the grandchild is
    // left without us as its parent.
    pid_t grandchild = fork();
    if (grandchild == 0) {
      // A new session detaches the opener from our terminal.
      setsid();
      execlp("xdg-open", "xdg-open", target_utf8.c_str(), static_cast<char*>(nullptr));
      // Reached only when exec fails.
      _exit(127);
    }
    _exit(grandchild < 0 ? 1 : 0);
  }
  int status = 0;
  // The wait is retried when a signal interrupts it.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // Success only means the middle child forked; whether xdg-open started is not known here.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string ToUtf8(const std::string& sjis) { return SjisToUtf8(sjis); }
std::string FromUtf8(const std::string& utf8) { return Utf8ToSjis(utf8); }

}  // namespace vell::platform
