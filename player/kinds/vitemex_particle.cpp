/*
 * Runs three screen effects: a fire simulated in an 8-bit grid of cells and drawn through a grey
 * ramp, a wave that shifts its children's rows sideways by a sine, and an emitter that creates
 * image particles and moves them by one of four motion rules or by a shared motion film. The fire
 * and the emitter add the session's tick delta to a clock and run fixed-length steps, with a cap
 * on steps per tick. The wave instead turns its phase by elapsed time over its period. The fire
 * and the emitter reset state_ to 0 on load, so their next Tick rebuilds the simulation, and
 * particles and emitter unlink each other in BeforeDestroy.
 */
#include "player/kinds/vitemex_particle.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "common/vellbase.h"
#include "common/header.h"
#include "common/numconv.h"
#include "player/params/params.h"
#include "player/core/globals.h"
#include "player/core/trace.h"
#include "player/saved/objstates.h"

namespace vell {

namespace {
constexpr double kPi = 3.14159265358979323846;
// Largest simulation side of a fire and largest wave height (rows of offsets).
constexpr int32_t kMaxEffectSide = 4096;

// Positions worked out in doubles go through SaturateCast: a saved state may carry any sway,
// radius or speed.
int32_t Coord(double v) { return SaturateCast<int32_t>(v); }
}  // namespace

// ---------------------------------------------------------------- fire

namespace {
// The decay of a fire's heat for each power (key 0-255), and the one a new fire starts with
// (key 256): made once per process, 1024 powers each.
const std::array<uint8_t, 1024>& DecayTable(int key) {
  // The lock serialises the lazy creation when several fires ask for a table at once; a table is
  // written only inside this block, so the returned reference stays valid for the process.
  static std::mutex lock;
  static std::array<std::unique_ptr<std::array<uint8_t, 1024>>, 257> tables;
  std::lock_guard<std::mutex> hold(lock);
  auto& table = tables[static_cast<size_t>(key)];
  if (!table) {
    table = std::make_unique<std::array<uint8_t, 1024>>();
    // The divisor falls as power rises: key 0 gives 5.5, key 128 gives 4.2175, key 255 gives about
    // 2.945, so a higher power loses less heat per step.
    const double k = key == 256 ? 4.5 : (128.0 - key) / 128.0 * 1.2825 + 4.2175;
    for (int s = 0; s < 1024; ++s) {
      double d = k - std::pow((1023.0 - s) / 1023.0, 3) * 0.05;
      // Example, key 256 and s=1023: d=4.5 and v=227; key 255 and s=1023: v=347, stored as 254,
      // the ceiling of every entry.
      long v = std::lround(s / d);
      (*table)[static_cast<size_t>(s)] = static_cast<uint8_t>(v >= 255 ? 254 : std::max(0L, v));
    }
  }
  return *table;
}
}  // namespace

TVellFire::TVellFire(TVellBaseList* owner) : TVellControl(owner) {
  // A new fire uses the start table until SetPower picks a power's table; because SetPower returns
  // early on an unchanged power, setting Power to the value it already holds keeps this table.
  decay_ = DecayTable(256);
  // 16 is the coldest value a cell can hold (floor_ lifts anything lower to it) and is drawn as
  // transparent.
  cells_.Clear(16);
  cells_.TransparentValue = 16;
}

void TVellFire::SetPower(int32_t p) {
  p = std::clamp(p, 0, 255);
  if (p == Power) return;
  Power = p;
  decay_ = DecayTable(Power);
}

// The simulation shown at its zoom.
void TVellFire::Resize() {
  // Zoom is in 256ths: OrigWidth 100 with ZoomXv 512 shows 200 pixels wide.
  SetWidth(static_cast<int32_t>(int64_t(OrigWidth) * ZoomXv / 256));
  SetHeight(static_cast<int32_t>(int64_t(OrigHeight) * ZoomYv / 256));
}

void TVellFire::Begin() {
  // The minimums keep Step in range: it reads x-1 and x+1 for x from 1 to w-2, and two rows below
  // each y up to h-3.
  int32_t w = std::clamp(OrigWidth, 3, kMaxEffectSide), h = std::clamp(OrigHeight, 5, kMaxEffectSide);
  cells_.SetSize(w, h, 8);
  cells_.TransparentValue = 16;
  noise_.resize(static_cast<size_t>(w) * h);
  for (auto& n : noise_) {
    // A linear congruential step over seed_, which is not reset, so each rebuild draws different
    // noise of 0 to 8 per cell.
    seed_ = seed_ * 1103515245u + 12345u;
    n = static_cast<uint8_t>((seed_ >> 16) % 9);
  }
  // Two periods of indices, such as 0,1,2,3,4,0,1,2,3,4 for h=5, so an index up to 2h-1 wraps
  // without a modulo.
  rows_.resize(static_cast<size_t>(2 * h));
  cols_.resize(static_cast<size_t>(2 * w));
  for (int32_t i = 0; i < 2 * h; ++i) rows_[static_cast<size_t>(i)] = i % h;
  for (int32_t i = 0; i < 2 * w; ++i) cols_[static_cast<size_t>(i)] = i % w;
  r_ = c_ = 0;
  for (int v = 0; v < 256; ++v) floor_[static_cast<size_t>(v)] = static_cast<uint8_t>(v < 16 ? 16 : v);
  cells_.Clear(16);
  // From here on PaintSelf draws, and Tick no longer rebuilds.
  state_ = 1;
}

void TVellFire::Step() {
  int32_t w = cells_.Width(), h = cells_.Height();
  // r_ moves one noise row per step and wraps through rows_; the columns move only when r_ is a
  // multiple of 8, e.g. with h=20 at r_ 0, 8 and 16.
  r_ = rows_[static_cast<size_t>(r_ + 1)];
  c_ = r_ % 8 == 0 ? cols_[static_cast<size_t>(c_ + 1)] : cols_[static_cast<size_t>(c_)];
  // The bottom four rows are refilled each step at 254, the highest value a decay entry holds, as
  // the heat source.
  for (int32_t y = std::max(0, h - 4); y < h; ++y)
    for (int32_t x = 0; x < w; ++x) cells_.SetPixel(x, y, 254);
  // Rows are computed top-down, so row y reads rows y+1 and y+2 before this step changes them and
  // heat climbs one row per step; columns 0 and w-1 keep their cleared value.
  for (int32_t y = 0; y <= h - 3; ++y) {
    uint8_t* row = cells_.Lock(0, y);
    uint8_t* below = cells_.Lock(0, y + 1);
    uint8_t* below2 = cells_.Lock(0, y + 2);
    int32_t nrow = rows_[static_cast<size_t>((r_ + y + 1) % (2 * h))] * w;
    for (int32_t x = 1; x <= w - 2; ++x) {
      // Four cells of at most 254 sum to at most 1016, below the table's 1024 entries.
      int32_t s = below[x - 1] + below[x + 1] + row[x] + below2[x];
      // Example at the start table: four cells of 200 sum to 800, decay gives 178, minus noise 5
      // gives 173.
      int32_t v = decay_[static_cast<size_t>(std::min(s, 1023))] - noise_[static_cast<size_t>(nrow + cols_[static_cast<size_t>((c_ + x) % (2 * w))])];
      row[x] = floor_[static_cast<size_t>(std::clamp(v, 0, 255))];
    }
  }
  cells_.Unlock();
  Invalidate();
}

bool TVellFire::Tick() {
  if (TVellControl::Tick()) return true;
  if (state_ == 0) Begin();
  if (AniPausedFlag) return false;
  clock_ += Session().TickDelta;
  // Bounded work per tick after a long stall: at most 25 steps, and no more cells than about
  // four million (a huge fire from a damaged save takes one step a tick instead of stalling).
  const int64_t cells = std::max<int64_t>(1, int64_t{cells_.Width()} * cells_.Height());
  // Example: a 100x100 fire allows 25 steps a tick, a 4096x4096 one allows 1.
  const int32_t max_steps = static_cast<int32_t>(std::clamp<int64_t>((int64_t{1} << 22) / cells, 1, 25));
  int32_t steps = 0;
  while (clock_ >= 40 && steps < max_steps) {
    clock_ -= 40;
    Step();
    ++steps;
  }
  // Time beyond the cap is dropped to a remainder under 40, so a stall never builds a backlog.
  if (clock_ >= 40) clock_ %= 40;
  return false;
}

void TVellFire::PaintSelf(TCustomDIBX& surface) {
  int bits = surface.BitCount();
  // Draws only after Begin and only on 15-, 16- or 32-bit surfaces.
  if (state_ == 0 || !(bits == 15 || bits == 16 || bits == 32)) return;
  const uint32_t* table = GreyRamp(bits);
  TRect sr{0, 0, cells_.Width(), cells_.Height()};
  TRect dr = ScreenRect();
  // An unscaled draw when both zooms are 1:1 and the screen rect matches the cell grid; any other
  // case stretches the grid into the screen rect.
  if (ZoomXv == 256 && ZoomYv == 256 && dr.Right - dr.Left == sr.Right && dr.Bottom - dr.Top == sr.Bottom)
    surface.DrawIndexedAdd(dr.Left, dr.Top, table, 255, false, false, 17, sr, &cells_);
  else
    surface.StretchDrawIndexed(dr, &cells_, table, 255, false, false, 17, sr);
}

bool TVellFire::GetProperty(int32_t id, TPropValue& v) {
  switch (id) {
    case PR_POWER: v = TPropValue::OfInt(Power); return true;
    case PR_ORIGWIDTH: v = TPropValue::OfInt(OrigWidth); return true;
    case PR_ORIGHEIGHT: v = TPropValue::OfInt(OrigHeight); return true;
    case PR_ZOOMX: v = TPropValue::OfInt(ZoomXv); return true;
    case PR_ZOOMY: v = TPropValue::OfInt(ZoomYv); return true;
    case PR_PAUSED: v = TPropValue::OfBool(Paused); return true;
    case PR_ONIDLE: v = TPropValue::OfStr(OnIdle); return true;
    default: return TVellControl::GetProperty(id, v);
  }
}

bool TVellFire::SetProperty(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_POWER: SetPower(v.AsInt()); return true;
    case PR_ORIGWIDTH:
    case PR_ORIGHEIGHT:
      (id == PR_ORIGWIDTH ? OrigWidth : OrigHeight) = std::clamp(v.AsInt(), 0, kMaxEffectSide);
      // A new size drops the built simulation, so the next Tick rebuilds the cells at that size.
      if (state_ != 0) state_ = 0;
      Resize();
      return true;
    case PR_ZOOMX:
    case PR_ZOOMY: {
      // Between 1/256 and 16 times the simulation size.
      int32_t z = std::clamp(v.AsInt(), 1, 256 * 16);
      (id == PR_ZOOMX ? ZoomXv : ZoomYv) = z;
      Resize();
      return true;
    }
    case PR_PAUSED: Paused = v.AsBool(); return true;
    case PR_ONIDLE: OnIdle = v.AsStr(); return true;
    default: return TVellControl::SetProperty(id, v);
  }
}

