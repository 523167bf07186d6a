/*
 * Writes whole files through a temporary file that is renamed over the target. The caller writes
 * and closes the file at TSafeWrite's temporary path. Commit then flushes it, renames later
 * volumes before the first, removes stale target volumes, can keep the replaced file through
 * KeepPrevious, and flushes the folder. An uncommitted temporary file is removed by the
 * destructor. SaveFileSafely and WriteFileAtomic run this sequence for one buffer, writing through
 * WriteAll, which consults the test hook g_fault before each chunk.
 */
#include "common/safewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/bigstreams.h"
#include "common/vellbase.h"

namespace vell {

namespace {

// Keeps temporary names unique within one process; the pid in the name separates processes.
std::atomic<uint32_t> g_counter{0};
TWriteFaultFn g_fault;
constexpr size_t kChunk = 64 * 1024;

// Writes the bytes to fd; 0, or the errno of the write that failed.
int WriteAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < size) {
    if (g_fault) {
      // The hook sees the bytes written so far (65536 before the second chunk of a 100000-byte
      // buffer), and its non-zero result becomes the returned errno.
      if (int err = g_fault(static_cast<int64_t>(done))) return err;
    }
    ssize_t n = ::write(fd, p + done, std::min(size - done, kChunk));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // A write that makes no progress would loop forever, so it is reported as a full disk.
    if (n == 0) return ENOSPC;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// A file that cannot be opened is skipped, and fsync's result is ignored.
void SyncFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// "a/b.txt" gives "a", "/b.txt" gives "/", and "b.txt" gives ".".
std::string FolderOf(const std::string& path) {
  size_t at = path.find_last_of('/');
  if (at == std::string::npos) return ".";
  return at == 0 ? "/" : path.substr(0, at);
}

}  // namespace

TSafeWrite::TSafeWrite(const std::string& host_path) : target_(host_path) {
  size_t slash = host_path.find_last_of('/');
  std::string folder = slash == std::string::npos ? std::string() : host_path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? host_path : host_path.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
  // "/d/save.dat" with pid 42 and counter 0 gives "/d/.save~42-0.dat"; a name starting with its
  // only dot, ".cfg", keeps the whole name as the stem and gets "/d/..cfg~42-0".
  temp_ = folder + "." + stem + Format("~%d-%u", static_cast<int>(::getpid()), g_counter.fetch_add(1)) + ext;
}

TSafeWrite::TSafeWrite(const std::string& host_path, const std::string& temp_path)
    : target_(host_path), temp_(temp_path) {}

TSafeWrite::~TSafeWrite() {
  // After Commit the file lives under the target's names, so nothing is removed.
  if (committed_) return;
  ::unlink(temp_.c_str());
  // Stops at the first volume that cannot be removed; at most 999 are tried.
  for (int32_t i = 1; i < 1000; ++i)
    if (::unlink(TLargeFileStream::VolumeName(temp_, i).c_str()) != 0) break;
}

void TSafeWrite::Commit(int32_t volumes) {
  if (committed_) return;
  if (volumes < 1) volumes = 1;
  // The new file keeps the permissions of the one it replaces.
  struct stat old {};
  // Only a replaced file lends its mode; a new target keeps the mode it was created with.
  const bool replacing = ::stat(target_.c_str(), &old) == 0;
  for (int32_t i = 0; i < volumes; ++i) {
    std::string v = TLargeFileStream::VolumeName(temp_, i);
    if (replacing) ::chmod(v.c_str(), old.st_mode & 07777);
    SyncFile(v);
  }
  auto fail = [&](const std::string& to) {
    throw Exception(Format("Cannot write file \"%s\". %s", to.c_str(), std::strerror(errno)));
  };
  for (int32_t i = volumes - 1; i >= 1; --i) {
    std::string to = TLargeFileStream::VolumeName(target_, i);
    if (std::rename(TLargeFileStream::VolumeName(temp_, i).c_str(), to.c_str()) != 0) fail(to);
  }
  // Later volumes of the old file would be read as part of the new one.
  for (int32_t i = volumes; i < 1000; ++i) {
    std::string stale = TLargeFileStream::VolumeName(target_, i);
    // Stops at the first gap: a new 2-volume file removes the old volumes 2, 3 and so on until one
    // is missing.
    if (!Exists(stale)) break;
    ::unlink(stale.c_str());
  }
  // Runs before the final rename, while the target still names the old file.
  if (replacing && !previous_.empty()) KeepPrevious();
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) fail(target_);
  committed_ = true;
  // The renames last only once the folder is on the disk too.
  int dfd = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

void TSafeWrite::KeepPrevious() {
  // A second name for the old file (a copy where the file system has no hard links), renamed
  // over the older generation: the old file stays where it is until the new one replaces it.
  const std::string side = previous_ + ".new";
  ::unlink(side.c_str());
  // A hard link needs no copying; when it fails, the bytes are copied instead.
  if (::link(target_.c_str(), side.c_str()) != 0) {
    int in = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC);
    int out = in < 0 ? -1 : ::open(side.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = out >= 0;
    char buf[kChunk];
    while (ok) {
      ssize_t n = ::read(in, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // End of file (0) ends the copy successfully; a read error ends it as a failure.
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      ok = WriteAll(out, buf, static_cast<size_t>(n)) == 0;
    }
    ok = ok && ::fsync(out) == 0;
    if (out >= 0 && ::close(out) != 0) ok = false;
    if (in >= 0) ::close(in);
    // A partial side file is removed, the older generation stays, and the commit goes on.
    if (!ok) {
      ::unlink(side.c_str());
      return;
    }
  }
  // One rename replaces the older generation; if it fails, the side file is discarded.
  if (std::rename(side.c_str(), previous_.c_str()) != 0) ::unlink(side.c_str());
}

void SaveFileSafely(const std::string& host_path, const void* data, size_t size) {
  TSafeWrite w(host_path);
  {
    int fd = ::open(w.TempPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      // Permission errors on the not-yet-created file come from the folder, so the message names
      // it.
      if (errno == EACCES || errno == EROFS || errno == EPERM) {
        size_t slash = host_path.find_last_of('/');
        std::string folder = slash == std::string::npos ? std::string(".") : host_path.substr(0, slash + 1);
        throw Exception(Format("Cannot write file \"%s\": the folder \"%s\" cannot be written. %s", host_path.c_str(),
                               folder.c_str(), std::strerror(errno)));
      }
      throw Exception(Format("Cannot create file \"%s\". %s", host_path.c_str(), std::strerror(errno)));
    }
    int err = WriteAll(fd, data, size);
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (err != 0) {
      ::close(fd);
      throw Exception(Format("Cannot write file \"%s\". %s", host_path.c_str(), std::strerror(err)));
    }
    // close can report a write error that arrived late, so its result counts too.
    if (::close(fd) != 0) throw Exception(Format("Cannot write file \"%s\". %s", host_path.c_str(), std::strerror(errno)));
  }
  // If anything above throws, w's destructor removes the temporary file.
  w.Commit();
}

void SetWriteFaultForTest(TWriteFaultFn fn) { g_fault = std::move(fn); }

void WriteFileAtomic(const std::string& host_path, const void* data, size_t size, const std::string& message,
                     const std::string& keep_previous_as) {
  // A fixed side name: a crash leaves at most host_path + ".new", and the next write replaces it.
  TSafeWrite w(host_path, host_path + ".new");
  w.KeepPreviousAs(keep_previous_as);
  auto fail = [&](const char* what, int err) {
    throw Exception(message + "\r\n" + what + ": " + std::strerror(err));
  };
  // Keep the old file's permissions.
  mode_t mode = 0644;
  struct stat st {};
  // The temporary file is created with the old file's permission bits, or 0644 for a new file.
  if (::stat(host_path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  int fd = ::open(w.TempPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) fail(w.TempPath().c_str(), errno);
  int err = WriteAll(fd, data, size);
  const char* what = "write";
  if (err == 0 && ::fsync(fd) != 0) {
    err = errno;
    what = "fsync";
  }
  if (err != 0) {
    ::close(fd);
    fail(what, err);
  }
  if (::close(fd) != 0) fail("close", errno);
  try {
    w.Commit();
  } catch (const Exception& e) {
    // Commit's error gets the caller's message and a CRLF line break before it, like the other
    // failures.
    throw Exception(message + "\r\n" + e.Message());
  }
}

bool TrySaveFileSafely(const std::string& host_path, const void* data, size_t size, std::string* error) {
  try {
    SaveFileSafely(host_path, data, size);
    return true;
  } catch (const Exception& e) {
    if (error) *error = e.Message();
    return false;
  }
}

}  // namespace vell
