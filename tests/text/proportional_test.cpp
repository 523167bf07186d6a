// Proportional text for translated games, with the real faces: half-width characters advance
// by the face's own advance (with kerning), full-width ones keep the square cell of the size,
// rows break and pages fill by the same rules, and the ink of a letter stays in its cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/vellbase.h"
#include "player/text/fontpixels.h"
#include "player/text/rkwords.h"
#include "tests/text/fake_glyphs.h"

namespace vell {
namespace {

std::vector<std::unique_ptr<TWdPage>> LayOut(TRkWord& w, const std::string& sjis) {
  w.SetText({sjis});
  std::vector<std::unique_ptr<TWdPage>> pages;
  w.Layout(pages, 0, -1);
  return pages;
}

std::vector<const TWdChar*> Chars(const std::vector<std::unique_ptr<TWdPage>>& pages) {
  std::vector<const TWdChar*> out;
  for (auto& p : pages)
    for (auto& r : p->Rows)
      for (const TWdGlyph* g : r->Glyphs)
        if (g->Kind() == WK_CHAR) out.push_back(static_cast<const TWdChar*>(g));
  return out;
}

std::string Tagged(const char* face, int size, const std::string& utf8) {
  return "<FONT NAME='" + Utf8ToSjis(face) + "' SIZE=" + std::to_string(size) + ">" + Utf8ToSjis(utf8) + "</FONT>";
}

TEST(ProportionalText, HalfWidthAdvancesByTheFaceFullWidthKeepsTheSquare) {
  auto r = platform::CreateGlyphRasteriser();
  TFontPixelManager m(*r);
  const std::string latin = "The quick brown fox jumps off it.";
  struct Face {
    const char* name;
    bool fixed_pitch;  // its half-width letters are all half the size
  } faces[] = {{"ＭＳ ゴシック", true}, {"ＭＳ 明朝", true}, {"ＭＳ Ｐゴシック", false}, {"ＭＳ Ｐ明朝", false}};
  for (const Face& f : faces) {
    for (int size : {12, 16, 20, 24, 32}) {
      SCOPED_TRACE(std::string(f.name) + " " + std::to_string(size));
      TRkWord w;
      w.Pixels = &m;
      w.ViewWidth = 4000;
      w.ViewHeight = 400;
      const std::string text = Tagged(f.name, size, "明" + latin + "ア。");
      // The default: every character in the square cell.
      EXPECT_FALSE(w.Proportional);
      for (const TWdChar* c : Chars(LayOut(w, text))) EXPECT_EQ(c->Width, size);
      w.Proportional = true;
      auto pages = LayOut(w, text);
      auto chars = Chars(pages);
      ASSERT_EQ(chars.size(), latin.size() + 3);
      // Full-width characters keep their cell, wherever they stand.
      for (size_t i : {size_t{0}, chars.size() - 2, chars.size() - 1}) EXPECT_EQ(chars[i]->Width, size) << i;
      // The letters together advance as far as the face sets the string (kerning aside).
      int sum = 0, kerning = 0;
      for (size_t i = 1; i <= latin.size(); ++i) {
        sum += chars[i]->Width;
        if (i < latin.size()) kerning += m.FaceKerning(chars[i]->Code, chars[i + 1]->Code, Utf8ToSjis(f.name), 0, size);
      }
      ASSERT_TRUE(m.Select(Utf8ToSjis(f.name), 0, size));
      EXPECT_EQ(sum, m.Rasteriser().TextWidth(latin) + kerning);
      if (f.fixed_pitch) {
        for (size_t i = 1; i <= latin.size(); ++i) EXPECT_NEAR(chars[i]->Width, size / 2.0, 0.5) << latin[i - 1];
      } else {
        // i and l are narrower than m and W.
        const TWdChar* i_ = chars[1 + latin.find('i')];
        const TWdChar* m_ = chars[1 + latin.find('m')];
        EXPECT_LT(i_->Width, m_->Width);
      }
      // Glyphs follow each other from the row's left.
      const auto& row = pages[0]->Rows[0]->Glyphs;
      for (size_t k = 1; k < row.size(); ++k) EXPECT_EQ(row[k]->X, row[k - 1]->X + row[k - 1]->Width) << k;
      // Each letter's ink starts in its own cell, not centred in a wider one, and reaches past it
      // no further than the face draws it (the hook of an f).
      w.RenderPage(*pages[0]);
      for (size_t i = 1; i <= latin.size(); ++i) {
        const TWdChar* c = chars[i];
        if (c->Drawn.Empty()) continue;  // blanks
        EXPECT_GE(c->Drawn.Left, c->X - 1) << latin[i - 1];
        EXPECT_LE(c->Drawn.Right, c->X + c->Width + std::max(2, size / 8)) << latin[i - 1];
      }
    }
  }
}

// A face with one kerning pair: the pair moves together, other pairs keep their advances.
class KernedRasteriser : public testing_glyphs::FakeRasteriser {
 public:
  int Kerning(uint32_t l, uint32_t r) override { return l == 'A' && r == 'V' ? -3 : 0; }
  int TextWidth(const std::string& s) override { return static_cast<int>(s.size()) * 7; }
};

TEST(ProportionalText, KerningPairsOfTheSameFace) {
  KernedRasteriser r;
  r.known_faces = {"F"};
  TFontPixelManager m(r);
  TRkWord w;
  w.Pixels = &m;
  w.DefaultFont = "F";
  w.DefaultSize = 16;
  w.ViewWidth = 1000;
  w.ViewHeight = 100;
  w.Proportional = true;
  struct Case {
    const char* text;
    std::vector<int> widths;
  } cases[] = {
      {"AVA", {4, 7, 7}},
      {"VAV", {7, 4, 7}},
      {"A<B>V</B>", {7, 7}},  // another face: no pair
      {"A V", {7, 7, 7}},
      {"A\xe3\x81\x82V", {7, 16, 7}},  // a full-width character between
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<int> widths;
    for (const TWdChar* ch : Chars(LayOut(w, Utf8ToSjis(c.text)))) widths.push_back(ch->Width);
    EXPECT_EQ(widths, c.widths);
  }
}

TEST(ProportionalText, RowsBreakAndPagesFillByTheSameRules) {
  auto r = platform::CreateGlyphRasteriser();
  TFontPixelManager m(*r);
  const std::string text = "The stars are so clear tonight, said Mina. Everyone on the hill looked up at once.";
  struct Case {
    bool proportional;
    int width, height;
  } cases[] = {{false, 464, 200}, {true, 464, 200}, {true, 120, 200}, {true, 200, 45}, {false, 200, 45}};
  size_t square_rows = 0, proportional_rows = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.proportional) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    TRkWord w;
    w.Pixels = &m;
    w.DefaultSize = 20;
    w.DefaultFont = SJ("ＭＳ Ｐゴシック");
    w.ViewWidth = c.width;
    w.ViewHeight = c.height;
    w.Proportional = c.proportional;
    auto pages = LayOut(w, text);
    std::string seen;
    size_t rows = 0;
    for (auto& p : pages) {
      // A page holds the rows that fit (20-pixel rows: two in 45 pixels).
      EXPECT_LE(static_cast<int>(p->Rows.size()), c.height / 20);
      for (auto& row : p->Rows) {
        ++rows;
        std::string line;
        int right = 0;
        for (const TWdGlyph* g : row->Glyphs) {
          if (g->Kind() != WK_CHAR) continue;
          line += static_cast<char>(static_cast<const TWdChar*>(g)->Code);
          right = g->X + g->Width;
        }
        EXPECT_LE(right, c.width) << line;
        // Words are never split: a row starts a word, and ends after a word or its blank.
        const size_t at = seen.size();
        EXPECT_TRUE(at == 0 || text[at - 1] == ' ') << line;
        EXPECT_TRUE(at + line.size() == text.size() || text[at + line.size()] == ' ' || line.back() == ' ') << line;
        seen += line;
      }
    }
    EXPECT_EQ(seen, text) << "every character once, in order";
    if (c.width == 464) (c.proportional ? proportional_rows : square_rows) = rows;
  }
  EXPECT_EQ(square_rows, 4u);
  EXPECT_EQ(proportional_rows, 2u);
}

}  // namespace
}  // namespace vell
