// Sampled drawing: stretches, rotations, zoomed and wrapped tiles, and the tiling
// operations built on the unscaled and stretched draws.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "common/dibx.h"
#include "common/dibx_draw.h"

namespace vell {

using namespace dibx;

namespace {

// Rounds toward negative infinity, unlike C++ division: FloorDiv(-7, 2) is -4 where -7 / 2 is -3.
// Likewise CeilDiv(7, 2) = -FloorDiv(-7, 2) = 4.
int64_t FloorDiv(int64_t a, int64_t b) {  // b > 0
  int64_t q = a / b;
  if ((a % b) != 0 && (a < 0)) --q;
  return q;
}
int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }  // b > 0

// Start phase inside a length: start mod len, negative starts counting from the right.
int Phase(int start, int len) {
  // Phase(-3, 10) is 7 and Phase(23, 10) is 3. A length of 0 or less gives 0.
  if (len <= 0) return 0;
  int64_t p = int64_t(start) % len;
  if (p < 0) p += len;
  return int(p);
}

// Source surfaces that are the destination are read from a copy.
struct Sources {
  // These own the clones, if any, that src and mask point to. They stay null when the caller's
  // surfaces are used directly.
  std::unique_ptr<TDIBX> src_copy, mask_copy;
  TCustomDIBX* src = nullptr;
  TCustomDIBX* mask = nullptr;
  // When a source is the destination it is cloned, so every sample sees the picture as it was
  // before the draw, not pixels this same operation has already overwritten.
  Sources(TCustomDIBX* dst, TCustomDIBX* s, TCustomDIBX* m) : src(s), mask(m) {
    if (src && src == dst) {
      src_copy = CloneSurface(src);
      src = src_copy.get();
    }
    if (mask && mask == dst) {
      mask_copy = CloneSurface(mask);
      mask = mask_copy.get();
    }
  }
};

bool MaskFits(TCustomDIBX* mask, TCustomDIBX* source) {
  // The mask is read at the same coordinates as the source pixel, so it must be 8-bit and at least
  // as large as the source.
  return mask && mask->BitCount() == 8 && mask->Width() >= source->Width() &&
         mask->Height() >= source->Height();
}

// Draws rows [0, area height) of `area`, each pixel i of row j sampling source pixel
// (cols[i], row_of(j)). The reference path blends pixel by pixel; the vector paths gather a
// row and blend it in one go.
template <class RowOf>
void DrawSampled(const LockedSurface& d, const TRect& area, const std::vector<int>& cols,
                 RowOf row_of, const LockedSurface& s, const LockedSurface* m,
                 const RowParams& p) {
  const Format& f = d.format;
  const int bytes = f.bytes;
  const int w = area.Width();
  // On the reference path each pixel goes through RefPixel with its own sampled source value and
  // mask byte.
  if (ActiveLevel() == 0) {
    for (int j = 0; j < area.Height(); ++j) {
      const int sy = row_of(j);
      uint8_t* dp = d.Row(area.Top + j) + ptrdiff_t(area.Left) * bytes;
      const uint8_t* srow = s.Row(sy);
      const uint8_t* mrow = m ? m->Row(sy) : nullptr;
      for (int i = 0; i < w; ++i, dp += bytes) {
        uint32_t out;
        if (RefPixel(f, p, ReadRaw(dp, bytes), ReadRaw(srow + ptrdiff_t(cols[size_t(i)]) * bytes, bytes),
                     mrow ? mrow[cols[size_t(i)]] : 0, out))
          WriteRaw(dp, bytes, out);
      }
    }
    return;
  }
  // Sampled pixels and mask bytes are gathered into these per-thread rows and then blended with
  // forward steps, so BlendRow needs no scratch copies.
  thread_local std::vector<uint8_t> srow_buf, mrow_buf;
  srow_buf.resize(size_t(w) * size_t(bytes));
  mrow_buf.resize(size_t(w));
  // An unkeyed copy gathers straight into the destination row and skips the blend.
  const bool plain_copy = p.op == Op::Copy && !p.keyed;
  // prev_sy starts at -1, so the first row is always gathered. A repeated row is copied from the
  // area row just above, which was drawn from the same sy.
  int prev_sy = -1;
  for (int j = 0; j < area.Height(); ++j) {
    const int sy = row_of(j);
    uint8_t* drow = d.Row(area.Top + j) + ptrdiff_t(area.Left) * bytes;
    const uint8_t* srow = s.Row(sy);
    if (plain_copy) {
      // A copied row depends on its source row only: repeat the row above when it matches.
      if (sy == prev_sy) {
        std::memcpy(drow, drow - d.stride, size_t(w) * size_t(bytes));
        continue;
      }
      prev_sy = sy;
    }
    uint8_t* target = plain_copy ? drow : srow_buf.data();
    // 4- and 2-byte pixels use fixed-size copies, and other widths copy bytes pixel by pixel.
    switch (bytes) {
      case 4: {
        for (int i = 0; i < w; ++i)
          std::memcpy(target + 4 * i, srow + 4 * ptrdiff_t(cols[size_t(i)]), 4);
        break;
      }
      case 2: {
        for (int i = 0; i < w; ++i)
          std::memcpy(target + 2 * i, srow + 2 * ptrdiff_t(cols[size_t(i)]), 2);
        break;
      }
      default:
        for (int i = 0; i < w; ++i)
          std::memcpy(target + ptrdiff_t(i) * bytes, srow + ptrdiff_t(cols[size_t(i)]) * bytes,
                      size_t(bytes));
    }
    if (plain_copy) continue;
    const uint8_t* mp = nullptr;
    if (m) {
      const uint8_t* mrow = m->Row(sy);
      for (int i = 0; i < w; ++i) mrow_buf[size_t(i)] = mrow[cols[size_t(i)]];
      mp = mrow_buf.data();
    }
    // Forward steps are passed: bytes per pixel for the gathered source and 1 for the gathered
    // mask.
    BlendRow(f, p, drow, srow_buf.data(), bytes, mp, 1, w);
  }
}

// Nearest-neighbour stretch of sr onto dr (cut to the drawable area).
void Stretch(TCustomDIBX* dst, const TRect& dr, TCustomDIBX* source, TCustomDIBX* mask,
             bool mirror_v, bool mirror_h, const TRect& sr_in, const RowParams& p) {
  // Source and destination must share a bit count, because pixels are copied raw. Mask ops require
  // a fitting mask, while other ops ignore any mask passed.
  if (!source || source->BitCount() != dst->BitCount()) return;
  if (OpHasMask(p.op) && !MaskFits(mask, source)) return;
  // The scale comes from dr itself, before clipping, so it stays the scale of the whole rectangle.
  const int64_t dw = int64_t(dr.Right) - dr.Left, dh = int64_t(dr.Bottom) - dr.Top;
  if (dw <= 0 || dh <= 0) return;
  Sources srcs(dst, source, OpHasMask(p.op) ? mask : nullptr);
  // Locking happens after Sources, so a cloned source or mask is the one locked and read.
  LockedSurface d(dst), s(srcs.src);
  if (!d.base || !s.base || d.format.channels == 0) return;
  std::unique_ptr<LockedSurface> m;
  if (srcs.mask) {
    m = std::make_unique<LockedSurface>(srcs.mask);
    if (!m->base) return;
  }
  TRect sr;
  // The source rectangle is cut to the source, and dr is cut to the drawable area. Sampling below
  // still counts from dr's corner, so clipping does not shift the picture.
  if (!CutRect(sr_in, TRect{0, 0, s.width, s.height}, sr)) return;
  TRect area;
  if (!CutRect(dr, dst->DrawableRect(), area)) return;
  const int64_t sw = sr.Width(), sh = sr.Height();
  // Steps are in 16.16: a 10-pixel source over 20 destination pixels gives 32768, so destination
  // column i reads source column i >> 1. The min with sw - 1 stops rounding from stepping past the
  // last column.
  const int64_t step_x = int64_t(double(sw) / double(dw) * 65536.0);
  const int64_t step_y = int64_t(double(sh) / double(dh) * 65536.0);
  std::vector<int> cols(size_t(area.Width()));
  for (int i = 0; i < area.Width(); ++i) {
    const int64_t fx = (int64_t(area.Left) - dr.Left + i) * step_x;
    const int64_t c = std::min<int64_t>(fx >> 16, sw - 1);
    // Mirroring counts c from the right edge of sr, so c = 0 reads sr.Left + sw - 1.
    cols[size_t(i)] = int(mirror_h ? sr.Left + sw - 1 - c : sr.Left + c);
  }
  const int64_t cut_top = int64_t(area.Top) - dr.Top;
  auto row_of = [&](int j) {
    // Rows use the same scheme, with cut_top carrying the offset of the first drawn row from
    // dr.Top.
    const int64_t r = std::min<int64_t>(((cut_top + j) * step_y) >> 16, sh - 1);
    return int(mirror_v ? sr.Top + sh - 1 - r : sr.Top + r);
  };
  DrawSampled(d, area, cols, row_of, s, m.get(), p);
}

// Draws `area` with every pixel sampling the whole source wrapped around: column i of the
// area reads ((phase_x << 16) + (i + skip_x) * step_x) >> 16 mod width, rows likewise.
void Wrapped(TCustomDIBX* dst, const TRect& dr, TCustomDIBX* source, TCustomDIBX* mask,
             bool mirror_v, bool mirror_h, int start_y, int start_x, int64_t step_x,
             int64_t step_y, const RowParams& p) {
  if (!source || source->BitCount() != dst->BitCount()) return;
  if (OpHasMask(p.op) && !MaskFits(mask, source)) return;
  Sources srcs(dst, source, OpHasMask(p.op) ? mask : nullptr);
  LockedSurface d(dst), s(srcs.src);
  if (!d.base || !s.base || d.format.channels == 0) return;
  std::unique_ptr<LockedSurface> m;
  if (srcs.mask) {
    m = std::make_unique<LockedSurface>(srcs.mask);
    if (!m->base) return;
  }
  TRect area;
  if (!CutRect(dr, dst->DrawableRect(), area)) return;
  // The whole source is the tile, wrapped with % on its full width and height.
  const int64_t sw = s.width, sh = s.height;
  // Phases are shifted into 16.16 so the steps add to them directly. start_x = -3 on a 10-wide
  // source starts at column 7.
  const int64_t px = int64_t(Phase(start_x, s.width)) << 16;
  const int64_t py = int64_t(Phase(start_y, s.height)) << 16;
  std::vector<int> cols(size_t(area.Width()));
  for (int i = 0; i < area.Width(); ++i) {
    // With step 1 << 16 and phase 0, column i reads i % sw, the plain repeat that TileFill uses.
    // Mirroring reverses columns across the whole source width.
    const int64_t c = ((px + (int64_t(area.Left) - dr.Left + i) * step_x) >> 16) % sw;
    cols[size_t(i)] = int(mirror_h ? sw - 1 - c : c);
  }
  auto row_of = [&](int j) {
    const int64_t r = ((py + (int64_t(area.Top) - dr.Top + j) * step_y) >> 16) % sh;
    return int(mirror_v ? sh - 1 - r : r);
  };
  DrawSampled(d, area, cols, row_of, s, m.get(), p);
}

// The indices i with 0 <= u0 + i * du < limit.
void AxisSpan(int64_t u0, int64_t du, int64_t limit, int64_t& lo, int64_t& hi) {
  // lo and hi arrive holding the span found so far and are only narrowed, so calls for u and then
  // v intersect their spans. A zero step either leaves them alone or empties them.
  if (du == 0) {
    if (u0 >= 0 && u0 < limit) return;  // every i
    lo = 1, hi = 0;
    return;
  }
  if (du > 0) {
    // For example, u0 = -5, du = 2 and limit = 10 give lo = CeilDiv(5, 2) = 3 and hi =
    // FloorDiv(14, 2) + 1 = 8. Indices 3..7 then reach positions 1..9.
    lo = std::max(lo, CeilDiv(-u0, du));
    hi = std::min(hi, FloorDiv(limit - 1 - u0, du) + 1);
  } else {
    // For du = -2, u0 = 9 and limit 10, hi = FloorDiv(9, 2) + 1 = 5 and lo = CeilDiv(0, 2) = 0. So
    // i = 0..4 reaches 9 down to 1.
    hi = std::min(hi, FloorDiv(u0, -du) + 1);
    lo = std::max(lo, CeilDiv(u0 - limit + 1, -du));
  }
}

// One row of a rotated masked 32-bit draw: mask bytes into mp, picture pixels into target
// where the mask is not 0; first and last are the first and last such pixels (-1: none). Apart
// from Rotate so that its positions and steps stay in registers (byte stores may alias them).
[[gnu::noinline]] void GatherMasked32(uint8_t* target, uint8_t* mp, const uint8_t* base, ptrdiff_t row_step, ptrdiff_t col_step,
                    const uint8_t* mbase, ptrdiff_t mrow_step, ptrdiff_t mcol_step, int64_t u, int64_t v,
                    int64_t du, int64_t dv, int n, int& first_out, int& last_out) {
  // mp[i] is written for every pixel, but target only where the mask is nonzero. Unwritten target
  // bytes lie outside first..last or under a mask byte of 0, which RefPixel's mask ops skip.
  int first = -1, last = -1;
  for (int i = 0; i < n; ++i, u += du, v += dv) {
    // u and v are 16.16. Their integer parts pick the source pixel through signed steps, so a
    // mirrored source is walked backwards from base.
    const ptrdiff_t su = ptrdiff_t(u >> 16), sv = ptrdiff_t(v >> 16);
    const uint8_t mv = mbase[sv * mrow_step + su * mcol_step];
    mp[i] = mv;
    if (mv == 0) continue;
    std::memcpy(target + 4 * ptrdiff_t(i), base + sv * row_step + su * col_step, 4);
    if (first < 0) first = i;
    last = i;
  }
  first_out = first;
  last_out = last;
}

void Rotate(TCustomDIBX* dst, int x, int y, int level, TCustomDIBX* mask, bool mirror_v,
            bool mirror_h, bool key, int angle, int centre_y, int centre_x, const TRect& sr_in,
            TCustomDIBX* source, int zoom_y, int zoom_x) {
  RowParams p;
  const bool masked = mask != nullptr;
  // LevelParams picks the op and strength from level; false means nothing is drawn. Zooms are in
  // 1/256 units, so 256 is actual size.
  if (!source || zoom_x <= 0 || zoom_y <= 0 || !LevelParams(level, masked, p)) return;
  if (source->BitCount() != dst->BitCount()) return;
  if (masked && !MaskFits(mask, source)) return;
  // Keying applies only to unmasked rotations.
  if (!masked) SetKey(p, key, source);
  Sources srcs(dst, source, mask);
  LockedSurface d(dst), s(srcs.src);
  if (!d.base || !s.base || d.format.channels == 0) return;
  std::unique_ptr<LockedSurface> m;
  if (srcs.mask) {
    m = std::make_unique<LockedSurface>(srcs.mask);
    if (!m->base) return;
  }
  TRect sr;
  if (!CutRect(sr_in, TRect{0, 0, s.width, s.height}, sr)) return;
  // The centre stays where it was in the picture when a bad source rectangle was cut.
  const int64_t cx = int64_t(centre_x) - (sr.Left - int64_t(sr_in.Left));
  const int64_t cy = int64_t(centre_y) - (sr.Top - int64_t(sr_in.Top));
  const int64_t sw = sr.Width(), sh = sr.Height();

  // angle counts 256 steps per turn, so 64 is a quarter turn, pi / 2. The % keeps the sign, so a
  // negative angle turns the other way.
  const double theta = double(angle % 256) * 2.0 * M_PI / 256.0;
  const double co = std::cos(theta), si = std::sin(theta);
  const double zx = zoom_x / 256.0, zy = zoom_y / 256.0;
  // Inverse mapping in 16.16: per destination step in x and in y.
  const int64_t dux = std::llround(co * 65536.0 / zx), duy = std::llround(si * 65536.0 / zx);
  const int64_t dvx = std::llround(-si * 65536.0 / zy), dvy = std::llround(co * 65536.0 / zy);

  // Bounding box of the transformed corners, widened by a pixel; pixels that map outside
  // the source are skipped anyway.
  double minx = 1e300, maxx = -1e300, miny = 1e300, maxy = -1e300;
  // k walks the four corners of the source rectangle. Each is taken relative to the centre,
  // scaled, and turned into destination coordinates around (x, y).
  for (int k = 0; k < 4; ++k) {
    const double px = (double((k & 1) ? sw : 0) - double(cx)) * zx;
    const double py = (double((k & 2) ? sh : 0) - double(cy)) * zy;
    const double X = x + co * px - si * py, Y = y + si * px + co * py;
    minx = std::min(minx, X), maxx = std::max(maxx, X);
    miny = std::min(miny, Y), maxy = std::max(maxy, Y);
  }
  const TRect clip = dst->DrawableRect();
  auto clampd = [](double v, int lo, int hi) { return int(std::clamp(v, double(lo), double(hi))); };
  // The box is widened by one pixel on each side and cut to the drawable rectangle. Clamping in
  // double before the int conversion keeps huge coordinates from overflowing.
  TRect area{clampd(std::floor(minx) - 1, clip.Left, clip.Right),
             clampd(std::floor(miny) - 1, clip.Top, clip.Bottom),
             clampd(std::ceil(maxx) + 1, clip.Left, clip.Right),
             clampd(std::ceil(maxy) + 1, clip.Top, clip.Bottom)};
  if (area.Right <= area.Left || area.Bottom <= area.Top) return;

  const Format& f = d.format;
  const int bytes = f.bytes;
  // A source position is inside when 0 <= u < ulim and 0 <= v < vlim.
  const int64_t ulim = sw << 16, vlim = sh << 16;
  // Source position of the centre of destination pixel (X, Y), in 16.16.
  auto u_at = [&](int64_t X, int64_t Y) {
    // Doubling the offsets expresses the pixel centre, X + 1/2 - x, exactly in integers. FloorDiv
    // then halves with one rounding direction for negative and positive offsets alike.
    return (cx << 16) + FloorDiv(dux * (2 * X + 1 - 2 * int64_t(x)) + duy * (2 * Y + 1 - 2 * int64_t(y)), 2);
  };
  auto v_at = [&](int64_t X, int64_t Y) {
    return (cy << 16) + FloorDiv(dvx * (2 * X + 1 - 2 * int64_t(x)) + dvy * (2 * Y + 1 - 2 * int64_t(y)), 2);
  };
  auto src_x = [&](int64_t u) { return int(mirror_h ? sr.Left + sw - 1 - (u >> 16) : sr.Left + (u >> 16)); };
  auto src_y = [&](int64_t v) { return int(mirror_v ? sr.Top + sh - 1 - (v >> 16) : sr.Top + (v >> 16)); };
  const int w = area.Width();

  if (ActiveLevel() == 0) {
    for (int Y = area.Top; Y < area.Bottom; ++Y) {
      // Each step right along the row adds dux and dvx. A position outside the source leaves that
      // pixel untouched.
      int64_t u = u_at(area.Left, Y), v = v_at(area.Left, Y);
      uint8_t* dp = d.Row(Y) + ptrdiff_t(area.Left) * bytes;
      for (int i = 0; i < w; ++i, u += dux, v += dvx, dp += bytes) {
        if (u < 0 || u >= ulim || v < 0 || v >= vlim) continue;
        const int sx = src_x(u), sy = src_y(v);
        uint32_t out;
        if (RefPixel(f, p, ReadRaw(dp, bytes), ReadRaw(s.Row(sy) + ptrdiff_t(sx) * bytes, bytes),
                     m ? m->Row(sy)[sx] : 0, out))
          WriteRaw(dp, bytes, out);
      }
    }
    return;
  }
  thread_local std::vector<uint8_t> srow_buf, mrow_buf;
  srow_buf.resize(size_t(w) * size_t(bytes));
  mrow_buf.resize(size_t(w));
  for (int Y = area.Top; Y < area.Bottom; ++Y) {
    const int64_t u0 = u_at(area.Left, Y), v0 = v_at(area.Left, Y);
    // u and v are both linear in i, so each one's valid indices form one interval. The row is
    // narrowed to their intersection instead of testing every pixel.
    int64_t lo = 0, hi = w;
    AxisSpan(u0, dux, ulim, lo, hi);
    AxisSpan(v0, dvx, vlim, lo, hi);
    if (hi <= lo) continue;
    const int n = int(hi - lo);
    // Positions and the destination pointer skip ahead to the first in-range pixel, lo.
    int64_t u = u0 + lo * dux, v = v0 + lo * dvx;
    uint8_t* drow = d.Row(Y) + ptrdiff_t(area.Left + lo) * bytes;
    // An opaque copy needs no blending: gather straight into the destination.
    const bool direct = p.op == Op::Copy && !p.keyed;
    uint8_t* target = direct ? drow : srow_buf.data();
    int from = 0, count = n;  // the pixels the blend covers
    if (bytes == 4) {
      // Mirrors fold into a signed step from the first column / row.
      const int first_row = mirror_v ? sr.Top + int(sh) - 1 : sr.Top;
      const int first_col = mirror_h ? sr.Left + int(sw) - 1 : sr.Left;
      const uint8_t* base = s.Row(first_row) + ptrdiff_t(first_col) * 4;
      const ptrdiff_t col_step = mirror_h ? -4 : 4, row_step = mirror_v ? -s.stride : s.stride;
      if (m) {
        // Picture and mask in one pass from the same source position. A mask of 0 keeps the
        // pixel, so the picture is read only under the rest, and the blend runs from the first
        // to the last such pixel of the row.
        const uint8_t* mbase = m->Row(first_row) + first_col;
        const ptrdiff_t mcol_step = mirror_h ? -1 : 1, mrow_step = mirror_v ? -m->stride : m->stride;
        int first = -1, last = -1;
        GatherMasked32(target, mrow_buf.data(), base, row_step, col_step, mbase, mrow_step, mcol_step, u, v, dux,
                       dvx, n, first, last);
        // A row lying wholly under mask 0 changes nothing and is skipped.
        if (first < 0) continue;
        from = first;
        count = last - first + 1;
      } else {
        for (int i = 0; i < n; ++i, u += dux, v += dvx)
          std::memcpy(target + 4 * i, base + (v >> 16) * row_step + (u >> 16) * col_step, 4);
      }
    } else {
      // Other widths go through src_x and src_y for each pixel and gather the mask byte beside it.
      for (int i = 0; i < n; ++i, u += dux, v += dvx) {
        const int sx = src_x(u), sy = src_y(v);
        std::memcpy(target + size_t(i) * size_t(bytes), s.Row(sy) + ptrdiff_t(sx) * bytes, size_t(bytes));
        if (m) mrow_buf[size_t(i)] = m->Row(sy)[sx];
      }
    }
    // A direct copy is already in place. Otherwise only pixels from to from + count - 1 are
    // blended, with forward steps over the gathered rows.
    if (!direct)
      BlendRow(f, p, drow + ptrdiff_t(from) * bytes, srow_buf.data() + ptrdiff_t(from) * bytes, bytes,
               m ? mrow_buf.data() + from : nullptr, 1, count);
  }
}

// Lays copies of a piece_w x piece_h picture over dr from its top-left with the start phase
// and the gaps, calling draw_at(x, y) for every copy that meets the drawable area, with the
// clip narrowed to dr meanwhile.
template <class DrawAt>
void TileCopies(TCustomDIBX* dst, const TRect& dr, int gap_x, int start_y, int start_x,
                int64_t piece_w, int64_t piece_h, int gap_y, DrawAt draw_at) {
  if (piece_w <= 0 || piece_h <= 0) return;
  TRect area;
  if (!CutRect(dr, dst->DrawableRect(), area)) return;
  // The period is at least 1, so negative gaps overlap the copies but the loops still advance. A
  // 10-wide piece with gap -12 gets period 10 + max(-12, -9) = 1.
  const int64_t period_x = piece_w + std::max<int64_t>(gap_x, 1 - piece_w);
  const int64_t period_y = piece_h + std::max<int64_t>(gap_y, 1 - piece_h);
  // The first copy starts left of dr.Left by the phase. The min keeps a large piece size within
  // int for Phase.
  const int64_t x0 = int64_t(dr.Left) - Phase(start_x, int(std::min<int64_t>(piece_w, INT32_MAX)));
  const int64_t y0 = int64_t(dr.Top) - Phase(start_y, int(std::min<int64_t>(piece_h, INT32_MAX)));
  // This is the index of the first copy whose right edge passes area.Left. With x0 = 0, piece 10,
  // period 12 and area.Left 25, FloorDiv(15, 12) + 1 = 2, giving tx = 24 and covering 24..33. Copy
  // 1, at 12..21, would miss.
  const int64_t kx = std::max<int64_t>(0, FloorDiv(area.Left - x0 - piece_w, period_x) + 1);
  const int64_t ky = std::max<int64_t>(0, FloorDiv(area.Top - y0 - piece_h, period_y) + 1);
  // ClipRect is set to area only while the loops run and is then put back.
  const TRect saved = dst->ClipRect;
  dst->ClipRect = area;
  for (int64_t ty = y0 + ky * period_y; ty < area.Bottom; ty += period_y)
    for (int64_t tx = x0 + kx * period_x; tx < area.Right; tx += period_x)
      draw_at(int(tx), int(ty));
  dst->ClipRect = saved;
}

// The source rectangle of tiled copies, cut to the source (empty without one).
TRect TilePiece(const TRect& sr, TCustomDIBX* source) {
  TRect piece;
  // A missing source, or a rectangle wholly outside it, gives an empty piece, and TileCopies then
  // draws nothing.
  if (!source || !CutRect(sr, TRect{0, 0, source->Width(), source->Height()}, piece)) return TRect{};
  return piece;
}

// Tiles beyond this size are not a picture anyone draws; refusing them keeps positions in range.
constexpr int kMaxTile = 1 << 24;

}  // namespace

