/*
 * Draws a tile object's picture repeated over its screen rectangle, and maps the tile's scroll,
 * distance and zoom properties onto its fields. DrawTiled picks a surface routine by layout. When
 * both distances are below the picture size, the copies touch and a zooming routine is used.
 * Otherwise the copies sit in larger cells with gaps, drawn unzoomed by one of six routines chosen
 * by mask and alpha. TVellTile reads and writes properties, draws through DrawTiled, and saves its
 * scroll and distances after the base state. It also makes TVellBlurTile afterimages, which copy
 * those four fields and fade out tick by tick while their source still exists.
 */
#include "player/kinds/vitemex_tile.h"

#include <algorithm>
#include <cmath>

#include "common/header.h"
#include "player/core/globals.h"
#include "player/saved/objstates.h"

namespace vell {

void DrawTiled(TCustomDIBX& target, TCustomDIBX* pic, TCustomDIBX* mask, int32_t alpha, const TRect& dest,
               int32_t scroll_x, int32_t scroll_y, int32_t dist_x, int32_t dist_y, int32_t zoom_x, int32_t zoom_y,
               bool flip_h, bool flip_v) {
  // Alpha runs 1..511: values up to 255 are plain opacity, and 256..511 select additive drawing at
  // level alpha-256 (for example 300 draws additively at 44).
  if (!pic || alpha < 1 || alpha > 511 || RectEmpty(dest)) return;
  int32_t pw = pic->Width(), ph = pic->Height();
  if (pw <= 0 || ph <= 0) return;
  // Colour-key transparency only applies without a mask and when the picture has a non-negative
  // transparent value.
  bool key = !mask && pic->TransparentValue >= 0;
  // Touching copies need both distances below the picture size, for example distances 0,0 with a
  // 32x32 picture. The surface routines take the vertical flip and scroll before the horizontal
  // ones.
  if (dist_x < pw && dist_y < ph) {
    // A zoom of 256 is one to one; at full opacity with no mask or key, a plain fill is enough.
    if (zoom_x == 256 && zoom_y == 256 && alpha == 255 && !mask && !key) {
      target.TileFill(dest, pic, flip_v, flip_h, scroll_y, scroll_x);
    } else if (mask) {
      target.ZoomTileMask(dest, zoom_x, alpha, mask, flip_v, flip_h, scroll_y, scroll_x, pic, zoom_y);
    } else {
      target.ZoomTile(dest, zoom_x, alpha, flip_v, flip_h, key, scroll_y, scroll_x, pic, zoom_y);
    }
    return;
  }
  // A grid of cells of the larger of distance and picture size.
  int32_t gap_x = std::max(dist_x, pw) - pw, gap_y = std::max(dist_y, ph) - ph;
  // Only this branch ignores zoom and flips. Gaps come from the larger of distance and size: with
  // a 32x32 picture, dist_x 40 and dist_y 20 give gaps of 8 and 0.
  TRect sr{0, 0, pw, ph};
  bool add = alpha > 255;
  int32_t level = add ? alpha - 256 : alpha;
  if (mask) {
    if (add) target.TileDrawMaskAdd(dest, gap_x, scroll_y, scroll_x, level, mask, sr, pic, gap_y);
    else if (alpha == 255) target.TileDrawMask(dest, gap_x, scroll_y, scroll_x, mask, sr, pic, gap_y);
    else target.TileDrawMaskAlpha(dest, gap_x, scroll_y, scroll_x, level, mask, sr, pic, gap_y);
  } else {
    if (add) target.TileDrawAdd(dest, gap_x, scroll_y, scroll_x, level, key, sr, pic, gap_y);
    else if (alpha == 255) target.TileDraw(dest, gap_x, scroll_y, scroll_x, key, sr, pic, gap_y);
    else target.TileDrawAlpha(dest, gap_x, scroll_y, scroll_x, level, key, sr, pic, gap_y);
  }
}

TVellTile::TVellTile(TVellBaseList* owner) : TVellSourcedImages(owner) {
  // A tile keeps the size it is given.
  AutoW = AutoH = false;
}

bool TVellTile::GetProperty(int32_t id, TPropValue& v) {
  switch (id) {
    case PR_SOURCE: v = TPropValue::OfStr(Source); return true;
    case PR_SCROLLX: v = TPropValue::OfInt(ScrollXv); return true;
    case PR_SCROLLY: v = TPropValue::OfInt(ScrollYv); return true;
    case PR_DISTANCEX: v = TPropValue::OfInt(DistanceX); return true;
    case PR_DISTANCEY: v = TPropValue::OfInt(DistanceY); return true;
    // A tile always repeats, and a written PR_REPEAT is accepted but ignored.
    case PR_REPEAT: v = TPropValue::OfBool(true); return true;
    default: return TVellSourcedImages::GetProperty(id, v);
  }
}

bool TVellTile::SetProperty(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_SOURCE: SetSource(v.AsStr()); return true;
    case PR_SCROLLX:
    case PR_SCROLLY:
    case PR_DISTANCEX:
    case PR_DISTANCEY: {
      // The reference picks which of the four fields to change. Only a real change invalidates the
      // tree and reports a move.
      int32_t& f = id == PR_SCROLLX ? ScrollXv : id == PR_SCROLLY ? ScrollYv : id == PR_DISTANCEX ? DistanceX : DistanceY;
      if (f != v.AsInt()) {
        f = v.AsInt();
        InvalidateTree();
        PositionChanged();
      }
      return true;
    }
    case PR_REPEAT: return true;
    case PR_WIDTH: SetWidth(v.AsInt()); return true;
    case PR_HEIGHT: SetHeight(v.AsInt()); return true;
    case PR_ZOOMX:
    case PR_ZOOMY: {
      // Zoom is kept in 1..65536 with 256 as one to one, so a written 0 becomes 1. A zoom change
      // only repaints.
      int32_t z = std::clamp(v.AsInt(), 1, 256 * 256);
      int32_t& f = id == PR_ZOOMX ? ZoomXv : ZoomYv;
      if (f != z) {
        f = z;
        Invalidate();
      }
      return true;
    }
    default: return TVellSourcedImages::SetProperty(id, v);
  }
}

