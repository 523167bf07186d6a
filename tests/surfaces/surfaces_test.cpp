// Surface behaviour: formats, colour conversion, clip, the blend formulas (expected values
// worked out by hand), mirrors, keys, stretch, rotate, glyphs, tiles, wave runs, files.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "common/dibx.h"

namespace vell {
namespace {

struct PathGuard {
  ~PathGuard() { SetDibxPath(DibxPath::Auto); }
};

const DibxPath kPaths[] = {DibxPath::Reference, DibxPath::Sse2, DibxPath::Avx2};

TEST(Surface, FormatsAndMasks) {
  struct Row { int bits; uint32_t r, g, b; int stride_for_3; };
  const Row rows[] = {
      {15, 0x7C00, 0x03E0, 0x001F, 8},
      {16, 0xF800, 0x07E0, 0x001F, 8},
      {24, 0xFF0000, 0x00FF00, 0x0000FF, 12},
      {32, 0xFF0000, 0x00FF00, 0x0000FF, 12},
      {8, 0, 0, 0, 4},
  };
  for (const Row& r : rows) {
    TDIBX s(3, 2, r.bits);
    EXPECT_EQ(s.BitCount(), r.bits);
    EXPECT_EQ(s.RedMask(), r.r);
    EXPECT_EQ(s.GreenMask(), r.g);
    EXPECT_EQ(s.BlueMask(), r.b);
    EXPECT_EQ(s.Stride(), r.stride_for_3) << r.bits;
  }
  TDIBX fresh;
  EXPECT_EQ(fresh.Width(), 1);
  EXPECT_EQ(fresh.Height(), 1);
  EXPECT_EQ(fresh.BitCount(), 15);
  fresh.Reset();
  EXPECT_EQ(fresh.Width(), 8);
  TDxDIBX dx;
  EXPECT_TRUE(dx.IsEmpty());
}

TEST(Surface, ColourToPixel) {
  // COLORREF 0x336699: red 0x99, green 0x66, blue 0x33.
  struct Row { int bits; int32_t expected; };
  const Row rows[] = {
      {32, 0x996633}, {24, 0x996633},
      {16, (19 << 11) | (25 << 5) | 6},  // 0x99 >> 3, 0x66 >> 2, 0x33 >> 3
      {15, (19 << 10) | (12 << 5) | 6},  // 0x99 >> 3, 0x66 >> 3, 0x33 >> 3
      {8, 0x336699},
  };
  for (const Row& r : rows) {
    TDIBX s(1, 1, r.bits);
    EXPECT_EQ(s.ColourToPixel(0x336699), r.expected) << r.bits;
    EXPECT_EQ(s.ColourToPixel(-1), -1);
    TDxDIBX dx(1, 1, r.bits);
    EXPECT_EQ(dx.ColourToPixel(0x336699), r.expected) << r.bits;
    EXPECT_EQ(dx.ColourToPixel(0x336699), r.expected) << "cached " << r.bits;
  }
  // More than 16 colours cycle through the cache and still convert correctly.
  TDxDIBX dx(1, 1, 16);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(dx.ColourToPixel(i << 19), (i & 31) << 0) << i;
}

TEST(Surface, ClipRules) {
  TDIBX s(100, 80, 32);
  EXPECT_EQ(s.DrawableRect(), (TRect{0, 0, 100, 80}));
  s.AddClipRect(TRect{-10, -10, 5, 5});
  EXPECT_EQ(s.ClipRect, (TRect{0, 0, 5, 5}));
  s.ResetClip();
  s.AddClipRect(TRect{10, 10, 20, 20});
  s.AddClipRect(TRect{50, 40, 60, 45});
  EXPECT_EQ(s.ClipRect, (TRect{10, 10, 60, 45}));  // bounding box, not the union
  s.AddClipRect(TRect{200, 200, 300, 300});       // empty after cutting: no change
  EXPECT_EQ(s.ClipRect, (TRect{10, 10, 60, 45}));
  s.ResetClip();
  EXPECT_EQ(s.ClipRect.Right, 0);
  s.FillRect(TRect{0, 0, 100, 80}, 7);
  EXPECT_EQ(s.GetPixel(99, 79), 7u);
}

// One row of pixels long enough for the vector loops plus a tail.
struct Golden {
  const char* what;
  int bits;
  uint32_t d, s, m;
  uint32_t expected;
};

void RunGolden(const Golden& g, const std::function<void(TDIBX&, TDIBX&, TDIBX&)>& op) {
  PathGuard guard;
  for (DibxPath path : kPaths) {
    SetDibxPath(path);
    const int n = 37;
    TDIBX d(n, 2, g.bits), s(n, 2, g.bits), m(n, 2, 8);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < n; ++x) {
        d.SetPixel(x, y, g.d);
        s.SetPixel(x, y, g.s);
        m.SetPixel(x, y, g.m);
      }
    op(d, s, m);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < n; ++x)
        ASSERT_EQ(d.GetPixel(x, y), g.expected)
            << g.what << " bits " << g.bits << " path " << DibxPathName() << " x " << x;
  }
}

