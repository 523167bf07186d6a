// The expression compiler: text to three-address operations and their stored form; compiling
// and running a text in one step.
#include "player/core/session.h"
#include "player/params/params_parser.h"
#include "player/params/params_internal.h"
#include "player/params/params_parser_fast.h"
#include "player/params/stored_expr.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "common/vellbase.h"

namespace vell {

namespace {


// Expression texts longer than this, or nested deeper, are refused with the syntax error:
// every compile step rescans the text, so the work grows with the square of its length.
constexpr size_t kMaxTextLength = 16384;
constexpr int kMaxDepth = 32;

// Every malformed-text check in this file ends here, so a caller sees the same message whatever
// the cause.
[[noreturn]] void SyntaxError() { throw Exception(SJ("構文エラー")); }

// Any byte at or below the space counts as blank, control bytes and NUL included; the cast keeps
// bytes from 0x80 up from counting as blank where char is signed.
inline bool IsBlank(char c) { return static_cast<uint8_t>(c) <= ' '; }
// ASCII only: CharAt gives 0 for a double-byte character, so such a character never counts as part
// of a name before "(".
inline bool IsIdentChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}
// Characters that end a name or forbid a name before "[".
inline bool IsSyntaxChar(char c) { return c != 0 && std::strchr("+-*/%|&^=[](),<>", c) != nullptr; }
// These split a flat text into tokens; brackets, parentheses and commas are left out because the
// earlier steps of CompileText have replaced them by then. The c != 0 test is needed because
// strchr also finds the terminator.
inline bool IsOperatorChar(char c) { return c != 0 && std::strchr("%&*+-/<=>^|", c) != nullptr; }

// Byte offsets at which characters begin (double-byte characters count once).
std::vector<size_t> CharStarts(const std::string& s) {
  std::vector<size_t> v;
  v.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    v.push_back(i);
    // A lead byte in the last position counts as one byte. Example: "a", a double-byte character,
    // then "b" gives {0, 1, 3}.
    i += (IsSjisLeadByte(static_cast<uint8_t>(s[i])) && i + 1 < s.size()) ? 2 : 1;
  }
  return v;
}

