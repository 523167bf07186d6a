/*
 * Writes a whole buffer to a side file named after the target plus ".new", flushes it to the disk,
 * renames it over the target and then flushes the containing folder. Any failure before the rename
 * closes and unlinks the side file and raises Exception. A file-scope hook, set only through
 * SetWriteFaultForTest, can make any chunk write fail with a chosen errno.
 */
#include "player/saved/atomicfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/vellbase.h"

namespace vell {
namespace {

TWriteFaultFn g_fault;
// Each write(2) call is capped at 64 KiB, so the fault hook sees progress in steps: for 150000
// bytes written in full chunks it is called with 0, 65536 and 131072.
constexpr size_t kChunk = 64 * 1024;

// Parent folder of a path: "a/b" gives "a", "/b" gives "/", and "b" (no slash) gives ".".
std::string FolderOf(const std::string& path) {
  size_t at = path.find_last_of('/');
  if (at == std::string::npos) return ".";
  return at == 0 ? "/" : path.substr(0, at);
}

// The caller's message, then CRLF, then the failing step and the host's reason, e.g. "write: No
// space left on device".
[[noreturn]] void Fail(const std::string& message, const std::string& what, int err) {
  throw Exception(message + "\r\n" + what + ": " + std::strerror(err));
}

}  // namespace

void SetWriteFaultForTest(TWriteFaultFn fn) { g_fault = std::move(fn); }

void WriteFileAtomic(const std::string& host_path, const void* data, size_t size, const std::string& message) {
  const std::string side = host_path + ".new";
  // Keep the old file's permissions.
  mode_t mode = 0644;
  struct stat st {};
  if (::stat(host_path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  int fd = ::open(side.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) Fail(message, side, errno);
  // Closes the descriptor only while it is still open, removes the side file, then throws.
  auto abandon = [&](const char* what, int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(side.c_str());
    Fail(message, what, err);
  };
  const auto* p = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < size) {
    if (g_fault) {
      if (int err = g_fault(static_cast<int64_t>(done))) abandon("write", err);
    }
    ssize_t n = ::write(fd, p + done, std::min<size_t>(size - done, kChunk));
    if (n < 0) {
      // Interrupted before anything was written: the same chunk is retried, and the hook is
      // consulted again.
      if (errno == EINTR) continue;
      abandon("write", errno);
    }
    // A write that makes no progress would loop forever, so it is reported as a full disk.
    if (n == 0) abandon("write", ENOSPC);
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) abandon("fsync", errno);
  int rc = ::close(fd);
  // Cleared before rc is checked, so a failing close is not followed by a second close inside
  // abandon.
  fd = -1;
  if (rc != 0) abandon("close", errno);
  if (::rename(side.c_str(), host_path.c_str()) != 0) abandon("rename", errno);
  // The rename is durable only once the folder is on the disk. Failing here leaves the new file
  // in place, which is what the caller asked for: no error.
  int dfd = ::open(FolderOf(host_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace vell
