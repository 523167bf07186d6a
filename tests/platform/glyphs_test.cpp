#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "common/vellbase.h"
#include "platform/platform.h"

namespace vell::platform {
namespace {

// Shift-JIS code of one character given in UTF-8.
uint32_t Code(const char* utf8) {
  std::string s = Utf8ToSjis(utf8);
  return s.size() == 1 ? static_cast<unsigned char>(s[0])
                       : static_cast<unsigned char>(s[0]) << 8 | static_cast<unsigned char>(s[1]);
}

int Ink(const GlyphBitmap& g) { return std::accumulate(g.levels.begin(), g.levels.end(), 0); }

class GlyphsTest : public ::testing::Test {
 protected:
  void SetUp() override { r_ = CreateGlyphRasteriser(); }
  bool Select(const std::string& face, int height, int weight = 400, bool italic = false) {
    FontRequest req;
    req.face_sjis = face;
    req.height = height;
    req.weight = weight;
    req.italic = italic;
    return r_->SelectFont(req);
  }
  std::unique_ptr<IGlyphRasteriser> r_;
};

TEST_F(GlyphsTest, ClassicNamesResolveToThemselves) {
  for (const std::string& face : std::vector<std::string>{SJ("ＭＳ ゴシック"), SJ("ＭＳ Ｐゴシック"), SJ("ＭＳ 明朝"), SJ("ＭＳ Ｐ明朝"),
                                 std::string("MS Gothic"), std::string("MS PMincho"), std::string("IPAGothic")}) {
    EXPECT_EQ(face, r_->ResolvedFace(face)) << SjisToUtf8(face);
    EXPECT_TRUE(Select(face, 16)) << SjisToUtf8(face);
  }
  // A face nobody has resolves to what fontconfig found instead, so callers can fall back.
  std::string other = r_->ResolvedFace("No Such Face Vell 1234");
  EXPECT_FALSE(other.empty());
  EXPECT_NE("No Such Face Vell 1234", other);
  EXPECT_TRUE(Select("No Such Face Vell 1234", 16));
}

TEST_F(GlyphsTest, JapaneseGlyphInEveryFormat) {
  const struct {
    GlyphFormat format;
    int top;
  } formats[] = {{GlyphFormat::Mono, 1}, {GlyphFormat::Gray2, 4}, {GlyphFormat::Gray4, 16}, {GlyphFormat::Gray8, 64}};
  for (const std::string& face : std::vector<std::string>{SJ("ＭＳ ゴシック"), SJ("ＭＳ 明朝")}) {
    for (int height : {12, 16, 24, 40}) {
      ASSERT_TRUE(Select(face, height));
      FontMetrics m;
      ASSERT_TRUE(r_->Metrics(m));
      for (const auto& f : formats) {
        SCOPED_TRACE(SjisToUtf8(face) + " " + std::to_string(height) + " top " + std::to_string(f.top));
        GlyphBitmap g;
        ASSERT_TRUE(r_->Glyph(Code("漢"), f.format, g));
        ASSERT_GT(g.width, 0);
        ASSERT_GT(g.height, 0);
        ASSERT_EQ(static_cast<size_t>(g.width * g.height), g.levels.size());
        int top = 0;
        for (uint8_t v : g.levels) top = std::max<int>(top, v);
        EXPECT_EQ(f.top, top);  // solid strokes reach full coverage, never more
        EXPECT_EQ(height, g.advance);  // full-width in a fixed-pitch face: one em, here the cell
        EXPECT_LE(g.width, g.advance + 1);
        // The black box lies within the cell.
        EXPECT_LE(g.origin_y, m.ascent + 1);  // hinting may round a top up by a pixel
        EXPECT_GE(g.origin_y - g.height, -m.descent - 1);
        EXPECT_GE(g.origin_x, -1);
      }
    }
  }
}

TEST_F(GlyphsTest, MetricsOfTheCell) {
  for (int height : {9, 12, 16, 25, 64}) {
    ASSERT_TRUE(Select(SJ("ＭＳ ゴシック"), height));
    FontMetrics m;
    ASSERT_TRUE(r_->Metrics(m));
    EXPECT_EQ(height, m.height);
    EXPECT_EQ(height, m.ascent + m.descent);
    EXPECT_GT(m.ascent, m.descent);
    EXPECT_GE(m.descent, 0);
    EXPECT_LE(m.underline_position, 0);
    EXPECT_GE(m.underline_position, -m.descent - 1);
    EXPECT_GE(m.underline_thickness, 1);
    EXPECT_GT(m.strikeout_position, 0);
    EXPECT_LT(m.strikeout_position, m.ascent);
    EXPECT_GE(m.strikeout_thickness, 1);
  }
  // A negative height is the em: the cell may be larger.
  ASSERT_TRUE(Select(SJ("ＭＳ ゴシック"), -20));
  FontMetrics m;
  ASSERT_TRUE(r_->Metrics(m));
  EXPECT_GE(m.height, 20);
}

TEST_F(GlyphsTest, BlanksWidthsAndAbc) {
  ASSERT_TRUE(Select(SJ("ＭＳ ゴシック"), 16));
  for (uint32_t blank : {0x20u, Code("　")}) {
    GlyphBitmap g;
    ASSERT_TRUE(r_->Glyph(blank, GlyphFormat::Gray8, g));
    EXPECT_EQ(0, g.width);
    EXPECT_EQ(0, g.height);
    EXPECT_TRUE(g.levels.empty());
    EXPECT_GT(g.advance, 0);
  }
  EXPECT_EQ(8 + 16 + 8 + 8, r_->TextWidth(Utf8ToSjis("Aあ ｱ")));
  GlyphBitmap missing;
  ASSERT_TRUE(r_->Glyph(0x81, GlyphFormat::Gray8, missing));
  EXPECT_EQ(8 + missing.advance, r_->TextWidth("A\x81"));  // a lone lead byte is a missing character
  EXPECT_EQ(0, r_->TextWidth(""));
  for (uint32_t code : {static_cast<uint32_t>('A'), static_cast<uint32_t>('i'), Code("あ"), Code("ｱ")}) {
    AbcWidths abc;
    GlyphBitmap g;
    ASSERT_TRUE(r_->Abc(code, abc));
    ASSERT_TRUE(r_->Glyph(code, GlyphFormat::Gray8, g));
    EXPECT_EQ(g.advance, abc.a + abc.b + abc.c) << code;
    EXPECT_GT(abc.b, 0) << code;
  }
  // Proportional faces: 'i' is narrower than 'W'.
  ASSERT_TRUE(Select(SJ("ＭＳ Ｐゴシック"), 16));
  EXPECT_LT(r_->TextWidth("i"), r_->TextWidth("W"));
}

TEST_F(GlyphsTest, BoldAndItalicAreSynthesised) {
  GlyphBitmap regular, bold, italic;
  ASSERT_TRUE(Select(SJ("ＭＳ ゴシック"), 24));
  ASSERT_TRUE(r_->Glyph('|', GlyphFormat::Gray8, regular));
  ASSERT_TRUE(Select(SJ("ＭＳ ゴシック"), 24, 700));
  ASSERT_TRUE(r_->Glyph('|', GlyphFormat::Gray8, bold));
  ASSERT_TRUE(Select(SJ("ＭＳ ゴシック"), 24, 400, true));
  ASSERT_TRUE(r_->Glyph('|', GlyphFormat::Gray8, italic));
  EXPECT_GT(Ink(bold), Ink(regular) * 5 / 4);
  EXPECT_GT(italic.width, regular.width + 2);  // the slant widens an upright bar
  EXPECT_GE(bold.advance, regular.advance);
}

TEST_F(GlyphsTest, OddCodesAndRequests) {
  GlyphBitmap g;
  EXPECT_FALSE(r_->Glyph('A', GlyphFormat::Gray8, g));  // no font selected
  FontMetrics m;
  EXPECT_FALSE(r_->Metrics(m));
  EXPECT_FALSE(Select(SJ("ＭＳ ゴシック"), 100000));  // refused rather than allocated
  ASSERT_TRUE(Select(SJ("ＭＳ ゴシック"), 16));
  // Codes without a character give the missing-character glyph, not a failure (a failure would make
  // the text engine give up grey levels for good).
  for (uint32_t code : {0x8540u, 0xFFFFu, 0x81u, 0x10000u, 0x0u, 0x7Fu}) {
    EXPECT_TRUE(r_->Glyph(code, GlyphFormat::Gray4, g)) << std::hex << code;
    EXPECT_TRUE(r_->Glyph(code, GlyphFormat::Mono, g)) << std::hex << code;
  }
}

// The installed families as games list them: the classic faces first (all four are installed
// with the IPA fonts), the proportional ones only in the full list, each name once and trimmed.
TEST(FontList, ClassicFacesFirstThenTheRest) {
  const std::vector<std::string> all = InstalledFontFamilies(false);
  const std::vector<std::string> fixed = InstalledFontFamilies(true);
  const std::vector<std::string> classic = {Utf8ToSjis("ＭＳ ゴシック"), Utf8ToSjis("ＭＳ Ｐゴシック"),
                                            Utf8ToSjis("ＭＳ 明朝"), Utf8ToSjis("ＭＳ Ｐ明朝")};
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 4), classic);
  ASSERT_GE(fixed.size(), 2u);
  EXPECT_EQ(fixed[0], classic[0]);
  EXPECT_EQ(fixed[1], classic[2]);
  EXPECT_EQ(std::count(fixed.begin(), fixed.end(), classic[1]), 0);
  EXPECT_EQ(std::count(fixed.begin(), fixed.end(), classic[3]), 0);
  EXPECT_LE(fixed.size(), all.size());
  for (const auto* list : {&all, &fixed}) {
    std::set<std::string> seen;
    for (const std::string& name : *list) {
      EXPECT_TRUE(seen.insert(name).second) << SjisToUtf8(name) << " twice";
      ASSERT_FALSE(name.empty());
      EXPECT_NE(name.front(), ' ');
      EXPECT_NE(name.back(), ' ');
      EXPECT_EQ(name.find_first_of("\r\n"), std::string::npos);
    }
  }
  // The rest is sorted.
  EXPECT_TRUE(std::is_sorted(all.begin() + 4, all.end()));
}

}  // namespace
}  // namespace vell::platform
