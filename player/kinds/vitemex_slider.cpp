// Slider, scroll bar and gauge: geometry, mouse and wheel handling, drawing, saved state.
#include "player/kinds/vitemex_slider.h"

#include <algorithm>
#include <cmath>

#include "common/numconv.h"
#include "player/core/globals.h"
#include "player/saved/objstates.h"

namespace vell {

namespace {

// Draws cell after cell of a picture over r, each cell w x h cut from the picture at (sx, sy)
// (the rest of the picture is clipped away). From r's far end when from_end.
void TileCells(TCustomDIBX& surface, TVellImageList& l, int32_t frame, const TRect& r, int32_t sx, int32_t sy, int32_t w,
               int32_t h, bool from_end_x, bool from_end_y, int32_t alpha = 255) {
  // Nothing is drawn for an empty target, a list without frames or a cell size under 1, so the
  // divisions below never see zero.
  if (RectEmpty(r) || l.Count() == 0 || w < 1 || h < 1) return;
  // An out-of-range frame number is pulled back to the first or last frame, not rejected.
  frame = std::clamp(frame, 0, l.Count() - 1);
  TQuilItemFrame* f = l.Frame(frame);
  TCustomDIBX* pic = l.Surface(frame, 0);
  if (!f || !pic) return;
  // The caller's clip rectangle is changed once per cell and put back at the end, so the caller
  // sees it unchanged.
  const TRect saved = surface.ClipRect;
  TRect area = IntersectRects(r, surface.DrawableRect());
  if (RectEmpty(area)) return;
  // Cell counts round up so a partial last cell is included: r 100 wide with w 30 gives (100 + 29)
  // / 30 = 4 cells, the last cut short by the clip. The sums are in int64 so a huge control cannot
  // overflow.
  int64_t nx = (int64_t(r.Right) - r.Left + w - 1) / w, ny = (int64_t(r.Bottom) - r.Top + h - 1) / h;
  // Only the cells that meet the visible area are drawn (the control may be huge).
  auto range = [](int64_t n, int32_t lo, int32_t hi, int32_t alo, int32_t ahi, int32_t size, bool from_end,
                  int64_t& a, int64_t& b) {
    // Counting from the far end, cell k covers hi - (k + 1) * size to hi - k * size, so the
    // visible band from alo to ahi maps to indices from (hi - ahi) / size up to (hi - alo) / size.
    if (from_end) {
      a = std::max<int64_t>(0, (int64_t(hi) - ahi) / size);
      b = std::min<int64_t>(n, (int64_t(hi) - alo) / size + 1);
    } else {
      // From the near end: r from 0 to 100, w 30, visible 40 to 70 gives a = 40 / 30 = 1 and b =
      // 70 / 30 + 1 = 3, so only cells 1 and 2 (30 to 60 and 60 to 90) are drawn.
      a = std::max<int64_t>(0, (int64_t(alo) - lo) / size);
      b = std::min<int64_t>(n, (int64_t(ahi) - lo) / size + 1);
    }
  };
  int64_t i0, i1, j0, j1;
  range(nx, r.Left, r.Right, area.Left, area.Right, w, from_end_x, i0, i1);
  range(ny, r.Top, r.Bottom, area.Top, area.Bottom, h, from_end_y, j0, j1);
  for (int64_t jj = j0; jj < j1; ++jj)
    for (int64_t ii = i0; ii < i1; ++ii) {
      int32_t i = static_cast<int32_t>(ii), j = static_cast<int32_t>(jj);
      // The cell origin is counted from the right or bottom edge when tiling from the end, so a
      // partial cell lands at the near side instead.
      int32_t x = from_end_x ? r.Right - (i + 1) * w : r.Left + i * w;
      int32_t y = from_end_y ? r.Bottom - (j + 1) * h : r.Top + j * h;
      TRect cell = IntersectRects(area, TRect{x, y, x + w, y + h});
      if (RectEmpty(cell)) continue;
      // Clipping to the cell makes the whole picture, placed so its point (sx, sy) sits at the
      // cell origin, show only a w x h piece.
      surface.ClipRect = cell;
      DrawPicture(surface, pic, f->MaskSurface.get(), alpha,
                  TRect{x - sx, y - sy, x - sx + pic->Width(), y - sy + pic->Height()}, false, false);
    }
  surface.ClipRect = saved;
}

// Width of the first frame's surface, 0 for an empty list or missing surface; the sizes of the
// slider parts and the gauge halves all come from frame 0.
int32_t PicW(TVellImageList& l) {
  TQuilItemFrame* f = l.Count() > 0 ? l.Frame(0) : nullptr;
  return f && f->Surface ? f->Surface->Width() : 0;
}
int32_t PicH(TVellImageList& l) {
  TQuilItemFrame* f = l.Count() > 0 ? l.Frame(0) : nullptr;
  return f && f->Surface ? f->Surface->Height() : 0;
}

// Clearing first means an empty file name leaves the list empty, which makes the controls fall
// back to colours or default sizes.
void LoadList(TVellImageList& l, const std::string& file) {
  l.Clear();
  if (!file.empty()) l.Load(file);
}

}  // namespace

// ---------------------------------------------------------------- slider and scroll bar

TVellSlider::TVellSlider(TVellBaseList* owner) : TVellControl(owner) {}
TVellSlider::~TVellSlider() = default;

void TVellSlider::SetValue(int32_t v, bool by_user) {
  // Clamping uses Lo and Hi, so a range written with Min above Max still works. Nothing happens,
  // not even a redraw or a notify, when the clamped value is unchanged.
  v = std::clamp(v, Lo(), Hi());
  if (v == Value) return;
  Value = v;
  Invalidate();
  if (by_user && !OnNotify.empty()) Post(PR_ONNOTIFY, OnNotify, {std::to_string(Value)});
}

// Only the scroll bar has arrow buttons. Their length is the button picture's height (vertical) or
// width, else the control's thickness, so a 20 x 100 vertical bar with no pictures gets 20-long
// arrows; never more than half the length.
int32_t TVellSlider::ButtonLength() {
  if (!IsScrollbar()) return 0;
  int32_t b = button_.Count() > 0 ? (Orientation == 1 ? PicH(button_) : PicW(button_)) : (Orientation == 1 ? Width : Height);
  return std::clamp(b, 0, std::max(0, Length() / 2));
}

int32_t TVellSlider::ThumbLength() {
  // BarSize wins, then the thumb picture's length, then 8. It is kept between 1 and the room left
  // between the arrows.
  int32_t t = BarSize > 0 ? BarSize : thumb_.Count() > 0 ? (Orientation == 1 ? PicH(thumb_) : PicW(thumb_)) : 8;
  return std::clamp(t, 1, std::max(1, Length() - 2 * ButtonLength()));
}

int32_t TVellSlider::TrackStart() { return ButtonLength(); }

// The room left after both arrows and the thumb; the thumb's start moves over 0 to this value.
int32_t TVellSlider::TrackLength() { return std::max(0, Length() - 2 * ButtonLength() - ThumbLength()); }

// Value is mapped linearly onto the track: Min 0, Max 10, Value 5 and a track of 60 put the thumb
// 30 past the track start. With an empty range the thumb sits at the start.
int32_t TVellSlider::ThumbPos() {
  int64_t range = int64_t(Max) - Min;
  if (range < 1) return TrackStart();
  int64_t pos = std::llround(double(int64_t(Value) - Min) * TrackLength() / double(range));
  return TrackStart() + static_cast<int32_t>(std::clamp<int64_t>(pos, 0, TrackLength()));
}

TRect TVellSlider::PartRect(int32_t start, int32_t length) const {
  int32_t l = AbsLeft(), t = AbsTop();
  if (Orientation == 1) return TRect{l, t + start, l + Width, t + start + length};
  return TRect{l + start, t, l + start + length, t + Height};
}

// The arrows are tested before the thumb, so on a scroll bar they take the point even where the
// thumb would overlap them. Outside the thumb, the side of the thumb decides between 4 and 5.
int32_t TVellSlider::PartAt(int32_t x, int32_t y) {
  if (!PointInRect(ScreenRect(), x, y)) return 0;
  int32_t a = static_cast<int32_t>(Along(int64_t(x) - AbsLeft(), int64_t(y) - AbsTop()));
  int32_t bl = ButtonLength();
  if (IsScrollbar() && a < bl) return 2;
  if (IsScrollbar() && a >= Length() - bl) return 3;
  int32_t tp = ThumbPos(), tl = ThumbLength();
  if (a >= tp && a < tp + tl) return 1;
  return a < tp ? 4 : 5;
}

void TVellSlider::Step(int32_t part) {
  // Arrows move by SmallChange and track presses by LargeChange, negative toward the first end.
  // The int64 sum is saturated to int32 before SetValue clamps it into the range.
  int64_t d = part == 2 ? -int64_t(SmallChange) : part == 3 ? SmallChange : part == 4 ? -int64_t(LargeChange) : LargeChange;
  SetValue(static_cast<int32_t>(std::clamp<int64_t>(int64_t(Value) + d, INT32_MIN, INT32_MAX)), true);
}

void TVellSlider::LeftButtonDown() {
  if (!owner_) return;
  TBaseMouse& m = owner_->CurrentBase()->Mouse;
  // A paused control, one whose mouse is ignored (ignoring only right clicks still counts as live)
  // or one with an empty range just gets the base control's handling.
  if (Paused || !(IgnoreMouse == IM_NONE || IgnoreMouse == IM_RCLICK) || int64_t(Max) - Min < 1) {
    TVellControl::LeftButtonDown();
    return;
  }
  int32_t part = PartAt(m.X, m.Y);
  PostMouse(PR_ONLBTNDOWN, evLDown, true, true);
  m.LeftClick = false;
  if (part == 0) return;
  // Within the slider (a script may have put it anywhere, so not before that is known).
  int32_t a = static_cast<int32_t>(Along(int64_t(m.X) - AbsLeft(), int64_t(m.Y) - AbsTop()));
  m.Capture |= 4;
  // The thumb, or any track press on a plain slider, starts a drag. On a scroll bar a track press
  // instead page-steps like an arrow.
  if (part == 1 || (part >= 4 && !IsScrollbar())) {
    if (part != 1) {
      // A slider's thumb jumps under the press and is dragged from its middle.
      offset_ = ThumbLength() / 2;
      // drag_ must already be 1 here so that MouseMove takes its drag branch and moves the value
      // under the press.
      drag_ = 1;
      MouseMove();
    } else {
      // Keeps the grip point inside the thumb, so the thumb does not jump when the drag begins.
      offset_ = a - ThumbPos();
    }
    if (!OnHold.empty()) Post(PR_ONHOLD, OnHold);
    drag_ = 1;
  } else {
    // One step happens on the press itself. Tick then repeats it after KeyRepeatDelay, and after
    // that every KeyRepeatInterval, while the button stays down.
    Step(part);
    drag_ = part;
    repeat_ = TVellBaseList::KeyRepeatDelay;
  }
  Invalidate();
}

void TVellSlider::LeftButtonUp() {
  // Only a thumb drag reports OnRelease. Arrow and page presses end silently.
  bool dragged = drag_ == 1;
  drag_ = 0;
  TVellControl::LeftButtonUp();
  if (dragged && !OnRelease.empty()) Post(PR_ONRELEASE, OnRelease);
  Invalidate();
}

void TVellSlider::MouseMove() {
  if (owner_) {
    TBaseMouse& m = owner_->CurrentBase()->Mouse;
    if (drag_ == 1) {
      int32_t tl = TrackLength();
      // A slider far off the screen makes the distance and the step huge: the distance in
      // int64, the step worked out in doubles and saturated.
      int64_t d = (Orientation == 1 ? int64_t(m.Y) - AbsTop() : int64_t(m.X) - AbsLeft()) - TrackStart() - offset_;
      int64_t range = int64_t(Max) - Min;
      // Turns pixels back into a value: Min 0, Max 100, a 50-pixel track and d 25 give 0 +
      // round(100 / 50 * 25) = 50. A track with no room leaves the value at Min.
      int64_t v = tl > 0 ? SaturateCast<int64_t>(double(Min) + std::round(double(range) / tl * double(d))) : Min;
      SetValue(static_cast<int32_t>(std::clamp<int64_t>(v, Lo(), Hi())), true);
    } else {
      // Off a drag, only the highlighted part is tracked, and the control is redrawn only when it
      // changes.
      int32_t part = PartAt(m.X, m.Y);
      if (part != hot_) {
        hot_ = part;
        Invalidate();
      }
    }
  }
  // The base control sees moves only while nothing is being dragged.
  if (drag_ == 0) TVellControl::MouseMove();
}

void TVellSlider::MouseOut() {
  if (hot_ != 0) {
    hot_ = 0;
    Invalidate();
  }
  TVellControl::MouseOut();
}

bool TVellSlider::MouseWheel(bool up) {
  // Returning false leaves the wheel to whatever else would take it when the control cannot move.
  if (Paused || int64_t(Max) - Min < 1) return false;
  // Up moves toward the top of a vertical control and toward the far end of a horizontal one.
  int64_t d = (Orientation == 1) == up ? -int64_t(SmallChange) : SmallChange;
  SetValue(static_cast<int32_t>(std::clamp<int64_t>(int64_t(Value) + d, INT32_MIN, INT32_MAX)), true);
  return true;
}

void TVellSlider::FireKey(uint8_t id, const std::vector<int32_t>& codes) {
  TVellControl::FireKey(id, codes);
  // Keys act on the repeat list, which holds the first press too, like a held key's steps.
  if (id != PR_ONKEYREPEAT || Paused || int64_t(Max) - Min < 1) return;
  // Each code in the list is applied in turn, each with its own clamp and notify. Unknown codes
  // are skipped.
  for (int32_t k : codes) {
    int64_t v = Value;
    switch (k) {
      case 37: case 38: v -= SmallChange; break;  // left, up: toward Min
      case 39: case 40: v += SmallChange; break;  // right, down: toward Max
      // Page keys act only on a scroll bar. On a slider they still reach SetValue, which does
      // nothing for an unchanged value.
      case 33: if (IsScrollbar()) v -= LargeChange; break;  // page up
      case 34: if (IsScrollbar()) v += LargeChange; break;  // page down
      case 36: v = Lo(); break;  // home
      case 35: v = Hi(); break;  // end
      default: continue;
    }
    SetValue(static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)), true);
  }
}

