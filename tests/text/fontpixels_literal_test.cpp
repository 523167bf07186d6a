// The drawing of a character against the drawing steps applied literally, one pixel at a time,
// on 32-bit colour surfaces: random synthetic glyphs (full, partial and empty coverage), border
// and shadow widths, bands, run flags, colour backgrounds, text already in the mask and clips.
// The literal version below is written from the steps alone (every source pixel in scan order,
// every offset of the spread but the centre, the composite rule per pixel), never from the
// drawing code, so it checks the optimised spread and the finished-cell copies alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "common/dibx.h"
#include "player/text/fontpixels.h"
#include "tests/text/fake_glyphs.h"

namespace vell {
namespace {

using testing_glyphs::FakeGlyph;
using testing_glyphs::FakeRasteriser;

struct Literal {
  TDIBX& colour;
  TDIBX& mask;
  TRect drawn;

  static bool InClip(TDIBX& s, int x, int y) {
    const TRect c = s.DrawableRect();
    return x >= std::max(0, c.Left) && y >= std::max(0, c.Top) && x < std::min(c.Right, s.Width()) &&
           y < std::min(c.Bottom, s.Height());
  }
  void SetColour(int x, int y, uint32_t v) {
    if (InClip(colour, x, y)) colour.SetPixel(x, y, v);
  }
  void SetMask(int x, int y, uint32_t v) {
    if (InClip(mask, x, y)) mask.SetPixel(x, y, v);
  }
  uint32_t Mask(int x, int y) { return InClip(mask, x, y) ? mask.GetPixel(x, y) : 0; }
  static uint32_t Mix(uint32_t p, uint32_t q, uint32_t a) {
    uint32_t out = 0;
    for (int sh = 0; sh <= 16; sh += 8) {
      const uint32_t pc = (p >> sh) & 0xFF, qc = (q >> sh) & 0xFF;
      out |= (((a * pc + (255 - a) * qc) >> 8) & 0xFF) << sh;
    }
    return out;
  }
  void Composite(int x, int y, uint32_t k, uint32_t c) {
    if (k == 255) {
      SetColour(x, y, c);
      SetMask(x, y, 255);
      return;
    }
    const uint32_t m = Mask(x, y);
    const uint32_t m2 = m + k * (255 - m) / 255;
    const uint32_t s = m2 == 0 ? 255 : k * 255 / m2;
    SetMask(x, y, m2);
    if (InClip(colour, x, y)) colour.SetPixel(x, y, Mix(c, colour.GetPixel(x, y), s));
  }
  void Band(int left, int top, int width, int height, uint32_t c) {
    const TRect r = Bounds(left, top, width, height);
    if (r.Empty()) return;
    for (int y = r.Top; y < r.Bottom; ++y)
      for (int x = r.Left; x < r.Right; ++x) SetColour(x, y, c), SetMask(x, y, 255);
    drawn = Rect(std::min(drawn.Left, r.Left), std::min(drawn.Top, r.Top), std::max(drawn.Right, r.Right),
                 std::max(drawn.Bottom, r.Bottom));
  }
  void MaskBand(int left, int top, int width, int height) {
    const TRect r = Bounds(left, top, width, height);
    if (r.Empty()) return;
    for (int y = r.Top; y < r.Bottom; ++y)
      for (int x = r.Left; x < r.Right; ++x) SetMask(x, y, 255);
    drawn = Rect(std::min(drawn.Left, r.Left), std::min(drawn.Top, r.Top), std::max(drawn.Right, r.Right),
                 std::max(drawn.Bottom, r.Bottom));
  }
  void Spread(const TFontPixel& px, int ox, int oy, int w, uint32_t c) {
    for (int y = 0; y < px.Height; ++y)
      for (int x = 0; x < px.Width; ++x) {
        const uint32_t k = px.At(x, y);
        if (k == 0) continue;
        for (int dy = -w; dy <= w; ++dy)
          for (int dx = -w; dx <= w; ++dx) {
            if (dx == 0 && dy == 0) continue;
            const int tx = ox + x + dx, ty = oy + y + dy;
            if (InClip(colour, tx, ty)) Composite(tx, ty, k, c);
          }
      }
  }