// d = (R 0x10, G 0x20, B 0x30), s = (R 0xF0, G 0xE0, B 0xD0); 16-bit: d = (4, 8, 12),
// s = (28, 56, 20); 15-bit: d = (4, 8, 12), s = (28, 28, 20); 8-bit: d = 0x30, s = 0xD0.
constexpr uint32_t D32 = 0x00102030, S32 = 0x00F0E0D0;
constexpr uint32_t D16 = (4 << 11) | (8 << 5) | 12, S16 = (28 << 11) | (56 << 5) | 20;
constexpr uint32_t D15 = (4 << 10) | (8 << 5) | 12, S15 = (28 << 10) | (28 << 5) | 20;

TEST(SurfaceGolden, TranslucentWithA64) {
  // Per channel (d (255 - 64) + 64 s) >> 8.
  const Golden rows[] = {
      {"alpha", 32, D32, S32, 0, 0x00474F57},  // (16*191+240*64)>>8=71, 79, 87
      {"alpha", 24, D32, S32, 0, 0x00474F57},
      {"alpha", 16, D16, S16, 0, (9 << 11) | (19 << 5) | 13},  // 2556>>8, 5112>>8, 3572>>8
      {"alpha", 15, D15, S15, 0, (9 << 10) | (12 << 5) | 13},  // G: (1528+1792)>>8 = 12
      {"alpha", 8, 0x30, 0xD0, 0, 0x57},
      // X byte and the unused top bit of 5-5-5 are not channels: they come out 0.
      {"alpha x", 32, 0xAA102030, 0xBBF0E0D0, 0, 0x00474F57},
      {"alpha bit15", 15, D15 | 0x8000, S15 | 0x8000, 0, (9 << 10) | (12 << 5) | 13},
  };
  for (const Golden& g : rows) {
    RunGolden(g, [](TDIBX& d, TDIBX& s, TDIBX&) {
      d.DrawAlpha(0, 0, 64, false, false, false, TRect{0, 0, s.Width(), s.Height()}, &s);
    });
    // The same weight through a mask, through mask x alpha (128 * 128 >> 8 = 64), through a
    // colour mask and as a translucent fill.
    Golden gm = g;
    gm.m = 64;
    RunGolden(gm, [](TDIBX& d, TDIBX& s, TDIBX& m) {
      d.DrawMask(0, 0, &m, false, false, TRect{0, 0, s.Width(), s.Height()}, &s);
    });
    gm.m = 128;
    RunGolden(gm, [](TDIBX& d, TDIBX& s, TDIBX& m) {
      d.DrawMaskAlpha(0, 0, 128, &m, false, false, TRect{0, 0, s.Width(), s.Height()}, &s);
    });
    RunGolden(gm, [&](TDIBX& d, TDIBX& s, TDIBX& m) {
      d.DrawColourMask(0, 0, 128, g.s, false, false, TRect{0, 0, s.Width(), s.Height()}, &m);
    });
    gm.m = 64;
    RunGolden(gm, [&](TDIBX& d, TDIBX& s, TDIBX& m) {
      d.DrawColourMask(0, 0, 255, g.s, false, false, TRect{0, 0, s.Width(), s.Height()}, &m);
    });
    RunGolden(g, [&](TDIBX& d, TDIBX&, TDIBX&) { d.FillRectAlpha(TRect{0, 0, 99, 99}, g.s, 64); });
  }
}

