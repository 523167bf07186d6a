// Rendering of laid-out pages into the text object's surfaces, drawing, the reveal, hover and
// hit testing, and the pages' run-time state.
#include <algorithm>
#include <cmath>

#include "common/bigstreams.h"
#include "common/header.h"
#include "common/vellbase.h"
#include "player/text/fontpixels.h"
#include "player/text/rkwords.h"

namespace vell {
namespace {

// True only for a non-null glyph of kind WK_CHAR or WK_VARCHAR. Those are the kinds this file
// casts to TWdChar, so every such cast is guarded by this test.
bool IsCharKind(const TWdGlyph* g) { return g && (g->Kind() == WK_CHAR || g->Kind() == WK_VARCHAR); }

// Returns the overlap, or a default rectangle when the overlap is empty, so callers only test
// Empty(). For example, (0,0,10,10) and (5,5,20,20) give (5,5,10,10), while (0,0,5,5) and
// (6,6,9,9) give TRect{}.
TRect Intersect(const TRect& a, const TRect& b) {
  TRect r = Rect(std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
                 std::min(a.Bottom, b.Bottom));
  return r.Empty() ? TRect{} : r;
}

// The attributes of one character once its decoration has fallen back to the engine defaults,
// filled by LookOf and compared by SameRun.
struct CharLook {
  std::string font;
  int32_t size = 0;
  uint8_t style = 0;
  int32_t colour = 0, border_colour = 0, shadow_colour = 0;
  int32_t border = 0, shadow = 0;
  int32_t ruby = 0;  // height of the ruby band
};

}  // namespace

// ------------------------------------------------------------------ pages

bool TWdPage::AllRevealed() const {
  // CurRow counts the rows already passed by the reveal. RevealAll sets it to the row count and
  // LoadPageState clamps it to that count, so equality means nothing is left to reveal.
  return CurRow >= static_cast<int32_t>(Rows.size());
}

// Returns the first non-space glyph in row order, or nullptr when there are no rows or only
// spaces.
TWdGlyph* TWdPage::FirstGlyph() const {
  for (const auto& r : Rows)
    for (TWdGlyph* g : r->Glyphs)
      if (g->Kind() != WK_SPACE) return g;
  return nullptr;
}

// Mirror of FirstGlyph: scans rows and glyphs from the end and returns the last non-space glyph,
// or nullptr.
TWdGlyph* TWdPage::LastGlyph() const {
  for (auto r = Rows.rbegin(); r != Rows.rend(); ++r)
    for (auto g = (*r)->Glyphs.rbegin(); g != (*r)->Glyphs.rend(); ++g)
      if ((*g)->Kind() != WK_SPACE) return *g;
  return nullptr;
}

void TWdPage::ResetReveal() {
  CurRow = CurGlyph = 0;
  Wait = FadeAcc = 0;
  // With a fade time set, the first RevealStep after a reset only uses up this skip and returns. A
  // page without an owner gets no skip.
  FrameSkip = Owner && Owner->FadeTime > 0 ? 1 : 0;
  Finished = false;
  Started = false;
  StoppedAtEvent = false;
  FadingList.clear();
  AnimList.clear();
}

// Writes the scroll, the reveal position, the finished flag and the pending events, then one
// opacity per stored glyph. LoadPageState reads them back in the same order, so the page must be
// laid out with the same glyph kinds in the same order when it is loaded.
void TWdPage::SavePageState(TStream& s) {
  WriteInt(s, ScrollY);
  WriteInt(s, CurRow);
  WriteInt(s, CurGlyph);
  WriteByte(s, Finished ? 1 : 0);
  WriteString(s, PendingEvents);
  for (auto& r : Rows)
    for (TWdGlyph* g : r->Glyphs) {
      switch (g->Kind()) {
        case WK_CHAR:
        case WK_IMG: {
          auto* real = static_cast<TWdReal*>(g);
          // A glyph still fading is stored as fully shown, because a loaded page restarts no
          // fades.
          WriteInt(s, real->Fading ? 255 : real->Opacity);
          break;
        }
        case WK_VAR:
        case WK_HISTCHAR: {
          auto* v = static_cast<TWdOpeVar*>(g);
          // A placeholder stores the opacity of its first inserted glyph, or 0 when it has none or
          // that glyph is not a TWdReal.
          auto* first = v->Inserted.empty() ? nullptr : dynamic_cast<TWdReal*>(v->Inserted.front());
          WriteInt(s, first ? (first->Fading ? 255 : first->Opacity) : 0);
          break;
        }
        default: break;
      }
    }
}

void TWdPage::LoadPageState(TStream& s) {
  ScrollY = ReadInt(s);
  CurRow = ReadInt(s);
  CurGlyph = ReadInt(s);
  Finished = ReadByte(s) != 0;
  PendingEvents = ReadString(s);
  const int32_t rows = static_cast<int32_t>(Rows.size());
  // An out-of-range row counts as fully revealed. For example, 3 rows with a stored CurRow of 7
  // give CurRow 3 and CurGlyph 0.
  if (CurRow < 0 || CurRow > rows) CurRow = rows, CurGlyph = 0;
  // CurGlyph may equal the row's glyph count; RevealStep's next_glyph then moves on to the next
  // row.
  if (CurRow < rows && (CurGlyph < 0 || CurGlyph > static_cast<int32_t>(Rows[CurRow]->Glyphs.size())))
    CurGlyph = 0;
  Started = CurRow > 0 || CurGlyph > 0;
  Wait = FadeAcc = 0;
  FadingList.clear();
  AnimList.clear();
  for (auto& r : Rows)
    for (TWdGlyph* g : r->Glyphs) {
      switch (g->Kind()) {
        case WK_CHAR:
        case WK_IMG: {
          auto* real = static_cast<TWdReal*>(g);
          real->Opacity = std::clamp(ReadInt(s), 0, 255);
          real->Fading = false;
          break;
        }
        case WK_VAR:
        case WK_HISTCHAR: {
          int32_t o = std::clamp(ReadInt(s), 0, 255);
          for (TWdGlyph* e : static_cast<TWdOpeVar*>(g)->Inserted)
            if (auto* real = dynamic_cast<TWdReal*>(e)) real->Opacity = o, real->Fading = false;
          break;
        }
        default: break;
      }
    }
  // Nothing fades after a load, so only animated pictures that are already visible go back on the
  // animation list.
  for (auto& r : Rows)
    for (TWdGlyph* g : r->Glyphs)
      if (auto* m = dynamic_cast<TWdImg*>(g))
        if (m->Animated() && m->Opacity > 0) AnimList.push_back(m);
}

// ------------------------------------------------------------------ rendering

namespace {

// Resolves each attribute from the decoration when it sets one, otherwise from the engine
// defaults. The hover colour overrides even a decoration colour. A decoration colour of -1 means
// unset, and the link or default colour is chosen by whether the character has a link. A negative
// border or shadow width also means unset. The ruby band is half the size, at least 1: size 24
// gives 12, size 1 gives 1.
CharLook LookOf(const TRkWord& w, const TWdChar& c) {
  CharLook k;
  const TDecorate* d = c.Decor;
  k.font = d && !d->FontName.empty() ? d->FontName : w.DefaultFont;
  // With neither a decoration font nor a default font, a fixed font name is used.
  if (k.font.empty()) k.font = SJ("ＭＳ ゴシック");
  k.size = RkClampSize(d && d->Size > 0 ? d->Size : w.DefaultSize);
  k.style = d ? d->Style : 0;
  if (c.Hover) k.colour = w.HoverColor;
  else if (!d || d->Color == -1) k.colour = c.Link.empty() ? w.DefaultColor : w.LinkColor;
  else k.colour = d->Color;
  k.border_colour = d && d->BorderColor != -1 ? d->BorderColor : w.DefaultBorderColor;
  k.shadow_colour = d && d->ShadowColor != -1 ? d->ShadowColor : w.DefaultShadowColor;
  k.border = RkClampSpread(d && d->BorderWidth >= 0 ? d->BorderWidth : w.DefaultBorderWidth);
  k.shadow = RkClampSpread(d && d->ShadowWidth >= 0 ? d->ShadowWidth : w.DefaultShadowWidth);
  k.ruby = d && !d->Ruby.empty() ? std::max(1, k.size / 2) : 0;
  return k;
}

// True when both glyphs are characters with equal border and shadow widths and colours. A null or
// non-character neighbour never matches. RenderChar passes the negated results to DrawPixel for
// the side toward the next glyph and the side toward the previous one.
bool SameRun(const TRkWord& w, const TWdGlyph* a, const TWdGlyph* b) {
  if (!IsCharKind(a) || !IsCharKind(b)) return false;
  CharLook x = LookOf(w, *static_cast<const TWdChar*>(a)), y = LookOf(w, *static_cast<const TWdChar*>(b));
  return x.border == y.border && x.shadow == y.shadow && x.border_colour == y.border_colour &&
         x.shadow_colour == y.shadow_colour;
}

}  // namespace

// Draws one character into color_ and mask_ and records in Drawn the area it covered. The cell is
// moved by the view and the page scroll, then pushed down by the ruby band and shortened by the
// same amount, so the ruby is drawn above the body.
void TRkWord::RenderChar(TWdChar& c, TWdPage& page, TWdGlyph* prev, TWdGlyph* next) {
  CharLook k = LookOf(*this, c);
  TFontPixelManager& fonts = Fonts();
  const int32_t ox = -ViewX, oy = -ViewY - page.ScrollY;
  TRect cell = Bounds(c.X + ox, c.Y + oy + k.ruby, c.Width, c.Height - k.ruby);
  // Drawn is cleared first, so a character skipped below has an empty Drawn and DrawGlyph and
  // Redraw pass over it.
  c.Drawn = TRect{};
  // The two blank codes and empty cells draw nothing.
  if (c.Code == 0x20 || c.Code == 0x8140 || cell.Empty()) return;
  // A character whose cell lies off the surface draws nothing there and costs no rasterising
  // (an overhang reaches at most one size beyond the cell, decorations included).
  const int32_t reach = k.size + 2 * k.border + k.shadow;
  if (int64_t(cell.Right) + reach <= 0 || int64_t(cell.Bottom) + reach <= 0 ||
      int64_t(cell.Left) - reach >= color_.Width() || int64_t(cell.Top) - reach >= color_.Height()) {
    // An off-surface character may still start a ruby run whose later characters are visible.
    // Those characters return early in RenderRuby, so the ruby is drawn from here.
    if (k.ruby > 0) RenderRuby(c, page);
    return;
  }
  const uint32_t text = static_cast<uint32_t>(color_.ColourToPixel(k.colour));
  // Plain characters are drawn as their mask filled with the text colour: the colour surface
  // holds that colour over the whole cell, bands included.
  if (k.border == 0 && k.shadow == 0) color_.FillRect(cell, text);
  try {
    fonts.SetQuality(Quality);
    TFontPixel* px = fonts.GetPixel(c.Code, k.font, k.style, k.size);
    c.Drawn = fonts.DrawPixel(*px, color_, mask_, static_cast<uint32_t>(color_.ColourToPixel(k.shadow_colour)),
                              static_cast<uint32_t>(color_.ColourToPixel(k.border_colour)), text,
                              !SameRun(*this, &c, next), !SameRun(*this, prev, &c), k.shadow, k.border, cell);
  } catch (const std::exception&) {
    c.Drawn = TRect{};  // a font that cannot be made draws nothing
  }
  if (k.ruby > 0) RenderRuby(c, page);
}

// Draws the ruby of the run of consecutive characters in the same row that share this character's
// ruby text, spreading it evenly over the run. Only the run's first character draws it. Callers
// reach this only when the look has a ruby band, so c.Decor is non-null here.
void TRkWord::RenderRuby(TWdChar& c, TWdPage& page) {
  TWdRow* row = c.Row;
  if (!row) return;
  auto& gl = row->Glyphs;
  auto it = std::find(gl.begin(), gl.end(), &c);
  if (it == gl.end()) return;
  const std::string& ruby = c.Decor->Ruby;
  auto has_ruby = [&](TWdGlyph* g) {
    return IsCharKind(g) && static_cast<TWdChar*>(g)->Decor && static_cast<TWdChar*>(g)->Decor->Ruby == ruby;
  };
  if (it != gl.begin() && has_ruby(*(it - 1))) return;  // drawn by the run's first character
  auto end = it;
  while (end != gl.end() && has_ruby(*end)) ++end;
  // The run spans from the first character's left edge to the last one's right edge. For example,
  // characters at X 0, 24 and 48, each 24 wide, give run_width 72.
  const int32_t run_left = c.X, run_width = (*(end - 1))->X + (*(end - 1))->Width - c.X;
  CharLook k = LookOf(*this, c);
  const int32_t rs = std::max(1, k.size / 2);
  const std::vector<uint16_t> codes = SjisCodes(ruby);
  // At most 4096 ruby codes are drawn; with none, nothing is drawn.
  const int32_t n = static_cast<int32_t>(std::min<size_t>(codes.size(), 4096));
  if (n == 0) return;
  TFontPixelManager& fonts = Fonts();
  const int32_t ox = -ViewX, oy = -ViewY - page.ScrollY;
  const uint32_t text = static_cast<uint32_t>(color_.ColourToPixel(k.colour));
  const TRect view = Bounds(0, 0, color_.Width(), color_.Height());
  for (int32_t i = 0; i < n; ++i) {
    // Each code is centred in one of n equal slots. With width 72 and n 2, the centres are 18 and
    // 54.
    int32_t centre = static_cast<int32_t>(std::lround((2.0 * i + 1) * run_width / n / 2));
    // The centre is moved left by half the ruby size for codes above 0xFF and by a quarter for
    // one-byte codes. With rs 12, a two-byte code in the first slot starts at run_left + 18 - 6.
    int32_t x = run_left + centre - (codes[i] > 0xFF ? rs / 2 : rs / 4);
    // The cell is square, and decorations widen it. It sits at the top of the character's box, in
    // the band RenderChar left free.
    TRect cell = Bounds(x + ox, c.Y + oy, rs + 2 * k.border + k.shadow, rs + 2 * k.border + k.shadow);
    if (Intersect(cell, view).Empty() || codes[i] == 0x20 || codes[i] == 0x8140) continue;
    try {
      if (k.border == 0 && k.shadow == 0) color_.FillRect(cell, text);
      fonts.SetQuality(Quality);
      // Ruby keeps only the bold and italic bits of the style.
      TFontPixel* px = fonts.GetPixel(codes[i], k.font, static_cast<uint8_t>(k.style & (FS_BOLD | FS_ITALIC)), rs);
      TRect r = fonts.DrawPixel(*px, color_, mask_, static_cast<uint32_t>(color_.ColourToPixel(k.shadow_colour)),
                                static_cast<uint32_t>(color_.ColourToPixel(k.border_colour)), text, true, true,
                                k.shadow, k.border, cell);
      // The covered areas are joined into the first character's Drawn, so drawing and dirty areas
      // for that character include its whole ruby.
      c.Drawn = c.Drawn.Empty() ? r
                                : Rect(std::min(c.Drawn.Left, r.Left), std::min(c.Drawn.Top, r.Top),
                                       std::max(c.Drawn.Right, r.Right), std::max(c.Drawn.Bottom, r.Bottom));
    } catch (const std::exception&) {
    }
  }
}

// Redraws every character of the page into color_ and mask_. Both are reallocated only when the
// size or the colour depth changes; the mask is always 8-bit. The width and height are clamped to
// 0..16384, and the height falls back to the page height when no view height is set. Pictures are
// not drawn here; DrawGlyph takes them straight from their frames.
void TRkWord::RenderPage(TWdPage& page) {
  const int32_t w = std::clamp(ViewWidth, 0, 16384), h = std::clamp(ViewHeight > 0 ? ViewHeight : page.Height, 0, 16384);
  if (color_.Width() != w || color_.Height() != h || color_.BitCount() != SurfaceBits) color_.SetSize(w, h, SurfaceBits);
  if (mask_.Width() != w || mask_.Height() != h) mask_.SetSize(w, h, 8);
  color_.ResetClip();
  mask_.ResetClip();
  color_.Clear(0);
  mask_.Clear(0);
  for (auto& r : page.Rows) {
    auto& gl = r->Glyphs;
    for (size_t i = 0; i < gl.size(); ++i) {
      if (!IsCharKind(gl[i])) continue;
      TWdChar& c = *static_cast<TWdChar*>(gl[i]);
      // Only rows in view are drawn.
      // In 64 bits: a saved view position may lie anywhere.
      const int64_t top = int64_t{c.Y} - ViewY - page.ScrollY;
      if (top >= h || top + c.Height <= 0) continue;
      // Neighbours come only from the same row; at either end of a row nullptr is passed, and
      // SameRun treats it as no match.
      RenderChar(c, page, i > 0 ? gl[i - 1] : nullptr, i + 1 < gl.size() ? gl[i + 1] : nullptr);
    }
  }
}

// Draws one shown glyph onto dest, offset by dx and dy. The glyph's own opacity is scaled by the
// engine's Opacity. For example, glyph 200 with engine 128 gives a blend of 100, and engine 384
// gives an additive draw at 200*128/256 = 100. Engine values 255 and 256 leave the level
// unchanged.
void TRkWord::DrawGlyph(TWdGlyph& g, TCustomDIBX& dest, int32_t dx, int32_t dy) {
  auto* real = dynamic_cast<TWdReal*>(&g);
  if (!real || real->Opacity <= 0) return;
  int32_t level = real->Opacity;
  bool add = false;
  // The owner's opacity convention: 0..255 blended, 257..511 additive (anything beyond is clamped).
  const int32_t opacity = std::clamp(Opacity, 0, 511);
  if (opacity > 256) add = true, level = real->Opacity * (opacity - 256) / 256;
  else if (opacity < 255) level = real->Opacity * opacity / 256;
  if (level <= 0) return;
  const TRect view = Bounds(0, 0, color_.Width(), color_.Height());
  if (IsCharKind(&g)) {
    // A character is copied from the rendered pair by its Drawn area, cut to the surfaces.
    TRect sr = Intersect(static_cast<TWdChar&>(g).Drawn, view);
    if (sr.Empty()) return;
    // Fully opaque glyphs are copied through the mask as they are (a blend at 255 would dim them).
    if (add) dest.DrawMaskAdd(dx + sr.Left, dy + sr.Top, level, &mask_, false, false, sr, &color_);
    else if (level >= 255) dest.DrawMask(dx + sr.Left, dy + sr.Top, &mask_, false, false, sr, &color_);
    else dest.DrawMaskAlpha(dx + sr.Left, dy + sr.Top, level, &mask_, false, false, sr, &color_);
    return;
  }
  if (auto* m = dynamic_cast<TWdImg*>(&g)) {
    TRect vis, sr;
    const TWdImgFrame* fp = PicturePlace(*m, vis, sr);
    if (!fp) return;
    const TWdImgFrame& f = *fp;
    int32_t x = dx + vis.Left, y = dy + vis.Top;
    // A TransparentValue of 0 or above makes that pixel value see-through when the picture has no
    // mask.
    const bool key = f.Surface->TransparentValue >= 0;
    if (f.Mask) {
      if (add) dest.DrawMaskAdd(x, y, level, f.Mask.get(), false, false, sr, f.Surface.get());
      else if (level >= 255) dest.DrawMask(x, y, f.Mask.get(), false, false, sr, f.Surface.get());
      else dest.DrawMaskAlpha(x, y, level, f.Mask.get(), false, false, sr, f.Surface.get());
    } else if (add) {
      dest.DrawAdd(x, y, level, false, false, key, sr, f.Surface.get());
    } else if (level >= 255) {
      dest.Draw(x, y, false, false, key, sr, f.Surface.get());
    } else {
      dest.DrawAlpha(x, y, level, false, false, key, sr, f.Surface.get());
    }
  }
}

// Picks the picture's current frame, taking the frame number modulo the frame count. It places the
// frame at the glyph's position less the view and the page scroll, cuts it to the view, and
// returns the visible destination area in vis and the matching source area in sr. For example, a
// frame 20 wide placed at left -5 gives vis.Left 0, sr.Left 5 and width 15. It returns nullptr
// with no frames, no surface or nothing visible.
const TWdImgFrame* TRkWord::PicturePlace(const TWdImg& m, TRect& vis, TRect& sr) const {
  if (m.Frames.empty()) return nullptr;
  const TWdImgFrame& f = m.Frames[static_cast<size_t>(m.Frame) % m.Frames.size()];
  if (!f.Surface) return nullptr;
  const TWdPage* page = m.Row ? m.Row->Page : nullptr;
  const int32_t scroll = page ? page->ScrollY : 0;
  const TRect at = Bounds(m.X - ViewX, m.Y - ViewY - scroll, f.Surface->Width(), f.Surface->Height());
  // Without a view height, the rendered surface's height bounds the view.
  vis = Intersect(at, Bounds(0, 0, ViewWidth, ViewHeight > 0 ? ViewHeight : color_.Height()));
  if (vis.Empty()) return nullptr;
  sr = Bounds(vis.Left - at.Left, vis.Top - at.Top, vis.Width(), vis.Height());
  return &f;
}

// Stamps each visible picture of the page's rows and floats into the caller's colour and mask
// pair, so the pair then holds the pictures as well as the text.
void TRkWord::KeepPictures(TWdPage& page, TCustomDIBX& colour, TCustomDIBX& mask) {
  auto keep = [&](TWdGlyph* g) {
    auto* m = dynamic_cast<TWdImg*>(g);
    if (!m) return;
    TRect vis, sr;
    const TWdImgFrame* f = PicturePlace(*m, vis, sr);
    if (!f) return;
    // Cut to the pair as well (it may be smaller than the view).
    const TRect cut = Intersect(vis, Intersect(Bounds(0, 0, colour.Width(), colour.Height()),
                                               Bounds(0, 0, mask.Width(), mask.Height())));
    if (cut.Empty()) return;
    // The source area is moved by as much as the destination was cut, so both stay aligned.
    sr = Bounds(sr.Left + cut.Left - vis.Left, sr.Top + cut.Top - vis.Top, cut.Width(), cut.Height());
    vis = cut;
    TCustomDIBX* src = f->Surface.get();
    std::unique_ptr<TDIBX> converted;
    // The source is converted when its colour depth differs from the pair's.
    if (src->BitCount() != colour.BitCount()) {
      converted = std::make_unique<TDIBX>(src->Width(), src->Height(), colour.BitCount());
      converted->Assign(src);
      src = converted.get();
    }
    const int32_t key = f->Surface->TransparentValue;
    if (f->Mask && f->Mask->BitCount() == 8) {
      colour.Draw(vis.Left, vis.Top, false, false, false, sr, src);
      mask.Draw(vis.Left, vis.Top, false, false, false, sr, f->Mask.get());
    } else if (key >= 0) {
      // Keyed pixels leave what lies under them.
      for (int32_t j = 0; j < vis.Height(); ++j)
        for (int32_t i = 0; i < vis.Width(); ++i) {
          // The key is compared with the unconverted surface, whose pixels are in the key's own
          // format.
          if (f->Surface->GetPixel(sr.Left + i, sr.Top + j) == static_cast<uint32_t>(key)) continue;
          colour.SetPixel(vis.Left + i, vis.Top + j, src->GetPixel(sr.Left + i, sr.Top + j));
          mask.SetPixel(vis.Left + i, vis.Top + j, 255);
        }
    } else {
      // Without a mask or key, the picture is fully opaque over its whole area.
      colour.Draw(vis.Left, vis.Top, false, false, false, sr, src);
      mask.FillRect(vis, 255);
    }
  };
  for (auto& r : page.Rows)
    for (TWdGlyph* g : r->Glyphs) keep(g);
  for (TWdGlyph* g : page.Floats) keep(g);
}

// Finishes the page at once: every row counts as revealed and all fades and pending events are
// dropped, so those events never fire. Every TWdReal becomes fully opaque. The animation list is
// cleared before animated pictures are added again, so none is listed twice.
void TRkWord::RevealAll(TWdPage& page) {
  page.CurRow = static_cast<int32_t>(page.Rows.size());
  page.CurGlyph = 0;
  page.Wait = page.FadeAcc = 0;
  page.FrameSkip = 0;
  page.Started = page.Finished = true;
  page.StoppedAtEvent = false;
  page.PendingEvents.clear();
  page.FadingList.clear();
  page.AnimList.clear();
  auto show = [&](TWdGlyph* g) {
    if (auto* real = dynamic_cast<TWdReal*>(g)) real->Opacity = 255, real->Fading = false;
    if (auto* m = dynamic_cast<TWdImg*>(g); m && m->Animated()) page.AnimList.push_back(m);
  };
  for (auto& r : page.Rows)
    for (TWdGlyph* g : r->Glyphs) show(g);
  for (TWdGlyph* g : page.Floats) show(g);
}

void TRkWord::DrawPage(TWdPage& page, TCustomDIBX& dest, int32_t dx, int32_t dy) {
  for (auto& r : page.Rows)
    for (TWdGlyph* g : r->Glyphs) DrawGlyph(*g, dest, dx, dy);
  // Floats are drawn after the rows, so they cover row glyphs.
  for (TWdGlyph* g : page.Floats) DrawGlyph(*g, dest, dx, dy);
}

// Queues the area a glyph covers on the surface. Characters use Drawn, which already includes
// their ruby; other glyphs use their box less the view and the page scroll. An empty area is not
// queued. RevealStep clears the queue at its start.
void TRkWord::Redraw(TWdGlyph& g) {
  const TWdPage* page = g.Row ? g.Row->Page : nullptr;
  TRect r = IsCharKind(&g) ? static_cast<TWdChar&>(g).Drawn
                           : Bounds(g.X - ViewX, g.Y - ViewY - (page ? page->ScrollY : 0), g.Width, g.Height);
  if (!r.Empty()) dirty_.push_back(r);
}

// ------------------------------------------------------------------ reveal

bool TRkWord::RevealStep(TWdPage& page, int32_t elapsed, std::string& revealed) {
  // Advances the page by elapsed. It first reveals glyphs by their delays, then fades them in,
  // steps animated pictures and finally fires the gathered events. It returns true only on the
  // call that marks the page finished, and fills revealed with the text revealed during this step.
  revealed.clear();
  dirty_.clear();
  // A step longer than this (a clock that jumped) counts as this: the fade sum below is kept
  // in 32 bits, and no delay or frame of any use lasts that long.
  elapsed = std::clamp(elapsed, 0, 1 << 20);
  if (!page.Finished && page.AllRevealed() && page.FadingList.empty()) {
    page.Finished = true;
    return true;
  }
  if (page.FrameSkip > 0) {
    --page.FrameSkip;
    return false;
  }
  const int32_t rows = static_cast<int32_t>(page.Rows.size());
  auto next_glyph = [&]() -> TWdGlyph* {
    while (page.CurRow < rows && page.CurGlyph >= static_cast<int32_t>(page.Rows[page.CurRow]->Glyphs.size()))
      ++page.CurRow, page.CurGlyph = 0;
    return page.CurRow < rows ? page.Rows[page.CurRow]->Glyphs[page.CurGlyph] : nullptr;
  };
  // Reveal stops while paused or while events are waiting; events fire only after the fades end.
  if (!page.AllRevealed() && !Paused && page.PendingEvents.empty()) {
    // Time before the first step, and time spent stopped at an event, is not charged to the
    // reveal.
    if (!page.Started) {
      page.Wait = 0;
      page.FadeAcc = 0;
      page.Started = true;
      elapsed = 0;
    }
    if (page.StoppedAtEvent) {
      elapsed = 0;
      page.StoppedAtEvent = false;
    }
    page.Wait -= elapsed;
    // Glyphs are revealed while the wait budget is used up; each TWdReal adds its delay back to
    // it.
    while (page.Wait <= 0) {
      TWdGlyph* g = next_glyph();
      if (!g) break;
      TWdRow* row = page.Rows[page.CurRow].get();
      // A row that would reach below the view waits, and HasMore then reports no more for this
      // view.
      if (ViewHeight > 0 && row->Y + row->Height - page.ScrollY > ViewHeight) break;
      if (auto* real = dynamic_cast<TWdReal*>(g)) {
        real->Opacity = 0;
        const int32_t d = real->Delay;
        // A delay of 0 or more is scaled by Speed/256: delay 40 at Speed 128 adds 20. A negative
        // delay adds its magnitude unscaled, and only when Speed is not negative. With a negative
        // Speed, neither kind of delay adds anything.
        if (d >= 0) page.Wait += static_cast<int32_t>(int64_t(d) * std::max(0, Speed) / 256);
        else if (Speed >= 0) page.Wait += -d;
        real->Fading = true;
        page.FadingList.push_back(real);
        if (auto* m = dynamic_cast<TWdImg*>(g); m && m->Animated()) page.AnimList.push_back(m);
      }
      ++page.CurGlyph;
      TWdGlyph* after = next_glyph();
      // The caret goes before the next glyph when it is in the same row, otherwise after this
      // glyph.
      if (after && after->Row == row) {
        CaretX = after->X - ViewX;
      } else {
        CaretX = g->X + g->Width - ViewX;
      }
      CaretY = row->Y - ViewY - page.ScrollY;
      CaretHeight = row->Height;
      if (IsCharKind(g)) {
        revealed += static_cast<TWdChar*>(g)->Text();
      } else if (g->Kind() == WK_IMG) {
        revealed += "*";
      } else if (g->Kind() == WK_EVENT && EventsOn) {
        auto* e = static_cast<TWdOpeEvent*>(g);
        if (!page.PendingEvents.empty()) page.PendingEvents += "\t";
        page.PendingEvents += e->End ? "\x01" + e->Text : e->Text;
        // Reveal stops after an event unless the event has no delay and the next glyph is also an
        // event. A run of zero-delay events is therefore gathered into one pending string.
        if (e->Delay > 0 || !after || after->Kind() != WK_EVENT) {
          page.StoppedAtEvent = true;
          break;
        }
      }
    }
  }
  // Fading.
  page.FadeAcc += elapsed * 256;
  int32_t step;
  if (FadeTime <= 0) {
    step = 255;
    page.FadeAcc = 0;
  } else {
    step = page.FadeAcc / FadeTime;
    page.FadeAcc %= FadeTime;
  }
  if (step > 0) {
    std::vector<TWdReal*> still;
    for (TWdReal* g : page.FadingList) {
      g->Opacity = std::min(255, g->Opacity + step);
      Redraw(*g);
      if (g->Opacity > 254) g->Fading = false;
      else still.push_back(g);
    }
    page.FadingList.swap(still);
  }
  // Animated pictures.
  for (TWdImg* m : page.AnimList) {
    if (m->Frames.empty()) continue;
    m->FrameClock += elapsed;
    int guard = 0;
    while (guard++ < 64) {
      int32_t d = std::max(1, m->Frames[static_cast<size_t>(m->Frame) % m->Frames.size()].Delay);
      if (m->FrameClock < d) break;
      m->FrameClock -= d;
      m->Frame = (m->Frame + 1) % static_cast<int32_t>(m->Frames.size());
      Redraw(*m);
    }
    if (guard >= 64) m->FrameClock = 0;
  }
  if (!page.PendingEvents.empty() && page.FadingList.empty()) {
    std::string all = page.PendingEvents;
    // PendingEvents is cleared before the callbacks run, so the reveal can go on at the next step.
    page.PendingEvents.clear();
    size_t start = 0;
    while (true) {
      size_t tab = all.find('\t', start);
      std::string one = all.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
      if (OnEvent) OnEvent(one);
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
  }
  return false;
}

// Fades still running always count as more. Otherwise, in Paging mode any unrevealed text counts
// while not paused. Outside Paging mode, more exists only when the next row to reveal fits in the
// view.
bool TRkWord::HasMore(const TWdPage& page) const {
  if (!page.FadingList.empty()) return true;
  if (page.AllRevealed()) return false;
  if (Paging) return !Paused;
  // A row whose glyphs are all revealed is passed over, as next_glyph in RevealStep does.
  int32_t r = page.CurRow;
  if (r < static_cast<int32_t>(page.Rows.size()) &&
      page.CurGlyph >= static_cast<int32_t>(page.Rows[r]->Glyphs.size()))
    ++r;
  if (r >= static_cast<int32_t>(page.Rows.size())) return false;
  const TWdRow& row = *page.Rows[r];
  return ViewHeight <= 0 || row.Y + row.Height - page.ScrollY <= ViewHeight;
}

// Converts a view point to page coordinates. Rows are matched by their vertical band, then glyphs
// by their horizontal span, and the first match is returned. Floats are tried only when no row
// glyph matched.
TWdGlyph* TRkWord::GlyphAt(TWdPage& page, int32_t x, int32_t y) const {
  const int32_t px = x + ViewX, py = y + ViewY + page.ScrollY;
  for (auto& r : page.Rows) {
    if (py < r->Y || py >= r->Y + r->Height) continue;
    for (TWdGlyph* g : r->Glyphs)
      if (px >= g->X && px < g->X + g->Width) return g;
  }
  for (TWdGlyph* g : page.Floats)
    if (px >= g->X && px < g->X + g->Width && py >= g->Y && py < g->Y + g->Height) return g;
  return nullptr;
}

// Marks as hovered the characters of the link run under the point. A run is consecutive non-space
// glyphs with equal link text. hover_ holds the run's first character, or nullptr.
void TRkWord::SetHover(TWdPage& page, int32_t x, int32_t y) {
  // The run of page glyphs with the link of the glyph under the point.
  std::vector<TWdGlyph*> order;
  for (auto& r : page.Rows)
    for (TWdGlyph* g : r->Glyphs)
      if (g->Kind() != WK_SPACE) order.push_back(g);
  TWdGlyph* at = GlyphAt(page, x, y);
  auto link_of = [](TWdGlyph* g) -> const std::string* {
    auto* real = dynamic_cast<TWdReal*>(g);
    return real && !real->Link.empty() ? &real->Link : nullptr;
  };
  TWdChar* first = nullptr;
  size_t k = std::find(order.begin(), order.end(), at) - order.begin();
  if (at && link_of(at) && k < order.size()) {
    const std::string link = *link_of(at);
    while (k > 0 && link_of(order[k - 1]) && *link_of(order[k - 1]) == link) --k;
    for (size_t j = k; j < order.size() && link_of(order[j]) && *link_of(order[j]) == link; ++j)
      if (IsCharKind(order[j])) {
        first = static_cast<TWdChar*>(order[j]);
        break;
      }
  }
  // When the hovered run is unchanged, nothing is rendered again.
  if (first == hover_) return;
  auto mark = [&](TWdChar* start, bool on) {
    if (!start) return;
    size_t i = std::find(order.begin(), order.end(), start) - order.begin();
    const std::string link = start->Link;
    for (; i < order.size() && link_of(order[i]) && *link_of(order[i]) == link; ++i)
      if (IsCharKind(order[i])) static_cast<TWdChar*>(order[i])->Hover = on;
  };
  mark(hover_, false);
  hover_ = first;
  mark(hover_, true);
  // Colours change with hover, so the whole page is rendered again and every glyph is queued as
  // dirty. The queue is appended to, not cleared.
  RenderPage(page);
  for (TWdGlyph* g : order) Redraw(*g);
}

}  // namespace vell
