// The readable text form of a film: "name value" lines in the order of the file's fields, one
// block per track. Texts are UTF-8 in quotes; a text or a double that would not come back
// byte for byte through that form is written as its bytes in hex instead.
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/vellbase.h"
#include "player/composition/frms.h"
#include "player/composition/frms_records.h"

namespace vell {

namespace {

// Each byte becomes two lowercase digits, high nibble first, so 0xA3 gives "a3" and an empty input
// gives an empty string; ParseHexBytes reads this form back.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) {
    s.push_back(kDigits[c >> 4]);
    s.push_back(kDigits[c & 15]);
  }
  return s;
}

// Quote and backslash get a backslash before them, a newline becomes \n, and other bytes below
// 0x20 and 0x7F become \xNN (a tab gives \x09). Bytes from 0x80 up pass through unchanged, so
// multibyte UTF-8 stays readable.
std::string QuoteUtf8(const std::string& utf8) {
  std::string s = "\"";
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      s.push_back('\\');
      s.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      s += "\\n";
    } else if (c < 0x20 || c == 0x7F) {
      s += Format("\\x%02x", c);
    } else {
      s.push_back(static_cast<char>(c));
    }
  }
  return s + "\"";
}

// The value text of a string and of a double; the readers below take both forms back.
bool ParseString(const std::string& v, std::string& out);
bool ParseDouble(const std::string& v, double& out);

// The quoted form is kept only when parsing it back gives exactly the original Shift-JIS bytes.
// Any text the two conversions would change is written as <hex> instead, so the file's bytes
// survive the text form.
std::string StringValue(const std::string& sjis) {
  std::string quoted = QuoteUtf8(SjisToUtf8(sjis));
  std::string back;
  if (ParseString(quoted, back) && back == sjis) return quoted;
  return "<" + Hex(sjis) + ">";
}

// The round trip is checked on the 8 bytes rather than with ==, so a value counts as exact only if
// strtod rebuilds the same bit pattern. A NaN, which never equals itself, can still pass this way;
// any value that comes back with other bits falls to the bits: form.
std::string DoubleValue(double d) {
  std::string s = Format("%.17g", d);
  double back = 0;
  if (ParseDouble(s, back) && std::memcmp(&back, &d, 8) == 0) return s;
  uint64_t bits = 0;
  std::memcpy(&bits, &d, 8);
  // The prefix plus exactly 16 hex digits makes 21 characters, which is the length ParseDouble
  // requires.
  return Format("bits:%016" PRIx64, bits);
}

// Both letter cases are accepted, so hand-edited uppercase hex reads too. Any other character
// gives -1, which callers treat as failure.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An odd length fails at once. out is cleared first, so after a failure it may hold a partial
// result; "0aff" gives the two bytes 0x0a and 0xff.
bool ParseHexBytes(const std::string& h, std::string& out) {
  if (h.size() % 2) return false;
  out.clear();
  for (size_t i = 0; i < h.size(); i += 2) {
    const int a = HexDigit(h[i]), b = HexDigit(h[i + 1]);
    if (a < 0 || b < 0) return false;
    out.push_back(static_cast<char>(a << 4 | b));
  }
  return true;
}

bool ParseString(const std::string& v, std::string& out) {
  if (v.size() >= 2 && v.front() == '<' && v.back() == '>') return ParseHexBytes(v.substr(1, v.size() - 2), out);
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return false;
  const std::string in = v.substr(1, v.size() - 2);
  std::string utf8;
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    // An unescaped quote inside means more text followed a closing quote, as in "a" "b".
    if (c == '"') return false;
    if (c != '\\') {
      utf8.push_back(c);
      continue;
    }
    if (++i >= in.size()) return false;
    const char e = in[i];
    if (e == '"' || e == '\\') {
      utf8.push_back(e);
    } else if (e == 'n') {
      utf8.push_back('\n');
    } else if (e == 'x' && i + 2 < in.size()) {
      std::string byte;
      if (!ParseHexBytes(in.substr(i + 1, 2), byte)) return false;
      utf8 += byte;
      i += 2;
    } else {
      return false;
    }
  }
  // This is the value StringValue compares with the original bytes in its round-trip check.
  out = Utf8ToSjis(utf8);
  return true;
}

bool ParseDouble(const std::string& v, double& out) {
  // The 8 bytes are assembled high byte first, matching the %016 PRIx64 digits DoubleValue writes.
  if (v.rfind("bits:", 0) == 0) {
    std::string bytes;
    if (v.size() != 21 || !ParseHexBytes(v.substr(5), bytes)) return false;
    uint64_t bits = 0;
    for (unsigned char c : bytes) bits = bits << 8 | c;
    std::memcpy(&out, &bits, 8);
    return true;
  }
  // strtod must consume the whole value, so trailing text such as "1.5x" fails. out is written
  // even when the function returns false.
  if (v.empty()) return false;
  char* end = nullptr;
  out = std::strtod(v.c_str(), &end);
  return end == v.c_str() + v.size();
}