// ---- stretches -----------------------------------------------------------------------------

void TCustomDIBX::StretchDraw(const TRect& dr, TCustomDIBX* source, int a, bool mirror_v,
                              bool mirror_h, bool key, const TRect& sr) {
  // A level of 0 or less draws nothing. 255 and above is an opaque copy, and lower levels blend
  // with a.
  if (a <= 0) return;
  RowParams p;
  p.op = a < 255 ? Op::Alpha : Op::Copy;
  p.a = uint32_t(std::min(a, 255));
  SetKey(p, key, source);
  Stretch(this, dr, source, nullptr, mirror_v, mirror_h, sr, p);
}

void TCustomDIBX::StretchDrawMask(const TRect& dr, TCustomDIBX* source, int a, TCustomDIBX* mask,
                                  bool mirror_v, bool mirror_h, const TRect& sr) {
  if (a <= 0) return;
  RowParams p;
  // At full strength the plain mask op is used. Weaker levels first scale each mask byte by a.
  p.op = a < 255 ? Op::MaskAlpha : Op::Mask;
  p.a = uint32_t(std::min(a, 255));
  Stretch(this, dr, source, mask, mirror_v, mirror_h, sr, p);
}

void TCustomDIBX::StretchDrawAdd(const TRect& dr, TCustomDIBX* source, int a, bool mirror_v,
                                 bool mirror_h, bool key, const TRect& sr) {
  if (a <= 0) return;
  RowParams p;
  p.op = Op::Add;
  p.a = uint32_t(std::min(a, 255));
  SetKey(p, key, source);
  Stretch(this, dr, source, nullptr, mirror_v, mirror_h, sr, p);
}

