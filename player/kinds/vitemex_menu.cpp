// The list box and the menu: items, layout, drawing, hover, keys, wheel, selection, the
// opening and closing animation and the saved state.
#include "player/kinds/vitemex_menu.h"

#include <algorithm>
#include <cmath>

#include "player/core/globals.h"
#include "player/params/params.h"
#include "player/saved/objstates.h"
#include "player/text/rkwords.h"

namespace vell {

namespace {

// Bits of each entry in flags_. Two of them store the opposite of the public flag they serve:
// kDisabled set means ifEnabled is false, and kHidden set means ifVisible is false. A fresh item
// (all bits clear) is therefore unchecked, enabled and visible. LoadState masks saved flags with
// 7, so only these three bits survive.
enum { kChecked = 1, kDisabled = 2, kHidden = 4 };
// Geometry limits: keep every sum of margins, borders, rows and spacing inside 32 bits.
constexpr int64_t kMaxSide = 1 << 24;
// Bound for the values the script or a saved state can set. RowCount is clamped to 1..kMaxGap,
// MarginX, MarginY and LineSpace to -kMaxGap..kMaxGap, and BorderWidth to 0..kMaxGap. SetProperty
// and LoadState both apply these ranges.
constexpr int32_t kMaxGap = 1 << 16;
// The nine frame parts, in row-major order: the index is row * 3 + col. DrawFrame and the
// PR_BORDERSOURCE range both rely on this order.
enum { fTL, fTC, fTR, fCL, fCC, fCR, fBL, fBC, fBR };

// Width of the list's current frame. It is 0 when the list is empty or the frame has no surface,
// so a missing frame, check or scroll picture adds no width to the layout.
int32_t ListWidth(TVellImageList& l) {
  TQuilItemFrame* f = l.Count() > 0 ? l.Frame(l.Index) : nullptr;
  return f && f->Surface ? f->Surface->Width() : 0;
}
// Height of the list's current frame, or 0 for an empty list or a frame without a surface.
int32_t ListHeight(TVellImageList& l) {
  TQuilItemFrame* f = l.Count() > 0 ? l.Frame(l.Index) : nullptr;
  return f && f->Surface ? f->Surface->Height() : 0;
}

// Where tiling starts along one axis so that the tiles cover [lo, hi): from lo (0), centred
// with a tile's middle on the part's middle (1), or ending at hi (2).
int32_t TileStart(int32_t lo, int32_t hi, int32_t size, int32_t align) {
  // size must be at least 1. TileOver and TileCell check this before calling, since a size of 0
  // would divide by zero here.
  if (align == 1) {
    int32_t start = lo + (hi - lo - size) / 2;
    // Moves the start back by whole tiles until it lies at or before lo, keeping the centred
    // phase. Example: lo 0, hi 100, size 30 gives start 35, then 35 - 60 = -25. Tiles land at -25,
    // 5, 35, 65, 95, and the tile 35..65 is centred on 50.
    if (start > lo) start -= ((start - lo + size - 1) / size) * size;
    return start;
  }
  // Rounds the covered length up to whole tiles, so the last tile ends exactly at hi. Example: lo
  // 0, hi 100, size 30 gives 100 - 4 * 30 = -20, with tiles at -20, 10, 40, 70.
  if (align == 2) return hi - ((hi - lo + size - 1) / size) * size;
  return lo;
}

// Tiles the list's current frame over r (clipped to it) with the given alignments.
void TileOver(TCustomDIBX& surface, TVellImageList& l, const TRect& r, int32_t alpha, int32_t halign = 0,
              int32_t valign = 0) {
  // Nothing is drawn for an empty target or a list without frames.
  if (RectEmpty(r) || l.Count() == 0) return;
  TQuilItemFrame* f = l.Frame(l.Index);
  TCustomDIBX* pic = l.Surface(l.Index, 0);
  // A zero-sized picture would divide by zero in TileStart and never advance the loops below.
  if (!f || !pic || pic->Width() < 1 || pic->Height() < 1) return;
  // The caller's clip is saved so it can be restored after drawing. The early returns above and
  // below happen before the clip is changed.
  const TRect saved = surface.ClipRect;
  TRect clip = IntersectRects(r, surface.DrawableRect());
  if (RectEmpty(clip)) return;
  surface.ClipRect = clip;
  int32_t w = pic->Width(), h = pic->Height();
  // Only the tiles that meet the clip are drawn (a part may be far larger than the screen).
  auto first = [](int32_t start, int32_t lo, int32_t size) {
    // Skips whole tiles that end before the clip's low edge; int64 keeps lo - start from
    // overflowing when start lies far out. Example: start -25, lo 40, size 30 gives (40 + 25) / 30
    // = 2 tiles skipped, so the first tile starts at 35 and meets 40.
    return lo > start ? start + static_cast<int32_t>((int64_t(lo) - start) / size) * size : start;
  };
  // Every tile is drawn at full size, and the clip cuts the ones on the edges. Rows step by the
  // picture's height, columns by its width.
  for (int32_t y = first(TileStart(r.Top, r.Bottom, h, valign), clip.Top, h); y < clip.Bottom; y += h)
    for (int32_t x = first(TileStart(r.Left, r.Right, w, halign), clip.Left, w); x < clip.Right; x += w)
      DrawPicture(surface, pic, f->MaskSurface.get(), alpha, TRect{x, y, x + w, y + h}, false, false);
  surface.ClipRect = saved;
}

// Tiles one square cell (the cell-th T x T block from the top) of the list's picture over r.
void TileCell(TCustomDIBX& surface, TVellImageList& l, int32_t cell, const TRect& r, int32_t alpha) {
  // The picture's width is the cell side t. Cells are stacked downward, so cell k occupies rows
  // k*t..(k+1)*t of the picture.
  if (RectEmpty(r) || l.Count() == 0) return;
  TQuilItemFrame* f = l.Frame(l.Index);
  TCustomDIBX* pic = l.Surface(l.Index, 0);
  if (!f || !pic) return;
  int32_t t = pic->Width();
  // The chosen cell must lie wholly inside the picture. Example: t 16 and height 112 give 7 cells;
  // cell 6 passes because 7 * 16 = 112, and cell 7 is refused.
  if (t < 1 || (cell + 1) * t > pic->Height()) return;
  const TRect saved = surface.ClipRect;
  TRect area = IntersectRects(r, surface.DrawableRect());
  if (RectEmpty(area)) return;
  // First band at or above the visible top that stays aligned to r.Top in steps of t, so bands
  // above the drawable area are skipped.
  int32_t y0 = r.Top + static_cast<int32_t>((int64_t(area.Top) - r.Top) / t) * t;
  for (int32_t y = y0; y < area.Bottom; y += t) {
    // Each band is clipped to one t-high strip. The whole picture is then drawn shifted up by cell
    // * t, so only the chosen cell falls inside the strip.
    TRect c = IntersectRects(area, TRect{r.Left, y, r.Right, y + t});
    if (RectEmpty(c)) continue;
    surface.ClipRect = c;
    DrawPicture(surface, pic, f->MaskSurface.get(), alpha,
                TRect{r.Left, y - cell * t, r.Left + t, y - cell * t + pic->Height()}, false, false);
  }
  // The caller's clip comes back after the bands.
  surface.ClipRect = saved;
}

// Drops leading and trailing bytes of value 32 or less, that is spaces and control characters.
// IndexOfText uses it on the items only; the text it searches for is compared as given.
std::string TrimBlanks(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

}  // namespace

// ---------------------------------------------------------------- list box

TVellCustomListBox::TVellCustomListBox(TVellBaseList* owner)
    : TVellControl(owner), normal_(std::make_unique<TRkLabelList>()), hover_(std::make_unique<TRkLabelList>()) {
  // A negative colour means no background fill; PaintSelf's fill skips negative colours.
  Color = -1;
}

TVellCustomListBox::~TVellCustomListBox() = default;

// Setting the text rebuilds everything that depends on it: both label lists, the items, all flags,
// the hover and the first visible row.
void TVellCustomListBox::SetText(const std::string& text) {
  Invalidate();
  normal_->Clear();
  hover_->Clear();
  // Only bytes below 32 are trimmed here, so a trailing newline goes but surrounding spaces stay.
  // Example: "\r\nOne\r\nTwo\n" becomes "One\r\nTwo", which gives the items "One" and "Two".
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) < 32) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) < 32) --e;
  Text = text.substr(b, e - b);
  items_.clear();
  // Empty text gives no items. Inner empty lines become empty items, so "a\n\nb" gives three
  // items.
  if (!Text.empty()) {
    size_t p = 0;
    while (true) {
      size_t n = Text.find('\n', p);
      std::string line = Text.substr(p, n == std::string::npos ? std::string::npos : n - p);
      // A carriage return before the newline is removed, so both line-ending styles split the same
      // way.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      items_.push_back(line);
      if (n == std::string::npos) break;
      p = n + 1;
    }
  }
  for (auto& it : items_) {
    normal_->Add(it);
    hover_->Add(it);
  }
  // flags_ runs parallel to items_ and is cleared for the new items. LoadState puts saved flags
  // back after calling this.
  flags_.assign(items_.size(), 0);
  // The hover is dropped without a map-out event.
  hovered_ = -1;
  top_ = 0;
  layout_dirty_ = true;
}

