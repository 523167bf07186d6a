// The drawing operations of TCustomDIBX: fills, unscaled draws, colour masks, indexed and
// glyph sources. Clipping happens here; the pixel work goes row by row to BlendRow, which
// picks the reference or a vector path.
#include <algorithm>
#include <cstring>
#include <memory>

#include "common/dibx.h"
#include "common/dibx_draw.h"

namespace vell {

using namespace dibx;

namespace dibx {

// Leaves base null, and every other field unset, when the surface is null, has no pixels or fails
// to lock; callers test base before using the rest. Only when base is set does the destructor call
// Unlock, so each successful Lock is paired with exactly one Unlock.
LockedSurface::LockedSurface(TCustomDIBX* s) : surface(s) {
  if (!s || s->Width() <= 0 || s->Height() <= 0) return;
  base = s->Lock(0, 0);
  if (!base) return;
  stride = s->Stride();
  width = s->Width();
  height = s->Height();
  format = FormatOf(s->BitCount());
}
LockedSurface::~LockedSurface() {
  if (base) surface->Unlock();
}

// Copies the pixels through Row(y), so a surface whose stride is negative is still read and
// written row by row. If either lock fails, the copy keeps its size, key and palette but its
// pixels are not copied.
std::unique_ptr<TDIBX> CloneSurface(TCustomDIBX* s) {
  auto copy = std::make_unique<TDIBX>(s->Width(), s->Height(), s->BitCount());
  copy->TransparentValue = s->TransparentValue;
  LockedSurface from(s), to(copy.get());
  if (from.base && to.base) {
    // Each row copies the smaller absolute stride, so neither row is overrun when the two strides
    // differ.
    const size_t row = size_t(std::min(std::abs(from.stride), std::abs(to.stride)));
    for (int y = 0; y < from.height; ++y) std::memcpy(to.Row(y), from.Row(y), row);
  }
  copy->SetPalette(s->GetPalette());
  return copy;
}

// Clips a draw first to the source surface, then to the destination area, in 64-bit so that x plus
// a length cannot overflow. Under a mirror, the source's high end lands at the destination's low
// end. Example, mirror_h with sr.Left -2, sr.Right 10, src_w 8: both ends lose 2, and dx moves by
// the right-hand cut (2), because those columns would have been drawn leftmost. It returns false
// when nothing is left to draw; the plan is filled only on true.
bool PlanDraw(const TRect& area, int64_t x, int64_t y, const TRect& sr, int src_w, int src_h,
              bool mirror_v, bool mirror_h, Plan& plan) {
  if (area.Right <= area.Left || area.Bottom <= area.Top) return false;
  int64_t sl = sr.Left, st = sr.Top, sr_ = sr.Right, sb = sr.Bottom;
  if (sr_ <= sl || sb <= st) return false;
  // Cut the source to its surface; the destination follows on the side that maps to it.
  int64_t dx = x, dy = y;
  auto cut_source = [](int64_t& lo, int64_t& hi, int64_t limit, int64_t& dpos, bool mirror) {
    const int64_t cut_lo = std::max<int64_t>(0, -lo);
    const int64_t cut_hi = std::max<int64_t>(0, hi - limit);
    lo += cut_lo;
    hi -= cut_hi;
    dpos += mirror ? cut_hi : cut_lo;
  };
  // The horizontal cut uses mirror_h and the vertical cut uses mirror_v, so each axis is clipped
  // on its own.
  cut_source(sl, sr_, src_w, dx, mirror_h);
  cut_source(st, sb, src_h, dy, mirror_v);
  if (sr_ <= sl || sb <= st) return false;
  // Cut the destination to the area; the source follows.
  auto cut_dest = [](int64_t& dpos, int64_t& lo, int64_t& hi, int64_t a_lo, int64_t a_hi,
                     bool mirror) {
    const int64_t len = hi - lo;
    const int64_t cut_lo = std::max<int64_t>(0, a_lo - dpos);
    const int64_t cut_hi = std::max<int64_t>(0, dpos + len - a_hi);
    // The draw is empty when the two cuts together use up the whole length.
    if (cut_lo + cut_hi >= len) return false;
    dpos += cut_lo;
    // Destination columns cut on the left come from the source's right end when mirrored. Example:
    // dpos -3, area from 0, len 8: dpos becomes 0 and hi drops by 3 instead of lo rising by 3.
    if (mirror) {
      lo += cut_hi;
      hi -= cut_lo;
    } else {
      lo += cut_lo;
      hi -= cut_hi;
    }
    return true;
  };
  if (!cut_dest(dx, sl, sr_, area.Left, area.Right, mirror_h)) return false;
  if (!cut_dest(dy, st, sb, area.Top, area.Bottom, mirror_v)) return false;
  // After both cuts every value lies inside the area or the source surface, so narrowing to int
  // keeps it.
  plan.dx = int(dx);
  plan.dy = int(dy);
  plan.w = int(sr_ - sl);
  plan.h = int(sb - st);
  plan.sl = int(sl);
  plan.st = int(st);
  plan.mirror_h = mirror_h;
  plan.mirror_v = mirror_v;
  return true;
}

// The intersection of r and area; false when it has no width or no height.
bool CutRect(const TRect& r, const TRect& area, TRect& out) {
  out = TRect{std::max(r.Left, area.Left), std::max(r.Top, area.Top),
              std::min(r.Right, area.Right), std::min(r.Bottom, area.Bottom)};
  return out.Right > out.Left && out.Bottom > out.Top;
}

// Maps one level onto an op. Levels 1 to 254 blend with that alpha; 255 copies, or masks when
// masked is set; above 255 the op adds with a = level - 256, capped at 255. Example: 300 adds with
// 44. Level 256 yields a = 0 and, like any level of zero or below, draws nothing.
bool LevelParams(int level, bool masked, RowParams& p) {
  if (level <= 0) return false;
  if (level < 255) {
    p.op = masked ? Op::MaskAlpha : Op::Alpha;
    p.a = uint32_t(level);
  } else if (level == 255) {
    p.op = masked ? Op::Mask : Op::Copy;
  } else {
    p.op = masked ? Op::MaskAdd : Op::Add;
    p.a = uint32_t(std::min(level - 256, 255));
    if (p.a == 0) return false;
  }
  return true;
}

void SetKey(RowParams& p, bool key, TCustomDIBX* source) {
  // Keying needs both the request and a source whose TransparentValue is not -1; the key is that
  // value narrowed to 32 bits.
  p.keyed = key && source && source->TransparentValue != -1;
  p.key = p.keyed ? uint32_t(source->TransparentValue) : 0;
}

// Unscaled draw of sr from source (and mask) at (x, y).
void DrawUnscaled(TCustomDIBX* dst, int x, int y, bool mirror_v, bool mirror_h, const TRect& sr,
                  TCustomDIBX* source, TCustomDIBX* mask, RowParams p) {
  if (!source) return;
  const bool masked = OpHasMask(p.op);
  // Masked ops other than ColourMask need an 8-bit mask at least as large as the source, because
  // mask rows are read at the same coordinates as source rows.
  if (masked && p.op != Op::ColourMask) {
    if (!mask || mask->BitCount() != 8 || mask->Width() < source->Width() ||
        mask->Height() < source->Height())
      return;
  }
  // ColourMask reads its own 8-bit source as the mask and has no source pixels; every other op
  // needs the source and destination at equal bit counts.
  if (p.op == Op::ColourMask) {
    if (source->BitCount() != 8) return;
    mask = source;
  } else if (source->BitCount() != dst->BitCount()) {
    return;
  }
  // Drawing a surface onto itself reads from a copy, so rows are never read after written.
  std::unique_ptr<TDIBX> src_copy, mask_copy;
  if (source == dst) {
    src_copy = CloneSurface(source);
    source = src_copy.get();
    // The source was the mask, so the mask must also point at the copy.
    if (p.op == Op::ColourMask) mask = source;
  }
  if (mask == dst) {
    mask_copy = CloneSurface(mask);
    mask = mask_copy.get();
  }
  LockedSurface d(dst);
  if (!d.base || d.format.channels == 0) return;
  Plan plan;
  if (!PlanDraw(dst->DrawableRect(), x, y, sr, source->Width(), source->Height(), mirror_v,
                mirror_h, plan))
    return;
  // For ColourMask the source is not locked as pixels, so s.base stays null and every srow is
  // null.
  LockedSurface s(p.op == Op::ColourMask ? nullptr : source);
  LockedSurface m(masked ? mask : nullptr);
  if (p.op != Op::ColourMask && !s.base) return;
  if (masked && !m.base) return;
  const int bytes = d.format.bytes;
  // Needs rows that are whole and laid out identically: width times bytes equals the stride, and
  // both the x offset and the source's left column are 0. A negative stride can never equal that
  // product, so bottom-up surfaces take the row loop. Example: 100 pixels of 32 bits with stride
  // 400 become one move of 400 × h bytes.
  if (p.op == Op::Copy && !p.keyed && !plan.mirror_h && !plan.mirror_v && ActiveLevel() > 0 &&
      d.stride == s.stride && int64_t(plan.w) * bytes == d.stride && plan.dx == 0 && plan.sl == 0) {
    // Whole rows of equal layout: one block.
    std::memmove(d.Row(plan.dy), s.Row(plan.st), size_t(d.stride) * size_t(plan.h));
    return;
  }
  // Short rows (a glyph's cell) far apart in surfaces larger than the cache: the rows ahead
  // are fetched while this one is worked, which the processor's own prefetching does not guess.
  constexpr int kAhead = 3;
  // Forward rows of a format with vector kernels go to them straight (the path is chosen once per
  // draw, not per row); keyed narrow pixels are BlendRow's to sort out.
  const int level = ActiveLevel();
  // Horizontal mirroring and keyed pixels narrower than 4 bytes never reach FastRow. When FastRow
  // returns false, the row falls through to BlendRow.
  const bool vector_rows = level > 0 && !plan.mirror_h && (d.format.bits == 32 || d.format.bits == 16 ||
                                                           d.format.bits == 15) && !(bytes < 4 && p.keyed);
  const int64_t span = int64_t(plan.w) * bytes;
  // Rows ahead are found at +stride, which is wrong when the source runs backwards, so vertical
  // mirroring turns prefetching off.
  const bool fetch = span <= 512 && !plan.mirror_v;
  for (int j = 0; j < plan.h; ++j) {
    const int sy = plan.mirror_v ? plan.st + plan.h - 1 - j : plan.st + j;
    const int sx = plan.mirror_h ? plan.sl + plan.w - 1 : plan.sl;
    uint8_t* drow = d.Row(plan.dy + j) + ptrdiff_t(plan.dx) * bytes;
    const uint8_t* srow = s.base ? s.Row(sy) + ptrdiff_t(sx) * bytes : nullptr;
    const uint8_t* mrow = m.base ? m.Row(sy) + sx : nullptr;
    // The first row fetches rows 1 to 3; each later row fetches only row j + 3, because the others
    // were fetched already. Example: j = 0 fetches 1, 2, 3 and j = 1 fetches 4.
    for (int ahead = j == 0 ? 1 : kAhead; fetch && ahead <= kAhead && j + ahead < plan.h; ++ahead) {
      // Every cache line of the rows, the last byte's too, never past them.
      const ptrdiff_t first = plan.mirror_h ? -ptrdiff_t(span) + bytes : 0;
      for (int64_t at = 0; at < span + 64; at += 64) {
        // The last step is clamped to span - 1. Example: a span of 100 fetches offsets 0, 64 and
        // 99.
        const ptrdiff_t in = ptrdiff_t(std::min<int64_t>(at, span - 1));
        __builtin_prefetch(drow + ahead * d.stride + in, 1);
        if (srow) __builtin_prefetch(srow + ahead * s.stride + first + in);
      }
      // Mask rows hold one byte per pixel; only the line holding the row's leftmost mask byte is
      // fetched.
      if (mrow) __builtin_prefetch(mrow + ahead * m.stride - (plan.mirror_h ? plan.w - 1 : 0));
    }
    if (vector_rows && FastRow(level, d.format, p, drow, srow, mrow, plan.w)) continue;
    // Negative steps walk the source and mask leftward for a horizontal mirror.
    BlendRow(d.format, p, drow, srow, plan.mirror_h ? -bytes : bytes, mrow,
             plan.mirror_h ? -1 : 1, plan.w);
  }
}

// Fills of r cut to the drawable area.
void FillOp(TCustomDIBX* dst, const TRect& r, RowParams p) {
  LockedSurface d(dst);
  if (!d.base) return;
  TRect c;
  if (!CutRect(r, dst->DrawableRect(), c)) return;
  // On sub-byte formats only plain fills are drawn, one SetPixel at a time; every other op is
  // ignored.
  if (d.format.bytes == 0) {  // 1- and 4-bit surfaces take plain fills only
    if (p.op != Op::Fill) return;
    for (int y = c.Top; y < c.Bottom; ++y)
      for (int x = c.Left; x < c.Right; ++x) dst->SetPixel(x, y, p.v);
    return;
  }
  // A fill value is a pixel value: only the bits a pixel stores take part (a fill writes
  // just those, and a kept-when-equal fill compares just those on every path).
  if (d.format.bytes < 4) p.v &= (1u << (8 * d.format.bytes)) - 1;
  // Fills pass no source or mask and a step of 0, so BlendRow works from p.v alone.
  for (int y = c.Top; y < c.Bottom; ++y)
    BlendRow(d.format, p, d.Row(y) + ptrdiff_t(c.Left) * d.format.bytes, nullptr, 0, nullptr, 0,
             c.Width());
}

// Sub-byte pixels are packed from the most significant end. Example: 1-bit x 5 is bit 2 of byte 0;
// 4-bit x 3 is the low nibble of byte 1.
uint32_t ReadIndex(const LockedSurface& s, int x, int y) {
  const uint8_t* row = s.Row(y);
  switch (s.format.bits) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
    default: return ReadRaw(row + ptrdiff_t(x) * s.format.bytes, s.format.bytes);
  }
}

}  // namespace dibx