void TCustomDIBX::StretchDrawMaskAdd(const TRect& dr, TCustomDIBX* source, int a,
                                     TCustomDIBX* mask, bool mirror_v, bool mirror_h,
                                     const TRect& sr) {
  if (a <= 0) return;
  RowParams p;
  p.op = Op::MaskAdd;
  p.a = uint32_t(std::min(a, 255));
  Stretch(this, dr, source, mask, mirror_v, mirror_h, sr, p);
}

void TCustomDIBX::StretchDrawIndexed(const TRect& dr, TCustomDIBX* source, const uint32_t* table,
                                     int a, bool mirror_v, bool mirror_h, int threshold,
                                     const TRect& sr_in) {
  // Only 8-bit sources are accepted. Each source byte indexes table for a destination pixel value,
  // which is then added at strength a.
  if (!table || !source || source->BitCount() != 8 || a <= 0) return;
  const int64_t dw = int64_t(dr.Right) - dr.Left, dh = int64_t(dr.Bottom) - dr.Top;
  if (dw <= 0 || dh <= 0) return;
  RowParams p;
  p.op = Op::Add;
  p.a = uint32_t(std::min(a, 255));
  // Without a mask, only the source needs cloning when it is this surface.
  Sources srcs(this, source, nullptr);
  LockedSurface d(this), s(srcs.src);
  if (!d.base || !s.base || d.format.channels == 0) return;
  TRect sr, area;
  if (!CutRect(sr_in, TRect{0, 0, s.width, s.height}, sr)) return;
  if (!CutRect(dr, DrawableRect(), area)) return;
  const int64_t sw = sr.Width(), sh = sr.Height();
  const int64_t step_x = int64_t(double(sw) / double(dw) * 65536.0);
  const int64_t step_y = int64_t(double(sh) / double(dh) * 65536.0);
  const int bytes = d.format.bytes;
  // This path runs pixel by pixel at every level. Indices below threshold leave the destination
  // unchanged, so threshold 1 skips index 0.
  for (int j = 0; j < area.Height(); ++j) {
    const int64_t r = std::min<int64_t>(((int64_t(area.Top) - dr.Top + j) * step_y) >> 16, sh - 1);
    const uint8_t* srow = s.Row(int(mirror_v ? sr.Top + sh - 1 - r : sr.Top + r));
    uint8_t* dp = d.Row(area.Top + j) + ptrdiff_t(area.Left) * bytes;
    for (int i = 0; i < area.Width(); ++i, dp += bytes) {
      const int64_t c = std::min<int64_t>(((int64_t(area.Left) - dr.Left + i) * step_x) >> 16, sw - 1);
      const uint32_t index = srow[mirror_h ? sr.Left + sw - 1 - c : sr.Left + c];
      if (int(index) < threshold) continue;
      uint32_t out;
      // The looked-up value takes the source's place in the Add formula, with no mask and no key.
      if (RefPixel(d.format, p, ReadRaw(dp, bytes), table[index], 0, out)) WriteRaw(dp, bytes, out);
    }
  }
}

