/*
 * Holds the picture controls of the player and what they share. A session-wide image cache hands
 * out frame lists that are loaded from files, released on Clear, and able to make brightened
 * copies of their frames. DrawPicture picks plain, blended, additive, masked, keyed or stretched
 * drawing from alpha and size. TVellCustomImage keeps the current picture pointers, zoom, angle,
 * flips and automatic size, and leaves fading afterimages (TVellBlurImage) behind it.
 * TVellCustomImages adds a frame index, frame timing, brightness and an end-of-animation pause
 * expression. TVellSourcedImages picks frames or a motion by file extension, and TVellImages adds
 * repeat, auto-scrap and handlers. Each class saves and loads its base's state before its own.
 */
#include "player/saved/objstates.h"
#include "player/objects/vitems_session.h"
#include "player/kinds/vitemex_images.h"

#include <algorithm>
#include <cmath>

#include "common/vellbase.h"
#include "player/core/trace.h"
#include "common/vrfiles.h"
#include "common/header.h"
#include "common/numconv.h"
#include "player/params/params_parser.h"
#include "player/core/globals.h"

namespace vell {

// ---------------------------------------------------------------- the image cache

namespace {
// Reads the cache without creating it, so releasing and detaching never build one.
TQuilCollection* CacheHolder() { return Session().ImageCache.Get(); }
}  // namespace

TQuilCollection& QuilMan() {
  // The cache is built on first use and registers its own freeing with the display globals.
  return Session().ImageCache.Ensure([] {
    auto* c = new TQuilCollection();
    // Without Bases the cache assumes a 32-bit screen.
    c->Environment.ScreenDepth = []() { return Bases() ? Bases()->SurfaceBits() : 32; };
    // Freed after the objects that hold its entries.
    SetDisplayGlobalFree("QuilMan.Free", [] { Session().ImageCache.Reset(); });
    return c;
  });
}

void DetachImageCache() {
  // With no cache there is nothing to detach.
  if (!CacheHolder()) return;
  CacheHolder()->Environment.FileExists = nullptr;
  CacheHolder()->Environment.ImageKey = nullptr;
}

void SetImageVariables(TParamCollection* vars) { DisplayParts().ImageVariables = vars; }
TParamCollection* ImageVariables() { return DisplayParts().ImageVariables; }

std::unique_ptr<TVellParser> ExpressionOf(TStoredExpr& stored) {
  // A stored expression with no operations gives no parser, so a save without an end pause
  // restores none.
  if (stored.Ops.empty()) return nullptr;
  auto e = std::make_unique<TVellParser>();
  e->FromStored(stored);
  return e;
}

// ---------------------------------------------------------------- frame lists

bool TVellImageList::Load(const std::string& file, bool mask, bool trim) {
  // Any entry held before is released first, so a failed load leaves the list empty.
  Clear();
  try {
    // The list itself is registered as holder and Clear releases the entry with the same pointer.
    item_ = QuilMan().Acquire(this, file, trim, mask);
  } catch (const std::exception& e) {
    item_ = nullptr;  // an unreadable picture shows nothing; the game goes on
    Warn(std::string(), e.what());  // the cache's message names the file
  }
  if (!item_) return false;
  // The cache's placeholder for a file found nowhere has no size of its own.
  if (item_->Width <= 0 && !file.empty())
    Warn(file, item_->FrameCount() > 0 ? FileMissingCause() : std::string("no picture in the file"));
  // Each frame gets one slot for a lazily made brightness copy and the brightness it was made
  // with.
  copies_.resize(static_cast<size_t>(Count()));
  copy_b_.assign(static_cast<size_t>(Count()), 0);
  Restart();
  return true;
}

void TVellImageList::Clear() {
  if (item_ && CacheHolder()) CacheHolder()->Release(item_, this);
  item_ = nullptr;
  copies_.clear();
  copy_b_.clear();
  Index = 0;
  Time = 0;
}

TCustomDIBX* TVellImageList::Surface(int32_t i, int32_t b) {
  TQuilItemFrame* f = Frame(i);
  if (!f || !f->Surface) return nullptr;
  // Brightness 0 gives the frame's own surface. Other values give a per-frame copy that is rebuilt
  // only when the brightness differs from the one it was made with.
  if (b == 0) return f->Surface.get();
  auto& copy = copies_[static_cast<size_t>(i)];
  if (copy && copy_b_[static_cast<size_t>(i)] == b) return copy.get();
  TCustomDIBX& src = *f->Surface;
  copy = std::make_unique<TDIBX>(src.Width(), src.Height(), src.BitCount());
  copy->Draw(0, 0, false, false, false, TRect{0, 0, src.Width(), src.Height()}, &src);
  // The magnitude is capped at 255. For example, b = -40 subtracts grey (40,40,40) from every
  // pixel of the copy.
  int32_t g = std::min(std::abs(b), 255);
  uint32_t grey = static_cast<uint32_t>(copy->ColourToPixel(g | g << 8 | g << 16));
  TRect all{0, 0, copy->Width(), copy->Height()};
  if (b > 0) copy->AddRect(all, grey);
  else copy->SubRect(all, grey);
  // The key goes through the same change, so keyed pixels stay keyed.
  if (src.TransparentValue >= 0) {
    // A one-pixel surface of the key colour goes through the same add or subtract to find the
    // copy's key.
    TDIBX probe(1, 1, src.BitCount());
    probe.SetPixel(0, 0, static_cast<uint32_t>(src.TransparentValue));
    if (b > 0) probe.AddRect(TRect{0, 0, 1, 1}, grey);
    else probe.SubRect(TRect{0, 0, 1, 1}, grey);
    copy->TransparentValue = static_cast<int32_t>(probe.GetPixel(0, 0));
  }
  copy_b_[static_cast<size_t>(i)] = b;
  return copy.get();
}

bool TVellImageList::Step(int32_t delta) {
  int32_t n = Count();
  if (n <= 1) return false;
  int32_t old = Index;
  // Time counts down. With Time 5 and delta 12 it becomes -7, and a next frame with delay 10
  // brings it to 3.
  Time -= delta;
  // A list whose delays are all tiny cannot spin for ever: at most one lap per step.
  for (int32_t guard = 0; Time < 1 && guard < n; ++guard) {
    Index = (Index + 1) % n;
    Time += Frame(Index)->Delay;
  }
  // Time never stays below 1, even when a full lap of frames could not pay the delta back.
  if (Time < 1) Time = 1;
  // True only when the frame changed, so callers redraw just then.
  return Index != old;
}

// ---------------------------------------------------------------- drawing

void DrawPicture(TCustomDIBX& target, TCustomDIBX* pic, TCustomDIBX* mask, int32_t alpha, const TRect& dest,
                 bool flip_h, bool flip_v, const std::vector<TRect>* sub) {
  // Only alpha 1..511 draws. 256..511 adds at level alpha-256, 255 draws plainly, and the rest
  // blends.
  if (!pic || alpha < 1 || alpha > 511 || RectEmpty(dest)) return;
  int32_t pw = pic->Width(), ph = pic->Height();
  if (pw <= 0 || ph <= 0) return;
  bool key = !mask && pic->TransparentValue >= 0;
  bool add = alpha > 255;
  int32_t level = add ? alpha - 256 : alpha;
  if (add && level <= 0) return;
  const TRect whole{0, 0, pw, ph};
  // At exactly the picture's size the picture is copied unstretched, optionally in its
  // sub-rectangles. Any other size takes the stretched path.
  if (dest.Right - dest.Left == pw && dest.Bottom - dest.Top == ph) {
    auto one = [&](const TRect& sr) {
      // A flip mirrors the source rectangle inside the picture. For example, source x 10..30 of a
      // 100-pixel picture lands at dest.Left+70.
      int32_t x = dest.Left + (flip_h ? pw - sr.Right : sr.Left);
      int32_t y = dest.Top + (flip_v ? ph - sr.Bottom : sr.Top);
      if (add) {
        if (mask) target.DrawMaskAdd(x, y, level, mask, flip_v, flip_h, sr, pic);
        else target.DrawAdd(x, y, level, flip_v, flip_h, key, sr, pic);
      } else if (alpha == 255) {
        if (mask) target.DrawMask(x, y, mask, flip_v, flip_h, sr, pic);
        else target.Draw(x, y, flip_v, flip_h, key, sr, pic);
      } else {
        if (mask) target.DrawMaskAlpha(x, y, level, mask, flip_v, flip_h, sr, pic);
        else target.DrawAlpha(x, y, level, flip_v, flip_h, key, sr, pic);
      }
    };
    // Sub-rectangles are drawn one by one, skipping those wholly outside the drawable area. A
    // TDIBXWave target always gets the whole picture.
    if (sub && !sub->empty() && !dynamic_cast<TDIBXWave*>(&target)) {
      const TRect clip = target.DrawableRect();
      for (const TRect& r : *sub) {
        TRect placed{dest.Left + (flip_h ? pw - r.Right : r.Left), dest.Top + (flip_v ? ph - r.Bottom : r.Top), 0, 0};
        placed.Right = placed.Left + (r.Right - r.Left);
        placed.Bottom = placed.Top + (r.Bottom - r.Top);
        if (RectEmpty(IntersectRects(placed, clip))) continue;
        one(r);
      }
    } else {
      one(whole);
    }
    return;
  }
  if (add) {
    if (mask) target.StretchDrawMaskAdd(dest, pic, level, mask, flip_v, flip_h, whole);
    else target.StretchDrawAdd(dest, pic, level, flip_v, flip_h, key, whole);
  } else if (mask) {
    // Stretched drawing has no separate plain case, so alpha 255 also goes through the
    // level-taking calls.
    target.StretchDrawMask(dest, pic, level, mask, flip_v, flip_h, whole);
  } else {
    target.StretchDraw(dest, pic, level, flip_v, flip_h, key, whole);
  }
}

// ---------------------------------------------------------------- TVellCustomImage

TVellCustomImage::TVellCustomImage(TVellBaseList* owner) : TVellControl(owner) {}
TVellCustomImage::~TVellCustomImage() = default;

int32_t TVellCustomImage::OriginX() const {
  // The anchor is scaled by zoom/256 and mirrored inside Width when flipped. For example, AnchorX
  // 10 at zoom 512 is 20, and flipped in a width of 100 it is 79.
  int64_t a = ZoomXv == 256 ? AnchorX() : int64_t(AnchorX()) * ZoomXv / 256;
  if (FlipHv) a = int64_t(Width) - a - 1;
  return static_cast<int32_t>(AbsLeft() + a);
}

int32_t TVellCustomImage::OriginY() const {
  int64_t a = ZoomYv == 256 ? AnchorY() : int64_t(AnchorY()) * ZoomYv / 256;
  if (FlipVv) a = int64_t(Height) - a - 1;
  return static_cast<int32_t>(AbsTop() + a);
}

namespace {

constexpr double kPi = 3.14159265358979323846;

// The anchor inside the picture (mirrored with the picture).
void PictureAnchor(const TVellCustomImage& im, int32_t& ax, int32_t& ay) {
  TCustomDIBX* p = im.Picture();
  ax = im.AnchorX();
  ay = im.AnchorY();
  if (p && im.FlipHv) ax = TVellControl::ClampAnchor(int64_t{p->Width()} - im.AnchorX() - 1);
  if (p && im.FlipVv) ay = TVellControl::ClampAnchor(int64_t{p->Height()} - im.AnchorY() - 1);
}

}  // namespace

TRect TVellCustomImage::DrawBounds() const {
  // Angle counts 256 to a full turn (64 is a quarter turn), so multiples of 256 use the plain
  // screen rectangle.
  if (Angle % 256 == 0 || !picture_) return ScreenRect();
  // The rotated picture's corners about the drawn origin.
  int32_t ax, ay;
  PictureAnchor(*this, ax, ay);
  double rad = Angle * kPi / 128, c = std::cos(rad), s = std::sin(rad);
  double zx = ZoomXv / 256.0, zy = ZoomYv / 256.0;
  double ox = OriginX(), oy = OriginY();
  // The picture's four corners relative to the anchor, scaled by zoom, are then rotated about the
  // drawn origin.
  double xs[4] = {-ax * zx, (picture_->Width() - ax) * zx, -ax * zx, (picture_->Width() - ax) * zx};
  double ys[4] = {-ay * zy, -ay * zy, (picture_->Height() - ay) * zy, (picture_->Height() - ay) * zy};
  double l = 1e18, t = 1e18, r = -1e18, b = -1e18;
  for (int i = 0; i < 4; ++i) {
    double x = ox + xs[i] * c - ys[i] * s, y = oy + xs[i] * s + ys[i] * c;
    l = std::min(l, x);
    r = std::max(r, x);
    t = std::min(t, y);
    b = std::max(b, y);
  }
  auto clamp = [](double v) { return static_cast<int32_t>(std::clamp(v, -1e9, 1e9)); };
  // Rounded outward with an extra margin, and clamped to ±1e9 so huge zooms cannot overflow int32.
  return TRect{clamp(std::floor(l)) - 1, clamp(std::floor(t)) - 1, clamp(std::ceil(r)) + 2, clamp(std::ceil(b)) + 2};
}

void TVellCustomImage::SetPicture(TCustomDIBX* pic, TCustomDIBX* mask, TQuilItemFrame* frame) {
  // Only the pointers are kept; the caller redraws and owns the surfaces.
  picture_ = pic;
  mask_ = mask;
  frame_ = frame;
}

void TVellCustomImage::MarkSize() {
  size_dirty_ = true;
  // Children placed in this picture's scale derive their size from it, so they are marked too.
  for (TVellControl* c : children_)
    if (c->PosZoomed)
      if (auto* im = dynamic_cast<TVellCustomImage*>(c)) im->size_dirty_ = true;
}

void TVellCustomImage::RecomputeSize() {
  size_dirty_ = false;
  int32_t w = 0, h = 0;
  if (picture_) {
    // The picture size times zoom/256; for example, 100 pixels at zoom 384 give 150.
    w = static_cast<int32_t>(int64_t(picture_->Width()) * ZoomXv / 256);
    h = static_cast<int32_t>(int64_t(picture_->Height()) * ZoomYv / 256);
    // A PR_POSZOOMED child of a picture of the same zoom covers the screen span of its part
    // of the parent's picture, so the two stay seamless at any zoom.
    if (int64_t r = PosZoomScale(true)) {
      // When flipped, the child's span is measured from the parent picture's other edge.
      int64_t from = FlipHv ? int64_t(parent_->PaintPicture()->Width()) + AnchorX() - Left - picture_->Width()
                            : int64_t(Left) - AnchorX();
      w = ScaledEnd(from + picture_->Width(), r) - ScaledStart(from, r);
    }
    if (int64_t r = PosZoomScale(false)) {
      int64_t from = FlipVv ? int64_t(parent_->PaintPicture()->Height()) + AnchorY() - Top - picture_->Height()
                            : int64_t(Top) - AnchorY();
      h = ScaledEnd(from + picture_->Height(), r) - ScaledStart(from, r);
    }
  }
  // The picture-derived size is applied only on axes whose size is automatic.
  int32_t nw = AutoW ? w : Width, nh = AutoH ? h : Height;
  if (nw != Width || nh != Height) {
    // The area is invalidated both before and after the change so the old and new extents repaint.
    Invalidate();
    Width = nw;
    Height = nh;
    Invalidate();
  }
}

void TVellCustomImage::RecomputeSizeIfMarked() {
  if (size_dirty_) RecomputeSize();
}

void TVellCustomImage::SetAlpha(int32_t a) {
  if (a == Alpha) return;
  Alpha = a;
  Invalidate();
  // An afterimage's alpha changes its place among the parent's children, so the parent re-sorts
  // them.
  if (IsAfterimage() && parent_) parent_->SortChildren();
}

bool TVellCustomImage::GetProperty(int32_t id, TPropValue& v) {
  switch (id) {
    case PR_ALPHA: v = TPropValue::OfInt(Alpha); return true;
    case PR_ZOOMX: v = TPropValue::OfInt(ZoomXv); return true;
    case PR_ZOOMY: v = TPropValue::OfInt(ZoomYv); return true;
    case PR_ANGLE: v = TPropValue::OfInt(Angle); return true;
    case PR_FLIPH: v = TPropValue::OfBool(FlipHv); return true;
    case PR_FLIPV: v = TPropValue::OfBool(FlipVv); return true;
    case PR_BLURSPAN: v = TPropValue::OfInt(BlurSpan); return true;
    case PR_BLURDELAY: v = TPropValue::OfInt(BlurDelay); return true;
    case PR_CAPTUREMASK: v = TPropValue::OfBool(CaptureMask); return true;
    default: return TVellControl::GetProperty(id, v);
  }
}

bool TVellCustomImage::SetProperty(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_ALPHA: SetAlpha(v.AsInt()); return true;
    case PR_ZOOMX:
    case PR_ZOOMY: {
      // A zoom of 0 or less stores 1; far beyond any screen is cut so sizes stay in range.
      int32_t z = std::clamp(v.AsInt(), 1, 256 * 256);
      int32_t& f = id == PR_ZOOMX ? ZoomXv : ZoomYv;
      if (f == z) return true;
      // The whole tree is invalidated around the change because children may be sized in this
      // picture's scale.
      InvalidateTree();
      f = z;
      (id == PR_ZOOMX ? AutoW : AutoH) = true;
      MarkSize();
      InvalidateTree();
      return true;
    }
    case PR_ANGLE:
      if (Angle != v.AsInt()) {
        Invalidate();
        Angle = v.AsInt();
        Invalidate();
      }
      return true;
    case PR_FLIPH:
    case PR_FLIPV: {
      bool& f = id == PR_FLIPH ? FlipHv : FlipVv;
      if (f != v.AsBool()) {
        InvalidateTree();
        f = v.AsBool();
        InvalidateTree();
        PositionChanged();
      }
      return true;
    }
    case PR_WIDTH:
      AutoW = false;
      SetWidth(v.AsInt());
      return true;
    case PR_HEIGHT:
      AutoH = false;
      SetHeight(v.AsInt());
      return true;
    case PR_BLURSPAN: BlurSpan = v.AsInt(); return true;
    case PR_BLURDELAY: BlurDelay = v.AsInt(); return true;
    case PR_CAPTUREMASK: CaptureMask = v.AsBool(); return true;
    default: return TVellControl::SetProperty(id, v);
  }
}

