// The rectangle of the whole system: Left/Top inclusive, Right/Bottom exclusive.
#pragma once

#include <cstdint>

namespace vell {

struct TRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  // Wrap instead of overflowing for absurd rectangles; drawing code measures in 64 bits.
  int32_t Width() const { return int32_t(int64_t(Right) - Left); }
  int32_t Height() const { return int32_t(int64_t(Bottom) - Top); }
  bool Empty() const { return Right <= Left || Bottom <= Top; }
  bool operator==(const TRect&) const = default;
};
inline TRect Rect(int32_t l, int32_t t, int32_t r, int32_t b) { return TRect{l, t, r, b}; }
inline TRect Bounds(int32_t l, int32_t t, int32_t w, int32_t h) { return TRect{l, t, l + w, t + h}; }

}  // namespace vell