// Does work only while fonts_dirty_ is set. The normal settings go to normal_ and the hover
// settings to hover_. Label opacity is Alpha clamped to 255, even though Alpha itself may go up to
// 511.
void TVellCustomListBox::RefreshFonts() {
  if (!fonts_dirty_) return;
  fonts_dirty_ = false;
  for (TRkLabelList* l : {normal_.get(), hover_.get()}) {
    bool h = l == hover_.get();
    l->FontName = FontName;
    l->FontHeight = FontHeight;
    l->Style = static_cast<uint8_t>(h ? FontHoverStyle : FontStyle);
    l->Color = h ? FontHoverColor : FontColor;
    l->BorderWidth = h ? FontHoverBorder : FontBorder;
    l->BorderColor = h ? FontHoverBorderColor : FontBorderColor;
    l->Quality = AntiAlias ? 3 : 0;
    l->Opacity = std::clamp(Alpha, 0, 255);
    l->Refresh();
  }
  // New fonts can change label sizes, so the size has to be laid out again.
  layout_dirty_ = true;
}

// Row height is the tallest line height or label of both lists. Hidden items count too, so hiding
// an item never changes the row height.
int32_t TVellCustomListBox::ItemHeight() {
  RefreshFonts();
  int32_t h = std::max(normal_->LineHeight(), hover_->LineHeight());
  for (int32_t i = 0; i < normal_->Count(); ++i) h = std::max({h, normal_->At(i).Height, hover_->At(i).Height});
  return h;
}

// Indices into items_ of the visible items, in order. top_, the row loop, scrolling and
// KeepVisible all count positions in this vector, not item indices.
std::vector<int32_t> TVellCustomListBox::ShownItems() const {
  std::vector<int32_t> out;
  for (size_t i = 0; i < items_.size(); ++i)
    if (!(flags_[i] & kHidden)) out.push_back(static_cast<int32_t>(i));
  return out;
}

// RowCount (at least 1) capped by the number of shown items. Example: RowCount 5 with 3 shown
// gives 3; with none shown it gives 0.
int32_t TVellCustomListBox::VisibleRows() const {
  return std::max(0, std::min<int32_t>(std::max(RowCount, 1), static_cast<int32_t>(ShownItems().size())));
}

// Sizes the control to its contents. The work is skipped unless the layout is dirty or force is
// set. The sums are done in 64 bits and clamped to kMaxSide.
void TVellCustomListBox::Layout(bool force) {
  if (!layout_dirty_ && !force) return;
  RefreshFonts();
  layout_dirty_ = false;
  item_height_ = ItemHeight();
  int32_t widest = 0;
  for (int32_t i : ShownItems()) widest = std::max({widest, normal_->At(i).Width, hover_->At(i).Width});
  int32_t shown = static_cast<int32_t>(ShownItems().size());
  int32_t rows = VisibleRows();
  // Example: widest label 80, border 2, side frames 6 each, margin 4, check picture 12. That gives
  // 80 + 4 + 12 + 8 + 12 = 116, plus the scroll cell when a scroll bar is needed.
  int64_t w = int64_t(widest) + 2 * int64_t(BorderWidth) + ListWidth(frames_[fCL]) + ListWidth(frames_[fCR]) +
              2 * int64_t(MarginX) + ListWidth(check_);
  // The scroll bar, and its width, only appear when more items are shown than RowCount.
  if (shown > std::max(RowCount, 1)) w += ScrollCell();
  // Rows, the spacing between rows (none after the last), both borders, the top and bottom centre
  // frames, and both margins.
  int64_t h = int64_t(rows) * item_height_ + std::max(0, rows - 1) * int64_t(LineSpace) + 2 * int64_t(BorderWidth) +
              ListHeight(frames_[fTC]) + ListHeight(frames_[fBC]) + 2 * int64_t(MarginY);
  // Absurd margins or spacing (a corrupt saved state) give a large but representable size.
  SetWidth(static_cast<int32_t>(std::clamp<int64_t>(w, 0, kMaxSide)));
  SetHeight(static_cast<int32_t>(std::clamp<int64_t>(h, 0, kMaxSide)));
  // Re-clamps the first visible row against the new number of rows.
  SetTopIndex(top_);
  Invalidate();
}

// The area of the rows, in screen coordinates, inside the border, side frames and margins. Its
// right edge gives way to the scroll bar and never falls left of its left edge. const_cast is
// needed only because ListWidth takes a non-const list.
TRect TVellCustomListBox::ItemsRect() const {
  auto& self = const_cast<TVellCustomListBox&>(*this);
  int32_t l = AbsLeft() + BorderWidth + ListWidth(self.frames_[fCL]) + MarginX;
  int32_t t = AbsTop() + BorderWidth + ListHeight(self.frames_[fTC]) + MarginY;
  int32_t r = AbsLeft() + Width - BorderWidth - ListWidth(self.frames_[fCR]) - MarginX;
  int32_t rows = VisibleRows();
  if (static_cast<int32_t>(ShownItems().size()) > std::max(RowCount, 1)) r -= ScrollCell();
  // The bottom comes from the row count, not from Height. While a menu is shorter than its rows,
  // the rows below are cut only by PaintSelf's clip.
  return TRect{l, t, std::max(l, r), t + rows * item_height_ + std::max(0, rows - 1) * LineSpace};
}

// Empty when all shown items fit; otherwise a strip one scroll cell wide, to the right of the rows
// and as tall as they are.
TRect TVellCustomListBox::ScrollRect() const {
  if (static_cast<int32_t>(ShownItems().size()) <= std::max(RowCount, 1)) return TRect{};
  TRect it = ItemsRect();
  return TRect{it.Right, it.Top, it.Right + ScrollCell(), it.Bottom};
}

// Width of the scroll picture, or 16 pixels without one.
int32_t TVellCustomListBox::ScrollCell() const {
  int32_t w = ListWidth(const_cast<TVellImageList&>(scroll_));
  return w > 0 ? w : 16;
}

// room is the track length minus both arrows and the thumb itself, and span is the number of
// scroll positions. Example: bar 0..100, t 16 gives room 52. With 10 shown and 4 rows, span is 6,
// and top_ 3 gives 16 + round(3 * 52 / 6) = 42.
int32_t TVellCustomListBox::ThumbTop() const {
  TRect sr = ScrollRect();
  int32_t t = ScrollCell();
  int32_t span = static_cast<int32_t>(ShownItems().size()) - VisibleRows();
  int32_t room = sr.Bottom - sr.Top - 3 * t;
  if (span <= 0 || room <= 0) return sr.Top + t;
  // Within the room even while top_ still counts items that have gone.
  return sr.Top + t + static_cast<int32_t>(std::clamp<double>(std::round(double(top_) * room / span), 0, room));
}

