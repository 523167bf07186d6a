#include "common/userpaths.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/sjis.h"
#include "common/vellbase.h"

namespace vell {

std::string InstanceMutexName(const std::string& data_path) {
  // ANSI upper-casing (ASCII letters only; double-byte characters stay intact), a trailing
  // delimiter, and every delimiter replaced. A trail byte 0x5C is never a delimiter.
  std::string s;
  s.reserve(data_path.size() + 1);
  bool last_is_delim = false;
  for (size_t i = 0; i < data_path.size(); ++i) {
    unsigned char c = data_path[i];
    if (IsSjisLeadByte(c) && i + 1 < data_path.size()) {
      s += data_path[i];
      s += data_path[++i];
      last_is_delim = false;
      continue;
    }
    last_is_delim = c == '\\' || c == '/';
    if (last_is_delim) s += '-';
    else s += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : static_cast<char>(c);
  }
  if (!last_is_delim) s += '-';
  return s;
}

std::string CanonicalDataPath(const std::string& host_path) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(host_path, ec), ec);
  if (ec || canonical.empty()) return host_path;
  std::string s = canonical.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string SanitiseTitle(const std::string& title) {
  std::string out = title;
  for (size_t i = 0; i < out.size(); ++i) {
    auto c = static_cast<uint8_t>(out[i]);
    if (IsSjisLeadByte(c) && i + 1 < out.size()) {
      ++i;  // a trail byte may be '\' or '|': part of the character
      continue;
    }
    if (std::strchr("\\/:,;*?\"<>|", c) && c != 0) out[i] = '_';
  }
  return out;
}

std::string UserDataRoot() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/share";
}

namespace {

std::string RootWithSlash(const std::string& root) {
  std::string r = root.empty() ? UserDataRoot() : root;
  if (r.empty() || r.back() != '/') r += '/';
  return r;
}

// A cleaned title that would name the folder itself or the one above it.
bool NamesNoFolder(const std::string& name) { return name.empty() || name == "." || name == ".."; }

}  // namespace

std::string UserSaveFolder(const std::string& title_sjis, const std::string& root) {
  std::string name = SjisToUtf8(SanitiseTitle(title_sjis));
  if (NamesNoFolder(name)) name.assign(1, '_');  // not `= "_"`: gcc 12 warns falsely there
  return RootWithSlash(root) + "vell/" + name + "/";
}

std::string LegacyUserSaveFolder(const std::string& title_sjis, const std::string& root) {
  const std::string name = SjisToUtf8(SanitiseTitle(title_sjis));
  if (NamesNoFolder(name)) return std::string();
  return RootWithSlash(root) + name + "/";
}

}  // namespace vell
