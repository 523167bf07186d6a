// The caption: created by kind, plain text measured by the cache and drawn in the font colour,
// tagged text rendered by the text engine.
#include <gtest/gtest.h>

#include "common/bigstreams.h"
#include "common/vellbase.h"
#include "player/kinds/vitemex_label.h"
#include "tests/objects/objects_test_util.h"

namespace vell::test {
namespace {

TVellLabel* Label(Scene& s, const std::string& text, int32_t colour) {
  auto* l = dynamic_cast<TVellLabel*>(CreateByKind(&s.list, LT_LABEL));
  EXPECT_NE(l, nullptr);
  if (!l) return nullptr;
  SetProp(*l, PR_NAME, TPropValue::OfStr("cap"));
  SetProp(*l, PR_FONTCOLOR, TPropValue::OfInt(colour));
  SetProp(*l, PR_FONTHEIGHT, TPropValue::OfInt(16));
  SetProp(*l, PR_TEXT, TPropValue::OfStr(text));
  return l;
}

// Pixels of a pure primary colour: its channel lit, the other two dark (anti-aliased strokes
// rarely reach full coverage).
int InkCount(Scene& s, int32_t colour, const TRect& r) {
  s.Pixel(0, 0);
  const uint32_t want = Rgb(colour);
  int n = 0;
  for (int y = r.Top; y < r.Bottom; ++y)
    for (int x = r.Left; x < r.Right; ++x) {
      const uint32_t p = s.list.Surface().GetPixel(x, y) & 0xFFFFFF;
      bool ok = true;
      for (int sh : {0, 8, 16}) {
        const uint32_t ch = p >> sh & 0xFF;
        ok = ok && ((want >> sh & 0xFF) ? ch >= 0x60 : ch < 0x30);
      }
      n += ok;
    }
  return n;
}

TEST(Label, PlainLinesAreMeasuredAndDrawn) {
  Scene s(200, 100);
  TVellLabel* l = Label(s, SJ("漢字\r\nかな\r\n"), 0x0000FF);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->Lines.size(), 2u);  // the trailing empty line is dropped
  EXPECT_EQ(l->Width, 32);         // two full-width characters of 16
  EXPECT_EQ(l->Height, 32);
  EXPECT_GT(InkCount(s, 0x0000FF, Bounds(0, 0, 32, 32)), 20);
  EXPECT_EQ(InkCount(s, 0x0000FF, Bounds(40, 0, 100, 100)), 0);
  SetProp(*l, PR_ALPHA, TPropValue::OfInt(0));
  EXPECT_EQ(InkCount(s, 0x0000FF, Bounds(0, 0, 32, 32)), 0);
}

// A line spacing far out of range (a damaged save) keeps the rows' places in range: the first
// row still draws, the others lie outside the (bounded) picture and draw nothing.
TEST(Label, AHugeLineSpacingLeavesLaterRowsOutside) {
  for (int32_t space : {1401103474, -1401103474}) {
    Scene s(200, 100);
    TVellLabel* l = Label(s, SJ("漢字\r\nかな\r\nあい"), 0x0000FF);
    ASSERT_NE(l, nullptr);
    SetProp(*l, PR_LINESPACE, TPropValue::OfInt(space));
    EXPECT_GE(l->Height, 0) << space;
    if (space > 0) EXPECT_GT(InkCount(s, 0x0000FF, Bounds(0, 0, 32, 16)), 10) << space;
    else s.Pixel(0, 0);
  }
}

TEST(Label, TaggedTextGoesThroughTheEngine) {
  Scene s(300, 100);
  TVellLabel* l = Label(s, "<FONT SIZE=20 COLOR=#00FF00 BORDER=1 BCOLOR=#FF0000>ab</FONT>", 0xFFFFFF);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->Width, 44);  // two cells of 20 + 2 x border
  EXPECT_EQ(l->Height, 22);
  EXPECT_GT(InkCount(s, 0x00FF00, Bounds(0, 0, 44, 22)), 5);  // text colour
  EXPECT_GT(InkCount(s, 0x0000FF, Bounds(0, 0, 44, 22)), 5);  // border colour (COLORREF #FF0000 is red)
}

TEST(Label, SavedStateKeepsTextFontAndPictureFieldsAndRefusesTruncation) {
  Scene s(200, 100);
  TVellLabel* l = Label(s, SJ("漢字\r\nかな"), 0x00FF00);
  ASSERT_NE(l, nullptr);
  SetProp(*l, PR_LINESPACE, TPropValue::OfInt(4));
  SetProp(*l, PR_HALIGN, TPropValue::OfInt(2));
  SetProp(*l, PR_ALPHA, TPropValue::OfInt(300));
  SetProp(*l, PR_ANGLE, TPropValue::OfInt(90));
  SetProp(*l, PR_FLIPV, TPropValue::OfBool(true));
  SetProp(*l, PR_ANTIALIAS, TPropValue::OfBool(false));
  SetProp(*l, PR_ONIDLE, TPropValue::OfStr("idle.vsb"));
  TMemoryStream st;
  l->SaveState(st);
  auto* back = dynamic_cast<TVellLabel*>(CreateByKind(&s.list, LT_LABEL));
  st.SetPosition(0);
  back->LoadState(st, 145);
  EXPECT_EQ(st.Position(), st.Size());
  EXPECT_EQ(GetProp(*back, PR_TEXT).AsStr(), GetProp(*l, PR_TEXT).AsStr());
  for (int32_t id : {PR_FONTHEIGHT, PR_FONTCOLOR, PR_LINESPACE, PR_HALIGN, PR_ALPHA, PR_ANGLE, PR_FLIPV, PR_ANTIALIAS})
    EXPECT_EQ(GetProp(*back, id).AsInt(), GetProp(*l, id).AsInt()) << "property " << id;
  EXPECT_EQ(GetProp(*back, PR_ONIDLE).AsStr(), "idle.vsb");
  EXPECT_EQ(back->Height, 36);  // rendered again: two rows of 16 and the spacing
  for (int64_t cut : {int64_t(0), st.Size() / 2, st.Size() - 1}) {
    TMemoryStream part;
    part.Write(st.Memory(), cut);
    part.SetPosition(0);
    auto* t = CreateByKind(&s.list, LT_LABEL);
    EXPECT_THROW(t->LoadState(part, 145), EReadError) << "cut at " << cut;
  }
}

}  // namespace
}  // namespace vell::test
