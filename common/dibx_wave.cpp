// TDIBXWave: every operation goes to the inner surface, each row displaced by its offset.
// Unscaled operations are split into runs of rows with equal offsets; sampled and tiled
// operations are repeated once per row with the inner clip narrowed to that row.
#include <algorithm>

#include "common/dibx.h"

namespace vell {

namespace {
TRect Shift(const TRect& r, int dx) {
  auto add = [](int32_t v, int dx) {
    return int32_t(std::clamp<int64_t>(int64_t(v) + dx, INT32_MIN, INT32_MAX));
  };
  return TRect{add(r.Left, dx), r.Top, add(r.Right, dx), r.Bottom};
}
int ShiftX(int x, int dx) { return int(std::clamp<int64_t>(int64_t(x) + dx, INT32_MIN, INT32_MAX)); }

// Source rows of the destination rows [j0, j0 + n) of a draw whose source is sr (rows of
// `unit` source rows each); mirrored draws read from the bottom.
TRect SubRows(const TRect& sr, int64_t j0, int64_t n, bool mirror_v, int64_t unit = 1) {
  const int64_t rows = (int64_t(sr.Bottom) - sr.Top) / unit;
  const int64_t first = mirror_v ? rows - j0 - n : j0;
  return TRect{sr.Left, int32_t(sr.Top + first * unit), sr.Right,
               int32_t(sr.Top + (first + n) * unit)};
}
}  // namespace

bool TDIBXWave::RowOffset(int y, int& offset) const {
  const int64_t i = int64_t(y) - OriginY;
  if (i < 0 || i >= int64_t(Offsets.size()) || i >= height_) return false;
  offset = Offsets[size_t(i)];
  return true;
}

template <class Fn>
void TDIBXWave::ForRuns(int64_t top, int64_t rows, Fn fn) {
  if (!inner_ || rows <= 0) return;
  const int64_t table_end = int64_t(OriginY) + std::min<int64_t>(int64_t(Offsets.size()), height_);
  int64_t y = std::max<int64_t>(top, OriginY);
  const int64_t end = std::min<int64_t>(top + rows, table_end);
  while (y < end) {
    int off = 0;
    RowOffset(int(y), off);
    int64_t run_end = y + 1;
    int next = 0;
    while (run_end < end && RowOffset(int(run_end), next) && next == off) ++run_end;
    fn(int(y), int(run_end - y), off);
    y = run_end;
  }
}

template <class Fn>
void TDIBXWave::ForEachRow(Fn fn) {
  if (!inner_) return;
  const TRect saved = inner_->ClipRect;
  const TRect area = inner_->DrawableRect();
  const int64_t table_end = int64_t(OriginY) + std::min<int64_t>(int64_t(Offsets.size()), height_);
  const int64_t top = std::max<int64_t>(area.Top, OriginY);
  const int64_t bottom = std::min<int64_t>(area.Bottom, table_end);
  if (area.Right > area.Left) {
    for (int64_t y = top; y < bottom; ++y) {
      int off = 0;
      RowOffset(int(y), off);
      inner_->ClipRect = TRect{area.Left, int32_t(y), area.Right, int32_t(y + 1)};
      fn(off);
    }
  }
  inner_->ClipRect = saved;
}

bool TDIBXWave::IsEmpty() { return !inner_ || TCustomDIBX::IsEmpty(); }
int TDIBXWave::BitCount() const { return inner_ ? inner_->BitCount() : 0; }
uint32_t TDIBXWave::RedMask() const { return inner_ ? inner_->RedMask() : 0; }
uint32_t TDIBXWave::GreenMask() const { return inner_ ? inner_->GreenMask() : 0; }
uint32_t TDIBXWave::BlueMask() const { return inner_ ? inner_->BlueMask() : 0; }
ptrdiff_t TDIBXWave::Stride() const { return inner_ ? inner_->Stride() : 0; }
int TDIBXWave::StorageBitCount() const { return inner_ ? inner_->StorageBitCount() : 0; }
int32_t TDIBXWave::ColourToPixel(COLORREF c) { return inner_ ? inner_->ColourToPixel(c) : c; }

uint32_t TDIBXWave::GetPixel(int x, int y) {
  int off;
  if (!inner_ || !RowOffset(y, off)) return 0;
  return inner_->GetPixel(ShiftX(x, off), y);
}

void TDIBXWave::SetPixel(int x, int y, uint32_t v) {
  int off;
  if (inner_ && RowOffset(y, off)) inner_->SetPixel(ShiftX(x, off), y, v);
}

void TDIBXWave::SetSize(int width, int height, int) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  Offsets.resize(size_t(height_), 0);
  ResetClip();
}

