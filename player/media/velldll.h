// Binding of the media helper library and the optional trace library, loaded by name from
// the player's folder.
#pragma once

#include <cstdint>
#include <string>

#include "libvell/vell.h"

namespace vell {

struct TVellDll {
  void* handle = nullptr;
  decltype(&::vellVersion) vellVersion = nullptr;
  decltype(&::vellInit) vellInit = nullptr;
  decltype(&::vellFinal) vellFinal = nullptr;
  decltype(&::vellOggmanSetUseThread) vellOggmanSetUseThread = nullptr;
  decltype(&::vellOggmanUpdate) vellOggmanUpdate = nullptr;
};

struct TVellLogDll {
  void* handle = nullptr;
  decltype(&::VellLogInit) VellLogInit = nullptr;
  decltype(&::VellLogWrite) VellLogWrite = nullptr;
  decltype(&::VellLogFinal) VellLogFinal = nullptr;
};

// The library file names on this platform.
const char* VellDllFileName();     // "libvell.so"
const char* VellLogDllFileName();  // "libVellLog.so"

// Loads and binds the media library from host_folder (trailing '/'). On failure returns false
// with caption and message (Shift-JIS) set as the player shows them before it ends.
bool BindVellDll(const std::string& host_folder, std::string& caption, std::string& message);
// Loads the trace library when present and starts it on log_path (host path).
bool BindVellLog(const std::string& host_folder, const std::string& log_path);
// Finalises and unloads: the media library first, then the trace library.
void UnloadVellDlls();

TVellDll& VellDll();
// Writes one trace line when the trace library is loaded.
void VellLogWrite(const std::string& text);
bool VellLogActive();

}  // namespace vell