// ---- fills ---------------------------------------------------------------------------------

void TCustomDIBX::FillRect(const TRect& r, uint32_t v) {
  RowParams p;
  p.op = Op::Fill;
  p.v = v;
  FillOp(this, r, p);
}

void TCustomDIBX::FillRectAlpha(const TRect& r, uint32_t v, int a) {
  // Alpha is capped at 255; zero or below draws nothing.
  if (a <= 0) return;
  RowParams p;
  p.op = Op::FillAlpha;
  p.v = v;
  p.a = uint32_t(std::min(a, 255));
  FillOp(this, r, p);
}

void TCustomDIBX::AddRect(const TRect& r, uint32_t v) {
  RowParams p;
  p.op = Op::AddRect;
  p.v = v;
  FillOp(this, r, p);
}

void TCustomDIBX::SubRect(const TRect& r, uint32_t v) {
  RowParams p;
  p.op = Op::SubRect;
  p.v = v;
  FillOp(this, r, p);
}

// ---- unscaled draws ------------------------------------------------------------------------

void TCustomDIBX::Draw(int x, int y, bool mirror_v, bool mirror_h, bool key, const TRect& sr,
                       TCustomDIBX* source) {
  RowParams p;
  p.op = Op::Copy;
  // The key comes from the source's TransparentValue, and only when key is set.
  SetKey(p, key, source);
  DrawUnscaled(this, x, y, mirror_v, mirror_h, sr, source, nullptr, p);
}

