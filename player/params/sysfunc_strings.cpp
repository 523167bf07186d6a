// String rows. Byte-counting functions still never split a double-byte character where
// they look for a delimiter: a trail byte equal to "\" or "." is not one.
#include <algorithm>
#include <climits>
#include <cstring>

#include "common/hash.h"
#include "player/params/sysfunc_internal.h"
#include "common/jconvert.h"

namespace vell {
namespace {

// Zero padding beyond this is not text anyone wants; it only costs memory.
constexpr int32_t kMaxDigits = 255;
// Largest string StringOfChar builds.
constexpr size_t kMaxRepeat = size_t{16} << 20;

// Converts to unsigned char so tests such as <= 0x20 and IsLeadByte see bytes 0x80 and above as
// large values, whatever the signedness of char.
inline unsigned char At(const AnsiString& s, size_t i) { return static_cast<unsigned char>(s[i]); }

// True when the 0-based byte i is a one-byte character (not a lead or a trail byte).
bool IsSingleByteAt(const AnsiString& s, size_t i) {
  if (i >= s.size()) return false;
  // JIsTrailByte is passed the 1-based position i + 1. A byte that finishes a double-byte
  // character is rejected here even when its value is a lead-byte value or a delimiter.
  if (JIsTrailByte(s, static_cast<int>(i) + 1)) return false;
  return !IsLeadByte(At(s, i));
}

// 0-based position of the last one-byte character that is in delims, or npos.
size_t LastDelimiter(const AnsiString& s, const char* delims) {
  // Walks whole characters from the start, stepping by JCharSize, so a trail byte is never tested
  // as a delimiter. Each later match overwrites found, which leaves the last one. For "a\b\c" with
  // delims "\\", found ends at 3.
  size_t found = AnsiString::npos;
  for (size_t p = 0, n = s.size(); p < n; p += JCharSize(s, p))
    if (JCharSize(s, p) == 1 && !IsLeadByte(At(s, p)) && std::strchr(delims, s[p]) && s[p] != '\0') found = p;
  return found;
}

// Only one-byte characters in 'a'..'z' change. Each double-byte character is stepped over whole,
// so a trail byte that falls in that range keeps its case.
AnsiString AnsiUpperCase(const AnsiString& s) {
  AnsiString r = s;
  for (size_t p = 0, n = r.size(); p < n; p += JCharSize(r, p))
    if (JCharSize(r, p) == 1 && r[p] >= 'a' && r[p] <= 'z') r[p] = static_cast<char>(r[p] - 'a' + 'A');
  return r;
}

// Byte comparison: the difference of the first differing bytes, else of the lengths.
int32_t CompareBytes(const AnsiString& a, const AnsiString& b) {
  // Bytes are compared as unsigned values through At. For "ab" against "ac" the result is 'b' -
  // 'c' = -1.
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<int32_t>(At(a, i)) - static_cast<int32_t>(At(b, i));
  // With no differing byte, the length difference decides. "ab" against "abc" gives -1. The
  // subtraction is widened to 64 bits and clamped so that it cannot wrap an int32_t.
  return static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(a.size()) - static_cast<int64_t>(b.size()), INT_MIN, INT_MAX));
}

// Byte window [index, index + count) of s, 1-based, clamped.
AnsiString ByteCopy(const AnsiString& s, int64_t index, int64_t count) {
  // For "abcdef", index 3 and count 10: count becomes min(10, 6 - 3 + 1) = 4, and the result is
  // "cdef". An index below 1 is treated as 1.
  const int64_t len = static_cast<int64_t>(s.size());
  if (index < 1) index = 1;
  if (index > len || count <= 0) return AnsiString();
  count = std::min(count, len - index + 1);
  return s.substr(static_cast<size_t>(index - 1), static_cast<size_t>(count));
}

// Replaces sub by with in s at character starts only; case-insensitive for ASCII letters
// when asked (lowering keeps every byte position).
AnsiString Replace(const AnsiString& s, const AnsiString& sub, const AnsiString& with, bool all, bool ignore_case) {
  // An empty pattern would match at every position, so the input is returned unchanged.
  if (sub.empty()) return s;
  // The lowered copies are used only for matching. Text is always copied out of the original s, so
  // bytes that are not replaced keep their case.
  const AnsiString hay = ignore_case ? AnsiLowerCase(s) : s;
  const AnsiString needle = ignore_case ? AnsiLowerCase(sub) : sub;
  AnsiString out;
  size_t copied = 0;
  // p only ever lands on character starts: it steps by JCharSize on a miss and past the whole
  // needle on a hit. A match beginning on a trail byte is therefore never found, and replaced text
  // is never searched again.
  for (size_t p = 0, n = s.size(); p + needle.size() <= n;) {
    if (hay.compare(p, needle.size(), needle) == 0) {
      out.append(s, copied, p - copied);
      out += with;
      p += needle.size();
      copied = p;
      if (!all) break;
    } else {
      p += JCharSize(s, p);
    }
  }
  // Copies whatever follows the last replacement. With no match this is all of s.
  out.append(s, copied, AnsiString::npos);
  return out;
}

}  // namespace