bool TVellSlider::Tick() {
  if (TVellControl::Tick()) return true;
  // drag_ of 2 or more means an arrow or a track press is held, the only case that repeats here.
  if (drag_ >= 2 && owner_) {
    TBaseMouse& m = owner_->CurrentBase()->Mouse;
    // Letting go outside the control may not reach LeftButtonUp, so the repeat also stops when the
    // button is seen up.
    if (!m.LeftHeld) {
      drag_ = 0;
      Invalidate();
      return false;
    }
    repeat_ -= Session().TickDelta;
    // A long tick can fire several steps at once, one for each interval that fits into it.
    while (repeat_ <= 0) {
      repeat_ += TVellBaseList::KeyRepeatInterval;
      int32_t part = PartAt(m.X, m.Y);
      // A page step repeats while the press stays on its side of the thumb.
      if (part == drag_) Step(drag_);
    }
  }
  return false;
}

void TVellSlider::DrawPart(TCustomDIBX& surface, TVellImageList& pics, int32_t frame, const TRect& r, uint32_t fallback) {
  // With pictures, the frame picks the state (0 normal, 1 hot, 2 pressed) and the first frame's
  // cell is tiled over the part.
  if (pics.Count() > 0) {
    TileCells(surface, pics, frame, r, 0, 0, PicW(pics), PicH(pics), false, false);
    return;
  }
  const TRect saved = surface.ClipRect;
  TRect c = IntersectRects(r, surface.DrawableRect());
  // Without pictures the part is filled with the given colour, clipped to the drawable area.
  if (!RectEmpty(c)) surface.FillRect(c, static_cast<uint32_t>(surface.ColourToPixel(fallback)));
  surface.ClipRect = saved;
}

