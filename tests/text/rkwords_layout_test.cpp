// Layout (cells, line-breaking rules, paging, alignment), the reveal (delays, speed, fading,
// events), hit testing and the pages' run-time state. Characters are drawn by a synthetic
// rasteriser so nothing depends on installed fonts.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "common/vellbase.h"
#include "player/text/fontpixels.h"
#include "player/text/rkwords.h"
#include "tests/text/fake_glyphs.h"

namespace vell {
namespace {

using testing_glyphs::FakeRasteriser;

class LayoutTest : public ::testing::Test {
 protected:
  FakeRasteriser r;
  std::unique_ptr<TFontPixelManager> fonts;
  TRkWord w;
  std::vector<std::unique_ptr<TWdPage>> pages;
  void SetUp() override {
    fonts = std::make_unique<TFontPixelManager>(r);
    w.Pixels = fonts.get();
    w.DefaultSize = 10;
    w.ViewWidth = 50;
    w.ViewHeight = 100;
  }
  void Lay(const std::string& text) {
    w.SetText({text});
    pages.clear();
    w.Layout(pages, 0, -1);
  }
  // Rows of the page as text ("|" between rows).
  std::string Rows(int page = 0) {
    std::string out;
    for (auto& row : pages[static_cast<size_t>(page)]->Rows) {
      if (!out.empty()) out += "|";
      for (TWdGlyph* g : row->Glyphs)
        if (auto* c = dynamic_cast<TWdChar*>(g)) out += c->Text();
    }
    return out;
  }
};

TEST_F(LayoutTest, CellSizes) {
  struct Case {
    const char* text;
    int w, h;
  };
  const Case cases[] = {
      {"<FONT SIZE=20>a</FONT>", 20, 20},
      {"<FONT SIZE=20><I>a</I></FONT>", 24, 20},
      {"<FONT SIZE=20><RUBY VALUE=x>a</RUBY></FONT>", 20, 30},
      {"<FONT SIZE=20 BORDER=2>a</FONT>", 24, 24},
      {"<FONT SIZE=20 BORDER=2 SHADOW=3>a</FONT>", 27, 27},
      {"\x82\xA0", 10, 10},  // full-width and half-width alike: a square of the size
      {"<FONT SIZE=100000>a</FONT>", 1024, 1024},
      {"<FONT BORDER=100000>a</FONT>", 138, 138},
  };
  for (const auto& c : cases) {
    Lay(c.text);
    EXPECT_EQ(w.Glyph(0)->Width, c.w) << c.text;
    EXPECT_EQ(w.Glyph(0)->Height, c.h) << c.text;
  }
}

TEST_F(LayoutTest, LineBreakingRules) {
  const std::string a = "\x82\xA0", i = "\x82\xA2", u = "\x82\xA4", e = "\x82\xA6", o = "\x82\xA8";
  const std::string close = "\x81\x76", open = "\x81\x75", maru = "\x81\x42";
  struct Case {
    const char* name;
    std::string text, rows;
  };
  const Case cases[] = {
      {"fits", a + i + u + e + o, a + i + u + e + o},
      {"closing bracket takes the last character along", a + i + u + e + o + close,
       a + i + u + e + "|" + o + close},
      {"full stop", a + i + u + e + o + maru, a + i + u + e + "|" + o + maru},
      {"opening bracket moves with the next", a + i + u + e + open + o, a + i + u + e + "|" + open + o},
      {"words stay whole and overflow", "ab cdefgh", "ab |cdefgh"},
      {"blank stays at the row end", "abcd efg", "abcd |efg"},
      {"no-break", a + "<NOBR>" + i + u + e + o + a + "</NOBR>", a + "|" + i + u + e + o + a},
      {"line break", a + "<BR>" + i, a + "|" + i},
      {"ruby run stays together", a + i + u + "<RUBY VALUE=x>" + e + o + a + "</RUBY>",
       a + i + u + "|" + e + o + a},
  };
  for (const auto& c : cases) {
    Lay(c.text);
    EXPECT_EQ(Rows(), c.rows) << c.name;
  }
}

TEST_F(LayoutTest, PagingAndClear) {
  w.ViewHeight = 25;
  Lay("a<BR>b<BR>c<BR>d");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(Rows(0), "a|b");
  EXPECT_EQ(Rows(1), "c|d");
  EXPECT_EQ(pages[1]->Rows[0]->Y, 0);
  w.Paging = 0;
  Lay("a<BR>b<BR>c<BR>d");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0]->Rows[3]->Y, 30);
  w.Paging = 1;
  w.ViewHeight = 100;
  Lay("a<CLEAR>b");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(Rows(1), "b");
}