void TCustomDIBX::DrawMask(int x, int y, TCustomDIBX* mask, bool mirror_v, bool mirror_h,
                           const TRect& sr, TCustomDIBX* source) {
  RowParams p;
  p.op = Op::Mask;
  DrawUnscaled(this, x, y, mirror_v, mirror_h, sr, source, mask, p);
}

void TCustomDIBX::DrawAlpha(int x, int y, int a, bool mirror_v, bool mirror_h, bool key,
                            const TRect& sr, TCustomDIBX* source) {
  if (a <= 0) return;
  RowParams p;
  p.op = Op::Alpha;
  p.a = uint32_t(std::min(a, 255));
  SetKey(p, key, source);
  DrawUnscaled(this, x, y, mirror_v, mirror_h, sr, source, nullptr, p);
}

void TCustomDIBX::DrawMaskAlpha(int x, int y, int a, TCustomDIBX* mask, bool mirror_v,
                                bool mirror_h, const TRect& sr, TCustomDIBX* source) {
  if (a <= 0) return;
  RowParams p;
  p.op = Op::MaskAlpha;
  p.a = uint32_t(std::min(a, 255));
  DrawUnscaled(this, x, y, mirror_v, mirror_h, sr, source, mask, p);
}

void TCustomDIBX::DrawAdd(int x, int y, int a, bool mirror_v, bool mirror_h, bool key,
                          const TRect& sr, TCustomDIBX* source) {
  if (a <= 0) return;
  RowParams p;
  p.op = Op::Add;
  p.a = uint32_t(std::min(a, 255));
  SetKey(p, key, source);
  DrawUnscaled(this, x, y, mirror_v, mirror_h, sr, source, nullptr, p);
}

