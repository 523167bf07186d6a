// PNG pictures in and out of surfaces (screenshots, tests, pictures loaded from streams).
#include <png.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "common/dibx.h"
#include "common/safewrite.h"

namespace vell {

namespace {

// 8-bit surfaces as grey (the value itself), every other format as RGB bytes.
bool SurfaceToImage(TCustomDIBX& s, png_image& image, std::vector<uint8_t>& pixels) {
  // An empty surface produces no picture, and the caller reports the failure.
  const int w = s.Width(), h = s.Height();
  if (w <= 0 || h <= 0) return false;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(w);
  image.height = png_uint_32(h);
  const int bits = s.BitCount();
  // Formats of 8 bits or fewer are written as one grey byte per pixel. All other formats are
  // written as three bytes, red first.
  const bool grey = bits <= 8;
  image.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  pixels.assign(size_t(w) * size_t(h) * (grey ? 1 : 3), 0);
  const uint32_t masks[3] = {s.RedMask(), s.GreenMask(), s.BlueMask()};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t v = s.GetPixel(x, y);
      if (grey) {
        // 1- and 4-bit values are stretched to 0..255. A 4-bit 15 becomes 15 * 17 = 255, and a
        // 1-bit 1 becomes 255.
        pixels[size_t(y) * size_t(w) + size_t(x)] =
            uint8_t(bits == 8 ? v : bits == 4 ? v * 17 : v * 255);
        continue;
      }
      uint8_t* out = &pixels[(size_t(y) * size_t(w) + size_t(x)) * 3];
      for (int c = 0; c < 3; ++c) {
        const uint32_t m = masks[c];
        // Each mask gives its channel's shift and width: 0xF800 gives shift 11 and width 5.
        // Channels wider than 8 bits keep their top 8. A 5-bit 31 becomes (31 << 3) | (31 >> 2) =
        // 255, and a 6-bit 63 becomes 252 | 3 = 255.
        const int shift = __builtin_ctz(m);
        const int width = 32 - __builtin_clz(m >> shift);
        const uint32_t ch = (v & m) >> shift;
        // Widen 5- and 6-bit channels by repeating their top bits so white stays white.
        out[c] = uint8_t(width >= 8 ? ch >> (width - 8) : (ch << (8 - width)) | (ch >> (2 * width - 8)));
      }
    }
  }
  return true;
}

}  // namespace

bool EncodeSurfacePng(TCustomDIBX& surface, std::vector<uint8_t>& out) {
  png_image image;
  std::vector<uint8_t> pixels;
  if (!SurfaceToImage(surface, image, pixels)) return false;
  png_alloc_size_t size = 0;
  // The first call has no buffer, so it only reports the encoded size. The second call writes into
  // a buffer of that size and may lower size, hence the second resize.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) return false;
  out.resize(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  out.resize(size);
  return true;
}

bool SaveSurfaceToPng(TCustomDIBX& surface, const std::string& host_path) {
  std::vector<uint8_t> data;
  if (!EncodeSurfacePng(surface, data)) return false;
  return TrySaveFileSafely(host_path, data.data(), data.size());
}

bool DecodePngIntoSurface(const uint8_t* data, size_t size, TCustomDIBX& surface) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) return false;
  // Dimensions are checked against the header before the pixel buffer is allocated, so an
  // oversized picture is refused without being decoded.
  if (image.width == 0 || image.height == 0 || image.width > uint32_t(TDIBX::kMaxSide) ||
      image.height > uint32_t(TDIBX::kMaxSide) ||
      int64_t(image.width) * image.height > TDIBX::MaxPixels) {
    png_image_free(&image);
    return false;
  }
  // libpng converts any stored colour type to three bytes per pixel, red first.
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  const int w = int(image.width), h = int(image.height);
  int bits = surface.BitCount();
  // 1- and 4-bit surfaces are resized to 32 bits. Surfaces of the other depths keep theirs.
  if (bits != 8 && bits != 15 && bits != 16 && bits != 24 && bits != 32) bits = 32;
  surface.SetSize(w, h, bits);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // p points at the pixel's red, green and blue bytes. The grey weights sum to 256, so white
      // gives 255 * 256 >> 8 = 255. The colour passed to ColourToPixel carries red in its low
      // byte.
      const uint8_t* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
      // 8-bit surfaces are masks and grey pictures: they take the grey level.
      const int32_t v = bits == 8 ? (p[0] * 77 + p[1] * 151 + p[2] * 28) >> 8
                                  : surface.ColourToPixel(COLORREF(p[0] | (p[1] << 8) | (p[2] << 16)));
      surface.SetPixel(x, y, uint32_t(v));
    }
  return true;
}

}  // namespace vell