// Part codes: -1 outside the bar, 1 up arrow, 2 down arrow, 0 thumb, 3 track above the thumb, 4
// track below it. The same codes serve as drag_ values and as ScrollStep parts.
int32_t TVellCustomListBox::ScrollPartAt(int32_t x, int32_t y) const {
  TRect sr = ScrollRect();
  if (!PointInRect(sr, x, y)) return -1;
  int32_t t = ScrollCell();
  if (y < sr.Top + t) return 1;
  if (y >= sr.Bottom - t) return 2;
  int32_t tt = ThumbTop();
  if (y >= tt && y < tt + t) return 0;
  return y < tt ? 3 : 4;
}

// Arrows move by one row, track parts by RowCount, and the thumb (0) does not step. SetTopIndex
// clamps the result.
void TVellCustomListBox::ScrollStep(int32_t part) {
  int32_t rows = std::max(RowCount, 1);
  int32_t d = part == 1 ? -1 : part == 2 ? 1 : part == 3 ? -rows : part == 4 ? rows : 0;
  SetTopIndex(top_ + d);
}

// The inverse of ThumbTop. Continuing its example, a mouse at y 50 gives round(6 * (50 - 16 - 8) /
// 52) = 3, the thumb's own middle at top 3.
void TVellCustomListBox::DragThumb(int32_t mouse_y) {
  TRect sr = ScrollRect();
  int32_t t = ScrollCell();
  int32_t span = static_cast<int32_t>(ShownItems().size()) - VisibleRows();
  int32_t room = sr.Bottom - sr.Top - 3 * t;
  if (span <= 0 || room <= 0) return;
  // The thumb's middle follows the mouse along the room between the arrows.
  double top = std::round(double(span) * (double(mouse_y) - (sr.Top + t) - t / 2) / room);
  SetTopIndex(static_cast<int32_t>(std::clamp<double>(top, 0, span)));
}

// Returns the item index under the point, not its row, or -1. Layout runs first so item_height_ is
// current.
int32_t TVellCustomListBox::ItemAt(int32_t x, int32_t y) {
  Layout();
  TRect r = ItemsRect();
  if (!PointInRect(r, x, y) || item_height_ <= 0) return -1;
  int32_t step = item_height_ + LineSpace;
  if (step <= 0) return -1;  // rows drawn over each other: no row can be told apart
  // Example: item height 20, LineSpace 4 gives step 24. An offset of 50 is row 2 with remainder 2,
  // which hits that row. An offset of 45 is row 1 with remainder 21, which falls in the gap and
  // gives -1.
  int32_t row = (y - r.Top) / step;
  if ((y - r.Top) % step >= item_height_) return -1;  // in the spacing between rows
  std::vector<int32_t> shown = ShownItems();
  int32_t k = top_ + row;
  return k >= 0 && k < static_cast<int32_t>(shown.size()) ? shown[static_cast<size_t>(k)] : -1;
}

// Clamps to 0..(shown - visible rows) and repaints only when the value changed.
void TVellCustomListBox::SetTopIndex(int32_t t) {
  int32_t n = static_cast<int32_t>(ShownItems().size());
  t = std::clamp(t, 0, std::max(0, n - VisibleRows()));
  if (t == top_) return;
  top_ = t;
  Invalidate();
}

// Out-of-range indices mean no hover. The old item's map-out is posted before the new item's
// map-in, each with the item's text and index as strings. Each is skipped while the same event is
// still pending, so fast moves do not pile events up.
void TVellCustomListBox::SetHovered(int32_t i) {
  if (i < -1 || i >= ItemCount()) i = -1;
  if (i == hovered_) return;
  int32_t old = hovered_;
  hovered_ = i;
  Invalidate();
  if (old >= 0 && !EventPending(PR_ONMAPOUT))
    Post(PR_ONMAPOUT, OnMapOut, {items_[static_cast<size_t>(old)], std::to_string(old)});
  if (i >= 0 && !EventPending(PR_ONMAPIN)) Post(PR_ONMAPIN, OnMapIn, {items_[static_cast<size_t>(i)], std::to_string(i)});
}

// Scrolls just enough to bring the hovered item's shown position into view. Example: 4 rows, top_
// 0 and position 6 give top_ 3. A hidden or absent hover changes nothing.
void TVellCustomListBox::KeepVisible() {
  std::vector<int32_t> shown = ShownItems();
  auto it = std::find(shown.begin(), shown.end(), hovered_);
  if (it == shown.end()) return;
  int32_t k = static_cast<int32_t>(it - shown.begin());
  int32_t rows = std::max(VisibleRows(), 1);
  if (k < top_) SetTopIndex(k);
  else if (k >= top_ + rows) SetTopIndex(k - rows + 1);
}

// With nothing hovered, moving up starts at the last shown item and moving down at the first. A
// page moves by RowCount. The ends clamp instead of wrapping.
void TVellCustomListBox::MoveHover(int32_t delta, bool page) {
  std::vector<int32_t> shown = ShownItems();
  int32_t n = static_cast<int32_t>(shown.size());
  if (n == 0) return;
  auto it = std::find(shown.begin(), shown.end(), hovered_);
  int32_t k = it == shown.end() ? -1 : static_cast<int32_t>(it - shown.begin());
  int32_t step = page ? std::max(RowCount, 1) : 1;
  if (delta < 0) k = k < 0 ? n - 1 : std::max(0, k - step);
  else k = k < 0 ? 0 : std::min(n - 1, k + step);
  SetHovered(shown[static_cast<size_t>(k)]);
  KeepVisible();
}

void TVellCustomListBox::MouseMove() {
  TVellControl::MouseMove();
  if (!owner_) return;
  if (!Accepting()) return;
  TBaseMouse& m = owner_->CurrentBase()->Mouse;
  // While a scroll part is held, the pointer only drives that drag; the hover stays as it was.
  if (drag_ >= 0 && drag_ <= 4) {
    MouseStateChanged();
    return;
  }
  int32_t i = ItemAt(m.X, m.Y);
  // Off the rows but on the scroll bar, the hover is kept. Anywhere else off the rows, it is
  // cleared.
  if (i >= 0 || ScrollPartAt(m.X, m.Y) < 0) SetHovered(i);
}

void TVellCustomListBox::MouseStateChanged() {
  // Only drags of the scroll parts (0..4) react here; item presses (5) wait for the button-up.
  if (!owner_ || drag_ < 0 || drag_ > 4) return;
  TBaseMouse& m = owner_->CurrentBase()->Mouse;
  if (drag_ == 0) DragThumb(m.Y);
  // A held arrow or page part shows pressed only while the mouse stays on it.
  bool on = ScrollPartAt(m.X, m.Y) == drag_;
  if (on != drag_on_) {
    drag_on_ = on;
    Invalidate();
  }
}

// Leaving the control clears the hover, which posts the map-out event.
void TVellCustomListBox::MouseOut() {
  TVellControl::MouseOut();
  if (Accepting()) SetHovered(-1);
}

void TVellCustomListBox::LeftButtonDown() {
  // When left clicks are ignored, or the control is stopped or not accepting input, the base class
  // handles the press.
  if (!owner_ || !(IgnoreMouse == IM_NONE || IgnoreMouse == IM_RCLICK) || Stopped() || !Accepting()) {
    TVellControl::LeftButtonDown();
    return;
  }
  TBaseMouse& m = owner_->CurrentBase()->Mouse;
  int32_t part = ScrollPartAt(m.X, m.Y);
  if (part >= 0) {
    // drag_ records what the press began on: 0..4 a scroll part, 5 an item, -1 nothing.
    drag_ = part;
    drag_on_ = true;
    m.Capture |= 4;
    if (part == 0) {
      DragThumb(m.Y);
    } else {
      ScrollStep(part);
      // The first repeat of an arrow or track press waits the key-repeat delay; Tick then repeats
      // at the key-repeat interval.
      repeat_ = TVellBaseList::KeyRepeatDelay;
    }
    Invalidate();
  } else {
    int32_t i = ItemAt(m.X, m.Y);
    if (i >= 0) {
      SetHovered(i);
      // Pressing an item only hovers it; the selection happens on release in LeftButtonUp.
      drag_ = 5;
      m.Capture |= 4;
    }
  }
  PostMouse(PR_ONLBTNDOWN, evLDown, true, true);
  m.LeftClick = false;
}

