// Transitions that blend or brighten the two pictures: fade, white, black, flash, mosaic,
// spot, mask white and black, blur white and black.
#include <algorithm>
#include <cmath>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "player/composition/wipes_kinds.h"

namespace vell {

using wipes::Format;
using wipes::Pixels;

namespace {

// Each of the low three bytes is added separately and capped at 255, so 0xF0 + 0x20 gives 0xFF;
// the top byte of the result is 0.
inline uint32_t AddSat32(uint32_t d, uint32_t v) {
  uint32_t r = 0;
  for (int sh = 0; sh < 24; sh += 8) {
    const uint32_t t = ((d >> sh) & 0xFF) + ((v >> sh) & 0xFF);
    r |= (t > 255 ? 255u : t) << sh;
  }
  return r;
}
// Each of the low three bytes is subtracted separately and floored at 0; the top byte of the
// result is 0.
inline uint32_t SubSat32(uint32_t d, uint32_t v) {
  uint32_t r = 0;
  for (int sh = 0; sh < 24; sh += 8) {
    const uint32_t a = (d >> sh) & 0xFF, b = (v >> sh) & 0xFF;
    r |= (a > b ? a - b : 0) << sh;
  }
  return r;
}

// Per-pixel composition: fn(x, y) -> {source (0 old, 1 new), grey level 0..255} then the
// grey is added (or subtracted) to the chosen source pixel.
template <class Fn>
void ComposeGrey(TCustomDIBX* out, TCustomDIBX* old_pic, TCustomDIBX* new_pic, int w, int h,
                 bool darken, Fn fn) {
  Format f(out);
  Pixels o(out), a(old_pic), b(new_pic);
  // If any of the three surfaces cannot be locked, nothing is drawn.
  if (!o.base || !a.base || !b.base) return;
  const int bytes = f.bytes;
  std::vector<uint32_t> greys(size_t(std::max(w, 0)));
  for (int y = 0; y < h; ++y) {
    uint8_t* orow = o.Row(y);
    const uint8_t* arow = a.Row(y);
    const uint8_t* brow = b.Row(y);
    if (bytes == 4) {
      // Choose the pixels and greys of the row, then add or subtract them bytewise.
      auto* d = reinterpret_cast<uint32_t*>(orow);
      const auto* s0 = reinterpret_cast<const uint32_t*>(arow);
      const auto* s1 = reinterpret_cast<const uint32_t*>(brow);
      for (int x = 0; x < w; ++x) {
        int src, g;
        fn(x, y, src, g);
        d[x] = src ? s1[x] : s0[x];
        // g must be 0..255, since it indexes the 256-entry grey table of the output's format.
        greys[size_t(x)] = f.grey[g];
      }
      int x = 0;
#ifdef __SSE2__
      // Four 32-bit pixels fill one 16-byte register. Unaligned loads and stores are used, so rows
      // need no alignment; the scalar loop after handles the last w % 4 pixels.
      for (; x + 4 <= w; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + x));
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&greys[size_t(x)]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), darken ? _mm_subs_epu8(v, g) : _mm_adds_epu8(v, g));
      }
#endif
      for (; x < w; ++x) d[x] = darken ? SubSat32(d[x], greys[size_t(x)]) : AddSat32(d[x], greys[size_t(x)]);
    } else {
      // Other depths go one pixel at a time through Format, which saturates per channel mask.
      for (int x = 0; x < w; ++x) {
        int src, g;
        fn(x, y, src, g);
        const uint32_t s = f.Read((src ? brow : arow) + ptrdiff_t(x) * bytes);
        f.Write(orow + ptrdiff_t(x) * bytes, darken ? f.Sub(s, f.grey[g]) : f.Add(s, f.grey[g]));
      }
    }
  }
}

