/*
 * Finds the media helper library and the trace library in an ordered list of folders, opens them
 * with dlopen, and binds their exports into two file-wide tables read by VellDll and the trace
 * functions. BindVellDll checks the version export before binding the rest, and stores the table
 * only when every export bound. UnloadVellDlls finalises and closes each loaded library and resets
 * its table.
 */
#include "player/media/velldll.h"

#include <dlfcn.h>
#include <unistd.h>

#include "common/vellbase.h"

namespace vell {
namespace {

TVellDll g_vell;
TVellLogDll g_log;

template <typename T>
bool Bind(void* handle, const char* name, T& out) {
  // dlsym gives null for a missing export, which becomes false here.
  out = reinterpret_cast<T>(dlsym(handle, name));
  return out != nullptr;
}

}  // namespace

const char* VellDllFileName() { return "libvell.so"; }
const char* VellLogDllFileName() { return "libVellLog.so"; }

TVellDll& VellDll() { return g_vell; }

#ifndef VELL_LIBRARY_FOLDER
#define VELL_LIBRARY_FOLDER "../lib/vell/"
#endif

const char* VellInstalledLibraryFolder() { return VELL_LIBRARY_FOLDER; }

std::vector<std::string> VellLibraryFolders(const std::string& exe_folder) {
  // The player's own folder comes first, then the relative installed folder appended to it.
  return {exe_folder, exe_folder + VellInstalledLibraryFolder()};
}

std::string FindVellLibrary(const std::vector<std::string>& folders, const char* file_name) {
  for (const std::string& folder : folders) {
    std::string path = folder + file_name;
    // Only existence is checked, so a later folder is never tried once a file is found.
    if (access(path.c_str(), F_OK) == 0) return path;
  }
  return std::string();
}

bool BindVellDll(const std::string& host_folder, std::string& caption, std::string& message) {
  return BindVellDll(std::vector<std::string>{host_folder}, caption, message);
}

bool BindVellDll(const std::vector<std::string>& folders, std::string& caption, std::string& message) {
  caption = "Error";
  // The first folder that holds the file decides: a wrong library there is reported, not
  // passed over for another one.
  std::string path = FindVellLibrary(folders, VellDllFileName());
  // RTLD_NOW resolves every symbol at load time, so unresolved dependencies fail here rather than
  // at the first call.
  void* h = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    message = std::string(VellDllFileName()) + "\n" + SJ("ファイルがありません");
    return false;
  }
  TVellDll d;
  d.handle = h;
  bool ok = Bind(h, "vellVersion", d.vellVersion);
  // Nothing else is bound unless the version export exists and matches.
  if (!ok || d.vellVersion() != VELL_LIBRARY_VERSION) {
    dlclose(h);
    message = std::string(VellDllFileName()) + SJ("のバージョンがあいません");
    return false;
  }
// ok chains the binds: after the first missing export, the rest are skipped.
#define VELL_DLL_BIND(name) ok = ok && Bind(h, #name, d.name);
  VELL_DLL_FUNCS(VELL_DLL_BIND)
#undef VELL_DLL_BIND
  if (!ok) {
    dlclose(h);
    message = std::string(VellDllFileName()) + SJ("のバージョンがあいません");
    return false;
  }
  // g_vell changes only on full success; after any failure it keeps its previous contents.
  g_vell = d;
  return true;
}

bool BindVellLog(const std::string& host_folder, const std::string& log_path) {
  return BindVellLog(std::vector<std::string>{host_folder}, log_path);
}

bool BindVellLog(const std::vector<std::string>& folders, const std::string& log_path) {
  std::string path = FindVellLibrary(folders, VellLogDllFileName());
  void* h = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return false;
  TVellLogDll d;
  d.handle = h;
  if (!Bind(h, "VellLogInit", d.VellLogInit) || !Bind(h, "VellLogWrite", d.VellLogWrite) ||
      !Bind(h, "VellLogFinal", d.VellLogFinal)) {
    dlclose(h);
    return false;
  }
  g_log = d;
  // The log is started only after the table is stored, with the given host path.
  g_log.VellLogInit(log_path.c_str());
  return true;
}

void UnloadVellDlls() {
  if (g_vell.handle) {
    // The library's threads end before its code goes away.
    if (g_vell.vellFinal) g_vell.vellFinal();
    dlclose(g_vell.handle);
    // Resetting the tables makes a second unload do nothing and lets VellLogActive report false.
    g_vell = TVellDll();
  }
  if (g_log.handle) {
    g_log.VellLogFinal();
    dlclose(g_log.handle);
    g_log = TVellLogDll();
  }
}

void VellLogWrite(const std::string& text) {
  // Writes nothing when the trace library isn't bound.
  if (g_log.VellLogWrite) g_log.VellLogWrite(text.c_str());
}

bool VellLogActive() { return g_log.VellLogWrite != nullptr; }

}  // namespace vell