TEST_F(LayoutTest, AlignmentIndentAndSpacing) {
  w.LineSpacing = 3;
  Lay("<DIV ALIGN=RIGHT>ab</DIV><BR><DIV ALIGN=CENTER>abc</DIV><BR>x<INDENT>abcdefgh<UNDENT>");
  auto& rows = pages[0]->Rows;
  ASSERT_GE(rows.size(), 4u);
  EXPECT_EQ(rows[0]->Glyphs[0]->X, 30);
  EXPECT_EQ(rows[1]->Y, 13);
  EXPECT_EQ(rows[1]->Glyphs[0]->X, 10);  // (50 - 30) / 2
  // After INDENT the word does not fit: the next row starts with a 10-pixel space.
  EXPECT_EQ(rows[3]->Glyphs[0]->Kind(), WK_SPACE);
  EXPECT_EQ(rows[3]->Glyphs[1]->X, 10);
}

TEST_F(LayoutTest, EmptyRowUsesDefaultLineHeightAndWidthZeroTakesWidest) {
  w.ViewWidth = 0;
  Lay("ab<BR><BR>abcd");
  ASSERT_EQ(pages[0]->Rows.size(), 3u);
  EXPECT_EQ(pages[0]->Rows[2]->Y, 20);
  EXPECT_EQ(w.ViewWidth, 40);
}

TEST_F(LayoutTest, RevealAllAtOnceAtSpeedZero) {
  Lay("abc");
  TWdPage& p = *pages[0];
  w.RenderPage(p);
  std::string out;
  EXPECT_FALSE(w.RevealStep(p, 16, out));  // the frame skip of a new page
  EXPECT_EQ(out, "");
  EXPECT_FALSE(w.RevealStep(p, 16, out));
  EXPECT_EQ(out, "abc");
  EXPECT_EQ(static_cast<TWdReal*>(w.Glyph(0))->Opacity, 0);  // first step counts as 0 ms
  EXPECT_TRUE(w.HasMore(p));
  EXPECT_FALSE(w.RevealStep(p, 16, out));  // fade time 1: opaque on the next tick
  EXPECT_EQ(static_cast<TWdReal*>(w.Glyph(2))->Opacity, 255);
  EXPECT_FALSE(w.HasMore(p));
  EXPECT_TRUE(w.RevealStep(p, 16, out));  // finished, once
  EXPECT_FALSE(w.RevealStep(p, 16, out));
  EXPECT_EQ(w.CaretX, 30);
}

// A view scrolled far from its text (or a damaged layout) must not rasterise what it cannot show.
TEST_F(LayoutTest, CharactersOffTheViewAreNotRasterised) {
  for (int32_t view_x : {0, -100000, 100000}) {
    FakeRasteriser fresh;
    TFontPixelManager m(fresh);
    w.Pixels = &m;
    w.ViewX = view_x;
    Lay("<FONT SIZE=40 BORDER=3 SHADOW=2>abc</FONT>");
    w.RenderPage(*pages[0]);
    const bool shown = view_x == 0;
    EXPECT_EQ(fresh.glyph_calls > 0, shown) << view_x;
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(static_cast<TWdChar*>(w.Glyph(i))->Drawn.Empty(), !shown) << view_x << " " << i;
  }
  w.Pixels = fonts.get();
}

TEST_F(LayoutTest, DelaysAndEvents) {
  w.Speed = 256;
  w.EventsOn = 1;
  w.FadeTime = 0;
  std::vector<std::string> fired;
  w.OnEvent = [&](const std::string& e) { fired.push_back(e); };
  Lay("<WAIT VALUE=100>ab<EVENT VALUE=one><EVENT VALUE=two END>c</WAIT>");
  TWdPage& p = *pages[0];
  std::string out;
  w.RevealStep(p, 0, out);  // frame skip
  w.RevealStep(p, 50, out);
  EXPECT_EQ(out, "a");  // a's 100 ms now pending
  w.RevealStep(p, 50, out);
  EXPECT_EQ(out, "");
  w.RevealStep(p, 50, out);
  EXPECT_EQ(out, "b");
  EXPECT_TRUE(fired.empty());
  w.RevealStep(p, 100, out);
  // Both events in a row, then the step stops; they fire once nothing fades.
  EXPECT_EQ(fired, (std::vector<std::string>{"one", "\x01two"}));
  w.RevealStep(p, 100, out);
  EXPECT_EQ(out, "c");  // the step after an event counts as 0 ms
}

TEST_F(LayoutTest, RevealWaitsForRowsBelowTheView) {
  w.Paging = 0;
  w.ViewHeight = 15;
  w.Speed = 0;
  w.FadeTime = 0;
  Lay("ab<BR>cd");
  TWdPage& p = *pages[0];
  std::string out;
  w.RevealStep(p, 0, out);
  w.RevealStep(p, 0, out);
  EXPECT_EQ(out, "ab");
  EXPECT_FALSE(w.HasMore(p));  // the next row is not in view
  p.ScrollY = 10;
  EXPECT_TRUE(w.HasMore(p));
  w.RevealStep(p, 0, out);
  EXPECT_EQ(out, "cd");
}

