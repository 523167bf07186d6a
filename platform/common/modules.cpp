// Opening the platform's modules on first use.
#include "platform/common/modules.h"

#include <dlfcn.h>
#include <unistd.h>

#include <map>

#ifndef VELL_LIBRARY_FOLDER
#define VELL_LIBRARY_FOLDER "../lib/vell/"
#endif

namespace vell::platform::detail {

namespace {

struct Loaded {
  const void* table = nullptr;
  std::string error;
};

std::mutex g_mutex;
std::map<std::string, Loaded> g_loaded;  // by file name: a module that failed is not tried again
std::optional<std::vector<std::string>> g_folders;

std::vector<std::string> Folders() {
  if (g_folders) return *g_folders;
  const std::string exe = ExecutableFolder();
  return {exe, exe + VELL_LIBRARY_FOLDER};
}

// The first folder that holds the file decides, as for the player's own libraries.
std::string Find(const char* file_name) {
  for (const std::string& folder : Folders()) {
    std::string path = folder + file_name;
    if (access(path.c_str(), F_OK) == 0) return path;
  }
  return std::string();
}

Loaded Open(const char* file_name, const char* entry, size_t table_size) {
  Loaded l;
  const std::string path = Find(file_name);
  if (path.empty()) {
    l.error = std::string(file_name) + " is missing";
    return l;
  }
  // Never closed: the objects a module makes (dialogs, ports) live on with their code.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* why = dlerror();
    l.error = path + " cannot be loaded: " + (why ? why : "unknown error");
    return l;
  }
  using Entry = const void* (*)(int, size_t);
  auto fn = reinterpret_cast<Entry>(dlsym(h, entry));
  l.table = fn ? fn(kModuleVersion, table_size) : nullptr;
  if (!l.table) {
    l.error = path + (fn ? " is of another build" : std::string(" has no ") + entry);
    dlclose(h);
  }
  return l;
}

}  // namespace

const void* LoadModule(const char* file_name, const char* entry, size_t table_size, std::string& error) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_loaded.find(file_name);
  if (it == g_loaded.end()) it = g_loaded.emplace(file_name, Open(file_name, entry, table_size)).first;
  error = it->second.error;
  return it->second.table;
}

bool ModuleFound(const char* file_name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_loaded.find(file_name);
  if (it != g_loaded.end()) return it->second.table != nullptr;
  return !Find(file_name).empty();
}

void SetModuleFolders(std::optional<std::vector<std::string>> folders) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_folders = std::move(folders);
  g_loaded.clear();
}

}  // namespace vell::platform::detail
