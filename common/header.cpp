/*
 * Writes and reads values on streams in a fixed little-endian layout, and implements the small
 * shared containers. Each Read function consumes exactly what its Write counterpart produced. That
 * is 4 bytes for an int, 8 for an int64, 10 for an extended float, 1 for a byte or bool, and a
 * 4-byte count plus raw bytes for a string. The extended float either copies the native x87 bytes
 * or is packed by hand with frexp and ldexp. CopyStream copies directly from a memory stream's
 * buffer, or through a scratch buffer that shrinks until it can be allocated.
 */
#include "common/header.h"
#include "common/sjis.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

namespace vell {

void ExtendedToBytes(Extended value, uint8_t out[10]) {
#if LDBL_MANT_DIG == 64 && (defined(__x86_64__) || defined(__i386__))
  std::memcpy(out, &value, 10);
#else
  std::memset(out, 0, 10);
  uint16_t sign = std::signbit(value) ? 0x8000 : 0;
  uint64_t mant = 0;
  uint16_t exp = 0;
  if (std::isnan(value)) {
    exp = 0x7FFF;
    mant = 0xC000000000000000ull;
  } else if (std::isinf(value)) {
    exp = 0x7FFF;
    mant = 0x8000000000000000ull;
  } else if (value != 0) {
    int e = 0;
    // frexp gives m*2^e with m in [0.5, 1), so the unbiased exponent is e-1. Example: 1.0 gives
    // m=0.5, e=1, biased 16383 (0x3FFF), and mantissa 0.5*2^64 = 0x8000000000000000, the explicit
    // integer bit.
    long double m = std::frexp(std::fabs(value), &e);  // m in [0.5, 1)
    int biased = e - 1 + 16383;
    // Exponent field 0 means 2^-16382 with no integer bit, so m is shifted right by 1-biased extra
    // places.
    if (biased <= 0) {  // denormal in the 80-bit format
      m = std::ldexp(m, biased - 1);
      biased = 0;
    }
    mant = static_cast<uint64_t>(std::ldexp(m, 64));
    exp = static_cast<uint16_t>(biased);
  }
  // Mantissa fills bytes 0-7; the exponent word, with the sign in its top bit, fills bytes 8-9.
  exp |= sign;
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(mant >> (8 * i));
  out[8] = static_cast<uint8_t>(exp);
  out[9] = static_cast<uint8_t>(exp >> 8);
#endif
}

Extended BytesToExtended(const uint8_t in[10]) {
#if LDBL_MANT_DIG == 64 && (defined(__x86_64__) || defined(__i386__))
  Extended v;
  std::memcpy(&v, in, 10);
  // Pseudo-denormals, unnormals and the like load as whatever the FPU makes of them; never
  // trap: the value is only data here.
  return v;
#else
  uint64_t mant = 0;
  for (int i = 0; i < 8; ++i) mant |= static_cast<uint64_t>(in[i]) << (8 * i);
  uint16_t se = static_cast<uint16_t>(in[8] | (in[9] << 8));
  bool neg = se & 0x8000;
  int exp = se & 0x7FFF;
  long double v;
  // Any mantissa bit below the integer bit gives NaN; none gives infinity.
  if (exp == 0x7FFF) {
    v = (mant << 1) ? NAN : INFINITY;
  } else {
    // Value = mantissa * 2^(exp-16383-63); a zero exponent field is read as 1, the denormal scale.
    // Example: 0x3FFF with mantissa 2^63 gives exactly 1.
    v = std::ldexp(static_cast<long double>(mant), (exp == 0 ? 1 : exp) - 16383 - 63);
  }
  return neg ? -v : v;
#endif
}

void WriteString(TStream& s, const std::string& value) {
  WriteInt(s, static_cast<int32_t>(value.size()));
  if (!value.empty()) s.WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
}

std::string ReadString(TStream& s) {
  int32_t n = ReadInt(s);
  if (n <= 0) return std::string();
  // Refuse counts beyond the stream's end before allocating them.
  int64_t left = s.Size() - s.Position();
  // Example: a count of 100 with 40 bytes left throws before the string is allocated.
  if (n > left) throw EReadError("Stream read error");
  std::string out(static_cast<size_t>(n), '\0');
  s.ReadBuffer(out.data(), n);
  return out;
}

void WriteInt(TStream& s, int32_t value) {
  uint8_t b[4];
  uint32_t u = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(u >> (8 * i));
  s.WriteBuffer(b, 4);
}

int32_t ReadInt(TStream& s) {
  uint8_t b[4];
  s.ReadBuffer(b, 4);
  // The top byte is widened to unsigned so that shifting into bit 31 stays defined.
  return static_cast<int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24));
}