// The character at char index k when it is a single byte, else 0.
inline char CharAt(const std::string& s, const std::vector<size_t>& st, size_t k) {
  size_t b = st[k];
  size_t e = k + 1 < st.size() ? st[k + 1] : s.size();
  // Returning 0 for a double-byte character keeps every test in this file from matching a trail
  // byte that happens to equal "[", "]" or "\".
  return e - b == 1 ? s[b] : 0;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Among the names IsTempName accepts, leaves out element-reference temporaries and the result
// slot, so CleanUp folds only copies between ordinary temporaries.
bool IsPlainTemp(const std::string& s) { return IsTempName(s) && !StartsWith(s, "____d_") && s != "____arg"; }

// Splits at the commas that are not inside square brackets.
std::vector<std::string> SplitArgs(const std::string& s) {
  std::vector<std::string> out;
  auto st = CharStarts(s);
  int depth = 0;
  size_t from = 0;
  for (size_t k = 0; k < st.size(); ++k) {
    char c = CharAt(s, st, k);
    if (c == '[') {
      ++depth;
    } else if (c == ']') {
      // A "]" with no open "[" is a syntax error. Only square brackets protect a comma: "a[1,2],b"
      // splits into "a[1,2]" and "b".
      if (depth == 0) SyntaxError();
      --depth;
    } else if (c == ',' && depth == 0) {
      out.push_back(s.substr(from, st[k] - from));
      from = st[k] + 1;
    }
  }
  if (depth != 0) SyntaxError();
  // An empty text still gives one empty part; callers test for blank text before calling.
  out.push_back(s.substr(from));
  return out;
}

// Removes parentheses that enclose the whole text.
std::string StripEnclosingParens(std::string s) {
  while (s.size() >= 2 && s.front() == '(' && s.back() == ')') {
    auto st = CharStarts(s);
    // The last character must be a single-byte ")", not the trail byte of a double-byte character.
    if (CharAt(s, st, st.size() - 1) != ')') break;
    int depth = 0;
    bool closes_early = false;
    for (size_t k = 0; k < st.size(); ++k) {
      char c = CharAt(s, st, k);
      if (c == '(') ++depth;
      else if (c == ')') {
        --depth;
        if (depth == 0) {
          // If the first "(" closes before the end, the outer pair does not enclose everything:
          // "(a)+(b)" is kept as it is, while "((a))" becomes "a".
          closes_early = k + 1 < st.size();
          break;
        }
      }
    }
    if (closes_early) break;
    s = s.substr(1, s.size() - 2);
  }
  return s;
}

// Char index of the ")" that matches the "(" at char index open; npos when none.
size_t MatchParen(const std::string& s, const std::vector<size_t>& st, size_t open) {
  int depth = 0;
  // Counting starts at open itself, so that "(" sets the depth to 1.
  for (size_t k = open; k < st.size(); ++k) {
    char c = CharAt(s, st, k);
    if (c == '(') ++depth;
    else if (c == ')' && --depth == 0) return k;
  }
  return std::string::npos;
}

// One token of a flat text: op is true for an operator and false for an operand (a name, a number
// or a temporary).
struct OpToken {
  std::string text;
  bool op;
};

// A lower level binds tighter. In "a+b*c" the "*" (level 0) is reduced before the "+" (level 1).
// "=" is last, so its right side is fully reduced before the assignment.
int LevelOf(const std::string& t) {
  static const char* const levels[][6] = {
      {"*", "/", "%"}, {"+", "-"}, {"<<", ">>"}, {"==", ">=", "<=", ">", "<", "<>"},
      {"++"},          {"&"},      {"^"},        {"|"},
      {"="},
  };
  // Rows hold up to six entries; the unused slots are null, which is why the test checks o before
  // comparing.
  for (int l = 0; l < 9; ++l)
    for (const char* o : levels[l])
      if (o && t == o) return l;
  return -1;
}

// Maps an operator token to its opcode; a token not in the map gives ocNone.
uint8_t OpcodeOf(const std::string& t) {
  static const struct {
    const char* text;
    uint8_t code;
  } map[] = {{"=", ocTo},      {"+", ocPlus},      {"-", ocMinus},   {"*", ocMul},       {"/", ocDiv},
             {"%", ocMod},     {"|", ocOr},        {"&", ocAnd},     {"^", ocXor},       {"==", ocEqual},
             {">", ocBig},     {"<", ocSmall},     {">=", ocEBig},   {"<=", ocESmall},   {"<<", ocShiftL},
             {">>", ocShiftR}, {"++", ocComboStr}, {"<>", ocNEqual}};
  for (const auto& m : map)
    if (t == m.text) return m.code;
  return ocNone;
}

}  // namespace

// The table is kept in the current session, and WriteTo looks function names up in it.
void SetSysFuncTable(ISysFuncTable* table) { Session().SysFuncTable = table; }
ISysFuncTable* GetSysFuncTable() { return Session().SysFuncTable; }

std::string OpCodeName(uint8_t code) {
  static const char* const names[] = {"ocNone",   "ocTo",   "ocPlus",  "ocMinus",  "ocMul",      "ocDiv",
                                      "ocMod",    "ocOr",   "ocAnd",   "ocXor",    "ocDimTo",    "ocFunc",
                                      "ocEqual",  "ocBig",  "ocSmall", "ocEBig",   "ocESmall",   "ocShiftL",
                                      "ocShiftR", "ocComboStr", "ocNEqual"};
  // Codes past ocNEqual are printed as their number.
  if (code <= ocNEqual) return names[code];
  return std::to_string(code);
}