void TSysFuncMan::CallString(Ctx& c) {
  TCustomParam& d = c.dest;
  switch (c.number) {
    case SF_IntToStr: {
      if (c.Has(1)) {
        // The precision in %.*d zero-pads to at least digits digits, so 7 with 3 gives "007".
        // Negative digit counts become 0, and counts above kMaxDigits become kMaxDigits.
        const int32_t digits = std::clamp(c.Int(1), 0, kMaxDigits);
        d.SetStr(Format("%.*d", static_cast<int>(digits), static_cast<int>(c.Int(0))));
      } else {
        d.SetStr(Format("%d", static_cast<int>(c.Int(0))));
      }
      return;
    }
    case SF_IntToHex: {
      const int32_t digits = std::clamp(c.Int(1), 0, kMaxDigits);
      // The value is formatted as unsigned, so a negative number prints as its 32-bit two's
      // complement: -1 gives "FFFFFFFF".
      d.SetStr(Format("%.*X", static_cast<int>(digits), static_cast<unsigned>(c.Int(0))));
      return;
    }
    // Byte length, capped at INT_MAX so that it fits the integer result.
    case SF_Length: d.SetInt(static_cast<int32_t>(std::min<size_t>(c.Str(0).size(), INT_MAX))); return;
    case SF_JLength: d.SetInt(JLength(c.Str(0))); return;
    // When the count is left out it defaults to INT_MAX, which ByteCopy trims to "the rest of the
    // string".
    case SF_Copy: d.SetStr(ByteCopy(c.Str(0), c.Int(1), c.Int(2, INT_MAX))); return;
    case SF_JCopy: d.SetStr(JCopy(c.Str(0), c.Int(1), c.Int(2, INT_MAX))); return;
    case SF_Delete:
    case SF_JDelete: {
      TCustomParam* var = c.Writable(0);
      const int32_t index = c.Int(1);
      const int32_t count = c.Int(2, INT_MAX);
      if (!var) return;
      AnsiString s = var->AsStr();
      if (c.number == SF_JDelete) {
        JDelete(s, index, count);
      } else {
        const int64_t len = static_cast<int64_t>(s.size());
        // An index outside 1..length, or a count of zero or less, leaves the variable untouched.
        // "abcdef" with 2 and 3 erases "bcd" and leaves "aef".
        if (index < 1 || index > len || count <= 0) return;
        s.erase(static_cast<size_t>(index - 1), static_cast<size_t>(std::min<int64_t>(count, len - index + 1)));
      }
      var->SetStr(s);
      return;
    }
    case SF_Insert:
    case SF_JInsert: {
      const AnsiString sub = c.Str(0);
      TCustomParam* var = c.Writable(1);
      const int32_t index = c.Int(2);
      if (!var) return;
      AnsiString s = var->AsStr();
      if (c.number == SF_JInsert) {
        JInsert(sub, s, index);
      } else {
        // The index is clamped to 1..size+1: 0 or less inserts at the front, and anything past the
        // end appends.
        const int64_t at = std::clamp<int64_t>(index, 1, static_cast<int64_t>(s.size()) + 1);
        s.insert(static_cast<size_t>(at - 1), sub);
      }
      var->SetStr(s);
      return;
    }
    case SF_CompareStr: d.SetInt(CompareBytes(c.Str(0), c.Str(1))); return;
    case SF_CompareText: d.SetInt(AnsiCompareText(c.Str(0), c.Str(1))); return;
    case SF_Pos: {
      const AnsiString sub = c.Str(0), s = c.Str(1);
      // An empty substring yields 0 rather than 1. Otherwise the 0-based find result is made
      // 1-based: Pos("lo", "hello") is 4.
      const size_t p = sub.empty() ? AnsiString::npos : s.find(sub);
      d.SetInt(p == AnsiString::npos ? 0 : static_cast<int32_t>(p + 1));
      return;
    }
    case SF_JPos: d.SetInt(JPos(c.Str(0), c.Str(1))); return;
    case SF_Trim: {
      const AnsiString s = c.Str(0);
      // Strips bytes up to 0x20 (space and control characters) from both ends. b is never moved
      // below a, so an all-blank string gives "".
      size_t a = 0, b = s.size();
      while (a < b && At(s, a) <= 0x20) ++a;
      while (b > a && At(s, b - 1) <= 0x20) --b;
      d.SetStr(s.substr(a, b - a));
      return;
    }
    case SF_JTrim: d.SetStr(JTrim(c.Str(0))); return;
    case SF_FixStr: d.SetStr(JFixStr(c.Str(0))); return;
    case SF_LowerCase: d.SetStr(AnsiLowerCase(c.Str(0))); return;
    case SF_UpperCase: d.SetStr(AnsiUpperCase(c.Str(0))); return;
    case SF_ExtractFilePath:
    case SF_ExtractFileName: {
      const AnsiString s = c.Str(0);
      // Both '\' and ':' end the directory part. For "C:\a\b.txt" the last one is at 0-based 4, so
      // cut is 5. The path is "C:\a\" and the name is "b.txt".
      const size_t p = LastDelimiter(s, "\\:");
      const size_t cut = p == AnsiString::npos ? 0 : p + 1;
      d.SetStr(c.number == SF_ExtractFilePath ? s.substr(0, cut) : s.substr(cut));
      return;
    }
    case SF_ExtractFileExt: {
      const AnsiString s = c.Str(0);
      const size_t p = LastDelimiter(s, ".\\:");
      // A '.' counts only when it comes after the last '\' or ':'. So "d.x\f" has no extension,
      // while "f.tar.gz" gives ".gz".
      d.SetStr(p != AnsiString::npos && s[p] == '.' ? s.substr(p) : AnsiString());
      return;
    }
    case SF_ChangeFileExt: {
      const AnsiString s = c.Str(0), ext = c.Str(1);
      size_t p = LastDelimiter(s, ".\\:");
      // Without a '.' in the last path part, ext is appended. "d.x\f" with ".txt" becomes
      // "d.x\f.txt".
      if (p == AnsiString::npos || s[p] != '.') p = s.size();
      d.SetStr(s.substr(0, p) + ext);
      return;
    }
    case SF_IsPathDelimiter: {
      const AnsiString s = c.Str(0);
      const int32_t i = c.Int(1);
      // The index is 1-based. A '\' that is the trail byte of a double-byte character gives false.
      d.SetFlag(i >= 1 && static_cast<size_t>(i) <= s.size() && s[i - 1] == '\\' && IsSingleByteAt(s, i - 1));
      return;
    }
    case SF_AddBackSlash: {
      AnsiString s = c.Str(0);
      // A final '\' that is only a trail byte does not count, so one more '\' is added.
      if (s.empty() || s.back() != '\\' || !IsSingleByteAt(s, s.size() - 1)) s += '\\';
      d.SetStr(s);
      return;
    }
    case SF_IsDelimiter: {
      const AnsiString delims = c.Str(0), s = c.Str(1);
      const int32_t i = c.Int(2);
      d.SetFlag(i >= 1 && static_cast<size_t>(i) <= s.size() && IsSingleByteAt(s, i - 1) &&
                delims.find(s[i - 1]) != AnsiString::npos);
      return;
    }
    case SF_StringOfChar: {
      const AnsiString s = c.Str(0);
      const int32_t n = c.Int(1);
      AnsiString r;
      if (n > 0 && !s.empty()) {
        // The limit is checked before any memory is reserved. "ab" with 3 gives "ababab", and any
        // n of 0 or less gives "".
        if (s.size() * static_cast<size_t>(n) > kMaxRepeat) throw Exception("StringOfChar: result too long");
        r.reserve(s.size() * static_cast<size_t>(n));
        for (int32_t k = 0; k < n; ++k) r += s;
      }
      d.SetStr(r);
      return;
    }
    case SF_StringReplace:
      // Both flags default to false: only the first match is replaced, and matching is
      // case-sensitive.
      d.SetStr(Replace(c.Str(0), c.Str(1), c.Str(2), c.Flag(3, false), c.Flag(4, false)));
      return;
    case SF_HanToZen: d.SetStr(HanToZen(c.Str(0))); return;
    case SF_ZenToHan: d.SetStr(ZenToHan(c.Str(0))); return;
    case SF_AddDelimiter: {
      AnsiString s = c.Str(0);
      const AnsiString delim = c.Str(1);
      if (delim.empty()) {
        d.SetStr(s);
        return;
      }
      // Ends with delim only when delim starts on a character boundary there.
      bool ends = s.size() >= delim.size() && s.compare(s.size() - delim.size(), delim.size(), delim) == 0;
      // The delimiter counts as already present only when its first byte is not a trail byte.
      // Otherwise delim's bytes would merely finish a double-byte character, and delim is
      // appended.
      if (ends && s.size() > delim.size()) ends = !JIsTrailByte(s, static_cast<int>(s.size() - delim.size()) + 1);
      if (!ends) s += delim;
      d.SetStr(s);
      return;
    }
    case SF_StrToIntDef: {
      int32_t v = 0;
      // If the text does not parse, the result is argument 1, not 0.
      d.SetInt(ParamTryStrToInt(c.Str(0), v) ? v : c.Int(1));
      return;
    }
    case SF_StrToFloatDef: {
      Extended v = 0;
      d.SetFloat(ParamTryStrToFloat(c.Str(0), v) ? v : c.Float(1));
      return;
    }
    // Only the low 8 bits are kept, so 321 gives byte 65.
    case SF_Chr: d.SetStr(AnsiString(1, static_cast<char>(c.Int(0) & 0xFF))); return;
    case SF_Ord: {
      const AnsiString s = c.Str(0);
      // The first byte is read as unsigned (0..255). An empty string gives 0.
      d.SetInt(s.empty() ? 0 : At(s, 0));
      return;
    }
    default: return;
  }
}

}  // namespace vell
