/*
 * Implements the 64-bit streams. The base TStream derives Size from Seek, and Left, CountFits and
 * CheckedCount check a count read from a file against the bytes that remain, before anything is
 * allocated for it. TLargeFileStream maps a position p to volume p / volume size at offset p %
 * volume size and uses pread and pwrite, so ReadAt needs no shared file position. TBufferedReader
 * tracks the underlying position just after its buffer, so seeks that land inside the buffer cost
 * nothing, and its destructor hands unread bytes back to the source. Range streams seek their
 * owned source to start + position under their lock before every read.
 */
#include "common/bigstreams.h"
#include "common/safewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vell {

// Seeks to the end, whose returned position is the size, then back to where the stream was, so a
// stream needs only Seek to report its size; streams that override Size avoid the two extra seeks.
int64_t TStream::Size() {
  int64_t pos = Seek(0, SeekOrigin::Current);
  int64_t end = Seek(0, SeekOrigin::End);
  Seek(pos, SeekOrigin::Begin);
  return end;
}

void TStream::SetSize(int64_t) { throw Exception("Stream size cannot be changed"); }

// A position past the end, which memory and volume seeks allow, reports 0 left rather than a
// negative count.
int64_t TStream::Left() { return std::max<int64_t>(Size() - Position(), 0); }

// Divides left instead of multiplying count, so huge counts cannot overflow. Example: count 10,
// min_entry 8, left 79 gives 79 / 8 = 9 < 10, false; left 80 gives 10, true.
bool CountFitsIn(int64_t count, int64_t left, int64_t min_entry) {
  if (count < 0) return false;
  if (count == 0) return true;
  if (min_entry <= 0) return true;  // entries without bytes of their own
  // count * min_entry <= left without overflow.
  return count <= std::max<int64_t>(left, 0) / min_entry;
}

bool TStream::CountFits(int64_t count, int64_t min_entry) { return CountFitsIn(count, Left(), min_entry); }

int32_t TStream::CheckedCount(int64_t count, int64_t min_entry) {
  // CountFits accepts any count when min_entry is 0 or less, so the INT32_MAX test is what keeps
  // the cast below in range.
  if (!CountFits(count, min_entry) || count > INT32_MAX) throw EReadError("Stream read error");
  return static_cast<int32_t>(count);
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count <= 0) return;
  // A short read raises instead of returning part of the buffer, so callers never work on
  // half-filled data.
  if (Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count <= 0) return;
  if (Write(buffer, count) != count) throw Exception("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // Count 0 rewinds the source and copies all of it, whatever its position was.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  const int64_t total = count;
  // The buffer is at most 1 << 20 bytes; a 300-byte copy allocates only 300. ReadBuffer and
  // WriteBuffer raise on any shortfall, so returning total means every byte was copied.
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(count, 1 << 20)));
  while (count > 0) {
    int64_t n = std::min<int64_t>(count, static_cast<int64_t>(buf.size()));
    source.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    count -= n;
  }
  return total;
}

// ---- TMemoryStream

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  // Seek may leave pos_ past the end; reading there returns 0.
  if (count <= 0 || pos_ >= Size()) return 0;
  int64_t n = std::min<int64_t>(count, Size() - pos_);
  std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
  pos_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  int64_t end = pos_ + count;
  // Writing past the end grows the vector; a gap left by seeking beyond the end is zero-filled by
  // resize.
  if (end > Size()) data_.resize(static_cast<size_t>(end));
  std::memcpy(data_.data() + pos_, buffer, static_cast<size_t>(count));
  pos_ = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, SeekOrigin origin) {
  int64_t base = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? pos_ : Size();
  // Targets below 0 clamp to 0; targets past the end are kept.
  pos_ = std::max<int64_t>(0, base + offset);
  return pos_;
}

void TMemoryStream::SetSize(int64_t size) {
  data_.resize(static_cast<size_t>(std::max<int64_t>(0, size)));
  // Pulls the position back to the new end, so a later Read returns 0 rather than reading outside
  // the vector.
  if (pos_ > size) pos_ = size;
}

void TMemoryStream::LoadFromFile(const std::string& host_path) {
  // Opening goes through TFileStream, so a missing file raises that class's "Cannot open file"
  // exception.
  TFileStream f(host_path, TFileStream::fmOpenRead);
  LoadFromStream(f);
}

void TMemoryStream::SaveToFile(const std::string& host_path) {
  SaveFileSafely(host_path, data_.data(), data_.size());
}

