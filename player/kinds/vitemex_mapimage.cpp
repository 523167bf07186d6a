/*
 * Reads named regions (boxes, ellipses or polygons) from a region file and runs a selection
 * picture over them. TVellMapImage shows the frames of a ".qil" picture, follows the region under
 * the pointer or moved by the arrow keys, and draws a second hover picture only inside that region
 * in AfterDraw. Entering, leaving and choosing a region post the map-in, map-out and select
 * events. Choosing or cancelling sets closing_ to 100; the next Tick moves it to 101 and the one
 * after asks for destruction. Each source is reloaded when its property changes and again when a
 * state is loaded.
 */
#include "player/kinds/vitemex_mapimage.h"

#include <algorithm>
#include <cmath>

#include "common/vellbase.h"
#include "common/vrfiles.h"
#include "common/header.h"
#include "player/params/params.h"
#include "player/core/globals.h"
#include "player/core/trace.h"
#include "player/saved/objstates.h"

namespace vell {

// ---------------------------------------------------------------- regions

bool TMapRegion::Contains(int32_t x, int32_t y) const {
  // Shape 0 is a box that includes its right and bottom edges: {0,0,9,9} covers 10 x 10 pixels.
  if (Shape == 0) return x >= Box.Left && x <= Box.Right && y >= Box.Top && y <= Box.Bottom;
  if (Shape == 1) {
    // Shape 1 is the ellipse inside the box. Box {0,0,10,6} gives rx 5, ry 3 and centre (5,3).
    // Pixel (9,3) gives dx 0.9 and dy about 0.17, a sum near 0.84, so it is inside.
    double rx = (double(Box.Right) - Box.Left) / 2, ry = (double(Box.Bottom) - Box.Top) / 2;
    // A box with no width or no height holds nothing; this also keeps the division below away from
    // zero.
    if (rx <= 0 || ry <= 0) return false;
    double cx = Box.Left + rx, cy = Box.Top + ry;
    double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
    return dx * dx + dy * dy <= 1.0;
  }
  // Winding rule at the pixel centre.
  int wn = 0;
  // Any other shape is a polygon tested at the pixel centre. An upward edge with the point on its
  // left adds one and a downward edge with the point on its right takes one away. A polygon with
  // no points skips the loop, so (i + 1) % n is never taken with n at 0, and the result is false.
  double px = x + 0.5, py = y + 0.5;
  size_t n = Points.size();
  for (size_t i = 0; i < n; ++i) {
    double x0 = Points[i].first, y0 = Points[i].second;
    double x1 = Points[(i + 1) % n].first, y1 = Points[(i + 1) % n].second;
    // A cross product: positive when the point lies to the left of the edge from (x0,y0) to
    // (x1,y1).
    double side = (x1 - x0) * (py - y0) - (px - x0) * (y1 - y0);
    if (y0 <= py) {
      if (y1 > py && side > 0) ++wn;
    } else if (y1 <= py && side < 0) {
      --wn;
    }
  }
  return wn != 0;
}

// The layout is a region count, then for each region a name, a shape byte, and either four box
// values (shapes 0 and 1) or a point count and x,y pairs. Read failures throw to the caller;
// LoadRegions catches them.
std::vector<TMapRegion> ReadMapRegions(TStream& s) {
  std::vector<TMapRegion> out;
  int32_t count = ReadInt(s);
  // Every region takes at least a name length, a shape byte and four values.
  s.CheckedCount(count, 9);
  out.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    TMapRegion r;
    r.Name = ReadString(s);
    r.Shape = ReadByte(s);
    if (r.Shape <= 1) {
      r.Box.Left = ReadInt(s);
      r.Box.Top = ReadInt(s);
      r.Box.Right = ReadInt(s);
      r.Box.Bottom = ReadInt(s);
    } else {
      int32_t n = ReadInt(s);
      // Each point is two ints, hence 8 per point.
      s.CheckedCount(n, 8);
      // The box starts inverted so that the first point sets all four sides; it bounds the polygon
      // for AfterDraw's scan and RegionScreenBox.
      r.Box = TRect{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
      for (int32_t k = 0; k < n; ++k) {
        int32_t x = ReadInt(s), y = ReadInt(s);
        r.Points.emplace_back(x, y);
        r.Box.Left = std::min(r.Box.Left, x);
        r.Box.Top = std::min(r.Box.Top, y);
        r.Box.Right = std::max(r.Box.Right, x);
        r.Box.Bottom = std::max(r.Box.Bottom, y);
      }
      // A polygon with no points gets an empty default box instead of the inverted extremes.
      if (n == 0) r.Box = TRect{};
    }
    out.push_back(std::move(r));
  }
  return out;
}

// ---------------------------------------------------------------- the selection image

TVellMapImage::TVellMapImage(TVellBaseList* owner) : TVellCustomImage(owner) {
  // Joins the owner's right-click list; BeforeDestroy leaves it again.
  if (owner) owner->AddRClickList(this);
}

TVellMapImage::~TVellMapImage() = default;

// Leaves the owner's right-click list before the base teardown, so the owner keeps no entry for
// this object.
void TVellMapImage::BeforeDestroy() {
  if (owner_) owner_->RemoveRClickList(this);
  TVellCustomImage::BeforeDestroy();
}

// Shows frames_.Index at the current brightness. An index outside the list, as with an empty list,
// clears the picture. The size is recomputed because frames can differ in size.
void TVellMapImage::ShowFrame() {
  int32_t i = frames_.Index;
  if (i < 0 || i >= frames_.Count()) {
    SetPicture(nullptr, nullptr, nullptr);
  } else {
    TQuilItemFrame* f = frames_.Frame(i);
    SetPicture(frames_.Surface(i, Brightness), f->MaskSurface.get(), f);
  }
  RecomputeSize();
  Invalidate();
}

void TVellMapImage::LoadPicture() {
  Invalidate();
  frames_.Clear();
  // A source whose extension is not ".qil" leaves no frames, so the picture is cleared.
  if (LowerExtension(Source) == ".qil") frames_.Load(Source);
  ShowFrame();
}

void TVellMapImage::LoadHover() {
  hover_.Clear();
  // The hover frames are loaded with their masks. Setting mask_frame_ to -1 makes AfterDraw build
  // its combined mask again.
  if (!HoverSource.empty()) hover_.Load(HoverSource, true);
  mask_frame_ = -1;
  if (hovered_ >= 0) Invalidate();
}

// Clears the hover first, so the old region's map-out event still finds its name in the old list.
// A missing file is warned about and leaves no regions. The file is checked with the cache's
// FileExists hook when one is set, otherwise with the file manager.
void TVellMapImage::LoadRegions() {
  SetHovered(-1);
  regions_.clear();
  if (MapSource.empty()) return;
  auto& exists = QuilMan().Environment.FileExists;
  bool known = exists ? exists(MapSource) : VrFileManager().Exists(MapSource);
  if (!known) return Warn(MapSource, FileMissingCause());
  try {
    TMemoryStream m;
    VrFileManager().Read(MapSource, m);
    m.SetPosition(0);
    regions_ = ReadMapRegions(m);
  } catch (const std::exception& e) {
    regions_.clear();  // a damaged region file leaves no regions
    Warn(MapSource, e.what());
  }
}

// Turns an inclusive region box into a half-open screen rectangle. With AbsLeft 100 and a box from
// Left 5 to Right 14, the result runs from 105 to 115. Each side is clamped to half the int32
// range.
TRect TVellMapImage::RegionScreenBox(int32_t i) const {
  if (i < 0 || i >= static_cast<int32_t>(regions_.size())) return TRect{};
  const TRect& b = regions_[static_cast<size_t>(i)].Box;
  int64_t l = AbsLeft(), t = AbsTop();
  auto c = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2)); };
  return TRect{c(l + b.Left), c(t + b.Top), c(l + int64_t(b.Right) + 1), c(t + int64_t(b.Bottom) + 1)};
}