void TVellSlider::PaintSelf(TCustomDIBX& surface) {
  if (Width < 1 || Height < 1) return;
  TRect all = ScreenRect();
  // A track picture is tiled over the whole control. Otherwise a Color of 0 or more fills it, and
  // a negative Color leaves the background showing.
  if (track_.Count() > 0) {
    TileCells(surface, track_, 0, all, 0, 0, PicW(track_), PicH(track_), false, false);
  } else if (Color >= 0) {
    TRect c = IntersectRects(all, surface.DrawableRect());
    if (!RectEmpty(c)) surface.FillRect(c, static_cast<uint32_t>(surface.ColourToPixel(static_cast<COLORREF>(Color))));
  }
  // Pressed wins over hot: 2 while the part is being dragged or held, 1 under the mouse, else 0.
  auto state = [&](int32_t part) { return drag_ == part ? 2 : hot_ == part ? 1 : 0; };
  if (IsScrollbar()) {
    int32_t bl = ButtonLength();
    // A button list with 6 or more frames gives the second arrow frames 3 to 5. A shorter list
    // makes both arrows share frames 0 to 2.
    int32_t second = button_.Count() >= 6 ? 3 : 0;
    DrawPart(surface, button_, state(2), PartRect(0, bl), 0x808080);
    DrawPart(surface, button_, second + state(3), PartRect(Length() - bl, bl), 0x808080);
  }
  // The thumb is drawn last, over the track and the arrows.
  DrawPart(surface, thumb_, state(1), PartRect(ThumbPos(), ThumbLength()), 0xC0C0C0);
}

