#include "platform/glyphs/outline_coverage.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vell::platform {

namespace {

constexpr int kBits = 8;  // the pen and the cells work in 1/256 pixel
constexpr int kOne = 1 << kBits;
constexpr int kMaxSide = 512;  // larger boxes are left to the library (the grid would take megabytes)

inline int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// The quotient a / d for 0 <= a < d * 256, through the reciprocal 0xFFFFFFFF / d taken once a line.
inline int Quotient(int64_t a, int64_t reciprocal) {
  return static_cast<int>((static_cast<uint64_t>(a) * static_cast<uint64_t>(reciprocal)) >> 32);
}

// 0xFFFFFFFF / d truncated, as a 32-bit division: |d| stays below 2^20 on a box the grid holds.
inline int64_t Reciprocal(int64_t d) {
  const uint32_t q = 0xFFFFFFFFu / static_cast<uint32_t>(d < 0 ? -d : d);
  return d < 0 ? -int64_t(q) : int64_t(q);
}

inline int64_t ShiftLeft(long a, int b) { return static_cast<int64_t>(static_cast<uint64_t>(a) << b); }

}  // namespace

inline void OutlineCoverage::SetCell(int ex, int ey) {
  if (static_cast<unsigned>(ex) > static_cast<unsigned>(w_) || static_cast<unsigned>(ey) > static_cast<unsigned>(h_)) {
    cell_ = dump_;
    return;
  }
  cell_ = &cells_[2 * (static_cast<size_t>(ey) * stride_ + static_cast<size_t>(ex))];
}

inline void OutlineCoverage::Integrate(int a, int b) {
  cell_[0] = Wrap(int64_t(cell_[0]) + a);
  cell_[1] = Wrap(int64_t(cell_[1]) + int64_t(a) * b);
}

// A straight line from the pen: each cell it crosses gets the height of its part (cover) and
// that height times the sum of its ends' x within the cell (area). Where it leaves a cell is
// worked out exactly from `prod`; the exit point's coordinate through the line's reciprocals.
void OutlineCoverage::Line(long to_x, long to_y) {
  int ey1 = static_cast<int>(y_ >> kBits), ey2 = static_cast<int>(to_y >> kBits);
  if ((ey1 >= h_ && ey2 >= h_) || (ey1 < 0 && ey2 < 0)) {
    x_ = to_x, y_ = to_y;
    return;
  }
  int ex1 = static_cast<int>(x_ >> kBits);
  const int ex2 = static_cast<int>(to_x >> kBits);
  int fx1 = static_cast<int>(x_ & (kOne - 1)), fy1 = static_cast<int>(y_ & (kOne - 1));
  const int64_t dx = to_x - x_, dy = to_y - y_;
  int fx2, fy2;
  if (ex1 == ex2 && ey1 == ey2) {
    // within one cell
  } else if (dy == 0) {
    SetCell(ex2, ey2);
    x_ = to_x, y_ = to_y;
    return;
  } else if (dx == 0) {
    if (dy > 0) {
      do {
        Integrate(kOne - fy1, fx1 * 2);
        fy1 = 0;
        SetCell(ex1, ++ey1);
      } while (ey1 != ey2);
    } else {
      do {
        Integrate(-fy1, fx1 * 2);
        fy1 = kOne;
        SetCell(ex1, --ey1);
      } while (ey1 != ey2);
    }
  } else {
    int64_t prod = dx * fy1 - dy * fx1;
    const int64_t dx1 = dx * kOne, dy1 = dy * kOne;
    const int64_t rx = ex1 != ex2 ? Reciprocal(dx) : 0;
    const int64_t ry = ey1 != ey2 ? Reciprocal(dy) : 0;
    do {
      if (prod - dx1 > 0 && prod <= 0) {  // leaves by the left side
        fx2 = 0;
        fy2 = Quotient(-prod, -rx);
        prod -= dy1;
        Integrate(fy2 - fy1, fx1 + fx2);
        fx1 = kOne, fy1 = fy2;
        --ex1;
      } else if (prod - dx1 + dy1 > 0 && prod - dx1 <= 0) {  // by the top
        prod -= dx1;
        fx2 = Quotient(-prod, ry);
        fy2 = kOne;
        Integrate(fy2 - fy1, fx1 + fx2);
        fx1 = fx2, fy1 = 0;
        ++ey1;
      } else if (prod + dy1 >= 0 && prod - dx1 + dy1 <= 0) {  // by the right side
        prod += dy1;
        fx2 = kOne;
        fy2 = Quotient(prod, rx);
        Integrate(fy2 - fy1, fx1 + fx2);
        fx1 = 0, fy1 = fy2;
        ++ex1;
      } else {  // by the bottom
        fx2 = Quotient(prod, -ry);
        fy2 = 0;
        prod += dx1;
        Integrate(fy2 - fy1, fx1 + fx2);
        fx1 = fx2, fy1 = kOne;
        --ey1;
      }
      SetCell(ex1, ey1);
    } while (ex1 != ex2 || ey1 != ey2);
  }
  fx2 = static_cast<int>(to_x & (kOne - 1));
  fy2 = static_cast<int>(to_y & (kOne - 1));
  Integrate(fy2 - fy1, fx1 + fx2);
  x_ = to_x, y_ = to_y;
}