TEST_F(LayoutTest, HitTestAndHover) {
  Lay("x<A HREF=go>ab</A>y");
  TWdPage& p = *pages[0];
  w.RenderPage(p);
  EXPECT_EQ(w.GlyphAt(p, 15, 5), w.Glyph(1));
  EXPECT_EQ(w.GlyphAt(p, 15, 50), nullptr);
  w.SetHover(p, 25, 5);
  EXPECT_TRUE(static_cast<TWdChar*>(w.Glyph(1))->Hover);
  EXPECT_TRUE(static_cast<TWdChar*>(w.Glyph(2))->Hover);
  EXPECT_FALSE(static_cast<TWdChar*>(w.Glyph(3))->Hover);
  // The hovered link draws in the hover colour (0/128/0).
  const TRect d = static_cast<TWdChar*>(w.Glyph(1))->Drawn;
  ASSERT_FALSE(d.Empty());
  EXPECT_EQ(w.ColorSurface().GetPixel(d.Left, d.Top) & 0xFFFFFF, 0x008000u);
  w.SetHover(p, 45, 5);
  EXPECT_FALSE(static_cast<TWdChar*>(w.Glyph(1))->Hover);
}

// A bordered character's body pixel drawn onto a background at the glyph's and the object's
// opacities: at 255 it is copied as it is; below, blended through the mask; above 256 added.
// Background 0x102030, text #4080C0 (pixel 0x4080C0), mask 255 at the body.
TEST_F(LayoutTest, GlyphOpacityLevels) {
  struct Case {
    int glyph, object;
    uint32_t want;
  } cases[] = {
      {255, 255, 0x4080C0},  // copied, not dimmed by a blend at 255
      {128, 255, 0x274F77},  // b = 128 x 255 >> 8 = 127: (128 d + 127 s) >> 8
      {255, 128, 0x274F76},  // a = 255 x 128 / 256 = 127, b = 126
      {255, 384, 0x2F5F8E},  // additive, a = 127, b = 126: d + (126 s >> 8)
      {0, 255, 0x102030},    // not revealed yet
  };
  Lay("<FONT COLOR=#4080C0 BORDER=1>a</FONT>");
  w.RenderPage(*pages[0]);
  ASSERT_EQ(w.Count(), 1);
  auto* c = dynamic_cast<TWdChar*>(w.Glyph(0));
  ASSERT_NE(c, nullptr);
  for (const Case& k : cases) {
    TDIBX screen(50, 20, 32);
    screen.FillRect(Bounds(0, 0, 50, 20), 0x102030);
    c->Opacity = k.glyph;
    w.Opacity = k.object;
    w.DrawGlyph(*c, screen, 0, 0);
    EXPECT_EQ(screen.GetPixel(1, 1), k.want) << k.glyph << " " << k.object;
  }
}

// Inline pictures made in memory: every name is looked up in a table of frame lists.
struct Pictures {
  std::map<std::string, std::vector<TWdImgFrame>> table;
  static TWdImgFrame Solid(int w, int h, int bits, uint32_t v, int delay = 100) {
    TWdImgFrame f;
    f.Surface = std::make_shared<TDIBX>(w, h, bits);
    f.Surface->Clear(v);
    f.Delay = delay;
    return f;
  }
  void Attach(TRkWord& w) {
    w.ImageLoader = [this](const std::string& name, std::vector<TWdImgFrame>& frames) {
      auto it = table.find(name);
      if (it == table.end()) return false;
      frames = it->second;
      return true;
    };
  }
};

