// Every transition kind against a second, plain implementation of its rules written here:
// frames at 0, 25, 50 and 75 % of the duration (plain and reversed, default and chosen
// parameters) must match pixel for pixel. The reference works on plain 32-bit pixel arrays;
// only the rotated draw of kinds 22 and 23 uses the surface operation as its primitive.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "common/dibx.h"
#include "player/composition/wipes.h"
#include "player/composition/wipes_kinds.h"

namespace vell {
namespace {

constexpr int W = 64, H = 48;

struct Img {
  int w = W, h = H;
  std::vector<uint32_t> px = std::vector<uint32_t>(size_t(W) * H, 0);
  uint32_t& at(int x, int y) { return px[size_t(y) * size_t(w) + size_t(x)]; }
  uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
  bool in(int64_t x, int64_t y) const { return x >= 0 && y >= 0 && x < w && y < h; }
};

uint32_t Ch(uint32_t v, int c) { return (v >> (8 * c)) & 0xFF; }
uint32_t Blend(uint32_t d, uint32_t s, uint32_t a) {
  uint32_t r = 0;
  for (int c = 0; c < 3; ++c) r |= (((Ch(d, c) * (255 - a) + a * Ch(s, c)) >> 8) & 0xFF) << (8 * c);
  return r;
}
uint32_t AddGrey(uint32_t d, int g) {
  uint32_t r = 0;
  for (int c = 0; c < 3; ++c) r |= std::min<uint32_t>(255, Ch(d, c) + uint32_t(g)) << (8 * c);
  return r;
}
uint32_t SubGrey(uint32_t d, int g) {
  uint32_t r = 0;
  for (int c = 0; c < 3; ++c) r |= (Ch(d, c) > uint32_t(g) ? Ch(d, c) - uint32_t(g) : 0) << (8 * c);
  return r;
}
int Rnd(double v) { return int(std::lround(v)); }

// Nearest-neighbour stretch: step = source / destination in 16.16 (truncated), sample
// min(i * step >> 16, length - 1); a < 255 blends.
void Stretch(Img& d, int dl, int dt, int dr, int db, const Img& s, int sl, int st, int sr, int sb, int a = 255) {
  sr = std::min(sr, s.w);
  sb = std::min(sb, s.h);
  const int64_t sw = sr - sl, sh = sb - st, dw = dr - dl, dh = db - dt;
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0 || a <= 0) return;
  const int64_t kx = int64_t(double(sw) / double(dw) * 65536.0), ky = int64_t(double(sh) / double(dh) * 65536.0);
  for (int64_t j = 0; j < dh; ++j)
    for (int64_t i = 0; i < dw; ++i) {
      const int64_t x = dl + i, y = dt + j;
      if (!d.in(x, y)) continue;
      const uint32_t v = s.at(int(sl + std::min((i * kx) >> 16, sw - 1)), int(st + std::min((j * ky) >> 16, sh - 1)));
      d.at(int(x), int(y)) = a >= 255 ? v : Blend(d.at(int(x), int(y)), v, uint32_t(a));
    }
}

void Place(Img& d, const Img& s, int64_t ox, int64_t oy, int sl, int st, int sr, int sb) {
  for (int y = st; y < sb; ++y)
    for (int x = sl; x < sr; ++x)
      if (s.in(x, y) && d.in(x + ox - sl, y + oy - st)) d.at(int(x + ox - sl), int(y + oy - st)) = s.at(x, y);
}

// Output through a full-size mask: 0 old, 255 new, between a blend.
Img Masked(const Img& o, const Img& n, const std::vector<int>& m) {
  Img r;
  for (size_t i = 0; i < r.px.size(); ++i) {
    const int v = m[i];
    r.px[i] = v == 0 ? o.px[i] : v == 255 ? n.px[i] : Blend(o.px[i], n.px[i], uint32_t(v));
  }
  return r;
}
int Soft(int64_t l, int64_t e, int64_t s) { return l < e ? 0 : int(std::min<int64_t>(255, (l - e) * 255 / s)); }

struct Case {
  int kind;
  int t, d;
  bool rev;
  int p1, p2;  // applied when set_params
  bool set_params;
};

// The mask picture of the mask kinds: a 16 x 8 tile of greys.
uint8_t TileGrey(int x, int y) { return uint8_t((x * 16 + y * 37) % 256); }

Img Reference(const Case& c, const Img& o, const Img& n, TCustomWipe* w) {
  const int64_t t = c.t, D = c.d;
  const double p = double(t) / double(D);
  const bool rev = c.rev;
  int p1 = w->GetParam(0), p2 = w->GetParam(1);
  (void)p1;
  (void)p2;
  const int cx = W / 2, cy = H / 2;
  std::vector<int> m(size_t(W) * H, 0);
  auto M = [&](int x, int y) -> int& { return m[size_t(y) * W + size_t(x)]; };
  Img r = o;
  switch (c.kind) {
    case 1: {
      const int a = int(t * 256 / D);
      const double k = double(D - t - 1) / double(D);
      const int x0 = Rnd(k * p1), y0 = Rnd(k * p2);
      if (a > 0)
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x)
            if (n.in(x - x0, y - y0)) r.at(x, y) = Blend(r.at(x, y), n.at(x - x0, y - y0), uint32_t(std::min(a, 255)));
      return r;
    }
    case 2: case 3: {
      const int64_t B = p1, S = p2, l = (S + 2 * B - 2) * t / D;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const int64_t k = c.kind == 2 ? x % B : y % B;
          M(x, y) = Soft(l, rev ? 2 * (B - k - 1) : 2 * k, S);
        }
      return Masked(o, n, m);
    }
    case 4: case 5: {
      const int64_t B = p1, S = p2, len = c.kind == 4 ? W : H;
      const int64_t l = (((len + B - 1) / B + B - 2) * 16 + S) * t / D;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          int64_t k = c.kind == 4 ? x : y;
          if (rev) k = len - k - 1;
          M(x, y) = Soft(l, (k / B + k % B) * 16, S);
        }
      return Masked(o, n, m);
    }
    case 6: case 7: {
      const int len = c.kind == 6 ? W : H;
      const int a = int(len * t / D);
      const int ox = rev ? a : -a, nx = rev ? a - len : len - a;
      if (c.kind == 6) {
        Place(r, o, ox, 0, 0, 0, W, H);
        Place(r, n, nx, 0, 0, 0, W, H);
      } else {
        Place(r, o, 0, ox, 0, 0, W, H);
        Place(r, n, 0, nx, 0, 0, W, H);
      }
      return r;
    }
    case 8: case 9: case 10: {
      const int64_t B = p1, S = p2, C = (W + B - 1) / B, R = (H + B - 1) / B;
      int64_t Mx = c.kind == 9 ? 4 * C : c.kind == 10 ? 4 * R : 4 * Rnd(std::sqrt(double((R - 1) * (R - 1) + (C - 1) * (C - 1))));
      const int64_t l = (S + Mx - 4) * t / D;
      const int64_t mh = c.kind == 9 ? std::min<int64_t>(std::max<int64_t>(B, 2), H) : H;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const int64_t my = y % mh;
          const int64_t row = my / B, col = x / B;
          int64_t nn;
          if (c.kind == 9) nn = rev ? C - col - 1 : col;
          else if (c.kind == 10) nn = rev ? R - row - 1 : row;
          else {
            const int64_t rr = rev ? R - 1 - row : row, cc = rev ? C - 1 - col : col;
            nn = Rnd(std::sqrt(double(rr * rr + cc * cc)));
          }
          const int v = Soft(l, 4 * nn, S);
          if (!v) continue;
          const int64_t side = std::min(B, B * (l - 4 * nn) / S), off = (B - side) / 2;
          const int64_t ix = x % B, iy = my % B;
          if (ix >= off && ix < off + side && iy >= off && iy < off + side) M(x, y) = v;
        }
      return Masked(o, n, m);
    }
    case 11: {
      // The shuffle: state := state * 5 + seed, draw index state mod the list's size.
      uint32_t state = 0;
      std::vector<int> list(4096), rank(4096);
      for (int i = 0; i < 4096; ++i) list[size_t(i)] = i;
      for (int i = 0; i < 4096; ++i) {
        state = state * 5u + 12341u;
        const size_t k = state % list.size();
        rank[size_t(list[k])] = i;
        list.erase(list.begin() + ptrdiff_t(k));
      }
      const int64_t cnt = t * 4096 / D;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) M(x, y) = rank[size_t((y % 64) * 64 + x % 64)] < cnt ? 255 : 0;
      return Masked(o, n, m);
    }
    case 12: case 13: {
      const int a = int(t * 511 / D);
      const Img& s = a < 256 ? o : n;
      const int g = a < 256 ? a : 511 - a;
      for (size_t i = 0; i < r.px.size(); ++i) r.px[i] = c.kind == 12 ? AddGrey(s.px[i], g) : SubGrey(s.px[i], g);
      return r;
    }
    case 14: {
      const int b = int(t * 255 / D);
      for (size_t i = 0; i < r.px.size(); ++i) r.px[i] = AddGrey(n.px[i], 255 - b);
      return r;
    }
    case 15: {
      const int b = int(t * 1023 / D);
      const int s = b < 512 ? 263 - (b / 2) * 15 / 16 : ((b - 512) / 2) * 15 / 16 + 24;
      Img buf;
      buf.w = std::max(1, (W / 4) * s / 256);
      buf.h = std::max(1, (H / 4) * s / 256);
      buf.px.assign(size_t(buf.w) * buf.h, 0);
      Stretch(buf, 0, 0, buf.w, buf.h, b < 768 ? o : n, 0, 0, W, H);
      if (b >= 256 && b < 512) Stretch(buf, 0, 0, buf.w, buf.h, n, 0, 0, W, H, (b - 256) / 4);
      if (b >= 512 && b < 768) Stretch(buf, 0, 0, buf.w, buf.h, n, 0, 0, W, H, (b - 256) / 2);
      Stretch(r, 0, 0, W, H, buf, 0, 0, buf.w, buf.h);
      return r;
    }
    case 16: case 17: case 32: case 33: {
      const bool horiz = c.kind == 16 || c.kind == 32;
      const int len = horiz ? W : H;
      int q = int((2 * int64_t(len) - 1) * t / D);
      const Img* src = &o;
      if (q >= len) {
        src = &n;
        q = 2 * len - q - 1;
      }
      int lo, hi;
      if (c.kind == 16 || c.kind == 17) {
        lo = rev ? len - q - 1 : q;
        hi = lo + 1;
      } else {
        const int g = std::max(1, Rnd(std::fabs(double(t) - D / 2.0) * (q / 2.0) / (D / 2.0)));
        lo = rev ? len - q - 1 : std::max(0, q - g);
        hi = std::min(len, lo + g);
      }
      const int dlo = rev ? len - q - 1 : 0, dhi = rev ? len : q + 1;
      r = *src;  // columns outside the stretched range are copied in place
      if (horiz) Stretch(r, dlo, 0, dhi, H, *src, lo, 0, hi, H);
      else Stretch(r, 0, dlo, W, dhi, *src, 0, lo, W, hi);
      return r;
    }
    case 18: {
      const int full = Rnd(std::sqrt((H / 2.0) * (H / 2.0) + (W / 2.0) * (W / 2.0)));
      const int64_t b = t * (full + 512) / D;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          int64_t nn = Rnd(std::hypot(double(x - cx), double(y - cy)));
          if (rev) nn = full - nn;
          uint32_t v;
          if (b < nn) v = o.at(x, y);
          else if (b < nn + 256) v = AddGrey(o.at(x, y), int(b - nn));
          else if (b < nn + 512) v = AddGrey(n.at(x, y), int(nn - b + 511));
          else v = n.at(x, y);
          r.at(x, y) = v;
        }
      return r;
    }
    case 19: case 20: case 21: {
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          int g = TileGrey(x % 16, y % 8);
          if (rev) g = 255 - g;
          if (c.kind == 19) {
            M(x, y) = int(std::clamp<int64_t>(t * 512 / D + g - 256, 0, 255));
            continue;
          }
          const int64_t k = std::clamp<int64_t>(t * 768 / D + g - 256, 0, 511);
          const uint32_t s = k <= 255 ? o.at(x, y) : n.at(x, y);
          const int gv = int(k <= 255 ? k : 511 - k);
          r.at(x, y) = c.kind == 20 ? AddGrey(s, gv) : SubGrey(s, gv);
        }
      return c.kind == 19 ? Masked(o, n, m) : r;
    }
    case 24: {
      const int L = 2 * std::min(W / 2, H / 2) / 3, quarter = L / 4;
      std::vector<int> P(size_t(L), 0);
      for (int i = 0; i < L; ++i) P[size_t(i)] = quarter ? (i % quarter) * p1 / quarter : 0;
      const int64_t F = t * (Rnd(std::sqrt((H / 2.0) * (H / 2.0) + (W / 2.0) * (W / 2.0))) + L) / D;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const int ax = std::abs(x - cx), ay = std::abs(y - cy);
          const double dist = std::sqrt(double(ax * ax + ay * ay));
          const int64_t rr = Rnd(dist);
          const int64_t k = rr + (L - 1) - F;
          if (k > L - 1) continue;  // old
          r.at(x, y) = n.at(x, y);
          if (k < 0) continue;
          const int64_t c16 = dist > 0 ? Rnd(65536.0 * ax / dist) : 0, s16 = dist > 0 ? Rnd(65536.0 * ay / dist) : 0;
          const int64_t ox = ((rr + P[size_t(k)]) * c16) >> 16, oy = ((rr + P[size_t(k)]) * s16) >> 16;
          const int64_t sx = x >= cx ? cx + ox : cx - ox, sy = y >= cy ? cy + oy : cy - oy;
          if (n.in(sx, sy)) r.at(x, y) = n.at(int(sx), int(sy));
        }
      return r;
    }
    case 25: case 26: {
      // Box blur of radius min(W, H) / 20, horizontal then vertical, border pixels repeated.
      const int rad = std::min(W, H) / 20;
      auto blur = [&](const Img& s) {
        Img a = s, b = s;
        for (int pass = 0; pass < 2; ++pass) {
          const Img& from = pass == 0 ? s : a;
          Img& to = pass == 0 ? a : b;
          for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
              uint32_t v = 0;
              for (int ch = 0; ch < 3; ++ch) {
                uint32_t sum = 0;
                for (int k = -rad; k <= rad; ++k)
                  sum += pass == 0 ? Ch(from.at(std::clamp(x + k, 0, W - 1), y), ch)
                                   : Ch(from.at(x, std::clamp(y + k, 0, H - 1)), ch);
                v |= (sum / uint32_t(2 * rad + 1)) << (8 * ch);
              }
              to.at(x, y) = v;
            }
        }
        return b;
      };
      const Img bo = blur(o), bn = blur(n);
      const int b = int(t * 639 / D);
      auto grey = [&](uint32_t v, int g) { return c.kind == 25 ? AddGrey(v, g) : SubGrey(v, g); };
      for (size_t i = 0; i < r.px.size(); ++i) {
        if (b < 256) r.px[i] = b > 0 ? Blend(o.px[i], bo.px[i], uint32_t(b)) : o.px[i];
        else if (b < 320) r.px[i] = grey(bo.px[i], (b - 256) * 4);
        else if (b < 384) r.px[i] = grey(bn.px[i], (383 - b) * 4);
        else r.px[i] = Blend(n.px[i], bn.px[i], uint32_t(639 - b));
      }
      return r;
    }
    case 27: case 28: {
      const bool horiz = c.kind == 27;
      const int len = horiz ? H : W, across = horiz ? W : H;
      const double pi = std::numbers::pi;
      const double phi = double(t) * (3 * pi / 2) / double(D);
      for (int i = 0; i < len; ++i) {
        const int ii = rev ? len - i - 1 : i;
        const double e = phi - double(ii) / len * (pi / 2);
        if (e < 0) continue;
        for (int k = 0; k < across; ++k) {
          const int x = horiz ? k : i, y = horiz ? i : k;
          r.at(x, y) = e >= pi ? n.at(x, y) : 0;
        }
        if (e >= pi) continue;
        const double cs = std::cos(e);
        const int strip = std::abs(Rnd(cs * across));
        const int lo = (across - strip) / 2;
        if (horiz) Stretch(r, lo, i, lo + strip, i + 1, cs > 0 ? o : n, 0, i, W, i + 1);
        else Stretch(r, i, lo, i + 1, lo + strip, cs > 0 ? o : n, i, 0, i + 1, H);
      }
      return r;
    }
    case 29: {
      auto* crack = dynamic_cast<TWipeCrack*>(w);
      const auto& chips = crack->Chips();
      const int side = std::max(16, p1);
      int64_t fall = 0;
      while ((5 * fall * fall - 1500 * fall) / 1000 < H) ++fall;
      const int64_t q2 = std::max(0, p2), cnt = int64_t(chips.size());
      EXPECT_EQ(cnt, int64_t(((W + side - 1) / side) * ((H + side - 1) / side)));
      const int64_t b = t * (fall + (cnt - 1) * q2) / D;
      r = n;
      for (int pass = 0; pass < 2; ++pass)
        for (int64_t j = 0; j < cnt; ++j) {
          const auto& ch = chips[size_t(j)];
          const int64_t s = b - j * q2;
          if ((s < 0) != (pass == 0)) continue;
          int64_t x = ch.X, y = ch.Y;
          if (s >= 0) {
            x += s * ch.Drift / 100;
            y += (5 * s * s - 1500 * s) / 1000;
            if (y >= H) continue;
          }
          Place(r, o, x, y, ch.X, ch.Y, ch.X + side, ch.Y + side);
        }
      return r;
    }
    case 30: {
      const double cc = 2.0 * double(t) / double(D);
      const Img& s = cc <= 1 ? o : n;
      const double f = cc <= 1 ? 1 - cc : cc - 1, g = cc <= 1 ? cc : 2 - cc;
      const int rw = std::max(1, Rnd(W * f)), rh = std::max(1, Rnd(H * f));
      const int zx = W / 2 + Rnd((p1 - W / 2) * g), zy = H / 2 + Rnd((p2 - H / 2) * g);
      const int left = std::clamp(zx - rw / 2, 0, W - rw), top = std::clamp(zy - rh / 2, 0, H - rh);
      Stretch(r, 0, 0, W, H, s, left, top, left + rw, top + rh);
      return r;
    }
    case 31: case 34: case 35: {
      // Directions in 1/2^24 turns from straight up, clockwise.
      const int64_t T = int64_t(1) << 24;
      auto mod = [&](int64_t v) { return ((v % T) + T) % T; };
      auto floordiv = [](int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
      const int64_t start = mod(floordiv(int64_t(p1) * T, 360));
      const int64_t open = t * T / D;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          double turn = std::atan2(double(x - cx), double(cy - y)) / (2 * std::numbers::pi);
          if (turn < 0) turn += 1;
          const int64_t u = std::clamp<int64_t>(int64_t(std::floor(turn * double(T))), 0, T - 1);
          auto dist = [&](int64_t centre) { return std::llabs(mod(u - centre + T / 2) - T / 2); };
          bool in;
          if (c.kind == 31) in = mod(rev ? start - u : u - start) < open;
          else if (c.kind == 34) in = 2 * dist(start) < open;
          else in = 4 * dist(start - T / 4) < open || 4 * dist(start + T / 4) < open;
          M(x, y) = in ? 255 : 0;
        }
      return Masked(o, n, m);
    }
    case 36: {
      const double full = std::sqrt((W / 2.0) * (W / 2.0) + (H / 2.0) * (H / 2.0));
      const int64_t rr = Rnd(full * (rev ? double(D - t) / double(D) : p));
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const bool inside = int64_t(x - cx) * (x - cx) + int64_t(y - cy) * (y - cy) < rr * rr;
          M(x, y) = inside != rev ? 255 : 0;
        }
      return Masked(o, n, m);
    }
    case 37: case 38: {
      const int s = std::min({std::max(10, p1), W, H});
      const int cols = (W + s - 1) / s, rows = (H + s - 1) / s;
      std::vector<int> order;
      if (c.kind == 37) {
        // Walk the ring of the grid clockwise from the top-left, turning at the edges and at
        // cells already taken.
        std::vector<bool> seen(size_t(cols * rows), false);
        int x = 0, y = 0, dir = 0;
        const int dx[4] = {1, 0, -1, 0}, dy[4] = {0, 1, 0, -1};
        for (int i = 0; i < cols * rows; ++i) {
          order.push_back(y * cols + x);
          seen[size_t(y * cols + x)] = true;
          const int nx = x + dx[dir], ny = y + dy[dir];
          if (nx < 0 || ny < 0 || nx >= cols || ny >= rows || seen[size_t(ny * cols + nx)]) dir = (dir + 1) % 4;
          x += dx[dir];
          y += dy[dir];
        }
        if (rev) std::reverse(order.begin(), order.end());
      } else {
        auto* blocks = dynamic_cast<TWipeBlockCoil*>(w);
        order = std::vector<int>(blocks->Order().begin(), blocks->Order().end());
        std::vector<int> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        for (int i = 0; i < cols * rows; ++i) EXPECT_EQ(sorted[size_t(i)], i);
      }
      const int64_t last = (int64_t(order.size()) - 1) * t / D;
      for (int64_t i = 0; i <= last; ++i) {
        const int b = order[size_t(i)];
        for (int y = (b / cols) * s; y < std::min(H, (b / cols + 1) * s); ++y)
          for (int x = (b % cols) * s; x < std::min(W, (b % cols + 1) * s); ++x) M(x, y) = 255;
      }
      return Masked(o, n, m);
    }
  }
  ADD_FAILURE() << "no reference for kind " << c.kind;
  return r;
}