TVellCustomImage* TVellCustomImage::NewAfterimage(int32_t start_alpha) {
  return new TVellBlurImage(owner_, *this, BlurDelay, start_alpha);
}

void TVellCustomImage::StepAfterimage() {
  // Every BlurSpan of tick time, eight values are compared with the last snapshot. A copy is left
  // only when they differ and a snapshot was taken before, shown by a first value other than -2.
  if (BlurSpan <= 0 || BlurDelay <= 0 || !owner_ || !parent_) return;
  blur_clock_ += Session().TickDelta;
  if (blur_clock_ < BlurSpan) return;
  blur_clock_ = 0;
  std::array<int32_t, 8> now{CurrentIndex(), Left, Top, Angle, ZoomXv, ZoomYv, ScrollX(), ScrollY()};
  if (now == snapshot_) return;
  bool first = snapshot_[0] == -2;
  snapshot_ = now;
  if (first || !picture_) return;
  // The start alpha keeps the additive band and halves the level. Alpha 255 starts at 127, and 300
  // starts at 256 + 22 = 278.
  TVellCustomImage* copy = NewAfterimage((Alpha / 256) * 256 + (Alpha % 256) / 2);
  InitAfterimage(*copy);
  copy->HotX = HotX;
  copy->HotY = HotY;
  copy->ZoomXv = ZoomXv;
  copy->ZoomYv = ZoomYv;
  copy->Angle = Angle;
  copy->FlipHv = FlipHv;
  copy->FlipVv = FlipVv;
  copy->PosZoomed = PosZoomed;
  // The copy has a fixed size and shares this image's picture pointers.
  copy->AutoW = copy->AutoH = false;
  copy->SetPicture(picture_, mask_, frame_);
  copy->SetParent(parent_);
  copy->Invalidate();
}

