#include "common/jconvert.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vell {
namespace {

inline unsigned char At(const AnsiString& s, size_t i) { return static_cast<unsigned char>(s[i]); }

// 0-based offset reached after walking `chars` characters forward from offset `from`;
// clamped to s.size(). Counts may be huge: the walk stops at the end of the string.
size_t Advance(const AnsiString& s, size_t from, int64_t chars) {
  size_t p = from;
  const size_t n = s.size();
  while (chars > 0 && p < n) {
    p += JCharSize(s, p);
    --chars;
  }
  return std::min(p, n);
}

// 0-based offset of character `index` (1-based, values below 1 count as 1), clamped.
size_t OffsetOf(const AnsiString& s, int64_t index) { return Advance(s, 0, index <= 1 ? 0 : index - 1); }

inline void PutCode(AnsiString& out, uint16_t code) {
  out.push_back(static_cast<char>(code >> 8));
  out.push_back(static_cast<char>(code & 0xFF));
}

// Full-width forms of 0x20-0x7E.
constexpr uint16_t kAsciiToZen[95] = {
    0x8140, 0x8149, 0x8168, 0x8194, 0x8190, 0x8193, 0x8195, 0x8166,  // 20-27
    0x8169, 0x816A, 0x8196, 0x817B, 0x8143, 0x817C, 0x8144, 0x815E,  // 28-2F
    0x824F, 0x8250, 0x8251, 0x8252, 0x8253, 0x8254, 0x8255, 0x8256,  // 30-37
    0x8257, 0x8258, 0x8146, 0x8147, 0x8183, 0x8181, 0x8184, 0x8148,  // 38-3F
    0x8197, 0x8260, 0x8261, 0x8262, 0x8263, 0x8264, 0x8265, 0x8266,  // 40-47
    0x8267, 0x8268, 0x8269, 0x826A, 0x826B, 0x826C, 0x826D, 0x826E,  // 48-4F
    0x826F, 0x8270, 0x8271, 0x8272, 0x8273, 0x8274, 0x8275, 0x8276,  // 50-57
    0x8277, 0x8278, 0x8279, 0x816D, 0x818F, 0x816E, 0x814F, 0x8151,  // 58-5F
    0x8165, 0x8281, 0x8282, 0x8283, 0x8284, 0x8285, 0x8286, 0x8287,  // 60-67
    0x8288, 0x8289, 0x828A, 0x828B, 0x828C, 0x828D, 0x828E, 0x828F,  // 68-6F
    0x8290, 0x8291, 0x8292, 0x8293, 0x8294, 0x8295, 0x8296, 0x8297,  // 70-77
    0x8298, 0x8299, 0x829A, 0x816F, 0x8162, 0x8170, 0x8160,          // 78-7E
};

// Full-width forms of the half-width katakana and marks 0xA1-0xDF.
constexpr uint16_t kKanaToZen[63] = {
    0x8142, 0x8175, 0x8176, 0x8141, 0x8145, 0x8392, 0x8340, 0x8342,  // A1-A8
    0x8344, 0x8346, 0x8348, 0x8383, 0x8385, 0x8387, 0x8362, 0x815B,  // A9-B0
    0x8341, 0x8343, 0x8345, 0x8347, 0x8349, 0x834A, 0x834C, 0x834E,  // B1-B8
    0x8350, 0x8352, 0x8354, 0x8356, 0x8358, 0x835A, 0x835C, 0x835E,  // B9-C0
    0x8360, 0x8363, 0x8365, 0x8367, 0x8369, 0x836A, 0x836B, 0x836C,  // C1-C8
    0x836D, 0x836E, 0x8371, 0x8374, 0x8377, 0x837A, 0x837D, 0x837E,  // C9-D0
    0x8380, 0x8381, 0x8382, 0x8384, 0x8386, 0x8388, 0x8389, 0x838A,  // D1-D8
    0x838B, 0x838C, 0x838D, 0x838F, 0x8393, 0x814A, 0x814B,          // D9-DF
};

constexpr unsigned char kVoicedMark = 0xDE;
constexpr unsigned char kSemiVoicedMark = 0xDF;

// In code page 932 the voiced kana follows its plain kana, the semi-voiced one the next.
inline bool TakesVoicedMark(unsigned char c) { return (c >= 0xB6 && c <= 0xC4) || (c >= 0xCA && c <= 0xCE); }
inline bool TakesSemiVoicedMark(unsigned char c) { return c >= 0xCA && c <= 0xCE; }

// Reverse table: double-byte code -> half-width bytes (one or two), built once.
struct ZenToHanTable {
  // Indexed by (code - 0x8140); codes outside 0x8140-0x83FF have no half-width form.
  static constexpr uint16_t kBase = 0x8140;
  static constexpr size_t kSize = 0x8400 - kBase;
  uint16_t half[kSize] = {};  // 0: none; else low byte first, high byte second (0 = none)

