// Small standard MIDI files written byte by byte for the tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vell::test {

using Bytes = std::vector<uint8_t>;

inline void Put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

// Writes 7-bit groups, least significant first, setting the high bit on every group but the
// lowest, then emits them in reverse; 200 gives 0x81 0x48. Five bytes hold any 32-bit value.
inline void PutVlq(Bytes& b, uint32_t v) {
  uint8_t tmp[5];
  int n = 0;
  tmp[n++] = v & 0x7F;
  while (v >>= 7) tmp[n++] = static_cast<uint8_t>(0x80 | (v & 0x7F));
  while (n) b.push_back(tmp[--n]);
}

// The header length is always 6; format, track count and division go out as 16-bit big-endian
// values, keeping only their low 16 bits.
inline Bytes Header(int format, int tracks, int division) {
  Bytes b = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
  b.push_back(static_cast<uint8_t>(format >> 8));
  b.push_back(static_cast<uint8_t>(format));
  b.push_back(static_cast<uint8_t>(tracks >> 8));
  b.push_back(static_cast<uint8_t>(tracks));
  b.push_back(static_cast<uint8_t>(division >> 8));
  b.push_back(static_cast<uint8_t>(division));
  return b;
}

// The tag must have at least four characters; the length field is the body size, big-endian.
inline Bytes Chunk(const char* tag, const Bytes& body) {
  Bytes b(tag, tag + 4);
  Put32(b, static_cast<uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

inline Bytes Track(const Bytes& body) { return Chunk("MTrk", body); }

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Delta time zero, then the end-of-track meta event with no data.
inline const Bytes kEndOfTrack = {0x00, 0xFF, 0x2F, 0x00};

// Uppercase byte pairs joined by single spaces, the form the recording file uses; empty input
// gives an empty string.
inline std::string Hex(const std::vector<uint8_t>& m) {
  static const char k[] = "0123456789ABCDEF";
  std::string s;
  for (uint8_t c : m) {
    if (!s.empty()) s += ' ';
    s += k[c >> 4];
    s += k[c & 15];
  }
  return s;
}

}  // namespace vell::test