// The pair a caption keeps: each picture's current frame copied in and its coverage in the
// mask. "a" (0..10) then K, M and P, 4 x 4 each, on the bottom of the 10-pixel line (y 6..10).
TEST_F(LayoutTest, PicturesAreKeptInAColourAndMaskPair) {
  Pictures pics;
  TWdImgFrame k = Pictures::Solid(4, 4, 32, 0x112233);
  k.Surface->FillRect(Bounds(0, 0, 2, 4), 0x000000);
  k.Surface->TransparentValue = 0;  // keyed: the left half is transparent
  TWdImgFrame m = Pictures::Solid(4, 4, 32, 0x445566);
  m.Mask = std::make_shared<TDIBX>(4, 4, 8);
  m.Mask->Clear(200);
  // 16-bit 5-6-5: red 31, green 32 widen to 255 and (32 << 2) | (32 >> 4) = 130.
  TWdImgFrame p16 = Pictures::Solid(4, 4, 16, (31u << 11) | (32u << 5));
  pics.table["K"] = {k};
  pics.table["M"] = {m};
  pics.table["P"] = {p16};
  pics.table["A"] = {Pictures::Solid(4, 4, 32, 0xFF0000, 10), Pictures::Solid(4, 4, 32, 0x00FF00, 10)};
  pics.Attach(w);
  w.ViewWidth = 0;
  w.ViewHeight = 0;
  Lay("a<IMG SRC=K><IMG SRC=M><IMG SRC=P><IMG SRC=gone><IMG SRC=A>");
  ASSERT_EQ(w.ViewWidth, 26);
  TWdPage& page = *pages[0];
  w.ViewHeight = page.Height;
  w.RenderPage(page);
  w.RevealAll(page);
  auto keep = [&](int width, TDIBX& colour, TDIBX& mask) {
    colour.SetSize(width, 10, 32);
    mask.SetSize(width, 10, 8);
    colour.Clear(0x777777);
    mask.Clear(0);
    w.KeepPictures(page, colour, mask);
  };
  TDIBX colour, mask;
  keep(26, colour, mask);
  struct Case {
    int x, y;
    uint32_t colour, mask;
    const char* what;
  } cases[] = {
      {10, 6, 0x777777, 0, "keyed part: what lay under it stays"},
      {13, 9, 0x112233, 255, "keyed picture, its visible half"},
      {14, 6, 0x445566, 200, "the picture's own mask"},
      {18, 6, 0xFF8200, 255, "a 16-bit frame, widened"},
      {22, 6, 0xFF0000, 255, "animated picture, frame 0 (the missing one took no room)"},
      {15, 5, 0x777777, 0, "above the pictures"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(colour.GetPixel(c.x, c.y) & 0xFFFFFF, c.colour) << c.what;
    EXPECT_EQ(mask.GetPixel(c.x, c.y), c.mask) << c.what;
  }
  // The animated picture is on the list the reveal steps: 15 ms later frame 1 shows.
  ASSERT_EQ(page.AnimList.size(), 1u);
  std::string out;
  w.RevealStep(page, 15, out);
  EXPECT_FALSE(w.DirtyRects().empty());
  keep(26, colour, mask);
  EXPECT_EQ(colour.GetPixel(22, 6) & 0xFFFFFF, 0x00FF00u);
  // A pair narrower than the view keeps what fits.
  keep(20, colour, mask);
  EXPECT_EQ(mask.GetPixel(19, 9), 255u);
  EXPECT_EQ(colour.GetPixel(14, 6) & 0xFFFFFF, 0x445566u);
}

// A clock that jumped by weeks (a loaded game) finishes a slow fade in one step: the fade sum
// (elapsed x 256) no longer overflows and turns the step negative.
TEST_F(LayoutTest, AHugeStepFinishesTheFade) {
  w.FadeTime = 1000;
  Lay("ab");
  TWdPage& p = *pages[0];
  std::string out;
  w.RevealStep(p, 16, out);  // the frame skip
  w.RevealStep(p, 16, out);  // both revealed, fading from 0
  ASSERT_EQ(out, "ab");
  w.RevealStep(p, INT32_MAX, out);
  EXPECT_EQ(static_cast<TWdReal*>(w.Glyph(0))->Opacity, 255);
  EXPECT_EQ(static_cast<TWdReal*>(w.Glyph(1))->Opacity, 255);
  EXPECT_TRUE(p.FadingList.empty());
}

TEST_F(LayoutTest, PageStateRoundTrip) {
  w.Speed = 0;
  Lay("ab<BR>c<VAR NAME=v>");
  w.ExpandedValues = {"v=Q"};
  w.ExpandVars(0, -1, false);
  pages.clear();
  w.Layout(pages, 0, -1);
  TWdPage& p = *pages[0];
  std::string out;
  w.RevealStep(p, 0, out);
  w.RevealStep(p, 0, out);
  w.RevealStep(p, 16, out);
  p.PendingEvents = "e";
  TMemoryStream m;
  p.SavePageState(m);
  // scroll, row, glyph, finished, events, then a b c and the placeholder.
  EXPECT_EQ(m.Size(), 4 + 4 + 4 + 1 + 5 + 4 * 4);
  std::vector<std::unique_ptr<TWdPage>> again;
  w.Layout(again, 0, -1);
  for (int i = 0; i < w.Count(); ++i)
    if (auto* g = dynamic_cast<TWdReal*>(w.Glyph(i))) g->Opacity = 0;
  m.SetPosition(0);
  again[0]->LoadPageState(m);
  EXPECT_EQ(static_cast<TWdReal*>(w.Glyph(5))->Opacity, 255);  // the inserted Q
  EXPECT_EQ(again[0]->CurRow, p.CurRow);
  EXPECT_EQ(again[0]->PendingEvents, "e");
}

}  // namespace
}  // namespace vell