// Separable box blur of the given radius (edges repeat the border pixel), per channel with
// truncating division.
std::unique_ptr<TDIBX> BoxBlur(TCustomDIBX* src, int radius) {
  const int w = src->Width(), h = src->Height();
  auto out = std::make_unique<TDIBX>(w, h, src->BitCount());
  out->Assign(src);
  // A radius of zero or less, or an empty picture, returns the plain copy.
  if (radius <= 0 || w <= 0 || h <= 0) return out;
  Format f(src);
  Pixels p(out.get());
  if (!p.base) return out;
  int shift[3] = {0, 0, 0};
  // The shift brings each channel down to bit 0 for summing. For a mask 0x00FF00 the shift is 8.
  for (int c = 0; c < 3; ++c) shift[c] = f.mask[c] ? __builtin_ctz(f.mask[c]) : 0;
  const int n = 2 * radius + 1;
  std::vector<uint32_t> line(size_t(std::max(w, h)));
  std::vector<uint32_t> res(line.size());
  // Each line is copied into line before any result is written back, so writes never disturb
  // values the window still needs. Results start at 0 and take only masked bits, so bits outside
  // the masks are lost.
  auto pass = [&](int count, int len, auto get, auto set) {
    for (int i = 0; i < count; ++i) {
      for (int k = 0; k < len; ++k) line[size_t(k)] = get(i, k);
      for (int k = 0; k < len; ++k) res[size_t(k)] = 0;
      for (int c = 0; c < 3; ++c) {
        const uint32_t m = f.mask[c];
        if (!m) continue;
        auto ch = [&](int k) -> uint32_t { return (line[size_t(std::clamp(k, 0, len - 1))] & m) >> shift[c]; };
        uint32_t sum = 0;
        for (int k = -radius; k <= radius; ++k) sum += ch(k);
        // A sliding sum: after pixel k is written, the pixel entering at k+radius+1 is added and
        // the one leaving at k-radius removed. With radius 1 and values 3, 6, 9, k=0 gives
        // (3+3+6)/3 = 4, then k=1 gives (3+6+9)/3 = 6.
        for (int k = 0; k < len; ++k) {
          res[size_t(k)] |= ((sum / uint32_t(n)) << shift[c]) & m;
          sum += ch(k + radius + 1);
          sum -= ch(k - radius);
        }
      }
      for (int k = 0; k < len; ++k) set(i, k, res[size_t(k)]);
    }
  };
  const int bytes = f.bytes;
  // The first pass blurs the h rows and the second the w columns of the row-blurred result.
  pass(h, w, [&](int y, int x) { return f.Read(p.Row(y) + ptrdiff_t(x) * bytes); },
       [&](int y, int x, uint32_t v) { f.Write(p.Row(y) + ptrdiff_t(x) * bytes, v); });
  pass(w, h, [&](int x, int y) { return f.Read(p.Row(y) + ptrdiff_t(x) * bytes); },
       [&](int x, int y, uint32_t v) { f.Write(p.Row(y) + ptrdiff_t(x) * bytes, v); });
  return out;
}

}  // namespace

// ---------------------------------------------------------------- fade

void TWipeFade::Compose() {
  Out()->Assign(Old());
  const int64_t t = Elapsed, d = Duration;
  // Since Elapsed < Duration, the alpha runs from 0 up to at most 255. r falls to 0 at the last
  // step, so the new picture starts offset by the parameters and slides to 0,0. With d=10, t=0
  // gives alpha 0 and r 0.9, and t=9 gives alpha 230 and r 0.
  const int a = int(t * 256 / d);
  const double r = double(d - t - 1) / double(d);
  const int x = wipes::RoundHalfAway(r * param_[0]), y = wipes::RoundHalfAway(r * param_[1]);
  Out()->DrawAlpha(x, y, a, false, false, false, Whole(), New());
}

// ---------------------------------------------------------------- white, black, flash

