// Replacing a file so that a crash or power loss at any moment leaves either the old or the new
// contents: the new bytes go to a file beside it, are flushed to the disk, renamed over the old
// name, and the folder is flushed so that the rename itself is durable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace vell {

// Raises Exception (the host's reason in UTF-8 after the Shift-JIS text given) on failure; the
// old file is then untouched and the side file removed.
void WriteFileAtomic(const std::string& host_path, const void* data, size_t size, const std::string& message);

// Tests: called before each write(2) with the bytes written so far; a non-zero return makes
// that write fail with this errno (a full disk is ENOSPC). nullptr: no injection.
using TWriteFaultFn = std::function<int(int64_t written)>;
void SetWriteFaultForTest(TWriteFaultFn fn);

}  // namespace vell
