// Grey coverage of a glyph outline on the pixel grid, byte for byte what the font library's
// anti-aliased mode renders (the same cells, the same fixed-point line walk, arc flattening and
// fill rule), with the cells of a glyph held in a dense grid instead of sorted lists: a glyph of
// text size renders in about half the time.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <vector>

namespace vell::platform {

class OutlineCoverage {
 public:
  // The pixel box of the outline (left, top: its top-left in the glyph's pixel coordinates, y up)
  // and its grey rows (0..255) top-down in `out`. An empty box gives width or height 0. False leaves the outline to the library: cubic arcs,
  // overlapping or even-odd contours, malformed contours, a box it would refuse or that is huge.
  bool Render(const FT_Outline& outline, std::vector<uint8_t>& out, int& left, int& top, int& width, int& height);

 private:
  inline void SetCell(int ex, int ey);
  inline void Integrate(int a, int b);
  void Line(long to_x, long to_y);
  void Conic(long cx, long cy, long to_x, long to_y);

  int w_ = 0, h_ = 0, stride_ = 0;  // the grid has a guard column (x = w) and row (y = h)
  std::vector<int32_t> cells_;  // per cell its cover and its area
  int32_t* cell_ = nullptr;     // the pen's cell
  int32_t dump_[2] = {};        // where cells outside the grid go
  long x_ = 0, y_ = 0;    // the pen, in 1/256 pixel
};

}  // namespace vell::platform
