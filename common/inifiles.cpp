/*
 * Loads an INI file into an in-memory list of sections, each holding its lines, reads and writes
 * values by case-insensitive section and key, and writes the whole file back with CRLF line ends.
 * Every non-header line keeps its raw text, so comments, blank lines and lines without '=' survive
 * a rewrite unchanged. Reads take the first matching key among all sections of that name; writes
 * change or add in the first matching section only. Changes stay in memory until UpdateFile.
 */
#include "common/inifiles.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/safewrite.h"

namespace vell {
namespace {

// Stripping '\r' as well lets CRLF files parse.
std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
  return s.substr(a, b - a);
}

// Only A-Z fold; other bytes, Shift-JIS included, must match exactly.
bool SameAscii(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

// Accepts optional sign, then decimal, "$" hex or "0x" hex. Hex may reach 0xFFFFFFFF and wraps
// into int: "$FFFFFFFF" gives -1, "-$10" gives -16; decimal must fit int.
bool ParseInt(const std::string& text, int& out) {
  std::string s = Trim(text);
  if (s.empty()) return false;
  bool neg = false;
  size_t i = 0;
  if (s[0] == '-' || s[0] == '+') {
    neg = s[0] == '-';
    i = 1;
  }
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= s.size()) return false;
  long long v = 0;
  for (; i < s.size(); ++i) {
    int d;
    char c = s[i];
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * base + d;
    // Checked after each digit, so accumulation can't overflow long long.
    if (v > 0xFFFFFFFFll) return false;
  }
  if (neg) v = -v;
  if (base == 10 && (v > 2147483647ll || v < -2147483648ll)) return false;
  out = static_cast<int>(static_cast<uint32_t>(v));
  return true;
}

}  // namespace

TIniFile::TIniFile(std::string host_path) : path_(std::move(host_path)) {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;
  std::string line;
  // An unnamed first section holds lines before any header; sections_ stays empty only when the
  // file can't be opened.
  sections_.push_back(Section{});  // lines before the first section
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    // Headers are recognised after trimming and rewritten from the name, not kept raw.
    if (!t.empty() && t[0] == '[' && t.back() == ']') {
      sections_.push_back(Section{t.substr(1, t.size() - 2), {}});
      continue;
    }
    Line l;
    l.raw = line;
    size_t eq = t.find('=');
    // ';' comments, lines without '=' and "=value" lines get no key and are written back as raw
    // text.
    if (!t.empty() && t[0] != ';' && eq != std::string::npos) {
      l.key = Trim(t.substr(0, eq));
      l.value = Trim(t.substr(eq + 1));
    }
    sections_.back().lines.push_back(l);
  }
}

const TIniFile::Line* TIniFile::Find(const std::string& section, const std::string& key) const {
  for (auto& s : sections_) {
    if (!SameAscii(s.name, section)) continue;
    for (auto& l : s.lines)
      if (!l.key.empty() && SameAscii(l.key, key)) return &l;
  }
  return nullptr;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const {
  const Line* l = Find(section, key);
  return l ? l->value : def;
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int def) const {
  const Line* l = Find(section, key);
  int v;
  // A missing key or text ParseInt rejects gives def.
  if (!l || !ParseInt(l->value, v)) return def;
  return v;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
  // Any non-zero integer reads as true, e.g. "2".
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool TIniFile::SectionExists(const std::string& section) const {
  for (auto& s : sections_)
    if (!s.name.empty() && SameAscii(s.name, section)) return true;
  return false;
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  for (auto& s : sections_) {
    if (!SameAscii(s.name, section) || (s.name.empty() && !section.empty())) continue;
    for (auto& l : s.lines)
      if (!l.key.empty() && SameAscii(l.key, key)) {
        l.value = value;
        l.raw.clear();
        return;
      }
    s.lines.push_back(Line{key, value, ""});
    return;
  }
  // Keeps an unnamed leading section first, as the constructor makes it.
  if (sections_.empty()) sections_.push_back(Section{});
  sections_.push_back(Section{section, {Line{key, value, ""}}});
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

bool TIniFile::UpdateFile() const {
  std::ostringstream out;
  for (auto& s : sections_) {
    if (!s.name.empty()) {
      // One blank line between sections; a blank line read back from the file is that line
      // (adding another on every rewrite made the file grow).
      const std::string so_far = out.str();
      // E.g. a section read back with a blank last line already ends in "\r\n\r\n", so no second
      // blank line is added.
      const bool blank_before = so_far.empty() || (so_far.size() >= 4 && so_far.compare(so_far.size() - 4, 4, "\r\n\r\n") == 0);
      if (!blank_before) out << "\r\n";
      out << '[' << s.name << "]\r\n";
    }
    for (auto& l : s.lines) {
      if (l.key.empty()) {
        std::string raw = l.raw;
        // getline splits at '\n' only, so raw lines from CRLF files end in '\r'; dropping it
        // avoids writing "\r\r\n".
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        out << raw << "\r\n";
      } else {
        out << l.key << '=' << l.value << "\r\n";
      }
    }
  }
  const std::string text = out.str();
  return TrySaveFileSafely(path_, text.data(), text.size());
}

}  // namespace vell