// The order is: map-out event and redraw for the old region, restart of the hover animation, reset
// of the cached mask, then redraw and map-in event for the new one. An index outside the list only
// changes hovered_ and posts no event.
void TVellMapImage::SetHovered(int32_t i) {
  if (i == hovered_) return;
  int32_t old = hovered_;
  hovered_ = i;
  if (old >= 0 && old < static_cast<int32_t>(regions_.size())) {
    Post(PR_ONMAPOUT, OnMapOut, {regions_[static_cast<size_t>(old)].Name, std::to_string(old)});
    if (TVellBase* b = Base()) b->AddDirtyRect(IntersectRects(RegionScreenBox(old), ScreenRect()));
  }
  hover_.Restart();
  mask_region_ = -1;
  if (i >= 0 && i < static_cast<int32_t>(regions_.size())) {
    if (TVellBase* b = Base()) b->AddDirtyRect(IntersectRects(RegionScreenBox(i), ScreenRect()));
    Post(PR_ONMAPIN, OnMapIn, {regions_[static_cast<size_t>(i)].Name, std::to_string(i)});
  }
}

// Works in coordinates relative to the object's top-left. The first region in list order that
// holds the point wins, so earlier regions lie over later ones. owner_ is dereferenced, so callers
// test it first.
int32_t TVellMapImage::RegionAtMouse() const {
  const TBaseMouse& m = owner_->CurrentBase()->Mouse;
  const int32_t x = m.X - AbsLeft(), y = m.Y - AbsTop();
  for (size_t i = 0; i < regions_.size(); ++i)
    if (regions_[i].Contains(x, y)) return static_cast<int32_t>(i);
  return -1;
}