// ---------------------------------------------------------------------------------------------
// Compiler

std::string TBuildVellParser::NewTemp() { return Format("____%d", counter_++); }
// Uses the same counter as NewTemp, so no name is given out twice; the "____d_" prefix lets
// IsPlainTemp tell the two kinds apart.
std::string TBuildVellParser::NewRefTemp() { return Format("____d_%d", counter_++); }

void TBuildVellParser::Clear() {
  ops_.clear();
  // Resetting the counter makes temporary names start again from "____0".
  counter_ = 0;
}

void TBuildVellParser::Compile(const std::string& text) {
  // The length limit is checked only here; the nested CompileText calls work on rewritten text.
  // Operations add to ops_ without clearing it.
  if (text.size() > kMaxTextLength) SyntaxError();
  CompileText(text, 0);
}

// Returns a simple argument unchanged. A complex argument is compiled as an assignment to a new
// temporary, and the temporary's name is returned: "b+1" emits its operations and returns, say,
// "____1".
std::string TBuildVellParser::ProcessArgument(std::string arg, int depth) {
  arg = StripEnclosingParens(Trim(arg));
  // A second trim is needed because removing parentheses can leave blanks, as in "( a )".
  arg = Trim(arg);
  // An empty argument, as in "f(a,)", stays an empty operand.
  if (arg.empty()) return arg;
  auto st = CharStarts(arg);
  bool complex = false;
  for (size_t k = 0; k < st.size() && !complex; ++k) complex = IsSyntaxChar(CharAt(arg, st, k));
  if (!complex) return arg;
  std::string u = NewTemp();
  CompileText(u + " = " + arg, depth + 1);
  return u;
}