// Unhandled ids fall through to the base control.
bool TVellSlider::GetProperty(int32_t id, TPropValue& v) {
  switch (id) {
    case PR_SOURCE: v = TPropValue::OfStr(Source); return true;
    case PR_THUMBSOURCE: v = TPropValue::OfStr(ThumbSource); return true;
    case PR_BUTTONSOURCE: v = TPropValue::OfStr(ButtonSource); return true;
    case PR_MIN: v = TPropValue::OfInt(Min); return true;
    case PR_MAX: v = TPropValue::OfInt(Max); return true;
    case PR_VALUE: v = TPropValue::OfInt(Value); return true;
    case PR_ORIENTATION: v = TPropValue::OfInt(Orientation); return true;
    case PR_SMALLCHANGE: v = TPropValue::OfInt(SmallChange); return true;
    case PR_LARGECHANGE: v = TPropValue::OfInt(LargeChange); return true;
    case PR_BARSIZE: v = TPropValue::OfInt(BarSize); return true;
    case PR_PAUSED: v = TPropValue::OfBool(Paused); return true;
    case PR_ONNOTIFY: v = TPropValue::OfStr(OnNotify); return true;
    case PR_ONHOLD: v = TPropValue::OfStr(OnHold); return true;
    case PR_ONRELEASE: v = TPropValue::OfStr(OnRelease); return true;
    case PR_ONIDLE: v = TPropValue::OfStr(OnIdle); return true;
    default: return TVellControl::GetProperty(id, v);
  }
}