Img FromSurface(TCustomDIBX& s) {
  Img r;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) r.at(x, y) = s.GetPixel(x, y) & 0xFFFFFF;
  return r;
}
void ToSurface(const Img& i, TCustomDIBX& s) {
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) s.SetPixel(x, y, i.at(x, y));
}

Img OldPicture() {
  Img r;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) r.at(x, y) = uint32_t((x * 4) << 16 | (y * 5) << 8 | ((x + y) * 3 & 0xFF));
  return r;
}
Img NewPicture() {
  Img r;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) r.at(x, y) = uint32_t((255 - y * 5) << 16 | ((x * 7) & 0xFF) << 8 | (((x ^ y) * 9) & 0xFF));
  return r;
}

class WipesTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    SetWipeMaskLoader([](const std::string& name, TCustomDIBX& into) {
      if (name != "mask.png") return false;
      into.SetSize(16, 8, 32);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) into.SetPixel(x, y, TileGrey(x, y) * 0x010101u);
      return true;
    });
  }
  void TearDown() override {
    SetWipeMaskLoader(nullptr);
    SetDibxPath(DibxPath::Auto);
  }
};

// Kinds 22 and 23 need the rotated draw; the others are checked against the plain rules.
TEST_P(WipesTest, FramesMatchTheRules) {
  const int kind = GetParam();
  const Img o = OldPicture(), n = NewPicture();
  std::vector<Case> cases;
  for (int q = 0; q < 4; ++q)
    for (bool rev : {false, true}) cases.push_back(Case{kind, q * 25, 100, rev, 0, 0, false});
  // Chosen parameters for the kinds that take them.
  const std::vector<std::pair<int, int>> chosen = {{10, -6}, {7, 5}, {1, 1}, {3, 9}, {33, 2}};
  for (auto [a, b] : chosen)
    for (int q = 1; q < 4; ++q) cases.push_back(Case{kind, q * 25, 100, q == 2, a, b, true});
  cases.push_back(Case{kind, 7, 30, false, 0, 0, false});
  cases.push_back(Case{kind, 29, 30, true, 0, 0, false});
  for (const Case& c : cases) {
    TDIBX out(W, H, 32), op(W, H, 32), np(W, H, 32);
    ToSurface(o, op);
    ToSurface(n, np);
    out.Clear(0x123456);
    auto w = CreateWipe(kind, &out, &op, &np);
    ASSERT_TRUE(w);
    w->Duration = c.d;
    w->SetReverse(c.rev);
    if (c.set_params) {
      w->SetParam(0, c.p1);
      w->SetParam(1, c.p2);
    }
    w->SetMaskFile("mask.png");
    w->Start();
    w->Elapsed = c.t;
    out.ResetClip();
    ASSERT_FALSE(w->Step());
    EXPECT_EQ(out.ClipRect, (TRect{0, 0, W, H}));
    if (kind == 22 || kind == 23) continue;  // checked below
    const Img want = Reference(c, o, n, w.get());
    const Img got = FromSurface(out);
    int bad = 0, first = -1;
    for (size_t i = 0; i < want.px.size(); ++i)
      if (want.px[i] != got.px[i]) {
        if (first < 0) first = int(i);
        ++bad;
      }
    EXPECT_EQ(bad, 0) << "kind " << kind << " t=" << c.t << "/" << c.d << " rev=" << c.rev << " params "
                      << w->GetParam(0) << "," << w->GetParam(1) << " first at (" << first % W << ","
                      << first / W << ") want " << std::hex << (first >= 0 ? want.px[size_t(first)] : 0)
                      << " got " << (first >= 0 ? got.px[size_t(first)] : 0);
  }
}