void TVellFire::SaveState(TStream& s) {
  TVellControl::SaveState(s);
  TFireState st;
  st.Power = Power, st.OrigWidth = OrigWidth, st.OrigHeight = OrigHeight, st.ZoomX = ZoomXv;
  st.OnIdle = OnIdle;
  st.Paused = Paused;
  st.ZoomY = ZoomYv;
  // Written in the current save version.
  TArchiveWriter a(s, kGameSaveVersion);
  Transfer(a, st);
}

void TVellFire::LoadState(TStream& s, int32_t version) {
  TVellControl::LoadState(s, version);
  TFireState st;
  TArchiveReader a(s, version);
  Transfer(a, st);
  SetPower(st.Power);
  OrigWidth = std::clamp(st.OrigWidth, 0, kMaxEffectSide);
  OrigHeight = std::clamp(st.OrigHeight, 0, kMaxEffectSide);
  Resize();
  // Through SetProperty so the saved zoom is clamped and the shown size follows.
  SetProperty(PR_ZOOMX, TPropValue::OfInt(st.ZoomX));
  // Older revisions keep what the effect has.
  if (a.Has(104)) {
    OnIdle = st.OnIdle;
    Paused = st.Paused;
    SetProperty(PR_ZOOMY, TPropValue::OfInt(st.ZoomY));
  }
  // The cells are not saved: the next Tick builds a fresh simulation.
  state_ = 0;
}