bool TVellCustomImage::Tick() {
  // A size in the parent's picture scale also follows the position.
  if (size_dirty_ || PosZoomed) RecomputeSize();
  bool destroy = TVellControl::Tick();
  // No afterimage is made on a tick that destroys this image.
  if (!destroy) StepAfterimage();
  return destroy;
}

void TVellCustomImage::DrawPictureSelf(TCustomDIBX& surface) {
  if (Angle % 256 != 0) {
    int32_t ax, ay;
    PictureAnchor(*this, ax, ay);
    TRect sr{0, 0, picture_->Width(), picture_->Height()};
    // The angle is normalised into 0..255, also for negative values; for example, -64 becomes 192.
    // The draw calls take the vertical values before the horizontal ones.
    int32_t angle = ((Angle % 256) + 256) % 256;
    if (mask_)
      surface.DrawRotateMask(OriginX(), OriginY(), Alpha, mask_, FlipVv, FlipHv, angle, ay, ax, sr, picture_, ZoomYv,
                             ZoomXv);
    else
      surface.DrawRotate(OriginX(), OriginY(), Alpha, FlipVv, FlipHv, picture_->TransparentValue >= 0, angle, ay, ax,
                         sr, picture_, ZoomYv, ZoomXv);
    return;
  }
  std::vector<TRect> sub;
  // Sub-rectangles apply only while the frame's own surface is shown, not a brightness copy.
  if (frame_ && picture_ == frame_->Surface.get()) sub = frame_->SubRects();
  DrawPicture(surface, picture_, mask_, Alpha, ScreenRect(), FlipHv, FlipVv, sub.empty() ? nullptr : &sub);
}