void TWipeWhite::Compose() {
  Format f(Out());
  // a runs over 0..510. The first half shows the old picture with grey rising to 255; the second
  // shows the new one with grey 511-a falling back. With Duration 100, Elapsed 50 gives a=255, and
  // 51 gives a=260, grey 251. Darken() picks subtracting (toward black) over adding.
  const int a = int(int64_t(Elapsed) * 511 / Duration);
  Out()->Assign(a < 256 ? Old() : New());
  const uint32_t v = f.grey[a < 256 ? a : 511 - a];
  if (Darken()) Out()->SubRect(Whole(), v);
  else Out()->AddRect(Whole(), v);
}

void TWipeFlash::Compose() {
  Format f(Out());
  // b stays at most 254 because Elapsed < Duration, so the added white falls from 255 to no less
  // than 1.
  const int b = int(int64_t(Elapsed) * 255 / Duration);
  Out()->Assign(New());
  Out()->AddRect(Whole(), f.grey[255 - b]);
}

// ---------------------------------------------------------------- mosaic

void TWipeMosaic::Compose() {
  const int W = Width(), H = Height();
  // b runs over 0..1022. s falls from 263 at b=0 to 24 at b=510, then climbs back to 263 at
  // b=1022, so the blocks grow and then shrink. With W=640, s=263 gives a buffer 164 wide and s=24
  // gives 15.
  const int b = int(int64_t(Elapsed) * 1023 / Duration);
  int s;
  if (b < 512) s = 263 - (b / 2) * 15 / 16;
  else s = ((b - 512) / 2) * 15 / 16 + 24;
  const int w = std::max(1, (W / 4) * s / 256), h = std::max(1, (H / 4) * s / 256);
  if (buffer_.Width() != w || buffer_.Height() != h || buffer_.BitCount() != Out()->BitCount())
    buffer_.SetSize(w, h, Out()->BitCount());
  const TRect small{0, 0, w, h};
  buffer_.StretchDraw(small, b < 768 ? Old() : New(), 255, false, false, false, Whole());
  // From 256 to 511 the new picture is blended in with alpha 0..63; from 512 to 767 with 64..255;
  // from 768 on the buffer shows only the new picture.
  if (b >= 256 && b < 512) buffer_.StretchDraw(small, New(), (b - 256) / 4, false, false, false, Whole());
  else if (b >= 512 && b < 768) buffer_.StretchDraw(small, New(), (b - 256) / 2, false, false, false, Whole());
  Out()->StretchDraw(Whole(), &buffer_, 255, false, false, false, small);
}

// ---------------------------------------------------------------- spot

void TWipeSpot::Start() {
  const int w = Width(), h = Height(), cx = w / 2, cy = h / 2;
  // full_ is the half-diagonal. Each pixel stores its rounded distance to the centre, mirrored
  // when Reverse is set so the edges go first. The cap full_+1 keeps every stored distance inside
  // the full_+2 entry tables Compose builds; the stored distances must fit uint16_t.
  full_ = wipes::RoundHalfAway(std::sqrt((h / 2.0) * (h / 2.0) + (w / 2.0) * (w / 2.0)));
  n_.resize(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double dx = x - cx, dy = y - cy;
      int n = wipes::RoundHalfAway(std::sqrt(dx * dx + dy * dy));
      if (Reverse) n = std::max(0, full_ - n);
      n_[size_t(y) * size_t(w) + size_t(x)] = uint16_t(std::min(n, full_ + 1));
    }
}