// ---------------------------------------------------------------- wave

TVellWave::TVellWave(TVellBaseList* owner) : TVellControl(owner) {}

// Row i shifts by Amplitude*sin(2*pi*(len*Phase/256+i)/len), Phase being 256ths of a wavelength:
// with Amplitude 10 and WaveLength 20, row 5 shifts 10 at Phase 0, and row 0 shifts 10 at Phase
// 64. A WaveLength of 0 acts as 1, giving every row the same offset. Returns whether the row count
// or any offset changed, so callers repaint only then.
bool TVellWave::ComputeOffsets() {
  int32_t rows = std::clamp(Height, 0, kMaxEffectSide);
  bool changed = static_cast<int32_t>(offsets_.size()) != rows;
  offsets_.resize(static_cast<size_t>(rows));
  double len = WaveLength == 0 ? 1 : WaveLength;
  for (int32_t i = 0; i < rows; ++i) {
    int32_t o = static_cast<int32_t>(std::lround(Amplitude * std::sin(2 * kPi * (len * Phase / 256 + i) / len)));
    if (offsets_[static_cast<size_t>(i)] != o) {
      offsets_[static_cast<size_t>(i)] = o;
      changed = true;
    }
  }
  return changed;
}

bool TVellWave::Tick() {
  if (TVellControl::Tick()) return true;
  if (AniPausedFlag) return false;
  if (Period > 0) {
    // Period is ticks*256 per phase step, with the remainder carried: Period 512 and a tick delta
    // of 16 give 8 steps. A Period of 0 or less freezes the phase.
    int64_t total = int64_t(Session().TickDelta) * 256 + remainder_;
    int64_t steps = total / Period;
    remainder_ = static_cast<int32_t>(total % Period);
    // The double modulo keeps Phase in 0..254 even when steps exceeds Phase.
    Phase = static_cast<int32_t>(((Phase - steps) % 255 + 255) % 255);
  }
  // The whole tree, because the children are the part that shifts.
  if (ComputeOffsets()) InvalidateTree();
  return false;
}