void TVellCustomImage::PaintSelf(TCustomDIBX& surface) {
  if (!picture_ || Alpha < 1 || Alpha > 511 || Width < 1 || Height < 1) return;
  BeforeDraw(surface);
  DrawPictureSelf(surface);
  AfterDraw(surface);
}

TVellControl* TVellCustomImage::HitTest(int32_t x, int32_t y, uint32_t accepted) {
  // The bounds test uses the rotated extent. Children are tried topmost first, skipping unnamed
  // ones and those pending deletion.
  if (!Visible || !PointInRect(DrawBounds(), x, y)) return nullptr;
  for (size_t i = children_.size(); i-- > 0;) {
    TVellControl* c = children_[i];
    if (c->Name().empty() || c->PendingDelete()) continue;
    if (TVellControl* h = c->HitTest(x, y, accepted)) return h;
  }
  // IgnoreMouse is a bit index into accepted, and a value of 32 or more never accepts.
  if (!(IgnoreMouse < 32 && ((accepted >> IgnoreMouse) & 1))) return nullptr;
  int32_t px = x, py = y;
  if (Angle % 256 != 0) {
    // Back through the rotation about the drawn origin.
    double rad = -Angle * kPi / 128, c = std::cos(rad), s = std::sin(rad);
    double dx = x - OriginX(), dy = y - OriginY();
    px = SaturateCast<int32_t>(std::round(OriginX() + dx * c - dy * s));
    py = SaturateCast<int32_t>(std::round(OriginY() + dx * s + dy * c));
  }
  TRect r = ScreenRect();
  if (!PointInRect(r, px, py)) return nullptr;
  if (!CaptureMask || !picture_) return this;
  // The picture's pixel under the point (through zoom and mirrors).
  int64_t ix = (int64_t(px) - r.Left) * picture_->Width() / std::max(1, Width);
  int64_t iy = (int64_t(py) - r.Top) * picture_->Height() / std::max(1, Height);
  if (FlipHv) ix = picture_->Width() - 1 - ix;
  if (FlipVv) iy = picture_->Height() - 1 - iy;
  // With a mask, any nonzero mask pixel hits. With a key colour, key pixels miss, and otherwise
  // the whole rectangle hits.
  if (mask_) return mask_->GetPixel(static_cast<int>(ix), static_cast<int>(iy)) != 0 ? this : nullptr;
  if (picture_->TransparentValue >= 0)
    return picture_->GetPixel(static_cast<int>(ix), static_cast<int>(iy)) != uint32_t(picture_->TransparentValue) ? this
                                                                                                                  : nullptr;
  return this;
}