void TVellCustomListBox::LeftButtonUp() {
  // An item is selected only if the press began on an item. It is then the item under the pointer
  // at release, so pressing item 2 and releasing on item 4 selects item 4, and releasing off the
  // rows selects nothing.
  bool item_press = drag_ == 5;
  // A released scroll part is repainted unpressed.
  if (drag_ >= 0 && drag_ <= 4) Invalidate();
  drag_ = -1;
  TVellControl::LeftButtonUp();
  if (!item_press || !owner_ || !Accepting()) return;
  TBaseMouse& m = owner_->CurrentBase()->Mouse;
  int32_t i = ItemAt(m.X, m.Y);
  SetHovered(i);
  if (hovered_ >= 0) Select();
}

// Returns false when it did nothing. Each notch scrolls one row, and the hover is then taken again
// from the item that moved under the pointer.
bool TVellCustomListBox::MouseWheel(bool up) {
  if (!Accepting() || Stopped()) return false;
  SetTopIndex(top_ + (up ? -1 : 1));
  if (owner_) {
    TBaseMouse& m = owner_->CurrentBase()->Mouse;
    int32_t i = ItemAt(m.X, m.Y);
    if (i >= 0) SetHovered(i);
  }
  return true;
}

void TVellCustomListBox::FireKey(uint8_t id, const std::vector<int32_t>& codes) {
  TVellControl::FireKey(id, codes);
  // Only key-repeat events move the hover. The codes are the Windows virtual-key codes for the
  // arrows and page keys.
  if (id != PR_ONKEYREPEAT || !Accepting() || Stopped()) return;
  for (int32_t k : codes) {
    switch (k) {
      case 38: MoveHover(-1, false); break;  // up
      case 40: MoveHover(1, false); break;   // down
      case 33: MoveHover(-1, true); break;   // page up
      case 34: MoveHover(1, true); break;    // page down
      default: break;
    }
  }
}

// Needs a hovered item that is enabled and shown. Stores it as Index and writes its text and index
// to the image variables. The select event is posted unless one is already pending; the result is
// still true in that case.
bool TVellCustomListBox::Select() {
  if (hovered_ < 0 || hovered_ >= ItemCount() || (flags_[static_cast<size_t>(hovered_)] & (kDisabled | kHidden)))
    return false;
  Index = hovered_;
  const std::string& text = items_[static_cast<size_t>(hovered_)];
  if (TParamCollection* vars = ImageVariables()) {
    vars->SetSelStr(text);
    vars->SetSelIndex(hovered_);
  }
  if (!EventPending(PR_ONSELECT)) Post(PR_ONSELECT, OnSelect, {text, std::to_string(hovered_)});
  return true;
}

// Out-of-range indices read false for every flag. Enabled and visible are read as the inverse of
// their stored bits.
bool TVellCustomListBox::ItemFlag(int32_t index, TItemFlag flag) const {
  if (index < 0 || index >= ItemCount()) return false;
  uint8_t f = flags_[static_cast<size_t>(index)];
  switch (flag) {
    case ifChecked: return (f & kChecked) != 0;
    case ifEnabled: return (f & kDisabled) == 0;
    case ifVisible: return (f & kHidden) == 0;
  }
  return false;
}

void TVellCustomListBox::SetItemFlag(int32_t index, TItemFlag flag, bool on) {
  if (index < 0 || index >= ItemCount()) return;
  uint8_t& f = flags_[static_cast<size_t>(index)];
  // Example: ifEnabled with on false sets kDisabled. ifVisible with on true clears kHidden.
  uint8_t bit = flag == ifChecked ? kChecked : flag == ifEnabled ? kDisabled : kHidden;
  bool set = flag == ifChecked ? on : !on;
  uint8_t nf = static_cast<uint8_t>(set ? (f | bit) : (f & ~bit));
  if (nf == f) return;
  f = nf;
  if (flag == ifVisible) {
    // Hiding the hovered item drops the hover without a map-out event.
    if (!on && hovered_ == index) hovered_ = -1;
    // The shown count sets the size and the scroll bar, so a visibility change needs a new layout.
    layout_dirty_ = true;
  }
  Invalidate();
}

// The first item whose trimmed text equals text exactly, or -1.
int32_t TVellCustomListBox::IndexOfText(const std::string& text) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (TrimBlanks(items_[i]) == text) return static_cast<int32_t>(i);
  return -1;
}

// i must be 0..8; callers pass an offset from PR_BORDERSOURCETL or loop over the nine parts. An
// unchanged source is not reloaded.
void TVellCustomListBox::SetFrameSource(int32_t i, const std::string& s) {
  size_t k = static_cast<size_t>(i);
  if (FrameSources[k] == s) return;
  FrameSources[k] = s;
  frames_[k].Clear();
  // A missing picture leaves that part of the frame empty.
  if (!s.empty()) frames_[k].Load(s);
  frames_[k].Restart();
  layout_dirty_ = true;
  Invalidate();
}

bool TVellCustomListBox::Tick() {
  // A true result from the base tick is passed straight on, and nothing below runs.
  if (TVellControl::Tick()) return true;
  if (!AniPausedFlag) {
    bool changed = false;
    for (auto& f : frames_)
      if (f.Count() > 1 && f.Step(Session().TickDelta)) changed = true;
    if (changed) Invalidate();
  }
  // Arrow and page presses repeat like held keys while the mouse stays on their part.
  if (drag_ >= 1 && drag_ <= 4 && owner_) {
    TBaseMouse& m = owner_->CurrentBase()->Mouse;
    // A button released while it was not seen by LeftButtonUp ends the drag here.
    if (!m.LeftHeld) {
      drag_ = -1;
      Invalidate();
      return false;
    }
    repeat_ -= Session().TickDelta;
    // Catches up when a tick is longer than the interval, and a step happens only while the
    // pointer is still on the part. Example: repeat_ 20, tick 100, interval 50 gives -80, then -30
    // (one step), then 20 (a second step).
    while (repeat_ <= 0) {
      repeat_ += TVellBaseList::KeyRepeatInterval;
      if (ScrollPartAt(m.X, m.Y) == drag_) ScrollStep(drag_);
    }
  }
  return false;
}

// Each side's thickness is the largest of that side's three pictures. The rectangle is cut into a
// 3 x 3 grid whose middle stretches. The frames get Alpha clamped to 511, not to 255.
void TVellCustomListBox::DrawFrame(TCustomDIBX& surface, const TRect& r) {
  int32_t lw = std::max({ListWidth(frames_[fTL]), ListWidth(frames_[fCL]), ListWidth(frames_[fBL])});
  int32_t rw = std::max({ListWidth(frames_[fTR]), ListWidth(frames_[fCR]), ListWidth(frames_[fBR])});
  int32_t th = std::max({ListHeight(frames_[fTL]), ListHeight(frames_[fTC]), ListHeight(frames_[fTR])});
  int32_t bh = std::max({ListHeight(frames_[fBL]), ListHeight(frames_[fBC]), ListHeight(frames_[fBR])});
  int32_t xs[4] = {r.Left, r.Left + lw, r.Right - rw, r.Right};
  int32_t ys[4] = {r.Top, r.Top + th, r.Bottom - bh, r.Bottom};
  int32_t a = std::clamp(Alpha, 0, 511);
  // The middle cell of each row has a horizontal alignment, the middle cell of each column a
  // vertical one; corners tile from their top-left.
  for (int32_t row = 0; row < 3; ++row)
    for (int32_t col = 0; col < 3; ++col)
      TileOver(surface, frames_[static_cast<size_t>(row * 3 + col)], TRect{xs[col], ys[row], xs[col + 1], ys[row + 1]},
               a, col == 1 ? FrameHAlign[static_cast<size_t>(row)] : 0,
               row == 1 ? FrameVAlign[static_cast<size_t>(col)] : 0);
}