TRect TVellWave::AdjustDirtyRect(const TRect& r) const {
  int32_t a = std::abs(Amplitude);
  // Rows may shift by up to |Amplitude| either way, so both sides grow by it.
  return TRect{r.Left - a, r.Top, r.Right + a, r.Bottom};
}

// The box's own picture is drawn unshifted; only the children go through the wave surface.
void TVellWave::Paint(TCustomDIBX& surface) {
  PaintSelf(surface);
  if (Amplitude == 0 || offsets_.empty()) {
    PaintChildren(surface);
    return;
  }
  // The wave surface lays the row offsets, measured from the box's absolute top-left, over the
  // real surface and keeps its clip.
  TDIBXWave wave(&surface);
  wave.OriginX = AbsLeft();
  wave.OriginY = AbsTop();
  wave.SetSize(Width, static_cast<int>(offsets_.size()), 0);
  wave.Offsets = offsets_;
  wave.ClipRect = surface.ClipRect;
  PaintChildren(wave);
}

bool TVellWave::GetProperty(int32_t id, TPropValue& v) {
  switch (id) {
    case PR_AMP: v = TPropValue::OfInt(Amplitude); return true;
    case PR_WAVELEN: v = TPropValue::OfInt(WaveLength); return true;
    case PR_DELAY: v = TPropValue::OfInt(Period); return true;
    case PR_PAUSED: v = TPropValue::OfBool(Paused); return true;
    case PR_ONIDLE: v = TPropValue::OfStr(OnIdle); return true;
    default: return TVellControl::GetProperty(id, v);
  }
}

bool TVellWave::SetProperty(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_AMP:
      // Repaints before and after, because AdjustDirtyRect widens by the current Amplitude: the
      // old extent and the new one both need redrawing.
      InvalidateTree();
      Amplitude = std::clamp(v.AsInt(), -kMaxEffectSide, kMaxEffectSide);
      ComputeOffsets();
      InvalidateTree();
      return true;
    case PR_WAVELEN:
      WaveLength = v.AsInt();
      if (ComputeOffsets()) InvalidateTree();
      return true;
    case PR_DELAY: Period = v.AsInt(); return true;
    case PR_PAUSED: Paused = v.AsBool(); return true;
    case PR_ONIDLE: OnIdle = v.AsStr(); return true;
    case PR_HEIGHT:
      TVellControl::SetProperty(id, v);
      // A new height changes how many rows have offsets.
      ComputeOffsets();
      return true;
    default: return TVellControl::SetProperty(id, v);
  }
}

void TVellWave::SaveState(TStream& s) {
  TVellControl::SaveState(s);
  TWaveState st;
  st.Amplitude = Amplitude, st.WaveLength = WaveLength, st.Period = Period;
  st.OnIdle = OnIdle;
  st.Paused = Paused;
  TArchiveWriter a(s, kGameSaveVersion);
  Transfer(a, st);
}

void TVellWave::LoadState(TStream& s, int32_t version) {
  TVellControl::LoadState(s, version);
  TWaveState st;
  st.OnIdle = OnIdle, st.Paused = Paused;  // kept where the revision has none
  TArchiveReader a(s, version);
  Transfer(a, st);
  Amplitude = std::clamp(st.Amplitude, -kMaxEffectSide, kMaxEffectSide);
  WaveLength = st.WaveLength, Period = st.Period;
  OnIdle = st.OnIdle, Paused = st.Paused;
  // Only recomputes; no repaint is asked for here.
  ComputeOffsets();
}

