// Stored forms: the glyph list round trip for every kind, lists of older revisions built byte
// by byte, the settings record with its revision gates, and corrupt lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/bigstreams.h"
#include "common/header.h"
#include "common/vellbase.h"
#include "player/params/params.h"
#include "player/params/params_parser.h"
#include "player/text/fontpixels.h"
#include "player/text/rkwords.h"

namespace vell {
namespace {

// One line per glyph (kind, then the fields of its class, with decorations given by list index),
// then one line per decoration record. Two lists match when their descriptions are equal strings.
std::string Describe(const TRkWord& w) {
  std::string out;
  for (int i = 0; i < w.Count(); ++i) {
    const TWdGlyph* g = w.Glyph(i);
    out += Format("%d", g->Kind());
    if (auto* c = dynamic_cast<const TWdChar*>(g))
      out += Format(" %04X d%d %s %d", c->Code, w.Decorations().IndexOf(c->Decor), c->Link.c_str(), c->Delay);
    if (auto* m = dynamic_cast<const TWdImg*>(g))
      out += Format(" %s %d %s %d", m->Name.c_str(), m->ImgAlign, m->Link.c_str(), m->Delay);
    if (auto* a = dynamic_cast<const TWdOpeAlign*>(g)) out += Format(" %d", a->Align);
    if (auto* r = dynamic_cast<const TWdOpeReturn*>(g)) out += r->PageBreak ? " clear" : "";
    if (auto* e = dynamic_cast<const TWdOpeEvent*>(g)) out += " " + e->Text + (e->End ? " end" : "");
    if (auto* v = dynamic_cast<const TWdOpeVar*>(g))
      out += Format(" %s d%d %d %s", v->Expr.c_str(), w.Decorations().IndexOf(v->Decor), v->Delay, v->Link.c_str());
    out += "\n";
  }
  for (int i = 0; i < w.Decorations().Count(); ++i) {
    const TDecorate& d = *w.Decorations().At(i);
    out += Format("deco %d %d %d %d %d %d %s %d %s %d %d\n", d.UseCount, d.Color, d.BorderColor,
                  d.ShadowColor, d.Size, d.Style, d.FontName.c_str(), d.NoBreak, d.Ruby.c_str(),
                  d.BorderWidth, d.ShadowWidth);
  }
  return out;
}

TEST(RkStored, RoundTripEveryKind) {
  TRkWord a;
  a.SetText({"<A HREF=l>a</A><B><I><U><S>\x82\xA0</S></U></I></B><NOBR><RUBY VALUE=\x82\xA9>b</RUBY></NOBR>"
             "<FONT SIZE=20 COLOR=#102030 BCOLOR=#405060 SCOLOR=#708090 NAME=f BORDER=2 SHADOW=3>c</FONT>"
             "<DIV ALIGN=RIGHT>d</DIV><INDENT>e<UNDENT><BR><CLEAR><EVENT VALUE=go><EVENT VALUE=stop END>"
             "<WAIT VALUE=40><VAR NAME=\"v+1\"><IMG SRC=pic ALIGN=CENTER><HISTCHAR VALUE=h></WAIT>"});
  TMemoryStream m;
  // The saved form opens with the 9-byte header "RkWord102", and loading must read exactly to the
  // stream's end.
  a.SaveGlyphs(m);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), 9), "RkWord102");
  m.SetPosition(0);
  TRkWord b;
  b.LoadGlyphs(m);
  EXPECT_EQ(m.Position(), m.Size());
  EXPECT_EQ(Describe(b), Describe(a));
  // Appending a second copy keeps decoration numbers relative to the list's base.
  m.SetPosition(0);
  b.LoadGlyphs(m);
  EXPECT_EQ(b.Count(), 2 * a.Count());
  auto* c0 = dynamic_cast<TWdChar*>(b.Glyph(0));
  auto* c1 = dynamic_cast<TWdChar*>(b.Glyph(a.Count()));
  // The second load appends, so its decoration indices are shifted by the number of records the
  // first copy added.
  EXPECT_EQ(b.Decorations().IndexOf(c1->Decor), b.Decorations().IndexOf(c0->Decor) + a.Decorations().Count());
}

