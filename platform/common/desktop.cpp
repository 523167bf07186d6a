// The desktop's services that need no toolkit: filter texts, scripted choosers, the XDG user
// folders and the address handler.
#include "platform/desktop.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "common/vellbase.h"
#include "platform/common/internal.h"
#include "platform/platform.h"

#if VELL_HAVE_SDL
#include <SDL.h>
#endif

namespace vell::platform {

namespace {

// Not owned; stays null until SetFileDialogs stores a pointer.
IFileDialogs* g_dialogs = nullptr;

// Only spaces and tabs are trimmed; an all-blank text gives an empty string.
std::string Trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Always returns at least one part: "" gives {""}, and "a||b" gives {"a", "", "b"}.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

class ScriptedFileDialogs : public IFileDialogs {
 public:
  explicit ScriptedFileDialogs(std::vector<std::string> answers) : answers_(std::move(answers)) {}
  bool Choose(FileDialogKind kind, const std::string& filter_sjis, const std::string&,
              std::string& host_path) override {
    // Answers are used in order; once they run out the answer is empty and the chooser cancels.
    const std::string answer = detail::TakeScriptedAnswer(kind, filter_sjis, answers_, next_);
    if (answer.empty()) return false;
    host_path = answer;
    // A relative answer is made absolute from the current folder; if getcwd fails, the choice
    // cancels.
    if (host_path[0] != '/') {
      char cwd[4096];
      if (!::getcwd(cwd, sizeof cwd)) return false;
      host_path = std::string(cwd) + "/" + host_path;
    }
    return true;
  }

 private:
  std::vector<std::string> answers_;
  size_t next_ = 0;
};

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  // Trailing slashes go, except for "/" itself, so appending "/Desktop" gives a single slash.
  std::string h = home && *home ? home : "/";
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  return h;
}

}  // namespace

const char* FileDialogWord(FileDialogKind kind) {
  switch (kind) {
    case FileDialogKind::Open: return "open";
    case FileDialogKind::Save: return "save";
    case FileDialogKind::Folder: return "folder";
  }
  // Reached only for a value that is none of the three kinds.
  return "open";
}

namespace detail {

std::string TakeScriptedAnswer(FileDialogKind kind, const std::string& filter_sjis,
                               const std::vector<std::string>& answers, size_t& next) {
  // next advances only while answers remain, so later calls keep getting empty answers.
  std::string answer = next < answers.size() ? answers[next++] : std::string();
  // Folder choosers have no filter, so an empty one is printed.
  const std::string filter = kind == FileDialogKind::Folder ? std::string() : SjisToUtf8(filter_sjis);
  const std::string line =
      std::string("filedialog: ") + FileDialogWord(kind) + " | " + OneLine(filter) + " | " + OneLine(answer) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return answer;
}

}  // namespace detail

std::vector<FileFilterEntry> ParseFileFilter(const std::string& filter_sjis) {
  std::vector<FileFilterEntry> out;
  if (filter_sjis.empty()) return out;
  // '|' (0x7C) may be the trail byte of a Shift-JIS character ("ポ" is 0x83 0x7C): the text is
  // split after conversion, where no character holds it.
  const std::vector<std::string> parts = Split(SjisToUtf8(filter_sjis), '|');
  // Names and patterns come in pairs, and an odd name at the end is dropped:
  // "Pictures|*.png;*.bmp|All|*.*" gives two entries.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    FileFilterEntry e;
    e.name_utf8 = Trimmed(parts[i]);
    for (const std::string& p : Split(parts[i + 1], ';')) {
      std::string t = Trimmed(p);
      if (!t.empty()) e.patterns_utf8.push_back(t);
    }
    // An entry whose patterns are all blank is dropped.
    if (e.patterns_utf8.empty()) continue;
    // A blank name shows the untrimmed pattern text instead.
    if (e.name_utf8.empty()) e.name_utf8 = parts[i + 1];
    out.push_back(std::move(e));
  }
  return out;
}