void TVellMapImage::MouseMove() {
  TVellCustomImage::MouseMove();
  if (closing_ != 0 || !owner_) return;
  SetHovered(RegionAtMouse());
}

void TVellMapImage::MouseOut() {
  TVellCustomImage::MouseOut();
  if (closing_ == 0) SetHovered(-1);
}

// Stores the choice in the scenario variables and posts the select event only when none is already
// pending, so two presses in one tick post once. With AutoScrap it also starts closing.
void TVellMapImage::Select() {
  if (hovered_ < 0 || hovered_ >= static_cast<int32_t>(regions_.size())) return;
  const TMapRegion& r = regions_[static_cast<size_t>(hovered_)];
  if (TParamCollection* vars = ImageVariables()) {
    vars->SetSelStr(r.Name);
    vars->SetSelIndex(hovered_);
  }
  if (!EventPending(PR_ONSELECT)) Post(PR_ONSELECT, OnSelect, {r.Name, std::to_string(hovered_)});
  if (AutoScrapFlag && closing_ == 0) closing_ = 100;
}

// Clears the choice (empty name, index -1) and always starts closing, whatever AutoScrap says.
void TVellMapImage::Cancel() {
  if (TParamCollection* vars = ImageVariables()) {
    vars->SetSelStr(std::string());
    vars->SetSelIndex(-1);
  }
  if (closing_ == 0) closing_ = 100;
}

void TVellMapImage::LeftButtonDown() {
  // The press is handled before the hover follows the pointer: a pointer that came over a
  // region in the same tick as its press still selects that region.
  if (closing_ == 0 && owner_) SetHovered(RegionAtMouse());
  // Chooses only when left clicks are not ignored (IM_NONE or IM_RCLICK) and the object is not
  // Paused.
  if (closing_ == 0 && hovered_ >= 0 && (IgnoreMouse == IM_NONE || IgnoreMouse == IM_RCLICK) && !Paused) Select();
  TVellCustomImage::LeftButtonDown();
}

// Returns true when the right click was used to cancel; nothing happens while closing or while
// right clicks are ignored.
bool TVellMapImage::CloseOnRightClick() {
  if (closing_ != 0 || !(IgnoreMouse == IM_NONE || IgnoreMouse == IM_LCLICK)) return false;
  Cancel();
  return true;
}

