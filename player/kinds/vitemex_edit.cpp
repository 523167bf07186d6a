/*
 * Edits text one unit at a time, where a unit is a single- or double-byte character or a line
 * break, with CR LF counted as one. text_, caret_ and anchor_ always stay on unit boundaries.
 * Every change goes through Changed, which lays out rows of cells from the font's glyph advances,
 * scrolls the caret into view, restarts the blink and invalidates. Input arrives as keys,
 * committed text and input-method composition; the composition is shown inserted at the caret but
 * is never part of text_. PaintSelf renders only the visible rows into an offscreen colour and
 * mask pair and blends them clipped to the field. UpdatePlatform switches the desktop's text input
 * on exactly while the field accepts typing.
 */
#include "player/kinds/vitemex_edit.h"

#include <algorithm>

#include "common/bigstreams.h"
#include "common/jconvert.h"
#include "common/vellbase.h"
#include "platform/platform.h"
#include "platform/vkcodes.h"
#include "player/core/globals.h"
#include "player/saved/objstates.h"
#include "player/text/fontpixels.h"
#include "player/text/rkwords.h"

namespace vell {
namespace {

namespace vk = platform;
constexpr int32_t kHighlight = 0x6A240A;  // COLORREF of selected text's background
constexpr int32_t kHighlightText = 0xFFFFFF;
constexpr int32_t kGrayText = 0x808080;
// kMaxSide * 16 caps row widths and serves as the wrap width of one-line fields, which keeps them
// on a single row.
constexpr int32_t kMaxSide = 8192;

bool LineBreakAt(const std::string& s, size_t i) { return s[i] == '\r' || s[i] == '\n'; }

// Bytes of the unit at i: a character, or a line break (CR LF counts as one).
size_t UnitSize(const std::string& s, size_t i) {
  // JCharSize is clipped to the bytes left, so a lead byte at the very end counts as a unit of 1.
  if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') return 2;
  return std::min(JCharSize(s, i), s.size() - i);
}

// The start of the unit before pos.
int32_t PrevUnit(const std::string& s, int32_t pos) {
  // The scan starts from the beginning because a byte alone does not tell whether it starts a
  // character. Example: in "a\r\nb", pos 3 gives 1.
  size_t last = 0;
  for (size_t i = 0; i < s.size() && static_cast<int32_t>(i) < pos; i += UnitSize(s, i)) last = i;
  return static_cast<int32_t>(last);
}

int32_t NextUnit(const std::string& s, int32_t pos) {
  // Positions at or past the end return the length.
  if (pos >= static_cast<int32_t>(s.size())) return static_cast<int32_t>(s.size());
  return pos + static_cast<int32_t>(UnitSize(s, static_cast<size_t>(pos)));
}

// Keeps pos on a unit boundary (a position inside a character or a CR LF moves to its start).
int32_t Snap(const std::string& s, int32_t pos) {
  if (pos <= 0) return 0;
  size_t i = 0;
  while (i < s.size()) {
    size_t n = UnitSize(s, i);
    // Example: in "a\r\nb", pos 2 lies inside the CR LF and snaps to 1.
    if (static_cast<int32_t>(i + n) > pos) return static_cast<int32_t>(i);
    i += n;
  }
  return static_cast<int32_t>(s.size());
}

// Typed or pasted text for the field: control characters dropped, line breaks made CR LF in
// the memo and dropped in the edit; whole characters only.
std::string Clean(const std::string& in, bool multi_line) {
  std::string out;
  for (size_t i = 0; i < in.size();) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    if (c == '\r' || c == '\n') {
      if (multi_line) out += "\r\n";
      i += (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    // A lead byte at the very end is dropped, along with nothing after it.
    if (IsLeadByte(c) && i + 1 >= in.size()) break;  // a lead byte without its trail
    const size_t n = JCharSize(in, i);
    // Single-byte control characters and DEL are skipped; two-byte characters are always kept
    // whole.
    if (n == 1 && (c < 0x20 || c == 0x7F)) {
      ++i;
      continue;
    }
    out.append(in, i, n);
    i += n;
  }
  return out;
}

}  // namespace

TVellTextInput::TVellTextInput(TVellBaseList* owner, bool multi_line)
    : TVellControl(owner), MultiLine(multi_line), FontName(SJ("ＭＳ ゴシック")) {
  // Laying out here means rows_ holds at least one row from the start, which RowOf, XOf and the
  // key handling index into.
  LayoutRows();
}

TVellTextInput* TypingField(TVellBaseList* list) {
  if (!list) return nullptr;
  auto* f = dynamic_cast<TVellTextInput*>(list->Focused());
  // Only the list's focused field counts, and only while it is registered and accepting typing.
  return f && f->Registered() && f->Accepting() ? f : nullptr;
}

bool TVellTextInput::Showing() const {
  if (!Visible || !owner_ || PendingDelete() || InCabinet() || !OnCurrentBase()) return false;
  if (Parent() && !Parent()->Visible) return false;
  const TRect r = ScreenRect();
  if (r.Right <= r.Left || r.Bottom <= r.Top) return false;
  TVellBase* base = owner_->CurrentBase();
  // The middle is computed in 64 bits, so huge rectangles cannot overflow.
  const auto middle = [](int32_t a, int32_t b) { return static_cast<int32_t>((int64_t{a} + b) / 2); };
  // A field counts as showing only when it is the topmost hit at its own centre; a field covered
  // there by another object does not.
  return base && base->HitTest(middle(r.Left, r.Right), middle(r.Top, r.Bottom), 0xFFFFFFFFu) == this;
}

bool TVellTextInput::Accepting() const { return !Paused && owner_ && owner_->Focused() == this && Showing(); }

// ---------------------------------------------------------------- editing

void TVellTextInput::SetText(const std::string& text) {
  text_ = Clean(text, MultiLine);
  // The text is cut to kMaxLength on a character boundary. Caret, selection, composition,
  // scrolling and undo are all reset.
  if (text_.size() > static_cast<size_t>(kMaxLength)) text_.resize(static_cast<size_t>(Snap(text_, kMaxLength)));
  caret_ = anchor_ = 0;
  compose_.clear();
  scroll_x_ = scroll_row_ = 0;
  undo_ = Undo();
  typing_run_ = false;
  Changed();
}

void TVellTextInput::SetCaret(int32_t pos, bool extend) {
  caret_ = Snap(text_, std::clamp(pos, 0, static_cast<int32_t>(text_.size())));
  if (!extend) anchor_ = caret_;
  typing_run_ = false;
  Changed();
}

void TVellTextInput::ReplaceSelection(const std::string& sjis, bool typing) {
  std::string add = Clean(sjis, MultiLine);
  const int32_t a = SelStart(), b = SelEnd();
  if (add.empty() && a == b) return;
  // A run of typing shares one undo step: the snapshot is taken only when the run starts, and it
  // restores with no selection.
  if (!(typing && typing_run_)) undo_ = Undo{text_, caret_, caret_, true};
  typing_run_ = typing;
  // room is the bytes free once the selection is removed. Example: with a limit of 100 and a
  // 90-byte text with 5 bytes selected, room is 15.
  const size_t room = static_cast<size_t>(kMaxLength) - (text_.size() - static_cast<size_t>(b - a));
  if (add.size() > room) add.resize(static_cast<size_t>(Snap(add, static_cast<int32_t>(room))));
  text_.replace(static_cast<size_t>(a), static_cast<size_t>(b - a), add);
  // The caret lands after the inserted text, with the selection collapsed.
  caret_ = anchor_ = a + static_cast<int32_t>(add.size());
  Changed();
}

bool TVellTextInput::InputKey(int key, bool repeat) {
  (void)repeat;
  if (!Accepting()) return false;
  // Modifier keys alone are left to others.
  if (key == vk::VK_SHIFT || key == vk::VK_CONTROL || key == vk::VK_MENU) return false;
  // While the input method composes, the keys are its own.
  if (!compose_.empty()) return true;
  // Every other key is posted to OnNotify with its code and the current text before it is handled.
  Post(PR_ONNOTIFY, OnNotify, {std::to_string(key), text_});
  const bool shift = owner_->KeyHeld(vk::VK_SHIFT), ctrl = owner_->KeyHeld(vk::VK_CONTROL);
  const int32_t len = static_cast<int32_t>(text_.size());
  switch (key) {
    case vk::VK_LEFT:
      // With a selection and no Shift, Left collapses to the selection's start without moving
      // further.
      if (!shift && caret_ != anchor_) SetCaret(SelStart(), false);
      else SetCaret(PrevUnit(text_, caret_), shift);
      break;
    case vk::VK_RIGHT:
      if (!shift && caret_ != anchor_) SetCaret(SelEnd(), false);
      else SetCaret(NextUnit(text_, caret_), shift);
      break;
    case vk::VK_HOME:
    case vk::VK_END: {
      // With Ctrl, or in a one-line field, Home and End go to the ends of the whole text.
      if (ctrl || !MultiLine) {
        SetCaret(key == vk::VK_HOME ? 0 : len, shift);
        break;
      }
      // The row's ends, in the text as shown (no composition is running here).
      const int32_t r = RowOf(caret_);
      // rows_ positions match text_ here only because no composition runs.
      SetCaret(key == vk::VK_HOME ? rows_[static_cast<size_t>(r)].start : rows_[static_cast<size_t>(r)].end, shift);
      break;
    }
    case vk::VK_UP:
    case vk::VK_DOWN:
    case vk::VK_PRIOR:
    case vk::VK_NEXT: {
      if (!MultiLine) {
        if (key == vk::VK_UP || key == vk::VK_DOWN) SetCaret(key == vk::VK_UP ? 0 : len, shift);
        break;
      }
      const int32_t r = RowOf(caret_);
      // Example: a height of 100 with a line height of 16 makes a page of 6 rows.
      const int32_t page = std::max(1, Height / std::max(1, LineHeight()));
      const int32_t step = key == vk::VK_UP ? -1 : key == vk::VK_DOWN ? 1 : key == vk::VK_PRIOR ? -page : page;
      const int32_t to = std::clamp(r + step, 0, static_cast<int32_t>(rows_.size()) - 1);
      // The caret keeps its horizontal position, moving to the cell nearest the same x on the
      // target row.
      if (to != r) SetCaret(PosAt(to, XOf(r, caret_)), shift);
      break;
    }
    case vk::VK_BACK:
      if (ReadOnly) break;
      // With no selection, Backspace first selects the previous unit, so ReplaceSelection deletes
      // a whole character or a whole CR LF.
      if (caret_ == anchor_) anchor_ = PrevUnit(text_, caret_);
      ReplaceSelection(std::string());
      break;
    case vk::VK_DELETE:
      if (ReadOnly) break;
      if (caret_ == anchor_) anchor_ = NextUnit(text_, caret_);
      ReplaceSelection(std::string());
      break;
    case vk::VK_RETURN:
      if (MultiLine && !ReadOnly) ReplaceSelection("\r\n");
      break;
    default:
      // Ctrl+A selects everything, with the caret at the end.
      if (ctrl && key == 'A') {
        anchor_ = 0;
        caret_ = len;
        Changed();
      } else if (ctrl && (key == 'C' || key == 'X') && caret_ != anchor_) {
        if (platform::HasPlatform())
          platform::Platform().Clipboard().SetText(text_.substr(static_cast<size_t>(SelStart()), static_cast<size_t>(SelEnd() - SelStart())));
        if (key == 'X' && !ReadOnly) ReplaceSelection(std::string());
      } else if (ctrl && key == 'V' && !ReadOnly) {
        if (platform::HasPlatform()) ReplaceSelection(platform::Platform().Clipboard().Text());
      } else if (ctrl && key == 'Z' && !ReadOnly && undo_.valid) {
        // Undo has a single level: the present state becomes the undo, so a second Ctrl+Z redoes.
        Undo now{text_, caret_, anchor_, true};
        text_ = undo_.text;
        caret_ = undo_.caret;
        anchor_ = undo_.anchor;
        undo_ = std::move(now);
        typing_run_ = false;
        Changed();
      }
      break;
  }
  // Once the field is accepting, every key except the modifiers is consumed.
  return true;
}

void TVellTextInput::InputText(const std::string& sjis) {
  if (!Accepting()) return;
  // Committed text ends the composition. A read-only field still relayouts so the composition
  // disappears.
  compose_.clear();
  compose_cursor_ = 0;
  if (ReadOnly) {
    Changed();
    return;
  }
  ReplaceSelection(sjis, true);
}

void TVellTextInput::InputComposition(const std::string& sjis, int cursor) {
  if (!Accepting() || ReadOnly) return;
  // The composition is cleaned as one-line text, and its cursor is counted in characters, clamped
  // to their number.
  compose_ = Clean(sjis, false);
  int chars = 0;
  for (size_t i = 0; i < compose_.size(); i += JCharSize(compose_, i)) ++chars;
  compose_cursor_ = std::clamp(cursor, 0, chars);
  Changed();
}

// ---------------------------------------------------------------- layout

std::string TVellTextInput::Shown() const {
  std::string s = text_;
  // Positions of the shown text equal those of text_ up to the caret and shift by the
  // composition's size after it.
  s.insert(static_cast<size_t>(caret_), compose_);
  return s;
}

int32_t TVellTextInput::LineHeight() const { return RkClampSize(FontHeight); }

int32_t TVellTextInput::InnerWidth() const {
  // Computed in 64 bits and never negative.
  return static_cast<int32_t>(std::max<int64_t>(0, int64_t{Width} - 2 * kMargin));
}

void TVellTextInput::LayoutRows() {
  rows_.clear();
  const std::string s = Shown();
  TFontPixelManager& fonts = FontPixels();
  const std::string face = FontName.empty() ? SJ("ＭＳ ゴシック") : FontName;
  const int32_t size = RkClampSize(FontHeight);
  const uint8_t style = static_cast<uint8_t>(FontStyle & 0x0F);
  const int32_t wrap = MultiLine ? std::max<int32_t>(1, InnerWidth()) : kMaxSide * 16;
  Row row{0, 0, {}, 0};
  for (size_t i = 0; i < s.size();) {
    if (LineBreakAt(s, i)) {
      row.end = static_cast<int32_t>(i);
      rows_.push_back(std::move(row));
      i += UnitSize(s, i);
      row = Row{static_cast<int32_t>(i), static_cast<int32_t>(i), {}, 0};
      continue;
    }
    const size_t n = UnitSize(s, i);
    // code is the byte, or for two bytes the lead shifted left 8 and joined to the trail.
    uint16_t code = static_cast<uint8_t>(s[i]);
    if (n == 2) code = static_cast<uint16_t>(code << 8 | static_cast<uint8_t>(s[i + 1]));
    int32_t adv = 0;
    try {
      fonts.SetQuality(3);
      // The advance is width plus offset plus extra advance. A missing glyph or a font exception
      // gives 0.
      if (TFontPixel* px = fonts.GetPixel(code, face, style, size)) adv = px->Width + px->OffsetX + px->ExtraAdvance;
    } catch (const std::exception&) {
      adv = 0;
    }
    // A row breaks before a character that would overflow it, but never stays empty, so a
    // character wider than the field sits alone on its row.
    if (!row.cells.empty() && row.width + adv > wrap) {
      row.end = static_cast<int32_t>(i);
      rows_.push_back(std::move(row));
      row = Row{static_cast<int32_t>(i), static_cast<int32_t>(i), {}, 0};
    }
    row.cells.push_back(Cell{static_cast<int32_t>(i), static_cast<int32_t>(n), code, row.width, adv});
    row.width = std::min(row.width + adv, kMaxSide * 16);
    i += n;
  }
  // The last row is always pushed, so rows_ is never empty; empty text gives one empty row.
  row.end = static_cast<int32_t>(s.size());
  rows_.push_back(std::move(row));
}

// The row that holds a position of the shown text (a position at a wrap belongs to the later
// row).
int32_t TVellTextInput::RowOf(int32_t pos) const {
  // Scanning from the last row, with rows starting at 0 and 10, pos 10 gives row 1.
  for (size_t r = rows_.size(); r-- > 0;)
    if (rows_[r].start <= pos) return static_cast<int32_t>(r);
  return 0;
}

int32_t TVellTextInput::RowLeft(int32_t row) const {
  const int32_t free = InnerWidth() - rows_[static_cast<size_t>(row)].width;
  if (!MultiLine || free <= 0) return kMargin;
  // HAlign 1 adds half the free width and HAlign 2 all of it; one-line or overfull rows start at
  // the margin.
  return kMargin + (HAlign == 1 ? free / 2 : HAlign == 2 ? free : 0);
}

int32_t TVellTextInput::XOf(int32_t row, int32_t pos) const {
  const Row& r = rows_[static_cast<size_t>(row)];
  // The x of the first cell at or after pos. A pos past every cell gives the row's width.
  for (const Cell& c : r.cells)
    if (c.pos >= pos) return c.x;
  return r.width;
}

int32_t TVellTextInput::PosAt(int32_t row, int32_t x) const {
  const Row& r = rows_[static_cast<size_t>(std::clamp(row, 0, static_cast<int32_t>(rows_.size()) - 1))];
  for (const Cell& c : r.cells)
    if (x < c.x + c.adv / 2) return c.pos;
  return r.end;
}

// The position of the caret in the text as shown: inside the composition at its own caret.
int32_t TVellTextInput::ShownCaret() const {
  size_t i = 0;
  // compose_cursor_ counts characters; this turns it into bytes into the composition.
  for (int chars = 0; i < compose_.size() && chars < compose_cursor_; ++chars) i += JCharSize(compose_, i);
  return caret_ + static_cast<int32_t>(i);
}

void TVellTextInput::KeepCaretInView() {
  const int32_t pos = ShownCaret();
  const int32_t row = RowOf(pos);
  if (MultiLine) {
    const int32_t visible = std::max(1, Height / std::max(1, LineHeight()));
    // Multi-line fields scroll by as few rows as keep the caret's row visible.
    if (row < scroll_row_) scroll_row_ = row;
    if (row >= scroll_row_ + visible) scroll_row_ = row - visible + 1;
    scroll_row_ = std::clamp(scroll_row_, 0, std::max(0, static_cast<int32_t>(rows_.size()) - 1));
    return;
  }
  const int32_t x = XOf(0, pos);
  const int32_t room = std::max(1, InnerWidth() - 1);
  // One-line fields keep the caret's x within scroll_x_ plus room. Example: with room 99, scroll 0
  // and the caret at x 150, scroll_x_ becomes 51.
  if (x - scroll_x_ > room) scroll_x_ = x - room;
  if (x < scroll_x_) scroll_x_ = x;
  scroll_x_ = std::max(0, scroll_x_);
}

void TVellTextInput::Changed() {
  LayoutRows();
  KeepCaretInView();
  // Restarting the blink means the caret is lit right after any change.
  blink_from_ = Session().GameClock;
  Invalidate();
}

bool TVellTextInput::CaretLit() const {
  // The caret is lit in even half-periods since blink_from_, and always while a composition runs.
  return !compose_.empty() || (std::max<int64_t>(0, int64_t{Session().GameClock} - blink_from_) / kBlinkMs) % 2 == 0;
}

// ---------------------------------------------------------------- drawing

void TVellTextInput::PaintSelf(TCustomDIBX& surface) {
  if (!Visible || Width <= 0 || Height <= 0) return;
  const TRect box = ScreenRect();
  surface.FillRect(box, static_cast<uint32_t>(surface.ColourToPixel(BackColor)));
  const bool focused = Accepting();
  const int32_t lh = LineHeight();
  // One-line text is centred vertically; multi-line rows start 1 pixel down.
  const int32_t top0 = MultiLine ? 1 : (Height - lh) / 2;
  // The selection shows while no composition runs (positions of the text are those shown).
  const int32_t sel_a = SelStart(), sel_b = SelEnd();
  const int32_t comp_a = caret_, comp_b = caret_ + static_cast<int32_t>(compose_.size());
  TFontPixelManager& fonts = FontPixels();
  const std::string face = FontName.empty() ? SJ("ＭＳ ゴシック") : FontName;
  const int32_t size = RkClampSize(FontHeight);
  const uint8_t style = static_cast<uint8_t>(FontStyle & 0x0F);
  // Only the part of the field the surface shows is rendered (a field may be far larger).
  const TRect vis = IntersectRects(box, Bounds(0, 0, surface.Width(), surface.Height()));
  if (RectEmpty(vis)) return;
  // ox and oy are where the visible part begins inside the field.
  const int32_t ox = vis.Left - box.Left, oy = vis.Top - box.Top;
  text_color_.SetSize(vis.Right - vis.Left, vis.Bottom - vis.Top, 32);
  text_mask_.SetSize(vis.Right - vis.Left, vis.Bottom - vis.Top, 8);
  // The mask starts clear, so only drawn glyphs show when blended.
  text_mask_.Clear(0);
  // A paused field draws its text gray.
  const uint32_t ink = static_cast<uint32_t>(text_color_.ColourToPixel(Paused ? kGrayText : FontColor));
  const uint32_t sel_ink = static_cast<uint32_t>(text_color_.ColourToPixel(kHighlightText));
  text_color_.Clear(ink);
  const int32_t first = MultiLine ? scroll_row_ : 0;
  for (int32_t r = first; r < static_cast<int32_t>(rows_.size()); ++r) {
    const int32_t y = top0 + (r - first) * lh;
    // Drawing stops at the first row below the field or the visible part, and skips rows above it.
    if (y >= Height || y - oy >= vis.Bottom - vis.Top) break;
    if (y + lh <= oy) continue;
    const Row& row = rows_[static_cast<size_t>(r)];
    // Only one-line rows shift by the horizontal scroll.
    const int32_t left = RowLeft(r) - (MultiLine ? 0 : scroll_x_);
    for (const Cell& c : row.cells) {
      const bool in_comp = c.pos >= comp_a && c.pos < comp_b && !compose_.empty();
      // The selection is highlighted only while focused and not composing.
      const bool selected = focused && compose_.empty() && c.pos >= sel_a && c.pos < sel_b;
      const TRect cell = Bounds(left + c.x, y, c.adv, lh);  // in the field
      // Cells outside the visible part horizontally are skipped.
      if (cell.Right <= ox || cell.Left - ox >= vis.Right - vis.Left) continue;
      if (selected)
        surface.FillRect(Bounds(box.Left + cell.Left, box.Top + cell.Top, c.adv, lh),
                         static_cast<uint32_t>(surface.ColourToPixel(kHighlight)));
      if (in_comp)  // the composition is underlined where it stands
        surface.FillRect(Bounds(box.Left + cell.Left, box.Top + y + lh - 1, c.adv, 1),
                         static_cast<uint32_t>(surface.ColourToPixel(FontColor)));
      try {
        fonts.SetQuality(3);
        if (TFontPixel* px = fonts.GetPixel(c.code, face, style, size))
          fonts.DrawPixel(*px, text_color_, text_mask_, 0, 0, selected ? sel_ink : ink, true, true, 0, 0,
                          Bounds(cell.Left - ox, cell.Top - oy, c.adv, lh));
      } catch (const std::exception&) {
        // A character the font cannot draw stays blank.
      }
    }
  }
  // The field's own rectangle bounds the text (a field smaller than its text shows a part).
  const TRect keep = surface.ClipRect;
  // The clip rectangle is narrowed to the field here and restored from keep after the caret is
  // drawn.
  surface.AddClipRect(box);
  surface.DrawMaskAlpha(vis.Left, vis.Top, 255, &text_mask_, false, false,
                        Bounds(0, 0, vis.Right - vis.Left, vis.Bottom - vis.Top), &text_color_);
  // The caret: at the composition's own caret while one runs.
  caret_lit_ = CaretLit();
  if (focused && caret_lit_) {
    const int32_t pos = ShownCaret();
    const int32_t r = RowOf(pos);
    // In a multi-line field the caret is not drawn when its row is scrolled above the view.
    if (!MultiLine || (r >= scroll_row_)) {
      const int32_t x = RowLeft(r) - (MultiLine ? 0 : scroll_x_) + XOf(r, pos);
      const int32_t y = top0 + (r - (MultiLine ? scroll_row_ : 0)) * lh;
      surface.FillRect(Bounds(box.Left + x, box.Top + y, 1, lh), static_cast<uint32_t>(surface.ColourToPixel(FontColor)));
    }
  }
  surface.ClipRect = keep;
}

// ---------------------------------------------------------------- input and platform

int32_t TVellTextInput::PosAtMouse() const {
  const TVellBase* base = owner_ ? owner_->CurrentBase() : nullptr;
  if (!base) return caret_;
  const int32_t lh = std::max(1, LineHeight());
  // The mouse position in field coordinates.
  const int32_t mx = base->Mouse.X - AbsLeft(), my = base->Mouse.Y - AbsTop();
  int32_t r = 0;
  // The 1 subtracted matches the 1-pixel top of multi-line rows.
  if (MultiLine) r = std::clamp(scroll_row_ + (my - 1) / lh, 0, static_cast<int32_t>(rows_.size()) - 1);
  return PosAt(r, mx - RowLeft(r) + (MultiLine ? 0 : scroll_x_));
}

void TVellTextInput::LeftButtonDown() {
  if (!owner_ || Paused || !Showing()) return;
  owner_->SetFocus(this);
  TVellBase* base = owner_->CurrentBase();
  // During a composition a click only takes the focus.
  if (!base || !compose_.empty()) return;
  SetCaret(PosAtMouse(), owner_->KeyHeld(vk::VK_SHIFT));
  // The press is held by the field: moves until the release extend the selection.
  base->Mouse.Capture |= 4;
  dragging_ = true;
  UpdatePlatform();
}

void TVellTextInput::LeftButtonUp() {
  dragging_ = false;
  TVellControl::LeftButtonUp();
}

void TVellTextInput::MouseMove() {
  TVellControl::MouseMove();
  const TVellBase* base = owner_ ? owner_->CurrentBase() : nullptr;
  // Dragging extends the selection only while the left button is still held.
  if (!dragging_ || !base || !base->Mouse.LeftHeld || !compose_.empty() || Paused) return;
  const int32_t pos = PosAtMouse();
  if (pos != caret_) SetCaret(pos, true);
}

// A one-line field that takes the focus holds its whole text selected, so that typing replaces a
// name given beforehand; a click that brought the focus places the caret right after.
void TVellTextInput::FocusGained() {
  if (!MultiLine && compose_.empty()) {
    // Selects everything, with the caret at the end.
    anchor_ = 0;
    caret_ = static_cast<int32_t>(text_.size());
    Changed();
  }
  UpdatePlatform();
  Invalidate();
}

// The desktop's text input runs while the field takes typing, placed over the field.
void TVellTextInput::UpdatePlatform() {
  const bool on = Accepting();
  // Composing text is dropped as soon as the field stops accepting.
  if (!on && !compose_.empty()) {
    // Leaving the field drops what the input method had not committed.
    compose_.clear();
    Changed();
  }
  // The platform is called only when the state changes.
  if (on == text_input_on_) return;
  text_input_on_ = on;
  Invalidate();
  if (!platform::HasPlatform()) return;
  const TRect r = ScreenRect();
  platform::Platform().Window().SetTextInput(on, platform::Rect{r.Left, r.Top, r.Right, r.Bottom});
}

bool TVellTextInput::Tick() {
  UpdatePlatform();
  // Repaints only when the blink state differs from the one last drawn.
  if (Accepting() && CaretLit() != caret_lit_) Invalidate();
  return TVellControl::Tick();
}

void TVellTextInput::BeforeDestroy() {
  // The desktop's text input is switched off if this field had it on, so it does not outlive the
  // field.
  if (text_input_on_ && platform::HasPlatform()) platform::Platform().Window().SetTextInput(false, platform::Rect{});
  text_input_on_ = false;
  TVellControl::BeforeDestroy();
}

// ---------------------------------------------------------------- properties and state

bool TVellTextInput::GetProperty(int32_t id, TPropValue& v) {
  switch (id) {
    case PR_TEXT: v = TPropValue::OfStr(text_); return true;
    case PR_FONTNAME: v = TPropValue::OfStr(FontName); return true;
    case PR_FONTHEIGHT: v = TPropValue::OfInt(FontHeight); return true;
    case PR_FONTSTYLE: v = TPropValue::OfInt(FontStyle); return true;
    case PR_FONTCOLOR: v = TPropValue::OfInt(FontColor); return true;
    case PR_COLOR: v = TPropValue::OfInt(BackColor); return true;
    case PR_READONLY: v = TPropValue::OfBool(ReadOnly); return true;
    case PR_PAUSED: v = TPropValue::OfBool(Paused); return true;
    case PR_ONNOTIFY: v = TPropValue::OfStr(OnNotify); return true;
    case PR_HALIGN:
      // HAlign exists only for multi-line fields; one-line fields fall back to the base class.
      if (!MultiLine) break;
      v = TPropValue::OfInt(HAlign);
      return true;
    default: break;
  }
  return TVellControl::GetProperty(id, v);
}

bool TVellTextInput::SetProperty(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_TEXT: SetText(v.AsStr()); return true;
    // Font changes relayout the text, while colour changes only repaint.
    case PR_FONTNAME: FontName = v.AsStr(); Changed(); return true;
    case PR_FONTHEIGHT: FontHeight = v.AsInt(); Changed(); return true;
    case PR_FONTSTYLE: FontStyle = v.AsInt(); Changed(); return true;
    case PR_FONTCOLOR: FontColor = v.AsInt(); Invalidate(); return true;
    case PR_COLOR: BackColor = v.AsInt(); Invalidate(); return true;
    case PR_READONLY: ReadOnly = v.AsBool(); return true;
    case PR_PAUSED: Paused = v.AsBool(); UpdatePlatform(); Invalidate(); return true;
    case PR_ONNOTIFY: OnNotify = v.AsStr(); return true;
    case PR_WIDTH:
    case PR_HEIGHT: {
      const bool done = TVellControl::SetProperty(id, v);
      // A new size re-wraps the rows and rescrolls the caret.
      Changed();
      return done;
    }
    case PR_HALIGN:
      if (!MultiLine) break;
      HAlign = v.AsInt();
      Invalidate();
      return true;
    default: break;
  }
  return TVellControl::SetProperty(id, v);
}

// After the control part: Paused, text, font name, height, style (byte), colour, background
// colour, read-only (byte) and the notify handler.
void TVellTextInput::SaveState(TStream& s) {
  TVellControl::SaveState(s);
  TTextInputState st;
  st.Paused = Paused;
  st.Text = text_, st.FontName = FontName;
  st.FontHeight = FontHeight;
  // FontStyle is saved as a byte.
  st.FontStyle = static_cast<uint8_t>(FontStyle);
  st.FontColor = FontColor, st.BackColor = BackColor;
  st.ReadOnly = ReadOnly;
  st.OnNotify = OnNotify;
  TArchiveWriter a(s, kGameSaveVersion);
  Transfer(a, st);
}

void TVellTextInput::LoadState(TStream& s, int32_t version) {
  TVellControl::LoadState(s, version);
  TTextInputState st;
  TArchiveReader a(s, version);
  Transfer(a, st);
  Paused = st.Paused;
  FontName = st.FontName;
  FontHeight = st.FontHeight;
  FontStyle = st.FontStyle;
  FontColor = st.FontColor, BackColor = st.BackColor;
  ReadOnly = st.ReadOnly;
  OnNotify = st.OnNotify;
  // SetText comes after the font is loaded, so layout uses it; it also resets the caret, selection
  // and undo.
  SetText(st.Text);
  // The platform's text input follows the loaded Paused and focus.
  UpdatePlatform();
}

}  // namespace vell
