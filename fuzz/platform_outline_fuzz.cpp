// Glyph outlines of any shape, as a damaged or unusual font could hand them over: the coverage
// renderer never reads outside the outline nor crashes, and where it draws, its bytes are the
// font library's own.
//
// Input: a flags byte, a scale byte (coordinates shifted left by its low 3 bits), a contour count
// byte (1 to 8), then per contour a point count byte and the points as x, y (16-bit little-endian,
// 26.6 pixels) and a tag byte each.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/glyphs/outline_coverage.h"

namespace {

FT_Library Library() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) __builtin_trap();
    return l;
  }();
  return lib;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t flags = data[0];
  const int scale = data[1] & 7;
  const int contours = 1 + data[2] % 8;
  size_t at = 3;
  std::vector<FT_Vector> points;
  std::vector<char> tags;
  std::vector<short> ends;
  for (int c = 0; c < contours && at < size; ++c) {
    const int n = 1 + data[at++] % 64;
    for (int i = 0; i < n && at + 5 <= size; ++i, at += 5) {
      const int16_t x = static_cast<int16_t>(data[at] | data[at + 1] << 8);
      const int16_t y = static_cast<int16_t>(data[at + 2] | data[at + 3] << 8);
      points.push_back(FT_Vector{static_cast<FT_Pos>(x) * (1 << scale), static_cast<FT_Pos>(y) * (1 << scale)});
      tags.push_back(static_cast<char>(data[at + 4] & 3));
    }
    if (!points.empty() && (ends.empty() || ends.back() + 1 < static_cast<short>(points.size())))
      ends.push_back(static_cast<short>(points.size() - 1));
  }
  if (points.empty()) return 0;
  FT_Outline o{};
  o.n_points = static_cast<short>(points.size());
  o.n_contours = static_cast<short>(ends.size());
  o.points = points.data();
  o.tags = tags.data();
  o.contours = ends.data();
  o.flags = flags & (FT_OUTLINE_EVEN_ODD_FILL | FT_OUTLINE_OVERLAP);

  vell::platform::OutlineCoverage r;
  std::vector<uint8_t> ours;
  int left = 0, top = 0, width = 0, height = 0;
  if (!r.Render(o, ours, left, top, width, height)) return 0;
  if (width < 0 || height < 0) __builtin_trap();
  if (width == 0 || height == 0) return 0;
  if (ours.size() < static_cast<size_t>(width) * height) __builtin_trap();

  // The library over the same box (skipped where it gives up: a row with more cells than its
  // pool holds).
  FT_Outline moved;
  if (FT_Outline_New(Library(), static_cast<FT_UInt>(o.n_points), o.n_contours, &moved) != 0) return 0;
  FT_Outline_Copy(&o, &moved);
  FT_Outline_Translate(&moved, -64L * left, -64L * (top - height));
  std::vector<uint8_t> theirs(static_cast<size_t>(width) * height, 0);
  FT_Bitmap bm{};
  bm.width = static_cast<unsigned>(width), bm.rows = static_cast<unsigned>(height), bm.pitch = width;
  bm.pixel_mode = FT_PIXEL_MODE_GRAY, bm.num_grays = 256, bm.buffer = theirs.data();
  const bool drawn = FT_Outline_Get_Bitmap(Library(), &moved, &bm) == 0;
  FT_Outline_Done(Library(), &moved);
  if (drawn && std::memcmp(ours.data(), theirs.data(), theirs.size()) != 0) __builtin_trap();
  return 0;
}