bool TVellSlider::SetProperty(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_SOURCE:
      Source = v.AsStr();
      LoadList(track_, Source);
      // The control takes the track picture's size.
      if (track_.Count() > 0) {
        SetWidth(PicW(track_));
        SetHeight(PicH(track_));
      }
      Invalidate();
      return true;
    case PR_THUMBSOURCE: ThumbSource = v.AsStr(); LoadList(thumb_, ThumbSource); Invalidate(); return true;
    case PR_BUTTONSOURCE: ButtonSource = v.AsStr(); LoadList(button_, ButtonSource); Invalidate(); return true;
    // Changing an end re-clamps the value without a notify, since it is not a user change.
    case PR_MIN: Min = v.AsInt(); Value = std::clamp(Value, Lo(), Hi()); Invalidate(); return true;
    case PR_MAX: Max = v.AsInt(); Value = std::clamp(Value, Lo(), Hi()); Invalidate(); return true;
    // A written value goes through SetValue without the user flag, so OnNotify is not posted.
    case PR_VALUE: SetValue(v.AsInt(), false); return true;
    // Any orientation other than 1 becomes horizontal.
    case PR_ORIENTATION: Orientation = v.AsInt() == 1 ? 1 : 0; Invalidate(); return true;
    case PR_SMALLCHANGE: SmallChange = v.AsInt(); return true;
    case PR_LARGECHANGE: LargeChange = v.AsInt(); return true;
    case PR_BARSIZE: BarSize = v.AsInt(); Invalidate(); return true;
    case PR_PAUSED: Paused = v.AsBool(); return true;
    case PR_ONNOTIFY: OnNotify = v.AsStr(); return true;
    case PR_ONHOLD: OnHold = v.AsStr(); return true;
    case PR_ONRELEASE: OnRelease = v.AsStr(); return true;
    case PR_ONIDLE: OnIdle = v.AsStr(); return true;
    default: return TVellControl::SetProperty(id, v);
  }
}