void TVellCustomImage::SaveState(TStream& s) {
  TVellControl::SaveState(s);
  TImageState st;
  st.Alpha = Alpha, st.ZoomX = ZoomXv, st.ZoomY = ZoomYv, st.Angle = Angle;
  st.FlipH = FlipHv, st.FlipV = FlipVv;
  st.BlurSpan = BlurSpan, st.BlurDelay = BlurDelay;
  TArchiveWriter a(s, kGameSaveVersion);
  Transfer(a, st);
}

void TVellCustomImage::LoadState(TStream& s, int32_t version) {
  TVellControl::LoadState(s, version);
  TImageState st;
  TArchiveReader a(s, version);
  Transfer(a, st);
  Alpha = st.Alpha;
  // Zoom is clamped as the setter does, and the size is left marked for the next tick.
  ZoomXv = std::clamp(st.ZoomX, 1, 256 * 256);
  ZoomYv = std::clamp(st.ZoomY, 1, 256 * 256);
  Angle = st.Angle;
  FlipHv = st.FlipH, FlipVv = st.FlipV;
  BlurSpan = st.BlurSpan, BlurDelay = st.BlurDelay;
  size_dirty_ = true;
}

// ---------------------------------------------------------------- TVellBlurImage

TVellBlurImage::TVellBlurImage(TVellBaseList* owner, TVellCustomImage& source, int32_t delay, int32_t start_alpha)
    : TVellCustomImage(owner), fade_{source.Serial(), delay, start_alpha} {
  Alpha = start_alpha;
}

