// Cursor decoding on arbitrary bytes: never a crash, a read past the input or a huge picture.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/common/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  vell::platform::detail::CursorImage image;
  if (vell::platform::detail::DecodeCursorFile(bytes, image)) {
    if (image.width <= 0 || image.height <= 0 || image.width > 1024 || image.height > 1024 ||
        image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4 || image.hot_x < 0 ||
        image.hot_y < 0 || image.hot_x >= image.width || image.hot_y >= image.height)
      __builtin_trap();
  }
  return 0;
}
