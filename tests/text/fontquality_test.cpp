// The classic faces' stand-ins through the cache, at the common sizes: a full-width character
// advances by the size, a half-width one of the fixed-pitch faces by half of it, the ascent is
// 220/256 of the cell, and the cache draws within the square cell the layout gives.
#include <gtest/gtest.h>

#include <cmath>

#include "common/vellbase.h"
#include "player/text/fontpixels.h"
#include "player/text/rkwords.h"

namespace vell {
namespace {

uint16_t Code(const char* utf8) {
  std::string s = Utf8ToSjis(utf8);
  return s.size() == 1 ? static_cast<unsigned char>(s[0])
                       : static_cast<uint16_t>(static_cast<unsigned char>(s[0]) << 8 | static_cast<unsigned char>(s[1]));
}

int Advance(const TFontPixel& p) { return p.OffsetX + p.Width + p.ExtraAdvance; }

TEST(FontQuality, ClassicFacesAtCommonSizes) {
  auto r = platform::CreateGlyphRasteriser();
  TFontPixelManager m(*r);
  for (const std::string& face : {SJ("ＭＳ ゴシック"), SJ("ＭＳ 明朝")}) {
    for (int size = 12; size <= 32; ++size) {
      SCOPED_TRACE(SjisToUtf8(face) + " " + std::to_string(size));
      for (const char* full : {"漢", "あ", "ア", "。", "「", "Ａ"}) {
        TFontPixel* p = m.GetPixel(Code(full), face, 0, size);
        EXPECT_EQ(Advance(*p), size) << full;
        EXPECT_LE(p->OffsetY + p->Height, size + 1) << full;  // inside the cell
      }
      EXPECT_EQ(m.Ascent(), static_cast<int>(std::lround(size * 220.0 / 256))) ;
      EXPECT_EQ(m.Metrics().height, size);
      for (const char* half : {"A", "g", "1", "ｱ"}) {
        TFontPixel* p = m.GetPixel(Code(half), face, 0, size);
        EXPECT_NEAR(Advance(*p), size / 2.0, 0.5) << half;
      }
    }
  }
}

// Inside tagged text every character takes the square cell of its size, half-width ones too:
// a Latin letter of a fixed-pitch face advances the row by the size (not by the face's own
// half-width advance, which the label renderer uses) and its ink sits in the middle of the
// cell, centred by the letter's ABC widths.
TEST(FontQuality, HalfWidthLettersTakeTheSquareCellCentred) {
  auto r = platform::CreateGlyphRasteriser();
  TFontPixelManager m(*r);
  TRkWord w;
  w.Pixels = &m;
  w.ViewWidth = 1000;
  w.ViewHeight = 200;
  for (const char* face : {"ＭＳ 明朝", "ＭＳ ゴシック"}) {
    for (int size : {12, 16, 20, 24, 32}) {
      SCOPED_TRACE(std::string(face) + " " + std::to_string(size));
      // A full-width lead-in, then letters that are each their own word (blank-separated).
      w.SetText({"<FONT NAME='" + Utf8ToSjis(face) + "' SIZE=" + std::to_string(size) + SJ(">明A W H</FONT>")});
      std::vector<std::unique_ptr<TWdPage>> pages;
      w.Layout(pages, 0, -1);
      ASSERT_EQ(pages.size(), 1u);
      w.RenderPage(*pages[0]);
      const auto& gl = pages[0]->Rows[0]->Glyphs;
      ASSERT_EQ(gl.size(), 6u);
      for (size_t i = 0; i < gl.size(); ++i) {
        EXPECT_EQ(gl[i]->X, static_cast<int>(i) * size) << i;
        EXPECT_EQ(gl[i]->Width, size) << i;
      }
      for (size_t i : {1u, 3u, 5u}) {
        const TRect ink = static_cast<TWdChar*>(gl[i])->Drawn;
        ASSERT_FALSE(ink.Empty()) << i;
        EXPECT_LE(ink.Width(), size * 3 / 4) << i;  // a half-width letter's ink
        // Symmetric letters: the ink's centre is the cell's, within a pixel of rounding.
        EXPECT_NEAR((ink.Left + ink.Right) / 2.0, gl[i]->X + size / 2.0, 1.0) << i;
      }
    }
  }
}

TEST(FontQuality, RowsBreakWhereTheCellsSay) {
  // 640 pixels of 24-pixel cells hold 26 characters; the 27th starts the next row.
  TRkWord w;
  w.DefaultSize = 24;
  w.ViewWidth = 640;
  std::string text;
  for (int i = 0; i < 30; ++i) text += SJ("漢");
  w.SetText({text});
  std::vector<std::unique_ptr<TWdPage>> pages;
  w.Layout(pages, 0, -1);
  ASSERT_EQ(pages[0]->Rows.size(), 2u);
  EXPECT_EQ(pages[0]->Rows[0]->Glyphs.size(), 26u);
  EXPECT_EQ(pages[0]->Rows[1]->Y, 24);
}

}  // namespace
}  // namespace vell