// After the control part: the range and value, the orientation (a byte), the track, thumb and
// arrow pictures, then the steps, the bar size, the stop flag and the handlers (notify, hold,
// release, idle).
void TVellSlider::SaveState(TStream& s) {
  TVellControl::SaveState(s);
  TSliderState st;
  st.Min = Min, st.Max = Max, st.Value = Value;
  st.Orientation = static_cast<uint8_t>(Orientation);
  st.Source = Source, st.ThumbSource = ThumbSource, st.ButtonSource = ButtonSource;
  st.SmallChange = SmallChange, st.LargeChange = LargeChange, st.BarSize = BarSize;
  st.Paused = Paused;
  st.OnNotify = OnNotify, st.OnHold = OnHold, st.OnRelease = OnRelease, st.OnIdle = OnIdle;
  // Fields go out in the order listed above. LoadState reads them with the same Transfer.
  TArchiveWriter a(s, kGameSaveVersion);
  Transfer(a, st);
}

void TVellSlider::LoadState(TStream& s, int32_t version) {
  TVellControl::LoadState(s, version);
  TSliderState st;
  TArchiveReader a(s, version);
  Transfer(a, st);
  Min = st.Min, Max = st.Max;
  Orientation = st.Orientation == 1 ? 1 : 0;
  // The value is clamped only after Min and Max are restored, because Lo and Hi read them.
  Value = std::clamp(st.Value, Lo(), Hi());
  Source = st.Source, ThumbSource = st.ThumbSource, ButtonSource = st.ButtonSource;
  SmallChange = st.SmallChange, LargeChange = st.LargeChange, BarSize = st.BarSize;
  Paused = st.Paused;
  OnNotify = st.OnNotify, OnHold = st.OnHold, OnRelease = st.OnRelease, OnIdle = st.OnIdle;
  // Pictures are not saved; they are reloaded from the restored sources.
  LoadList(track_, Source);
  LoadList(thumb_, ThumbSource);
  LoadList(button_, ButtonSource);
  // A press in progress is not restored, so no drag or highlight survives a load.
  drag_ = hot_ = 0;
}

// ---------------------------------------------------------------- gauge

TVellGauge::TVellGauge(TVellBaseList* owner) : TVellControl(owner) {}
TVellGauge::~TVellGauge() = default;

void TVellGauge::Resize() {
  if (pic_.Count() == 0) return;
  // The gauge picture holds two halves side by side, bar on the left and trail on the right, so
  // the control is half its width. BarSize replaces the length along the orientation: a 200 x 20
  // picture, horizontal, with BarSize 300 gives 300 x 20.
  int32_t w = PicW(pic_) / 2, h = PicH(pic_);
  if (BarSize > 0) (Orientation == 1 ? h : w) = BarSize;
  SetWidth(w);
  SetHeight(h);
}

