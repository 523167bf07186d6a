// Transitions that move, stretch, rotate or scatter the pictures: scroll, sudare, rubber,
// small, big, ripple, twist, crack (chip fall) and zoom in.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <type_traits>

#include "player/composition/wipes_kinds.h"

namespace vell {

using wipes::Format;
using wipes::Pixels;
using wipes::RoundHalfAway;

namespace {

// The nearest-neighbour step of the surfaces' stretch: source length / destination length
// in 16.16.
int64_t StretchStep(int src_len, int dst_len) { return int64_t(double(src_len) / double(dst_len) * 65536.0); }

}  // namespace

// ---------------------------------------------------------------- scroll

void TWipeScrollH::Compose() {
  // The old picture slides out and the new one follows it in. The offset is worked out in 64 bits
  // so that w * Elapsed cannot overflow. Example: w = 640, Elapsed = 250, Duration = 1000 gives a
  // = 160, so old is drawn at -160 and new at 480; with Reverse, old is at +160 and new at -480.
  const int w = Width();
  const int a = int(int64_t(w) * Elapsed / Duration);
  Out()->Draw(Reverse ? a : -a, 0, false, false, false, Whole(), Old());
  Out()->Draw(Reverse ? a - w : w - a, 0, false, false, false, Whole(), New());
}

void TWipeScrollV::Compose() {
  // This is the vertical form of the horizontal scroll: the same offset is applied to y, with h in
  // place of w.
  const int h = Height();
  const int a = int(int64_t(h) * Elapsed / Duration);
  Out()->Draw(0, Reverse ? a : -a, false, false, false, Whole(), Old());
  Out()->Draw(0, Reverse ? a - h : h - a, false, false, false, Whole(), New());
}

// ---------------------------------------------------------------- sudare and rubber

void TWipeSudareH::StripOf(int q, int& lo, int& hi) const {
  // Sudare takes a single one-pixel source column (mirrored from the right edge when Reverse) and
  // stretches it across the covered part.
  lo = Reverse ? Width() - q - 1 : q;
  hi = lo + 1;
}

void TWipeRubberH::StripOf(int q, int& lo, int& hi) const {
  const double half = Duration / 2.0;
  // The strip width g is smallest (1) at the middle of the transition and grows to about q/2 at
  // either end. Example: Duration = 1000, Elapsed = 0, q = 100 gives g = 50, so the strip is [50,
  // 100). hi is clipped to Width.
  const int g = std::max(1, RoundHalfAway(std::fabs(Elapsed - half) * (q / 2.0) / half));
  lo = Reverse ? Width() - q - 1 : std::max(0, q - g);
  hi = std::min(Width(), lo + g);
}

void TWipeSudareH::Compose() {
  const int w = Width(), h = Height();
  // q runs from 0 up to 2w - 2 over the transition. In the first half the stretched area on the
  // old picture grows to the full width; past w the new picture is used with q mirrored, so the
  // area shrinks back. Example: w = 640 at three quarters gives q = 959, which becomes 320 on the
  // new picture.
  int q = int((2 * int64_t(w) - 1) * Elapsed / Duration);
  TCustomDIBX* src = Old();
  if (q >= w) {
    src = New();
    q = 2 * w - q - 1;
  }
  int lo, hi;
  StripOf(q, lo, hi);
  if (!Reverse) {
    // Columns 0..q are filled by the chosen strip; the columns to the right come unchanged from
    // the same picture.
    Out()->StretchDraw(TRect{0, 0, q + 1, h}, src, 255, false, false, false, TRect{lo, 0, hi, h});
    if (q + 1 < w) Out()->Draw(q + 1, 0, false, false, false, TRect{q + 1, 0, w, h}, src);
  } else {
    // With Reverse the stretched area is [c, w), anchored on the right, and the part left of it is
    // copied through.
    const int c = w - q - 1;
    Out()->StretchDraw(TRect{c, 0, w, h}, src, 255, false, false, false, TRect{lo, 0, hi, h});
    if (c > 0) Out()->Draw(0, 0, false, false, false, TRect{0, 0, c, h}, src);
  }
}

void TWipeSudareV::StripOf(int q, int& lo, int& hi) const {
  lo = Reverse ? Height() - q - 1 : q;
  hi = lo + 1;
}

// This is the vertical form of the rubber strip: g is computed the same way and the strip is
// clipped to Height.
void TWipeRubberV::StripOf(int q, int& lo, int& hi) const {
  const double half = Duration / 2.0;
  const int g = std::max(1, RoundHalfAway(std::fabs(Elapsed - half) * (q / 2.0) / half));
  lo = Reverse ? Height() - q - 1 : std::max(0, q - g);
  hi = std::min(Height(), lo + g);
}

void TWipeSudareV::Compose() {
  const int w = Width(), h = Height();
  // This is the vertical form of the horizontal sudare: rows replace columns, and the new picture
  // is used once q reaches h.
  int q = int((2 * int64_t(h) - 1) * Elapsed / Duration);
  TCustomDIBX* src = Old();
  if (q >= h) {
    src = New();
    q = 2 * h - q - 1;
  }
  int lo, hi;
  StripOf(q, lo, hi);
  if (!Reverse) {
    Out()->StretchDraw(TRect{0, 0, w, q + 1}, src, 255, false, false, false, TRect{0, lo, w, hi});
    if (q + 1 < h) Out()->Draw(0, q + 1, false, false, false, TRect{0, q + 1, w, h}, src);
  } else {
    const int c = h - q - 1;
    Out()->StretchDraw(TRect{0, c, w, h}, src, 255, false, false, false, TRect{0, lo, w, hi});
    if (c > 0) Out()->Draw(0, 0, false, false, false, TRect{0, 0, w, c}, src);
  }
}

// ---------------------------------------------------------------- small and big

void TWipeSmall::Compose() {
  const int w = Width(), h = Height();
  const double p = double(Elapsed) / Duration;
  // Zoom falls from about 255 towards 0; the - 1 makes it reach 0 at the last tick. Example:
  // Duration = 1000, Elapsed = 500 gives 127. The angle grows linearly to param_[0] and is negated
  // when Reverse.
  const int zoom = RoundHalfAway(double(Duration - Elapsed - 1) / Duration * 255);
  const int angle = RoundHalfAway((Reverse ? -double(param_[0]) : double(param_[0])) * p);
  // The new picture is the background, and the old one is drawn shrinking and turning over it
  // around the centre.
  Out()->Assign(New());
  Out()->DrawRotate(w / 2, h / 2, 255, false, false, false, angle, h / 2, w / 2, Whole(), Old(), zoom, zoom);
}

void TWipeBig::Compose() {
  const int w = Width(), h = Height();
  const double p = double(Elapsed) / Duration;
  // This is the inverse of small: the old picture stays as the background, and the new one grows
  // from zoom 0 to 255 while its angle unwinds to 0.
  const int zoom = RoundHalfAway(p * 255);
  const double rest = double(Duration - Elapsed - 1) / Duration;
  const int angle = RoundHalfAway((Reverse ? -double(param_[0]) : double(param_[0])) * rest);
  Out()->Assign(Old());
  Out()->DrawRotate(w / 2, h / 2, 255, false, false, false, angle, h / 2, w / 2, Whole(), New(), zoom, zoom);
}

// ---------------------------------------------------------------- ripple

TWipeRipple::TWipeRipple(TCustomDIBX* output, TCustomDIBX* old_picture, TCustomDIBX* new_picture)
    : TCustomWipe(output, old_picture, new_picture) {
  const int w = Width(), h = Height(), cx = w / 2, cy = h / 2;
  // The tables cover a single quadrant of absolute offsets from the centre, wide enough for the
  // longer side. Example: w = 640 gives cx = 320 and qw_ = 321; an empty picture gives 0.
  qw_ = w > 0 ? std::max(cx, w - 1 - cx) + 1 : 0;
  qh_ = h > 0 ? std::max(cy, h - 1 - cy) + 1 : 0;
  const size_t n = size_t(qw_) * size_t(qh_);
  r_.resize(n);
  cos_.resize(n);
  sin_.resize(n);
  for (int ay = 0; ay < qh_; ++ay)
    for (int ax = 0; ax < qw_; ++ax) {
      const size_t i = size_t(ay) * size_t(qw_) + size_t(ax);
      // Each entry holds the rounded distance and the unit ray in 16.16 fixed point; the centre
      // gets 0 for both parts.
      const double d = std::sqrt(double(ax) * ax + double(ay) * ay);
      r_[i] = RoundHalfAway(d);
      cos_[i] = d > 0 ? RoundHalfAway(65536.0 * ax / d) : 0;
      sin_[i] = d > 0 ? RoundHalfAway(65536.0 * ay / d) : 0;
    }
  // The ring is two thirds of the smaller half-size. Example: 640x480 gives 2 * 240 / 3 = 160.
  ring_ = 2 * std::min(w / 2, h / 2) / 3;
  BuildProfile();
}

void TWipeRipple::SetParam(int index, int32_t value) {
  TCustomWipe::SetParam(index, value);
  if (index == 0) BuildProfile();
}

void TWipeRipple::BuildProfile() {
  // The profile is a sawtooth of four teeth across the ring, each rising from 0 towards param_[0].
  // Example: ring_ = 160 gives quarter = 40 and profile[i] = (i % 40) * param_[0] / 40. A ring
  // under 4 pixels leaves a single zero or all zeros, so that index 0 is always valid.
  profile_.assign(size_t(std::max(ring_, 1)), 0);
  const int32_t quarter = ring_ / 4;
  if (quarter <= 0) return;
  for (int32_t i = 0; i < ring_; ++i) profile_[size_t(i)] = int32_t(int64_t(i % quarter) * param_[0] / quarter);
}

namespace {

// Pixel copies of a fixed size, so that the compiler moves them as one word.
template <int B>
inline void CopyPixel(uint8_t* d, const uint8_t* s) {
  std::memcpy(d, s, B);
}

// Each output row splits into the part the front has not reached (old), the ring (new
// sampled along the ray) and the part inside the ring (new): the distance grows with the
// horizontal offset, so the borders are found by search in the quadrant row.
template <int B>
void RippleRows(int qw, const int32_t* rt, const int32_t* ct, const int32_t* st, const int32_t* profile,
                int64_t L, int64_t front, const Pixels& o, const Pixels& a, const Pixels& b, int width,
                int height) {
  const int cx = width / 2, cy = height / 2;
  for (int y = 0; y < height; ++y) {
    const int ay = std::abs(y - cy), sy = y >= cy ? 1 : -1;
    const int32_t* rrow = rt + size_t(ay) * size_t(qw);
    // ax < inner: inside the ring; inner <= ax < outer: the ring; ax >= outer: old.
    const int inner = int(std::lower_bound(rrow, rrow + qw, front - L + 1) - rrow);
    const int outer = int(std::upper_bound(rrow, rrow + qw, front) - rrow);
    uint8_t* orow = o.Row(y);
    const uint8_t* arow = a.Row(y);
    const uint8_t* brow = b.Row(y);
    auto copy = [&](const uint8_t* src, int x0, int x1) {
      x0 = std::max(x0, 0);
      x1 = std::min(x1, width);
      if (x1 > x0) std::memcpy(orow + ptrdiff_t(x0) * B, src + ptrdiff_t(x0) * B, size_t(x1 - x0) * B);
    };
    auto ring = [&](int x, int ax, int sx) {
      const size_t i = size_t(ay) * size_t(qw) + size_t(ax);
      const int64_t r = rt[i];
      // Within the ring, r + L - 1 - front lies in [0, L - 1]. Example: front = 200, L = 160, r =
      // 41 gives 0, and r = 200 gives 159.
      const int64_t rr = r + profile[r + (L - 1) - front];
      // The new picture is sampled along the same ray at the displaced radius; a sample off the
      // picture falls back to the new pixel in place.
      const int64_t px = cx + sx * ((rr * ct[i]) >> 16), py = cy + sy * ((rr * st[i]) >> 16);
      const uint8_t* src = px >= 0 && px < width && py >= 0 && py < height ? b.Row(int(py)) + ptrdiff_t(px) * B
                                                                          : brow + ptrdiff_t(x) * B;
      CopyPixel<B>(orow + ptrdiff_t(x) * B, src);
    };
    // Right of the centre (ax = x - cx), then left (ax = cx - x).
    copy(brow, cx, cx + inner);
    for (int ax = inner; ax < outer && cx + ax < width; ++ax) ring(cx + ax, ax, 1);
    copy(arow, cx + outer, width);
    // The left side starts at ax = 1 (max(inner, 1) below), so the centre column drawn by the
    // right side is not drawn twice.
    copy(brow, cx - inner + 1, cx);
    for (int ax = std::max(inner, 1); ax < outer && cx - ax >= 0; ++ax) ring(cx - ax, ax, -1);
    copy(arow, 0, cx - outer + 1);
  }
}

}  // namespace

void TWipeRipple::Compose() {
  const int w = Width(), h = Height();
  const int64_t L = ring_;
  // full is the distance from the centre to a corner; front runs from 0 to full + L, so the ring
  // ends wholly outside. Example: 640x480 gives full = 400 and a last front of 560.
  const int64_t full = RoundHalfAway(std::sqrt((h / 2.0) * (h / 2.0) + (w / 2.0) * (w / 2.0)));
  const int64_t front = int64_t(Elapsed) * (full + L) / Duration;
  Pixels o(Out()), a(Old()), b(New());
  // If any surface cannot be reached, nothing is drawn this tick.
  if (!o.base || !a.base || !b.base) return;
  const int32_t *rt = r_.data(), *ct = cos_.data(), *st = sin_.data(), *pr = profile_.data();
  // The pixel size picks a fixed-size copy; any size other than 2, 3 or 4 is handled as 1 byte.
  switch (o.bytes) {
    case 4: RippleRows<4>(qw_, rt, ct, st, pr, L, front, o, a, b, w, h); break;
    case 3: RippleRows<3>(qw_, rt, ct, st, pr, L, front, o, a, b, w, h); break;
    case 2: RippleRows<2>(qw_, rt, ct, st, pr, L, front, o, a, b, w, h); break;
    default: RippleRows<1>(qw_, rt, ct, st, pr, L, front, o, a, b, w, h); break;
  }
}

// ---------------------------------------------------------------- twist

void TWipeTwistH::Compose() {
  const int w = Width(), h = Height();
  const double pi = std::numbers::pi;
  // The phase runs from 0 to 3π/2, and each row starts turning up to π/2 later. The last row
  // therefore still reaches π by the end.
  const double phi = double(Elapsed) * (3 * pi / 2) / Duration;
  Out()->Assign(Old());
  for (int y = 0; y < h; ++y) {
    const int yy = Reverse ? h - y - 1 : y;
    const double e = phi - double(yy) / h * (pi / 2);
    if (e < 0) continue;
    if (e >= pi) {
      Out()->Draw(0, y, false, false, false, TRect{0, y, w, y + 1}, New());
      continue;
    }
    // A turning row is cleared to 0 and then drawn with width |cos e| * w, centred. Example: w =
    // 640, e = π/3 gives len = 320 and left = 160. Positive cos shows the old face, negative cos
    // shows the new one.
    Out()->FillRect(TRect{0, y, w, y + 1}, 0);
    const double c = std::cos(e);
    const int len = std::abs(RoundHalfAway(c * w));
    if (len <= 0) continue;
    const int left = (w - len) / 2;
    Out()->StretchDraw(TRect{left, y, left + len, y + 1}, c > 0 ? Old() : New(), 255, false, false, false,
                       TRect{0, y, w, y + 1});
  }
}

void TWipeTwistV::Compose() {
  const int w = Width(), h = Height();
  const double pi = std::numbers::pi;
  const double phi = double(Elapsed) * (3 * pi / 2) / Duration;
  // Per column: 0 keeps old, 1 takes new, 2 is a stretched strip [top, top + len) of src.
  struct Column {
    uint8_t mode;
    const Pixels* src;
    int top, len;
    int64_t step;
  };
  Pixels o(Out()), a(Old()), b(New());
  if (!o.base || !a.base || !b.base) return;
  // Each column's mode, strip and step are worked out once here, so the row loop below only copies
  // pixels.
  std::vector<Column> cols(static_cast<size_t>(w));
  for (int x = 0; x < w; ++x) {
    const int xx = Reverse ? w - x - 1 : x;
    const double e = phi - double(xx) / w * (pi / 2);
    Column& c = cols[size_t(x)];
    c = Column{0, &a, 0, 0, 0};
    if (e < 0) continue;
    if (e >= pi) {
      c.mode = 1;
      continue;
    }
    const double cs = std::cos(e);
    c.mode = 2;
    c.len = std::abs(RoundHalfAway(cs * h));
    c.top = (h - c.len) / 2;
    c.src = cs > 0 ? &a : &b;
    // The step is h / len in 16.16. Example: h = 480, len = 240 gives 131072, so y - top = 10
    // samples source row 20; the result is capped at h - 1.
    c.step = c.len > 0 ? StretchStep(h, c.len) : 0;
  }
  // The generic lambda takes the pixel size as a type, so CopyPixel gets a compile-time size.
  auto rows = [&](auto bytes_tag) {
    constexpr int B = decltype(bytes_tag)::value;
    for (int y = 0; y < h; ++y) {
      uint8_t* d = o.Row(y);
      const uint8_t* arow = a.Row(y);
      const uint8_t* brow = b.Row(y);
      for (int x = 0; x < w; ++x) {
        const Column& c = cols[size_t(x)];
        uint8_t* px = d + ptrdiff_t(x) * B;
        if (c.mode == 0) {
          CopyPixel<B>(px, arow + ptrdiff_t(x) * B);
        } else if (c.mode == 1) {
          CopyPixel<B>(px, brow + ptrdiff_t(x) * B);
        } else if (y < c.top || y >= c.top + c.len) {
          std::memset(px, 0, B);
        } else {
          const int64_t sy = std::min<int64_t>((int64_t(y - c.top) * c.step) >> 16, h - 1);
          CopyPixel<B>(px, c.src->Row(int(sy)) + ptrdiff_t(x) * B);
        }
      }
    }
  };
  switch (o.bytes) {
    case 4: rows(std::integral_constant<int, 4>{}); break;
    case 3: rows(std::integral_constant<int, 3>{}); break;
    case 2: rows(std::integral_constant<int, 2>{}); break;
    default: rows(std::integral_constant<int, 1>{}); break;
  }
}

// ---------------------------------------------------------------- crack (chip fall)

void TWipeCrack::SetParam(int index, int32_t value) {
  // Parameter 1 is the delay in steps between successive chips and is kept non-negative; a new
  // parameter 0 rebuilds the chips.
  if (index == 1) value = std::max(value, 0);
  TCustomWipe::SetParam(index, value);
  if (index == 0) MakeChips();
}

void TWipeCrack::MakeChips() {
  const int w = Width(), h = Height();
  // Chips are at least 16 pixels square, and the grid is rounded up so that the edges are covered.
  // Example: 640x480 at 16 gives 40x30 chips.
  side_ = std::max(16, param_[0]);
  const int cols = (w + side_ - 1) / side_, rows = (h + side_ - 1) / side_;
  std::vector<int32_t> order(size_t(cols) * size_t(rows));
  for (size_t i = 0; i < order.size(); ++i) order[i] = int32_t(i);
  // The chip order is shuffled by swapping each place with an earlier one picked by WipeRandom.
  for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[size_t(WipeRandom(int32_t(i)))]);
  chips_.clear();
  for (int32_t c : order) {
    TWipeCrackDraw chip;
    chip.X = (c % cols) * side_;
    chip.Y = (c / cols) * side_;
    chip.Drift = WipeRandom(200) - 100;
    chips_.push_back(chip);
  }
  fall_ = 0;
  while ((5 * int64_t(fall_) * fall_ - 1500 * int64_t(fall_)) / 1000 < h) ++fall_;
}