void WriteByte(TStream& s, uint8_t value) { s.WriteBuffer(&value, 1); }

uint8_t ReadByte(TStream& s) {
  uint8_t b;
  s.ReadBuffer(&b, 1);
  return b;
}

void WriteBool(TStream& s, bool value) { WriteByte(s, value ? 1 : 0); }
bool ReadBool(TStream& s) { return ReadByte(s) != 0; }

void WriteInt64(TStream& s, int64_t value) {
  uint8_t b[8];
  uint64_t u = static_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(u >> (8 * i));
  s.WriteBuffer(b, 8);
}

int64_t ReadInt64(TStream& s) {
  uint8_t b[8];
  s.ReadBuffer(b, 8);
  uint64_t u = 0;
  for (int i = 0; i < 8; ++i) u |= static_cast<uint64_t>(b[i]) << (8 * i);
  return static_cast<int64_t>(u);
}

void WriteExtended(TStream& s, Extended value) {
  uint8_t b[10];
  ExtendedToBytes(value, b);
  s.WriteBuffer(b, 10);
}

Extended ReadExtended(TStream& s) {
  uint8_t b[10];
  s.ReadBuffer(b, 10);
  return BytesToExtended(b);
}

int64_t CopyStream(TStream& dest, TStream& src, int64_t size) {
  // Size 0 rewinds and copies the whole source. A negative size, or an empty source, copies
  // nothing and returns 0.
  if (size == 0) {
    src.SetPosition(0);
    size = src.Size();
  }
  if (size <= 0) return 0;
  // A memory stream is written straight from its buffer at the current position after a bounds
  // check, then advanced as a read would.
  if (src.IsMemory()) {
    auto& mem = static_cast<TMemoryStream&>(src);
    int64_t pos = src.Position();
    if (pos + size > src.Size()) throw EReadError("Stream read error");
    dest.WriteBuffer(mem.Memory() + pos, size);
    src.Seek(size, SeekOrigin::Current);
    return size;
  }
  // Buffer of min(size, 10 MiB), lowered by 1 MiB while it cannot be allocated.
  int64_t want = std::min<int64_t>(size, 10485760);
  std::vector<uint8_t> buf;
  for (;;) {
    try {
      buf.resize(static_cast<size_t>(want));
      break;
    } catch (const std::bad_alloc&) {
      want -= 1048576;
      if (want <= 0) throw;
    }
  }
  int64_t left = size;
  // Example: 25 MiB through a 10 MiB buffer moves 10, 10 and 5 MiB.
  while (left > 0) {
    int64_t n = std::min<int64_t>(left, want);
    src.ReadBuffer(buf.data(), n);
    dest.WriteBuffer(buf.data(), n);
    left -= n;
  }
  return size;
}

// ---- Shared containers

int32_t TIntList::Get(int32_t index) const {
  if (index < 0 || index >= Count()) throw Exception("Error:TIntList.GetInt");
  return items_[static_cast<size_t>(index)];
}

void TIntList::Set(int32_t index, int32_t value) {
  if (index < 0) throw Exception("Error:TIntList.SetInt");
  // Example: Set(5, 7) on an empty list gives [0,0,0,0,0,7].
  if (index >= Count()) items_.resize(static_cast<size_t>(index) + 1, 0);
  items_[static_cast<size_t>(index)] = value;
}

int32_t TIntList::Add(int32_t value) {
  items_.push_back(value);
  return Count() - 1;
}

int32_t TIntList::IndexOf(int32_t value) const {
  auto it = std::find(items_.begin(), items_.end(), value);
  return it == items_.end() ? -1 : static_cast<int32_t>(it - items_.begin());
}