// The order of the steps matters. Literals go first so that operators inside quotes are never
// parsed, and each later step sees only the temporaries the earlier ones left.
void TBuildVellParser::CompileText(std::string text, int depth) {
  if (depth > kMaxDepth) SyntaxError();

  // 1. String literals become temporaries.
  for (;;) {
    auto st = CharStarts(text);
    size_t q = std::string::npos;
    for (size_t k = 0; k < st.size(); ++k)
      if (CharAt(text, st, k) == '"') {
        q = k;
        break;
      }
    if (q == std::string::npos) break;
    std::string lit;
    bool closed = false;
    size_t k = q + 1;
    for (; k < st.size(); ++k) {
      char c = CharAt(text, st, k);
      // "\"" and "\\" give the escaped character, and "\n" gives a carriage return plus line feed.
      // Any other backslash is kept as it is.
      if (c == '\\' && k + 1 < st.size()) {
        char n = CharAt(text, st, k + 1);
        if (n == '"' || n == '\\') {
          lit += n;
          ++k;
          continue;
        }
        if (n == 'n') {
          lit += "\r\n";
          ++k;
          continue;
        }
      }
      if (c == '"') {
        closed = true;
        break;
      }
      size_t e = k + 1 < st.size() ? st[k + 1] : text.size();
      lit.append(text, st[k], e - st[k]);
    }
    // An unclosed quote ends this step and leaves the rest of the text unchanged.
    if (!closed) break;
    std::string t = NewTemp();
    size_t end = k + 1 < st.size() ? st[k + 1] : text.size();
    text = text.substr(0, st[q]) + t + text.substr(end);
    // The quotes are put back so that WriteOperandText stores the value as a string. Example: s =
    // "a+b" emits ____0 = "a+b" and leaves s = ____0.
    ops_.push_back({ocTo, t, {"\"" + lit + "\""}});
  }

  // 2. Function calls, the last one first (its arguments hold no further calls).
  for (;;) {
    auto st = CharStarts(text);
    size_t open = std::string::npos, name_begin = 0, name_end = 0;
    // Scans backwards for a "(" whose nearest non-blank neighbour is a name character. The last
    // such call cannot contain another call, because an inner call would open later.
    for (size_t k = st.size(); k-- > 0;) {
      if (CharAt(text, st, k) != '(') continue;
      size_t j = k;
      while (j > 0 && IsBlank(CharAt(text, st, j - 1))) --j;
      if (j == 0 || !IsIdentChar(CharAt(text, st, j - 1))) continue;
      open = k;
      name_end = j;
      name_begin = j;
      while (name_begin > 0 && IsIdentChar(CharAt(text, st, name_begin - 1))) --name_begin;
      break;
    }
    if (open == std::string::npos) break;
    size_t close = MatchParen(text, st, open);
    if (close == std::string::npos) SyntaxError();
    std::string name = text.substr(st[name_begin], st[name_end - 1] + 1 - st[name_begin]);
    std::string inner = text.substr(st[open] + 1, st[close] - st[open] - 1);
    std::vector<std::string> args;
    if (!Trim(inner).empty()) args = SplitArgs(inner);
    std::string t = NewTemp();
    size_t end = close + 1 < st.size() ? st[close + 1] : text.size();
    text = text.substr(0, st[name_begin]) + t + text.substr(end);
    // The function name is operand 0 and the arguments follow, which is why CleanUp and WriteTo
    // treat index 0 of ocFunc apart. The call's temporary is taken before the arguments are
    // compiled. So "max(a,b+1)" gives ____2 = b+1, then ____1 = ____2, then ____0 = max(a, ____1).
    TBuildOpeData op{ocFunc, t, {name}};
    for (auto& a : args) op.operands.push_back(ProcessArgument(a, depth));
    ops_.push_back(std::move(op));
  }

  // 3. Subscripts become element references.
  for (;;) {
    auto st = CharStarts(text);
    size_t open = std::string::npos;
    // The last "[" paired with the first "]" after it encloses no further brackets.
    for (size_t k = st.size(); k-- > 0;)
      if (CharAt(text, st, k) == '[') {
        open = k;
        break;
      }
    if (open == std::string::npos) break;
    size_t close = std::string::npos;
    for (size_t k = open + 1; k < st.size(); ++k)
      if (CharAt(text, st, k) == ']') {
        close = k;
        break;
      }
    if (close == std::string::npos) SyntaxError();
    size_t j = open;
    while (j > 0 && IsBlank(CharAt(text, st, j - 1))) --j;
    // A name must come before "[": a "[" at the start or right after an operator is refused.
    if (j == 0 || IsSyntaxChar(CharAt(text, st, j - 1))) SyntaxError();
    size_t name_end = j, name_begin = j;
    // The name runs back to a blank or syntax character.
    while (name_begin > 0) {
      char c = CharAt(text, st, name_begin - 1);
      if (IsBlank(c) || IsSyntaxChar(c)) break;
      --name_begin;
    }
    std::string name = text.substr(st[name_begin], (name_end < st.size() ? st[name_end] : text.size()) - st[name_begin]);
    std::string subs = text.substr(st[open] + 1, st[close] - st[open] - 1);
    // An empty subscript such as "a[]" throws its own message rather than the syntax error.
    if (Trim(subs).empty()) throw Exception(SJ("配列の添え字が不正です"));
    // A reference temporary is never folded away by CleanUp. For example, "a[i+1]" emits ____1 =
    // i+1 and so on, then ocDimTo ____d_0 from a and the index, and the text becomes "____d_0".
    std::string r = NewRefTemp();
    size_t end = close + 1 < st.size() ? st[close + 1] : text.size();
    text = text.substr(0, st[name_begin]) + r + text.substr(end);
    TBuildOpeData op{ocDimTo, r, {Trim(name)}};
    for (auto& s : SplitArgs(subs)) op.operands.push_back(ProcessArgument(s, depth));
    ops_.push_back(std::move(op));
  }

  // 4. Grouping parentheses, the innermost last one first.
  for (;;) {
    auto st = CharStarts(text);
    size_t open = std::string::npos;
    // The last "(" not preceded by a name contains no further "(". Its content is compiled as its
    // own assignment: "(a+b)*c" emits ____0 = a+b and continues with "____0*c".
    for (size_t k = st.size(); k-- > 0;) {
      if (CharAt(text, st, k) != '(') continue;
      size_t j = k;
      while (j > 0 && IsBlank(CharAt(text, st, j - 1))) --j;
      if (j > 0 && IsIdentChar(CharAt(text, st, j - 1))) continue;
      open = k;
      break;
    }
    if (open == std::string::npos) break;
    size_t close = MatchParen(text, st, open);
    if (close == std::string::npos) SyntaxError();
    std::string inner = text.substr(st[open] + 1, st[close] - st[open] - 1);
    std::string t = NewTemp();
    size_t end = close + 1 < st.size() ? st[close + 1] : text.size();
    text = text.substr(0, st[open]) + t + text.substr(end);
    CompileText(t + " = " + inner, depth + 1);
  }

  // 5. What is left is flat.
  CompileFlat(text);
}