// ---- rotation ------------------------------------------------------------------------------

void TCustomDIBX::DrawRotate(int x, int y, int level, bool mirror_v, bool mirror_h, bool key,
                             int angle, int centre_y, int centre_x, const TRect& sr,
                             TCustomDIBX* source, int zoom_y, int zoom_x) {
  Rotate(this, x, y, level, nullptr, mirror_v, mirror_h, key, angle, centre_y, centre_x, sr,
         source, zoom_y, zoom_x);
}

void TCustomDIBX::DrawRotateMask(int x, int y, int level, TCustomDIBX* mask, bool mirror_v,
                                 bool mirror_h, int angle, int centre_y, int centre_x,
                                 const TRect& sr, TCustomDIBX* source, int zoom_y, int zoom_x) {
  // A missing mask draws nothing rather than falling back to an unmasked rotation.
  if (!mask) return;
  Rotate(this, x, y, level, mask, mirror_v, mirror_h, false, angle, centre_y, centre_x, sr,
         source, zoom_y, zoom_x);
}

// ---- wrapped tiles -------------------------------------------------------------------------

void TCustomDIBX::ZoomTile(const TRect& dr, int zoom_x, int level, bool mirror_v, bool mirror_h,
                           bool key, int start_y, int start_x, TCustomDIBX* source, int zoom_y) {
  // Zoom is in 1/256 units, and the step is its inverse in 16.16. Zoom 256 gives 65536, one source
  // pixel per destination pixel; zoom 512 gives 32768, doubling the picture.
  RowParams p;
  if (zoom_x <= 0 || zoom_y <= 0 || !LevelParams(level, false, p)) return;
  SetKey(p, key, source);
  Wrapped(this, dr, source, nullptr, mirror_v, mirror_h, start_y, start_x,
          (int64_t(256) << 16) / zoom_x, (int64_t(256) << 16) / zoom_y, p);
}