// Draws in this order: background inside the border, frame pictures, border lines, then each row
// (hover band, check mark, label), then the scroll bar. Nothing is drawn at zero width, zero
// height or Alpha below 1.
void TVellCustomListBox::PaintSelf(TCustomDIBX& surface) {
  Layout();
  if (Width < 1 || Height < 1 || Alpha < 1) return;
  const TRect saved = surface.ClipRect;
  TRect clip = IntersectRects(ScreenRect(), surface.DrawableRect());
  if (RectEmpty(clip)) return;
  surface.ClipRect = clip;
  int32_t a = std::clamp(Alpha, 0, 255);
  // Negative colours draw nothing; opacity under 255 blends the fill.
  auto fill = [&](const TRect& r, int32_t colour) {
    if (colour < 0 || RectEmpty(r)) return;
    uint32_t px = static_cast<uint32_t>(surface.ColourToPixel(static_cast<COLORREF>(colour)));
    if (a >= 255) surface.FillRect(r, px);
    else surface.FillRectAlpha(r, px, a);
  };
  // While a menu opens or closes the frame follows the current height; rows beyond it are cut.
  TRect all = ScreenRect();
  if (Color >= 0) {
    TRect inner{all.Left + BorderWidth, all.Top + BorderWidth, all.Right - BorderWidth, all.Bottom - BorderWidth};
    fill(inner, Color);
  }
  DrawFrame(surface, all);
  if (BorderWidth > 0 && BorderColor >= 0) {
    uint32_t px = static_cast<uint32_t>(surface.ColourToPixel(static_cast<COLORREF>(BorderColor)));
    if (a >= 255) surface.FrameRect(all, BorderWidth, px);
    else surface.FrameRectAlpha(all, BorderWidth, a, px);
  }
  TRect items = ItemsRect();
  std::vector<int32_t> shown = ShownItems();
  int32_t rows = VisibleRows();
  int32_t cw = ListWidth(check_);
  // Row r shows the shown item at position top_ + r. The loop stops early when fewer items remain.
  for (int32_t r = 0; r < rows; ++r) {
    int32_t k = top_ + r;
    if (k >= static_cast<int32_t>(shown.size())) break;
    int32_t i = shown[static_cast<size_t>(k)];
    int32_t y = items.Top + r * (item_height_ + LineSpace);
    bool hot = i == hovered_;
    if (hot) fill(TRect{items.Left, y, items.Right, y + item_height_}, HoverColor);
    bool checked = flags_[static_cast<size_t>(i)] & kChecked;
    // The check picture sits at the left of the row, centred vertically.
    if (checked && cw > 0) {
      TCustomDIBX* pic = check_.Surface(check_.Index, 0);
      TQuilItemFrame* f = check_.Frame(check_.Index);
      int32_t ch = ListHeight(check_);
      int32_t cy = y + (item_height_ - ch) / 2;
      if (pic && f) DrawPicture(surface, pic, f->MaskSurface.get(), a, TRect{items.Left, cy, items.Left + cw, cy + ch}, false, false);
    }
    TRkLabelList& list = hot ? *hover_ : *normal_;
    TRkLabelDIB& l = list.At(i);
    // Labels always start after the check width, checked or not, so every row keeps the same text
    // column.
    int32_t room = items.Right - items.Left - cw;
    // HAlign 1 centres and 2 right-aligns within the room; any other value aligns left. Example:
    // room 100 and label 60 give an offset of 20 when centred.
    int32_t x = items.Left + cw + (HAlign == 1 ? (room - l.Width) / 2 : HAlign == 2 ? room - l.Width : 0);
    bool disabled = flags_[static_cast<size_t>(i)] & kDisabled;
    int32_t keep = list.Opacity;
    // Disabled items draw at half the list's opacity. The value is put back afterwards because the
    // list is shared by all rows.
    if (disabled) list.Opacity = keep / 2;
    l.Draw(surface, x, y + (item_height_ - l.Height) / 2);
    list.Opacity = keep;
  }
  DrawScrollBar(surface, a);
  surface.ClipRect = saved;
}

void TVellCustomListBox::DrawScrollBar(TCustomDIBX& surface, int32_t alpha) {
  TRect sr = ScrollRect();
  if (RectEmpty(sr)) return;
  int32_t t = ScrollCell();
  TRect up{sr.Left, sr.Top, sr.Right, sr.Top + t}, down{sr.Left, sr.Bottom - t, sr.Right, sr.Bottom};
  int32_t tt = ThumbTop();
  TRect thumb{sr.Left, tt, sr.Right, tt + t};
  auto pressed = [&](int32_t part) { return drag_ == part && drag_on_; };
  if (scroll_.Count() > 0) {
    // The picture is one part wide; its square cells from the top: up arrow, down arrow,
    // thumb, track, then the pressed up arrow, down arrow and thumb.
    int32_t cells = ListHeight(scroll_) / t;
    auto cell = [&](int32_t normal, int32_t down_cell, bool is_pressed) {
      return is_pressed && down_cell < cells ? down_cell : normal;
    };
    // The track is tiled first so the arrows and thumb draw over it.
    TileCell(surface, scroll_, 3, TRect{sr.Left, up.Bottom, sr.Right, down.Top}, alpha);
    TileCell(surface, scroll_, cell(0, 4, pressed(1)), up, alpha);
    TileCell(surface, scroll_, cell(1, 5, pressed(2)), down, alpha);
    TileCell(surface, scroll_, cell(2, 6, pressed(0)), thumb, alpha);
    return;
  }
  // Without a picture, the arrows and thumb are plain bars inset 4 pixels at the sides and 1 at
  // the ends. They use the border colour, or the font colour when no border colour is set.
  int32_t c = BorderColor >= 0 ? BorderColor : FontColor;
  uint32_t px = static_cast<uint32_t>(surface.ColourToPixel(static_cast<COLORREF>(c)));
  for (const TRect& r : {up, down, thumb}) {
    TRect inner = IntersectRects(TRect{r.Left + 4, r.Top + 1, r.Right - 4, r.Bottom - 1}, surface.DrawableRect());
    if (RectEmpty(inner)) continue;
    if (alpha >= 255) surface.FillRect(inner, px);
    else surface.FillRectAlpha(inner, px, alpha);
  }
}

