// Text sources before they are read: the byte-order mark, characters Shift-JIS cannot hold
// (refused with their place, or replaced by a chosen stand-in), comments left alone.
#include <gtest/gtest.h>

#include <string>

#include "tools/textform/pagetext.h"
#include "tools/textform/sourcetext.h"

namespace vell {
namespace {

struct Case {
  const char* name;
  std::string text;
  std::string replacement;
  std::string expect;  // the text given back, or the error's first line when error is set
  bool error;
  int replaced;
};

// Columns count characters, not bytes: in "TextIns \"星é\"" the é is column 11, after seven
// letters, a space, the quote and 星. A mark after the start of the text is an ordinary character,
// refused at its column.
TEST(SourceText, MarksCharactersAndStandIns) {
  const Case cases[] = {
      {"plain Japanese stays", "TextIns \"夜空と星 ♪\" box={\"m\"}\n", "", "TextIns \"夜空と星 ♪\" box={\"m\"}\n", false, 0},
      {"both forms of a wave dash or minus", "X \"〜～−－\"", "", "X \"〜～−－\"", false, 0},
      {"the mark is dropped", "\xEF\xBB\xBFTextIns \"a\"\n", "", "TextIns \"a\"\n", false, 0},
      {"a mark later is a character", "a\xEF\xBB\xBF", "", "t:1:2: \"\xEF\xBB\xBF\" (U+FEFF) has no Shift-JIS form", true, 0},
      {"columns count characters from 1", "TextIns \"星é\"", "", "t:1:11: \"é\" (U+00E9) has no Shift-JIS form", true, 0},
      {"lines count from 1, the mark is not a column", "\xEF\xBB\xBFPage\n  X \"€\"\n", "", "t:2:6: \"€\" (U+20AC) has no Shift-JIS form", true, 0},
      {"four-byte characters", "x \"😀\"", "", "t:1:4: \"😀\" (U+1F600) has no Shift-JIS form", true, 0},
      {"in an expression too", "Calc {a = \"ü\"}", "", "t:1:12: \"ü\" (U+00FC) has no Shift-JIS form", true, 0},
      {"not UTF-8", "ok\n\"\x82\xA0\"", "", "t:2:2: bytes that are not UTF-8 (the source must be saved as UTF-8)", true, 0},
      {"comments are not looked at", "TextIns \"a\"  # naïve €\n# 😀\n", "", "TextIns \"a\"  # naïve €\n# 😀\n", false, 0},
      {"a # in a string is no comment", "TextIns \"#é\"", "", "t:1:11: \"é\" (U+00E9) has no Shift-JIS form", true, 0},
      {"a # in braces is no comment", "Calc {a = 1 # é}", "", "t:1:15: \"é\" (U+00E9) has no Shift-JIS form", true, 0},
      {"an escaped quote stays in the string", "TextIns \"\\\"# é\"", "", "t:1:14: \"é\" (U+00E9) has no Shift-JIS form", true, 0},
      {"the stand-in replaces each", "TextIns \"€ ü é 😀\"", "?", "TextIns \"? ? ? ?\"", false, 4},
      {"a Japanese stand-in", "\xEF\xBB\xBFTextIns \"café\"", "・", "TextIns \"caf・\"", false, 1},
      {"the stand-in spares comments", "X \"é\" # é", "?", "X \"?\" # é", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh check for each row, so one row's replaced count never adds to the next.
    TSourceCheck check;
    check.replacement = c.replacement;
    if (c.error) {
      try {
        PrepareSourceText(c.text, "t", check);
        ADD_FAILURE() << "no error";
      } catch (const ETextError& e) {
        // Only the first line is compared, because the message goes on past it; the whole message
        // must still name the --replace CHAR option.
        std::string first = e.Message().substr(0, e.Message().find('\n'));
        EXPECT_EQ(first, c.expect);
        EXPECT_NE(e.Message().find("--replace CHAR"), std::string::npos) << e.Message();
      }
    } else {
      EXPECT_EQ(PrepareSourceText(c.text, "t", check), c.expect);
      // Each replaced character counts once: "€ ü é 😀" with "?" gives 4.
      EXPECT_EQ(check.replaced, c.replaced);
    }
  }
}

TEST(SourceText, EveryBadCharacterIsListedUpToTen) {
  std::string text;
  for (int i = 0; i < 12; ++i) text += "X \"é\"\n";
  TSourceCheck check;
  try {
    PrepareSourceText(text, "many.vsb.txt", check);
    FAIL() << "no error";
  } catch (const ETextError& e) {
    const std::string& m = e.Message();
    EXPECT_NE(m.find("many.vsb.txt:1:4:"), std::string::npos) << m;
    EXPECT_NE(m.find("many.vsb.txt:10:4:"), std::string::npos) << m;
    EXPECT_EQ(m.find("many.vsb.txt:11:4:"), std::string::npos) << m;
    EXPECT_NE(m.find("many.vsb.txt: 2 more"), std::string::npos) << m;
  }
}

TEST(SourceText, StandInsMustBeHarmless) {
  for (const char* ok : {"?", "・", "_", "〓", "a"}) EXPECT_TRUE(UsableReplacement(ok)) << ok;
  for (const char* bad : {"", "\"", "\\", "{", "}", "#", "\t", "€", "ab", "\xE3\x81"}) EXPECT_FALSE(UsableReplacement(bad)) << bad;
}

}  // namespace
}  // namespace vell