TEST(SurfaceGolden, AdditiveWithA64) {
  // Per channel min(M, d + (64 s >> 8)).
  const Golden rows[] = {
      {"add", 32, D32, S32, 0, 0x004C5864},  // 16+60, 32+56, 48+52
      {"add", 24, D32, S32, 0, 0x004C5864},
      {"add", 16, D16, S16, 0, (11 << 11) | (22 << 5) | 17},  // 4+7, 8+14, 12+5
      {"add", 15, D15, S15, 0, (11 << 10) | (15 << 5) | 17},  // 4+7, 8+7, 12+5
      {"add", 8, 0x30, 0xD0, 0, 100},
      {"add saturates", 32, 0x00F0F0F0, 0x00FFFFFF, 0, 0x00FFFFFF},  // 240 + 63
      {"add saturates", 16, 0xFFFF, 0xFFFF, 0, 0xFFFF},
      {"add saturates", 15, 0x7FFF, 0x7FFF, 0, 0x7FFF},
  };
  for (const Golden& g : rows) {
    RunGolden(g, [](TDIBX& d, TDIBX& s, TDIBX&) {
      d.DrawAdd(0, 0, 64, false, false, false, TRect{0, 0, s.Width(), s.Height()}, &s);
    });
    Golden gm = g;
    gm.m = 128;  // (128 * 128) >> 8 = 64
    RunGolden(gm, [](TDIBX& d, TDIBX& s, TDIBX& m) {
      d.DrawMaskAdd(0, 0, 128, &m, false, false, TRect{0, 0, s.Width(), s.Height()}, &s);
    });
  }
  // White stays white at full strength.
  RunGolden({"white", 32, 0x00FFFFFF, 0x00FFFFFF, 0, 0x00FFFFFF}, [](TDIBX& d, TDIBX& s, TDIBX&) {
    d.DrawAdd(0, 0, 255, false, false, false, TRect{0, 0, s.Width(), s.Height()}, &s);
  });
}

TEST(SurfaceGolden, MaskEndsAndOpaqueLevels) {
  const Golden rows[] = {
      {"m0 keeps", 32, D32, S32, 0, D32},   {"m255 takes", 32, D32, S32, 255, S32},
      {"m0 keeps", 16, D16, S16, 0, D16},   {"m255 takes", 16, D16, S16, 255, S16},
      {"m0 keeps", 15, D15, S15, 0, D15},   {"m255 takes", 15, D15, S15, 255, S15},
      {"m0 keeps", 24, D32, S32, 0, D32},   {"m255 takes", 8, 0x30, 0xD0, 255, 0xD0},
  };
  for (const Golden& g : rows)
    RunGolden(g, [](TDIBX& d, TDIBX& s, TDIBX& m) {
      d.DrawMask(0, 0, &m, false, false, TRect{0, 0, s.Width(), s.Height()}, &s);
    });
  // Mask x alpha: b = (255 * 255) >> 8 = 254, so full mask at a = 255 still blends:
  // R (16 + 240*254) >> 8 = 238, G (32 + 224*254) >> 8 = 222, B (48 + 208*254) >> 8 = 206.
  RunGolden({"mask alpha 255", 32, D32, S32, 255, 0x00EEDECE}, [](TDIBX& d, TDIBX& s, TDIBX& m) {
    d.DrawMaskAlpha(0, 0, 255, &m, false, false, TRect{0, 0, s.Width(), s.Height()}, &s);
  });
}

TEST(SurfaceGolden, RectArithmetic) {
  struct Row { int bits; uint32_t d, v, add, sub; };
  const Row rows[] = {
      // add 0x203040: 16+32, 32+48, 48+64; sub 0x081820 (8, 24, 32): 8, 8, 16
      {32, D32, 0x00203040, 0x00305070, 0},
      {24, D32, 0x00203040, 0x00305070, 0},
      // 16-bit: add (30, 60, 2) saturates red and green; sub (2, 10, 5) floors green at 0.
      {16, D16, (30 << 11) | (60 << 5) | 2, (31 << 11) | (63 << 5) | 14, 0},
      {15, D15, (30 << 10) | (30 << 5) | 2, (31 << 10) | (31 << 5) | 14, 0},
      {8, 0x30, 0xE0, 0xFF, 0},
  };
  for (const Row& r : rows) {
    RunGolden({"add rect", r.bits, r.d, 0, 0, r.add},
              [&](TDIBX& d, TDIBX&, TDIBX&) { d.AddRect(TRect{0, 0, 99, 99}, r.v); });
  }
  RunGolden({"sub rect", 32, D32, 0, 0, 0x00081810},
            [](TDIBX& d, TDIBX&, TDIBX&) { d.SubRect(TRect{0, 0, 99, 99}, 0x00080820); });
  RunGolden({"sub rect", 16, D16, 0, 0, (2 << 11) | (0 << 5) | 7}, [](TDIBX& d, TDIBX&, TDIBX&) {
    d.SubRect(TRect{0, 0, 99, 99}, (2 << 11) | (10 << 5) | 5);
  });
  RunGolden({"sub rect", 15, D15, 0, 0, (2 << 10) | (0 << 5) | 7}, [](TDIBX& d, TDIBX&, TDIBX&) {
    d.SubRect(TRect{0, 0, 99, 99}, (2 << 10) | (10 << 5) | 5);
  });
  // A translucent fill leaves pixels that already have the fill value.
  RunGolden({"fill alpha equal", 32, S32, 0, 0, S32},
            [](TDIBX& d, TDIBX&, TDIBX&) { d.FillRectAlpha(TRect{0, 0, 99, 99}, S32, 128); });
}