INSTANTIATE_TEST_SUITE_P(AllKinds, WipesTest, ::testing::Range(1, kWipeKindCount + 1));

// Small and big: the other picture underneath, the moving one drawn rotated about the centre
// with the zoom and angle of the rules.
TEST(WipesRotate, SmallAndBig) {
  const Img o = OldPicture(), n = NewPicture();
  for (int kind : {22, 23})
    for (int t : {0, 25, 50, 75})
      for (bool rev : {false, true}) {
        TDIBX out(W, H, 32), op(W, H, 32), np(W, H, 32), want(W, H, 32);
        ToSurface(o, op);
        ToSurface(n, np);
        auto w = CreateWipe(kind, &out, &op, &np);
        w->Duration = 100;
        w->SetReverse(rev);
        w->SetParam(0, 64);
        w->Start();
        w->Elapsed = t;
        w->Step();
        const double p = t / 100.0;
        int zoom, angle;
        if (kind == 22) {
          zoom = Rnd((100 - t - 1) / 100.0 * 255);
          angle = Rnd((rev ? -64 : 64) * p);
          want.Assign(&np);
        } else {
          zoom = Rnd(p * 255);
          angle = Rnd((rev ? -64 : 64) * ((100 - t - 1) / 100.0));
          want.Assign(&op);
        }
        want.DrawRotate(W / 2, H / 2, 255, false, false, false, angle, H / 2, W / 2, TRect{0, 0, W, H},
                        kind == 22 ? &op : &np, zoom, zoom);
        EXPECT_EQ(FromSurface(out).px, FromSurface(want).px) << kind << " t=" << t;
      }
}