void TCustomDIBX::DrawMaskAdd(int x, int y, int a, TCustomDIBX* mask, bool mirror_v,
                              bool mirror_h, const TRect& sr, TCustomDIBX* source) {
  if (a <= 0) return;
  RowParams p;
  p.op = Op::MaskAdd;
  p.a = uint32_t(std::min(a, 255));
  DrawUnscaled(this, x, y, mirror_v, mirror_h, sr, source, mask, p);
}

void TCustomDIBX::DrawColourMask(int x, int y, int a, uint32_t colour, bool mirror_v,
                                 bool mirror_h, const TRect& sr, TCustomDIBX* source) {
  if (a <= 0) return;
  RowParams p;
  p.op = Op::ColourMask;
  p.a = uint32_t(std::min(a, 255));
  p.v = colour;
  // The source must be 8-bit. Its bytes weigh colour, which is passed as p.v, onto the
  // destination.
  DrawUnscaled(this, x, y, mirror_v, mirror_h, sr, source, nullptr, p);
}

// ---- indexed sources -----------------------------------------------------------------------

void TCustomDIBX::DrawIndexed4(int x, int y, const uint32_t* table, int level, bool mirror_v,
                               bool mirror_h, const TRect& sr, TCustomDIBX* source) {
  RowParams p;
  // The table is indexed by 4-bit values, so entries 0 to 15 are read. The level picks the op
  // through LevelParams.
  if (!table || !source || source->BitCount() != 4 || !LevelParams(level, false, p)) return;
  LockedSurface d(this), s(source);
  if (!d.base || !s.base || d.format.channels == 0) return;
  Plan plan;
  if (!PlanDraw(DrawableRect(), x, y, sr, s.width, s.height, mirror_v, mirror_h, plan)) return;
  const int64_t key = source->TransparentValue;
  for (int j = 0; j < plan.h; ++j) {
    const int sy = plan.mirror_v ? plan.st + plan.h - 1 - j : plan.st + j;
    uint8_t* drow = d.Row(plan.dy + j) + ptrdiff_t(plan.dx) * d.format.bytes;
    for (int i = 0; i < plan.w; ++i, drow += d.format.bytes) {
      const int sx = plan.mirror_h ? plan.sl + plan.w - 1 - i : plan.sl + i;
      const uint32_t index = ReadIndex(s, sx, sy);
      // The comparison is done in 64 bits, so a key of -1 matches no index.
      if (int64_t(index) == key) continue;
      uint32_t out;
      // When RefPixel returns false, the destination pixel stays as it was.
      if (RefPixel(d.format, p, ReadRaw(drow, d.format.bytes), table[index], 0, out))
        WriteRaw(drow, d.format.bytes, out);
    }
  }
}