// Enter (13) or Space (32) on key down chooses the hovered region. On key repeat, 38/37 move back
// and 40/39 move forward with wrap-around: with 3 regions, back from none or from 0 gives 2, and
// forward from 2 gives 0. Escape (27) cancels only with RClickScrap.
void TVellMapImage::FireKey(uint8_t id, const std::vector<int32_t>& codes) {
  TVellCustomImage::FireKey(id, codes);
  if (closing_ != 0 || Paused || regions_.empty()) return;
  int32_t n = static_cast<int32_t>(regions_.size());
  for (int32_t k : codes) {
    if (id == PR_ONKEYDOWN && (k == 13 || k == 32)) {
      if (hovered_ >= 0) Select();
    } else if (id == PR_ONKEYREPEAT) {
      if (k == 38 || k == 37) SetHovered(hovered_ <= 0 ? n - 1 : hovered_ - 1);
      else if (k == 40 || k == 39) SetHovered(hovered_ < 0 || hovered_ >= n - 1 ? 0 : hovered_ + 1);
      else if (k == 27 && RClickScrapFlag) Cancel();
    }
    // Once closing has started, the remaining codes are not acted on.
    if (closing_ != 0) break;
  }
}

// At 100, closing_flag_ is set (it is saved) and the object survives this tick. At 101, Tick asks
// for destruction.
bool TVellMapImage::Tick() {
  if (closing_ == 100) {
    closing_flag_ = true;
    closing_ = 101;
    return false;
  }
  if (closing_ == 101) return true;
  if (TVellCustomImage::Tick()) return true;
  // AniPausedFlag stops both the picture's and the hover's stepping.
  if (AniPausedFlag) return false;
  if (frames_.Step(Session().TickDelta)) ShowFrame();
  if (hovered_ >= 0 && hover_.Step(Session().TickDelta)) {
    if (TVellBase* b = Base()) b->AddDirtyRect(IntersectRects(RegionScreenBox(hovered_), ScreenRect()));
  }
  return false;
}

void TVellMapImage::AfterDraw(TCustomDIBX& surface) {
  // The hover picture is drawn unscaled at the object's top-left, through a mask limited to the
  // hovered region.
  if (hovered_ < 0 || hovered_ >= static_cast<int32_t>(regions_.size()) || hover_.Count() == 0) return;
  int32_t fi = hover_.Index;
  TQuilItemFrame* f = hover_.Frame(fi);
  TCustomDIBX* pic = hover_.Surface(fi, Brightness);
  if (!f || !pic) return;
  int32_t w = pic->Width(), h = pic->Height();
  // The combined mask is cached for one region, frame and size, and is built again when any of
  // them changes.
  if (!hover_mask_ || mask_region_ != hovered_ || mask_frame_ != fi || hover_mask_->Width() != w ||
      hover_mask_->Height() != h) {
    // White inside the region, combined with the frame's own mask.
    hover_mask_ = std::make_unique<TDIBX>(w, h, 8);
    const TMapRegion& r = regions_[static_cast<size_t>(hovered_)];
    TCustomDIBX* own = f->MaskSurface.get();
    // Region coordinates are picture coordinates; the scan covers only the part of the region box
    // that lies inside the picture.
    for (int y = std::max(0, r.Box.Top); y <= std::min(h - 1, r.Box.Bottom); ++y)
      for (int x = std::max(0, r.Box.Left); x <= std::min(w - 1, r.Box.Right); ++x) {
        if (!r.Contains(x, y)) continue;
        uint32_t v = 255;
        // Inside the region, the frame's own mask value is used if there is one; otherwise a
        // transparent-coloured pixel gives 0 and any other pixel 255.
        if (own) v = own->GetPixel(x, y);
        else if (pic->TransparentValue >= 0 && pic->GetPixel(x, y) == uint32_t(pic->TransparentValue)) v = 0;
        hover_mask_->SetPixel(x, y, v);
      }
    mask_region_ = hovered_;
    mask_frame_ = fi;
  }
  TRect dest{AbsLeft(), AbsTop(), AbsLeft() + w, AbsTop() + h};
  DrawPicture(surface, pic, hover_mask_.get(), Alpha, dest, FlipHv, FlipVv);
}

