// Streams with 64-bit positions: the base class every file format reads and writes through,
// and the memory and plain file streams. Large-file (volume), range and buffered streams
// build on these.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/vellbase.h"

namespace vell {

enum class SeekOrigin { Begin, Current, End };

// The one check of a count or size read from a file against the bytes that remain, made before
// anything is allocated for it: count is not negative and count entries of at least min_entry
// bytes each fit in left bytes (without overflow). Readers of streams use TStream::CountFits or
// CheckedCount; readers over a block of bytes call this with what is left of the block.
bool CountFitsIn(int64_t count, int64_t left, int64_t min_entry = 1);

class TStream {
 public:
  virtual ~TStream() = default;

  // Reads up to count bytes; returns how many were read (0 at the end).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes count bytes; returns how many were written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position; returns the new position.
  virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
  virtual int64_t Size();
  virtual void SetSize(int64_t size);
  // True for streams whose whole content is one block of memory (Memory() is valid).
  virtual bool IsMemory() const { return false; }

  int64_t Position() { return Seek(0, SeekOrigin::Current); }
  void SetPosition(int64_t pos) { Seek(pos, SeekOrigin::Begin); }
  // Bytes from the position to the end (never negative).
  virtual int64_t Left();

  // Every count or size read from a file goes through one of these two before anything is
  // allocated for it. CountFits: count is not negative and count entries of at least
  // min_entry bytes each fit in the bytes left. CheckedCount raises EReadError ("Stream read
  // error") when they do not, and returns the count.
  bool CountFits(int64_t count, int64_t min_entry = 1);
  int32_t CheckedCount(int64_t count, int64_t min_entry = 1);

  // Read exactly count bytes or raise EReadError ("Stream read error").
  void ReadBuffer(void* buffer, int64_t count);
  // Write exactly count bytes or raise ("Stream write error").
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies count bytes from source's current position (count 0: the whole source from 0).
  int64_t CopyFrom(TStream& source, int64_t count);
};

// A growable block of memory. Also the "large memory stream" of the archive code.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t size) override;
  bool IsMemory() const override { return true; }

  uint8_t* Memory() { return data_.data(); }
  const uint8_t* Memory() const { return data_.data(); }
  std::vector<uint8_t>& Bytes() { return data_; }
  void Clear() { data_.clear(); pos_ = 0; }
  // Host paths are UTF-8; raise "%s:ファイルがありません" when missing.
  void LoadFromFile(const std::string& host_path);
  void SaveToFile(const std::string& host_path);
  void LoadFromStream(TStream& source);  // whole source from position 0
  void SaveToStream(TStream& dest);      // whole content

 private:
  std::vector<uint8_t> data_;
  int64_t pos_ = 0;
};

// A read-only view of memory owned elsewhere.
class TReadOnlyMemoryStream : public TStream {
 public:
  TReadOnlyMemoryStream(const void* data, int64_t size)
      : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override { return size_; }
  const uint8_t* Memory() const { return data_; }

 private:
  const uint8_t* data_;
  int64_t size_;
  int64_t pos_ = 0;
};

// A plain host file. Modes as the platform's file streams: create (truncate), open for
// reading, open for reading and writing.
class TFileStream : public TStream {
 public:
  enum Mode { fmCreate, fmOpenRead, fmOpenReadWrite };
  // Raises Exception with the host path on failure.
  TFileStream(const std::string& host_path, Mode mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t size) override;
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// A file split into volumes: volume 0 is the named file, volume i (i >= 1) the name with its
// extension replaced by "." and i as three digits (game.001, game.002 ...). Reading opens
// volumes until one is missing; creating deletes every existing volume first; writing past a
// volume's end starts the next one. Host paths are UTF-8.
class TLargeFileStream : public TStream {
 public:
  static constexpr int64_t kDefaultVolumeSize = 1073741824;
  enum Mode { fmCreate, fmOpenRead, fmOpenReadWrite };
  // Raises Exception naming the path when volume 0 cannot be opened or created.
  TLargeFileStream(const std::string& host_path, Mode mode, int64_t volume_size = kDefaultVolumeSize);
  ~TLargeFileStream() override;
  TLargeFileStream(const TLargeFileStream&) = delete;
  TLargeFileStream& operator=(const TLargeFileStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override { return size_; }
  // Reads at an absolute position without moving the stream's position (thread-safe between
  // readers: no shared position is used).
  int64_t ReadAt(int64_t pos, void* buffer, int64_t count);

  const std::string& Path() const { return path_; }
  int32_t VolumeCount() const { return static_cast<int32_t>(fds_.size()); }
  int64_t VolumeSize() const { return volume_size_; }
  // The host path of volume i.
  static std::string VolumeName(const std::string& host_path, int32_t i);

 private:
  int OpenVolume(int32_t i, bool create);
  std::string path_;
  Mode mode_;
  int64_t volume_size_;
  std::vector<int> fds_;
  std::vector<int64_t> sizes_;
  int64_t size_ = 0;
  int64_t pos_ = 0;
};

// Reads another stream through a 102,400-byte buffer. When freed with unread bytes in the
// buffer it moves the underlying position back by that many, so the caller can continue.
class TBufferedReader : public TStream {
 public:
  static constexpr int64_t kBufferSize = 102400;
  explicit TBufferedReader(TStream& source);
  ~TBufferedReader() override;
  TBufferedReader(const TBufferedReader&) = delete;
  TBufferedReader& operator=(const TBufferedReader&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override { return source_.Size(); }
  // Bytes left in the underlying stream plus the buffer (cheap: no seek).
  int64_t Remaining() const { return source_size_ - (source_pos_ - (end_ - cur_)); }
  int64_t Left() override { return std::max<int64_t>(Remaining(), 0); }

 private:
  TStream& source_;
  std::vector<uint8_t> buf_;
  int64_t cur_ = 0, end_ = 0;
  int64_t source_pos_;   // the underlying position (after the buffered bytes)
  int64_t source_size_;
};

// A read-only window [start, start + length) over a stream it owns (length 0: to the end).
// Seeks are clamped to the window, reads stop at its end, writes do nothing. Seek and read
// take the stream's own lock, so it may be read from other threads.
class TRangeStream : public TStream {
 public:
  TRangeStream(std::unique_ptr<TStream> source, int64_t start, int64_t length);
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override { return length_; }
  // Reads at a position inside the window without touching the current position.
  int64_t ReadAt(int64_t pos, void* buffer, int64_t count);
  int64_t Start() const { return start_; }

 private:
  std::mutex lock_;
  std::unique_ptr<TStream> source_;
  int64_t start_;
  int64_t length_;
  int64_t pos_ = 0;
};

// A range over a new read-only handle of a (volume-split) file.
class TFileRangeStream : public TRangeStream {
 public:
  TFileRangeStream(const std::string& host_path, int64_t start, int64_t length,
                   int64_t volume_size = TLargeFileStream::kDefaultVolumeSize);
};

// A range over a block of memory shared with its owner (a resource, an in-memory archive).
class TResourceRangeStream : public TRangeStream {
 public:
  TResourceRangeStream(std::shared_ptr<const std::vector<uint8_t>> data, int64_t start, int64_t length);

 private:
  std::shared_ptr<const std::vector<uint8_t>> data_;
};

}  // namespace vell