  ZenToHanTable() {
    for (int c = 0x20; c <= 0x7E; ++c) Set(kAsciiToZen[c - 0x20], static_cast<unsigned char>(c), 0);
    for (int c = 0xA1; c <= 0xDF; ++c) Set(kKanaToZen[c - 0xA1], static_cast<unsigned char>(c), 0);
    for (int c = 0xA1; c <= 0xDF; ++c) {
      const auto b = static_cast<unsigned char>(c);
      if (TakesVoicedMark(b)) Set(kKanaToZen[c - 0xA1] + 1, b, kVoicedMark);
      if (TakesSemiVoicedMark(b)) Set(kKanaToZen[c - 0xA1] + 2, b, kSemiVoicedMark);
    }
    Set(0x8167, '"', 0);  // the left double quote folds onto the same half-width quote
  }
  void Set(uint16_t code, unsigned char first, unsigned char second) {
    half[code - kBase] = static_cast<uint16_t>(first | (second << 8));
  }
  uint16_t Find(uint16_t code) const {
    if (code < kBase || static_cast<size_t>(code - kBase) >= kSize) return 0;
    return half[code - kBase];
  }
};

}  // namespace

int JBytePos(const AnsiString& s, int index) { return static_cast<int>(OffsetOf(s, index)) + 1; }

bool JIsTrailByte(const AnsiString& s, int position) {
  if (position < 1 || static_cast<size_t>(position) > s.size()) throw Exception("Illegal Index");
  // The run of lead bytes before position starts on a character boundary, so its
  // members pair up: the byte is a trail byte exactly when the run is odd.
  size_t leads = 0;
  for (size_t i = static_cast<size_t>(position) - 1; i > 0 && IsLeadByte(At(s, i - 1)); --i) ++leads;
  return (leads & 1) != 0;
}

int JLength(const AnsiString& s) {
  int count = 0;
  for (size_t p = 0, n = s.size(); p < n; p += JCharSize(s, p)) ++count;
  return count;
}

AnsiString JCopy(const AnsiString& s, int index, int count) {
  if (s.empty()) return AnsiString();
  int64_t from = index;
  int64_t end = static_cast<int64_t>(index) + count;  // exclusive
  if (from <= 1) {
    from = 1;
    end = std::max<int64_t>(end, 2);  // the first character is always taken
  } else if (end <= from) {
    return AnsiString();
  }
  const size_t a = OffsetOf(s, from);
  const size_t b = Advance(s, a, end - from);
  return s.substr(a, b - a);
}

void JInsert(const AnsiString& sub, AnsiString& s, int index) { s.insert(OffsetOf(s, index), sub); }

void JDelete(AnsiString& s, int index, int count) {
  if (count <= 0) return;
  const size_t a = OffsetOf(s, index);
  if (a >= s.size()) return;
  const size_t b = Advance(s, a, count);
  s.erase(a, b - a);
}

int JPos(const AnsiString& sub, const AnsiString& s) {
  const size_t m = sub.size(), n = s.size();
  if (m == 0 || m > n) return 0;
  int number = 1;
  for (size_t p = 0; p + m <= n; p += JCharSize(s, p), ++number) {
    if (s[p] == sub[0] && std::memcmp(s.data() + p, sub.data(), m) == 0) return number;
  }
  return 0;
}

