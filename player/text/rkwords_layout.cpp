// Layout of the glyph list into pages of rows, with the Japanese line-breaking rules.
#include <algorithm>

#include "common/jconvert.h"
#include "common/vellbase.h"
#include "player/core/trace.h"
#include "player/text/fontpixels.h"
#include "player/text/rkwords.h"

namespace vell {
namespace {

// Bounds that keep absurd sizes from absurd work: the rasteriser makes no font above 1024
// pixels, and border and shadow spreads cost their width squared per pixel.
constexpr int32_t kMaxSize = 1024;
constexpr int32_t kMaxSpread = 64;

// A stored return and one that variable expansion inserts both end a row.
bool IsBreak(const TWdGlyph* g) { return g->Kind() == WK_RETURN || g->Kind() == WK_VARRETURN; }

// Variable characters derive from TWdChar, so they count as characters for the break rules.
const TWdChar* AsChar(const TWdGlyph* g) {
  return g->Kind() == WK_CHAR || g->Kind() == WK_VARCHAR ? static_cast<const TWdChar*>(g) : nullptr;
}

// Only visible glyphs carry a decoration. Others give nullptr, so the no-break and ruby rules skip
// them.
const TDecorate* DecorOf(const TWdGlyph* g) {
  if (auto* r = dynamic_cast<const TWdReal*>(g)) return r->Decor;
  return nullptr;
}

// Whether the character is one of the list's (walked in place: asked for every break).
bool InList(uint16_t code, const std::string& list) {
  // JCharSize gives 1 or 2 bytes. Double-byte entries are compared as lead*256+trail, the form
  // SjisCodes produces.
  for (size_t i = 0; i < list.size();) {
    const size_t n = JCharSize(list, i);
    uint16_t c = static_cast<unsigned char>(list[i]);
    if (n == 2) c = static_cast<uint16_t>(c << 8 | static_cast<unsigned char>(list[i + 1]));
    if (c == code) return true;
    i += n;
  }
  return false;
}

// ASCII space and the Shift-JIS full-width space.
bool IsBlank(uint16_t code) { return code == 0x20 || code == 0x8140; }

}  // namespace

int32_t RkClampSize(int32_t size) { return std::clamp(size, 0, kMaxSize); }
int32_t RkClampSpread(int32_t w) { return std::clamp(w, 0, kMaxSpread); }

// Whether a line may break between p and c.
bool RkBreakAllowed(const TWdGlyph* p, const TWdGlyph* c) {
  // "。、｣」』)）､｡!?！？】"
  static const std::string kNotStart =
      "\x81\x42\x81\x41\xA3\x81\x76\x81\x78\x29\x81\x6A\xA4\xA1\x21\x3F\x81\x49\x81\x48\x81\x7A";
  // Rules are checked in order. Two no-break glyphs stay together, and so do glyphs of the same
  // ruby run. Two printable single-byte characters (33..255) keep a word whole. A blank may not
  // open a row unless a blank comes before it. A character of kNotStart may not open a row.
  const TDecorate* dp = DecorOf(p);
  const TDecorate* dc = DecorOf(c);
  if (dp && dc && dp->NoBreak && dc->NoBreak) return false;
  if (dp && dc && !dc->Ruby.empty() && dc->Ruby == dp->Ruby) return false;
  const TWdChar* cp = AsChar(p);
  const TWdChar* cc = AsChar(c);
  if (cp && cc && cp->Code >= 33 && cp->Code <= 255 && cc->Code >= 33 && cc->Code <= 255) return false;
  if (cc && IsBlank(cc->Code) && !(cp && IsBlank(cp->Code))) return false;
  if (cc && InList(cc->Code, kNotStart)) return false;
  return true;
}

// Starts from the full width. Each float whose vertical span holds y narrows it: right-side floats
// pull right in to their Left, left-side floats push left out to their Right. Example: width 400
// and a left float ending at x=100 give 100..400.
void TWdClipList::Bounds(int32_t y, int32_t width, int32_t& left, int32_t& right) const {
  left = 0;
  right = width;
  for (const auto& it : items_) {
    if (y < it.r.Top || y >= it.r.Bottom) continue;
    if (it.right) right = std::min(right, it.r.Left);
    else left = std::max(left, it.r.Right);
  }
}

// The size comes from the decoration when positive, else DefaultSize, and is clamped. The cell
// starts square. Italic widens it by a fifth and ruby adds half the height, at least 1. Border
// counts twice and shadow once. Example: size 20, italic, border 2, shadow 1 gives 29 x 25.
void TRkWord::CellSize(const TDecorate* d, int32_t& w, int32_t& h) const {
  int32_t size = d && d->Size > 0 ? d->Size : DefaultSize;
  size = RkClampSize(size);
  h = size;
  w = h;
  if (d && (d->Style & FS_ITALIC)) w += h / 5;
  if (d && !d->Ruby.empty()) h += std::max(1, h / 2);
  int32_t bw = RkClampSpread(d && d->BorderWidth >= 0 ? d->BorderWidth : DefaultBorderWidth);
  int32_t sw = RkClampSpread(d && d->ShadowWidth >= 0 ? d->ShadowWidth : DefaultShadowWidth);
  w += 2 * bw + sw;
  h += 2 * bw + sw;
}

int32_t TRkWord::DefaultLineHeight() const {
  // A fresh decoration holds only unset values, so every setting falls back to the object's
  // defaults.
  TDecorate d;
  int32_t w, h;
  CellSize(&d, w, h);
  return h;
}

namespace {

// Sizes of every glyph before layout.
void MeasureGlyph(TRkWord& word, TWdGlyph* g) {
  // Characters take their cell size. Pictures are loaded once: Loaded is set first, so a failing
  // loader is not asked again. A false result or an exception leaves no frames and a 0 x 0
  // picture. Indent spaces keep the width given when they were made, and every other glyph
  // measures 0 x 0.
  if (auto* c = dynamic_cast<TWdChar*>(g)) {
    word.CellSize(c->Decor, c->Width, c->Height);
  } else if (auto* m = dynamic_cast<TWdImg*>(g)) {
    if (!m->Loaded) {
      m->Loaded = true;
      m->Frames.clear();
      if (word.ImageLoader) {
        try {
          if (!word.ImageLoader(m->Name, m->Frames)) m->Frames.clear();
        } catch (const std::exception& e) {
          Warn(std::string(), e.what());  // the loader's message names the picture
          m->Frames.clear();
        }
      }
      while (!m->Frames.empty() && !m->Frames.front().Surface) m->Frames.erase(m->Frames.begin());
    }
    m->Width = m->Frames.empty() ? 0 : m->Frames[0].Surface->Width();
    m->Height = m->Frames.empty() ? 0 : m->Frames[0].Surface->Height();
  } else if (g->Kind() != WK_SPACE) {
    g->Width = g->Height = 0;
  }
}

// Every glyph but a picture sets the height of the text line.
bool IsRowText(const TWdGlyph* g) { return g->Kind() != WK_IMG; }

// Height of a row and its extension above the text line.
void RowMetrics(const TWdRow& row, int32_t& text, int32_t& above, int32_t& below) {
  text = above = below = 0;
  for (const TWdGlyph* g : row.Glyphs)
    if (IsRowText(g)) text = std::max(text, g->Height);
  for (const TWdGlyph* g : row.Glyphs) {
    if (IsRowText(g)) continue;
    int32_t gh = g->Height;
    switch (g->GlyphAlign()) {
      case AL_CENTER:
        above = std::max(above, (gh - text + 1) / 2);
        below = std::max(below, (gh - text + 1) / 2);
        break;
      case AL_TOP: below = std::max(below, gh - text); break;
      default: above = std::max(above, gh - text); break;
    }
  }
}

int32_t RowHeight(const TWdRow& row) {
  int32_t c, a, b;
  RowMetrics(row, c, a, b);
  return c + a + b;
}

int32_t RowWidth(const TWdRow& row) {
  int64_t w = 0;
  for (const TWdGlyph* g : row.Glyphs) w += g->Width;
  return static_cast<int32_t>(std::min<int64_t>(w, INT32_MAX));
}

}  // namespace

// A full-width character or any non-character resets prev, so kerning applies only between
// adjacent half-width characters of one face. The pair's kerning changes the earlier character's
// width, floored at 0.
void TRkWord::ProportionalWidths(int32_t from, int32_t to) {
  struct Face {
    std::string font;
    uint8_t style = 0;
    int32_t size = 0;
    bool operator==(const Face& o) const { return font == o.font && style == o.style && size == o.size; }
  };
  TWdChar* prev = nullptr;  // the half-width character before, whose advance a kerning pair changes
  Face prev_face;
  for (int32_t i = from; i <= to; ++i) {
    auto* c = dynamic_cast<TWdChar*>(glyphs_[static_cast<size_t>(i)].get());
    if (!c || c->Code > 0xFF) {
      prev = nullptr;
      continue;
    }
    const TDecorate* d = c->Decor;
    Face f;
    f.font = d && !d->FontName.empty() ? d->FontName : DefaultFont;
    if (f.font.empty()) f.font = SJ("ＭＳ ゴシック");
    f.style = d ? d->Style : 0;
    f.size = RkClampSize(d && d->Size > 0 ? d->Size : DefaultSize);
    const int32_t advance = Fonts().FaceAdvance(c->Code, f.font, f.style, f.size);
    if (advance < 0) {  // no font: the square cell stays
      prev = nullptr;
      continue;
    }
    const int32_t bw = RkClampSpread(d && d->BorderWidth >= 0 ? d->BorderWidth : DefaultBorderWidth);
    const int32_t sw = RkClampSpread(d && d->ShadowWidth >= 0 ? d->ShadowWidth : DefaultShadowWidth);
    c->Width = advance + 2 * bw + sw;
    if (prev && prev_face == f)
      prev->Width = std::max(0, prev->Width + Fonts().FaceKerning(prev->Code, c->Code, f.font, f.style, f.size));
    prev = c;
    prev_face = f;
  }
}

void TRkWord::Layout(std::vector<std::unique_ptr<TWdPage>>& pages, int32_t from, int32_t to) {
  // A negative or too-large end means the last glyph.
  if (to < 0 || to >= Count()) to = Count() - 1;
  if (from < 0) from = 0;
  floats_.Clear();
  const bool wrap = ViewWidth > 0;
  // Without a view width there is no wrapping, and the float bounds run to INT32_MAX.
  const int32_t bound_width = wrap ? ViewWidth : INT32_MAX;
  for (int32_t i = from; i <= to; ++i) MeasureGlyph(*this, glyphs_[static_cast<size_t>(i)].get());
  if (Proportional) ProportionalWidths(from, to);

  int32_t y = 0, align = AL_LEFT, indent = 0;
  TWdPage* page = nullptr;
  TWdRow* row = nullptr;
  int32_t row_width = 0;
  // Only pages added by this call are arranged below; earlier ones stay untouched.
  size_t first_page = pages.size();
  // Floats belong to one page, so a new page forgets them and restarts at y = 0.
  auto new_page = [&] {
    pages.push_back(std::make_unique<TWdPage>());
    page = pages.back().get();
    page->Owner = this;
    page->FrameSkip = 1;
    floats_.Clear();
    y = 0;
  };
  auto close_row = [&] {
    if (!row) return;
    int32_t h = RowHeight(*row);
    // A row with no height, such as a bare return, still takes the default line height, so blank
    // lines keep their spacing.
    if (h == 0) h = DefaultLineHeight();
    // 64-bit sum kept within +-2^30: a damaged line spacing cannot wrap the row position.
    y = static_cast<int32_t>(std::clamp<int64_t>(int64_t{y} + h + LineSpacing, -(int64_t{1} << 30), int64_t{1} << 30));
    row = nullptr;
  };
  // The row's bounds come from the floats at its y. An active indent becomes a page-owned space
  // glyph at the row's start.
  auto start_row = [&] {
    if (!page) new_page();
    page->Rows.push_back(std::make_unique<TWdRow>());
    row = page->Rows.back().get();
    row->Page = page;
    row->Y = y;
    row->Align = align;
    floats_.Bounds(y, bound_width, row->Left, row->Right);
    row_width = 0;
    if (indent > 0) {
      page->Spaces.push_back(std::make_unique<TWdSpace>());
      TWdSpace* s = page->Spaces.back().get();
      s->Owner = this;
      s->Width = indent;
      s->Row = row;
      row->Glyphs.push_back(s);
      row_width = indent;
    }
  };

  int32_t i = from;
  int guard = 0;  // a row restarts on a new page at most once for each glyph
  while (i <= to) {
    TWdGlyph* g = glyphs_[static_cast<size_t>(i)].get();
    if (g->Kind() == WK_ALIGN) {
      align = static_cast<TWdOpeAlign*>(g)->Align;
      // A change of alignment also reaches the current row while nothing has been placed on it.
      if (row && row_width == 0) row->Align = align;
      ++i;
      continue;
    }
    if (g->Kind() == WK_INDENT) {
      // The indent is the width the current row has reached, so later rows start under this point.
      indent = row ? row_width : 0;
      ++i;
      continue;
    }
    if (g->Kind() == WK_UNDENT) {
      indent = 0;
      ++i;
      continue;
    }
    const int32_t ga = g->GlyphAlign();
    // A float closes any row in progress. It moves to a new page when paging is on and it would
    // pass the view bottom, unless the page has no rows yet. It sits at the left bound or ends at
    // the right bound, and joins the clip list so later rows are narrowed.
    if (ga == AL_LEFT || ga == AL_RIGHT) {
      if (row && !row->Glyphs.empty()) close_row();
      if (!page) new_page();
      if (Paging && ViewHeight > 0 && !page->Rows.empty() && y + g->Height > ViewHeight) new_page();
      int32_t l, r;
      floats_.Bounds(y, bound_width, l, r);
      g->X = ga == AL_LEFT ? l : r - g->Width;
      g->Y = y;
      floats_.Add(ga == AL_RIGHT, Bounds(g->X, y, g->Width, g->Height));
      page->Floats.push_back(g);
      g->Row = nullptr;
      ++i;
      continue;
    }
    if (!row) start_row();
    // The unit that stays on one row.
    int32_t j = i + 1;
    // The unit grows while no break is allowed, and it stops right after taking a return.
    if (!IsBreak(g)) {
      while (j <= to && !RkBreakAllowed(Glyph(j - 1), Glyph(j))) {
        ++j;
        if (IsBreak(Glyph(j - 1))) break;
      }
      // These characters may not end a row, so a lone one is joined to the unit that follows it.
      static const std::string kNotEnd = "\xA2\x81\x75\x81\x77\x81\x69\x28\x5B\x3C\x81\x79";
      const TWdChar* c = AsChar(g);
      if (j == i + 1 && c && InList(c->Code, kNotEnd) && j <= to && !IsBreak(Glyph(j))) {
        ++j;
        while (j <= to && !RkBreakAllowed(Glyph(j - 1), Glyph(j))) {
          ++j;
          if (IsBreak(Glyph(j - 1))) break;
        }
      }
    }
    int64_t unit_width = 0;
    for (int32_t k = i; k < j; ++k) unit_width += Glyph(k)->Width;
    const bool row_empty = std::none_of(row->Glyphs.begin(), row->Glyphs.end(),
                                        [](TWdGlyph* e) { return e->Kind() != WK_SPACE; });
    // A unit wraps only when the row holds more than its indent space. A unit too wide for an
    // empty row is placed anyway and runs past the bound.
    if (!row_empty && wrap && int64_t(row->Right) - row->Left < int64_t(row_width) + unit_width) {
      close_row();
      continue;
    }
    bool restarted = false;
    for (int32_t k = i; k < j; ++k) {
      TWdGlyph* e = Glyph(k);
      row->Glyphs.push_back(e);
      e->Row = row;
      row_width = static_cast<int32_t>(std::min<int64_t>(int64_t(row_width) + e->Width, INT32_MAX));
      // A page with a single row keeps it even when it is too tall. Otherwise the row's glyphs
      // restart from its first non-space glyph on a new page. guard allows four restarts in a row
      // before the row is accepted, and it resets once a unit is placed.
      if (Paging && ViewHeight > 0 && page->Rows.size() > 1 && y + RowHeight(*row) > ViewHeight &&
          guard < 4) {
        // Restart this row's glyphs on a new page.
        TWdGlyph* first = nullptr;
        for (TWdGlyph* r : row->Glyphs)
          if (r->Kind() != WK_SPACE) {
            first = r;
            break;
          }
        page->Rows.pop_back();
        row = nullptr;
        new_page();
        i = IndexOf(first);
        ++guard;
        restarted = true;
        break;
      }
    }
    if (restarted) continue;
    guard = 0;
    if (IsBreak(Glyph(j - 1))) {
      bool page_break = static_cast<TWdOpeReturn*>(Glyph(j - 1))->PageBreak;
      close_row();
      // Clearing page makes the next row open a new page.
      if (page_break) page = nullptr;
    }
    i = j;
  }

  // Arrange the rows of the new pages.
  int32_t widest = 0;
  for (size_t p = first_page; p < pages.size(); ++p)
    for (auto& r : pages[p]->Rows) widest = std::max(widest, RowWidth(*r));
  // Unwrapped text takes the widest row as its view width, so alignment has a width to work in.
  if (ViewWidth == 0) ViewWidth = widest;
  for (size_t p = first_page; p < pages.size(); ++p) {
    TWdPage& pg = *pages[p];
    int32_t bottom = 0;
    for (auto& rp : pg.Rows) {
      TWdRow& r = *rp;
      if (!wrap) {
        r.Left = 0;
        r.Right = ViewWidth;
      }
      const int32_t w = RowWidth(r);
      r.Width = w;
      int32_t x = r.Left;
      // Example: bounds 0..400, width 100, centred, gives x = 150.
      if (r.Align == AL_RIGHT) x = r.Right - w;
      else if (r.Align == AL_CENTER) x = r.Left + (r.Right - r.Left - w) / 2;
      r.X = x;
      int32_t c, above, below;
      RowMetrics(r, c, above, below);
      r.Height = c + above + below;
      for (TWdGlyph* g : r.Glyphs) {
        g->X = x;
        x += g->Width;
        if (g->Height == 0) g->Y = r.Y + above;
        else if (!IsRowText(g) && g->GlyphAlign() == AL_CENTER) g->Y = r.Y + above + (c - g->Height) / 2;
        else if (!IsRowText(g) && g->GlyphAlign() == AL_TOP) g->Y = r.Y + above;
        else g->Y = r.Y + above + c - g->Height;
      }
      bottom = std::max(bottom, r.Y + r.Height);
    }
    // Floats can reach lower than the rows, so they count toward the page height.
    for (TWdGlyph* f : pg.Floats) bottom = std::max(bottom, f->Y + f->Height);
    pg.Height = bottom;
  }
}

}  // namespace vell