bool TVellBlurImage::Tick() {
  int32_t a = Alpha;
  // Returning true asks for destruction once the fade ends or the source image is gone.
  if (!fade_.Step(a) || !fade_.SourceAlive(owner_)) return true;
  SetAlpha(a);
  return false;
}

void TVellBlurImage::PaintSelf(TCustomDIBX& surface) {
  // The shared picture goes with its source.
  if (fade_.SourceAlive(owner_)) TVellCustomImage::PaintSelf(surface);
}

// ---------------------------------------------------------------- TVellCustomImages

TVellCustomImages::TVellCustomImages(TVellBaseList* owner) : TVellCustomImage(owner) {}
TVellCustomImages::~TVellCustomImages() = default;

void TVellCustomImages::SetEndPause(const TVellParser* e) {
  end_pause_.reset();
  // A null or empty expression leaves no end pause.
  if (!e || e->Count() == 0) return;
  end_pause_ = std::make_unique<TVellParser>();
  end_pause_->Assign(*e);
  // The expression is copied, so the caller keeps its own.
  end_pause_place_ = CurrentWarnPlace();  // later failures name the command that set it
}

int32_t TVellCustomImages::EndPause() {
  // Evaluated with the image variables. It gives 0 with no expression, no variables, a thrown
  // error or no result, and errors are warned at the place that set it.
  if (!end_pause_) return 0;
  TParamCollection* vars = ImageVariables();
  if (!vars) return 0;
  try {
    end_pause_->Execute(*vars);
    const std::string& error = end_pause_->LastError();
    if (!error.empty()) Warn(end_pause_place_, std::string(), Format("\"%s\" PR_DELAY: %s", Name().c_str(), error.c_str()));
    return end_pause_->Result() ? end_pause_->Result()->AsInt() : 0;
  } catch (const std::exception& e) {
    Warn(end_pause_place_, std::string(), Format("\"%s\" PR_DELAY: %s", Name().c_str(), e.what()));
    return 0;
  }
}

void TVellCustomImages::SetBrightness(int32_t b) {
  // Kept in -255..255, and the shown picture is rebuilt through the frame list's brightness copy.
  b = std::clamp(b, -255, 255);
  if (b == Brightness) return;
  Brightness = b;
  if (index_ >= 0 && index_ < Frames().Count()) {
    TQuilItemFrame* f = Frames().Frame(index_);
    SetPicture(Frames().Surface(index_, Brightness), f->MaskSurface.get(), f);
    Invalidate();
  }
}