void TCustomDIBX::DrawIndexedAdd(int x, int y, const uint32_t* table, int a, bool mirror_v,
                                 bool mirror_h, int threshold, const TRect& sr,
                                 TCustomDIBX* source) {
  // The source is 8-bit, so indices run 0 to 255 and each is a single byte read directly. There is
  // no colour key; threshold alone decides which pixels are drawn.
  if (!table || !source || source->BitCount() != 8 || a <= 0) return;
  RowParams p;
  p.op = Op::Add;
  p.a = uint32_t(std::min(a, 255));
  LockedSurface d(this), s(source);
  if (!d.base || !s.base || d.format.channels == 0) return;
  Plan plan;
  if (!PlanDraw(DrawableRect(), x, y, sr, s.width, s.height, mirror_v, mirror_h, plan)) return;
  for (int j = 0; j < plan.h; ++j) {
    const int sy = plan.mirror_v ? plan.st + plan.h - 1 - j : plan.st + j;
    uint8_t* drow = d.Row(plan.dy + j) + ptrdiff_t(plan.dx) * d.format.bytes;
    for (int i = 0; i < plan.w; ++i, drow += d.format.bytes) {
      const int sx = plan.mirror_h ? plan.sl + plan.w - 1 - i : plan.sl + i;
      const uint32_t index = s.Row(sy)[sx];
      // Indices below threshold are skipped, so a threshold of 0 or less draws every pixel.
      if (int(index) < threshold) continue;
      uint32_t out;
      if (RefPixel(d.format, p, ReadRaw(drow, d.format.bytes), table[index], 0, out))
        WriteRaw(drow, d.format.bytes, out);
    }
  }
}