// The end: a step at or after the duration draws nothing and reports it.
TEST(Wipes, StepAtTheEndDrawsNothing) {
  for (int kind = 1; kind <= kWipeKindCount; ++kind) {
    TDIBX out(W, H, 32), op(W, H, 32), np(W, H, 32);
    op.Clear(0x102030);
    np.Clear(0x405060);
    out.Clear(0x777777);
    auto w = CreateWipe(kind, &out, &op, &np);
    w->Duration = 50;
    w->Start();
    for (int t : {50, 51, 1000}) {
      w->Elapsed = t;
      EXPECT_TRUE(w->Step()) << kind;
    }
    EXPECT_EQ(out.GetPixel(5, 5), 0x777777u) << kind;
    EXPECT_EQ(out.ClipRect, TRect{}) << kind;
  }
}

TEST(Wipes, CatalogueAndFactory) {
  TDIBX out(W, H, 32), op(W, H, 32), np(W, H, 32);
  EXPECT_EQ(CreateWipe(0, &out, &op, &np), nullptr);
  EXPECT_EQ(CreateWipe(39, &out, &op, &np), nullptr);
  EXPECT_EQ(CreateWipe(-1, &out, &op, &np), nullptr);
  EXPECT_STREQ(WipeInfo(38)->Identifier, "WP_BLOCKRANDOM");
  EXPECT_EQ(WipeLabel(1), "\x83\x74\x83\x46\x81\x5B\x83\x68");  // "フェード"
  // Defaults and clamps.
  auto blind = CreateWipe(2, &out, &op, &np);
  EXPECT_EQ(blind->GetParam(0), 20);
  EXPECT_EQ(blind->GetParam(1), 1);
  blind->SetParam(0, 0);
  blind->SetParam(1, -5);
  EXPECT_EQ(blind->GetParam(0), 2);
  EXPECT_EQ(blind->GetParam(1), 1);
  auto curtain = CreateWipe(4, &out, &op, &np);
  curtain->SetParam(0, 0);
  EXPECT_EQ(curtain->GetParam(0), 1);
  auto zoom = CreateWipe(30, &out, &op, &np);
  EXPECT_EQ(zoom->GetParam(0), W / 2);
  EXPECT_EQ(zoom->GetParam(1), H / 2);
  auto crack = CreateWipe(29, &out, &op, &np);
  crack->SetParam(0, 3);  // chips are at least 16 pixels
  EXPECT_EQ(static_cast<TWipeCrack*>(crack.get())->ChipSide(), 16);
  crack->SetParam(1, -4);
  EXPECT_EQ(crack->GetParam(1), 0);
}