// Value is stored without clamping. Only the shown level is animated.
void TVellGauge::SetValue(int32_t v) {
  Value = v;
  Invalidate();
  int64_t range = int64_t(Max) - Min;
  // Without a duration or with an empty range, the shown level jumps at once.
  if (Duration <= 0 || range <= 0) {
    shown_ = v;
    mode_ = 0;
  } else if (v < shown_) {
    // Shrinking first waits Delay milliseconds, leaving a trail visible. Growing starts at once.
    mode_ = 100;
    delay_left_ = Delay;
  } else if (v > shown_) {
    mode_ = 200;
  } else {
    mode_ = 0;
  }
}

bool TVellGauge::Tick() {
  if (TVellControl::Tick()) return true;
  if (mode_ == 0 || Paused) return false;
  int64_t range = int64_t(Max) - Min;
  // The range or duration may have changed since SetValue, so this again snaps rather than divide
  // by them.
  if (range <= 0 || Duration <= 0) {
    shown_ = Value;
    mode_ = 0;
    Invalidate();
    return false;
  }
  double ms = Session().TickDelta;
  if (mode_ == 100 && delay_left_ > 0) {
    delay_left_ -= Session().TickDelta;
    // The part of the tick beyond the delay is still used: 10 ms left and a 16 ms tick give -6, so
    // the level moves by 6 ms' worth this tick.
    if (delay_left_ >= 0) return false;
    ms = -delay_left_;
    delay_left_ = 0;
  }
  // Speed is the full range per Duration: a range of 100 over 1000 ms moves 0.1 per ms, so 1.6 in
  // a 16 ms tick.
  double step = double(range) / Duration * ms;
  if (mode_ == 100) {
    shown_ -= step;
    // The level stops exactly on the value and the animation ends, so it never overshoots.
    if (shown_ <= Value) {
      shown_ = Value;
      mode_ = 0;
    }
  } else {
    shown_ += step;
    if (shown_ >= Value) {
      shown_ = Value;
      mode_ = 0;
    }
  }
  Invalidate();
  return false;
}

void TVellGauge::PaintSelf(TCustomDIBX& surface) {
  int64_t range = int64_t(Max) - Min;
  if (range <= 0 || pic_.Count() == 0 || Width < 1 || Height < 1) return;
  bool vertical = Orientation == 1;
  int32_t len = vertical ? Height : Width;
  // The bar shows the lower of the shown level and the value. The trail shows how far the shown
  // level still lies above the value, which happens only while shrinking.
  double bar_value = std::min<double>(shown_, Value);
  double trail_value = std::max<double>(0, shown_ - Value);
  // Levels become pixels: length 100, Min 0, Max 100, Value 40 and shown 70 give a 40-pixel bar
  // and a 30-pixel trail. The trail is capped to the room left after the bar.
  int32_t bar = static_cast<int32_t>(std::clamp<double>(std::round(len * bar_value / double(range)), 0, len));
  int32_t trail = static_cast<int32_t>(std::clamp<double>(std::round(len * trail_value / double(range)), 0, len - bar));
  int32_t hw = PicW(pic_) / 2, ph = PicH(pic_);
  TRect all = ScreenRect();
  // Horizontal gauges grow from the left (right when reversed), vertical ones from the bottom
  // (top when reversed).
  bool from_end = vertical ? !Reverse : Reverse;
  // Start and length are counted from the growing end, so the trail sits just past the bar.
  auto part = [&](int32_t start, int32_t length) {
    if (vertical)
      return from_end ? TRect{all.Left, all.Bottom - start - length, all.Right, all.Bottom - start}
                      : TRect{all.Left, all.Top + start, all.Right, all.Top + start + length};
    return from_end ? TRect{all.Right - start - length, all.Top, all.Right - start, all.Bottom}
                    : TRect{all.Left + start, all.Top, all.Left + start + length, all.Bottom};
  };
  // Tiling runs from the far end only along the axis the gauge grows in, so partial cells fall at
  // the bar's tip.
  bool ex = !vertical && from_end, ey = vertical && from_end;
  if (bar > 0) TileCells(surface, pic_, 0, part(0, bar), 0, 0, hw, ph, ex, ey);
  // The trail is cut from the picture's right half, hw to the right of the bar half.
  if (trail > 0) TileCells(surface, pic_, 0, part(bar, trail), hw, 0, hw, ph, ex, ey);
}