void TDIBXWave::AddClipRect(const TRect& r) {
  const int64_t right = int64_t(OriginX) + width_, bottom = int64_t(OriginY) + height_;
  const TRect c{std::max(r.Left, OriginX), std::max(r.Top, OriginY),
                int32_t(std::min<int64_t>(r.Right, right)), int32_t(std::min<int64_t>(r.Bottom, bottom))};
  if (c.Right <= c.Left || c.Bottom <= c.Top) return;
  if (ClipRect.Right == 0)
    ClipRect = c;
  else
    ClipRect = TRect{std::min(ClipRect.Left, c.Left), std::min(ClipRect.Top, c.Top),
                     std::max(ClipRect.Right, c.Right), std::max(ClipRect.Bottom, c.Bottom)};
  if (inner_) inner_->AddClipRect(ClipRect);
}

// ---- row runs ----------------------------------------------------------------------------

void TDIBXWave::FillRect(const TRect& r, uint32_t v) {
  ForRuns(r.Top, int64_t(r.Bottom) - r.Top, [&](int top, int rows, int off) {
    inner_->FillRect(Shift(TRect{r.Left, top, r.Right, top + rows}, off), v);
  });
}
void TDIBXWave::FillRectAlpha(const TRect& r, uint32_t v, int a) {
  ForRuns(r.Top, int64_t(r.Bottom) - r.Top, [&](int top, int rows, int off) {
    inner_->FillRectAlpha(Shift(TRect{r.Left, top, r.Right, top + rows}, off), v, a);
  });
}
void TDIBXWave::AddRect(const TRect& r, uint32_t v) {
  ForRuns(r.Top, int64_t(r.Bottom) - r.Top, [&](int top, int rows, int off) {
    inner_->AddRect(Shift(TRect{r.Left, top, r.Right, top + rows}, off), v);
  });
}
void TDIBXWave::SubRect(const TRect& r, uint32_t v) {
  ForRuns(r.Top, int64_t(r.Bottom) - r.Top, [&](int top, int rows, int off) {
    inner_->SubRect(Shift(TRect{r.Left, top, r.Right, top + rows}, off), v);
  });
}

void TDIBXWave::Assign(TCustomDIBX* source) {
  if (source) Draw(0, 0, false, false, false, TRect{0, 0, source->Width(), source->Height()}, source);
}

#define VELL_WAVE_RUNS(call)                                                              \
  ForRuns(y, int64_t(sr.Bottom) - sr.Top, [&](int top, int rows, int off) {               \
    const TRect sub = SubRows(sr, int64_t(top) - y, rows, mirror_v);                      \
    const int xx = ShiftX(x, off);                                                        \
    call;                                                                                 \
  })