// Writers of the older layouts, field by field as each revision stores them.
struct OldWriter {
  TMemoryStream m;
  int rev;
  // Revision 0 is written with no header; the others as "RkWord" and three digits.
  explicit OldWriter(int revision, bool header = true) : rev(revision) {
    if (header) {
      std::string h = Format("RkWord%03d", revision);
      m.WriteBuffer(h.data(), 9);
    }
  }
  // Field order per revision: the border is an int after 99 and a single byte up to 99. Shadow
  // width and colour exist only from 100.
  void Deco(int32_t uses, int32_t colour, int32_t bcolour, int32_t size, uint8_t style, uint8_t nobr,
            int32_t border, const std::string& font, const std::string& ruby, int32_t shadow, int32_t scolour) {
    WriteInt(m, uses);
    WriteInt(m, colour);
    WriteInt(m, bcolour);
    WriteInt(m, size);
    WriteByte(m, style);
    WriteByte(m, nobr);
    if (rev > 99) WriteInt(m, border);
    else WriteByte(m, static_cast<uint8_t>(border));
    WriteString(m, font);
    WriteString(m, ruby);
    if (rev >= 100) {
      WriteInt(m, shadow);
      WriteInt(m, scolour);
    }
  }
  // A character record: kind byte, an empty string, an int, the code low byte first, then the
  // decoration index.
  void Char(uint16_t code, int32_t deco) {
    WriteByte(m, WK_CHAR);
    WriteString(m, "");
    WriteInt(m, 10);
    uint8_t b[2] = {static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8)};
    m.WriteBuffer(b, 2);
    WriteInt(m, deco);
  }
  // From 101 a VAR record carries an int and a link. Before 102 the expression is stored compiled;
  // from 102 it is stored as text.
  void Var(const std::string& expr, int32_t deco) {
    WriteByte(m, WK_VAR);
    WriteInt(m, deco);
    if (rev > 100) {
      WriteInt(m, 7);
      WriteString(m, "lnk");
    }
    if (rev < 102) CompileToStream(expr, m);
    else WriteString(m, expr);
  }
};

TEST(RkStored, OlderRevisions) {
  struct Case {
    int rev;
    bool header;
  };
  for (Case c : {Case{0, false}, Case{99, true}, Case{100, true}, Case{101, true}, Case{102, true}}) {
    SCOPED_TRACE(c.rev);
    OldWriter w(c.rev, c.header);
    // One decoration, then four glyphs: a character, the dataless kind 8, a VAR and a return with
    // one byte. Kind 8 leaves no glyph, hence 3.
    WriteInt(w.m, 1);
    // Before 100 the border is one byte meaning 0 or 1, so 5 loads as width 1.
    w.Deco(2, 255, 0x00FF00, 16, FS_BOLD, 1, c.rev > 99 ? 3 : 5, "font", "ruby", 4, 0x123456);
    WriteInt(w.m, 4);
    w.Char('A', 0);
    WriteByte(w.m, 8);  // a kind without data is skipped
    w.Var("2*3", 0);
    WriteByte(w.m, WK_RETURN);
    WriteByte(w.m, 1);
    w.m.SetPosition(0);
    TRkWord t;
    TParamCollection vars;
    t.Vars = &vars;
    t.LoadGlyphs(w.m);
    EXPECT_EQ(w.m.Position(), w.m.Size());
    ASSERT_EQ(t.Count(), 3);
    const TDecorate& d = *t.Decorations().At(0);
    EXPECT_EQ(d.BorderWidth, c.rev > 99 ? 3 : 1);  // one byte meaning 0 or 1 before 100
    // Lists without the shadow fields load width and colour as -1.
    EXPECT_EQ(d.ShadowWidth, c.rev >= 100 ? 4 : -1);
    EXPECT_EQ(d.ShadowColor, c.rev >= 100 ? 0x123456 : -1);
    EXPECT_EQ(d.FontName, "font");
    auto* v = dynamic_cast<TWdOpeVar*>(t.Glyph(1));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Delay, c.rev > 100 ? 7 : 0);
    EXPECT_EQ(v->Link, c.rev > 100 ? "lnk" : "");
    // A compiled expression leaves Expr empty, yet expansion still evaluates 2*3 to '6'.
    EXPECT_EQ(v->Expr, c.rev < 102 ? "" : "2*3");
    t.ExpandVars(0, -1, false);
    ASSERT_EQ(t.Count(), 4);
    EXPECT_EQ(dynamic_cast<TWdChar*>(t.Glyph(2))->Code, '6');
    // An old list writes back with its compiled expressions kept.
    t.CollapseVars(0, -1);
    TMemoryStream again;
    t.SaveGlyphs(again);
    again.SetPosition(0);
    TRkWord u;
    u.Vars = &vars;
    u.LoadGlyphs(again);
    u.ExpandVars(0, -1, false);
    ASSERT_EQ(u.Count(), 4);
    EXPECT_EQ(dynamic_cast<TWdChar*>(u.Glyph(2))->Code, '6');
  }
}

