// Screenshots as PNG files.
#include <png.h>

#include <cstring>
#include <vector>

#include "common/safewrite.h"
#include "platform/platform.h"

namespace vell::platform {

// Takes width*height pixels in row order, and extra pixels are ignored. Returns false on a
// non-positive size, a short vector, a failed encoding or a failed save.
bool WritePng(const std::string& host_path, const std::vector<uint32_t>& pixels, int width, int height) {
  if (width <= 0 || height <= 0 || pixels.size() < static_cast<size_t>(width) * height) return false;
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
    // Red comes from bits 16-23, green from 8-15 and blue from 0-7, and the top byte is dropped:
    // 0xFF336699 gives 0x33, 0x66, 0x99.
    rgb[i * 3] = static_cast<uint8_t>(pixels[i] >> 16);
    rgb[i * 3 + 1] = static_cast<uint8_t>(pixels[i] >> 8);
    rgb[i * 3 + 2] = static_cast<uint8_t>(pixels[i]);
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  std::vector<uint8_t> data;
  // This call only measures the encoded size, so the buffer is sized exactly before the second
  // call writes into it. A row stride of 0 means rows are packed at width*3 bytes.
  bool ok = png_image_write_get_memory_size(image, size, 0, rgb.data(), 0, nullptr) != 0;
  if (ok) {
    data.resize(size);
    ok = png_image_write_to_memory(&image, data.data(), &size, 0, rgb.data(), 0, nullptr) != 0;
  }
  // Releases libpng's state whether or not encoding succeeded.
  png_image_free(&image);
  return ok && TrySaveFileSafely(host_path, data.data(), size);
}

}  // namespace vell::platform