void TWipeSpot::Compose() {
  // The distance table is rebuilt when its size no longer matches, for example when Start was
  // never called.
  if (n_.size() != size_t(Width()) * size_t(Height())) Start();
  // b runs from 0 to full_+511. A pixel at distance n brightens the old picture for 256 steps,
  // then shows the new one with grey falling over 256 more. With n=100, b=300 gives the old
  // picture with grey 200, and b=400 gives the new one with grey 211.
  const int64_t b = int64_t(Elapsed) * (full_ + 512) / Duration;
  // Source and grey of every distance for this step.
  const int w = Width();
  const size_t count = size_t(full_) + 2;
  if (spot_src_.size() != count) {
    spot_src_.resize(count);
    spot_grey_.resize(count);
  }
  for (size_t k = 0; k < count; ++k) {
    const int64_t n = int64_t(k);
    if (b < n) {
      spot_src_[k] = 0;
      spot_grey_[k] = 0;
    } else if (b < n + 256) {
      spot_src_[k] = 0;
      spot_grey_[k] = uint8_t(b - n);
    } else if (b < n + 512) {
      spot_src_[k] = 1;
      spot_grey_[k] = uint8_t(n - b + 511);
    } else {
      spot_src_[k] = 1;
      spot_grey_[k] = 0;
    }
  }
  const uint8_t* src_of = spot_src_.data();
  const uint8_t* grey_of = spot_grey_.data();
  const uint16_t* nt = n_.data();
  ComposeGrey(Out(), Old(), New(), w, Height(), false, [&](int x, int y, int& src, int& g) {
    const uint16_t n = nt[size_t(y) * size_t(w) + size_t(x)];
    src = src_of[n];
    g = grey_of[n];
  });
}

// ---------------------------------------------------------------- mask white, mask black

void TWipeShadowWhite::Start() { grey_ = wipes::TiledGrey(MaskFile, Width(), Height(), Reverse != 0); }

void TWipeShadowWhite::Compose() {
  // The grey map is rebuilt when its size no longer matches, for example when Start was never
  // called.
  if (grey_.size() != size_t(Width()) * size_t(Height())) Start();
  // base runs from -256 toward 512, and a mask grey v sits at stage base+v clamped to 0..511, so
  // brighter mask pixels lead. Stages up to 255 show the old picture with level k; higher stages
  // show the new one with level 511-k. At base 0, v=200 shows the old picture with level 200.
  const int64_t base = int64_t(Elapsed) * 768 / Duration - 256;
  uint8_t src[256], level[256];
  for (int g = 0; g < 256; ++g) {
    const int64_t k = std::clamp<int64_t>(base + g, 0, 511);
    src[g] = k > 255;
    level[g] = uint8_t(k > 255 ? 511 - k : k);
  }
  const int w = Width();
  ComposeGrey(Out(), Old(), New(), w, Height(), Darken(), [&](int x, int y, int& s, int& g) {
    const uint8_t v = grey_[size_t(y) * size_t(w) + size_t(x)];
    s = src[v];
    g = level[v];
  });
}

// ---------------------------------------------------------------- blur white, blur black

void TWipeBlurWhite::Compose() {
  // The radius is a twentieth of the shorter side, 24 for 640x480. b runs over 0..638 in four
  // phases. The old picture fades into its blur; grey rises on the blurred old one in steps of 4
  // to 252; grey falls from 252 on the blurred new one; then the new blur fades to the new
  // picture, with alpha ending at 1.
  if (!blur_old_) {
    // Made at the first step, when the pictures show what they will show.
    const int radius = std::min(Width(), Height()) / 20;
    blur_old_ = BoxBlur(Old(), radius);
    blur_new_ = BoxBlur(New(), radius);
  }
  Format f(Out());
  const int b = int(int64_t(Elapsed) * 639 / Duration);
  auto grey = [&](int v) {
    if (Darken()) Out()->SubRect(Whole(), f.grey[v]);
    else Out()->AddRect(Whole(), f.grey[v]);
  };
  if (b < 256) {
    Out()->Assign(Old());
    Out()->DrawAlpha(0, 0, b, false, false, false, Whole(), blur_old_.get());
  } else if (b < 320) {
    Out()->Assign(blur_old_.get());
    grey((b - 256) * 4);
  } else if (b < 384) {
    Out()->Assign(blur_new_.get());
    grey((383 - b) * 4);
  } else {
    Out()->Assign(New());
    Out()->DrawAlpha(0, 0, 639 - b, false, false, false, Whole(), blur_new_.get());
  }
}

}  // namespace vell