void TWipeCrack::Compose() {
  Out()->Assign(New());
  const int64_t p2 = param_[1];
  const int64_t n = int64_t(chips_.size());
  if (n == 0) return;
  // The last chip starts at (n - 1) * p2 steps and reaches fall_ at Duration. The product is done
  // in 128 bits so that it cannot overflow. Example: n = 1200, p2 = 2, fall_ = 495 gives 2893
  // steps in all.
  const int64_t b = int64_t(__int128(Elapsed) * (fall_ + __int128(n - 1) * p2) / Duration);
  // Chips still in place first, then the moving ones over them.
  for (int pass = 0; pass < 2; ++pass)
    for (int64_t j = 0; j < n; ++j) {
      const TWipeCrackDraw& c = chips_[size_t(j)];
      // s is chip j's own step; a negative value means the chip has not started moving.
      const int64_t s = b - j * p2;
      const TRect sr{c.X, c.Y, c.X + side_, c.Y + side_};
      if (s < 0) {
        if (pass == 0) Out()->Draw(c.X, c.Y, false, false, false, sr, Old());
        continue;
      }
      // From its fall time on a chip is below the picture for good.
      if (pass == 0 || s >= fall_) continue;
      const int64_t y = c.Y + (5 * s * s - 1500 * s) / 1000;
      if (y >= Height()) continue;
      // The drift is applied per 100 steps, so sideways movement grows linearly with s.
      const int64_t x = c.X + s * c.Drift / 100;
      Out()->Draw(int(x), int(y), false, false, false, sr, Old());
    }
}