bool TVellTile::Tick() {
  // When the base image's tick reports true, that is passed on and the frames are not stepped.
  if (TVellCustomImage::Tick()) return true;
  return StepFrames();
}

void TVellTile::DrawPictureSelf(TCustomDIBX& surface) {
  DrawTiled(surface, picture_, mask_, Alpha, ScreenRect(), ScrollXv, ScrollYv, DistanceX, DistanceY, ZoomXv, ZoomYv,
            FlipHv, FlipVv);
}

TVellCustomImage* TVellTile::NewAfterimage(int32_t start_alpha) {
  // The afterimage gets the source only for its serial, so the scroll and distances are copied in
  // after construction.
  auto* t = new TVellBlurTile(owner_, *this, BlurDelay, start_alpha);
  t->ScrollXv = ScrollXv;
  t->ScrollYv = ScrollYv;
  t->DistanceX = DistanceX;
  t->DistanceY = DistanceY;
  return t;
}

void TVellTile::SaveState(TStream& s) {
  // The base state comes first and the tile record after it; LoadState reads them in that same
  // order.
  TVellCustomImages::SaveState(s);
  TTileState st;
  st.Source = Source;
  st.ScrollX = ScrollXv, st.ScrollY = ScrollYv, st.DistanceX = DistanceX, st.DistanceY = DistanceY;
  TArchiveWriter a(s, kGameSaveVersion);
  Transfer(a, st);
}

void TVellTile::LoadState(TStream& s, int32_t version) {
  TVellCustomImages::LoadState(s, version);
  TTileState st;
  TArchiveReader a(s, version);
  Transfer(a, st);
  ScrollXv = st.ScrollX, ScrollYv = st.ScrollY, DistanceX = st.DistanceX, DistanceY = st.DistanceY;
  // The source is restored only after the scroll and distances are in place.
  RestoreSource(st.Source);
}

TVellBlurTile::TVellBlurTile(TVellBaseList* owner, TVellTile& source, int32_t delay, int32_t start_alpha)
    : TVellTile(owner), fade_{source.Serial(), delay, start_alpha} {
  Alpha = start_alpha;
}

bool TVellBlurTile::Tick() {
  int32_t a = Alpha;
  // When the fade reports that it is over, the tick returns true; otherwise the stepped alpha is
  // applied.
  if (!fade_.Step(a)) return true;
  SetAlpha(a);
  return false;
}

void TVellBlurTile::PaintSelf(TCustomDIBX& surface) {
  // The shared picture goes with its source.
  if (fade_.SourceAlive(owner_)) TVellTile::PaintSelf(surface);
}

}  // namespace vell
