/*
 * Draws and animates a rectangle surface. DrawBoxRect paints the border and then the inside,
 * picking opaque drawing at alpha 255, blended drawing below it and additive drawing from 256 to
 * 511; PaintSelf calls it with the box's fields. Properties pass through GetProperty and
 * SetProperty, and ids they don't handle go to the control base. On each tick that keeps the box,
 * StepAfterimage may add a half-opacity TVellBlurBox under the same parent, which fades on its own
 * ticks and asks to be destroyed when the fade ends. Saved state is the base's state followed by a
 * TBoxState archive.
 */
#include "player/kinds/vitemex_box.h"

#include <cmath>

#include "common/vellbase.h"
#include "common/header.h"
#include "player/core/globals.h"
#include "player/saved/objstates.h"

namespace vell {

namespace {

// The colour scaled by (alpha - 256) / 256 for the additive modes.
int32_t ScaledColour(int32_t c, int32_t alpha) {
  // k runs from 0 at alpha 256 (adds black, so nothing shows) up to 255 at alpha 511. For example,
  // a channel of 255 at alpha 384 gives k = 128 and 255 * 128 / 256 = 127.
  int32_t k = alpha - 256;
  int32_t r = (c & 0xFF) * k / 256, g = ((c >> 8) & 0xFF) * k / 256, b = ((c >> 16) & 0xFF) * k / 256;
  return r | g << 8 | b << 16;
}


}  // namespace

void DrawBoxRect(TCustomDIBX& surface, const TRect& r, int32_t color, int32_t border_width, int32_t border_color,
                 int32_t alpha) {
  // Alpha 0 or below, above 511, or an empty rectangle draws nothing.
  if (alpha < 1 || alpha > 511 || RectEmpty(r)) return;
  // A border needs a positive width and a non-negative colour, because a negative colour means
  // none.
  bool border = border_width > 0 && border_color >= 0;
  // With no fill and no border there is nothing to draw.
  if (color < 0 && !border) return;
  TRect inner = r;
  if (border) {
    // The three modes are opaque at 255, blended with alpha below it, and additive above it with
    // the colour scaled first.
    if (alpha == 255) {
      surface.FrameRect(r, border_width, static_cast<uint32_t>(surface.ColourToPixel(border_color)));
    } else if (alpha < 255) {
      surface.FrameRectAlpha(r, border_width, alpha, static_cast<uint32_t>(surface.ColourToPixel(border_color)));
    } else {
      surface.FrameRectAdd(r, border_width,
                           static_cast<uint32_t>(surface.ColourToPixel(ScaledColour(border_color, alpha))));
    }
    // The sums use 64 bits so that an edge plus a large width cannot overflow, and each edge is
    // clamped to the opposite outer edge. For example, r from 0 to 100 with width 4 gives an
    // inside from 4 to 96.
    int64_t w = border_width;
    inner = TRect{static_cast<int32_t>(std::min<int64_t>(r.Left + w, r.Right)),
                  static_cast<int32_t>(std::min<int64_t>(r.Top + w, r.Bottom)),
                  static_cast<int32_t>(std::max<int64_t>(r.Right - w, r.Left)),
                  static_cast<int32_t>(std::max<int64_t>(r.Bottom - w, r.Top))};
  }
  // No fill when there is no colour or when the border left no inside.
  if (color < 0 || RectEmpty(inner)) return;
  // The fill uses the same three modes as the border.
  if (alpha == 255) surface.FillRect(inner, static_cast<uint32_t>(surface.ColourToPixel(color)));
  else if (alpha < 255) surface.FillRectAlpha(inner, static_cast<uint32_t>(surface.ColourToPixel(color)), alpha);
  else surface.AddRect(inner, static_cast<uint32_t>(surface.ColourToPixel(ScaledColour(color, alpha))));
}

TVellBox::TVellBox(TVellBaseList* owner) : TVellControl(owner) {}

bool TVellBox::GetProperty(int32_t id, TPropValue& v) {
  switch (id) {
    case PR_SOURCE: v = TPropValue::OfStr(Source); return true;
    case PR_BORDERWIDTH: v = TPropValue::OfInt(BorderWidth); return true;
    case PR_BORDERCOLOR: v = TPropValue::OfInt(BorderColor); return true;
    case PR_ALPHA: v = TPropValue::OfInt(Alpha); return true;
    case PR_PAUSED: v = TPropValue::OfBool(Paused); return true;
    case PR_REPEAT: v = TPropValue::OfBool(RepeatFlag); return true;
    case PR_ONPLAYEND: v = TPropValue::OfStr(OnPlayEnd); return true;
    case PR_AUTOSCRAP: v = TPropValue::OfBool(AutoScrapFlag); return true;
    case PR_ONIDLE: v = TPropValue::OfStr(OnIdle); return true;
    case PR_BLURSPAN: v = TPropValue::OfInt(BlurSpan); return true;
    case PR_BLURDELAY: v = TPropValue::OfInt(BlurDelay); return true;
    default: return TVellControl::GetProperty(id, v);
  }
}

void TVellBox::SetSource(const std::string& s) {
  // Setting the same name again does not restart a running motion.
  if (s == Source) return;
  Source = s;
  FreeMotion();
  // Any new name frees the old motion, and only a ".vmq" name starts a new one.
  if (LowerExtension(s) == ".vmq") {
    StartMotionFile(s);
    if (motion_) {
      motion_->Step();
      motion_->Restart();
    }
  }
}

bool TVellBox::SetProperty(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_SOURCE: SetSource(v.AsStr()); return true;
    case PR_BORDERWIDTH:
      // Invalidate runs only on a real change, so repeated writes of the same value cause no
      // redraw.
      if (BorderWidth != v.AsInt()) {
        BorderWidth = v.AsInt();
        Invalidate();
      }
      return true;
    case PR_BORDERCOLOR:
      if (BorderColor != v.AsInt()) {
        BorderColor = v.AsInt();
        Invalidate();
      }
      return true;
    case PR_ALPHA:
      if (Alpha != v.AsInt()) {
        Alpha = v.AsInt();
        Invalidate();
        // An afterimage box also asks its parent to re-sort the children when its alpha changes.
        if (IsAfterimage() && parent_) parent_->SortChildren();
      }
      return true;
    case PR_PAUSED: Paused = v.AsBool(); return true;
    case PR_REPEAT: {
      bool on = v.AsBool();
      // Turning repeat on for a motion that has already finished restarts it. In every other case
      // only the flag changes.
      if (on && !RepeatFlag && motion_ && motion_->Finished()) motion_->Restart();
      RepeatFlag = on;
      return true;
    }
    case PR_ONPLAYEND: OnPlayEnd = v.AsStr(); return true;
    case PR_AUTOSCRAP: AutoScrapFlag = v.AsBool(); return true;
    case PR_ONIDLE: OnIdle = v.AsStr(); return true;
    case PR_BLURSPAN: BlurSpan = v.AsInt(); return true;
    case PR_BLURDELAY: BlurDelay = v.AsInt(); return true;
    default: return TVellControl::SetProperty(id, v);
  }
}