  TRect Draw(const TFontPixel& px, const platform::AbcWidths& abc, uint32_t sc, uint32_t bc, uint32_t tc, bool last,
             bool first, int d, int w, const TRect& cell) {
    const int L = cell.Left, T = cell.Top, Wc = cell.Width(), Hc = cell.Height();
    const int bw = px.Width, bh = px.Height, xo = px.OffsetX, yo = px.OffsetY;
    const int free = std::min(Wc, px.Size) - bw;
    int shift = 0;
    if (xo + px.ExtraAdvance < free) {
      if (abc.a + abc.c == 0) shift = free / 2;
      else shift = static_cast<int>(std::lround((abc.a + abc.b / 2.0) * free / (abc.a + abc.b + abc.c)));
      shift = std::max(0, shift - xo);
    }
    const int gx = L + w + xo + shift, gy = T + w + yo;
    drawn = Bounds(L + xo + shift, T + yo, bw + 2 * w + d, bh + 2 * w + d);
    const bool ul = px.Flags & FS_UNDERLINE, so = px.Flags & FS_STRIKEOUT;
    const int ut = px.UnderlineThickness, sp = px.StrikePosition, st = px.StrikeThickness;
    if (w == 0 && d == 0) {
      for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x)
          if (const uint32_t k = px.At(x, y)) {
            SetColour(gx + x, gy + y, tc);
            SetMask(gx + x, gy + y, std::max(Mask(gx + x, gy + y), k));
          }
      if (ul) MaskBand(L, T + Hc - ut, Wc, ut);
      if (so) MaskBand(L, T + sp, Wc, st);
      return drawn;
    }
    const int fcut = first ? d : 0, lcut = last ? d : 0;
    if (d > 0) {
      if (ul) Band(L + fcut, T + Hc - 2 * w - ut, Wc - fcut, 2 * w + ut, sc);
      if (w == 0) {
        for (int y = 0; y < bh; ++y)
          for (int x = 0; x < bw; ++x)
            if (const uint32_t k = px.At(x, y)) {
              SetMask(gx + d + x, gy + d + y, std::max(Mask(gx + d + x, gy + d + y), k));
              SetColour(gx + d + x, gy + d + y, sc);
            }
      } else {
        Spread(px, gx + d, gy + d, w, sc);
      }
      if (so) Band(L + fcut, T + d + sp, Wc - fcut, 2 * w + st, sc);
    }
    if (ul) {
      const int top = T + Hc - d - w - ut;
      Band(L, top, Wc - lcut, ut, tc);
      if (w > 0) Band(L, top - w, Wc - lcut, w, bc), Band(L, top + ut, Wc - lcut, w, bc);
    }
    if (w == 0) {
      for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x)
          if (const uint32_t k = px.At(x, y)) Composite(gx + x, gy + y, k, tc);
    } else {
      Spread(px, gx, gy, w, bc);
      for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x)
          if (const uint32_t k = px.At(x, y)) {
            SetMask(gx + x, gy + y, 255);
            SetColour(gx + x, gy + y, k == 255 ? tc : Mix(tc, bc, k));
          }
    }
    if (so) {
      Band(L, T + w + sp, Wc - lcut, st, tc);
      if (w > 0) Band(L, T + sp, Wc - lcut, w, bc), Band(L, T + sp + w + st, Wc - lcut, w, bc);
    }
    return drawn;
  }
};

// The surfaces a run draws on, their size and the border/shadow widths it picks from.
struct TrialSetup {
  int width, height;
  std::vector<int> borders, shadows;
  int trials;
  int max_glyph = 16;  // glyph width and height range from 1 to this
};

void RandomSurfaces(TDIBX& colour, TDIBX& mask, std::mt19937& rng, bool text_there, const TrialSetup& s) {
  colour.SetSize(s.width, s.height, 32);
  mask.SetSize(s.width, s.height, 8);
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      colour.SetPixel(x, y, rng() & 0xFFFFFF);
      mask.SetPixel(x, y, text_there && rng() % 3 == 0 ? rng() % 256 : 0);
    }
}

bool SameSurface(TDIBX& a, TDIBX& b, std::string& where) {
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (a.GetPixel(x, y) != b.GetPixel(x, y)) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "(%d, %d): %06X, literally %06X", x, y, a.GetPixel(x, y), b.GetPixel(x, y));
        where = buf;
        return false;
      }
  return true;
}