void TCustomDIBX::ZoomTileMask(const TRect& dr, int zoom_x, int level, TCustomDIBX* mask,
                               bool mirror_v, bool mirror_h, int start_y, int start_x,
                               TCustomDIBX* source, int zoom_y) {
  RowParams p;
  if (zoom_x <= 0 || zoom_y <= 0 || !LevelParams(level, true, p)) return;
  // The masked form has no key.
  Wrapped(this, dr, source, mask, mirror_v, mirror_h, start_y, start_x,
          (int64_t(256) << 16) / zoom_x, (int64_t(256) << 16) / zoom_y, p);
}

void TCustomDIBX::TileFill(const TRect& dr, TCustomDIBX* source, bool mirror_v, bool mirror_h,
                           int start_y, int start_x) {
  // The default RowParams gives an opaque, unkeyed copy: a is 255 and keyed is false. Both steps
  // are 1 << 16, so the copy is at scale 1.
  RowParams p;
  p.op = Op::Copy;
  Wrapped(this, dr, source, nullptr, mirror_v, mirror_h, start_y, start_x, 1 << 16, 1 << 16, p);
}

void TCustomDIBX::FrameTile(const TRect& r, int w, int start_y, int start_x, TCustomDIBX* source) {
  if (w <= 0 || r.Right <= r.Left || r.Bottom <= r.Top) return;
  // The frame width is capped at the larger side. Each band edge is then clamped so the bands
  // never cross.
  const int64_t ww = std::min<int64_t>(w, std::max(int64_t(r.Right) - r.Left, int64_t(r.Bottom) - r.Top));
  // For r of 100 x 50 at the origin and w = 10: the top band is rows 0..9 and the bottom 40..49,
  // and the side bands are 10 wide over rows 10..39. With w = 30 the bottom band starts at max(20,
  // 30) = 30, meeting the top one.
  const int32_t t = int32_t(std::min<int64_t>(int64_t(r.Top) + ww, r.Bottom));
  const int32_t b = int32_t(std::max<int64_t>(int64_t(r.Bottom) - ww, t));
  const int32_t l = int32_t(std::min<int64_t>(int64_t(r.Left) + ww, r.Right));
  const int32_t rr = int32_t(std::max<int64_t>(int64_t(r.Right) - ww, l));
  // Each band goes through Wrapped, which counts the phase from that band's own top-left corner.
  TileFill(TRect{r.Left, r.Top, r.Right, t}, source, false, false, start_y, start_x);
  TileFill(TRect{r.Left, b, r.Right, r.Bottom}, source, false, false, start_y, start_x);
  TileFill(TRect{r.Left, t, l, b}, source, false, false, start_y, start_x);
  TileFill(TRect{rr, t, r.Right, b}, source, false, false, start_y, start_x);
}