void TBuildVellParser::CompileFlat(const std::string& text) {
  std::vector<OpToken> tokens;
  {
    auto st = CharStarts(text);
    size_t from = 0;  // byte offset of the current operand run
    auto flush = [&](size_t to) {
      std::string t = Trim(text.substr(from, to - from));
      if (!t.empty()) tokens.push_back({t, false});
    };
    for (size_t k = 0; k < st.size(); ++k) {
      char c = CharAt(text, st, k);
      if (!IsOperatorChar(c)) continue;
      flush(st[k]);
      std::string op(1, c);
      if (k + 1 < st.size()) {
        char n = CharAt(text, st, k + 1);
        std::string pair{c, n};
        // n must be non-zero, so a double-byte character after an operator is never merged into
        // it.
        if (n && (pair == "==" || pair == ">=" || pair == "<=" || pair == "++" || pair == "<>" || pair == "<<" ||
                  pair == ">>")) {
          op = pair;
          ++k;
        }
      }
      tokens.push_back({op, true});
      from = k + 1 < st.size() ? st[k + 1] : text.size();
    }
    flush(text.size());
  }
  // Blank text still yields one result operation, which copies the text itself into "____arg".
  if (tokens.empty()) {
    ops_.push_back({ocTo, "____arg", {text}});
    return;
  }

  // a. Unary signs after an operator.
  if (tokens.size() >= 3) {
    // Walks from the right so that chained signs work. In "a*--b", the inner "-" becomes 0-b first
    // and the outer one then negates that temporary. A "+" after an operator is dropped. A "-"
    // becomes 0 minus the next operand.
    for (size_t s = tokens.size() - 2; s >= 1; --s) {
      const OpToken& t = tokens[s];
      if (t.op && (t.text == "+" || t.text == "-") && std::strchr("=+-*/%&^|[(,<>", tokens[s - 1].text[0])) {
        if (t.text == "+") {
          tokens.erase(tokens.begin() + static_cast<long>(s));
        } else {
          std::string tmp = NewTemp();
          ops_.push_back({ocMinus, tmp, {"0", tokens[s + 1].text}});
          tokens[s] = {tmp, false};
          tokens.erase(tokens.begin() + static_cast<long>(s) + 1);
        }
      }
      // Stopping at s == 1 keeps the unsigned index from wrapping below zero.
      if (s == 1) break;
    }
  }

  // After an assignment, any operand left over is a syntax error.
  bool assigned = false;
  for (;;) {
    // b. The leftmost operator of the highest level present.
    int best_level = 99;
    size_t at = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
      if (!tokens[i].op) continue;
      int l = LevelOf(tokens[i].text);
      if (l >= 0 && l < best_level) {
        best_level = l;
        at = i;
      }
    }
    if (best_level == 99) {
      // f. No operator left.
      if (tokens.empty()) return;
      // Only a lone operand with no assignment becomes the result. "a+b" ends with ____arg =
      // ____0, while "a=b" emits only the assignment.
      if (assigned || tokens.size() != 1) SyntaxError();
      ops_.push_back({ocTo, "____arg", {tokens[0].text}});
      return;
    }
    const std::string op = tokens[at].text;
    auto right = [&](size_t i) -> const std::string& {
      // The operand to the right of an operator must exist and must not itself be an operator.
      if (i >= tokens.size() || tokens[i].op) SyntaxError();
      return tokens[i].text;
    };
    if (op == "=") {
      // c. Assignment.
      if (at == 0 || tokens[at - 1].op) SyntaxError();
      ops_.push_back({ocTo, tokens[at - 1].text, {right(at + 1)}});
      // Removes the name, the "=" and the value. In "a=b=c" the leftmost "=" goes first and leaves
      // "= c", which the check above refuses.
      tokens.erase(tokens.begin() + static_cast<long>(at) - 1, tokens.begin() + static_cast<long>(at) + 2);
      assigned = true;
    } else if (at > 0) {
      // d. Two operands.
      if (std::strchr("+-*/%|&^=[(<>", tokens[at - 1].text[0])) SyntaxError();
      const std::string& b = right(at + 1);
      std::string tmp = NewTemp();
      // The three tokens collapse into one new temporary. For "a+b*c": ____0 = b*c, then ____1 =
      // a+____0.
      ops_.push_back({OpcodeOf(op), tmp, {tokens[at - 1].text, b}});
      tokens[at - 1] = {tmp, false};
      tokens.erase(tokens.begin() + static_cast<long>(at), tokens.begin() + static_cast<long>(at) + 2);
    } else {
      // e. Leading sign.
      if (op != "+" && op != "-") SyntaxError();
      const std::string& b = right(1);
      std::string tmp = NewTemp();
      ops_.push_back({OpcodeOf(op), tmp, {"0", b}});
      tokens[0] = {tmp, false};
      tokens.erase(tokens.begin() + 1);
    }
  }
}