// ---------------------------------------------------------------- particles

bool TVellMotionParticle::Step(TVellControl& particle, int32_t& elapsed) {
  // The one film serves every particle in turn, so each step attaches it to this particle and sets
  // its own origin and frame.
  film_->Attach(particle);
  // A new particle's priority becomes the film's priority offset.
  if (elapsed == 0) film_->SetBasePriority(particle.Priority);
  if (film_->HasPath()) film_->SetOrigin(particle.Left, particle.Top);
  // One frame per 16.67 units of elapsed time: elapsed 100 gives frame 6; past the last frame the
  // particle ends.
  int32_t frame = static_cast<int32_t>(std::lround(elapsed / 16.666666666666668));
  if (frame >= film_->FrameCount()) return false;
  film_->ShowFrame(frame);
  // Negative deltas add nothing and elapsed stops at INT32_MAX.
  elapsed = static_cast<int32_t>(std::min<int64_t>(int64_t(elapsed) + std::max(Session().TickDelta, 0), INT32_MAX));
  return true;
}

bool TVellParticleImages::MovedByMotion() const { return emitter_ && emitter_->motion_particle_; }

bool TVellParticleImages::Tick() {
  // Once ended, Tick returns true at once without the base's work.
  if (ended_) return true;
  if (TVellCustomImage::Tick()) return true;
  if (emitter_ && emitter_->motion_particle_ && !emitter_->motion_particle_->Step(*this, motion_elapsed_))
    ended_ = true;  // freed by the next tick
  return false;
}

// A value in [0, 1) from the process's shared std::rand state.
double TVellParticleImages::Random() { return std::rand() / (RAND_MAX + 1.0); }

void TVellParticleImages::Birth(uint8_t type, const std::array<Extended, 3>& params, TVellImageList* frames) {
  // A null frame list keeps the previous one, so the first Birth of a particle needs frames.
  if (frames) source_frames_ = frames;
  type_ = type;
  p1_ = params[0];
  p2_ = params[1];
  p3_ = params[2];
  if (source_frames_->Count() > 0) SetIndex(0);
  // Left and Top become the image's centre: the end checks subtract these offsets to find its
  // edges.
  OffsetX = Width / 2;
  OffsetY = Height / 2;
  switch (type_) {
    // p1 is the fall per step (0.1 when not positive), sway a width drawn between p2 and p3, w_ a
    // turn of 0.02 to 0.04 radians per step.
    case PM_SNOW:
      base_x_ = Left;
      angle_ = 0;
      w_ = 0.02 + 0.02 * Random();
      if (p1_ <= 0) p1_ = 0.1;
      sway_ = p3_ > p2_ ? double(p2_ + Random() * (p3_ - p2_)) : double(p2_);
      break;
    case PM_STAR: {
      base_x_ = Left;
      base_y_ = Top;
      angle_ = 2 * kPi * Random();
      r_ = double(p1_) + 0.1;
      SetLeft(Coord(base_x_ + std::round(r_ * std::cos(angle_))));
      SetTop(Coord(base_y_ + std::round(r_ * std::sin(angle_))));
      int32_t pw = 0, ph = 0;
      ParentSize(pw, ph);
      // The limit is the distance to the parent's corner farthest from the birth point: in
      // 800x600, birth (100,500) takes corner (800,0) and a limit of about 860.
      double cx = base_x_ >= pw / 2.0 ? 0 : pw, cy = base_y_ >= ph / 2.0 ? 0 : ph;
      limit_ = std::hypot(cx - base_x_, cy - base_y_);
      // p2 scales the radius and p3, reduced here to 70-100 percent, turns the angle each step.
      p3_ = p3_ * (0.7 + 0.3 * Random());
      break;
    }
    case PM_FLUFF:
      // p2 becomes a random horizontal speed between p2 and p3; the height rises by p1*t*t after t
      // steps.
      p2_ = p2_ + Random() * (p3_ - p2_);
      x_ = Left;
      base_y_ = Top;
      t_ = 0;
      break;
    case PM_TWISTER:
      base_x_ = Left;
      y_ = Top;
      // a_ is a sway radius near p2/2 and w_ a turn speed from p3/2 to p3.
      a_ = double(p2_) / 2 * (0.95 + 0.05 * Random());
      w_ = double(p3_) / 2 * (1 + Random());
      angle_ = 0;
      break;
    default: break;
  }
}

