// The font pixel cache over a synthetic rasteriser: level tables, the cache, fall-backs, and the
// drawing steps (border, shadow, underline, strike-out) with expectations worked out by hand
// from those steps.
#include <gtest/gtest.h>

#include "common/dibx.h"
#include "common/vellbase.h"
#include "player/text/fontpixels.h"
#include "tests/text/fake_glyphs.h"

namespace vell {
namespace {

using testing_glyphs::FakeGlyph;
using testing_glyphs::FakeRasteriser;

constexpr uint32_t kText = 0xFF0000, kBorder = 0x0000FF, kShadow = 0x00FF00;

class FontPixelsTest : public ::testing::Test {
 protected:
  FakeRasteriser r;
  std::unique_ptr<TFontPixelManager> m;
  TDIBX colour, mask;
  void SetUp() override {
    r.known_faces = {"f"};
    // 'A': levels 64 32 / 0 64 -> coverage 255 143 / 0 255, origin (1, 6) so the black box
    // sits at x offset 1, y offset 8 - 6 = 2; a full advance leaves no room to centre.
    FakeGlyph a;
    a.width = 2, a.height = 2, a.origin_x = 1, a.origin_y = 6, a.advance = 10;
    a.levels = {64, 32, 0, 64};
    a.abc = {1, 2, 7};
    r.glyphs['A'] = a;
    FakeGlyph b = a;  // coverage 255 0 / 0 143
    b.levels = {64, 0, 0, 32};
    r.glyphs['B'] = b;
    FakeGlyph h = a;  // a half-width glyph: advance 5
    h.origin_x = 1, h.advance = 5, h.abc = {1, 2, 2};
    r.glyphs['h'] = h;
    FakeGlyph blank;
    blank.advance = 0;
    r.glyphs[' '] = blank;
    m = std::make_unique<TFontPixelManager>(r);
    colour.SetSize(12, 12, 32);
    mask.SetSize(12, 12, 8);
    colour.Clear(0);
    mask.Clear(0);
  }
  uint32_t C(int x, int y) { return colour.GetPixel(x, y); }
  uint32_t M(int x, int y) { return mask.GetPixel(x, y); }
};

TEST(FontLevels, Tables) {
  EXPECT_EQ(FontLevelTable(1), (std::vector<uint8_t>{0, 79, 127, 207, 255}));
  const auto& t2 = FontLevelTable(2);
  ASSERT_EQ(t2.size(), 17u);
  EXPECT_EQ(t2[7], 115);
  EXPECT_EQ(t2[8], 159);
  const auto& t3 = FontLevelTable(3);
  ASSERT_EQ(t3.size(), 65u);
  EXPECT_EQ(t3[1], 18);
  EXPECT_EQ(t3[7], 36);
  EXPECT_EQ(t3[8], 55);
  EXPECT_EQ(t3[23], 100);
  EXPECT_EQ(t3[24], 119);
  EXPECT_EQ(t3[32], 143);
  EXPECT_EQ(t3[39], 164);
  EXPECT_EQ(t3[40], 183);
  EXPECT_EQ(t3[64], 255);
}

TEST_F(FontPixelsTest, EntryFields) {
  TFontPixel* p = m->GetPixel('A', "f", FS_UNDERLINE | FS_STRIKEOUT, 10);
  EXPECT_EQ(p->OffsetX, 1);
  EXPECT_EQ(p->OffsetY, 2);
  EXPECT_EQ(p->ExtraAdvance, 7);
  EXPECT_EQ(p->At(0, 0), 255);
  EXPECT_EQ(p->At(1, 0), 143);
  EXPECT_EQ(p->UnderlineThickness, 1);
  EXPECT_EQ(p->StrikePosition, 5);
  TFontPixel* s = m->GetPixel(' ', "f", 0, 10);
  EXPECT_EQ(s->Width, 0);
  EXPECT_EQ(s->ExtraAdvance, 5);  // the text width of the blank
  ASSERT_FALSE(r.requests.empty());
  EXPECT_EQ(r.requests.back().weight, 400);
  m->GetPixel('A', "nope", FS_BOLD | FS_ITALIC, 10);
  EXPECT_EQ(r.requests.back().face_sjis, SJ("ＭＳ ゴシック"));
  EXPECT_EQ(r.requests.back().weight, 700);
  EXPECT_TRUE(r.requests.back().italic);
}

TEST_F(FontPixelsTest, CacheKeepsTheMostRecent256) {
  TFontPixel* first = m->GetPixel(1000, "f", 0, 10);
  for (int code = 1001; code < 1256; ++code) m->GetPixel(static_cast<uint16_t>(code), "f", 0, 10);
  EXPECT_EQ(m->CachedCount(), 256u);
  const int calls = r.glyph_calls;
  EXPECT_EQ(m->GetPixel(1000, "f", 0, 10), first);  // a hit, now the most recent
  EXPECT_EQ(r.glyph_calls, calls);
  m->GetPixel(2000, "f", 0, 10);  // evicts 1001, the least recently used
  EXPECT_EQ(m->CachedCount(), 256u);
  EXPECT_TRUE(m->IsCached(first));
  m->GetPixel(1001, "f", 0, 10);
  EXPECT_EQ(r.glyph_calls, calls + 2);
  // Quality is part of the key.
  m->SetQuality(1);
  m->GetPixel(1000, "f", 0, 10);
  EXPECT_EQ(r.glyph_calls, calls + 3);
}

TEST_F(FontPixelsTest, RefusedGreyDropsToMonochromeForGood) {
  r.refuse_grey = true;
  TFontPixel* p = m->GetPixel('A', "f", 0, 10);
  EXPECT_EQ(m->Quality(), 0);
  EXPECT_EQ(p->At(1, 0), 255);  // level 32 is ink in monochrome
  r.refuse_all = true;
  TFontPixel* q = m->GetPixel('B', "f", 0, 10);
  EXPECT_EQ(q->Width, 0);
  EXPECT_EQ(q->ExtraAdvance, 5);
  r.refuse_metrics = true;
  try {
    m->GetPixel('A', "f", 0, 11);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Error:GetOutlineTextMetrics");
  }
}

TEST_F(FontPixelsTest, PlainGlyphWithBands) {
  TFontPixel* p = m->GetPixel('A', "f", FS_UNDERLINE | FS_STRIKEOUT, 10);
  TRect drawn = m->DrawPixel(*p, colour, mask, kShadow, kBorder, kText, true, true, 0, 0, Bounds(0, 0, 10, 10));
  // Black box at (0 + 0 + 1, 0 + 0 + 2).
  EXPECT_EQ(C(1, 2), kText);
  EXPECT_EQ(M(1, 2), 255u);
  EXPECT_EQ(C(2, 2), kText);
  EXPECT_EQ(M(2, 2), 143u);
  EXPECT_EQ(M(1, 3), 0u);
  EXPECT_EQ(C(1, 3), 0u);
  EXPECT_EQ(M(2, 3), 255u);
  for (int x = 0; x < 12; ++x) {
    EXPECT_EQ(M(x, 9), x < 10 ? 255u : 0u) << x;  // underline: last row of the cell
    EXPECT_EQ(M(x, 5), x < 10 ? 255u : 0u) << x;  // strike-out: ascent 8 - 3
    EXPECT_EQ(C(x, 9), 0u);                       // bands touch the mask only
  }
  EXPECT_EQ(drawn, Rect(0, 2, 10, 10));
}

TEST_F(FontPixelsTest, BorderSpread) {
  TFontPixel* p = m->GetPixel('A', "f", 0, 10);
  TRect drawn = m->DrawPixel(*p, colour, mask, kShadow, kBorder, kText, true, true, 0, 1, Bounds(0, 0, 10, 10));
  // Black box at (0 + 1 + 1, 0 + 1 + 2) = (2, 3): 255 at (2,3), 143 at (3,3), 255 at (3,4).
  EXPECT_EQ(C(2, 3), kText);
  EXPECT_EQ(M(2, 3), 255u);
  // 143 over border: per channel (143 x text + 112 x border) >> 8.
  EXPECT_EQ(C(3, 3), 0x8E006Fu);
  EXPECT_EQ(M(3, 3), 255u);
  EXPECT_EQ(C(3, 4), kText);
  EXPECT_EQ(C(1, 2), kBorder);  // reached from (2,3) only
  EXPECT_EQ(M(1, 2), 255u);
  // Reached from (2,3) at full coverage, then from (3,3) at 143: m' = 255, S = 143,
  // (143 x 255 + 112 x 255) >> 8 = 254.
  EXPECT_EQ(C(2, 2), 0x0000FEu);
  // Reached from (3,3) alone: m' = 143, S = 255, 255 x 255 >> 8 = 254.
  EXPECT_EQ(C(4, 2), 0x0000FEu);
  EXPECT_EQ(M(4, 2), 143u);
  EXPECT_EQ(C(4, 3), kBorder);  // then from (3,4) at full coverage
  EXPECT_EQ(M(4, 3), 255u);
  EXPECT_EQ(C(2, 5), kBorder);
  EXPECT_EQ(M(5, 3), 0u);
  EXPECT_EQ(M(1, 6), 0u);
  EXPECT_EQ(drawn, Bounds(1, 2, 4, 4));
}

TEST_F(FontPixelsTest, BorderBands) {
  TFontPixel* p = m->GetPixel('A', "f", FS_UNDERLINE | FS_STRIKEOUT, 10);
  m->DrawPixel(*p, colour, mask, kShadow, kBorder, kText, false, false, 0, 1, Bounds(0, 0, 10, 10));
  // Column 0 is outside the glyph's spread: only bands.
  const uint32_t want[] = {0, 0, 0, 0, 0, kBorder, kText, kBorder, kText, kBorder, 0, 0};
  for (int y = 0; y < 12; ++y) {
    EXPECT_EQ(C(0, y), want[y]) << y;
    EXPECT_EQ(M(0, y), want[y] ? 255u : 0u) << y;
  }
}

TEST_F(FontPixelsTest, ShadowUnderTheGlyph) {
  TFontPixel* p = m->GetPixel('B', "f", FS_UNDERLINE | FS_STRIKEOUT, 10);
  m->DrawPixel(*p, colour, mask, kShadow, kBorder, kText, false, true, 1, 0, Bounds(0, 0, 10, 10));
  // Body at (1, 2): 255 at (1,2), 143 at (2,3). Shadow one pixel down-right: (2,3) 255, (3,4) 143.
  EXPECT_EQ(C(1, 2), kText);
  EXPECT_EQ(M(1, 2), 255u);
  // 143 of text over the full shadow: S = 143: red 143 x 255 >> 8, green 112 x 255 >> 8.
  EXPECT_EQ(C(2, 3), 0x8E6F00u);
  EXPECT_EQ(M(2, 3), 255u);
  EXPECT_EQ(C(3, 4), kShadow);
  EXPECT_EQ(M(3, 4), 143u);
  // Underline: shadow band on row 10 - 0 - 1 = 9 starting d = 1 later (first of run); the text
  // band on row 10 - 1 - 0 - 1 = 8 over the whole width (not last of run).
  EXPECT_EQ(M(0, 9), 0u);
  EXPECT_EQ(C(1, 9), kShadow);
  EXPECT_EQ(C(9, 9), kShadow);
  EXPECT_EQ(C(0, 8), kText);
  EXPECT_EQ(C(9, 8), kText);
  // Strike-out: shadow band on row 1 + 5 = 6 from x = 1, text band on row 5.
  EXPECT_EQ(M(0, 6), 0u);
  EXPECT_EQ(C(1, 6), kShadow);
  EXPECT_EQ(C(0, 5), kText);
}

TEST_F(FontPixelsTest, LastOfRunBandsEndEarly) {
  TFontPixel* p = m->GetPixel('B', "f", FS_UNDERLINE, 10);
  m->DrawPixel(*p, colour, mask, kShadow, kBorder, kText, true, false, 2, 0, Bounds(0, 0, 10, 10));
  EXPECT_EQ(C(7, 7), kText);  // row 10 - 2 - 0 - 1 = 7, ending 2 pixels early
  EXPECT_EQ(M(8, 7), 0u);
  EXPECT_EQ(C(0, 9), kShadow);  // not first: the shadow band starts at the cell's left
}

TEST_F(FontPixelsTest, HalfWidthGlyphCentredByAbc) {
  TFontPixel* p = m->GetPixel('h', "f", 0, 10);
  m->DrawPixel(*p, colour, mask, kShadow, kBorder, kText, true, true, 0, 0, Bounds(0, 0, 10, 10));
  // free = 10 - 2 = 8; 1 + 2 < 8, so shift = round((1 + 1) x 8 / 5) = 3, less x offset 1 = 2:
  // the box starts at 0 + 1 + 2 = 3.
  EXPECT_EQ(M(3, 2), 255u);
  EXPECT_EQ(M(1, 2), 0u);
}

TEST_F(FontPixelsTest, Composite16Bit) {
  TDIBX c16;
  c16.SetSize(12, 12, 16);
  c16.Clear(0);
  TFontPixel* p = m->GetPixel('B', "f", 0, 10);
  // 5-6-5 red is 0xF800; shadow green 0x07E0. At (2,3): 143 of red over green with S = 143.
  m->DrawPixel(*p, c16, mask, 0x07E0, 0x001F, 0xF800, true, true, 1, 0, Bounds(0, 0, 10, 10));
  const uint32_t red = ((143u * 0xF800) >> 8) & 0xF800, green = ((112u * 0x07E0) >> 8) & 0x07E0;
  EXPECT_EQ(c16.GetPixel(2, 3), red | green);
  EXPECT_EQ(c16.GetPixel(1, 2), 0xF800u);
}

}  // namespace
}  // namespace vell