void TIntList::Delete(int32_t index) {
  if (index >= 0 && index < Count()) items_.erase(items_.begin() + index);
}

int32_t TExtendedList::Add(Extended value) {
  items_.push_back(value);
  return Count() - 1;
}

Extended TExtendedList::Get(int32_t index) const {
  return (index >= 0 && index < Count()) ? items_[static_cast<size_t>(index)] : 0;
}

void TExtendedList::Sort(bool descending) {
  // A merge sort: safe with NaN, which compares equal to everything and would break the
  // ordering contract std::sort relies on.
  auto cmp = [descending](Extended a, Extended b) {
    int c = a < b ? -1 : (a > b ? 1 : 0);
    return descending ? -c : c;
  };
  std::vector<Extended> tmp(items_.size());
  const size_t n = items_.size();
  // Bottom-up passes merge runs of width 1, 2, 4, ... from items_ into tmp, then swap. Every pass
  // writes all n slots, so no stale value survives the swap. Empty and one-element lists are left
  // untouched.
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      // The right element is taken only when it orders strictly first, which keeps equal values
      // and NaN in their original order.
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) tmp[k++] = cmp(items_[j], items_[i]) < 0 ? items_[j++] : items_[i++];
      while (i < mid) tmp[k++] = items_[i++];
      while (j < hi) tmp[k++] = items_[j++];
    }
    items_.swap(tmp);
  }
}

static bool IsLead(uint8_t c) { return IsSjisLeadByte(c); }

void TTabStrings::SetText(const std::string& s) {
  Clear();
  const size_t n = s.size();
  size_t start = 0, i = 0;
  while (i < n) {
    auto c = static_cast<uint8_t>(s[i]);
    // Example: "a\tb\t" gives ["a","b"] and "\t\tx" gives ["","","x"]: each separator ends one
    // element, empty ones included.
    if (c == static_cast<uint8_t>(Separator)) {
      items_.emplace_back(s, start, i - start);
      start = ++i;
    } else if (IsLead(c) && i + 1 < n) {
      i += 2;
    } else {
      ++i;
    }
  }
  if (start < n) items_.emplace_back(s, start, n - start);
}

std::string TTabStrings::Get(int32_t index) const {
  return (index >= 0 && index < Count()) ? items_[static_cast<size_t>(index)] : std::string();
}

void TClipList::Add(const TRect& rect) {
  TRect r = rect;
  // Dropped before Changed is touched.
  if (r.Empty()) return;
  for (;;) {
    bool merged = false;
    for (size_t k = 0; k < items_.size(); ++k) {
      const TRect e = items_[k];
      // Near unless one lies more than kNear pixels beyond the other on some side. Example:
      // (0,0,10,10) and (25,0,30,10) are near since 10+20 >= 25, and they merge into (0,0,30,10).
      bool near = !(e.Right + kNear < r.Left || e.Bottom + kNear < r.Top || r.Right < e.Left - kNear ||
                    r.Bottom < e.Top - kNear);
      if (!near) continue;
      // Covered by an existing rectangle: returns without appending.
      if (r.Left >= e.Left && r.Top >= e.Top && r.Right <= e.Right && r.Bottom <= e.Bottom) return;
      Delete(static_cast<int32_t>(k));
      r = TRect{std::min(r.Left, e.Left), std::min(r.Top, e.Top), std::max(r.Right, e.Right),
                std::max(r.Bottom, e.Bottom)};
      merged = true;
      // The scan restarts because the grown rectangle may now reach rectangles it missed.
      break;
    }
    if (!merged) break;
  }
  items_.push_back(r);
  Changed = true;
}

TRect TClipList::Get(int32_t index) const {
  return (index >= 0 && index < Count()) ? items_[static_cast<size_t>(index)] : TRect{};
}

void TClipList::Delete(int32_t index) {
  if (index < 0 || index >= Count()) return;
  items_.erase(items_.begin() + index);
  Changed = true;
}

void TClipList::Clear() {
  items_.clear();
  Changed = true;
}

}  // namespace vell