// ---- glyphs --------------------------------------------------------------------------------

namespace {

// Counts ink (0) bits of the scale x scale block of a 1-bit source; calls put(dest pixel,
// count) for every destination pixel of sr / scale at (x, y).
template <class Put>
void ForGlyphBlocks(TCustomDIBX* dst, int x, int y, int scale, bool mirror_v, bool mirror_h,
                    const TRect& sr, TCustomDIBX* source, Put put) {
  // Scales above 256 are refused, so a block count never exceeds 65536.
  if (!source || source->BitCount() != 1 || scale <= 0 || scale > 256) return;
  LockedSurface d(dst), s(source);
  if (!d.base || !s.base || d.format.channels == 0) return;
  TRect src;
  if (!CutRect(sr, TRect{0, 0, s.width, s.height}, src)) return;
  // Widths are truncated, so partial blocks at the right and bottom edges are dropped. Example: 18
  // columns at scale 4 give 4 blocks, and 2 columns go unused.
  const int bw = src.Width() / scale, bh = src.Height() / scale;
  Plan plan;
  // Planning is done on the block grid: the source rectangle is the full grid, and its size is the
  // grid's size.
  if (!PlanDraw(dst->DrawableRect(), x, y, TRect{0, 0, bw, bh}, bw, bh, mirror_v, mirror_h, plan))
    return;
  for (int j = 0; j < plan.h; ++j) {
    const int by = plan.mirror_v ? plan.st + plan.h - 1 - j : plan.st + j;
    uint8_t* drow = d.Row(plan.dy + j) + ptrdiff_t(plan.dx) * d.format.bytes;
    for (int i = 0; i < plan.w; ++i, drow += d.format.bytes) {
      const int bx = plan.mirror_h ? plan.sl + plan.w - 1 - i : plan.sl + i;
      int count = 0;
      for (int v = 0; v < scale; ++v)
        for (int u = 0; u < scale; ++u)
          count += ReadIndex(s, src.Left + bx * scale + u, src.Top + by * scale + v) == 0;
      put(d.format, drow, count);
    }
  }
}

// Returns the exponent for a positive power of two and -1 otherwise. Example: scale 3 gives 9, so
// the callers divide instead of shifting.
int Log2Exact(int64_t n) {
  if (n <= 0 || (n & (n - 1)) != 0) return -1;
  return __builtin_ctzll(uint64_t(n));
}

}  // namespace