// Answers are split on '|', so "a.txt||b.txt" holds an empty second answer, which cancels the
// second chooser.
std::vector<std::string> SplitChooseAnswers(const std::string& list) { return Split(list, '|'); }

std::unique_ptr<IFileDialogs> NewScriptedFileDialogs(std::vector<std::string> answers) {
  return std::make_unique<ScriptedFileDialogs>(std::move(answers));
}

void SetFileDialogs(IFileDialogs* dialogs) { g_dialogs = dialogs; }
IFileDialogs* FileDialogs() { return g_dialogs; }

std::string UserFolderFromDirsFile(const std::string& text, UserFolderKind kind, const std::string& home) {
  const char* key = kind == UserFolderKind::Desktop ? "XDG_DESKTOP_DIR" : "XDG_DOCUMENTS_DIR";
  std::string found;
  size_t start = 0;
  // found is overwritten by each matching line, so the last valid one wins.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // Lines ending in CRLF are read like LF lines.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = Trimmed(line);
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos || Trimmed(line.substr(0, eq)) != key) continue;
    std::string v = Trimmed(line.substr(eq + 1));
    // Only quoted values count.
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') continue;
    v = v.substr(1, v.size() - 2);
    // The file's own escapes: a backslash keeps the next character.
    std::string value;
    for (size_t i = 0; i < v.size(); ++i) {
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      value.push_back(v[i]);
    }
    // "$HOME" must end the value or be followed by '/': "$HOME/Work" with home "/home/u" gives
    // "/home/u/Work", and "$HOMEX" is ignored.
    if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
      found = home + value.substr(5);
    } else if (!value.empty() && value[0] == '/') {
      found = value;
    }
    // Any other form is not allowed by the rules: the line is ignored.
  }
  while (found.size() > 1 && found.back() == '/') found.pop_back();
  return found;
}

std::string UserFolder(UserFolderKind kind) {
  const std::string home = HomeFolder();
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored in favour of ~/.config.
  const std::string file = (config && *config == '/' ? std::string(config) : home + "/.config") + "/user-dirs.dirs";
  std::ifstream in(file, std::ios::binary);
  std::string text;
  // A missing file leaves text empty, so the default folder below is returned.
  if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::string found = UserFolderFromDirsFile(text, kind, home);
  if (!found.empty()) return found;
  return home + (kind == UserFolderKind::Desktop ? "/Desktop" : "/Documents");
}

bool IsOpenableUrl(const std::string& utf8) {
  for (unsigned char c : utf8)
    if (c < 0x20 || c == 0x7F) return false;
  for (const char* scheme : {"http://", "https://", "ftp://"}) {
    const size_t n = std::char_traits<char>::length(scheme);
    if (utf8.size() <= n) continue;
    bool same = true;
    for (size_t i = 0; i < n && same; ++i)
      same = std::tolower(static_cast<unsigned char>(utf8[i])) == scheme[i];
    if (same) return true;
  }
  return false;
}

std::string FolderUrl(const std::string& host_folder) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // Every byte outside the unreserved set and '/' is percent-encoded, UTF-8 byte by byte: a space
  // becomes "%20".
  for (unsigned char c : host_folder) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

bool OpenUrlOnDesktop(const std::string& url_utf8, const std::string& shown_utf8) {
  // Headless or without a display, only the shown text is printed, and the address counts as
  // opened.
  if ((HasPlatform() && Platform().Headless()) || !DisplayAvailable()) {
    const std::string line = "openurl: " + detail::OneLine(shown_utf8) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return true;
  }
#if VELL_HAVE_SDL
  // SDL_OpenURL returns 0 on success.
  return SDL_OpenURL(url_utf8.c_str()) == 0;
#else
  return ShellOpen(url_utf8);
#endif
}

}  // namespace vell::platform