bool TVellCustomListBox::GetProperty(int32_t id, TPropValue& v) {
  // Each id range maps to its array by the offset from the range's first id.
  if (id >= PR_BORDERSOURCETL && id <= PR_BORDERSOURCEBR) {
    v = TPropValue::OfStr(FrameSources[static_cast<size_t>(id - PR_BORDERSOURCETL)]);
    return true;
  }
  if (id >= PR_BORDERHALIGNT && id <= PR_BORDERHALIGNB) {
    v = TPropValue::OfInt(FrameHAlign[static_cast<size_t>(id - PR_BORDERHALIGNT)]);
    return true;
  }
  if (id >= PR_BORDERVALIGNL && id <= PR_BORDERVALIGNR) {
    v = TPropValue::OfInt(FrameVAlign[static_cast<size_t>(id - PR_BORDERVALIGNL)]);
    return true;
  }
  switch (id) {
    case PR_TEXT: v = TPropValue::OfStr(Text); return true;
    case PR_INDEX: v = TPropValue::OfInt(Index); return true;
    case PR_COUNT: v = TPropValue::OfInt(ItemCount()); return true;
    case PR_TOPINDEX: v = TPropValue::OfInt(top_); return true;
    case PR_ROWCOUNT: v = TPropValue::OfInt(RowCount); return true;
    case PR_MARGINX: v = TPropValue::OfInt(MarginX); return true;
    case PR_MARGINY: v = TPropValue::OfInt(MarginY); return true;
    case PR_BORDERWIDTH: v = TPropValue::OfInt(BorderWidth); return true;
    case PR_BORDERCOLOR: v = TPropValue::OfInt(BorderColor); return true;
    case PR_HOVERCOLOR: v = TPropValue::OfInt(HoverColor); return true;
    case PR_HALIGN: v = TPropValue::OfInt(HAlign); return true;
    case PR_LINESPACE: v = TPropValue::OfInt(LineSpace); return true;
    case PR_ALPHA: v = TPropValue::OfInt(Alpha); return true;
    case PR_FONTNAME: v = TPropValue::OfStr(FontName); return true;
    case PR_FONTHEIGHT: v = TPropValue::OfInt(FontHeight); return true;
    case PR_FONTSTYLE: v = TPropValue::OfInt(FontStyle); return true;
    case PR_FONTCOLOR: v = TPropValue::OfInt(FontColor); return true;
    case PR_FONTBORDER: v = TPropValue::OfInt(FontBorder); return true;
    case PR_FONTBORDERCOLOR: v = TPropValue::OfInt(FontBorderColor); return true;
    case PR_FONTHOVERCOLOR: v = TPropValue::OfInt(FontHoverColor); return true;
    case PR_FONTHOVERSTYLE: v = TPropValue::OfInt(FontHoverStyle); return true;
    case PR_FONTHOVERBORDER: v = TPropValue::OfInt(FontHoverBorder); return true;
    case PR_FONTHOVERBORDERCOLOR: v = TPropValue::OfInt(FontHoverBorderColor); return true;
    case PR_ANTIALIAS: v = TPropValue::OfBool(AntiAlias); return true;
    case PR_SCROLLSOURCE: v = TPropValue::OfStr(ScrollSource); return true;
    case PR_CHECKSOURCE: v = TPropValue::OfStr(CheckSource); return true;
    case PR_ONSELECT: v = TPropValue::OfStr(OnSelect); return true;
    case PR_ONMAPIN: v = TPropValue::OfStr(OnMapIn); return true;
    case PR_ONMAPOUT: v = TPropValue::OfStr(OnMapOut); return true;
    case PR_ONIDLE: v = TPropValue::OfStr(OnIdle); return true;
    default: return TVellControl::GetProperty(id, v);
  }
}

bool TVellCustomListBox::SetProperty(int32_t id, const TPropValue& v) {
  if (id >= PR_BORDERSOURCETL && id <= PR_BORDERSOURCEBR) {
    SetFrameSource(id - PR_BORDERSOURCETL, v.AsStr());
    return true;
  }
  // Font changes rebuild the labels and the layout, geometry changes only the layout, and
  // alignment changes only repaint, since tile alignment never changes the size. Each helper does
  // nothing when the value is unchanged.
  auto font = [&](int32_t& field, int32_t value) {
    if (field == value) return;
    field = value;
    fonts_dirty_ = layout_dirty_ = true;
    Invalidate();
  };
  auto geometry = [&](int32_t& field, int32_t value) {
    if (field == value) return;
    field = value;
    layout_dirty_ = true;
    Invalidate();
  };
  auto align = [&](int32_t& field) {
    int32_t a = std::clamp(v.AsInt(), 0, 2);
    if (field == a) return;
    field = a;
    Invalidate();
  };
  // The background cell has both alignments: its horizontal one is the centre row's.
  if (id >= PR_BORDERHALIGNT && id <= PR_BORDERHALIGNB) {
    align(FrameHAlign[static_cast<size_t>(id - PR_BORDERHALIGNT)]);
    return true;
  }
  if (id >= PR_BORDERVALIGNL && id <= PR_BORDERVALIGNR) {
    align(FrameVAlign[static_cast<size_t>(id - PR_BORDERVALIGNL)]);
    return true;
  }
  switch (id) {
    case PR_TEXT: SetText(v.AsStr()); return true;
    // An out-of-range index becomes -1. Setting Index this way posts no select event.
    case PR_INDEX: Index = v.AsInt() >= 0 && v.AsInt() < ItemCount() ? v.AsInt() : -1; return true;
    case PR_TOPINDEX: SetTopIndex(v.AsInt()); return true;
    // The geometry values are clamped to the kMaxGap ranges before they are stored, which keeps
    // Layout's sums in range.
    case PR_ROWCOUNT: geometry(RowCount, std::clamp(v.AsInt(), 1, kMaxGap)); return true;
    case PR_MARGINX: geometry(MarginX, std::clamp(v.AsInt(), -kMaxGap, kMaxGap)); return true;
    case PR_MARGINY: geometry(MarginY, std::clamp(v.AsInt(), -kMaxGap, kMaxGap)); return true;
    case PR_BORDERWIDTH: geometry(BorderWidth, std::clamp(v.AsInt(), 0, kMaxGap)); return true;
    case PR_BORDERCOLOR: BorderColor = v.AsInt(); Invalidate(); return true;
    case PR_HOVERCOLOR: HoverColor = v.AsInt(); Invalidate(); return true;
    // HAlign is stored unclamped; PaintSelf treats values other than 1 and 2 as left.
    case PR_HALIGN: HAlign = v.AsInt(); Invalidate(); return true;
    case PR_LINESPACE: geometry(LineSpace, std::clamp(v.AsInt(), -kMaxGap, kMaxGap)); return true;
    // Alpha goes through the font helper because label opacity is derived from it in RefreshFonts.
    case PR_ALPHA: font(Alpha, std::clamp(v.AsInt(), 0, 511)); return true;
    case PR_FONTNAME:
      if (FontName != v.AsStr()) {
        FontName = v.AsStr();
        fonts_dirty_ = layout_dirty_ = true;
        Invalidate();
      }
      return true;
    case PR_FONTHEIGHT: font(FontHeight, v.AsInt()); return true;
    case PR_FONTSTYLE: font(FontStyle, v.AsInt()); return true;
    case PR_FONTCOLOR: font(FontColor, v.AsInt()); return true;
    case PR_FONTBORDER: font(FontBorder, v.AsInt()); return true;
    case PR_FONTBORDERCOLOR: font(FontBorderColor, v.AsInt()); return true;
    case PR_FONTHOVERCOLOR: font(FontHoverColor, v.AsInt()); return true;
    case PR_FONTHOVERSTYLE: font(FontHoverStyle, v.AsInt()); return true;
    case PR_FONTHOVERBORDER: font(FontHoverBorder, v.AsInt()); return true;
    case PR_FONTHOVERBORDERCOLOR: font(FontHoverBorderColor, v.AsInt()); return true;
    case PR_ANTIALIAS:
      if (AntiAlias != v.AsBool()) {
        AntiAlias = v.AsBool();
        fonts_dirty_ = layout_dirty_ = true;
        Invalidate();
      }
      return true;
    case PR_SCROLLSOURCE:
      // The scroll and check pictures are always reloaded, even when the name is unchanged.
      ScrollSource = v.AsStr();
      scroll_.Clear();
      if (!ScrollSource.empty()) scroll_.Load(ScrollSource);
      layout_dirty_ = true;
      Invalidate();
      return true;
    case PR_CHECKSOURCE:
      CheckSource = v.AsStr();
      check_.Clear();
      if (!CheckSource.empty()) check_.Load(CheckSource);
      layout_dirty_ = true;
      Invalidate();
      return true;
    case PR_ONSELECT: OnSelect = v.AsStr(); return true;
    case PR_ONMAPIN: OnMapIn = v.AsStr(); return true;
    case PR_ONMAPOUT: OnMapOut = v.AsStr(); return true;
    case PR_ONIDLE: OnIdle = v.AsStr(); return true;
    default: return TVellControl::SetProperty(id, v);
  }
}