// ---- tiles of copies -----------------------------------------------------------------------

void TCustomDIBX::TileDraw(const TRect& dr, int gap_x, int start_y, int start_x, bool key,
                           const TRect& sr, TCustomDIBX* source, int gap_y) {
  // Every copy draws the same cut piece, unscaled, at the positions TileCopies supplies.
  const TRect piece = TilePiece(sr, source);
  TileCopies(this, dr, gap_x, start_y, start_x, piece.Width(), piece.Height(), gap_y,
             [&](int x, int y) { Draw(x, y, false, false, key, piece, source); });
}

void TCustomDIBX::TileDrawAlpha(const TRect& dr, int gap_x, int start_y, int start_x, int a,
                                bool key, const TRect& sr, TCustomDIBX* source, int gap_y) {
  if (a <= 0) return;
  const TRect piece = TilePiece(sr, source);
  TileCopies(this, dr, gap_x, start_y, start_x, piece.Width(), piece.Height(), gap_y,
             [&](int x, int y) { DrawAlpha(x, y, a, false, false, key, piece, source); });
}

void TCustomDIBX::TileDrawAdd(const TRect& dr, int gap_x, int start_y, int start_x, int a,
                              bool key, const TRect& sr, TCustomDIBX* source, int gap_y) {
  if (a <= 0) return;
  const TRect piece = TilePiece(sr, source);
  TileCopies(this, dr, gap_x, start_y, start_x, piece.Width(), piece.Height(), gap_y,
             [&](int x, int y) { DrawAdd(x, y, a, false, false, key, piece, source); });
}

