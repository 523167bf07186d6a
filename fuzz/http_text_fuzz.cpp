// Fuzz target of a download's body turned into the game's text: any bytes convert; the text is
// never longer than the body, holds no line break and no byte 0, and every Shift-JIS lead byte
// it holds has its second byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "player/kinds/vitemex_http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const std::string sjis = vell::EucToShiftJis(body);
  if (sjis.size() > body.size()) std::abort();
  const std::string text = vell::JoinLinesWithByte1(sjis);
  if (text.size() > sjis.size()) std::abort();
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    if (b == 0 || b == '\r' || b == '\n') std::abort();
    if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) {
      // A lead byte the conversion made always comes with a second byte in 0x40-0xFC.
      if (i + 1 >= text.size()) std::abort();
      const uint8_t t = static_cast<uint8_t>(text[++i]);
      if (t < 0x40 || t > 0xFC || t == 0x7F) std::abort();
    }
  }
  return 0;
}