void TVellParticleImages::ParentSize(int32_t& w, int32_t& h) const {
  // A base is as large as the screen.
  if (parent_ && parent_->IsBase() && owner_) {
    w = owner_->Width();
    h = owner_->Height();
  } else {
    w = parent_ ? parent_->Width : 0;
    h = parent_ ? parent_->Height : 0;
  }
}

// Moves n steps at once and returns whether the particle goes on.
bool TVellParticleImages::Advance(int32_t n) {
  if (ended_) return false;
  int32_t pw = 0, ph = 0;
  ParentSize(pw, ph);
  switch (type_) {
    case PM_SNOW:
      angle_ += n * w_;
      SetLeft(Coord(base_x_ + std::round(std::sin(angle_) * sway_)));
      // The fraction of the fall is carried, so slow speeds still move: at 0.3 the particle drops
      // 1 pixel on the 4th step and keeps 0.2.
      fall_ += double(n * p1_);
      if (fall_ >= 1) {
        SetTop(Coord(double(Top) + std::trunc(fall_)));
        fall_ -= std::trunc(fall_);
      }
      ended_ = int64_t{Top} - OffsetY >= ph;
      break;
    case PM_STAR:
      // Together with the factor after placing, the radius grows by p2^n: with p2=1.1 and n=3 it
      // grows 1.21 before placing and 1.1 after.
      if (n > 1) r_ *= std::pow(double(p2_), n - 1);
      // The negated test also catches NaN, ending the particle before it is placed.
      if (!(std::fabs(r_) <= 2147483647.0)) {
        ended_ = true;
        break;
      }
      SetLeft(Coord(base_x_ + std::round(std::cos(angle_) * r_)));
      SetTop(Coord(base_y_ + std::round(std::sin(angle_) * r_)));
      r_ *= double(p2_);
      angle_ += double(p3_);
      ended_ = r_ >= limit_ || !(std::fabs(r_) <= 2147483647.0);
      break;
    case PM_FLUFF:
      x_ += n * double(p2_);
      SetLeft(Coord(std::clamp(std::trunc(x_), -1e9, 1e9)));
      t_ += n;
      SetTop(Coord(base_y_ - std::clamp(std::trunc(double(p1_) * t_ * t_), -1e9, 1e9)));
      // Ends on leaving the side it moves toward, or above the top.
      if (p2_ >= 0) ended_ = int64_t{Left} - OffsetX >= pw || int64_t{Top} - OffsetY + Height < 0;
      else ended_ = int64_t{Left} - OffsetX + Width < 0 || int64_t{Top} - OffsetY + Height < 0;
      break;
    case PM_TWISTER: {
      angle_ += n * w_;
      if (angle_ > 2 * kPi) angle_ -= 2 * kPi;
      // g runs from 0.5 to 1 over a turn and scales the zoom (128 to 256) and the sway.
      double g = 0.5 + 0.5 * std::fabs(std::cos(angle_ / 2));
      int32_t z = Coord(std::round(256 * g));
      SetProperty(PR_ZOOMX, TPropValue::OfInt(z));
      SetProperty(PR_ZOOMY, TPropValue::OfInt(z));
      SetLeft(Coord(base_x_ + std::trunc(g * std::sin(angle_) * a_)));
      y_ -= double(p1_);
      SetTop(Coord(std::clamp(std::trunc(y_), -1e9, 1e9)));
      // Priority runs from -1000 at g=0.5 to 1000 at g=1, so the near half of the turn draws in
      // front.
      SetPriority(Coord(std::round((g - 0.5) / 0.5 * 2000 - 1000)));
      ended_ = int64_t{Top} - OffsetY + Height < 0;
      break;
    }
    // An unknown motion type ends at once.
    default: ended_ = true; break;
  }
  return !ended_;
}

TVellParticle::TVellParticle(TVellBaseList* owner) : TVellControl(owner) {}
TVellParticle::~TVellParticle() = default;

void TVellParticle::SetExpressions(const TVellParser* x, const TVellParser* y, const TVellParser* interval) {
  // Kept for warnings raised by later ticks.
  exprs_place_ = CurrentWarnPlace();
  const TVellParser* in[3] = {x, y, interval};
  for (int i = 0; i < 3; ++i) {
    exprs_[static_cast<size_t>(i)].reset();
    // A null or empty expression leaves its slot empty, and EvalInt then returns false for it.
    if (in[i] && in[i]->Count() > 0) {
      exprs_[static_cast<size_t>(i)] = std::make_unique<TVellParser>();
      exprs_[static_cast<size_t>(i)]->Assign(*in[i]);
    }
  }
}