// A missing mask picture is white: mask fade switches the whole picture at once.
TEST(Wipes, MissingMaskIsWhite) {
  TDIBX out(W, H, 32), op(W, H, 32), np(W, H, 32);
  op.Clear(0x000000);
  np.Clear(0xFFFFFF);
  auto w = CreateWipe(19, &out, &op, &np);
  w->Duration = 100;
  w->SetMaskFile("absent.qil");
  w->Start();
  w->Elapsed = 25;  // level 128 + 255 - 256 = 127 everywhere
  w->Step();
  EXPECT_EQ(out.GetPixel(0, 0), out.GetPixel(W - 1, H - 1));
  EXPECT_EQ(out.GetPixel(3, 7), 0x7E7E7Eu);
}

// The vector blending paths and the plain path give the same frames; 16-bit surfaces work.
TEST(Wipes, VectorPathsMatchThePlainPath) {
  for (int bits : {32, 16}) {
    TDIBX op(800 / 4, 600 / 4, bits), np(800 / 4, 600 / 4, bits);
    const Img o = OldPicture(), n = NewPicture();
    for (int y = 0; y < op.Height(); ++y)
      for (int x = 0; x < op.Width(); ++x) {
        op.SetPixel(x, y, uint32_t(op.ColourToPixel(COLORREF(o.at(x % W, y % H)))));
        np.SetPixel(x, y, uint32_t(np.ColourToPixel(COLORREF(n.at(x % W, y % H)))));
      }
    for (int kind = 1; kind <= kWipeKindCount; ++kind)
      for (int t : {13, 40, 77}) {
        std::vector<uint32_t> frames[2];
        for (int path = 0; path < 2; ++path) {
          SetDibxPath(path == 0 ? DibxPath::Reference : DibxPath::Auto);
          SetWipeRandom(nullptr);
          TDIBX out(op.Width(), op.Height(), bits);
          auto w = CreateWipe(kind, &out, &op, &np);
          w->Duration = 100;
          w->Start();
          w->Elapsed = t;
          w->Step();
          for (int y = 0; y < out.Height(); ++y)
            for (int x = 0; x < out.Width(); ++x) frames[path].push_back(out.GetPixel(x, y));
        }
        EXPECT_EQ(frames[0], frames[1]) << "kind " << kind << " bits " << bits << " t " << t;
      }
  }
  SetDibxPath(DibxPath::Auto);
}

}  // namespace
}  // namespace vell

