#include "common/safewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/bigstreams.h"
#include "common/vellbase.h"

namespace vell {

namespace {

std::atomic<uint32_t> g_counter{0};

void SyncFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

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
  temp_ = folder + "." + stem + Format("~%d-%u", static_cast<int>(::getpid()), g_counter.fetch_add(1)) + ext;
}

TSafeWrite::~TSafeWrite() {
  if (committed_) return;
  ::unlink(temp_.c_str());
  for (int32_t i = 1; i < 1000; ++i)
    if (::unlink(TLargeFileStream::VolumeName(temp_, i).c_str()) != 0) break;
}

void TSafeWrite::Commit(int32_t volumes) {
  if (committed_) return;
  if (volumes < 1) volumes = 1;
  // The new file keeps the permissions of the one it replaces.
  struct stat old {};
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
    if (!Exists(stale)) break;
    ::unlink(stale.c_str());
  }
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) fail(target_);
  committed_ = true;
  // The renames last only once the folder is on the disk too.
  int dfd = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

void SaveFileSafely(const std::string& host_path, const void* data, size_t size) {
  TSafeWrite w(host_path);
  {
    int fd = ::open(w.TempPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EACCES || errno == EROFS || errno == EPERM) {
        size_t slash = host_path.find_last_of('/');
        std::string folder = slash == std::string::npos ? std::string(".") : host_path.substr(0, slash + 1);
        throw Exception(Format("Cannot write file \"%s\": the folder \"%s\" cannot be written. %s", host_path.c_str(),
                               folder.c_str(), std::strerror(errno)));
      }
      throw Exception(Format("Cannot create file \"%s\". %s", host_path.c_str(), std::strerror(errno)));
    }
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        int e = errno;
        ::close(fd);
        throw Exception(Format("Cannot write file \"%s\". %s", host_path.c_str(), std::strerror(e)));
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    if (::close(fd) != 0) throw Exception(Format("Cannot write file \"%s\". %s", host_path.c_str(), std::strerror(errno)));
  }
  w.Commit();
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