TEST(RkStored, CorruptListsRaise) {
  // Cases: a non-digit in the header revision, 0x7FFFFFFF decorations, no decorations and
  // 0x7FFFFFFF glyphs, and one glyph whose record ends after its kind byte.
  const std::string cases[] = {
      std::string("RkWord1x2", 9),
      std::string("RkWord102\xFF\xFF\xFF\x7F", 13),          // absurd decoration count
      std::string("RkWord102\0\0\0\0\xFF\xFF\xFF\x7F", 17),  // absurd glyph count
      std::string("RkWord102\0\0\0\0\1\0\0\0\1", 18),       // truncated glyph
  };
  for (const auto& bytes : cases) {
    TMemoryStream m;
    m.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    m.SetPosition(0);
    TRkWord t;
    EXPECT_THROW(t.LoadGlyphs(m), EReadError);
  }
}

TEST(RkStored, DecorationNumberOutOfRangeIsNoDecoration) {
  OldWriter w(102);
  WriteInt(w.m, 0);
  WriteInt(w.m, 1);
  // Decoration index 5 with no records loads as a null decoration, not an error.
  w.Char('A', 5);
  w.m.SetPosition(0);
  TRkWord t;
  t.LoadGlyphs(w.m);
  ASSERT_EQ(t.Count(), 1);
  EXPECT_EQ(dynamic_cast<TWdChar*>(t.Glyph(0))->Decor, nullptr);
}

TEST(RkStored, SettingsRevisionGates) {
  TRkWord a;
  a.ViewX = 1, a.ViewY = 2, a.DefaultSize = 20, a.DefaultFont = "f", a.DefaultColor = 3;
  a.ViewHeight = 4, a.ViewWidth = 5, a.Quality = 2, a.LineSpacing = 6, a.Paging = 0;
  a.LinkColor = 7, a.HoverColor = 8, a.FadeTime = 9, a.DefaultBorderColor = 10, a.Opacity = 11;
  a.Paused = 1, a.CaretX = 12, a.CaretY = 13, a.Speed = 14, a.EventsOn = 1;
  a.DefaultShadowColor = 15, a.DefaultBorderWidth = 16, a.DefaultShadowWidth = 17;
  TMemoryStream m;
  a.SaveSettings(m);
  EXPECT_EQ(m.Size(), 84);
  for (int rev : {109, 110, 111}) {
    SCOPED_TRACE(rev);
    TRkWord b;
    m.SetPosition(0);
    b.LoadSettings(m, rev);
    // The full record is 84 bytes. Before 110 loading stops 12 bytes short (shadow colour, border
    // width, shadow width); at 110 it stops 8 short. Fields not read stay 0.
    const int64_t want = 84 - (rev < 110 ? 12 : rev == 110 ? 8 : 0);
    EXPECT_EQ(m.Position(), want);
    EXPECT_EQ(b.Speed, 14);
    EXPECT_EQ(b.EventsOn, 1);
    EXPECT_EQ(b.DefaultShadowColor, rev >= 110 ? 15 : 0);
    EXPECT_EQ(b.DefaultBorderWidth, rev > 110 ? 16 : 0);
    EXPECT_EQ(b.DefaultShadowWidth, rev > 110 ? 17 : 0);
    EXPECT_EQ(b.DefaultFont, "f");
  }
}

}  // namespace
}  // namespace vell
