// DrawPixel (finished cells copied where the mask is clear, new ones drawn straight there) against
// DrawPixelReference (every step drawn) over random glyphs, decorations, cells, backgrounds and clips: the surfaces and
// the rectangles returned must agree bit for bit after every character.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "common/dibx.h"
#include "player/text/fontpixels.h"
#include "tests/text/fake_glyphs.h"

namespace vell {
namespace {

using testing_glyphs::FakeGlyph;
using testing_glyphs::FakeRasteriser;

struct Pair {
  TDIBX colour, mask;
};

void Fill(Pair& p, int bits, std::mt19937& rng, bool clear_mask) {
  p.colour.SetSize(48, 36, bits);
  p.mask.SetSize(48, 36, 8);
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 48; ++x) {
      p.colour.SetPixel(x, y, bits == 32 ? rng() & 0xFFFFFF : rng() & 0xFFFF);
      p.mask.SetPixel(x, y, 0);
    }
  if (!clear_mask) {  // some text already there
    std::uniform_int_distribution<int> at(0, 40), len(1, 12);
    for (int n = 0; n < 3; ++n) {
      const int x0 = at(rng), y0 = at(rng) % 30, ww = len(rng), hh = len(rng);
      for (int y = y0; y < std::min(36, y0 + hh); ++y)
        for (int x = x0; x < std::min(48, x0 + ww); ++x) p.mask.SetPixel(x, y, rng() % 256);
    }
  }
}

void ExpectSame(TDIBX& a, TDIBX& b, const char* what, int trial, int glyph) {
  const size_t row = static_cast<size_t>(a.Width()) * (a.BitCount() == 8 ? 1 : a.BitCount() == 32 ? 4 : 2);
  bool same = true;
  for (int y = 0; same && y < a.Height(); ++y) same = std::memcmp(a.Lock(0, y), b.Lock(0, y), row) == 0;
  a.Unlock();
  b.Unlock();
  if (same) return;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (a.GetPixel(x, y) != b.GetPixel(x, y)) {
        ADD_FAILURE() << what << " differs at (" << x << ", " << y << ") trial " << trial << " glyph " << glyph
                      << ": " << std::hex << a.GetPixel(x, y) << " vs " << b.GetPixel(x, y);
        return;
      }
}

TEST(FontPixelsEquivalence, FinishedCellsMatchTheStepByStepDrawing) {
  std::mt19937 rng(12345);
  FakeRasteriser r;
  r.known_faces = {"f"};
  r.metrics.ascent = 10;
  r.metrics.underline_thickness = 2;
  r.metrics.strikeout_position = 4;
  std::uniform_int_distribution<int> size(1, 14), small(0, 3), level(1, 63), pct(0, 99);
  for (uint32_t code = 'a'; code < 'a' + 8; ++code) {
    FakeGlyph g;
    g.width = size(rng), g.height = size(rng), g.origin_x = small(rng), g.origin_y = 4 + small(rng) * 2;
    g.advance = code % 2 ? 16 : g.width + g.origin_x;  // some centred by ABC, some not
    g.abc = {small(rng), g.width, small(rng)};
    for (int i = 0; i < g.width * g.height; ++i) {
      const int p = pct(rng);
      g.levels.push_back(static_cast<uint8_t>(p < 35 ? 0 : p < 65 ? 64 : level(rng)));
    }
    r.glyphs[code] = g;
  }
  TFontPixelManager m(r);
  const uint32_t palette[] = {0xFFFFFF, 0x000080, 0x000000, 0x12F0A5};
  for (int trial = 0; trial < 480; ++trial) {
    const int bits = trial % 8 == 7 ? 16 : 32;
    const bool clear_mask = pct(rng) < 70;
    Pair fast, ref;
    const uint32_t seed = rng();
    std::mt19937 fill_a(seed), fill_b(seed);
    Fill(fast, bits, fill_a, clear_mask);
    Fill(ref, bits, fill_b, clear_mask);
    if (pct(rng) < 20) {  // a clip on one of the surfaces
      const TRect clip = Bounds(small(rng) * 4, small(rng) * 3, 30, 24);
      if (pct(rng) < 50) {
        fast.colour.AddClipRect(clip);
        ref.colour.AddClipRect(clip);
      } else {
        fast.mask.AddClipRect(clip);
        ref.mask.AddClipRect(clip);
      }
    }
    for (int glyph = 0; glyph < 8; ++glyph) {
      const uint16_t code = static_cast<uint16_t>('a' + rng() % 8);
      const uint8_t flags = static_cast<uint8_t>((rng() % 4) * FS_UNDERLINE);  // none, U, S, U+S
      const TFontPixel* px = m.GetPixel(code, "f", flags, 12);
      const int w = small(rng), d = small(rng);
      const bool first = pct(rng) < 50, last = pct(rng) < 50;
      const uint32_t sc = palette[rng() % 4], bc = palette[rng() % 4], tc = palette[rng() % 4];
      // Cells in a row as the layout places them, sometimes elsewhere (overlaps, edges).
      const int Wc = 12 + 2 * w + d, Hc = 12 + 2 * w + d;
      const TRect cell = pct(rng) < 60 ? Bounds((glyph % 3) * Wc, (glyph / 3) * Hc, Wc, Hc)
                                       : Bounds(static_cast<int>(rng() % 56) - 8, static_cast<int>(rng() % 44) - 8,
                                                Wc - static_cast<int>(rng() % 3), Hc);
      const TRect a = m.DrawPixel(*px, fast.colour, fast.mask, sc, bc, tc, last, first, d, w, cell);
      const TRect b = m.DrawPixelReference(*px, ref.colour, ref.mask, sc, bc, tc, last, first, d, w, cell);
      EXPECT_EQ(a.Left, b.Left);
      EXPECT_EQ(a.Top, b.Top);
      EXPECT_EQ(a.Right, b.Right);
      EXPECT_EQ(a.Bottom, b.Bottom);
      ExpectSame(fast.colour, ref.colour, "colour", trial, glyph);
      ExpectSame(fast.mask, ref.mask, "mask", trial, glyph);
      if (::testing::Test::HasFailure()) return;
    }
  }
  // The comparison means something only if many cells were copied, and many drawn straight.
  EXPECT_GT(m.FinishedCopies(), 300u);
  EXPECT_GT(m.DirectDraws(), 100u);
}

// One variant over clear masks: drawn straight the first time (and kept from there), copied from
// then on, and each time the same bytes as the step-by-step drawing. Over text already there it
// is drawn step by step.
TEST(FontPixelsEquivalence, AVariantIsDrawnStraightOnceThenCopied) {
  FakeRasteriser r;
  r.known_faces = {"f"};
  FakeGlyph g;
  g.width = 9, g.height = 8, g.origin_x = 1, g.origin_y = 7, g.advance = 11, g.abc = {1, 9, 1};
  for (int i = 0; i < g.width * g.height; ++i)
    g.levels.push_back(static_cast<uint8_t>(i % 5 == 0 ? 0 : i % 3 ? 64 : 20 + i % 40));
  r.glyphs['a'] = g;
  TFontPixelManager m(r);
  const TFontPixel* px = m.GetPixel('a', "f", 0, 12);
  struct Step {
    TRect cell;
    bool text_under;
    uint64_t direct, copies;  // the counts after the step
  } steps[] = {
      {Bounds(0, 0, 17, 17), false, 1, 0},  {Bounds(20, 0, 17, 17), false, 1, 1},
      {Bounds(0, 18, 17, 17), true, 1, 1},  {Bounds(40, 10, 17, 17), false, 1, 2},
  };
  Pair fast, ref;
  for (auto* p : {&fast, &ref}) {
    p->colour.SetSize(64, 40, 32), p->mask.SetSize(64, 40, 8);
    p->colour.Clear(0x3A5F21);  // an old colour that must not show through
    p->mask.Clear(0);
  }
  int n = 0;
  for (const Step& s : steps) {
    if (s.text_under)
      for (auto* p : {&fast, &ref}) p->mask.SetPixel(s.cell.Left + 8, s.cell.Top + 8, 40);
    const TRect a = m.DrawPixel(*px, fast.colour, fast.mask, 0x000000, 0x000080, 0xFFFFFF, true, true, 2, 2, s.cell);
    const TRect b = m.DrawPixelReference(*px, ref.colour, ref.mask, 0x000000, 0x000080, 0xFFFFFF, true, true, 2, 2, s.cell);
    SCOPED_TRACE("step " + std::to_string(n));
    EXPECT_EQ(a.Left, b.Left);
    EXPECT_EQ(a.Top, b.Top);
    EXPECT_EQ(a.Right, b.Right);
    EXPECT_EQ(a.Bottom, b.Bottom);
    ExpectSame(fast.colour, ref.colour, "colour", 0, n);
    ExpectSame(fast.mask, ref.mask, "mask", 0, n);
    EXPECT_EQ(m.DirectDraws(), s.direct);
    EXPECT_EQ(m.FinishedCopies(), s.copies);
    ++n;
  }
}

}  // namespace
}  // namespace vell