void TDIBXWave::Draw(int x, int y, bool mirror_v, bool mirror_h, bool key, const TRect& sr,
                     TCustomDIBX* source) {
  VELL_WAVE_RUNS(inner_->Draw(xx, top, mirror_v, mirror_h, key, sub, source));
}
void TDIBXWave::DrawMask(int x, int y, TCustomDIBX* mask, bool mirror_v, bool mirror_h,
                         const TRect& sr, TCustomDIBX* source) {
  VELL_WAVE_RUNS(inner_->DrawMask(xx, top, mask, mirror_v, mirror_h, sub, source));
}
void TDIBXWave::DrawAlpha(int x, int y, int a, bool mirror_v, bool mirror_h, bool key,
                          const TRect& sr, TCustomDIBX* source) {
  VELL_WAVE_RUNS(inner_->DrawAlpha(xx, top, a, mirror_v, mirror_h, key, sub, source));
}
void TDIBXWave::DrawMaskAlpha(int x, int y, int a, TCustomDIBX* mask, bool mirror_v,
                              bool mirror_h, const TRect& sr, TCustomDIBX* source) {
  VELL_WAVE_RUNS(inner_->DrawMaskAlpha(xx, top, a, mask, mirror_v, mirror_h, sub, source));
}
void TDIBXWave::DrawAdd(int x, int y, int a, bool mirror_v, bool mirror_h, bool key,
                        const TRect& sr, TCustomDIBX* source) {
  VELL_WAVE_RUNS(inner_->DrawAdd(xx, top, a, mirror_v, mirror_h, key, sub, source));
}
void TDIBXWave::DrawMaskAdd(int x, int y, int a, TCustomDIBX* mask, bool mirror_v, bool mirror_h,
                            const TRect& sr, TCustomDIBX* source) {
  VELL_WAVE_RUNS(inner_->DrawMaskAdd(xx, top, a, mask, mirror_v, mirror_h, sub, source));
}
void TDIBXWave::DrawColourMask(int x, int y, int a, uint32_t colour, bool mirror_v,
                               bool mirror_h, const TRect& sr, TCustomDIBX* source) {
  VELL_WAVE_RUNS(inner_->DrawColourMask(xx, top, a, colour, mirror_v, mirror_h, sub, source));
}
void TDIBXWave::DrawIndexed4(int x, int y, const uint32_t* table, int level, bool mirror_v,
                             bool mirror_h, const TRect& sr, TCustomDIBX* source) {
  VELL_WAVE_RUNS(inner_->DrawIndexed4(xx, top, table, level, mirror_v, mirror_h, sub, source));
}
void TDIBXWave::DrawIndexedAdd(int x, int y, const uint32_t* table, int a, bool mirror_v,
                               bool mirror_h, int threshold, const TRect& sr,
                               TCustomDIBX* source) {
  VELL_WAVE_RUNS(
      inner_->DrawIndexedAdd(xx, top, table, a, mirror_v, mirror_h, threshold, sub, source));
}
#undef VELL_WAVE_RUNS

// Glyph rows are blocks of `scale` source rows.
#define VELL_WAVE_GLYPH(call)                                                                 \
  if (!source || scale <= 0) return;                                                          \
  const TRect src{std::max(sr.Left, 0), std::max(sr.Top, 0), std::min(sr.Right, source->Width()), \
                  std::min(sr.Bottom, source->Height())};                                     \
  if (src.Right <= src.Left || src.Bottom <= src.Top) return;                                 \
  const TRect whole{src.Left, src.Top, src.Right,                                             \
                    int32_t(src.Top + (src.Height() / scale) * scale)};                       \
  ForRuns(y, whole.Height() / scale, [&](int top, int rows, int off) {                        \
    const TRect sub = SubRows(whole, int64_t(top) - y, rows, mirror_v, scale);                \
    const int xx = ShiftX(x, off);                                                            \
    call;                                                                                     \
  })

void TDIBXWave::DrawGlyph(int x, int y, int scale, int a, bool mirror_v, bool mirror_h,
                          uint32_t colour, const TRect& sr, TCustomDIBX* source) {
  VELL_WAVE_GLYPH(inner_->DrawGlyph(xx, top, scale, a, mirror_v, mirror_h, colour, sub, source));
}
void TDIBXWave::DrawGlyphShaded(int x, int y, int scale, int a, bool mirror_v, bool mirror_h,
                                uint32_t colour, const TRect& sr, TCustomDIBX* source) {
  VELL_WAVE_GLYPH(
      inner_->DrawGlyphShaded(xx, top, scale, a, mirror_v, mirror_h, colour, sub, source));
}
#undef VELL_WAVE_GLYPH

