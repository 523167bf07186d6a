// Binding of the media helper library and the optional trace library, loaded by name from
// the player's folder or, for an installed player, from the library folder's vell/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libvell/vell.h"

namespace vell {

#define VELL_DLL_ITEM_FUNCS(X, P)                                                                      \
  X(P##Play) X(P##Pause) X(P##IsPlaying) X(P##IsPaused) X(P##IsEnd) X(P##GetLen) X(P##GetPosition) \
  X(P##SetPosition) X(P##GetVol) X(P##SetVol) X(P##GetPan) X(P##SetPan) X(P##GetAutoRepeat) X(P##SetAutoRepeat)

// Every export the player binds, by name.
#define VELL_DLL_FUNCS(X)                                                                               \
  X(vellInit) X(vellFinal) X(vellOggmanSetUseThread) X(vellOggmanUpdate)                                \
  X(vellWmpmanAdd) X(vellWmpmanDel) X(vellWmpmanProcessEvent) X(vellWmpmanRestore)                      \
  VELL_DLL_ITEM_FUNCS(X, vellWmp)                                                                       \
  X(vellOggmanAdd) X(vellOggmanDel) X(vellOggGetRepeatPos) X(vellOggSetRepeatPos) X(vellOggmanRestore)  \
  VELL_DLL_ITEM_FUNCS(X, vellOgg)                                                                       \
  X(vellOggStrmanAdd) X(vellOggStrmanDel) X(vellOggStrGetFormat) X(vellOggStrRead) X(vellOggStrGetPos)  \
  X(vellOggStrGetSize) X(vellOggStrSetPos) X(vellOggStrGetLen)                                          \
  X(vellVidmanAdd) X(vellVidmanDel) VELL_DLL_ITEM_FUNCS(X, vellVideo)                                   \
  X(vellVideoGetSourceWidth) X(vellVideoGetSourceHeight) X(vellVideoGetVisible) X(vellVideoSetVisible)  \
  X(vellVideoSetRect) X(vellVideoNeedPaint) X(vellVideoGetDC) X(vellVideoPaint) X(vellVidmanSuspend) X(vellVidmanResume)  \
  X(vellVidmanProcessEvent) X(vellMixInto)

struct TVellDll {
  void* handle = nullptr;
  decltype(&::vellVersion) vellVersion = nullptr;
#define VELL_DLL_FIELD(name) decltype(&::name) name = nullptr;
  VELL_DLL_FUNCS(VELL_DLL_FIELD)
#undef VELL_DLL_FIELD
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

// The installed library folder relative to the player's folder ("../lib/vell/", from the
// installation directories the build was configured with).
const char* VellInstalledLibraryFolder();
// Where the libraries are looked for, in order: exe_folder (trailing '/'), then the installed
// library folder relative to it.
std::vector<std::string> VellLibraryFolders(const std::string& exe_folder);
// The path of file_name in the first of folders that holds it; empty when none does.
std::string FindVellLibrary(const std::vector<std::string>& folders, const char* file_name);

// Loads and binds the media library from host_folder (trailing '/'). On failure returns false
// with caption and message (Shift-JIS) set as the player shows them before it ends.
bool BindVellDll(const std::string& host_folder, std::string& caption, std::string& message);
// The same from the first of folders that holds the library (its faults are reported, the
// later folders are not tried then).
bool BindVellDll(const std::vector<std::string>& folders, std::string& caption, std::string& message);
// Loads the trace library when present and starts it on log_path (host path).
bool BindVellLog(const std::string& host_folder, const std::string& log_path);
bool BindVellLog(const std::vector<std::string>& folders, const std::string& log_path);
// Finalises and unloads: the media library first, then the trace library.
void UnloadVellDlls();

TVellDll& VellDll();
// Writes one trace line when the trace library is loaded.
void VellLogWrite(const std::string& text);
bool VellLogActive();

}  // namespace vell
