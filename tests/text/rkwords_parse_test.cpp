// Tagged text: tokenizer rules, tag words, the vocabulary, decorations, stored positions,
// copies and variable expansion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/vellbase.h"
#include "player/params/params.h"
#include "player/text/fontpixels.h"
#include "player/text/rkwords.h"

namespace vell {
namespace {

using Tokens = std::vector<std::string>;

struct TokCase {
  const char* name;
  std::string text;
  Tokens want;
};

// Each case runs TokenizeText on raw bytes and compares the whole token list, so a case fails on a
// split or a merge as well as on wrong text; the name goes into the failure message.
TEST(RkTokenizer, Rules) {
  // The "trail byte is no escape" case needs the tokenizer to step over the pair as one character.
  // If the 0x5C were read as an escape, the '<' would be taken as text, as in the escaped-bracket
  // case, and "<B>" would not stand alone.
  const std::string kSo = "\x83\x5C";  // a double-byte character whose trail byte is a backslash
  const TokCase cases[] = {
      {"tags and text", "a<B>b</B>", {"a", "<B>", "b", "</B>"}},
      {"blank runs collapse", "a   b", {"a b"}},
      {"CR joins with a blank", "ab\rcd", {"ab cd"}},
      {"CR after a blank adds none", "ab \rcd", {"ab cd"}},
      {"CR at token start adds none", "<B>\rcd", {"<B>", "cd"}},
      {"tab dropped", "a\tb", {"ab"}},
      {"PRE lines end with BR", "<PRE>\ra\rb</PRE>", {"<PRE>", "a", "<BR>", "b", "</PRE>"}},
      {"PRE keeps tabs as eight blanks", "<PRE>a\tb</PRE>", {"<PRE>", "a        b", "</PRE>"}},
      {"comment is one token", "x<!-- <B> -->y", {"x", "<!-- <B> -->", "y"}},
      {"comment CR becomes CR LF", "<!--a\rb-->", {"<!--a\r\nb-->"}},
      {"nested comments", "<!--<!--a-->b-->c", {"<!--<!--a-->b-->", "c"}},
      {"script block", "<SCRIPT>a<b>c</SCRIPT>d", {"<SCRIPT>a<b>c</SCRIPT>", "d"}},
      {"escaped bracket closes token", "a\\<b", {"a<", "b"}},
      {"escaped backslash", "a\\\\b", {"a\\b"}},
      {"backslash before other drops", "a\\qb", {"aqb"}},
      {"trailing backslash stays", "ab\\", {"ab\\"}},
      {"trail byte is no escape", kSo + "<B>", {kSo, "<B>"}},
      {"quote hides tags", "\"<B>\"x", {"\"<B>\"x"}},
      {"quote drops CR and TAB", "\"a\r\tb\"", {"\"ab\""}},
      {"unclosed tag", "a<B", {"a", "<B"}},
      {"0x14 blank", "a\x14\x14" "b", {"a b"}},
      {"unclosed comment", "a<!--b", {"a", "<!--b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(TokenizeText(c.text), c.want) << c.name;
}

// ParseTag returns the tag's kind and fills t with its attributes. The lookups below find names
// whatever their case, since "size" finds SIZE=12 and "<br clear>" gives TG_BR.
TEST(RkTags, WordRule) {
  TTag t;
  EXPECT_EQ(ParseTag("<FONT SIZE=12 COLOR=\"#FF0000\" NAME='a b'>", t), TG_FONT);
  ASSERT_EQ(t.Attrs.size(), 4u);
  EXPECT_EQ(t.Int("size", 0), 12);
  // The colour comes back with its bytes reversed: #FF0000 reads as 255 (0x0000FF), and
  // BCOLOR=#0000FF later reads as 0xFF0000.
  EXPECT_EQ(t.Color("COLOR", -1), 255);
  EXPECT_EQ(t.Str("name", ""), "a b");
  // Blanks around the equals sign: SIZE without a value.
  EXPECT_EQ(ParseTag("<FONT SIZE = 12>", t), TG_FONT);
  ASSERT_NE(t.Find("SIZE"), nullptr);
  EXPECT_EQ(t.Find("SIZE")->Value, "");
  EXPECT_EQ(t.Int("SIZE", 7), 7);
  EXPECT_EQ(ParseTag("<br clear>", t), TG_BR);
  EXPECT_NE(t.Find("CLEAR"), nullptr);
  // A lone bracket or a closing bracket without an opening one is text, not a tag.
  EXPECT_EQ(ParseTag("<", t), TG_TEXT);
  EXPECT_EQ(ParseTag("ab>", t), TG_TEXT);
  // An unknown tag word and a comment both give TG_UNKNOWN.
  EXPECT_EQ(ParseTag("<BLINK>", t), TG_UNKNOWN);
  EXPECT_EQ(ParseTag("<!-- x -->", t), TG_UNKNOWN);
  EXPECT_EQ(ParseTag("<HISTCHAR VALUE=a>", t), TG_HISTCHAR);
  // Five hex digits or a non-hex digit ('G') make the colour unreadable, so Color returns whatever
  // default the caller passes.
  EXPECT_EQ(ParseTag("<FONT COLOR=#12345>", t), TG_FONT);
  EXPECT_EQ(t.Color("COLOR", -1), -1);
  EXPECT_EQ(ParseTag("<FONT COLOR=#0000FG>", t), TG_FONT);
  EXPECT_EQ(t.Color("COLOR", -7), -7);
  // Backslash pairs unescape to a quote, a backslash and a CR LF pair.
  EXPECT_EQ(UnescapeTagText("a\\\"b\\\\c\\nd"), "a\"b\\c\r\nd");
  // After the lead byte 0x83 the 0x5C is part of the character, so the following 'n' is not turned
  // into a line break.
  EXPECT_EQ(UnescapeTagText("\x83\x5Cn"), "\x83\x5Cn");
}

class RkWordTest : public ::testing::Test {
 protected:
  TRkWord w;
  void Set(const std::string& text) { w.SetText({text}); }
  // Returns nullptr for any glyph that is not a character.
  TWdChar* Char(int i) { return dynamic_cast<TWdChar*>(w.Glyph(i)); }
};

// Characters with the same look share one decoration record that counts its users. Here a, b, d
// and f share one record with 4 uses, c has the bold one and e its own, which makes 3 records.
// Deleting c, the bold record's only user, leaves 2.
TEST_F(RkWordTest, DecorationsAreInterned) {
  Set("ab<B>c</B>d<FONT SIZE=20 COLOR=#00FF00 BCOLOR=#0000FF SCOLOR=#010203 BORDER SHADOW=-3>e</FONT>f");
  ASSERT_EQ(w.Count(), 6);
  EXPECT_EQ(Char(0)->Decor, Char(1)->Decor);
  EXPECT_EQ(Char(0)->Decor, Char(3)->Decor);
  EXPECT_EQ(Char(0)->Decor, Char(5)->Decor);
  EXPECT_EQ(Char(0)->Decor->UseCount, 4);
  EXPECT_EQ(Char(2)->Decor->Style, FS_BOLD);
  const TDecorate* e = Char(4)->Decor;
  EXPECT_EQ(e->Size, 20);
  EXPECT_EQ(e->Color, 0x00FF00);
  EXPECT_EQ(e->BorderColor, 0xFF0000);
  // SCOLOR #010203 likewise comes back as 0x030201.
  EXPECT_EQ(e->ShadowColor, 0x030201);
  EXPECT_EQ(e->BorderWidth, 1);  // present without a value
  EXPECT_EQ(e->ShadowWidth, 0);  // negative
  EXPECT_EQ(w.Decorations().Count(), 3);
  w.Delete(2);
  EXPECT_EQ(w.Decorations().Count(), 2);
}

// An attribute-less FONT keeps the current look, so b stays at 30. The inner </FONT> returns to 30
// and the outer one to size 0.
TEST_F(RkWordTest, FontWithoutAttributesRestores) {
  Set("<FONT SIZE=30>a<FONT>b</FONT>c</FONT>d");
  EXPECT_EQ(Char(0)->Decor->Size, 30);
  EXPECT_EQ(Char(1)->Decor->Size, 30);
  EXPECT_EQ(Char(2)->Decor->Size, 30);
  EXPECT_EQ(Char(3)->Decor->Size, 0);
}

// Closing tags for B, I, U, S, NOBR, RUBY and A add no glyph, but </DIV> adds an align glyph
// (glyph 6, AL_LEFT). <VAR> without NAME adds nothing, which gives 21 glyphs in all.
TEST_F(RkWordTest, Vocabulary) {
  Set("<A HREF=\"x\\\\y\">a</A><I><U><S>b</S></U></I><NOBR>c</NOBR><RUBY VALUE=r>d</RUBY>"
      "<DIV ALIGN=center>e</DIV><DIV ALIGN=TOP><INDENT><UNDENT><BR><BR CLEAR><CLEAR>"
      "<EVENT VALUE=ev END><WAIT VALUE=50>f<WAIT VALUE=bad>g</WAIT></WAIT>h"
      "<VAR NAME=v><VAR><IMG SRC=p ALIGN=LEFT><IMG SRC=q ALIGN=top><HISTCHAR VALUE=hc>");
  std::vector<uint8_t> kinds;
  for (int i = 0; i < w.Count(); ++i) kinds.push_back(w.Glyph(i)->Kind());
  const std::vector<uint8_t> want = {WK_CHAR, WK_CHAR, WK_CHAR, WK_CHAR, WK_ALIGN, WK_CHAR,
                                     WK_ALIGN, WK_ALIGN, WK_INDENT, WK_UNDENT, WK_RETURN,
                                     WK_RETURN, WK_RETURN, WK_EVENT, WK_CHAR, WK_CHAR, WK_CHAR,
                                     WK_VAR, WK_IMG, WK_IMG, WK_HISTCHAR};
  ASSERT_EQ(kinds, want);
  EXPECT_EQ(Char(0)->Link, "x\\y");  // in quotes the pair stays; the link unescapes it
  EXPECT_EQ(Char(1)->Link, "");
  EXPECT_EQ(Char(1)->Decor->Style, FS_ITALIC | FS_UNDERLINE | FS_STRIKEOUT);
  EXPECT_EQ(Char(2)->Decor->NoBreak, 1);
  EXPECT_EQ(Char(3)->Decor->Ruby, "r");
  EXPECT_EQ(static_cast<TWdOpeAlign*>(w.Glyph(4))->Align, AL_CENTER);
  EXPECT_EQ(static_cast<TWdOpeAlign*>(w.Glyph(6))->Align, AL_LEFT);
  EXPECT_EQ(static_cast<TWdOpeAlign*>(w.Glyph(7))->Align, AL_LEFT);  // TOP is not allowed
  // Only a plain BR leaves PageBreak off; BR CLEAR and CLEAR both set it.
  EXPECT_FALSE(static_cast<TWdOpeReturn*>(w.Glyph(10))->PageBreak);
  EXPECT_TRUE(static_cast<TWdOpeReturn*>(w.Glyph(11))->PageBreak);
  EXPECT_TRUE(static_cast<TWdOpeReturn*>(w.Glyph(12))->PageBreak);
  auto* ev = static_cast<TWdOpeEvent*>(w.Glyph(13));
  EXPECT_EQ(ev->Text, "ev");
  EXPECT_TRUE(ev->End);
  EXPECT_EQ(Char(14)->Delay, 50);
  EXPECT_EQ(Char(15)->Delay, 50);  // a bad value keeps the current delay
  EXPECT_EQ(Char(16)->Delay, 0);  // both WAITs popped
  // HISTCHAR yields a glyph read through TWdOpeVar, with its VALUE as the expression.
  EXPECT_EQ(static_cast<TWdOpeVar*>(w.Glyph(17))->Expr, "v");
  EXPECT_EQ(static_cast<TWdImg*>(w.Glyph(18))->ImgAlign, AL_BOTTOM);  // LEFT is not allowed
  EXPECT_EQ(static_cast<TWdImg*>(w.Glyph(19))->ImgAlign, AL_TOP);
  EXPECT_EQ(static_cast<TWdOpeVar*>(w.Glyph(20))->Expr, "hc");
}

// The missing HREF raises an Exception partway through, and the glyphs built before the tag (a and
// b) stay in the list.
TEST_F(RkWordTest, LinkWithoutHrefRaisesKeepingGlyphs) {
  try {
    Set("ab<A>c");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), SJ("<A>タグにHREF値がありません"));
  }
  EXPECT_EQ(w.Count(), 2);
}

// Each line after the first adds a blank character: "ab" and "cd" give a, b, ' ', c, d.
TEST_F(RkWordTest, LinesJoinWithBlank) {
  w.SetText({"ab", "cd"});
  ASSERT_EQ(w.Count(), 5);
  EXPECT_EQ(Char(2)->Code, ' ');
}

TEST_F(RkWordTest, StoredPositionsSkipExpansion) {
  TParamCollection vars;
  w.Vars = &vars;
  Set("a<VAR NAME=x>b");
  // The 0x01 in the value becomes a return glyph inside the expansion.
  w.ExpandedValues = {"x=AB\x01" "C"};
  ASSERT_EQ(w.Count(), 3);
  w.ExpandVars(0, -1, false);
  // a, VAR, A, B, (return), C, b
  ASSERT_EQ(w.Count(), 7);
  EXPECT_EQ(w.Glyph(2)->Kind(), WK_VARCHAR);
  EXPECT_EQ(w.Glyph(4)->Kind(), WK_VARRETURN);
  // Expanded glyphs are not counted: 'b' is the seventh glyph but sits at stored position 2, after
  // a (0) and VAR (1). A position past the last stored glyph gives -1.
  EXPECT_EQ(w.StoredPosition(w.Glyph(6)), 2);
  EXPECT_EQ(w.GlyphAtStoredPosition(0), 0);
  EXPECT_EQ(w.GlyphAtStoredPosition(1), 1);
  // The walk stops on the first glyph once two stored glyphs are behind it: the expansion's.
  EXPECT_EQ(w.GlyphAtStoredPosition(2), 2);
  EXPECT_EQ(w.GlyphAtStoredPosition(3), -1);
  // Collapsing removes the five expanded glyphs and gives back their decoration uses, leaving one
  // record used by a, VAR and b.
  w.CollapseVars(0, -1);
  EXPECT_EQ(w.Count(), 3);
  EXPECT_EQ(w.Decorations().Count(), 1);
  EXPECT_EQ(w.Decorations().At(0)->UseCount, 3);
}

// NAME and VALUE are expressions: "1+2" expands to '3', and "(((" adds nothing. HISTCHAR expands
// only when the third argument is true, into '4' and '2' after it at 4 and 5.
TEST_F(RkWordTest, ExpansionRunsExpressions) {
  TParamCollection vars;
  w.Vars = &vars;
  Set("<VAR NAME=\"1+2\"><VAR NAME=\"(((\"><HISTCHAR VALUE=\"40+2\">");
  w.ExpandVars(0, -1, false);
  ASSERT_EQ(w.Count(), 4);  // "3"; the broken expression shows nothing; history only later
  EXPECT_EQ(Char(1)->Code, '3');
  w.ExpandVars(0, -1, true);
  ASSERT_EQ(w.Count(), 6);
  EXPECT_EQ(Char(4)->Code, '4');
  EXPECT_EQ(Char(5)->Code, '2');
}

TEST_F(RkWordTest, AppendCopiesReinterns) {
  TRkWord other;
  other.SetText({"x<B>y</B><IMG SRC=p><VAR NAME=v>z"});
  Set("q");
  // Copies from glyph 1 to the end: y, the picture, VAR and z after q, which makes 5. Each copy's
  // look is re-interned into this list, so bold becomes record 1 here and z shares q's plain
  // record.
  w.AppendCopies(other, 1, -1);
  ASSERT_EQ(w.Count(), 5);
  EXPECT_EQ(Char(1)->Code, 'y');
  EXPECT_EQ(w.Decorations().IndexOf(Char(1)->Decor), 1);
  EXPECT_EQ(Char(1)->Decor->Style, FS_BOLD);
  EXPECT_EQ(static_cast<TWdImg*>(w.Glyph(2))->Name, "p");
  EXPECT_EQ(Char(4)->Decor, Char(0)->Decor);
  w.AppendCopies(other, 3, 2);  // to < from: nothing
  EXPECT_EQ(w.Count(), 5);
}

TEST_F(RkWordTest, DecorationChangeInPlaceOrReintern) {
  Set("ab<B>c</B>");
  TDecorateList& l = w.Decorations();
  TDecorate look = *Char(2)->Decor;
  look.Size = 40;
  TDecorate* was = Char(2)->Decor;
  // A record with a single user is changed in place and returned as it is.
  EXPECT_EQ(l.Change(was, look), was);  // used by c alone: changed in place
  look = *Char(0)->Decor;
  look.Size = 40;
  look.Style = FS_BOLD;
  // A shared record's user moves to the existing record equal to the new look, found by value, so
  // `was` now has 2 users.
  EXPECT_EQ(l.Change(Char(0)->Decor, look), was);  // shared: re-interned onto the equal record
  EXPECT_EQ(was->UseCount, 2);
}

}  // namespace
}  // namespace vell