TEST(Surface, KeyAndMirrorWithClip) {
  PathGuard guard;
  for (DibxPath path : kPaths) {
    SetDibxPath(path);
    TDIBX src(4, 1, 32);
    for (int x = 0; x < 4; ++x) src.SetPixel(x, 0, uint32_t(x + 1));
    TDIBX d(6, 1, 32);
    d.Clear(0xEE);
    d.AddClipRect(TRect{2, 0, 6, 1});
    // Mirrored, drawn at 0: columns 0..3 would read 4, 3, 2, 1; the clip cuts 0 and 1, which
    // takes the source's right part away.
    d.Draw(0, 0, false, true, false, TRect{0, 0, 4, 1}, &src);
    EXPECT_EQ(d.GetPixel(0, 0), 0xEEu);
    EXPECT_EQ(d.GetPixel(1, 0), 0xEEu);
    EXPECT_EQ(d.GetPixel(2, 0), 2u);
    EXPECT_EQ(d.GetPixel(3, 0), 1u);
    EXPECT_EQ(d.GetPixel(4, 0), 0xEEu);
    // Key: pixels equal to the source's transparent value are skipped.
    src.TransparentValue = 3;
    d.ResetClip();
    d.Clear(0xEE);
    d.Draw(1, 0, false, false, true, TRect{0, 0, 4, 1}, &src);
    EXPECT_EQ(d.GetPixel(1, 0), 1u);
    EXPECT_EQ(d.GetPixel(3, 0), 0xEEu);
    EXPECT_EQ(d.GetPixel(4, 0), 4u);
    // Vertical mirror reads the bottom row first.
    TDIBX col(1, 3, 16), out(1, 3, 16);
    for (int y = 0; y < 3; ++y) col.SetPixel(0, y, uint32_t(10 + y));
    out.Draw(0, 0, true, false, false, TRect{0, 0, 1, 3}, &col);
    EXPECT_EQ(out.GetPixel(0, 0), 12u);
    EXPECT_EQ(out.GetPixel(0, 2), 10u);
  }
}

TEST(Surface, BadRectanglesDrawNothingOrClip) {
  TDIBX src(8, 8, 32), d(8, 8, 32);
  src.Clear(1);
  d.Clear(0);
  d.Draw(INT32_MAX - 2, INT32_MAX - 2, false, false, false, TRect{0, 0, 8, 8}, &src);
  d.Draw(INT32_MIN, INT32_MIN, true, true, false, TRect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, &src);
  d.Draw(0, 0, false, false, false, TRect{5, 5, 2, 2}, &src);  // negative size
  d.StretchDraw(TRect{0, 0, -5, 5}, &src, 255, false, false, false, TRect{0, 0, 8, 8});
  d.DrawRotate(4, 4, 255, false, false, false, 10, 0, 0, TRect{0, 0, 8, 8}, &src, 0, 256);
  d.ZoomTile(TRect{0, 0, 8, 8}, 0, 255, false, false, false, 0, 0, &src, 256);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(d.GetPixel(x, y), 0u);
  // A source rectangle reaching outside its surface is cut; the destination follows.
  d.Draw(0, 0, false, false, false, TRect{-2, 0, 3, 1}, &src);
  EXPECT_EQ(d.GetPixel(1, 0), 0u);
  EXPECT_EQ(d.GetPixel(2, 0), 1u);
  EXPECT_EQ(d.GetPixel(4, 0), 1u);
  EXPECT_EQ(d.GetPixel(5, 0), 0u);
  // Mismatched formats and non-8-bit masks draw nothing.
  TDIBX src16(8, 8, 16), notmask(8, 8, 32);
  src16.Clear(0xFFFF);
  d.Clear(0);
  d.Draw(0, 0, false, false, false, TRect{0, 0, 8, 8}, &src16);
  d.DrawMask(0, 0, &notmask, false, false, TRect{0, 0, 8, 8}, &src);
  EXPECT_EQ(d.GetPixel(3, 3), 0u);
  EXPECT_THROW(d.SetSize(100000, 100000, 32), Exception);
}