// Base 10 only. errno catches values too large for long long, end must reach the end of the value,
// and the range lo..hi is inclusive; "256" for a U8 field fails. out is left unchanged on failure.
bool ParseInt(const std::string& v, int64_t lo, int64_t hi, int64_t& out) {
  if (v.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(v.c_str(), &end, 10);
  if (errno != 0 || end != v.c_str() + v.size() || n < lo || n > hi) return false;
  out = n;
  return true;
}

// frms::TransferBody walks the film's fields with a Printer here and with a TextReader in
// FilmFromText, so both classes offer the same members. The field order in the text comes from
// that single walk, and each call here appends one "name value" line to out.
class Printer {
 public:
  void I32(const char* name, int32_t& v) { Line(name, std::to_string(v)); }
  void U8(const char* name, uint8_t& v) { Line(name, std::to_string(v)); }
  void F64(const char* name, double& v) { Line(name, DoubleValue(v)); }
  void Str(const char* name, std::string& v) { Line(name, StringValue(v)); }
  // The two coordinates are separated by one space; TextReader::Pt splits at the first space or
  // tab.
  void Pt(const char* name, TFilmPoint& p) { Line(name, std::to_string(p.X) + " " + std::to_string(p.Y)); }
  void Tracks(int32_t& count) { Line("tracks", std::to_string(count)); }
  // The blank line only separates blocks for the eye; TextReader drops empty lines.
  void BeginTrack(int32_t) { out += "\n"; }
  // The low 7 bits select the kind, and its name is written, or its number when FilmKindName gives
  // none. Bit 7 adds the word "flagged".
  void Kind(uint8_t& kind) {
    const char* name = FilmKindName(kind & 0x7F);
    std::string v = name ? name : std::to_string(kind & 0x7F);
    if (kind & 0x80) v += " flagged";
    Line("track", v);
  }
  void Line(const char* name, const std::string& value) {
    out += name;
    out += ' ';
    out += value;
    out += '\n';
  }
  std::string out;
};

// The constructor splits the text once into numbered, trimmed lines, dropping blank and comment
// lines. Each field call then takes the next line, requires its key to equal the field name and
// throws an Exception naming name:line on any mismatch.
class TextReader {
 public:
  TextReader(const std::string& text, const std::string& name) : name_(name) {
    size_t start = 0;
    int line = 0;
    // The loop runs while start <= size and breaks at the end, so a last line with no newline is
    // still read. A text ending in '\n' yields one final empty line, which is dropped.
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string l = text.substr(start, end - start);
      ++line;
      // A CR before the newline is dropped so CRLF texts read the same as LF texts.
      if (!l.empty() && l.back() == '\r') l.pop_back();
      // A UTF-8 byte order mark is removed from the first line only.
      if (line == 1 && l.rfind("\xEF\xBB\xBF", 0) == 0) l.erase(0, 3);
      size_t a = l.find_first_not_of(" \t");
      // Only whole lines whose first non-blank character is # are comments; a # later in a line
      // stays part of the value.
      if (a != std::string::npos && l[a] != '#') {
        size_t b = l.find_last_not_of(" \t");
        lines_.push_back({line, l.substr(a, b - a + 1)});
      }
      if (end == text.size()) break;
      start = end + 1;
    }
  }

  void I32(const char* name, int32_t& v) { v = static_cast<int32_t>(Int(name, INT32_MIN, INT32_MAX)); }
  void U8(const char* name, uint8_t& v) { v = static_cast<uint8_t>(Int(name, 0, 255)); }
  void F64(const char* name, double& v) {
    const std::string s = Value(name);
    if (!ParseDouble(s, v)) Fail(Format("'%s' takes a number, not '%s'", name, s.c_str()));
  }
  void Str(const char* name, std::string& v) {
    const std::string s = Value(name);
    if (!ParseString(s, v)) Fail(Format("'%s' takes a text in quotes or bytes in <hex>, not %s", name, s.c_str()));
  }
  void Pt(const char* name, TFilmPoint& p) {
    const std::string s = Value(name);
    // Value trims the line at its end, so some non-blank character always follows the first gap.
    // "10 20 30" still fails, because the second number's text is "20 30".
    const size_t sp = s.find_first_of(" \t");
    int64_t x = 0, y = 0;
    if (sp == std::string::npos || !ParseInt(s.substr(0, sp), INT32_MIN, INT32_MAX, x) ||
        !ParseInt(s.substr(s.find_first_not_of(" \t", sp)), INT32_MIN, INT32_MAX, y))
      Fail(Format("'%s' takes two whole numbers, not '%s'", name, s.c_str()));
    p.X = static_cast<int32_t>(x);
    p.Y = static_cast<int32_t>(y);
  }
  // The "track" keys of every remaining line are counted before any block is read, so a wrong
  // count is reported at the tracks line and not in the middle of a block.
  void Tracks(int32_t& count) {
    count = static_cast<int32_t>(Int("tracks", 0, 1000000));
    // Each block begins with its own "track" line: the count must match them.
    int32_t blocks = 0;
    for (size_t i = next_; i < lines_.size(); ++i)
      if (Key(lines_[i].text) == "track") ++blocks;
    if (blocks != count) Fail(Format("'tracks %d' but %d track blocks follow", count, blocks));
  }
  void BeginTrack(int32_t) {}
  // The value is "NAME" or "NAME flagged"; the name is matched against FilmKindName of
  // 0..kFilmKindCount-1, and flagged sets bit 0x80, mirroring Printer::Kind.
  void Kind(uint8_t& kind) {
    std::string v = Value("track");
    uint8_t flag = 0;
    const size_t sp = v.find_first_of(" \t");
    if (sp != std::string::npos) {
      if (v.substr(v.find_first_not_of(" \t", sp)) != "flagged") Fail("a track line is 'track KIND' or 'track KIND flagged'");
      flag = 0x80;
      v.resize(sp);
    }
    for (uint8_t k = 0; k < kFilmKindCount; ++k)
      if (v == FilmKindName(k)) {
        kind = k | flag;
        return;
      }
    Fail(Format("unknown track kind '%s' (image, caption, box, wipe, sound, tile, particle, fire)", v.c_str()));
  }

  std::string Signature() {
    const std::string s = Value("signature");
    if (s != "VellCinema" && s != "VellMotion") Fail("the signature is VellCinema or VellMotion");
    return s;
  }
  // The upper bound refuses a version newer than TFilm::kVersion. The zero-padded form Printer
  // writes, such as "007", reads as 7 in base 10.
  int32_t Version() { return static_cast<int32_t>(Int("version", 0, TFilm::kVersion)); }
  // After the last track: the bytes kept after it, when there are any.
  std::string Trailing() {
    std::string bytes;
    // A trailing line is optional; any line left after it, or after the last track when there is
    // none, fails.
    if (next_ < lines_.size() && Key(lines_[next_].text) == "trailing") {
      const std::string s = Value("trailing");
      if (s.size() < 2 || s.front() != '<' || s.back() != '>' || !ParseHexBytes(s.substr(1, s.size() - 2), bytes))
        Fail("'trailing' takes bytes in <hex>");
    }
    if (next_ < lines_.size()) Fail(Format("'%s' after the last track", Key(lines_[next_].text).c_str()));
    return bytes;
  }

 private:
  struct Line {
    int number;
    std::string text;
  };
  // The key is the text up to the first space or tab, or the whole line when there is none.
  static std::string Key(const std::string& l) { return l.substr(0, l.find_first_of(" \t")); }
  [[noreturn]] void Fail(const std::string& why) const {
    // Value advances next_ before it checks the key, so the reported number is that of the
    // offending line, or 1 before any line was taken.
    const int line = next_ == 0 ? 1 : lines_[next_ - 1].number;
    throw Exception(Format("%s:%d: %s", name_.c_str(), line, why.c_str()));
  }
  std::string Value(const char* name) {
    if (next_ >= lines_.size()) {
      // Setting next_ to the end makes Fail report the number of the last line.
      next_ = lines_.size();
      Fail(Format("the text ends where '%s' was expected", name));
    }
    const Line& l = lines_[next_++];
    const std::string key = Key(l.text);
    if (key != name) Fail(Format("'%s' where '%s' was expected", key.c_str(), name));
    // The value is everything after the blanks that follow the key; a key alone gives an empty
    // value.
    const size_t v = l.text.find_first_not_of(" \t", key.size());
    return v == std::string::npos ? std::string() : l.text.substr(v);
  }
  int64_t Int(const char* name, int64_t lo, int64_t hi) {
    const std::string s = Value(name);
    int64_t n = 0;
    if (!ParseInt(s, lo, hi, n)) Fail(Format("'%s' takes a whole number from %lld to %lld, not '%s'", name, (long long)lo, (long long)hi, s.c_str()));
    return n;
  }

  std::string name_;
  std::vector<Line> lines_;
  size_t next_ = 0;
};

}  // namespace

std::string FilmToText(const TFilm& film) {
  // TransferBody takes the fields by non-const reference, as Printer's members do, so the walk
  // runs on a copy of the const film.
  TFilm f = film;
  Printer p;
  p.out = "# film: \"vellc film compile\" turns this text back into the same file\n";
  p.Line("signature", f.Signature);
  p.Line("version", Format("%03d", f.Version));
  frms::TransferBody(p, f);
  if (!f.Trailing.empty()) p.Line("trailing", "<" + Hex(f.Trailing) + ">");
  return p.out;
}

// This reads in the same order FilmToText writes: signature, version, body, trailing. Every error
// throws from TextReader; name appears only in the messages.
TFilm FilmFromText(const std::string& text, const std::string& name) {
  TextReader r(text, name);
  TFilm f;
  f.Signature = r.Signature();
  f.Version = r.Version();
  frms::TransferBody(r, f);
  f.Trailing = r.Trailing();
  return f;
}

}  // namespace vell
