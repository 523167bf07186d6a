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

// The holder removes its lock file when it lets go, while still holding the lock. A process
// that locked a file which was removed meanwhile holds nothing anybody else can see: it
// checks, after locking, that the name still leads to its file, and starts again otherwise.
std::unique_ptr<NamedMutex> NamedMutex::Create(const std::string& name_sjis, bool& already_exists) {
  already_exists = false;
  std::string path = LockFolder() + LockFileName(name_sjis);
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    int r;
    while ((r = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
      already_exists = errno == EWOULDBLOCK;
      close(fd);
      return nullptr;
    }
    struct stat held, named;
    if (fstat(fd, &held) != 0) {
      close(fd);
      return nullptr;
    }
    if (stat(path.c_str(), &named) != 0 || named.st_ino != held.st_ino || named.st_dev != held.st_dev) {
      close(fd);  // removed by the holder that just let go: lock the new file
      continue;
    }
    std::unique_ptr<NamedMutex> m(new NamedMutex());
    m->fd_ = fd;
    m->path_ = path;
    return m;
  }
  return nullptr;
}

NamedMutex::~NamedMutex() {
  if (fd_ >= 0) {
    unlink(path_.c_str());
    flock(fd_, LOCK_UN);
    close(fd_);
  }
}

}  // namespace vell::platform