void TVellCustomImages::SetIndex(int32_t i) {
  if (motion_) {
    // A motion takes the index as elapsed time of index × 16.67, so 30 becomes 500.
    motion_->SetElapsed(SaturateCast<int32_t>(std::round(i * 16.666666666666668)));
    return;
  }
  TVellImageList& fl = Frames();
  bool old_valid = index_ >= 0 && index_ < fl.Count();
  if (old_valid) Invalidate();
  else time_ = 0;
  index_ = i;
  // An out-of-range index clears the picture and the hot point but is still stored.
  if (i < 0 || i >= fl.Count()) {
    SetPicture(nullptr, nullptr, nullptr);
    HotX = HotY = 0;
    return;
  }
  TQuilItemFrame* f = fl.Frame(i);
  SetPicture(fl.Surface(i, Brightness), f->MaskSurface.get(), f);
  if (HotX != f->OffsetX || HotY != f->OffsetY) {
    Invalidate();
    HotX = f->OffsetX;
    HotY = f->OffsetY;
  }
  time_ += f->Delay;
  // The last frame of a multi-frame list also waits the end pause.
  if (i == fl.Count() - 1 && fl.Count() > 1) time_ += EndPause();
  int32_t ow = Width, oh = Height;
  RecomputeSize();
  // RecomputeSize already redraws when the size changes, so this covers the unchanged case.
  if (ow == Width && oh == Height) Invalidate();
}

bool TVellCustomImages::StepFrames() {
  // True is returned only when an auto-scrap animation ends and the image should be destroyed.
  if (motion_ || index_ < 0 || index_ >= Frames().Count() || !Visible || Paused || AniPausedFlag) return false;
  int32_t n = Frames().Count();
  // A finished animation stays on its last frame.
  if (index_ == n - 1 && time_ <= 0 && !Repeat()) return false;
  time_ -= Session().TickDelta;
  while (time_ < 1) {
    if (index_ < n - 1) {
      // With two frames or fewer the overrun is dropped, while longer lists carry it into the next
      // frame's delay.
      if (n <= 2) time_ = 0;
      SetIndex(index_ + 1);
    } else if (Repeat()) {
      time_ = 0;
      SetIndex(0);
      // A single repeating frame would loop without end when its delay is below 1, so one step per
      // tick is enough.
      if (n == 1) break;
    } else if (AutoScrap()) {
      return true;
    } else {
      // Resetting time makes the finished check above stop further steps, so the play-end handler
      // is posted once.
      time_ = 0;
      Post(PR_ONPLAYEND, PlayEndHandler());
      break;
    }
  }
  return false;
}

bool TVellCustomImages::GetProperty(int32_t id, TPropValue& v) {
  switch (id) {
    case PR_BRIGHTNESS: v = TPropValue::OfInt(Brightness); return true;
    case PR_PAUSED: v = TPropValue::OfBool(Paused); return true;
    case PR_INDEX:
      // The motion's elapsed time converted back to a frame index, rounded to the nearest.
      v = TPropValue::OfInt(motion_ ? static_cast<int32_t>(std::lround(motion_->Elapsed() / 16.666666666666668))
                                    : index_);
      return true;
    case PR_COUNT: v = TPropValue::OfInt(motion_ ? motion_->FrameCount() : Frames().Count()); return true;
    default: return TVellCustomImage::GetProperty(id, v);
  }
}

bool TVellCustomImages::SetProperty(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_BRIGHTNESS: SetBrightness(v.AsInt()); return true;
    case PR_PAUSED: Paused = v.AsBool(); return true;
    case PR_INDEX: SetIndex(v.AsInt()); return true;
    default: return TVellCustomImage::SetProperty(id, v);
  }
}

void TVellCustomImages::SaveState(TStream& s) {
  TVellCustomImage::SaveState(s);
  TFramesState st;
  st.Time = time_, st.Index = index_, st.Brightness = Brightness;
  st.Paused = Paused;
  if (end_pause_) end_pause_->ToStored(st.EndPause);
  TArchiveWriter a(s, kGameSaveVersion);
  Transfer(a, st);
}

void TVellCustomImages::LoadState(TStream& s, int32_t version) {
  TVellCustomImage::LoadState(s, version);
  TFramesState st;
  TArchiveReader a(s, version);
  Transfer(a, st);
  time_ = st.Time, index_ = st.Index;
  Brightness = std::clamp(st.Brightness, -255, 255);
  Paused = st.Paused;
  // A stored expression with no operations restores no end pause.
  end_pause_ = ExpressionOf(st.EndPause);
}

// ---------------------------------------------------------------- TVellImages

