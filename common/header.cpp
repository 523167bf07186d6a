#include "common/header.h"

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
    long double m = std::frexp(std::fabs(value), &e);  // m in [0.5, 1)
    int biased = e - 1 + 16383;
    if (biased <= 0) {  // denormal in the 80-bit format
      m = std::ldexp(m, biased - 1);
      biased = 0;
    }
    mant = static_cast<uint64_t>(std::ldexp(m, 64));
    exp = static_cast<uint16_t>(biased);
  }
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
  if (exp == 0x7FFF) {
    v = (mant << 1) ? NAN : INFINITY;
  } else {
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
  if (size == 0) {
    src.SetPosition(0);
    size = src.Size();
  }
  if (size <= 0) return 0;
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
  while (left > 0) {
    int64_t n = std::min<int64_t>(left, want);
    src.ReadBuffer(buf.data(), n);
    dest.WriteBuffer(buf.data(), n);
    left -= n;
  }
  return size;
}

}  // namespace vell