TEST(Surface, StretchAdvancesTheExactCutAmount) {
  PathGuard guard;
  for (DibxPath path : kPaths) {
    SetDibxPath(path);
    TDIBX src(3, 1, 32), d(7, 1, 32);
    for (int x = 0; x < 3; ++x) src.SetPixel(x, 0, uint32_t(x + 1));
    // Step 3/7 in 16.16 = 28086: columns (i * 28086) >> 16 = 0 0 0 1 1 2 2.
    d.StretchDraw(TRect{0, 0, 7, 1}, &src, 255, false, false, false, TRect{0, 0, 3, 1});
    const uint32_t full[] = {1, 1, 1, 2, 2, 3, 3};
    for (int x = 0; x < 7; ++x) EXPECT_EQ(d.GetPixel(x, 0), full[x]) << x;
    d.Clear(0);
    d.AddClipRect(TRect{3, 0, 7, 1});
    d.StretchDraw(TRect{0, 0, 7, 1}, &src, 255, false, false, false, TRect{0, 0, 3, 1});
    for (int x = 0; x < 7; ++x) EXPECT_EQ(d.GetPixel(x, 0), x < 3 ? 0 : full[x]) << x;
    // Mirrored: source read from the right.
    d.ResetClip();
    d.StretchDraw(TRect{0, 0, 7, 1}, &src, 255, false, true, false, TRect{0, 0, 3, 1});
    for (int x = 0; x < 7; ++x) EXPECT_EQ(d.GetPixel(x, 0), 4 - full[x]) << x;
  }
}

TEST(Surface, RotateQuarterTurn) {
  PathGuard guard;
  for (DibxPath path : kPaths) {
    SetDibxPath(path);
    TDIBX src(3, 2, 32), d(10, 10, 32);
    for (int v = 0; v < 2; ++v)
      for (int u = 0; u < 3; ++u) src.SetPixel(u, v, uint32_t(1 + u + 3 * v));
    d.Clear(0);
    // Angle 64 turns a quarter clockwise about the source's (0, 0) placed at (5, 1):
    // source (u, v) lands at (5 - 1 - v, 1 + u).
    d.DrawRotate(5, 1, 255, false, false, false, 64, 0, 0, TRect{0, 0, 3, 2}, &src, 256, 256);
    int drawn = 0;
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) drawn += d.GetPixel(x, y) != 0;
    EXPECT_EQ(drawn, 6);
    for (int v = 0; v < 2; ++v)
      for (int u = 0; u < 3; ++u) EXPECT_EQ(d.GetPixel(4 - v, 1 + u), uint32_t(1 + u + 3 * v)) << u << v;
    // Zoom 512 with no turn doubles every pixel about the centre.
    d.Clear(0);
    d.DrawRotate(2, 2, 255, false, false, false, 0, 0, 0, TRect{0, 0, 3, 2}, &src, 512, 512);
    EXPECT_EQ(d.GetPixel(2, 2), 1u);
    EXPECT_EQ(d.GetPixel(3, 3), 1u);
    EXPECT_EQ(d.GetPixel(7, 5), 6u);
    EXPECT_EQ(d.GetPixel(8, 2), 0u);
  }
}

TEST(Surface, Glyphs) {
  TDIBX glyph(8, 4, 1);
  // Bit 0 is ink: the left 4 x 4 block fully inked, the right block half inked.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) glyph.SetPixel(x, y, x < 4 ? 0 : (y < 2 ? 0 : 1));
  TDIBX d(2, 1, 32);
  d.Clear(D32);
  d.DrawGlyph(0, 0, 4, 255, false, false, 0x00FF8040, TRect{0, 0, 8, 4}, &glyph);
  EXPECT_EQ(d.GetPixel(0, 0), 0x00FF8040u);  // 16 inked: the pure colour
  // 8 inked: (colour * 8 + d * 8) >> 4 = (255+16)/2, (128+32)/2, (64+48)/2
  EXPECT_EQ(d.GetPixel(1, 0), 0x00875038u);
  d.Clear(D32);
  // a = 128: c = (128 * 8) >> 8 = 4: R (255*4 + 16*12) >> 4 = 75, G 56, B 52.
  d.DrawGlyph(0, 0, 4, 128, false, true, 0x00FF8040, TRect{0, 0, 8, 4}, &glyph);
  EXPECT_EQ(d.GetPixel(0, 0), 0x004B3834u);  // mirrored: the half-inked block comes first
  d.Clear(D32);
  d.DrawGlyphShaded(0, 0, 4, 255, false, false, 0x00FF8040, TRect{0, 0, 8, 4}, &glyph);
  EXPECT_EQ(d.GetPixel(0, 0), 0x00FF8040u);
}