void TBuildVellParser::CleanUp() {
  for (size_t i = 0; i < ops_.size();) {
    TBuildOpeData& op = ops_[i];
    // A copy from one ordinary temporary to another is removed, and later uses of its destination
    // are renamed to its source. In the "max" example, ____1 = ____2 goes away and the call then
    // reads ____2.
    if (op.opcode == ocTo && op.operands.size() == 1 && IsPlainTemp(op.dest) && IsPlainTemp(op.operands[0])) {
      std::string from = op.dest, to = op.operands[0];
      ops_.erase(ops_.begin() + static_cast<long>(i));
      for (size_t j = i; j < ops_.size(); ++j) {
        TBuildOpeData& later = ops_[j];
        if (later.dest == from) later.dest = to;
        for (size_t k = later.opcode == ocFunc ? 1 : 0; k < later.operands.size(); ++k)
          if (later.operands[k] == from) later.operands[k] = to;
      }
      // No increment here, so the operation that moved into slot i is checked as well.
      continue;
    }
    ++i;
  }
}

namespace {
void WriteOperandText(TStream& s, const std::string& t) {
  int32_t iv;
  Extended fv;
  // Integer is tried before float, so "12" is stored as an integer. Only the exact words TRUE and
  // FALSE become flags, quoted text loses its quotes, and anything else is stored as a name.
  if (ParamTryStrToInt(t, iv)) {
    WriteByte(s, PT_INT);
    WriteInt(s, iv);
  } else if (ParamTryStrToFloat(t, fv)) {
    WriteByte(s, PT_FLOAT);
    WriteExtended(s, fv);
  } else if (t == "TRUE" || t == "FALSE") {
    WriteByte(s, PT_BOOL);
    WriteByte(s, t == "TRUE" ? 1 : 0);
  } else if (t.size() >= 2 && t.front() == '"' && t.back() == '"' && CharStarts(t).size() >= 2) {
    WriteByte(s, PT_STR);
    WriteString(s, t.substr(1, t.size() - 2));
  } else {
    WriteByte(s, PT_NONE);
    WriteString(s, t);
  }
}
}  // namespace