void TCustomDIBX::TileDrawMask(const TRect& dr, int gap_x, int start_y, int start_x,
                               TCustomDIBX* mask, const TRect& sr, TCustomDIBX* source,
                               int gap_y) {
  const TRect piece = TilePiece(sr, source);
  TileCopies(this, dr, gap_x, start_y, start_x, piece.Width(), piece.Height(), gap_y,
             [&](int x, int y) { DrawMask(x, y, mask, false, false, piece, source); });
}

void TCustomDIBX::TileDrawMaskAlpha(const TRect& dr, int gap_x, int start_y, int start_x, int a,
                                    TCustomDIBX* mask, const TRect& sr, TCustomDIBX* source,
                                    int gap_y) {
  if (a <= 0) return;
  const TRect piece = TilePiece(sr, source);
  TileCopies(this, dr, gap_x, start_y, start_x, piece.Width(), piece.Height(), gap_y,
             [&](int x, int y) { DrawMaskAlpha(x, y, a, mask, false, false, piece, source); });
}

void TCustomDIBX::TileDrawMaskAdd(const TRect& dr, int gap_x, int start_y, int start_x, int a,
                                  TCustomDIBX* mask, const TRect& sr, TCustomDIBX* source,
                                  int gap_y) {
  if (a <= 0) return;
  const TRect piece = TilePiece(sr, source);
  TileCopies(this, dr, gap_x, start_y, start_x, piece.Width(), piece.Height(), gap_y,
             [&](int x, int y) { DrawMaskAdd(x, y, a, mask, false, false, piece, source); });
}