bool TVellMapImage::GetProperty(int32_t id, TPropValue& v) {
  switch (id) {
    case PR_SOURCE: v = TPropValue::OfStr(Source); return true;
    case PR_HOVERSOURCE: v = TPropValue::OfStr(HoverSource); return true;
    case PR_MAPSOURCE: v = TPropValue::OfStr(MapSource); return true;
    case PR_BRIGHTNESS: v = TPropValue::OfInt(Brightness); return true;
    case PR_ONSELECT: v = TPropValue::OfStr(OnSelect); return true;
    case PR_ONMAPIN: v = TPropValue::OfStr(OnMapIn); return true;
    case PR_ONMAPOUT: v = TPropValue::OfStr(OnMapOut); return true;
    case PR_ONIDLE: v = TPropValue::OfStr(OnIdle); return true;
    case PR_AUTOSCRAP: v = TPropValue::OfBool(AutoScrapFlag); return true;
    case PR_RCLICKSCRAP: v = TPropValue::OfBool(RClickScrapFlag); return true;
    case PR_PAUSED: v = TPropValue::OfBool(Paused); return true;
    // Index reports the hovered region (-1 for none); Count reports how many regions there are.
    case PR_INDEX: v = TPropValue::OfInt(hovered_); return true;
    case PR_COUNT: v = TPropValue::OfInt(static_cast<int32_t>(regions_.size())); return true;
    default: return TVellCustomImage::GetProperty(id, v);
  }
}

bool TVellMapImage::SetProperty(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_SOURCE:
      if (v.AsStr() != Source) {
        Source = v.AsStr();
        LoadPicture();
      }
      return true;
    case PR_HOVERSOURCE:
      if (v.AsStr() != HoverSource) {
        HoverSource = v.AsStr();
        LoadHover();
      }
      return true;
    case PR_MAPSOURCE:
      if (v.AsStr() != MapSource) {
        MapSource = v.AsStr();
        LoadRegions();
      }
      return true;
    case PR_BRIGHTNESS:
      // Brightness is kept in -255..255; only a real change shows the frame again.
      if (Brightness != std::clamp(v.AsInt(), -255, 255)) {
        Brightness = std::clamp(v.AsInt(), -255, 255);
        ShowFrame();
      }
      return true;
    case PR_ONSELECT: OnSelect = v.AsStr(); return true;
    case PR_ONMAPIN: OnMapIn = v.AsStr(); return true;
    case PR_ONMAPOUT: OnMapOut = v.AsStr(); return true;
    case PR_ONIDLE: OnIdle = v.AsStr(); return true;
    case PR_AUTOSCRAP: AutoScrapFlag = v.AsBool(); return true;
    case PR_RCLICKSCRAP: RClickScrapFlag = v.AsBool(); return true;
    case PR_PAUSED: Paused = v.AsBool(); return true;
    default: return TVellCustomImage::SetProperty(id, v);
  }
}

// Writes the control part and then the fields. The hovered region and the frame position are not
// saved.
void TVellMapImage::SaveState(TStream& s) {
  TVellControl::SaveState(s);
  TMapImageState st;
  st.Source = Source, st.HoverSource = HoverSource, st.MapSource = MapSource;
  st.Alpha = Alpha, st.Brightness = Brightness;
  st.OnSelect = OnSelect, st.OnMapIn = OnMapIn;
  st.AutoScrap = AutoScrapFlag, st.RClickScrap = RClickScrapFlag;
  st.OnIdle = OnIdle;
  st.Paused = Paused;
  st.OnMapOut = OnMapOut;
  st.Closing = closing_flag_;
  TArchiveWriter a(s, kGameSaveVersion);
  Transfer(a, st);
}

// A saved closing flag puts closing_ at 101, so the object is destroyed on its next tick.
// Brightness is clamped as SetProperty clamps it. The picture, hover and regions are then reloaded
// in that order.
void TVellMapImage::LoadState(TStream& s, int32_t version) {
  TVellControl::LoadState(s, version);
  TMapImageState st;
  TArchiveReader a(s, version);
  Transfer(a, st);
  Alpha = st.Alpha;
  Brightness = std::clamp(st.Brightness, -255, 255);
  OnSelect = st.OnSelect, OnMapIn = st.OnMapIn;
  AutoScrapFlag = st.AutoScrap, RClickScrapFlag = st.RClickScrap;
  OnIdle = st.OnIdle;
  Paused = st.Paused;
  OnMapOut = st.OnMapOut;
  closing_flag_ = st.Closing;
  if (closing_flag_) closing_ = 101;
  Source = st.Source;
  LoadPicture();
  HoverSource = st.HoverSource;
  LoadHover();
  MapSource = st.MapSource;
  LoadRegions();
}

}  // namespace vell