AnsiString JCutAtDelimiter(AnsiString& s, const AnsiString& delimiters) {
  AnsiString head;
  if (s.empty()) return head;
  if (!delimiters.empty()) {
    // Only character starts are candidates: a trail byte equal to a delimiter never splits.
    for (size_t p = 0, n = s.size(); p < n; p += JCharSize(s, p)) {
      if (delimiters.find(s[p]) != AnsiString::npos) {
        head = s.substr(0, p);
        s.erase(0, p + 1);
        return head;
      }
    }
  }
  head.swap(s);
  return head;
}

void JTrimLeft(AnsiString& s) {
  size_t p = 0;
  const size_t n = s.size();
  for (;;) {
    if (p < n && At(s, p) == 0x20) {
      p += 1;
    } else if (p + 1 < n && At(s, p) == 0x81 && At(s, p + 1) == 0x40) {
      p += 2;
    } else {
      break;
    }
  }
  s.erase(0, p);
}

void JTrimRight(AnsiString& s) {
  // One forward walk: keep everything up to the end of the last character that is not
  // a blank of either width.
  size_t keep = 0;
  for (size_t p = 0, n = s.size(); p < n;) {
    const size_t len = JCharSize(s, p);
    const bool blank = len == 1 ? At(s, p) == 0x20 : (At(s, p) == 0x81 && At(s, p + 1) == 0x40);
    p += len;
    if (!blank) keep = p;
  }
  s.resize(keep);
}

AnsiString JTrim(const AnsiString& s) {
  AnsiString r = s;
  JTrimLeft(r);
  JTrimRight(r);
  return r;
}

int JCharAt(const AnsiString& s, int index) {
  const size_t p = OffsetOf(s, index);
  if (p >= s.size()) return 0;
  if (JCharSize(s, p) == 2) return (At(s, p) << 8) | At(s, p + 1);
  return At(s, p);
}

AnsiString JFixStr(const AnsiString& s) {
  size_t leads = 0;
  for (size_t i = s.size(); i > 0 && IsLeadByte(At(s, i - 1)); --i) ++leads;
  if (leads & 1) return s.substr(0, s.size() - 1);
  return s;
}

AnsiString HanToZen(const AnsiString& s) {
  AnsiString out;
  out.reserve(s.size() * 2);
  const size_t n = s.size();
  for (size_t p = 0; p < n; ++p) {
    const unsigned char c = At(s, p);
    if (IsLeadByte(c)) {
      // A double-byte character passes whole; a lead byte cut off at the end stays alone.
      out.push_back(static_cast<char>(c));
      if (p + 1 < n) out.push_back(s[++p]);
    } else if (c >= 0x20 && c <= 0x7E) {
      PutCode(out, kAsciiToZen[c - 0x20]);
    } else if (c >= 0xA1 && c <= 0xDF) {
      const unsigned char next = p + 1 < n ? At(s, p + 1) : 0;
      uint16_t code = kKanaToZen[c - 0xA1];
      if (next == kVoicedMark && TakesVoicedMark(c)) {
        code += 1;
        ++p;
      } else if (next == kSemiVoicedMark && TakesSemiVoicedMark(c)) {
        code += 2;
        ++p;
      }
      PutCode(out, code);
    }
    // Control bytes, 0x7F, 0x80, 0xA0 and 0xFD-0xFF have no full-width form: dropped.
  }
  return out;
}

AnsiString ZenToHan(const AnsiString& s) {
  static const ZenToHanTable table;
  AnsiString out;
  out.reserve(s.size());
  for (size_t p = 0, n = s.size(); p < n;) {
    if (JCharSize(s, p) == 1) {
      out.push_back(s[p++]);
      continue;
    }
    const uint16_t half = table.Find(static_cast<uint16_t>((At(s, p) << 8) | At(s, p + 1)));
    p += 2;
    if (half == 0) continue;  // no half-width form: dropped
    out.push_back(static_cast<char>(half & 0xFF));
    if (half >> 8) out.push_back(static_cast<char>(half >> 8));
  }
  return out;
}

}  // namespace vell