void TCustomDIBX::TileStretchDraw(const TRect& dr, int gap_x, int start_y, int start_x,
                                  int tile_w, int tile_h, int level, bool key, const TRect& sr,
                                  TCustomDIBX* source, int gap_y, bool mirror_v, bool mirror_h) {
  // Levels 1..255 blend or copy. Levels above 255 add with strength level - 256, so 256 itself
  // draws nothing.
  if (level <= 0 || tile_w > kMaxTile || tile_h > kMaxTile) return;
  TileCopies(this, dr, gap_x, start_y, start_x, tile_w, tile_h, gap_y, [&](int x, int y) {
    // Each copy is stretched into a tile_w x tile_h rectangle at its position.
    const TRect t = Bounds(x, y, tile_w, tile_h);
    if (level > 255)
      StretchDrawAdd(t, source, level - 256, mirror_v, mirror_h, key, sr);
    else
      StretchDraw(t, source, level, mirror_v, mirror_h, key, sr);
  });
}

void TCustomDIBX::TileStretchDrawMask(const TRect& dr, int gap_x, int start_y, int start_x,
                                      int tile_w, int tile_h, int level, TCustomDIBX* mask,
                                      const TRect& sr, TCustomDIBX* source, int gap_y,
                                      bool mirror_v, bool mirror_h) {
  // Same level split as TileStretchDraw, using the masked stretches.
  if (level <= 0 || tile_w > kMaxTile || tile_h > kMaxTile) return;
  TileCopies(this, dr, gap_x, start_y, start_x, tile_w, tile_h, gap_y, [&](int x, int y) {
    const TRect t = Bounds(x, y, tile_w, tile_h);
    if (level > 255)
      StretchDrawMaskAdd(t, source, level - 256, mask, mirror_v, mirror_h, sr);
    else
      StretchDrawMask(t, source, level, mask, mirror_v, mirror_h, sr);
  });
}

}  // namespace vell