// After the control part: the text, the current item, the first visible item, then the
// appearance (rows, margins, border, hover colour, alignment, line spacing, opacity, the
// normal and hover fonts, the nine frame pictures and their six alignments, the scroll bar and
// check pictures) and the per-item flags (count, then a byte each: 1 checked, 2 disabled,
// 4 hidden).
void TVellCustomListBox::SaveState(TStream& s) {
  TVellControl::SaveState(s);
  TListBoxState st;
  st.Text = Text;
  st.Index = Index, st.Top = top_;
  st.RowCount = RowCount, st.MarginX = MarginX, st.MarginY = MarginY, st.BorderWidth = BorderWidth;
  st.BorderColor = BorderColor, st.HoverColor = HoverColor, st.HAlign = HAlign, st.LineSpace = LineSpace;
  st.Alpha = Alpha;
  st.FontName = FontName;
  st.FontHeight = FontHeight;
  // Only the low four style bits are kept, and LoadState masks the same way.
  st.FontStyle = static_cast<uint8_t>(FontStyle & 15);
  st.FontColor = FontColor, st.FontBorder = FontBorder, st.FontBorderColor = FontBorderColor;
  st.FontHoverColor = FontHoverColor;
  st.FontHoverStyle = static_cast<uint8_t>(FontHoverStyle & 15);
  st.FontHoverBorder = FontHoverBorder, st.FontHoverBorderColor = FontHoverBorderColor;
  st.AntiAlias = AntiAlias;
  for (size_t i = 0; i < st.FrameSources.size(); ++i) st.FrameSources[i] = FrameSources[i];
  st.FrameHAlign = FrameHAlign, st.FrameVAlign = FrameVAlign;
  st.ScrollSource = ScrollSource, st.CheckSource = CheckSource;
  st.Flags.assign(flags_.begin(), flags_.end());
  TArchiveWriter a(s, kGameSaveVersion);
  Transfer(a, st);
}

// Values are clamped to the same ranges SetProperty uses, so a corrupt saved state cannot break
// the layout sums.
void TVellCustomListBox::LoadState(TStream& s, int32_t version) {
  TVellControl::LoadState(s, version);
  TListBoxState st;
  TArchiveReader a(s, version);
  Transfer(a, st);
  const std::string& text = st.Text;
  const int32_t index = st.Index, top = st.Top;
  RowCount = std::clamp(st.RowCount, 1, kMaxGap);
  BorderWidth = std::clamp(st.BorderWidth, 0, kMaxGap);
  MarginX = std::clamp(st.MarginX, -kMaxGap, kMaxGap);
  MarginY = std::clamp(st.MarginY, -kMaxGap, kMaxGap);
  LineSpace = std::clamp(st.LineSpace, -kMaxGap, kMaxGap);
  Alpha = std::clamp(st.Alpha, 0, 511);
  BorderColor = st.BorderColor, HoverColor = st.HoverColor, HAlign = st.HAlign;
  FontName = st.FontName;
  FontHeight = st.FontHeight;
  FontStyle = st.FontStyle & 15;
  FontColor = st.FontColor, FontBorder = st.FontBorder, FontBorderColor = st.FontBorderColor;
  FontHoverColor = st.FontHoverColor;
  FontHoverStyle = st.FontHoverStyle & 15;
  FontHoverBorder = st.FontHoverBorder, FontHoverBorderColor = st.FontHoverBorderColor;
  AntiAlias = st.AntiAlias;
  const std::array<std::string, 9>& frames = st.FrameSources;
  for (size_t i = 0; i < FrameHAlign.size(); ++i) FrameHAlign[i] = std::clamp(st.FrameHAlign[i], 0, 2);
  for (size_t i = 0; i < FrameVAlign.size(); ++i) FrameVAlign[i] = std::clamp(st.FrameVAlign[i], 0, 2);
  const std::string& scroll = st.ScrollSource;
  const std::string& check = st.CheckSource;
  std::vector<uint8_t> flags(st.Flags);
  for (auto& f : flags) f = static_cast<uint8_t>(f & 7);
  // The labels are rebuilt with the loaded fonts at the next layout.
  fonts_dirty_ = true;
  // SetText resets flags, hover and first row, so those are restored after it.
  SetText(text);
  // Flags saved for other items than the text gives are dropped.
  if (flags.size() == flags_.size()) flags_ = flags;
  for (int32_t i = 0; i < 9; ++i) {
    // Clearing the stored name first keeps SetFrameSource from skipping the source as unchanged,
    // so every picture is loaded again.
    FrameSources[static_cast<size_t>(i)].clear();
    SetFrameSource(i, frames[static_cast<size_t>(i)]);
  }
  SetProperty(PR_SCROLLSOURCE, TPropValue::OfStr(scroll));
  SetProperty(PR_CHECKSOURCE, TPropValue::OfStr(check));
  // Index is validated against the restored items.
  Index = index >= 0 && index < ItemCount() ? index : -1;
  drag_ = -1;
  // The forced layout comes before the first row is set, so that value is clamped against the
  // restored row count.
  Layout(true);
  SetTopIndex(top);
}

// ---------------------------------------------------------------- menu

TVellMenu::TVellMenu(TVellBaseList* owner) : TVellCustomListBox(owner) {
  // The menu joins the owner's right-click list; BeforeDestroy removes it again.
  if (owner_) owner_->AddRClickList(this);
}

TVellMenu::~TVellMenu() = default;

void TVellMenu::BeforeDestroy() {
  if (owner_) owner_->RemoveRClickList(this);
  TVellCustomListBox::BeforeDestroy();
}

void TVellMenu::FocusAway() {
  // Focus is handed on only when this menu holds it.
  if (owner_ && owner_->Focused() == this) owner_->RequestFocusSearch();
}

// Codes: 0 opens at once, 1 opens with animation, 2 closes at once, 3 closes with animation. open_
// keeps the same meanings as a state, with 1 and 3 as in-progress. Codes outside 0..3 are refused.
bool TVellMenu::MediaCommand(int32_t code) {
  int32_t target = code == 1 ? 0 : code == 3 ? 2 : code;
  if (code < 0 || code > 3) return false;
  // A repeat of the state the menu is already in (or heading for) changes nothing.
  int32_t now = open_ == 1 ? 0 : open_ == 3 ? 2 : open_;
  // Example: code 1 while open_ is 1 folds to target 0, which equals now 0, so nothing restarts.
  // Code 3 on a closed menu likewise does nothing.
  if (target == now) return true;
  switch (code) {
    case 0:
      // An immediate open lays out at full height and posts both opening events together.
      Layout(true);
      open_ = 0;
      anim_ = 0;
      if (owner_) owner_->SetFocus(this);  // an opened menu takes the keys
      Post(PR_ONOPENING, OnOpening);
      Post(PR_ONOPENED, OnOpened);
      break;
    case 1:
      open_ = 1;
      // Tick runs the opening from anim_ 100.
      anim_ = 100;
      break;
    case 2:
      // An immediate close drops the height to 0 and posts both closing events together.
      SetHeight(0);
      open_ = 2;
      anim_ = 0;
      FocusAway();
      Post(PR_ONCLOSING, OnClosing);
      Post(PR_ONCLOSED, OnClosed);
      break;
    case 3:
      open_ = 3;
      // Tick runs the closing from anim_ 200.
      anim_ = 200;
      FocusAway();
      break;
  }
  return true;
}

bool TVellMenu::Select() {
  // A menu selects only while accepting input.
  if (!Accepting() || !TVellCustomListBox::Select()) return false;
  if (AutoScrapFlag) {
    own_input_ = true;
    // With auto-scrap, anim_ 300 sends Tick down the immediate close path.
    anim_ = 300;
    open_ = 3;
    FocusAway();
  }
  return true;
}