// ---------------------------------------------------------------- zoom in

void TWipeZoomin::Compose() {
  const int w = Width(), h = Height();
  // c runs from 0 to 2. In the first half the source rectangle on the old picture shrinks; in the
  // second half it grows back on the new picture.
  const double c = 2.0 * Elapsed / Duration;
  TCustomDIBX* src = c <= 1 ? Old() : New();
  const double f = c <= 1 ? 1 - c : c - 1, g = c <= 1 ? c : 2 - c;
  const int rw = std::max(1, RoundHalfAway(w * f)), rh = std::max(1, RoundHalfAway(h * f));
  // The centre the script gave may lie anywhere: worked out wide, then kept on the picture.
  const int64_t cx = w / 2 + int64_t{RoundHalfAway((double(param_[0]) - w / 2) * g)};
  const int64_t cy = h / 2 + int64_t{RoundHalfAway((double(param_[1]) - h / 2) * g)};
  const int left = int(std::clamp<int64_t>(cx - rw / 2, 0, std::max(0, w - rw)));
  const int top = int(std::clamp<int64_t>(cy - rh / 2, 0, std::max(0, h - rh)));
  Out()->StretchDraw(Whole(), src, 255, false, false, false, TRect{left, top, left + rw, top + rh});
}

}  // namespace vell