TEST(Surface, Indexed) {
  TDIBX src4(4, 1, 4), d(4, 1, 32);
  const uint32_t pal[16] = {0x10, 0x20, 0x30, 0x00F0E0D0};
  for (int x = 0; x < 4; ++x) src4.SetPixel(x, 0, uint32_t(x));
  src4.TransparentValue = 1;
  d.Clear(D32);
  d.DrawIndexed4(0, 0, pal, 255, false, false, TRect{0, 0, 4, 1}, &src4);
  EXPECT_EQ(d.GetPixel(0, 0), 0x10u);
  EXPECT_EQ(d.GetPixel(1, 0), D32);  // transparent index
  EXPECT_EQ(d.GetPixel(3, 0), 0x00F0E0D0u);
  d.Clear(D32);
  d.DrawIndexed4(0, 0, pal, 64, false, false, TRect{0, 0, 4, 1}, &src4);
  EXPECT_EQ(d.GetPixel(3, 0), 0x00474F57u);
  d.Clear(D32);
  d.DrawIndexed4(0, 0, pal, 256 + 64, false, false, TRect{0, 0, 4, 1}, &src4);
  EXPECT_EQ(d.GetPixel(3, 0), 0x004C5864u);
  // Indices below the threshold are not drawn.
  TDIBX src8(4, 1, 8);
  std::vector<uint32_t> table(256, 0);
  table[3] = 0x00F0E0D0;
  table[1] = 0x00FFFFFF;
  for (int x = 0; x < 4; ++x) src8.SetPixel(x, 0, uint32_t(x));
  d.Clear(D32);
  d.DrawIndexedAdd(0, 0, table.data(), 64, false, false, 2, TRect{0, 0, 4, 1}, &src8);
  EXPECT_EQ(d.GetPixel(1, 0), D32);
  EXPECT_EQ(d.GetPixel(3, 0), 0x004C5864u);
  d.Clear(D32);
  d.StretchDrawIndexed(TRect{0, 0, 4, 1}, &src8, table.data(), 64, false, true, 2, TRect{0, 0, 4, 1});
  EXPECT_EQ(d.GetPixel(0, 0), 0x004C5864u);
  EXPECT_EQ(d.GetPixel(3, 0), D32);
}

TEST(Surface, TilesPhasesAndGaps) {
  TDIBX src(3, 1, 32), d(8, 1, 32);
  for (int x = 0; x < 3; ++x) src.SetPixel(x, 0, uint32_t(x + 1));
  struct Row { int start_x, gap_x; uint32_t expected[8]; };
  const Row rows[] = {
      {1, 0, {2, 3, 1, 2, 3, 1, 2, 3}},
      {-1, 0, {3, 1, 2, 3, 1, 2, 3, 1}},  // counts from the right: phase 3 - 1 = 2
      {1, 1, {2, 3, 0, 1, 2, 3, 0, 1}},
      {0, 2, {1, 2, 3, 0, 0, 1, 2, 3}},
  };
  for (const Row& r : rows) {
    d.Clear(0);
    d.TileDraw(TRect{0, 0, 8, 1}, r.gap_x, 0, r.start_x, false, TRect{0, 0, 3, 1}, &src, 0);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(d.GetPixel(x, 0), r.expected[x]) << r.start_x << "/" << r.gap_x << " x " << x;
  }
  // The tile rectangle limits the copies even when the clip is wider.
  d.Clear(0);
  d.TileDraw(TRect{2, 0, 6, 1}, 0, 0, 0, false, TRect{0, 0, 3, 1}, &src, 0);
  const uint32_t cut[] = {0, 0, 1, 2, 3, 1, 0, 0};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(d.GetPixel(x, 0), cut[x]) << x;
  // TileFill wraps the whole source; ZoomTile at 512 takes each source pixel twice.
  d.Clear(0);
  d.TileFill(TRect{0, 0, 8, 1}, &src, false, true, 0, 1);
  const uint32_t mirrored[] = {2, 1, 3, 2, 1, 3, 2, 1};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(d.GetPixel(x, 0), mirrored[x]) << x;
  d.Clear(0);
  d.ZoomTile(TRect{0, 0, 8, 1}, 512, 255, false, false, false, 0, 0, &src, 256);
  const uint32_t zoomed[] = {1, 1, 2, 2, 3, 3, 1, 1};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(d.GetPixel(x, 0), zoomed[x]) << x;
  // Tiled stretch: 2-pixel tiles of the 3-pixel source (columns 0 and 1).
  d.Clear(0);
  d.TileStretchDraw(TRect{0, 0, 8, 1}, 1, 0, 0, 2, 1, 255, false, TRect{0, 0, 3, 1}, &src, 0);
  const uint32_t stretched[] = {1, 2, 0, 1, 2, 0, 1, 2};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(d.GetPixel(x, 0), stretched[x]) << x;
}

class CountingDIBX : public TDIBX {
 public:
  using TDIBX::TDIBX;
  int draws = 0;
  void Draw(int x, int y, bool mv, bool mh, bool key, const TRect& sr, TCustomDIBX* s) override {
    ++draws;
    TDIBX::Draw(x, y, mv, mh, key, sr, s);
  }
};