void TMemoryStream::LoadFromStream(TStream& source) {
  // Always takes the whole source from position 0 and leaves this stream at 0.
  source.SetPosition(0);
  int64_t n = source.Size();
  data_.resize(static_cast<size_t>(n));
  source.ReadBuffer(data_.data(), n);
  pos_ = 0;
}

void TMemoryStream::SaveToStream(TStream& dest) { dest.WriteBuffer(data_.data(), Size()); }

// ---- TReadOnlyMemoryStream

int64_t TReadOnlyMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || pos_ >= size_) return 0;
  int64_t n = std::min<int64_t>(count, size_ - pos_);
  std::memcpy(buffer, data_ + pos_, static_cast<size_t>(n));
  pos_ += n;
  return n;
}

int64_t TReadOnlyMemoryStream::Seek(int64_t offset, SeekOrigin origin) {
  int64_t base = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? pos_ : size_;
  pos_ = std::max<int64_t>(0, base + offset);
  return pos_;
}

// ---- TFileStream

TFileStream::TFileStream(const std::string& host_path, Mode mode) : path_(host_path) {
  // Create truncates or makes the file, open-for-read is read-only, and any other mode is
  // read-write. O_CLOEXEC keeps the descriptor out of child processes; 0644 applies only when the
  // file is created.
  int flags = mode == fmCreate ? (O_RDWR | O_CREAT | O_TRUNC) : mode == fmOpenRead ? O_RDONLY : O_RDWR;
  fd_ = ::open(host_path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    if (mode == fmCreate) throw Exception(Format("Cannot create file \"%s\". %s", host_path.c_str(), std::strerror(errno)));
    throw Exception(Format("Cannot open file \"%s\". %s", host_path.c_str(), std::strerror(errno)));
  }
  // A folder opens for reading but reads nothing: say what it is.
  struct stat st;
  if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    throw Exception(Format("Cannot open file \"%s\": it is a folder, not a file", host_path.c_str()));
  }
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  int64_t done = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (done < count) {
    // read may return fewer bytes than asked, so it loops. EINTR retries, and an error or end of
    // file stops and returns what was read. Each call asks for at most 1 << 30 bytes.
    ssize_t r = ::read(fd_, p + done, static_cast<size_t>(std::min<int64_t>(count - done, 1 << 30)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += r;
  }
  return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  int64_t done = 0;
  auto* p = static_cast<const uint8_t*>(buffer);
  while (done < count) {
    ssize_t r = ::write(fd_, p + done, static_cast<size_t>(std::min<int64_t>(count - done, 1 << 30)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += r;
  }
  return done;
}

int64_t TFileStream::Seek(int64_t offset, SeekOrigin origin) {
  int whence = origin == SeekOrigin::Begin ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
  // A failed lseek, such as one to a negative offset, leaves the position unchanged and reports
  // it, so Seek never returns -1.
  if (r < 0) return ::lseek(fd_, 0, SEEK_CUR);
  return r;
}

int64_t TFileStream::Size() {
  struct stat st;
  // When fstat fails the size is reported as 0.
  if (::fstat(fd_, &st) != 0) return 0;
  return st.st_size;
}

void TFileStream::SetSize(int64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
    throw Exception(Format("Cannot set the size of \"%s\"", path_.c_str()));
}

// ---- TLargeFileStream

std::string TLargeFileStream::VolumeName(const std::string& host_path, int32_t i) {
  if (i == 0) return host_path;
  // Example: "/data/game.dat" with i 2 gives "/data/game.002". In "dir.v/game" the last dot comes
  // before the last slash, so the whole path is the stem: "dir.v/game.002".
  size_t slash = host_path.find_last_of('/');
  size_t dot = host_path.find_last_of('.');
  std::string stem = (dot != std::string::npos && (slash == std::string::npos || dot > slash))
                         ? host_path.substr(0, dot)
                         : host_path;
  return stem + Format(".%03d", i);
}

TLargeFileStream::TLargeFileStream(const std::string& host_path, Mode mode, int64_t volume_size)
    : path_(host_path), mode_(mode), volume_size_(volume_size > 0 ? volume_size : kDefaultVolumeSize) {
  if (mode == fmCreate) {
    // Stale later volumes would otherwise be read as part of the new file.
    for (int32_t i = 1; i < 1000; ++i) ::unlink(VolumeName(host_path, i).c_str());
    int fd = ::open(host_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
      throw Exception(Format("Cannot create file \"%s\". %s", host_path.c_str(), std::strerror(errno)));
    fds_.push_back(fd);
    sizes_.push_back(0);
    return;
  }
  int flags = (mode == fmOpenRead ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  // Stops at the first missing or non-regular volume, with a limit of 1000. Only a missing or
  // unusable volume 0 raises.
  for (int32_t i = 0; i < 1000; ++i) {
    std::string v = VolumeName(host_path, i);
    int fd = ::open(v.c_str(), flags);
    if (fd < 0) {
      if (i == 0)
        throw Exception(Format("Cannot open file \"%s\". %s", host_path.c_str(), std::strerror(errno)));
      break;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      if (i == 0) throw Exception(Format("Cannot open file \"%s\".", host_path.c_str()));
      break;
    }
    fds_.push_back(fd);
    sizes_.push_back(st.st_size);
  }
  // Position p lies in volume p / volume size: the size is what the volumes cover.
  size_ = 0;
  for (size_t i = 0; i < sizes_.size(); ++i) {
    // Example: volume size 100 and sizes {100, 40}: volume 1 ends at 1 * 100 + 40 = 140, so the
    // size is 140. An empty volume adds nothing, and a volume longer than the volume size counts
    // only its first volume-size bytes.
    int64_t end = static_cast<int64_t>(i) * volume_size_ + std::min(sizes_[i], volume_size_);
    if (sizes_[i] > 0) size_ = std::max(size_, end);
  }
}

TLargeFileStream::~TLargeFileStream() {
  for (int fd : fds_) ::close(fd);
}

int TLargeFileStream::OpenVolume(int32_t i, bool create) {
  // Opens volumes in order up to i. A missing volume is created without truncation, so an existing
  // file keeps its recorded size. Returns -1 when i is beyond the open volumes and create is
  // false.
  while (static_cast<int32_t>(fds_.size()) <= i) {
    if (!create) return -1;
    int32_t k = static_cast<int32_t>(fds_.size());
    std::string v = VolumeName(path_, k);
    int fd = ::open(v.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw Exception(Format("Cannot create file \"%s\". %s", v.c_str(), std::strerror(errno)));
    fds_.push_back(fd);
    struct stat st;
    sizes_.push_back(::fstat(fd, &st) == 0 ? st.st_size : 0);
  }
  return fds_[static_cast<size_t>(i)];
}

int64_t TLargeFileStream::ReadAt(int64_t pos, void* buffer, int64_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  // Each pass stays within one volume. Example: volume size 100, pos 95, count 10: 5 bytes come
  // from offset 95 of volume 0, then 5 from offset 0 of volume 1. The loop also stops at size_, at
  // a volume that is not open, or at a short file.
  while (done < count && pos < size_) {
    int64_t vol = pos / volume_size_;
    int64_t off = pos % volume_size_;
    if (vol >= static_cast<int64_t>(fds_.size())) break;
    int64_t want = std::min<int64_t>({count - done, volume_size_ - off, size_ - pos, 1 << 30});
    ssize_t r = ::pread(fds_[static_cast<size_t>(vol)], p + done, static_cast<size_t>(want), static_cast<off_t>(off));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += r;
    pos += r;
  }
  return done;
}

int64_t TLargeFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  int64_t n = ReadAt(pos_, buffer, count);
  pos_ += n;
  return n;
}

int64_t TLargeFileStream::Write(const void* buffer, int64_t count) {
  // A read-only stream writes nothing, so WriteBuffer raises.
  if (count <= 0 || mode_ == fmOpenRead) return 0;
  const auto* p = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    int64_t vol = pos_ / volume_size_;
    int64_t off = pos_ % volume_size_;
    if (vol >= 1000) break;
    int fd = OpenVolume(static_cast<int32_t>(vol), true);
    int64_t want = std::min<int64_t>({count - done, volume_size_ - off, 1 << 30});
    ssize_t r = ::pwrite(fd, p + done, static_cast<size_t>(want), static_cast<off_t>(off));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += r;
    pos_ += r;
    // Tracks the furthest byte written, so reads see new data without checking the files again.
    sizes_[static_cast<size_t>(vol)] = std::max<int64_t>(sizes_[static_cast<size_t>(vol)], off + r);
    size_ = std::max(size_, pos_);
  }
  return done;
}

int64_t TLargeFileStream::Seek(int64_t offset, SeekOrigin origin) {
  int64_t base = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? pos_ : size_;
  pos_ = std::max<int64_t>(0, base + offset);
  return pos_;
}

// ---- TBufferedReader

TBufferedReader::TBufferedReader(TStream& source) : source_(source), buf_(static_cast<size_t>(kBufferSize)) {
  // Position and size are read once. Remaining and seeks from the end use these cached values, so
  // the source must not grow or shrink while the reader is used.
  source_pos_ = source_.Position();
  source_size_ = source_.Size();
}

TBufferedReader::~TBufferedReader() {
  // Example: one fill read 102,400 bytes and the caller took 1,000, so the source moves back
  // 101,400 and its position matches what was consumed.
  if (end_ > cur_) source_.Seek(-(end_ - cur_), SeekOrigin::Current);
}

int64_t TBufferedReader::Read(void* buffer, int64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    if (cur_ == end_) {
      // Large requests bypass the buffer.
      if (count - done >= kBufferSize) {
        cur_ = end_ = 0;  // the buffer no longer mirrors the bytes before the position
        int64_t r = source_.Read(out + done, count - done);
        source_pos_ += r;
        done += r;
        break;
      }
      cur_ = 0;
      end_ = source_.Read(buf_.data(), kBufferSize);
      source_pos_ += end_;
      if (end_ <= 0) {
        end_ = 0;
        break;
      }
    }
    int64_t n = std::min(count - done, end_ - cur_);
    std::memcpy(out + done, buf_.data() + cur_, static_cast<size_t>(n));
    cur_ += n;
    done += n;
  }
  return done;
}

int64_t TBufferedReader::Seek(int64_t offset, SeekOrigin origin) {
  // The logical position is the underlying position minus the unread buffered bytes. Example:
  // after one full fill with cur_ 1,000, it is 102,400 - 101,400 = 1,000, and a seek to 50 only
  // sets cur_ to 50.
  int64_t logical = source_pos_ - (end_ - cur_);
  int64_t target = origin == SeekOrigin::Begin ? offset : origin == SeekOrigin::Current ? logical + offset
                                                                                        : source_size_ + offset;
  target = std::max<int64_t>(0, target);
  // Inside the buffer: just move within it.
  int64_t buf_start = source_pos_ - end_;
  if (target >= buf_start && target <= source_pos_) {
    cur_ = target - buf_start;
    return target;
  }
  cur_ = end_ = 0;
  source_pos_ = source_.Seek(target, SeekOrigin::Begin);
  return source_pos_;
}

// ---- TRangeStream

TRangeStream::TRangeStream(std::unique_ptr<TStream> source, int64_t start, int64_t length)
    : source_(std::move(source)) {
  int64_t total = source_->Size();
  // Example: total 1,000 with start 1,200 gives start 1,000 and length 0. A length of 0 or less
  // takes everything from start to the end.
  start_ = std::clamp<int64_t>(start, 0, total);
  int64_t avail = total - start_;
  length_ = (length <= 0) ? avail : std::min(length, avail);
}

int64_t TRangeStream::ReadAt(int64_t pos, void* buffer, int64_t count) {
  if (count <= 0 || pos < 0 || pos >= length_) return 0;
  count = std::min(count, length_ - pos);
  // ReadAt leaves pos_ alone but moves the source's position, so it holds the same lock as Read.
  std::lock_guard<std::mutex> guard(lock_);
  source_->Seek(start_ + pos, SeekOrigin::Begin);
  return source_->Read(buffer, count);
}

int64_t TRangeStream::Read(void* buffer, int64_t count) {
  std::lock_guard<std::mutex> guard(lock_);
  if (count <= 0 || pos_ >= length_) return 0;
  count = std::min(count, length_ - pos_);
  // The source is seeked before every read because ReadAt may have moved it since the last call.
  source_->Seek(start_ + pos_, SeekOrigin::Begin);
  int64_t n = source_->Read(buffer, count);
  if (n > 0) pos_ += n;
  return n;
}

int64_t TRangeStream::Seek(int64_t offset, SeekOrigin origin) {
  std::lock_guard<std::mutex> guard(lock_);
  int64_t base = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? pos_ : length_;
  // Unlike the memory and volume streams, positions are clamped to the window at both ends.
  pos_ = std::clamp<int64_t>(base + offset, 0, length_);
  return pos_;
}

// Opens its own read-only volume stream, so it shares no file position with other handles on the
// same file.
TFileRangeStream::TFileRangeStream(const std::string& host_path, int64_t start, int64_t length, int64_t volume_size)
    : TRangeStream(std::make_unique<TLargeFileStream>(host_path, TLargeFileStream::fmOpenRead, volume_size), start,
                   length) {}

// The view points into the vector owned through data. The base is built before data_ takes the
// pointer, and moving the shared_ptr does not move the vector, so the view stays valid while this
// stream holds it.
TResourceRangeStream::TResourceRangeStream(std::shared_ptr<const std::vector<uint8_t>> data, int64_t start,
                                           int64_t length)
    : TRangeStream(std::make_unique<TReadOnlyMemoryStream>(data->data(), static_cast<int64_t>(data->size())), start,
                   length),
      data_(std::move(data)) {}

}  // namespace vell
