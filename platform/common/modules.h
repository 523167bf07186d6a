// Services that bring many libraries of their own (the dialog toolkit, the synthesizer, the HTTP
// client) are modules: shared libraries the player opens on their first use, so that a start that
// needs none of them does not pay for loading and binding their libraries. Each module exports
// one function, `const void* ENTRY(int version, size_t table_size)`, returning its table below,
// or null when it was built for another table.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/configdialog.h"
#include "platform/desktop.h"
#include "platform/httpget.h"
#include "platform/midiout.h"
#include "platform/platform.h"

namespace vell::platform::detail {

// Raised whenever a table or a type passed through it changes.
inline constexpr int kModuleVersion = 1;

// The dialogs and settings of the desktop (GTK 3, GSettings).
inline constexpr const char* kDesktopModule = "libvelldesktop.so";
inline constexpr const char* kDesktopEntry = "vellDesktopModule";
struct DesktopModule {
  // The module keeps its own copy of the platform's registration: set before every call.
  void (*set_platform)(Backend* backend);
  // The presenter of SetMessageBoxPresenter.
  std::optional<MbResult> (*show_box)(const std::string& caption_utf8, const std::string& text_utf8,
                                      MbButtons buttons, MbIcon icon, int default_index,
                                      std::optional<MbResult> answer);
  IFileDialogs* (*new_file_dialogs)(bool scripted, const std::vector<std::string>& answers, const std::string& shot);
  bool (*run_config_dialog)(const ConfigDialogTexts& texts, ConfigDialogModel& model, const std::string& script,
                            std::string& error);
  bool (*set_wallpaper)(const std::string& host_path_utf8, int style);
};

// The software synthesizer (FluidSynth).
inline constexpr const char* kSynthModule = "libvellsynth.so";
inline constexpr const char* kSynthEntry = "vellSynthModule";
struct SynthModule {
  MidiOut* (*open)(const std::string& soundfont, std::string& error);
};

// HTTP downloads (libcurl).
inline constexpr const char* kHttpModule = "libvellhttp.so";
inline constexpr const char* kHttpEntry = "vellHttpModule";
struct HttpModule {
  // Runs the request (its URL already allowed) to its end; sets the state's end, error and
  // finished flag. Keeps state.wake/wake_handle set while an abort needs to wake it.
  void (*run)(HttpDownload::State& state);
};

// Opens the module FILE_NAME (once a process; it stays loaded, as do the objects it makes) from
// the program's folder, else from the installed library folder beside it, and returns the table
// its entry gives. Null when the module is missing, cannot be loaded (one of its libraries is
// missing), lacks the entry or is of another build; `error` then says which. Thread-safe.
const void* LoadModule(const char* file_name, const char* entry, size_t table_size, std::string& error);
template <class Table>
const Table* LoadModuleTable(const char* file_name, const char* entry, std::string& error) {
  return static_cast<const Table*>(LoadModule(file_name, entry, sizeof(Table), error));
}
// Whether the file is there to be loaded, without loading it.
bool ModuleFound(const char* file_name);
// Tests: the folders searched instead of the program's (nullopt: the program's again); every
// module is looked up again.
void SetModuleFolders(std::optional<std::vector<std::string>> folders);

// The scheme of a URL in lower case ("" without "://").
inline std::string UrlScheme(const std::string& url) {
  const size_t colon = url.find("://");
  if (colon == std::string::npos) return std::string();
  std::string s = url.substr(0, colon);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace vell::platform::detail

namespace vell::platform {

// What a download shares between the game's thread and the thread it runs on.
struct HttpDownload::State {
  HttpRequest request;
  mutable std::mutex mutex;
  std::string body;
  std::string error;
  HttpEnd end = HttpEnd::kRunning;
  bool too_large = false;
  std::atomic<bool> abort{false};
  std::atomic<bool> finished{false};
  // Under mutex: how an abort wakes the client while it waits.
  void (*wake)(void* handle) = nullptr;
  void* wake_handle = nullptr;
};

}  // namespace vell::platform
