// Streams with 64-bit positions: the base class every file format reads and writes through,
// and the memory and plain file streams. Large-file (volume), range and buffered streams
// build on these.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/vellbase.h"

namespace vell {

enum class SeekOrigin { Begin, Current, End };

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

}  // namespace vell
