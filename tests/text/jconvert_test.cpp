#include "common/jconvert.h"

#include <gtest/gtest.h>

#include <climits>

namespace vell {
namespace {

// Shift-JIS bytes for the Japanese text the cases use.
const std::string A = "\x82\xA0";   // あ
const std::string I = "\x82\xA2";   // い
const std::string U = "\x82\xA4";   // う
const std::string KA = "\x83\x41";  // ア: trail byte is 'A'
const std::string SO = "\x83\x5C";  // ソ: trail byte is '\'
const std::string ZB = "\x81\x40";  // full-width blank
const std::string AIU = A + I + U;
const std::string LEAD = "\x82";    // a lead byte cut off

TEST(JLength, Cases) {
  struct Case { std::string s; int want; } cases[] = {
      {"", 0}, {A + "a", 2}, {"abc", 3}, {AIU, 3}, {A + LEAD, 2}, {LEAD, 1},
      {"\x41\x83", 2}, {"\x88\x88\x88", 2},  // lead bytes pair up, the third stands alone
  };
  for (const auto& c : cases) EXPECT_EQ(JLength(c.s), c.want) << c.s;
}

TEST(JBytePos, Cases) {
  struct Case { std::string s; int index, want; } cases[] = {
      {AIU, 1, 1}, {AIU, 2, 3}, {AIU, 3, 5}, {AIU, 4, 7}, {AIU, 100, 7}, {AIU, 0, 1},
      {AIU, INT_MIN, 1}, {AIU, INT_MAX, 7}, {"", 1, 1}, {"", 5, 1}, {"a" + LEAD, 3, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(JBytePos(c.s, c.index), c.want) << c.index;
}

TEST(JIsTrailByte, CasesAndRange) {
  const std::string s = "a" + A + "\x88\x88" + "b";
  const bool want[] = {false, false, true, false, true, false};
  for (int p = 1; p <= static_cast<int>(s.size()); ++p) EXPECT_EQ(JIsTrailByte(s, p), want[p - 1]) << p;
  for (int bad : {0, -1, 7, INT_MAX, INT_MIN}) {
    try {
      JIsTrailByte(s, bad);
      ADD_FAILURE() << "no error for " << bad;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Illegal Index");
    }
  }
  EXPECT_THROW(JIsTrailByte("", 1), Exception);
}

TEST(JCopy, Cases) {
  struct Case { std::string s; int index, count; std::string want; } cases[] = {
      {AIU, 2, 1, I},
      {AIU, 1, 0, A},      // index <= 1 always yields the first character
      {AIU, 0, 2, A},      // window covers positions 0 and 1
      {AIU, 0, 0, A},
      {AIU, -5, -5, A},
      {AIU, 2, 0, ""},
      {AIU, 4, 1, ""},
      {AIU, 2, 2, I + U},
      {AIU, 2, INT_MAX, I + U},
      {AIU, INT_MAX, INT_MAX, ""},
      {AIU, INT_MIN, INT_MAX, A},    // window ends at position -1
      {AIU, -1, 4, A + I},
      {AIU, INT_MIN, INT_MIN, A},
      {AIU, 3, -1, ""},
      {"", 1, 1, ""},
      {"", 0, 5, ""},
      {"ab" + LEAD, 3, 5, LEAD},  // a cut-off lead byte is one character, nothing read past it
      {"=", 1, 0, "="},
  };
  for (const auto& c : cases) EXPECT_EQ(JCopy(c.s, c.index, c.count), c.want) << c.index << "," << c.count;
}

TEST(JInsert, Cases) {
  struct Case { std::string s; int index; std::string want; } cases[] = {
      {A + I, 0, "x" + A + I}, {A + I, -7, "x" + A + I}, {A + I, 1, "x" + A + I}, {A + I, 2, A + "x" + I},
      {A + I, 3, A + I + "x"}, {A + I, INT_MAX, A + I + "x"}, {"", 5, "x"}, {"a" + LEAD, 3, "a" + LEAD + "x"},
  };
  for (const auto& c : cases) {
    std::string s = c.s;
    JInsert("x", s, c.index);
    EXPECT_EQ(s, c.want) << c.index;
  }
}

TEST(JDelete, Cases) {
  struct Case { std::string s; int index, count; std::string want; } cases[] = {
      {AIU, 2, 5, A},       {AIU, 4, 1, AIU},  {AIU, 2, 0, AIU},     {AIU, 2, -3, AIU},
      {AIU, 0, 1, I + U},   {AIU, INT_MIN, 2, U}, {AIU, 1, INT_MAX, ""}, {AIU, INT_MAX, INT_MAX, AIU},
      {AIU, 2, 1, A + U},   {"", 1, 1, ""},    {"a" + LEAD, 2, 1, "a"},
  };
  for (const auto& c : cases) {
    std::string s = c.s;
    JDelete(s, c.index, c.count);
    EXPECT_EQ(s, c.want) << c.index << "," << c.count;
  }
}

TEST(JPos, Cases) {
  struct Case { std::string sub, s; int want; } cases[] = {
      {"A", KA, 0},            // trail byte of ア is not a character start
      {I, A + I, 2},
      {"", A + I, 0},
      {"\\", SO + "\\", 2},
      {"b", "ab", 2},
      {"abc", "ab", 0},
      {A, AIU + A, 1},
      {U, AIU, 3},
      {"\x41\x83", "\x83\x41\x83", 0},
      {LEAD, "a" + LEAD, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(JPos(c.sub, c.s), c.want) << c.sub << " in " << c.s;
}

TEST(JCutAtDelimiter, SplitsIntoFields) {
  std::string s = "a,b";
  EXPECT_EQ(JCutAtDelimiter(s, ","), "a");
  EXPECT_EQ(s, "b");
  EXPECT_EQ(JCutAtDelimiter(s, ","), "b");
  EXPECT_EQ(s, "");
  EXPECT_EQ(JCutAtDelimiter(s, ","), "");
  EXPECT_EQ(s, "");

  struct Case { std::string s, delims, head, rest; } cases[] = {
      {"no delimiters", ",", "no delimiters", ""},
      {"a,b", "", "a,b", ""},
      {SO + "\\x", "\\", SO, "x"},         // the trail byte '\' of ソ does not split
      {KA + "A" + "B", "A", KA, "B"},
      {"a b,c", ", ", "a", "b,c"},
      {",x", ",", "", "x"},
      {"x" + LEAD, "\x82", "x", ""},      // a cut-off lead byte is a character start
  };
  for (const auto& c : cases) {
    std::string t = c.s;
    EXPECT_EQ(JCutAtDelimiter(t, c.delims), c.head) << c.s;
    EXPECT_EQ(t, c.rest) << c.s;
  }
}

TEST(JTrim, Cases) {
  struct Case { std::string s, left, right, both; } cases[] = {
      {" " + ZB + " " + ZB, "", "", ""},
      {"\tx\t", "\tx\t", "\tx\t", "\tx\t"},
      {ZB + " a" + ZB + "b " + ZB, "a" + ZB + "b " + ZB, ZB + " a" + ZB + "b", "a" + ZB + "b"},
      {"", "", "", ""},
      {"\x88\x81\x40", "\x88\x81\x40", "\x88\x81\x40", "\x88\x81\x40"},  // 0x81 0x40 here is not a blank
      {"\x88\x88 ", "\x88\x88 ", "\x88\x88", "\x88\x88"},
      {"\x88 ", "\x88 ", "\x88 ", "\x88 "},  // the blank is the trail byte of a character
      {" " + LEAD, LEAD, " " + LEAD, LEAD},
      {"\x81", "\x81", "\x81", "\x81"},
  };
  for (const auto& c : cases) {
    std::string l = c.s, r = c.s;
    JTrimLeft(l);
    JTrimRight(r);
    EXPECT_EQ(l, c.left) << c.s;
    EXPECT_EQ(r, c.right) << c.s;
    EXPECT_EQ(JTrim(c.s), c.both) << c.s;
  }
}

TEST(JCharAt, Cases) {
  struct Case { std::string s; int index, want; } cases[] = {
      {AIU, 1, 0x82A0}, {AIU, 3, 0x82A4}, {AIU, 4, 0}, {AIU, 0, 0x82A0}, {AIU, INT_MAX, 0},
      {"", 1, 0}, {"a" + LEAD, 2, 0x82}, {"\xFF", 1, 0xFF},
  };
  for (const auto& c : cases) EXPECT_EQ(JCharAt(c.s, c.index), c.want) << c.index;
}

TEST(JFixStr, DropsOnlyADanglingLeadByte) {
  struct Case { std::string s, want; } cases[] = {
      {"", ""}, {"a" + LEAD, "a"}, {LEAD, ""}, {A, A}, {"\x88\x88", "\x88\x88"},
      {"\x88\x88\x88", "\x88\x88"}, {"a" + A + "b", "a" + A + "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(JFixStr(c.s), c.want) << c.s;
}

TEST(HanToZen, Cases) {
  struct Case { std::string s, want; } cases[] = {
      {"\xB6\xDE", "\x83\x4B"},                      // ｶﾞ -> ガ
      {"\xCA\xDF", "\x83\x70"},                      // ﾊﾟ -> パ
      {"\xB3\xDE", "\x83\x45\x81\x4A"},              // ｳﾞ -> ウ゛ (no joining)
      {"\xB6\xDF", "\x83\x4A\x81\x4B"},              // ｶﾟ -> カ゜
      {"\xDE\xB6", "\x81\x4A\x83\x4A"},              // a mark before the kana stays alone
      {"a\r\nb", "\x82\x81\x82\x82"},                // line break dropped
      {AIU, AIU},                                    // already full-width
      {"\"~\\", "\x81\x68\x81\x60\x81\x8F"},
      {"\x7F\x80\xA0\xFD\xFE\xFF\t", ""},
      {"x" + LEAD, "\x82\x98" + LEAD},               // cut-off lead byte kept alone
      {"\xB6", "\x83\x4A"},
  };
  for (const auto& c : cases) EXPECT_EQ(HanToZen(c.s), c.want) << c.s;
}

TEST(ZenToHan, Cases) {
  struct Case { std::string s, want; } cases[] = {
      {"\x83\x4B", "\xB6\xDE"},                      // ガ -> ｶﾞ
      {"\x83\x70", "\xCA\xDF"},                      // パ -> ﾊﾟ
      {"\x81\x67\x82\x60\x81\x68", "\"A\""},         // “Ａ” -> "A"
      {"\x8A\xBF" "A", "A"},                         // 漢A -> A
      {"\x81\x5F", ""},                              // ＼ has no half-width form
      {"\x83\x94\x83\x8E", ""},                      // ヴ, ヮ dropped
      {"abc\t", "abc\t"},
      {"x" + LEAD, "x" + LEAD},
      {"\x81\x40\x81\x8F", " \\"},
  };
  for (const auto& c : cases) EXPECT_EQ(ZenToHan(c.s), c.want) << c.s;
}

}  // namespace
}  // namespace vell