void TVellMenu::Cancel() {
  // Cancelling clears the selection variables (empty text, index -1). anim_ 10 makes the next Tick
  // start an animated close.
  if (TParamCollection* vars = ImageVariables()) {
    vars->SetSelStr(std::string());
    vars->SetSelIndex(-1);
  }
  anim_ = 10;
}

bool TVellMenu::CloseOnRightClick() {
  // Refused when the menu is closed, already closing (anim_ 200 and up) or a cancel is pending.
  // Right clicks count unless the mouse ignores them.
  if (open_ == 2 || anim_ >= 200 || anim_ == 10) return false;
  if (!(IgnoreMouse == IM_NONE || IgnoreMouse == IM_LCLICK)) return false;
  Cancel();
  return true;
}

void TVellMenu::FireKey(uint8_t id, const std::vector<int32_t>& codes) {
  TVellCustomListBox::FireKey(id, codes);
  if (id != PR_ONKEYDOWN || Stopped()) return;
  for (int32_t k : codes) {
    // Enter or space selects the hovered item, but only while the menu is fully open and not
    // animating.
    if ((k == 13 || k == 32) && open_ == 0 && anim_ == 0 && Hovered() >= 0) {
      Select();
      break;
    }
    // Escape closes only when right-click closing is on. It sets anim_ 10 directly, so unlike
    // Cancel it leaves the selection variables as they are.
    if (k == 27 && RClickScrapFlag && open_ != 2 && anim_ < 200) {
      anim_ = 10;
      break;
    }
  }
}

bool TVellMenu::Tick() {
  // Runs the open and close animation, one state per anim_ value.
  if (TVellCustomListBox::Tick()) return true;
  switch (anim_) {
    // A pending cancel turns into an animated close. anim_ is cleared first so MediaCommand's own
    // anim_ 200 stands.
    case 10:
      Layout();
      anim_ = 0;
      MediaCommand(3);
      break;
    case 100:
      Layout(true);
      Post(PR_ONOPENING, OnOpening);
      // The full height is measured from a forced layout before the height drops to 0.
      full_height_ = Height;
      SetHeight(0);
      anim_ = 101;
      break;
    case 101:
      start_ = Session().GameClock;
      anim_ = 102;
      // The start time is recorded and the first growth step runs in the same tick, at elapsed 0.
      [[fallthrough]];
    case 102: {
      int32_t elapsed = Session().GameClock - start_;
      if (Delay > 0 && elapsed < Delay) {
        // Linear growth. Example: Delay 400, full height 200 and elapsed 100 give height 50. A
        // Delay of 0 or less opens at once.
        SetHeight(static_cast<int32_t>(int64_t(elapsed) * full_height_ / Delay));
      } else {
        SetHeight(full_height_);
        anim_ = 0;
        open_ = 0;
        // The focus moves to the menu only once it is fully open.
        if (owner_) owner_->SetFocus(this);  // an opened menu takes the keys
        Post(PR_ONOPENED, OnOpened);
      }
      break;
    }
    case 200:
      own_input_ = true;
      full_height_ = Height;
      start_ = Session().GameClock;
      Post(PR_ONCLOSING, OnClosing);
      anim_ = 201;
      break;
    case 201: {
      int32_t elapsed = Session().GameClock - start_;
      if (Delay > 0 && elapsed < Delay) {
        // Linear shrink from the measured height, like the opening in reverse.
        SetHeight(full_height_ - static_cast<int32_t>(int64_t(elapsed) * full_height_ / Delay));
      } else {
        SetHeight(0);
        Post(PR_ONCLOSED, OnClosed);
        open_ = 2;
        // Both animated and immediate closes end in state 302.
        anim_ = 302;
      }
      break;
    }
    case 300:
      own_input_ = true;
      Post(PR_ONCLOSING, OnClosing);
      Post(PR_ONCLOSED, OnClosed);
      open_ = 2;
      anim_ = 301;
      break;
    // State 301 waits one tick before 302.
    case 301: anim_ = 302; break;
    case 302:
      // Tick returns true only after the closing and closed events are no longer pending.
      if (!EventPending(PR_ONCLOSING) && !EventPending(PR_ONCLOSED)) return true;
      break;
    default:
      // While open and idle, the menu lays out again each tick whenever the layout is dirty.
      if (open_ == 0) Layout();
      break;
  }
  return false;
}

bool TVellMenu::GetProperty(int32_t id, TPropValue& v) {
  switch (id) {
    case PR_DELAY: v = TPropValue::OfInt(Delay); return true;
    case PR_AUTOSCRAP: v = TPropValue::OfBool(AutoScrapFlag); return true;
    case PR_RCLICKSCRAP: v = TPropValue::OfBool(RClickScrapFlag); return true;
    case PR_ONOPENING: v = TPropValue::OfStr(OnOpening); return true;
    case PR_ONOPENED: v = TPropValue::OfStr(OnOpened); return true;
    case PR_ONCLOSING: v = TPropValue::OfStr(OnClosing); return true;
    case PR_ONCLOSED: v = TPropValue::OfStr(OnClosed); return true;
    default: return TVellCustomListBox::GetProperty(id, v);
  }
}

bool TVellMenu::SetProperty(int32_t id, const TPropValue& v) {
  switch (id) {
    // Delay is stored unclamped; zero or negative values make both animations instant.
    case PR_DELAY: Delay = v.AsInt(); return true;
    case PR_AUTOSCRAP: AutoScrapFlag = v.AsBool(); return true;
    case PR_RCLICKSCRAP: RClickScrapFlag = v.AsBool(); return true;
    case PR_ONOPENING: OnOpening = v.AsStr(); return true;
    case PR_ONOPENED: OnOpened = v.AsStr(); return true;
    case PR_ONCLOSING: OnClosing = v.AsStr(); return true;
    case PR_ONCLOSED: OnClosed = v.AsStr(); return true;
    default: return TVellCustomListBox::SetProperty(id, v);
  }
}

// After the list box: the open state, the animation time, auto-scrap and right-click close,
// then the handlers: select, map in, map out, idle, opening, opened, closing, closed.
void TVellMenu::SaveState(TStream& s) {
  TVellCustomListBox::SaveState(s);
  TMenuState st;
  // Only the open state is saved, not the animation step; LoadState rebuilds the animation from
  // it.
  st.Open = open_, st.Delay = Delay;
  st.AutoScrap = AutoScrapFlag, st.RClickScrap = RClickScrapFlag;
  st.OnSelect = OnSelect, st.OnMapIn = OnMapIn, st.OnMapOut = OnMapOut, st.OnIdle = OnIdle;
  st.OnOpening = OnOpening, st.OnOpened = OnOpened, st.OnClosing = OnClosing, st.OnClosed = OnClosed;
  TArchiveWriter a(s, kGameSaveVersion);
  Transfer(a, st);
}

void TVellMenu::LoadState(TStream& s, int32_t version) {
  TVellCustomListBox::LoadState(s, version);
  TMenuState st;
  TArchiveReader a(s, version);
  Transfer(a, st);
  const int32_t open = st.Open;
  Delay = st.Delay;
  AutoScrapFlag = st.AutoScrap, RClickScrapFlag = st.RClickScrap;
  OnSelect = st.OnSelect, OnMapIn = st.OnMapIn, OnMapOut = st.OnMapOut, OnIdle = st.OnIdle;
  OnOpening = st.OnOpening, OnOpened = st.OnOpened, OnClosing = st.OnClosing, OnClosed = st.OnClosed;
  // An animation in progress comes back finished: open menus open, the others closed.
  own_input_ = false;
  anim_ = 0;
  // Opening (1) loads as open and closing (3) as closed. An open menu gets a forced layout for its
  // full height, and a closed one has height 0.
  open_ = open == 0 || open == 1 ? 0 : 2;
  if (open_ == 0) Layout(true);
  else SetHeight(0);
}

}  // namespace vell