void TVellBox::StepAfterimage() {
  // Both the span and the delay must be positive, and the box must have an owner and a parent.
  // Otherwise the clock does not run.
  if (BlurSpan <= 0 || BlurDelay <= 0 || !owner_ || !parent_) return;
  // The clock adds up tick time. With BlurSpan 100 and TickDelta 30, the fourth tick reaches 120
  // and the clock goes back to 0, dropping the extra 20.
  blur_clock_ += Session().TickDelta;
  if (blur_clock_ < BlurSpan) return;
  blur_clock_ = 0;
  std::array<int32_t, 5> now{Left, Top, Width, Height, BorderWidth};
  // A copy is made only when the position, size or border width changed since the last copy. A
  // change of colour or alpha alone makes none.
  if (now == snapshot_) return;
  snapshot_ = now;
  // The copy starts at half this box's alpha (255 gives 127) and fades over BlurDelay. This box
  // keeps no pointer to it: it goes to the parent and runs on its own Tick.
  auto* copy = new TVellBlurBox(owner_, Serial(), BlurDelay, Alpha / 2);
  InitAfterimage(*copy);
  copy->Color = Color;
  copy->BorderWidth = BorderWidth;
  copy->BorderColor = BorderColor;
  copy->SetParent(parent_);
  copy->Invalidate();
}

bool TVellBox::Tick() {
  bool destroy = TVellControl::Tick();
  // Afterimages are stepped only while the base tick keeps the box alive.
  if (!destroy) StepAfterimage();
  return destroy;
}

void TVellBox::PaintSelf(TCustomDIBX& surface) {
  DrawBoxRect(surface, ScreenRect(), Color, BorderWidth, BorderColor, Alpha);
}

void TVellBox::SaveState(TStream& s) {
  TVellControl::SaveState(s);
  TBoxState st;
  st.BorderWidth = BorderWidth, st.BorderColor = BorderColor, st.Alpha = Alpha;
  st.OnIdle = OnIdle, st.Source = Source;
  st.Repeat = RepeatFlag, st.AutoScrap = AutoScrapFlag;
  st.OnPlayEnd = OnPlayEnd;
  st.Paused = Paused, st.AniPaused = AniPausedFlag;
  st.BlurSpan = BlurSpan, st.BlurDelay = BlurDelay;
  // The box fields come after the base state, and LoadState reads them in the same order.
  TArchiveWriter a(s, kGameSaveVersion);
  Transfer(a, st);
}

void TVellBox::LoadState(TStream& s, int32_t version) {
  TVellControl::LoadState(s, version);
  TBoxState st;
  TArchiveReader a(s, version);
  Transfer(a, st);
  // Border and alpha are read from every revision.
  BorderWidth = st.BorderWidth, BorderColor = st.BorderColor, Alpha = st.Alpha;
  // Older revisions keep what the box has.
  if (a.Has(104)) {
    OnIdle = st.OnIdle;
    RepeatFlag = st.Repeat, AutoScrapFlag = st.AutoScrap;
    OnPlayEnd = st.OnPlayEnd;
    Paused = st.Paused, AniPausedFlag = st.AniPaused;
    // Clearing Source first stops SetSource's same-name check, so the motion is rebuilt even when
    // the saved name matches the current one.
    Source.clear();
    SetSource(st.Source);
  }
  // The blur fields exist only from revision 140.
  if (a.Has(140)) BlurSpan = st.BlurSpan, BlurDelay = st.BlurDelay;
}

TVellBlurBox::TVellBlurBox(TVellBaseList* owner, uint64_t source, int32_t delay, int32_t start_alpha)
    : TVellBox(owner), fade_{source, delay, start_alpha} {
  // The copy is painted at its start opacity before its first fade step.
  Alpha = start_alpha;
}

bool TVellBlurBox::Tick() {
  int32_t a = Alpha;
  // This does not call TVellBox::Tick, so a copy never moves or makes afterimages. When Step
  // returns false the fade is over and true asks for destruction.
  if (!fade_.Step(a)) return true;
  if (a != Alpha) {
    Alpha = a;
    Invalidate();
  }
  return false;
}

}  // namespace vell