// ---- one row at a time -------------------------------------------------------------------

void TDIBXWave::DrawRotate(int x, int y, int level, bool mirror_v, bool mirror_h, bool key,
                           int angle, int centre_y, int centre_x, const TRect& sr,
                           TCustomDIBX* source, int zoom_y, int zoom_x) {
  ForEachRow([&](int off) {
    inner_->DrawRotate(ShiftX(x, off), y, level, mirror_v, mirror_h, key, angle, centre_y,
                       centre_x, sr, source, zoom_y, zoom_x);
  });
}
void TDIBXWave::DrawRotateMask(int x, int y, int level, TCustomDIBX* mask, bool mirror_v,
                               bool mirror_h, int angle, int centre_y, int centre_x,
                               const TRect& sr, TCustomDIBX* source, int zoom_y, int zoom_x) {
  ForEachRow([&](int off) {
    inner_->DrawRotateMask(ShiftX(x, off), y, level, mask, mirror_v, mirror_h, angle, centre_y,
                           centre_x, sr, source, zoom_y, zoom_x);
  });
}
void TDIBXWave::StretchDraw(const TRect& dr, TCustomDIBX* source, int a, bool mirror_v,
                            bool mirror_h, bool key, const TRect& sr) {
  ForEachRow([&](int off) {
    inner_->StretchDraw(Shift(dr, off), source, a, mirror_v, mirror_h, key, sr);
  });
}
void TDIBXWave::StretchDrawMask(const TRect& dr, TCustomDIBX* source, int a, TCustomDIBX* mask,
                                bool mirror_v, bool mirror_h, const TRect& sr) {
  ForEachRow([&](int off) {
    inner_->StretchDrawMask(Shift(dr, off), source, a, mask, mirror_v, mirror_h, sr);
  });
}
void TDIBXWave::StretchDrawAdd(const TRect& dr, TCustomDIBX* source, int a, bool mirror_v,
                               bool mirror_h, bool key, const TRect& sr) {
  ForEachRow([&](int off) {
    inner_->StretchDrawAdd(Shift(dr, off), source, a, mirror_v, mirror_h, key, sr);
  });
}
void TDIBXWave::StretchDrawMaskAdd(const TRect& dr, TCustomDIBX* source, int a,
                                   TCustomDIBX* mask, bool mirror_v, bool mirror_h,
                                   const TRect& sr) {
  ForEachRow([&](int off) {
    inner_->StretchDrawMaskAdd(Shift(dr, off), source, a, mask, mirror_v, mirror_h, sr);
  });
}
void TDIBXWave::StretchDrawIndexed(const TRect& dr, TCustomDIBX* source, const uint32_t* table,
                                   int a, bool mirror_v, bool mirror_h, int threshold,
                                   const TRect& sr) {
  ForEachRow([&](int off) {
    inner_->StretchDrawIndexed(Shift(dr, off), source, table, a, mirror_v, mirror_h, threshold, sr);
  });
}
void TDIBXWave::TileDraw(const TRect& dr, int gap_x, int start_y, int start_x, bool key,
                         const TRect& sr, TCustomDIBX* source, int gap_y) {
  ForEachRow([&](int off) {
    inner_->TileDraw(Shift(dr, off), gap_x, start_y, start_x, key, sr, source, gap_y);
  });
}
void TDIBXWave::TileDrawAlpha(const TRect& dr, int gap_x, int start_y, int start_x, int a,
                              bool key, const TRect& sr, TCustomDIBX* source, int gap_y) {
  ForEachRow([&](int off) {
    inner_->TileDrawAlpha(Shift(dr, off), gap_x, start_y, start_x, a, key, sr, source, gap_y);
  });
}
void TDIBXWave::TileDrawAdd(const TRect& dr, int gap_x, int start_y, int start_x, int a,
                            bool key, const TRect& sr, TCustomDIBX* source, int gap_y) {
  ForEachRow([&](int off) {
    inner_->TileDrawAdd(Shift(dr, off), gap_x, start_y, start_x, a, key, sr, source, gap_y);
  });
}
void TDIBXWave::TileDrawMask(const TRect& dr, int gap_x, int start_y, int start_x,
                             TCustomDIBX* mask, const TRect& sr, TCustomDIBX* source, int gap_y) {
  ForEachRow([&](int off) {
    inner_->TileDrawMask(Shift(dr, off), gap_x, start_y, start_x, mask, sr, source, gap_y);
  });
}
void TDIBXWave::TileDrawMaskAlpha(const TRect& dr, int gap_x, int start_y, int start_x, int a,
                                  TCustomDIBX* mask, const TRect& sr, TCustomDIBX* source,
                                  int gap_y) {
  ForEachRow([&](int off) {
    inner_->TileDrawMaskAlpha(Shift(dr, off), gap_x, start_y, start_x, a, mask, sr, source, gap_y);
  });
}
void TDIBXWave::TileDrawMaskAdd(const TRect& dr, int gap_x, int start_y, int start_x, int a,
                                TCustomDIBX* mask, const TRect& sr, TCustomDIBX* source,
                                int gap_y) {
  ForEachRow([&](int off) {
    inner_->TileDrawMaskAdd(Shift(dr, off), gap_x, start_y, start_x, a, mask, sr, source, gap_y);
  });
}
void TDIBXWave::TileStretchDraw(const TRect& dr, int gap_x, int start_y, int start_x, int tile_w,
                                int tile_h, int level, bool key, const TRect& sr,
                                TCustomDIBX* source, int gap_y, bool mirror_v, bool mirror_h) {
  ForEachRow([&](int off) {
    inner_->TileStretchDraw(Shift(dr, off), gap_x, start_y, start_x, tile_w, tile_h, level, key,
                            sr, source, gap_y, mirror_v, mirror_h);
  });
}
void TDIBXWave::TileStretchDrawMask(const TRect& dr, int gap_x, int start_y, int start_x,
                                    int tile_w, int tile_h, int level, TCustomDIBX* mask,
                                    const TRect& sr, TCustomDIBX* source, int gap_y,
                                    bool mirror_v, bool mirror_h) {
  ForEachRow([&](int off) {
    inner_->TileStretchDrawMask(Shift(dr, off), gap_x, start_y, start_x, tile_w, tile_h, level,
                                mask, sr, source, gap_y, mirror_v, mirror_h);
  });
}
void TDIBXWave::FrameTile(const TRect& r, int w, int start_y, int start_x, TCustomDIBX* source) {
  ForEachRow([&](int off) { inner_->FrameTile(Shift(r, off), w, start_y, start_x, source); });
}
void TDIBXWave::ZoomTile(const TRect& dr, int zoom_x, int level, bool mirror_v, bool mirror_h,
                         bool key, int start_y, int start_x, TCustomDIBX* source, int zoom_y) {
  ForEachRow([&](int off) {
    inner_->ZoomTile(Shift(dr, off), zoom_x, level, mirror_v, mirror_h, key, start_y, start_x,
                     source, zoom_y);
  });
}
void TDIBXWave::ZoomTileMask(const TRect& dr, int zoom_x, int level, TCustomDIBX* mask,
                             bool mirror_v, bool mirror_h, int start_y, int start_x,
                             TCustomDIBX* source, int zoom_y) {
  ForEachRow([&](int off) {
    inner_->ZoomTileMask(Shift(dr, off), zoom_x, level, mask, mirror_v, mirror_h, start_y,
                         start_x, source, zoom_y);
  });
}
void TDIBXWave::TileFill(const TRect& dr, TCustomDIBX* source, bool mirror_v, bool mirror_h,
                         int start_y, int start_x) {
  ForEachRow([&](int off) {
    inner_->TileFill(Shift(dr, off), source, mirror_v, mirror_h, start_y, start_x);
  });
}

}  // namespace vell