// A quadratic arc from the pen, as 2^n lines by forward differences in 32.32 fixed point, n
// from how far the control point lies off the chord (each halving of the step quarters it).
void OutlineCoverage::Conic(long cx, long cy, long to_x, long to_y) {
  const long p0x = x_, p0y = y_;
  if (((p0y >> kBits) >= h_ && (cy >> kBits) >= h_ && (to_y >> kBits) >= h_) ||
      ((p0y >> kBits) < 0 && (cy >> kBits) < 0 && (to_y >> kBits) < 0)) {
    x_ = to_x, y_ = to_y;
    return;
  }
  const long bx = cx - p0x, by = cy - p0y;
  const long ax = to_x - cx - bx, ay = to_y - cy - by;
  long dev = std::max(ax < 0 ? -ax : ax, ay < 0 ? -ay : ay);
  if (dev <= kOne / 4) {
    Line(to_x, to_y);
    return;
  }
  int shift = 0;
  do {
    dev >>= 2;
    ++shift;
  } while (dev > kOne / 4);
  const int64_t rx = ShiftLeft(ax, 33 - 2 * shift), ry = ShiftLeft(ay, 33 - 2 * shift);
  int64_t qx = ShiftLeft(bx, 33 - shift) + ShiftLeft(ax, 32 - 2 * shift);
  int64_t qy = ShiftLeft(by, 33 - shift) + ShiftLeft(ay, 32 - 2 * shift);
  int64_t px = ShiftLeft(p0x, 32), py = ShiftLeft(p0y, 32);
  for (unsigned count = 1u << shift; count > 0; --count) {
    px += qx, py += qy;
    qx += rx, qy += ry;
    Line(static_cast<long>(px >> 32), static_cast<long>(py >> 32));
  }
}

