// Shift-JIS bytes: the lead-byte test and the character walk every reader of game text uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vell {

// Shift-JIS lead byte (0x81-0x9F, 0xE0-0xFC).
inline bool IsSjisLeadByte(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Bytes of the character at s[i]: 2 for a lead byte followed by a trail byte, else 1 (a lead
// byte at the very end stands alone).
inline size_t SjisCharLen(std::string_view s, size_t i) {
  return IsSjisLeadByte(static_cast<uint8_t>(s[i])) && i + 1 < s.size() ? 2 : 1;
}

}  // namespace vell