// Returns false, leaving out unchanged, when there is no expression, no variables, no result or an
// exception; a reported error with a result still yields that result.
bool TVellParticle::EvalInt(TVellParser* e, int32_t& out) {
  TParamCollection* vars = ImageVariables();
  if (!e || !vars) return false;
  // An expression that fails on a later tick is told once per cause; the emitter goes on.
  static const char* const kProps[3] = {"PR_APPEARX", "PR_APPEARY", "PR_DELAY"};
  const char* prop = e == exprs_[0].get() ? kProps[0] : e == exprs_[1].get() ? kProps[1] : kProps[2];
  try {
    e->Execute(*vars);
    if (!e->LastError().empty())
      Warn(exprs_place_, std::string(), Format("particle \"%s\" %s: %s", Name().c_str(), prop, e->LastError().c_str()));
    if (!e->Result()) return false;
    out = e->Result()->AsInt();
    return true;
  } catch (const std::exception& ex) {
    Warn(exprs_place_, std::string(), Format("particle \"%s\" %s: %s", Name().c_str(), prop, ex.what()));
    return false;
  }
}

void TVellParticleImages::BeforeDestroy() {
  // Unlinked first so the emitter never steps or deletes a freed particle.
  if (emitter_) std::erase(emitter_->particles_, this);
  emitter_ = nullptr;
  TVellCustomImages::BeforeDestroy();
}

void TVellParticle::BeforeDestroy() {
  // The particles use the emitter's frames: they go with it.
  for (TVellParticleImages* p : particles_) {
    p->emitter_ = nullptr;
    // The particle stops using the emitter's frames before it is deleted.
    p->source_frames_ = &p->empty_;
    p->SetPicture(nullptr, nullptr, nullptr);
    p->Delete();
  }
  particles_.clear();
  TVellControl::BeforeDestroy();
}

void TVellParticle::StepOnce(int32_t step) {
  // The existing particles move; those that end are freed by their next tick.
  for (TVellParticleImages* p : particles_)
    if (!p->Ended() && !p->PendingDelete()) p->Advance(1);
  // state_ 0 is not started, 1 emitting, 2 finished; after 2 the living particles still move.
  if (state_ != 1) return;
  ran_ += step;
  // A Duration of 0 or less emits without end.
  if (Duration > 0 && ran_ >= Duration) {
    state_ = 2;
    return;
  }
  countdown_ -= step;
  while (countdown_ <= 0 && static_cast<int32_t>(particles_.size()) < kMaxParticles) {
    int32_t x = 0, y = 0, next = 0;
    EvalInt(exprs_[0].get(), x);
    EvalInt(exprs_[1].get(), y);
    // A failing interval falls back to the frame interval, and 2 is the least wait.
    if (!EvalInt(exprs_[2].get(), next)) next = Session().FrameInterval;
    next = std::max(next, 2);
    auto* p = new TVellParticleImages(owner_);
    p->SetName(owner_->UniqueName(std::string("\x01") + Name() + "\x01"));
    owner_->Register(p);
    p->SetParent(this);
    p->IgnoreMouse = IM_ALL;
    p->Alpha = Alpha;
    p->SetLeft(x);
    p->SetTop(y);
    p->Birth(MotionType, Params, &frames_);
    p->emitter_ = this;
    particles_.push_back(p);
    // Moved by the part of the step after its birth.
    int32_t after = -countdown_ / step;
    if (after >= 1) p->Advance(after);
    countdown_ += next;
  }
  if (countdown_ <= 0) countdown_ = 2;  // the limit was reached: try again next step
}

bool TVellParticle::Tick() {
  if (TVellControl::Tick()) return true;
  if (!owner_) return false;
  // A step is one frame interval, at least 1.
  int32_t step = std::max(Session().FrameInterval, 1);
  if (state_ == 0) {
    state_ = 1;
    countdown_ = 0;
    ran_ = 0;
    // The warm-up in steps, bounded so that an absurd value cannot hang the player.
    int32_t warm = std::clamp(WarmUp, 0, 30000) / step;
    for (int32_t i = 0; i < warm && state_ != 2; ++i) StepOnce(step);
  }
  clock_ += Session().TickDelta;
  int32_t guard = 0;
  // At most 100 steps a tick; the rest is dropped below.
  while (clock_ >= step && guard++ < 100) {
    clock_ -= step;
    StepOnce(step);
  }
  if (clock_ >= step) clock_ %= step;
  // True only once emission has finished and every particle is gone.
  return state_ == 2 && particles_.empty();
}