// Six characters a trial at random cells (some overlapping the edges), against the literal steps.
void DrawTrials(const TrialSetup& setup, uint32_t seed0) {
  std::mt19937 rng(seed0);
  FakeRasteriser r;
  r.known_faces = {"f"};
  r.metrics.ascent = 12;
  r.metrics.underline_thickness = 2;
  r.metrics.strikeout_position = 5;
  std::uniform_int_distribution<int> size(1, setup.max_glyph), small(0, 3), level(1, 63), pct(0, 99);
  for (uint32_t code = 'a'; code < 'a' + 12; ++code) {
    FakeGlyph g;
    g.width = size(rng), g.height = size(rng), g.origin_x = small(rng), g.origin_y = 6 + small(rng) * 2;
    g.advance = code % 2 ? 16 : g.width + g.origin_x;
    g.abc = {small(rng), g.width, small(rng)};
    // Mostly strokes of full coverage with anti-aliased edges, some glyphs all partial.
    const int full_pct = code % 4 == 0 ? 0 : 40;
    for (int i = 0; i < g.width * g.height; ++i) {
      const int p = pct(rng);
      g.levels.push_back(static_cast<uint8_t>(p < 30 ? 0 : p < 30 + full_pct ? 64 : level(rng)));
    }
    r.glyphs[code] = g;
  }
  // Isolated single pixels: the spread leaves the centre alone.
  r.glyphs['z'] = FakeGlyph{1, 1, 0, 10, 16, {64}, {7, 1, 8}};
  r.glyphs['y'] = FakeGlyph{1, 1, 0, 10, 16, {30}, {7, 1, 8}};
  TFontPixelManager m(r);
  const uint32_t palette[] = {0xFFFFFF, 0x000080, 0x000000, 0x12F0A5, 0x7F7F7F};
  // Trials whose drawings changed the surfaces: identical surfaces prove nothing when nothing
  // was drawn on them.
  int painted_trials = 0;
  for (int trial = 0; trial < setup.trials; ++trial) {
    const bool text_there = pct(rng) < 25;
    const uint32_t seed = rng();
    TDIBX c1, m1, c2, m2, c0, m0;
    std::mt19937 f1(seed), f2(seed), f0(seed);
    RandomSurfaces(c1, m1, f1, text_there, setup);
    RandomSurfaces(c2, m2, f2, text_there, setup);
    RandomSurfaces(c0, m0, f0, text_there, setup);
    if (pct(rng) < 20) {
      const TRect clip = Bounds(small(rng) * 5, small(rng) * 4, setup.width * 3 / 5, setup.height * 3 / 5);
      TDIBX& a = pct(rng) < 50 ? c1 : m1;
      TDIBX& b = &a == &c1 ? c2 : m2;
      a.AddClipRect(clip);
      b.AddClipRect(clip);
    }
    for (int glyph = 0; glyph < 6; ++glyph) {
      const uint16_t code = static_cast<uint16_t>(pct(rng) < 10 ? (pct(rng) < 50 ? 'z' : 'y') : 'a' + rng() % 12);
      const uint8_t flags = static_cast<uint8_t>((rng() % 4) * FS_UNDERLINE);
      const TFontPixel* px = m.GetPixel(code, "f", flags, 16);
      const int w = setup.borders[rng() % setup.borders.size()], d = setup.shadows[rng() % setup.shadows.size()];
      const bool first = pct(rng) < 50, last = pct(rng) < 50;
      const uint32_t sc = palette[rng() % 5], bc = palette[rng() % 5], tc = palette[rng() % 5];
      const int Wc = 16 + 2 * w + d, Hc = 16 + 2 * w + d;
      const TRect cell = pct(rng) < 60 ? Bounds((glyph % 3) * Wc, (glyph / 3) * Hc, Wc, Hc)
                                       : Bounds(static_cast<int>(rng() % (setup.width + 8)) - 8,
                                                static_cast<int>(rng() % (setup.height + 8)) - 8,
                                                Wc - static_cast<int>(rng() % 3), Hc);
      const TRect got = m.DrawPixel(*px, c1, m1, sc, bc, tc, last, first, d, w, cell);
      Literal lit{c2, m2, {}};
      const TRect want = lit.Draw(*px, r.Get(code).abc, sc, bc, tc, last, first, d, w, cell);
      SCOPED_TRACE("trial " + std::to_string(trial) + " glyph " + std::to_string(glyph) + " border " +
                   std::to_string(w) + " shadow " + std::to_string(d));
      EXPECT_EQ(got.Left, want.Left);
      EXPECT_EQ(got.Top, want.Top);
      EXPECT_EQ(got.Right, want.Right);
      EXPECT_EQ(got.Bottom, want.Bottom);
      std::string where;
      EXPECT_TRUE(SameSurface(m1, m2, where)) << "mask " << where;
      EXPECT_TRUE(SameSurface(c1, c2, where)) << "colour " << where;
      if (::testing::Test::HasFailure()) return;
    }
    std::string where;
    if (!SameSurface(m1, m0, where) || !SameSurface(c1, c0, where)) ++painted_trials;
  }
  EXPECT_GE(painted_trials * 4, setup.trials * 3) << "too few trials drew anything to compare";
}

TEST(FontPixelsLiteral, DrawingFollowsTheStepsPixelForPixel) {
  DrawTrials({56, 44, {0, 1, 2, 3}, {0, 1, 2, 3}, 600}, 777);
}

// The same on each blending path the processor has: the spread runs in vector lanes on the
// SSE2 and AVX2 paths and target by target on the reference path.
TEST(FontPixelsLiteral, EveryPathFollowsTheSteps) {
  for (DibxPath path : {DibxPath::Reference, DibxPath::Sse2, DibxPath::Avx2}) {
    SetDibxPath(path);
    SCOPED_TRACE(DibxPathName());
    DrawTrials({56, 44, {1, 2, 3, 4}, {0, 2}, 200}, 31337 + static_cast<uint32_t>(path));
    DrawTrials({150, 60, {1, 2, 3}, {0, 3}, 12, 58}, 4711 + static_cast<uint32_t>(path));
  }
  SetDibxPath(DibxPath::Auto);
}

// Borders wider than 31 pixels, whose spread windows no longer fit one machine word, on the
// surface and clipped at its edges.
TEST(FontPixelsLiteral, WideBordersFollowTheSteps) {
  DrawTrials({150, 120, {20, 31, 32, 45}, {0, 3, 40}, 12}, 4242);
}

// Glyphs wider and taller than a machine word under narrow borders and shadows: a row of the
// spread's targets spans several words.
TEST(FontPixelsLiteral, GlyphsWiderThanAWordFollowTheSteps) {
  DrawTrials({320, 150, {1, 2, 3}, {0, 2, 5}, 24, 100}, 9001);
}

}  // namespace
}  // namespace vell
