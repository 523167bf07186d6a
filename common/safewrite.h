// Files written whole go through a temporary file beside the target and are renamed over it
// only when complete: a write that fails half-way (a full disk, an unreadable source, a crash)
// leaves the old file exactly as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace vell {

class TSafeWrite {
 public:
  // Names a temporary file in the target's folder (so that the rename is atomic), keeping the
  // target's extension (volume-split files name their volumes after it). Nothing is created yet.
  explicit TSafeWrite(const std::string& host_path);
  // With the temporary file named by the caller (in the target's folder). A writer that holds
  // the target alone uses one fixed name, so a crash leaves at most that one file behind and
  // the next write replaces it.
  TSafeWrite(const std::string& host_path, const std::string& temp_path);
  // An uncommitted temporary file, and any volumes of it, are removed.
  ~TSafeWrite();
  TSafeWrite(const TSafeWrite&) = delete;
  TSafeWrite& operator=(const TSafeWrite&) = delete;

  const std::string& TempPath() const { return temp_; }
  const std::string& Target() const { return target_; }
  // Called once the temporary file is written and closed: flushes it to disk and renames it
  // over the target. A volume-split file renames its later volumes first and the first one
  // last, and removes the target's volumes beyond the new count. Raises Exception naming the
  // target when it cannot.
  void Commit(int32_t volumes = 1);
  // Commit first keeps the file it replaces under this name (the previous generation), replacing
  // an older one there only then: at every moment the target and that name each hold a whole
  // file. Where it cannot be kept the older one stays and the commit goes on.
  void KeepPreviousAs(const std::string& host_path) { previous_ = host_path; }

 private:
  void KeepPrevious();
  std::string target_, temp_, previous_;
  bool committed_ = false;
};

// The bytes into host_path through a temporary file, flushed to the disk before the rename.
// Raises Exception naming the file (and saying when its folder cannot be written) on failure.
void SaveFileSafely(const std::string& host_path, const void* data, size_t size);
// The same, reporting failure by the result (and the reason in error when given).
bool TrySaveFileSafely(const std::string& host_path, const void* data, size_t size, std::string* error = nullptr);

// The bytes into host_path through "<host_path>.new", for files that one writer holds (the
// saved games): flushed, renamed over the old file, the folder flushed. Raises Exception with
// message, a line break and the host's reason (in UTF-8) on failure; the old file is then
// untouched and the side file removed. With keep_previous_as, the file replaced is kept under
// that name (see TSafeWrite::KeepPreviousAs).
void WriteFileAtomic(const std::string& host_path, const void* data, size_t size, const std::string& message,
                     const std::string& keep_previous_as = std::string());

// Tests: called before each write(2) of the functions above with the bytes written so far; a
// non-zero return makes that write fail with this errno (a full disk is ENOSPC). nullptr: no
// injection.
using TWriteFaultFn = std::function<int(int64_t written)>;
void SetWriteFaultForTest(TWriteFaultFn fn);

}  // namespace vell