bool TVellGauge::GetProperty(int32_t id, TPropValue& v) {
  switch (id) {
    case PR_SOURCE: v = TPropValue::OfStr(Source); return true;
    case PR_MIN: v = TPropValue::OfInt(Min); return true;
    case PR_MAX: v = TPropValue::OfInt(Max); return true;
    case PR_VALUE: v = TPropValue::OfInt(Value); return true;
    case PR_PAUSED: v = TPropValue::OfBool(Paused); return true;
    case PR_ORIENTATION: v = TPropValue::OfInt(Orientation); return true;
    case PR_REVERSE: v = TPropValue::OfBool(Reverse); return true;
    case PR_DURATION: v = TPropValue::OfInt(Duration); return true;
    case PR_DELAY: v = TPropValue::OfInt(Delay); return true;
    case PR_BARSIZE: v = TPropValue::OfInt(BarSize); return true;
    case PR_ONIDLE: v = TPropValue::OfStr(OnIdle); return true;
    default: return TVellControl::GetProperty(id, v);
  }
}

bool TVellGauge::SetProperty(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_SOURCE:
      Source = v.AsStr();
      LoadList(pic_, Source);
      Resize();
      Invalidate();
      return true;
    // Min and Max are stored as written. Drawing and ticking treat a range of 0 or less as empty.
    case PR_MIN: Min = v.AsInt(); Invalidate(); return true;
    case PR_MAX: Max = v.AsInt(); Invalidate(); return true;
    case PR_VALUE: SetValue(v.AsInt()); return true;
    case PR_PAUSED: Paused = v.AsBool(); return true;
    // Orientation and BarSize both change which side of the picture sets the length, so the
    // control is resized.
    case PR_ORIENTATION: Orientation = v.AsInt() == 1 ? 1 : 0; Resize(); Invalidate(); return true;
    case PR_REVERSE: Reverse = v.AsBool(); Invalidate(); return true;
    case PR_DURATION: Duration = v.AsInt(); return true;
    case PR_DELAY: Delay = v.AsInt(); return true;
    case PR_BARSIZE: BarSize = v.AsInt(); Resize(); Invalidate(); return true;
    case PR_ONIDLE: OnIdle = v.AsStr(); return true;
    default: return TVellControl::SetProperty(id, v);
  }
}

void TVellGauge::SaveState(TStream& s) {
  TVellControl::SaveState(s);
  TGaugeState st;
  st.Source = Source;
  st.Min = Min, st.Max = Max, st.Value = Value;
  // Only the rounded shown level is saved, so a resumed animation may start up to half a unit off.
  st.Shown = static_cast<int32_t>(std::lround(shown_));
  st.Paused = Paused;
  st.Orientation = static_cast<uint8_t>(Orientation);
  st.Duration = Duration, st.Delay = Delay;
  st.Reverse = Reverse;
  st.OnIdle = OnIdle;
  st.BarSize = BarSize;
  TArchiveWriter a(s, kGameSaveVersion);
  Transfer(a, st);
}

void TVellGauge::LoadState(TStream& s, int32_t version) {
  TVellControl::LoadState(s, version);
  TGaugeState st;
  TArchiveReader a(s, version);
  Transfer(a, st);
  Source = st.Source;
  Min = st.Min, Max = st.Max, Value = st.Value;
  Paused = st.Paused;
  Orientation = st.Orientation == 1 ? 1 : 0;
  Duration = st.Duration, Delay = st.Delay;
  Reverse = st.Reverse;
  OnIdle = st.OnIdle;
  BarSize = st.BarSize;
  LoadList(pic_, Source);
  Resize();
  // The saved shown value resumes its movement toward the value.
  shown_ = st.Shown;
  // A saved shown level different from the value resumes shrinking or growing.
  mode_ = shown_ > Value ? 100 : shown_ < Value ? 200 : 0;
  if (Duration <= 0) {
    shown_ = Value;
    mode_ = 0;
  }
  // A resumed shrink starts at once, without waiting Delay again.
  delay_left_ = 0;
}

}  // namespace vell
