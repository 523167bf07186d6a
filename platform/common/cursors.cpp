// Decoding of Windows cursor files (.cur, .ani, .bmp) into RGBA pictures. Every size and offset is
// checked against the bytes at hand: a damaged file is refused, never read past its end.
#include <png.h>

#include <cstring>

#include "platform/common/internal.h"

namespace vell::platform::detail {
namespace {

// Limits both sides of PNG and bitmap pictures, which also bounds the RGBA buffer allocated for
// them.
constexpr int kMaxCursorSide = 1024;

// Little-endian reads; each caller must first check that the bytes are there.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
int32_t S32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }

bool DecodePng(const uint8_t* data, size_t size, CursorImage& out) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) return false;
  // Refused before the pixel buffer is allocated, so a huge header never causes a huge allocation.
  if (image.width == 0 || image.height == 0 || image.width > kMaxCursorSide || image.height > kMaxCursorSide) {
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  // PNG_IMAGE_SIZE follows the RGBA format set above: width * height * 4 bytes.
  out.rgba.assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  return true;
}

// A device-independent bitmap at `data` (its info header first). In icons and cursors the height
// counts the colour rows and the AND-mask rows; `pixel_offset` (file-relative bitmaps) points at the
// colour rows, else they follow the palette.
bool DecodeDib(const uint8_t* data, size_t size, bool icon, size_t pixel_offset, CursorImage& out) {
  // Twelve bytes is the smallest (core) header, so the reads in that branch stay inside size.
  if (size < 12) return false;
  uint32_t header = U32(data);
  int width, height, bpp;
  uint32_t compression = 0, colours_used = 0;
  size_t palette_entry = 4;
  if (header == 12) {  // core header
    width = U16(data + 4);
    height = static_cast<int16_t>(U16(data + 6));
    bpp = U16(data + 10);
    palette_entry = 3;
  } else if (header >= 40 && header <= size) {
    width = S32(data + 4);
    height = S32(data + 8);
    bpp = U16(data + 14);
    compression = U32(data + 16);
    colours_used = U32(data + 32);
  } else {
    return false;
  }
  // Negating INT32_MIN would overflow, so it is refused before the sign test.
  if (height == INT32_MIN) return false;
  bool top_down = height < 0;
  if (top_down) height = -height;
  // Icon bitmaps hold colour rows and mask rows together: a 32x32 cursor gives a height of 64.
  if (icon) height /= 2;
  if (width <= 0 || height <= 0 || width > kMaxCursorSide || height > kMaxCursorSide) return false;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return false;
  // Only uncompressed data, or bit fields at 32 bits per pixel; the latter is read as BGRA and its
  // masks are ignored.
  if (compression != 0 && !(compression == 3 && bpp == 32)) return false;

  size_t palette_count = bpp <= 8 ? (colours_used ? colours_used : (1u << bpp)) : 0;
  if (palette_count > 256) return false;
  // Bit fields with a 40-byte header put three 4-byte colour masks before the palette.
  size_t palette_at = header + (compression == 3 && header == 40 ? 12 : 0);
  if (palette_at + palette_count * palette_entry > size) return false;
  const uint8_t* palette = data + palette_at;
  size_t pixels_at = pixel_offset ? pixel_offset : palette_at + palette_count * palette_entry;
  // Rows are padded to 4 bytes: width 10 at 4 bpp is 40 bits, a stride of 8 bytes, while the 1-bit
  // mask row takes 4.
  size_t stride = ((static_cast<size_t>(width) * bpp + 31) / 32) * 4;
  size_t mask_stride = ((static_cast<size_t>(width) + 31) / 32) * 4;
  size_t colour_bytes = stride * height;
  // Written as a subtraction so a large pixels_at cannot wrap the sum.
  if (pixels_at > size || size - pixels_at < colour_bytes) return false;
  const uint8_t* pixels = data + pixels_at;
  const uint8_t* mask = nullptr;
  // A mask that does not fit is dropped; the picture is still decoded.
  if (icon && size - pixels_at - colour_bytes >= mask_stride * height) mask = pixels + colour_bytes;

  out.width = width;
  out.height = height;
  out.rgba.assign(static_cast<size_t>(width) * height * 4, 0);
  bool any_alpha = false;
  for (int y = 0; y < height; ++y) {
    // Bottom-up bitmaps store the last row first, so output row y reads source row height - 1 - y.
    int src_row = top_down ? y : height - 1 - y;
    const uint8_t* row = pixels + stride * src_row;
    for (int x = 0; x < width; ++x) {
      uint8_t* dst = &out.rgba[(static_cast<size_t>(y) * width + x) * 4];
      uint8_t r = 0, g = 0, b = 0, a = 255;
      if (bpp >= 24) {
        const uint8_t* p = row + x * (bpp / 8);
        b = p[0], g = p[1], r = p[2];
        if (bpp == 32) {
          a = p[3];
          any_alpha = any_alpha || a != 0;
        }
      } else {
        unsigned index;
        if (bpp == 8) {
          index = row[x];
        } else if (bpp == 4) {
          // The high nibble holds the left pixel of each byte.
          index = (row[x / 2] >> ((x & 1) ? 0 : 4)) & 15;
        } else {
          index = (row[x / 8] >> (7 - (x & 7))) & 1;
        }
        // An index past a short palette leaves the pixel black.
        if (index < palette_count) {
          const uint8_t* p = palette + index * palette_entry;
          b = p[0], g = p[1], r = p[2];
        }
      }
      dst[0] = r, dst[1] = g, dst[2] = b, dst[3] = a;
    }
  }
  // Without an alpha channel the AND mask decides: a set bit over black is transparent; over a
  // colour the old platform inverted the screen, which an RGBA cursor can only show as the colour.
  if (bpp == 32 && !any_alpha)
    for (size_t i = 3; i < out.rgba.size(); i += 4) out.rgba[i] = 255;
  // The mask applies to paletted and 24-bit pictures, and to 32-bit ones whose alpha was all zero
  // and has just been set to 255.
  if (mask && (bpp < 32 || !any_alpha)) {
    for (int y = 0; y < height; ++y) {
      int src_row = top_down ? y : height - 1 - y;
      const uint8_t* row = mask + mask_stride * src_row;
      for (int x = 0; x < width; ++x) {
        if (!((row[x / 8] >> (7 - (x & 7))) & 1)) continue;
        uint8_t* dst = &out.rgba[(static_cast<size_t>(y) * width + x) * 4];
        // A set mask bit over any colour other than black keeps full alpha.
        if (dst[0] == 0 && dst[1] == 0 && dst[2] == 0) dst[3] = 0;
      }
    }
  }
  return true;
}