TVellSourcedImages::TVellSourcedImages(TVellBaseList* owner) : TVellCustomImages(owner) {}

void TVellSourcedImages::SetSource(const std::string& s) {
  // The same name does nothing. Otherwise everything is reset and the extension picks frames or a
  // motion, and an empty name loads nothing without a warning.
  if (s == Source) return;
  Source = s;
  Invalidate();
  frames_.Clear();
  index_ = -1;
  SetPicture(nullptr, nullptr, nullptr);
  HotX = HotY = 0;
  FreeMotion();
  std::string ext = LowerExtension(s);
  if (ext == ".qil") {
    frames_.Load(s);
  } else if (ext == ".vmq") {
    StartMotionFile(s);
    if (motion_) {
      motion_->Step();
      motion_->Restart();
    }
  } else if (!s.empty()) {
    Warn(s, "a picture object shows layered images (.qil) or motions (.vmq) only");
  }
  if (frames_.Count() > 0) {
    SetIndex(0);
  } else {
    Invalidate();
    // With no frames, automatic axes shrink to zero.
    if (AutoW) Width = 0;
    if (AutoH) Height = 0;
  }
}

void TVellSourcedImages::RestoreSource(const std::string& src) {
  int32_t saved_index = index_, saved_time = time_;
  // Clearing Source first makes SetSource reload even the same name.
  Source.clear();
  index_ = -1;
  SetSource(src);
  if (!motion_ && saved_index >= 0 && saved_index < frames_.Count()) {
    // The saved time replaces the one SetIndex built from frame delays.
    SetIndex(saved_index);
    time_ = saved_time;
  }
  RecomputeSize();
}

TVellImages::TVellImages(TVellBaseList* owner) : TVellSourcedImages(owner) {}

bool TVellImages::GetProperty(int32_t id, TPropValue& v) {
  switch (id) {
    case PR_SOURCE: v = TPropValue::OfStr(Source); return true;
    case PR_REPEAT: v = TPropValue::OfBool(RepeatFlag); return true;
    case PR_AUTOSCRAP: v = TPropValue::OfBool(AutoScrapFlag); return true;
    case PR_ONPLAYEND: v = TPropValue::OfStr(OnPlayEnd); return true;
    case PR_ONIDLE: v = TPropValue::OfStr(OnIdle); return true;
    default: return TVellSourcedImages::GetProperty(id, v);
  }
}

bool TVellImages::SetProperty(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_SOURCE: SetSource(v.AsStr()); return true;
    case PR_REPEAT: {
      bool on = v.AsBool();
      // Turning repeat on restarts a finished motion or brings an out-of-range frame list back to
      // frame 0.
      if (on && !RepeatFlag) {
        if (motion_ && motion_->Finished()) motion_->Restart();
        else if (!motion_ && (index_ < 0 || index_ >= frames_.Count()) && frames_.Count() > 0) SetIndex(0);
      }
      RepeatFlag = on;
      return true;
    }
    case PR_AUTOSCRAP: AutoScrapFlag = v.AsBool(); return true;
    case PR_ONPLAYEND: OnPlayEnd = v.AsStr(); return true;
    case PR_ONIDLE: OnIdle = v.AsStr(); return true;
    default: return TVellSourcedImages::SetProperty(id, v);
  }
}

bool TVellImages::Tick() {
  // The control's own tick may ask for destruction, and frames are stepped only otherwise.
  if (TVellCustomImage::Tick()) return true;
  return StepFrames();
}

bool TVellImages::Playing() {
  if (motion_) return TVellControl::Playing();
  // A non-repeating frame list at or past its last frame with its time spent is no longer playing.
  if (index_ >= frames_.Count() - 1 && time_ <= 0 && !RepeatFlag) return false;
  return !Paused && !AniPausedFlag;
}

void TVellImages::SaveState(TStream& s) {
  TVellCustomImages::SaveState(s);
  TImagesState st;
  st.Repeat = RepeatFlag, st.AutoScrap = AutoScrapFlag;
  st.Source = Source, st.OnPlayEnd = OnPlayEnd, st.OnIdle = OnIdle;
  TArchiveWriter a(s, kGameSaveVersion);
  Transfer(a, st);
}

void TVellImages::LoadState(TStream& s, int32_t version) {
  TVellCustomImages::LoadState(s, version);
  TImagesState st;
  st.OnIdle = OnIdle;  // kept where the revision has none
  TArchiveReader a(s, version);
  Transfer(a, st);
  RepeatFlag = st.Repeat, AutoScrapFlag = st.AutoScrap;
  OnPlayEnd = st.OnPlayEnd, OnIdle = st.OnIdle;
  // The source is restored last, so the index and time loaded above survive the reload.
  RestoreSource(st.Source);
}

}  // namespace vell
