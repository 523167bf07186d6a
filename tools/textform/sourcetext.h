// What a text source goes through before the text-form readers see it: a UTF-8 byte-order mark
// at its start is dropped, and a character that Shift-JIS cannot hold is an error (or, asked
// for, replaced by a stand-in) instead of turning silently into "?".
#pragma once

#include <string>

namespace vell {

struct TSourceCheck {
  std::string replacement;  // one UTF-8 character; empty: such characters are errors
  int replaced = 0;         // out: how many characters the replacement stands in for
};

// The text ready for TextToPage and its kin. Raises ETextError naming, for each character that
// has no Shift-JIS form (or bytes that are not UTF-8), "LABEL:LINE:COLUMN" (both counted from
// 1, the column in characters) and the character. Comments are not looked at.
std::string PrepareSourceText(const std::string& utf8, const std::string& label, TSourceCheck& check);

// True when ch (one UTF-8 character) converts to Shift-JIS.
bool HasSjisForm(const std::string& ch);

// True when ch can stand in for other characters: one character with a Shift-JIS form that has
// no meaning of its own in the text form (not a quote, backslash, brace or '#').
bool UsableReplacement(const std::string& ch);

}  // namespace vell