TEST(Surface, WaveRuns) {
  CountingDIBX inner(20, 8, 32);
  inner.Clear(0);
  TDIBXWave wave(&inner);
  wave.SetSize(20, 5, 32);
  wave.OriginY = 1;
  wave.Offsets = {0, 0, 5, 5, 0};
  TDIBX src(2, 5, 32);
  for (int y = 0; y < 5; ++y) src.FillRect(TRect{0, y, 2, y + 1}, uint32_t(y + 1));
  wave.Draw(3, 1, false, false, false, TRect{0, 0, 2, 5}, &src);
  EXPECT_EQ(inner.draws, 3);
  const int expect_x[] = {3, 3, 8, 8, 3};
  for (int y = 0; y < 5; ++y) {
    EXPECT_EQ(inner.GetPixel(expect_x[y], 1 + y), uint32_t(y + 1)) << y;
    EXPECT_EQ(inner.GetPixel(expect_x[y] == 3 ? 8 : 3, 1 + y), 0u) << y;
  }
  // Mirrored vertically, the runs read the source from the bottom.
  inner.Clear(0);
  wave.Draw(3, 1, true, false, false, TRect{0, 0, 2, 5}, &src);
  for (int y = 0; y < 5; ++y) EXPECT_EQ(inner.GetPixel(expect_x[y], 1 + y), uint32_t(5 - y)) << y;
  // Rows above the origin or beyond the table are skipped.
  inner.Clear(0);
  wave.FillRect(TRect{0, 0, 2, 8}, 9);
  EXPECT_EQ(inner.GetPixel(0, 0), 0u);
  EXPECT_EQ(inner.GetPixel(0, 1), 9u);
  EXPECT_EQ(inner.GetPixel(5, 3), 9u);
  EXPECT_EQ(inner.GetPixel(0, 3), 0u);
  EXPECT_EQ(inner.GetPixel(0, 6), 0u);
  // A stretched draw goes row by row; the inner clip comes back afterwards.
  inner.Clear(0);
  inner.AddClipRect(TRect{0, 0, 20, 8});
  const TRect clip = inner.ClipRect;
  wave.StretchDraw(TRect{0, 1, 4, 6}, &src, 255, false, false, false, TRect{0, 0, 2, 5});
  EXPECT_EQ(inner.ClipRect, clip);
  EXPECT_EQ(inner.GetPixel(1, 1), 1u);
  EXPECT_EQ(inner.GetPixel(6, 3), 3u);
  EXPECT_EQ(inner.GetPixel(1, 3), 0u);
}

TEST(Surface, WaveGlyphRowsAreBlocksOfScaleRows) {
  TDIBX inner(8, 2, 32);
  TDIBXWave wave(&inner);
  wave.SetSize(8, 2, 32);
  wave.Offsets = {0, 3};
  TDIBX glyph(8, 8, 1);  // top block row inked (0), bottom block row blank (1)
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) glyph.SetPixel(x, y, y < 4 ? 0 : 1);
  struct Row { bool mirror_v; int ink_x, ink_y; };
  for (const Row& r : {Row{false, 0, 0}, Row{true, 3, 1}}) {
    inner.Clear(0);
    wave.DrawGlyph(0, 0, 4, 255, r.mirror_v, false, 0x00FFFFFF, TRect{0, 0, 8, 8}, &glyph);
    int inked = 0;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 8; ++x) inked += inner.GetPixel(x, y) == 0x00FFFFFF;
    EXPECT_EQ(inked, 2) << r.mirror_v;
    EXPECT_EQ(inner.GetPixel(r.ink_x, r.ink_y), 0x00FFFFFFu) << r.mirror_v;
    EXPECT_EQ(inner.GetPixel(r.ink_x + 1, r.ink_y), 0x00FFFFFFu) << r.mirror_v;
  }
}

TEST(Surface, AssignAndBitCount) {
  TDIBX a(5, 4, 32), b(5, 4, 32), c(2, 2, 32);
  a.Clear(0x00ABCDEF);
  b.Assign(&a);
  EXPECT_EQ(b.GetPixel(4, 3), 0x00ABCDEFu);
  c.Assign(&a);  // different size: drawn at (0, 0)
  EXPECT_EQ(c.GetPixel(1, 1), 0x00ABCDEFu);
  TDIBX c16(2, 2, 16);
  c16.Assign(&a);  // different depth: converted (0xAB >> 3, 0xCD >> 2, 0xEF >> 3)
  EXPECT_EQ(c16.GetPixel(1, 1), uint32_t((21 << 11) | (51 << 5) | 29));
  TDxDIBX screen;
  try {
    screen.SetSize(1 << 20, 1 << 20, 32);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "\"CreateSurface\" Failed");
  }
  a.Clear(0x00FFFFFF);
  a.SetBitCount(16);
  EXPECT_EQ(a.BitCount(), 16);
  EXPECT_EQ(a.GetPixel(2, 2), 0xFFFFu);
  a.SetBitCount(15);
  EXPECT_EQ(a.GetPixel(2, 2), 0x7FFFu);
  a.SetBitCount(32);
  EXPECT_EQ(a.GetPixel(2, 2), 0x00FFFFFFu);
}