bool DecodeIconFile(const uint8_t* data, size_t size, CursorImage& out) {
  // Reserved word 0, then type (1 icon, 2 cursor), then the entry count; each entry is 16 bytes
  // after the 6-byte header.
  if (size < 6 || U16(data) != 0) return false;
  uint16_t type = U16(data + 2), count = U16(data + 4);
  if ((type != 1 && type != 2) || count == 0 || 6 + static_cast<size_t>(count) * 16 > size) return false;
  // The largest picture of the file; the old platform chose the system cursor size, 32 pixels.
  int best = -1, best_side = -1;
  for (int i = 0; i < count; ++i) {
    const uint8_t* e = data + 6 + i * 16;
    // A width byte of 0 stands for 256.
    int side = e[0] ? e[0] : 256;
    // A 32-pixel entry scores 1000 and beats every other size; otherwise the widest wins, the
    // earliest on ties. Entries of 16, 48 and 32 choose 32.
    int score = side == 32 ? 1000 : side;
    if (score > best_side) best = i, best_side = score;
  }
  const uint8_t* e = data + 6 + best * 16;
  uint32_t bytes = U32(e + 8), offset = U32(e + 12);
  // Checked by subtraction so offset + bytes cannot wrap; at least 8 bytes are needed before the
  // 4-byte PNG signature test.
  if (offset > size || bytes > size - offset || bytes < 8) return false;
  const uint8_t* image = data + offset;
  bool ok = std::memcmp(image, "\x89PNG", 4) == 0 ? DecodePng(image, bytes, out) : DecodeDib(image, bytes, true, 0, out);
  if (!ok) return false;
  // Cursor entries carry the hot spot where icon entries keep planes and bit count; icons get the
  // centre.
  if (type == 2) {
    out.hot_x = U16(e + 4);
    out.hot_y = U16(e + 6);
  } else {
    out.hot_x = out.width / 2;
    out.hot_y = out.height / 2;
  }
  // The hot spot comes from the file, so it is clamped inside the picture.
  if (out.hot_x >= out.width) out.hot_x = out.width - 1;
  if (out.hot_y >= out.height) out.hot_y = out.height - 1;
  return true;
}

// An animated cursor: RIFF "ACON" with the frames as icon files in a LIST "fram"; the first one.
bool DecodeAni(const uint8_t* data, size_t size, CursorImage& out) {
  // The RIFF size counts from byte 8, and a size larger than the file is cut to the file; the
  // caller has checked 12 bytes.
  size_t end = std::min<size_t>(size, 8 + static_cast<size_t>(U32(data + 4)));
  size_t pos = 12;
  while (pos + 8 <= end) {
    const uint8_t* chunk = data + pos;
    size_t length = U32(chunk + 4);
    // A chunk running past the RIFF end refuses the whole file.
    if (length > end - pos - 8) return false;
    if (std::memcmp(chunk, "LIST", 4) == 0 && length >= 4 && std::memcmp(chunk + 8, "fram", 4) == 0) {
      size_t p = pos + 12, list_end = pos + 8 + length;
      while (p + 8 <= list_end) {
        size_t n = U32(data + p + 4);
        if (n > list_end - p - 8) return false;
        if (std::memcmp(data + p, "icon", 4) == 0) return DecodeIconFile(data + p + 8, n, out);
        // Chunks are padded to an even length.
        p += 8 + n + (n & 1);
      }
      return false;
    }
    pos += 8 + length + (length & 1);
  }
  return false;
}

}  // namespace

bool DecodeCursorFile(const std::vector<uint8_t>& bytes, CursorImage& out) {
  // Reset first, and again on failure, so a refused file never leaves part of a picture in out.
  out = CursorImage();
  const uint8_t* data = bytes.data();
  size_t size = bytes.size();
  bool ok = false;
  if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "ACON", 4) == 0) {
    ok = DecodeAni(data, size, out);
  } else if (size >= 26 && data[0] == 'B' && data[1] == 'M') {
    uint32_t offset = U32(data + 10);
    // The pixel offset counts from the file start, so it is made relative to the info header after
    // the 14-byte file header; an offset of exactly 14 becomes 0, which DecodeDib reads as pixels
    // after the palette.
    ok = offset >= 14 && offset < size && DecodeDib(data + 14, size - 14, false, offset - 14, out);
  } else {
    // Anything else is tried as a .cur or .ico file.
    ok = DecodeIconFile(data, size, out);
  }
  if (!ok) out = CursorImage();
  return ok;
}

}  // namespace vell::platform::detail
