/*
 * Checks a UTF-8 text-form source before it is compiled. It drops a leading byte-order mark, then
 * walks the text character by character, tracking line, column, string quotes, brace depth and "#"
 * comments. Outside comments, bytes that are not UTF-8 and characters with no Shift-JIS form
 * become errors. Up to ten are listed and the rest only counted, all raised together as one
 * ETextError. If check.replacement is set, it stands in for each multi-byte character that has no
 * Shift-JIS form, and check.replaced counts these.
 */
#include "tools/textform/sourcetext.h"

#include <cstdio>
#include <vector>

#include "common/vellbase.h"
#include "tools/textform/pagetext.h"

namespace vell {
namespace {

// The length of the UTF-8 character at s[i], or 0 when the bytes there are not UTF-8.
size_t Utf8Len(const std::string& s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte alone gives the length, e.g. 0xE3 masks to 0xE0, so 3. Continuation bytes
  // 0x80–0xBF and 0xF8 and up give 0.
  size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  // Lead bytes 0xC0 and 0xC1 could only encode values below 0x80.
  if (n == 2 && b < 0xC2) return 0;  // overlong
  return n;
}

// Expects a character Utf8Len accepted, e.g. E3 81 82 gives 3<<12 | 1<<6 | 2 = U+3042.
uint32_t CodePoint(const std::string& ch) {
  const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(ch[k])); };
  switch (ch.size()) {
    case 1: return b(0);
    case 2: return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    case 3: return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    default: return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
  }
}

}  // namespace

bool HasSjisForm(const std::string& ch) {
  if (ch.size() == 1) return static_cast<unsigned char>(ch[0]) < 0x80;
  // The converter writes '?' for what it cannot convert. Characters of two Unicode forms for one
  // Shift-JIS code ("〜" and "～") convert, though only one form comes back.
  std::string sjis = Utf8ToSjis(ch);
  // An empty conversion also counts as having no Shift-JIS form.
  return !sjis.empty() && sjis.find('?') == std::string::npos;
}

bool UsableReplacement(const std::string& ch) {
  if (ch.empty() || Utf8Len(ch, 0) != ch.size() || !HasSjisForm(ch)) return false;
  const auto c = static_cast<unsigned char>(ch[0]);
  return !(ch.size() == 1 && (c < 0x20 || c == 0x7F || c == '"' || c == '\\' || c == '{' || c == '}' || c == '#'));
}

std::string PrepareSourceText(const std::string& utf8, const std::string& label, TSourceCheck& check) {
  size_t start = utf8.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  std::string out;
  out.reserve(utf8.size() - start);
  std::vector<std::string> errors;
  int total = 0;
  int line = 1, column = 1;
  bool quoted = false, comment = false;
  int braces = 0;
  check.replaced = 0;
  for (size_t i = start; i < utf8.size();) {
    const char c = utf8[i];
    // Quote, comment and brace state end at each newline, so every line is lexed on its own.
    if (c == '\n') {
      out += c;
      ++i;
      ++line;
      column = 1;
      quoted = comment = false;
      braces = 0;
      continue;
    }
    const size_t n = Utf8Len(utf8, i);
    if (n == 0) {
      // Bad bytes inside a comment are copied without error; the scan moves on one byte and one
      // column at a time.
      if (!comment) {
        ++total;
        if (errors.size() < 10)
          errors.push_back(label + ":" + std::to_string(line) + ":" + std::to_string(column) +
                           ": bytes that are not UTF-8 (the source must be saved as UTF-8)");
      }
      out += c;
      ++i;
      ++column;
      continue;
    }
    const std::string ch = utf8.substr(i, n);
    if (!comment && n > 1 && !HasSjisForm(ch)) {
      if (!check.replacement.empty()) {
        out += check.replacement;
        ++check.replaced;
      } else {
        ++total;
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", CodePoint(ch));
        if (errors.size() < 10)
          errors.push_back(label + ":" + std::to_string(line) + ":" + std::to_string(column) + ": \"" + ch + "\" (" +
                           code + ") has no Shift-JIS form");
        out += ch;
      }
    } else {
      out += ch;
    }
    // Enough of the text form's lexing to pass over comments: '#' outside strings and braces.
    if (!comment && n == 1) {
      // Inside a string, an escape also takes the next ASCII byte, so \" does not end the string.
      if (quoted && c == '\\' && i + 1 < utf8.size() && utf8[i + 1] != '\n' &&
          static_cast<unsigned char>(utf8[i + 1]) < 0x80) {
        out += utf8[i + 1];
        i += 2;
        column += 2;
        continue;
      }
      if (c == '"') quoted = !quoted;
      else if (!quoted && c == '{') ++braces;
      else if (!quoted && c == '}' && braces > 0) --braces;
      else if (!quoted && braces == 0 && c == '#') comment = true;
    }
    i += n;
    ++column;
  }
  // The prepared text is returned only when no error was found.
  if (total > 0) {
    std::string message;
    for (const std::string& e : errors) message += (message.empty() ? "" : "\n") + e;
    if (total > static_cast<int>(errors.size()))
      message += "\n" + label + ": " + std::to_string(total - static_cast<int>(errors.size())) + " more";
    message += "\n" + label + ": write such characters differently, or choose a stand-in with --replace CHAR";
    throw ETextError(message);
  }
  return out;
}

}  // namespace vell