void TCustomDIBX::DrawGlyph(int x, int y, int scale, int a, bool mirror_v, bool mirror_h,
                            uint32_t colour, const TRect& sr, TCustomDIBX* source) {
  if (a <= 0) return;
  const int64_t n = int64_t(scale) * scale;
  const int shift = Log2Exact(n);  // 4 for the usual scale of 4: weights in sixteenths
  ForGlyphBlocks(this, x, y, scale, mirror_v, mirror_h, sr, source,
                 [&](const Format& f, uint8_t* dp, int count) {
                   uint64_t c = uint64_t(count);
                   // Below 255 coverage is scaled by a / 256; at 255 or above the count is used
                   // unscaled. Example: count 8 with a 128 becomes 4.
                   if (a < 255) c = (uint64_t(a) * c) >> 8;
                   const uint32_t d = ReadRaw(dp, f.bytes);
                   uint32_t out = 0;
                   for (int k = 0; k < f.channels; ++k) {
                     const uint64_t M = f.mask[k];
                     // A weighted average per channel, with weights c and n - c out of n. Example:
                     // n 16 and c 8 give an even mix of colour and destination.
                     const uint64_t sum = (colour & M) * c + (d & M) * (uint64_t(n) - c);
                     out |= uint32_t((shift >= 0 ? sum >> shift : sum / uint64_t(n)) & M);
                   }
                   WriteRaw(dp, f.bytes, out);
                 });
}

// Coverage weighted by the opacity table (a x j) and normalised by log2(scale^2); full
// coverage at a = 255 gives the pure colour.
void TCustomDIBX::DrawGlyphShaded(int x, int y, int scale, int a, bool mirror_v, bool mirror_h,
                                  uint32_t colour, const TRect& sr, TCustomDIBX* source) {
  if (a <= 0) return;
  // Opacity is mapped onto 0 to 256: 255 becomes 256, 128 becomes 129, and 127 stays 127.
  const uint64_t a256 = uint64_t(std::min(a, 255)) + (std::min(a, 255) >> 7);
  const int64_t n = int64_t(scale) * scale;
  const int shift = Log2Exact(n);
  ForGlyphBlocks(this, x, y, scale, mirror_v, mirror_h, sr, source,
                 [&](const Format& f, uint8_t* dp, int count) {
                   // Blocks with no ink leave the destination untouched.
                   if (count == 0) return;
                   // Example: a 255, count 8, n 16 gives w = 256 × 8 >> 4 = 128, an even mix of
                   // colour and destination.
                   const uint64_t w = shift >= 0 ? (a256 * uint64_t(count)) >> shift
                                                 : a256 * uint64_t(count) / uint64_t(n);
                   const uint32_t d = ReadRaw(dp, f.bytes);
                   uint32_t out = 0;
                   for (int k = 0; k < f.channels; ++k) {
                     const uint64_t M = f.mask[k];
                     out |= uint32_t((((colour & M) * w + (d & M) * (256 - w)) >> 8) & M);
                   }
                   WriteRaw(dp, f.bytes, out);
                 });
}

}  // namespace vell
