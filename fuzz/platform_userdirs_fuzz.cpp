// The user folders file and the choosers' filter texts on arbitrary bytes: never a crash, and a
// folder found is always absolute.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/desktop.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (auto kind : {vell::platform::UserFolderKind::Desktop, vell::platform::UserFolderKind::Documents}) {
    const std::string folder = vell::platform::UserFolderFromDirsFile(text, kind, "/home/u");
    if (!folder.empty() && folder[0] != '/') __builtin_trap();
  }
  for (const auto& entry : vell::platform::ParseFileFilter(text))
    if (entry.patterns_utf8.empty()) __builtin_trap();
  return 0;
}