bool OutlineCoverage::Render(const FT_Outline& o, std::vector<uint8_t>& out, int& left, int& top, int& width,
                             int& height) {
  left = top = width = height = 0;
  if (o.flags & (FT_OUTLINE_OVERLAP | FT_OUTLINE_EVEN_ODD_FILL)) return false;
  if (o.n_points <= 0) return true;
  if (o.n_contours < 0 || !o.points || !o.tags) return false;
  if (o.n_contours > 0 && (!o.contours || o.contours[o.n_contours - 1] + 1 != o.n_points)) return false;
  // The box: the points' extent rounded out to whole pixels.
  long xmin = o.points[0].x, xmax = xmin, ymin = o.points[0].y, ymax = ymin;
  for (int i = 1; i < o.n_points; ++i) {
    xmin = std::min(xmin, o.points[i].x), xmax = std::max(xmax, o.points[i].x);
    ymin = std::min(ymin, o.points[i].y), ymax = std::max(ymax, o.points[i].y);
  }
  const long px0 = xmin >> 6, py0 = ymin >> 6, px1 = (xmax + 63) >> 6, py1 = (ymax + 63) >> 6;
  if (px0 < -0x8000 || px1 > 0x7FFF || py0 < -0x8000 || py1 > 0x7FFF) return false;
  if (px1 - px0 > kMaxSide || py1 - py0 > kMaxSide) return false;
  w_ = static_cast<int>(px1 - px0), h_ = static_cast<int>(py1 - py0);
  width = w_, height = h_, left = static_cast<int>(px0), top = static_cast<int>(py1);
  if (w_ == 0 || h_ == 0) return true;
  stride_ = w_ + 1;
  const size_t cells = 2 * static_cast<size_t>(stride_) * (h_ + 1);
  if (cells_.size() < cells) cells_.resize(cells);
  std::memset(cells_.data(), 0, cells * sizeof(int32_t));

  // The contours, the box's bottom-left at the origin, in 1/256 pixel; an off-curve point
  // between two others is a control point, two in a row have an on-curve point midway.
  const long sx = -64 * px0, sy = -64 * py0;
  const FT_Vector* pts = o.points;
  const char* tags = o.tags;
  int first = 0;
  for (int n = 0; n < o.n_contours; ++n) {
    const int last = o.contours[n];
    if (last < first || last >= o.n_points) return false;
    long start_x = pts[first].x + sx, start_y = pts[first].y + sy;
    int i = first, limit = last;
    if (FT_CURVE_TAG(tags[first]) == FT_CURVE_TAG_CUBIC) return false;
    if (FT_CURVE_TAG(tags[first]) == FT_CURVE_TAG_CONIC) {
      const long last_x = pts[last].x + sx, last_y = pts[last].y + sy;
      if (FT_CURVE_TAG(tags[last]) == FT_CURVE_TAG_ON) {
        start_x = last_x, start_y = last_y;
        --limit;
      } else {
        start_x = (start_x + last_x) / 2, start_y = (start_y + last_y) / 2;
      }
      --i;
    }
    x_ = start_x * 4, y_ = start_y * 4;
    SetCell(static_cast<int>(x_ >> kBits), static_cast<int>(y_ >> kBits));
    bool closed = false;
    while (i < limit && !closed) {
      ++i;
      const int tag = FT_CURVE_TAG(tags[i]);
      if (tag == FT_CURVE_TAG_ON) {
        Line((pts[i].x + sx) * 4, (pts[i].y + sy) * 4);
        continue;
      }
      if (tag != FT_CURVE_TAG_CONIC) return false;
      long cx = pts[i].x + sx, cy = pts[i].y + sy;
      for (;;) {
        if (i >= limit) {  // the contour closes with this arc
          Conic(cx * 4, cy * 4, start_x * 4, start_y * 4);
          closed = true;
          break;
        }
        ++i;
        const long vx = pts[i].x + sx, vy = pts[i].y + sy;
        const int next = FT_CURVE_TAG(tags[i]);
        if (next == FT_CURVE_TAG_ON) {
          Conic(cx * 4, cy * 4, vx * 4, vy * 4);
          break;
        }
        if (next != FT_CURVE_TAG_CONIC) return false;
        Conic(cx * 4, cy * 4, (cx + vx) / 2 * 4, (cy + vy) / 2 * 4);
        cx = vx, cy = vy;
      }
    }
    if (!closed) Line(start_x * 4, start_y * 4);
    first = last + 1;
  }

  // Each row left to right: the covers so far give the pixel's winding, less its own cell's
  // area; the non-zero rule folds it into 0..255.
  out.resize(static_cast<size_t>(w_) * h_);
  for (int y = 0; y < h_; ++y) {
    const int32_t* cell = &cells_[2 * static_cast<size_t>(y) * stride_];
    uint8_t* line = &out[static_cast<size_t>(h_ - 1 - y) * w_];
    uint32_t winding = 0;
    int x = 0;
#if defined(__SSE2__)
    // Eight pixels at a time: the covers' running sum in lanes, the fold by the sign's mask, the
    // clamp by saturating packs.
    __m128i carry = _mm_setzero_si128();
    auto four = [&](const int32_t* at) {
      const __m128i p = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), 0xD8);
      const __m128i q = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 4)), 0xD8);
      __m128i c = _mm_unpacklo_epi64(p, q);  // covers
      const __m128i a = _mm_unpackhi_epi64(p, q);  // areas
      c = _mm_add_epi32(c, _mm_slli_si128(c, 4));
      c = _mm_add_epi32(c, _mm_slli_si128(c, 8));
      const __m128i wind = _mm_add_epi32(carry, _mm_slli_epi32(c, kBits + 1));
      carry = _mm_shuffle_epi32(wind, 0xFF);
      const __m128i v = _mm_srai_epi32(_mm_sub_epi32(wind, a), kBits * 2 + 1 - 8);
      return _mm_xor_si128(v, _mm_srai_epi32(v, 31));
    };
    for (; x + 8 <= w_; x += 8, cell += 16) {
      const __m128i lo = four(cell), hi = four(cell + 8);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(line + x), _mm_packus_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128()));
    }
    winding = static_cast<uint32_t>(_mm_cvtsi128_si32(carry));
#endif
    for (; x < w_; ++x, cell += 2) {
      winding += static_cast<uint32_t>(cell[0]) * (kOne * 2);
      int cov = static_cast<int32_t>(winding - static_cast<uint32_t>(cell[1])) >> (kBits * 2 + 1 - 8);
      if (cov < 0) cov = ~cov;
      line[x] = static_cast<uint8_t>(cov > 255 ? 255 : cov);
    }
  }
  return true;
}

}  // namespace vell::platform