TEST(Surface, ResizedSurfacesStartBlack) {
  // Over pixels drawn before, at the same size, smaller, larger and large enough to come
  // straight from the system.
  struct Case { int w, h, bits; };
  const Case cases[] = {{7, 3, 32}, {7, 3, 32}, {2, 2, 8}, {33, 5, 24}, {640, 480, 16}, {1024, 1024, 32}, {0, 4, 32},
                        {5, 5, 15}};
  TDIBX s(7, 3, 32);
  for (const Case& c : cases) {
    s.Clear(0x00FFFFFF);
    s.SetSize(c.w, c.h, c.bits);
    ASSERT_EQ(s.Width(), c.w);
    uint8_t* base = s.Lock(0, 0);
    ASSERT_EQ(base == nullptr, c.w == 0) << c.w << "x" << c.h;
    size_t nonzero = 0;
    for (int y = 0; y < c.h && base; ++y)
      for (ptrdiff_t i = 0; i < s.Stride(); ++i) nonzero += base[y * s.Stride() + i] != 0;
    EXPECT_EQ(nonzero, 0u) << c.w << "x" << c.h << "x" << c.bits;
  }
}

TEST(Surface, FilesAndStreams) {
  const std::string dir = ::testing::TempDir();
  TDIBX a(3, 2, 32);
  a.SetPixel(0, 0, 0x00FF0000);
  a.SetPixel(2, 1, 0x000000FF);
  ASSERT_TRUE(a.SaveToFile(dir + "/surf.BMP"));
  EXPECT_FALSE(a.SaveToFile(dir + "/surf.png"));
  TDIBX b(1, 1, 16);
  ASSERT_TRUE(b.LoadFromFile(dir + "/surf.BMP"));
  EXPECT_EQ(b.BitCount(), 16);  // keeps its own depth
  EXPECT_EQ(b.Width(), 3);
  EXPECT_EQ(b.GetPixel(0, 0), 0xF800u);
  EXPECT_EQ(b.GetPixel(2, 1), 0x001Fu);

  std::vector<uint8_t> png;
  ASSERT_TRUE(EncodeSurfacePng(a, png));
  TMemoryStream ms;
  ms.Write(png.data(), int64_t(png.size()));
  ms.SetPosition(0);
  TDIBX c(1, 1, 32);
  ASSERT_TRUE(c.LoadFromStream(ms, ""));
  EXPECT_EQ(c.GetPixel(0, 0), 0x00FF0000u);
  EXPECT_EQ(c.GetPixel(2, 1), 0x000000FFu);

  // Neither BMP, PNG nor layered image: the surface stays as it was.
  TMemoryStream junk;
  junk.Write("XPNGjunkjunk", 12);
  junk.SetPosition(0);
  TDIBX d(2, 2, 32);
  d.Clear(5);
  junk.SetPosition(0);
  const char other[] = "hello world";
  TMemoryStream other_stream;
  other_stream.Write(other, sizeof other);
  other_stream.SetPosition(0);
  EXPECT_FALSE(d.LoadFromStream(other_stream, ""));
  EXPECT_FALSE(d.LoadFromStream(junk, ""));  // "PNG" at 1 but not a PNG
  EXPECT_EQ(d.Width(), 2);
  EXPECT_EQ(d.GetPixel(1, 1), 5u);

  // 8-bit surfaces come out as grey, 16-bit as RGB with 5/6-bit channels widened.
  TDIBX g(2, 1, 8), h(1, 1, 16);
  g.SetPixel(1, 0, 200);
  h.SetPixel(0, 0, 0xFFFF);
  ASSERT_TRUE(SaveSurfaceToPng(g, dir + "/grey.png"));
  TMemoryStream gs;
  gs.LoadFromFile(dir + "/grey.png");
  TDIBX g2(1, 1, 32);
  ASSERT_TRUE(g2.LoadFromStream(gs, ""));
  EXPECT_EQ(g2.GetPixel(1, 0), 0x00C8C8C8u);
  ASSERT_TRUE(EncodeSurfacePng(h, png));
  TReadOnlyMemoryStream hs(png.data(), int64_t(png.size()));
  TDIBX h2(1, 1, 32);
  ASSERT_TRUE(h2.LoadFromStream(hs, ""));
  EXPECT_EQ(h2.GetPixel(0, 0), 0x00FFFFFFu);
}

}  // namespace
}  // namespace vell
