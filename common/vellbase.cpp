/*
 * Converts text between UTF-8 and code page 932 with iconv, and formats printf-style text into
 * std::string. Both converters return pure-ASCII input unchanged and pass the rest to Convert,
 * which drains iconv through a fixed 4 KiB buffer and puts '?' in place of bytes it cannot map.
 * FormatV first formats into a 256-byte stack buffer, and formats a second time from a copy of the
 * argument list only when the result is longer. Format is the variadic front end of FormatV.
 */
#include "common/vellbase.h"
#include "common/sjis.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>

namespace vell {
namespace {

// iconv conversion with '?' for unmappable input; a private descriptor per call keeps it
// usable from any thread.
std::string Convert(const char* to, const char* from, const std::string& in, size_t max_in_char) {
  iconv_t cd = iconv_open(to, from);
  // When iconv cannot open this pair of encodings, the input comes back unchanged instead of an
  // error.
  if (cd == reinterpret_cast<iconv_t>(-1)) return in;
  std::string out;
  out.reserve(in.size() * 2 + 4);
  char buf[4096];
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof buf;
    size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buf, dst - buf);
    if (r == static_cast<size_t>(-1)) {
      // E2BIG only means buf filled up; its bytes were already appended, so the loop goes on with
      // an empty buffer.
      if (errno == E2BIG) continue;
      // Invalid or incomplete sequence: emit '?' and skip one character's worth.
      out.push_back('?');
      size_t skip = 1;
      unsigned char c = static_cast<unsigned char>(*src);
      // max_in_char names the source encoding: 2 for CP932 input, 4 for UTF-8 input. For UTF-8 the
      // skip follows the lead byte, so 0xE3 skips 3 bytes, cut down to what is left.
      if (max_in_char == 2) {  // Shift-JIS lead byte
        if (IsSjisLeadByte(c) && left >= 2) skip = 2;
      } else {  // UTF-8
        if (c >= 0xF0) skip = 4; else if (c >= 0xE0) skip = 3; else if (c >= 0xC0) skip = 2;
        if (skip > left) skip = left;
      }
      src += skip;
      left -= skip;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  char* dst = buf;
  size_t room = sizeof buf;
  // The final call with no input flushes any pending shift sequence into buf.
  iconv(cd, nullptr, nullptr, &dst, &room);
  out.append(buf, dst - buf);
  iconv_close(cd);
  return out;
}

bool IsAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

std::string Utf8ToSjis(const std::string& utf8) {
  if (IsAscii(utf8)) return utf8;
  return Convert("CP932", "UTF-8", utf8, 4);
}

std::string SjisToUtf8(const std::string& sjis) {
  if (IsAscii(sjis)) return sjis;
  return Convert("UTF-8", "CP932", sjis, 2);
}

std::string FormatV(const char* fmt, va_list ap) {
  va_list ap2;
  // vsnprintf consumes ap, so the copy in ap2 is kept for a second pass. A 300-byte result gives n
  // = 300, which does not fit in small, so out gets 300 bytes and is formatted again with room 301
  // for the terminator.
  va_copy(ap2, ap);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  if (n < 0) {
    va_end(ap2);
    return std::string();
  }
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(ap2);
    return std::string(small, n);
  }
  std::string out(static_cast<size_t>(n), '\0');
  std::vsnprintf(out.data(), out.size() + 1, fmt, ap2);
  va_end(ap2);
  return out;
}

std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = FormatV(fmt, ap);
  va_end(ap);
  return s;
}

}  // namespace vell
