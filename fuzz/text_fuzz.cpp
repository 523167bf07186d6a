// Every helper accepts any bytes and any index; cuts never split or invent bytes.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/jconvert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vell;
  // The first 8 bytes become index and count in host byte order; shorter inputs are not tested.
  if (size < 8) return 0;
  int32_t index, count;
  std::memcpy(&index, data, 4);
  std::memcpy(&count, data + 4, 4);
  std::string rest(reinterpret_cast<const char*>(data + 8), size - 8);
  // The bytes before the first NUL are the string; those after it are the needle. Without a NUL
  // the needle is a single backslash, so insert, search and cut always get a non-empty needle.
  const size_t cut = rest.find('\0');
  const std::string s = rest.substr(0, cut);
  const std::string sub = cut == std::string::npos ? std::string("\\") : rest.substr(cut + 1);

  const int len = JLength(s);
  // A character count can never exceed the byte count.
  if (len < 0 || static_cast<size_t>(len) > s.size()) __builtin_trap();
  const int pos = JBytePos(s, index);
  // The byte position is 1-based, and one past the end is allowed for an index beyond the last
  // character.
  if (pos < 1 || static_cast<size_t>(pos) > s.size() + 1) __builtin_trap();
  const std::string piece = JCopy(s, index, count);
  if (s.find(piece) == std::string::npos) __builtin_trap();
  // Cutting at a character and joining gives the string back.
  if (index >= 1 && index < INT_MAX && JCopy(s, 1, index) + JCopy(s, index + 1, INT_MAX) != s) __builtin_trap();
  if (index >= 1 && index <= static_cast<int>(s.size())) (void)JIsTrailByte(s, index);

  std::string t = s;
  JInsert(sub, t, index);
  // Insertion adds exactly the needle's bytes whatever the index, even one out of range.
  if (t.size() != s.size() + sub.size()) __builtin_trap();
  JDelete(t, index, count);
  const int found = JPos(sub, s);
  if (found < 0 || found > len) __builtin_trap();
  (void)JCharAt(s, index);
  (void)JTrim(s);
  (void)JFixStr(s);
  std::string fields = s;
  size_t guard = 0;
  while (!fields.empty() && ++guard <= s.size() + 1) (void)JCutAtDelimiter(fields, sub);
  if (!fields.empty()) __builtin_trap();
  const std::string zen = HanToZen(s);
  // The full-width form at most doubles the byte count.
  if (zen.size() > s.size() * 2) __builtin_trap();
  (void)ZenToHan(zen);
  (void)ZenToHan(s);
  return 0;
}