void TBuildVellParser::WriteTo(TStream& s) {
  // Every function is checked before anything is written, so a failing program writes nothing.
  CleanUp();
  // Check every function first so that nothing is written for a failing program.
  std::vector<int32_t> rows(ops_.size(), 0);
  for (size_t i = 0; i < ops_.size(); ++i) {
    const TBuildOpeData& op = ops_[i];
    if (op.opcode != ocFunc) continue;
    const std::string& name = op.operands.empty() ? std::string() : op.operands[0];
    ISysFuncTable* table = Session().SysFuncTable;
    // A missing table gives -1 and is reported like an unknown name. The row has to fit in one
    // byte, because it is written as a single byte.
    int32_t row = table ? table->FindFunction(name) : -1;
    TSysFuncInfo info;
    if (row < 0 || row > 255 || !table->FunctionInfo(row, info))
      throw Exception("\"" + name + "\"" + SJ(" 関数名がありません"));
    int32_t argc = static_cast<int32_t>(op.operands.size()) - 1;
    // A max_args of -1 means there is no upper limit.
    if (argc < info.min_args || (info.max_args != -1 && argc > info.max_args))
      throw Exception(name + SJ(" 引数の数が不正です"));
    rows[i] = row;
  }
  // Layout: the operation count, then for each operation its opcode byte, its destination, its
  // operand count (without the function name), the function row byte for calls only, and then the
  // tagged operands.
  WriteInt(s, static_cast<int32_t>(ops_.size()));
  for (size_t i = 0; i < ops_.size(); ++i) {
    const TBuildOpeData& op = ops_[i];
    WriteByte(s, op.opcode);
    WriteString(s, op.dest);
    size_t first = op.opcode == ocFunc ? 1 : 0;
    // std::min keeps a call with no operands from making the count wrap.
    WriteInt(s, static_cast<int32_t>(op.operands.size() - std::min(first, op.operands.size())));
    if (op.opcode == ocFunc) WriteByte(s, static_cast<uint8_t>(rows[i]));
    for (size_t k = first; k < op.operands.size(); ++k) WriteOperandText(s, op.operands[k]);
  }
}

void CompileToStream(const std::string& text, TStream& s) {
  // A new builder on each call starts its temporaries again from "____0".
  TBuildVellParser b;
  b.Compile(text);
  b.WriteTo(s);
}

bool CompileAndRun(TParamCollection& vars, const std::string& text, std::unique_ptr<TCustomParam>* result,
                   bool* ran_through) {
  // Reset first, so an early false return leaves it false.
  if (ran_through) *ran_through = false;
  std::string t = Trim(text);
  // Blank text, or any std::exception while compiling or loading, gives false.
  if (t.empty()) return false;
  TVellParser p;
  try {
    TMemoryStream m;
    CompileToStream(t, m);
    m.SetPosition(0);
    p.LoadFromStream(m);
  } catch (const std::exception&) {
    return false;
  }
  // Execute is outside the try, so exceptions it throws reach the caller. Errors it records only
  // make ran_through false.
  p.Execute(vars);
  if (result) *result = p.TakeResult();
  if (ran_through) *ran_through = p.LastError().empty();
  return true;
}

// The shorter overloads pass null for the outputs they lack.
bool CompileAndRun(TParamCollection& vars, const std::string& text, std::unique_ptr<TCustomParam>* result) {
  return CompileAndRun(vars, text, result, nullptr);
}

bool CompileAndRun(TParamCollection& vars, const std::string& text) { return CompileAndRun(vars, text, nullptr); }

}  // namespace vell
