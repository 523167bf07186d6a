/*
 * Runs the string rows of the system-function dispatcher through the fixture's Check and Eval
 * helpers, comparing each result text. Rows without a J prefix count bytes, while J rows count a
 * double-byte Shift-JIS character as one, and several cases pin how trail bytes equal to ASCII
 * letters or the backslash are treated. In-place edits reset one string variable for each case. A
 * direct manager call checks that a constant in the variable slot is left as compiled.
 */
#include "sysfunc_fixture.h"

namespace vell {
namespace {

using StringRows = SysFuncTest;

// Zero padding goes after the sign (-7 with width 3 gives "-007"), and the width is only a
// minimum: IntToHex(-1, 2) still gives all eight digits. StrToIntDef accepts a leading blank and a
// $ hex prefix ("$1F" is 31), but falls back to the default on trailing junk or overflow. 321 is
// 256 + 65 and Chr answers "A", so only the low byte is kept; Ord reads the first byte, here the
// lead byte of あ.
TEST_F(StringRows, NumbersAsText) {
  Check({
      {"IntToStr(7, 3)", "007"},
      {"IntToStr(-7, 3)", "-007"},
      {"IntToStr(5)", "5"},
      {"IntToStr(5, -3)", "5"},
      {"Length(IntToStr(1, 2000000000))", "255"},  // padding is bounded
      {"IntToHex(255, 4)", "00FF"},
      {"IntToHex(-1, 2)", "FFFFFFFF"},
      {"IntToHex(10, 0)", "A"},
      {"StrToIntDef(\"12\", 5)", "12"},
      {"StrToIntDef(\" -12\", 5)", "-12"},
      {"StrToIntDef(\"1x\", 5)", "5"},
      {"StrToIntDef(\"$1F\", 0)", "31"},
      {"StrToIntDef(\"99999999999\", 7)", "7"},
      {"StrToFloatDef(\"2.5\", 0)", "2.5"},
      {"StrToFloatDef(\"x\", 1.5)", "1.5"},
      {"StrToFloatDef(\"1e999999\", 3)", "3"},
      {"Chr(321)", "A"},
      {"Ord(\"A\")", "65"},
      {"Ord(\"\")", "0"},
      {"Ord(\"あ\")", "130"},
  });
}

// Copy treats a start below 1 as 1 and clamps a huge count to the text's end, while a negative
// count or a start past the end gives "". CompareStr compares bytes, so "B" sorts before "a";
// CompareText ignores case. FixStr drops a trailing lead byte that has no partner.
TEST_F(StringRows, BytesAndCharacters) {
  Check({
      {"Length(\"あい\")", "4"},
      {"JLength(\"あい\")", "2"},
      {"JLength(\"a\" ++ Chr(130))", "2"},  // a cut-off lead byte counts as one character
      {"Copy(\"abc\", 2)", "bc"},
      {"Copy(\"abc\", 5, 2)", ""},
      {"Copy(\"abc\", 0, 2)", "ab"},
      {"Copy(\"abc\", 2, -1)", ""},
      {"Copy(\"abc\", 2, 2147483647)", "bc"},
      {"JCopy(\"あいう\", 2)", "いう"},
      {"JCopy(\"あいう\", 2, 1)", "い"},
      {"JCopy(\"あいう\", 1, 0)", "あ"},
      {"JCopy(\"あいう\", 4)", ""},
      {"Pos(\"c\", \"abc\")", "3"},
      {"Pos(\"\", \"abc\")", "0"},
      {"Pos(\"A\", \"ア\")", "2"},  // byte search finds the trail byte
      {"JPos(\"A\", \"ア\")", "0"},  // character search does not
      {"JPos(\"い\", \"あい\")", "2"},
      {"CompareStr(\"a\", \"b\") < 0", "TRUE"},
      {"CompareStr(\"b\", \"a\") > 0", "TRUE"},
      {"CompareStr(\"ab\", \"ab\")", "0"},
      {"CompareStr(\"B\", \"a\") < 0", "TRUE"},
      {"CompareText(\"ABC\", \"abc\")", "0"},
      {"CompareText(\"B\", \"a\") > 0", "TRUE"},
      {"FixStr(\"a\" ++ Chr(130)) == \"a\"", "TRUE"},
      {"FixStr(\"あ\")", "あ"},
  });
}

// Trim removes control characters and ASCII spaces only, whereas JTrim removes full-width and
// ASCII blanks but keeps a tab. Case mapping skips trail bytes, so the kana keep their bytes.
// HanToZen joins a half-width kana and its voicing mark into one full-width character; ZenToHan
// drops 漢, which has no half-width form.
TEST_F(StringRows, TrimAndCase) {
  Check({
      {"Trim(Chr(9) ++ \" a b \" ++ Chr(10))", "a b"},
      {"Trim(\"　a\")", "　a"},  // the full-width blank is not a control character
      {"JTrim(\"　 a　 \")", "a"},
      {"(JTrim(Chr(9) ++ \"a\")) == (Chr(9) ++ \"a\")", "TRUE"},
      {"LowerCase(\"ABCア\")", "abcア"},  // the trail byte of ア is the letter A
      {"UpperCase(\"abcヂ\")", "ABCヂ"},  // the trail byte of ヂ is the letter a
      {"HanToZen(\"ｶﾞ1\")", "ガ１"},
      {"ZenToHan(\"ガ１漢\")", "ｶﾞ1"},
  });
}

// The path rows walk characters, not bytes, so ソ, whose trail byte equals the backslash, is never
// taken as a separator. A drive colon ends the path ("c:x" gives "c:"), dots in the folder part do
// not count as an extension, and positions outside 1..length answer FALSE.
TEST_F(StringRows, FileNames) {
  Check({
      {"ExtractFilePath(\"image\\\\title.qil\")", "image\\"},
      {"ExtractFileName(\"image\\\\title.qil\")", "title.qil"},
      {"ExtractFilePath(\"c:x\")", "c:"},
      {"ExtractFileName(\"ソ.txt\")", "ソ.txt"},  // ソ ends in the byte of the backslash
      {"ExtractFilePath(\"ソ.txt\")", ""},
      {"ExtractFileExt(\"a.b\\\\c.txt\")", ".txt"},
      {"ExtractFileExt(\"a.b\\\\c\")", ""},
      {"ChangeFileExt(\"a\\\\b.txt\", \".qil\")", "a\\b.qil"},
      {"ChangeFileExt(\"a.d\\\\b\", \".x\")", "a.d\\b.x"},
      {"IsPathDelimiter(\"a\\\\\", 2)", "TRUE"},
      {"IsPathDelimiter(\"ソ\", 2)", "FALSE"},
      {"IsPathDelimiter(\"a\\\\\", 0)", "FALSE"},
      {"IsPathDelimiter(\"a\\\\\", 99)", "FALSE"},
      {"AddBackSlash(\"a\")", "a\\"},
      {"AddBackSlash(\"a\\\\\")", "a\\"},
      {"AddBackSlash(\"ソ\")", "ソ\\"},
      {"AddBackSlash(\"\")", "\\"},
      {"IsDelimiter(\",;\", \"a;b\", 2)", "TRUE"},
      {"IsDelimiter(\",;\", \"a;b\", 1)", "FALSE"},
      {"IsDelimiter(\"\\\\\", \"ソ\", 2)", "FALSE"},
      {"IsDelimiter(\",\", \"a,\", -2147483647)", "FALSE"},
      {"AddDelimiter(\"a\", \",\")", "a,"},
      {"AddDelimiter(\"a,\", \",\")", "a,"},
      {"AddDelimiter(\"ソ\", \"\\\\\")", "ソ\\"},  // a trail byte is no delimiter
      {"AddDelimiter(\"a\", \"\")", "a"},
  });
}

// StringOfChar refuses an oversized result instead of building it. StringReplace replaces only the
// first match unless the fourth argument is TRUE, and ignores case only when the fifth is TRUE. An
// empty pattern changes nothing, and replaced text is not searched again, so "aaa" becomes six
// a's.
TEST_F(StringRows, BuildAndReplace) {
  Check({
      {"StringOfChar(\"ab\", 3)", "ababab"},
      {"StringOfChar(\"ab\", 0)", ""},
      {"StringOfChar(\"ab\", -1)", ""},
      {"StringOfChar(\"ab\", 2000000000)", "<none>"},  // refused, not allocated
      {"StringReplace(\"aXbXc\", \"X\", \"-\")", "a-bXc"},
      {"StringReplace(\"aXbXc\", \"X\", \"-\", TRUE)", "a-b-c"},
      {"StringReplace(\"aXbx\", \"x\", \"-\", TRUE)", "aXb-"},
      {"StringReplace(\"aXbx\", \"x\", \"-\", TRUE, TRUE)", "a-b-"},
      {"StringReplace(\"アA\", \"A\", \"z\", TRUE)", "アz"},  // not inside ア
      {"StringReplace(\"abc\", \"\", \"z\", TRUE)", "abc"},
      {"StringReplace(\"aaa\", \"a\", \"aa\", TRUE)", "aaaaaa"},
  });
}

TEST_F(StringRows, InPlaceEdits) {
  TCustomParam& s = Var("s", PT_STR);
  // Each case sets s to its start text, runs one edit, and compares the result as UTF-8.
  struct Case { const char* start; const char* expr; const char* want; } cases[] = {
      {"abcdef", "Delete(s, 2, 3)", "aef"},
      {"abcdef", "Delete(s, 2)", "a"},
      {"abcdef", "Delete(s, 0, 2)", "abcdef"},
      {"abcdef", "Delete(s, 7, 1)", "abcdef"},
      {"abcdef", "Delete(s, 5, 2147483647)", "abcd"},
      {"あいう", "JDelete(s, 2, 5)", "あ"},
      {"あいう", "JDelete(s, 4)", "あいう"},
      {"あいう", "JDelete(s, 2)", "あ"},
      {"あいう", "JDelete(s, 2, 0)", "あいう"},
      {"ab", "Insert(\"x\", s, 0)", "xab"},
      {"ab", "Insert(\"x\", s, 2)", "axb"},
      {"ab", "Insert(\"x\", s, 99)", "abx"},
      {"あい", "JInsert(\"x\", s, 0)", "xあい"},
      {"あい", "JInsert(\"x\", s, 3)", "あいx"},
      {"あい", "JInsert(\"x\", s, 2147483647)", "あいx"},
  };
  for (const auto& c : cases) {
    s.SetStr(J(c.start));
    Eval(c.expr);
    EXPECT_EQ(error, "") << c.expr;
    EXPECT_EQ(SjisToUtf8(s.AsStr()), c.want) << c.expr;
  }

  // An integer variable receives the edited text converted.
  Var("n", PT_INT).SetInt(12345);
  // 12345 loses "23" from position 2, leaving "145", which the integer variable stores as 145.
  Eval("Delete(n, 2, 2)");
  EXPECT_EQ(Get("n").AsInt(), 145);

  // A number in the var place is read but never written: the compiled constant stays.
  TParamList args;
  // The arguments are built by hand, so the first is a plain integer parameter rather than a bound
  // variable.
  for (int v : {12345, 1, 2}) {
    args.push_back(CreateParam(PT_INT));
    args.back()->SetInt(v);
  }
  TParamCollectionItem* dest = vars.Add(PT_STR);
  dest->SetName("____0");
  man.Call(vars, *dest, SF_Delete, args);
  // The constant given as the edit target must still read 12345 after the call.
  EXPECT_EQ(args[0]->AsInt(), 12345);
}

}  // namespace
}  // namespace vell
