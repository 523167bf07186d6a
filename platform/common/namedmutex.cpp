// Named mutexes as exclusive flock()s on lock files; the kernel drops the lock with the process.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/platform.h"

namespace vell::platform {
namespace {

std::string LockFolder() {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  struct stat st;
  if (run && *run && stat(run, &st) == 0 && S_ISDIR(st.st_mode) && access(run, W_OK) == 0) {
    std::string folder = run;
    if (folder.back() != '/') folder.push_back('/');
    return folder;
  }
  return TempFolder();
}

// Any byte may occur in a name (backslashes, colons, Shift-JIS): keep the safe ASCII ones and
// write the rest as %XX, so that distinct names give distinct files. Overlong names keep a prefix
// and a hash of the whole name.
std::string LockFileName(const std::string& name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string escaped;
  for (unsigned char c : name) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '_' || c == '.';
    if (safe) {
      escaped.push_back(static_cast<char>(c));
    } else {
      escaped.push_back('%');
      escaped.push_back(hex[c >> 4]);
      escaped.push_back(hex[c & 15]);
    }
  }
  if (escaped.size() > 160) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
    std::string tail;
    for (int i = 15; i >= 0; --i) tail.push_back(hex[(h >> (i * 4)) & 15]);
    escaped = escaped.substr(0, 120) + "~" + tail;
  }
  return "vell-mutex-" + escaped + ".lock";
}

}  // namespace

std::unique_ptr<NamedMutex> NamedMutex::Create(const std::string& name_sjis, bool& already_exists) {
  already_exists = false;
  std::string path = LockFolder() + LockFileName(name_sjis);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return nullptr;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    already_exists = errno == EWOULDBLOCK;
    close(fd);
    return nullptr;
  }
  std::unique_ptr<NamedMutex> m(new NamedMutex());
  m->fd_ = fd;
  return m;
}

// The lock file stays: removing it could let a third process lock a new file while a second one
// still waits on the old inode.
NamedMutex::~NamedMutex() {
  if (fd_ >= 0) {
    flock(fd_, LOCK_UN);
    close(fd_);
  }
}

}  // namespace vell::platform