namespace vell {
namespace {

// vellc wipe: single frames from two PNG pictures, the mask from a PNG, and refusals.
TEST(VellcWipe, RendersFramesAndRefusesBadInput) {
  const std::string dir = ::testing::TempDir() + "vellc_wipe_" + std::to_string(::getpid());
  ASSERT_EQ(std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str()), 0);
  TDIBX a(W, H, 32), b(W, H, 32), small(8, 8, 32), mask(16, 8, 32);
  const Img o = OldPicture(), n = NewPicture();
  ToSurface(o, a);
  ToSurface(n, b);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) mask.SetPixel(x, y, TileGrey(x, y) * 0x010101u);
  ASSERT_TRUE(SaveSurfaceToPng(a, dir + "/old.png"));
  ASSERT_TRUE(SaveSurfaceToPng(b, dir + "/new.png"));
  ASSERT_TRUE(SaveSurfaceToPng(small, dir + "/small.png"));
  ASSERT_TRUE(SaveSurfaceToPng(mask, dir + "/mask.png"));
  const std::string vellc = std::string(VELL_BIN_DIR) + "/vellc wipe ";
  auto run = [&](const std::string& args) {
    const int rc = std::system((vellc + args + " >/dev/null 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  };
  auto read = [&](const std::string& file) {
    FILE* f = std::fopen(file.c_str(), "rb");
    std::vector<uint8_t> bytes;
    if (f) {
      int c;
      while ((c = std::fgetc(f)) != EOF) bytes.push_back(uint8_t(c));
      std::fclose(f);
    }
    TDIBX s(1, 1, 32);
    EXPECT_TRUE(DecodePngIntoSurface(bytes.data(), bytes.size(), s)) << file;
    return FromSurface(s);
  };
  const std::string pics = dir + "/old.png " + dir + "/new.png ";
  // White at a quarter: old brightened by grey 127.
  ASSERT_EQ(run("12 " + pics + "--at 25 --duration 100 -o " + dir + "/w.png"), 0);
  Img want;
  for (size_t i = 0; i < want.px.size(); ++i) want.px[i] = AddGrey(o.px[i], 127);
  EXPECT_EQ(read(dir + "/w.png").px, want.px);
  // Mask fade, reversed, with the PNG mask: as the rules give.
  ASSERT_EQ(run("19 " + pics + "--at 40 --duration 100 --reverse --mask " + dir + "/mask.png -o " + dir + "/m.png"), 0);
  {
    TDIBX out(W, H, 32), op(W, H, 32), np(W, H, 32);
    ToSurface(o, op);
    ToSurface(n, np);
    SetWipeMaskLoader([](const std::string&, TCustomDIBX& into) {
      into.SetSize(16, 8, 32);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) into.SetPixel(x, y, TileGrey(x, y) * 0x010101u);
      return true;
    });
    auto w = CreateWipe(19, &out, &op, &np);
    w->Duration = 100;
    w->SetReverse(1);
    w->SetMaskFile("m");
    Case c{19, 40, 100, true, 0, 0, false};
    EXPECT_EQ(read(dir + "/m.png").px, Reference(c, o, n, w.get()).px);
    SetWipeMaskLoader(nullptr);
  }
  // At the end: the new picture. A parameter given: fade sliding in from (10, 0).
  ASSERT_EQ(run("1 " + pics + "--at 100 --duration 100 -o " + dir + "/e.png"), 0);
  EXPECT_EQ(read(dir + "/e.png").px, n.px);
  ASSERT_EQ(run("1 " + pics + "--at 50 --duration 100 --param1 10 -o " + dir + "/f.png"), 0);
  EXPECT_EQ(read(dir + "/f.png").px[size_t(10 * W + 2)], o.at(2, 10)) << "left of the sliding picture";
  ASSERT_EQ(run("36 " + pics + "--at 10 --duration 20 --frames 4 --gif " + dir + "/c.gif"), 0);
  FILE* gif = std::fopen((dir + "/c.gif").c_str(), "rb");
  ASSERT_NE(gif, nullptr);
  char sig[6] = {};
  EXPECT_EQ(std::fread(sig, 1, 6, gif), 6u);
  std::fclose(gif);
  EXPECT_EQ(std::string(sig, 6), "GIF89a");
  // Refusals.
  EXPECT_EQ(run("0 " + pics + "--at 1 --duration 2 -o " + dir + "/x.png"), 2);
  EXPECT_EQ(run("39 " + pics + "--at 1 --duration 2 -o " + dir + "/x.png"), 2);
  EXPECT_EQ(run("1 " + pics + "--at 1 --duration 0 -o " + dir + "/x.png"), 2);
  EXPECT_EQ(run("1 " + pics + "--duration 5 -o " + dir + "/x.png"), 2);
  EXPECT_EQ(run("1 " + dir + "/old.png " + dir + "/small.png --at 1 --duration 2 -o " + dir + "/x.png"), 1);
  EXPECT_EQ(run("1 " + dir + "/old.png " + dir + "/absent.png --at 1 --duration 2 -o " + dir + "/x.png"), 1);
  EXPECT_EQ(run("19 " + pics + "--at 1 --duration 2 --mask " + dir + "/absent.png -o " + dir + "/x.png"), 1);
  EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

}  // namespace
}  // namespace vell