bool TVellParticle::GetProperty(int32_t id, TPropValue& v) {
  switch (id) {
    case PR_SOURCE: v = TPropValue::OfStr(Source); return true;
    case PR_PARTMOTION: v = TPropValue::OfInt(MotionType); return true;
    case PR_PARAM1: case PR_PARAM2: case PR_PARAM3:
      v = TPropValue::OfFloat(Params[static_cast<size_t>(PropIndex(id))]);
      return true;
    case PR_ALPHA: v = TPropValue::OfInt(Alpha); return true;
    // PR_INDEX carries the warm-up time.
    case PR_INDEX: v = TPropValue::OfInt(WarmUp); return true;
    case PR_DURATION: v = TPropValue::OfInt(Duration); return true;
    case PR_PAUSED: v = TPropValue::OfBool(Paused); return true;
    case PR_ONIDLE: v = TPropValue::OfStr(OnIdle); return true;
    case PR_COUNT: v = TPropValue::OfInt(ParticleCount()); return true;
    default: return TVellControl::GetProperty(id, v);
  }
}

bool TVellParticle::SetProperty(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_SOURCE:
      // Only a changed source reloads: ".qil" loads the frame list, ".vmq" opens the shared film,
      // and any other extension leaves both empty.
      if (v.AsStr() != Source) {
        Source = v.AsStr();
        frames_.Clear();
        motion_particle_.reset();
        std::string ext = LowerExtension(Source);
        if (ext == ".qil") {
          frames_.Load(Source);
        } else if (ext == ".vmq") {
          // Every particle plays the one film in turn.
          if (auto film = OpenMotionFilm(*this, Source))
            motion_particle_ = std::make_unique<TVellMotionParticle>(std::move(film));
        }
      }
      return true;
    case PR_PARTMOTION: MotionType = static_cast<uint8_t>(v.AsInt()); return true;
    case PR_PARAM1: case PR_PARAM2: case PR_PARAM3:
      Params[static_cast<size_t>(PropIndex(id))] = v.AsFloat();
      return true;
    case PR_ALPHA: Alpha = v.AsInt(); return true;
    case PR_INDEX: WarmUp = v.AsInt(); return true;
    case PR_DURATION: Duration = v.AsInt(); return true;
    case PR_PAUSED: Paused = v.AsBool(); return true;
    case PR_ONIDLE: OnIdle = v.AsStr(); return true;
    default: return TVellControl::SetProperty(id, v);
  }
}

void TVellParticle::SaveState(TStream& s) {
  TVellControl::SaveState(s);
  TParticleState st;
  for (size_t i = 0; i < exprs_.size(); ++i)
    if (exprs_[i]) exprs_[i]->ToStored(st.Exprs[i]);
  st.Source = Source;
  st.MotionType = MotionType;
  for (size_t i = 0; i < Params.size(); ++i) ExtendedToBytes(Params[i], st.Params[i].data());
  st.Alpha = Alpha, st.WarmUp = WarmUp;
  st.OnIdle = OnIdle;
  st.Paused = Paused;
  st.Duration = Duration;
  TArchiveWriter a(s, kGameSaveVersion);
  Transfer(a, st);
}

void TVellParticle::LoadState(TStream& s, int32_t version) {
  TVellControl::LoadState(s, version);
  TParticleState st;
  st.WarmUp = WarmUp, st.OnIdle = OnIdle, st.Paused = Paused, st.Duration = Duration;  // kept where the revision has none
  TArchiveReader a(s, version);
  Transfer(a, st);
  for (size_t i = 0; i < exprs_.size(); ++i) exprs_[i] = ExpressionOf(st.Exprs[i]);
  MotionType = st.MotionType;
  for (size_t i = 0; i < Params.size(); ++i) Params[i] = BytesToExtended(st.Params[i].data());
  Alpha = st.Alpha;
  WarmUp = st.WarmUp, OnIdle = st.OnIdle, Paused = st.Paused, Duration = st.Duration;
  // Cleared so SetProperty sees a change and reloads the frames or film.
  Source.clear();
  SetProperty(PR_SOURCE, TPropValue::OfStr(st.Source));
  // The particles themselves are not restored; the next Tick restarts emission with its warm-up.
  state_ = 0;
}

}  // namespace vell
