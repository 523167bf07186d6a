// The border and shadow spread of one glyph run in vector lanes: several adjacent targets of a
// row go through the composite rule together, one window position at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vell {

// For glyph boxes whose target rows fit one machine word (bw + 2w <= 64), w <= 4 and bh <= 256
// (what is kept per target row stays small), on a 32-bit surface with 0xFF0000/0xFF00/0xFF
// channels and an 8-bit mask, where the whole box is drawable. Gives the same bytes as the
// target-by-target drawing (SpreadMaps): the lane arithmetic is in 16 bits (every product and
// sum of the rule stays within 255 * 255) and the one division, k * 255 / m', goes through a
// single-float reciprocal whose truncation is exact for these ranges.
class LaneSpread {
 public:
  static bool Fits(int bw, int bh, int w) {
#if defined(__x86_64__)
    return bw > 0 && bh > 0 && bh <= 256 && w >= 1 && w <= 4 && bw + 2 * w <= 64;
#else
    (void)bw, (void)bh, (void)w;
    return false;  // the lanes exist on x86-64 only
#endif
  }
  // The word maps of the coverage (bw x bh, 0..255) for border width w; shared by both passes.
  void Build(const uint8_t* coverage, int bw, int bh, int w);
  // One pass with its box's top-left at (bx, by); level 1: 8 lanes (SSE2), 2: 16 lanes (AVX2).
  // room: how many pixels from bx every row of both surfaces holds (the vectors read whole
  // vectors past the box where there is room).
  // The shadow pass leaves alone the targets that the border pass (its box d pixels up and
  // left) or the body overwrite; the border pass leaves those under the body.
  void Draw(int level, uint8_t* cbase, ptrdiff_t cstride, uint8_t* mbase, ptrdiff_t mstride, int bx, int by,
            int room, uint32_t c, bool shadow_pass, int d) const;

  static constexpr int kMaxSteps = 9 * 9;  // window positions of a target row at w = 4

 private:
  int bw_ = 0, bh_ = 0, w_ = 0, tw_ = 0, th_ = 0;
  ptrdiff_t pitch_ = 0;
  std::vector<uint8_t> padded_;  // coverage rows with 2w blank columns left and room right
  std::vector<uint64_t> full_, any_;  // per source row: full and nonzero sources, bit x for column x
  std::vector<uint64_t> wide_;        // per source row: the targets its full sources reach
  // Per target row: targets with a full source in reach but their own (hasfull), with a
  // nonzero source of their own (own), with any full source in reach (det), with partial sources
  // after their last full one (counted), and the positions where some target has one of those,
  // in scan order (entries begin_[v] .. end_[v] of the step arrays). A step is one window
  // position of a target row that some target counts: the coverage under the row's first lane at
  // that position (an offset into the padded rows) and the targets that count it, as bits.
  std::vector<uint64_t> hasfull_, own_, det_, counted_;
  std::vector<int32_t> begin_, end_;
  std::vector<int32_t> step_at_;     // with room for a vector read past the last
  std::vector<uint64_t> step_lanes_;
};

// The glyph body over the border: every pixel with coverage k > 0 takes colour of[k] and mask
// 255, the others stay. The box (bw x bh from the rows at colour and mask) lies on the surfaces;
// level 2 gathers eight colours at a time (AVX2), below it one at a time.
void DrawBody(int level, const uint8_t* coverage, int bw, int bh, uint8_t* colour, ptrdiff_t cstride, uint8_t* mask,
              ptrdiff_t mstride, const uint32_t* of);

}  // namespace vell
