#include "player/core/session.h"
#include "player/params/params_parser.h"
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

[[noreturn]] void SyntaxError() { throw Exception(SJ("構文エラー")); }

inline bool IsBlank(char c) { return static_cast<uint8_t>(c) <= ' '; }
inline bool IsIdentChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}
// Characters that end a name or forbid a name before "[".
inline bool IsSyntaxChar(char c) { return c != 0 && std::strchr("+-*/%|&^=[](),<>", c) != nullptr; }
inline bool IsOperatorChar(char c) { return c != 0 && std::strchr("%&*+-/<=>^|", c) != nullptr; }

// Byte offsets at which characters begin (double-byte characters count once).
std::vector<size_t> CharStarts(const std::string& s) {
  std::vector<size_t> v;
  v.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    v.push_back(i);
    i += (IsSjisLeadByte(static_cast<uint8_t>(s[i])) && i + 1 < s.size()) ? 2 : 1;
  }
  return v;
}

// The character at char index k when it is a single byte, else 0.
inline char CharAt(const std::string& s, const std::vector<size_t>& st, size_t k) {
  size_t b = st[k];
  size_t e = k + 1 < st.size() ? st[k + 1] : s.size();
  return e - b == 1 ? s[b] : 0;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
bool IsTempName(const std::string& s) { return StartsWith(s, "____"); }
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
      if (depth == 0) SyntaxError();
      --depth;
    } else if (c == ',' && depth == 0) {
      out.push_back(s.substr(from, st[k] - from));
      from = st[k] + 1;
    }
  }
  if (depth != 0) SyntaxError();
  out.push_back(s.substr(from));
  return out;
}

// Removes parentheses that enclose the whole text.
std::string StripEnclosingParens(std::string s) {
  while (s.size() >= 2 && s.front() == '(' && s.back() == ')') {
    auto st = CharStarts(s);
    if (CharAt(s, st, st.size() - 1) != ')') break;
    int depth = 0;
    bool closes_early = false;
    for (size_t k = 0; k < st.size(); ++k) {
      char c = CharAt(s, st, k);
      if (c == '(') ++depth;
      else if (c == ')') {
        --depth;
        if (depth == 0) {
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
  for (size_t k = open; k < st.size(); ++k) {
    char c = CharAt(s, st, k);
    if (c == '(') ++depth;
    else if (c == ')' && --depth == 0) return k;
  }
  return std::string::npos;
}

struct OpToken {
  std::string text;
  bool op;
};

int LevelOf(const std::string& t) {
  static const char* const levels[][6] = {
      {"*", "/", "%"}, {"+", "-"}, {"<<", ">>"}, {"==", ">=", "<=", ">", "<", "<>"},
      {"++"},          {"&"},      {"^"},        {"|"},
      {"="},
  };
  for (int l = 0; l < 9; ++l)
    for (const char* o : levels[l])
      if (o && t == o) return l;
  return -1;
}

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

void SetSysFuncTable(ISysFuncTable* table) { Session().SysFuncTable = table; }
ISysFuncTable* GetSysFuncTable() { return Session().SysFuncTable; }

std::string OpCodeName(uint8_t code) {
  static const char* const names[] = {"ocNone",   "ocTo",   "ocPlus",  "ocMinus",  "ocMul",      "ocDiv",
                                      "ocMod",    "ocOr",   "ocAnd",   "ocXor",    "ocDimTo",    "ocFunc",
                                      "ocEqual",  "ocBig",  "ocSmall", "ocEBig",   "ocESmall",   "ocShiftL",
                                      "ocShiftR", "ocComboStr", "ocNEqual"};
  if (code <= ocNEqual) return names[code];
  return std::to_string(code);
}

// ---------------------------------------------------------------------------------------------
// Compiler

std::string TBuildVellParser::NewTemp() { return Format("____%d", counter_++); }
std::string TBuildVellParser::NewRefTemp() { return Format("____d_%d", counter_++); }

void TBuildVellParser::Clear() {
  ops_.clear();
  counter_ = 0;
}

void TBuildVellParser::Compile(const std::string& text) {
  if (text.size() > kMaxTextLength) SyntaxError();
  CompileText(text, 0);
}

std::string TBuildVellParser::ProcessArgument(std::string arg, int depth) {
  arg = StripEnclosingParens(Trim(arg));
  arg = Trim(arg);
  if (arg.empty()) return arg;
  auto st = CharStarts(arg);
  bool complex = false;
  for (size_t k = 0; k < st.size() && !complex; ++k) complex = IsSyntaxChar(CharAt(arg, st, k));
  if (!complex) return arg;
  std::string u = NewTemp();
  CompileText(u + " = " + arg, depth + 1);
  return u;
}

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
    if (!closed) break;
    std::string t = NewTemp();
    size_t end = k + 1 < st.size() ? st[k + 1] : text.size();
    text = text.substr(0, st[q]) + t + text.substr(end);
    ops_.push_back({ocTo, t, {"\"" + lit + "\""}});
  }

  // 2. Function calls, the last one first (its arguments hold no further calls).
  for (;;) {
    auto st = CharStarts(text);
    size_t open = std::string::npos, name_begin = 0, name_end = 0;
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
    TBuildOpeData op{ocFunc, t, {name}};
    for (auto& a : args) op.operands.push_back(ProcessArgument(a, depth));
    ops_.push_back(std::move(op));
  }

  // 3. Subscripts become element references.
  for (;;) {
    auto st = CharStarts(text);
    size_t open = std::string::npos;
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
    if (j == 0 || IsSyntaxChar(CharAt(text, st, j - 1))) SyntaxError();
    size_t name_end = j, name_begin = j;
    while (name_begin > 0) {
      char c = CharAt(text, st, name_begin - 1);
      if (IsBlank(c) || IsSyntaxChar(c)) break;
      --name_begin;
    }
    std::string name = text.substr(st[name_begin], (name_end < st.size() ? st[name_end] : text.size()) - st[name_begin]);
    std::string subs = text.substr(st[open] + 1, st[close] - st[open] - 1);
    if (Trim(subs).empty()) throw Exception(SJ("配列の添え字が不正です"));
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
  if (tokens.empty()) {
    ops_.push_back({ocTo, "____arg", {text}});
    return;
  }

  // a. Unary signs after an operator.
  if (tokens.size() >= 3) {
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
      if (s == 1) break;
    }
  }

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
      if (assigned || tokens.size() != 1) SyntaxError();
      ops_.push_back({ocTo, "____arg", {tokens[0].text}});
      return;
    }
    const std::string op = tokens[at].text;
    auto right = [&](size_t i) -> const std::string& {
      if (i >= tokens.size() || tokens[i].op) SyntaxError();
      return tokens[i].text;
    };
    if (op == "=") {
      // c. Assignment.
      if (at == 0 || tokens[at - 1].op) SyntaxError();
      ops_.push_back({ocTo, tokens[at - 1].text, {right(at + 1)}});
      tokens.erase(tokens.begin() + static_cast<long>(at) - 1, tokens.begin() + static_cast<long>(at) + 2);
      assigned = true;
    } else if (at > 0) {
      // d. Two operands.
      if (std::strchr("+-*/%|&^=[(<>", tokens[at - 1].text[0])) SyntaxError();
      const std::string& b = right(at + 1);
      std::string tmp = NewTemp();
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
    if (op.opcode == ocTo && op.operands.size() == 1 && IsPlainTemp(op.dest) && IsPlainTemp(op.operands[0])) {
      std::string from = op.dest, to = op.operands[0];
      ops_.erase(ops_.begin() + static_cast<long>(i));
      for (size_t j = i; j < ops_.size(); ++j) {
        TBuildOpeData& later = ops_[j];
        if (later.dest == from) later.dest = to;
        for (size_t k = later.opcode == ocFunc ? 1 : 0; k < later.operands.size(); ++k)
          if (later.operands[k] == from) later.operands[k] = to;
      }
      continue;
    }
    ++i;
  }
}

namespace {
void WriteOperandText(TStream& s, const std::string& t) {
  int32_t iv;
  Extended fv;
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
  CleanUp();
  // Check every function first so that nothing is written for a failing program.
  std::vector<int32_t> rows(ops_.size(), 0);
  for (size_t i = 0; i < ops_.size(); ++i) {
    const TBuildOpeData& op = ops_[i];
    if (op.opcode != ocFunc) continue;
    const std::string& name = op.operands.empty() ? std::string() : op.operands[0];
    ISysFuncTable* table = Session().SysFuncTable;
    int32_t row = table ? table->FindFunction(name) : -1;
    TSysFuncInfo info;
    if (row < 0 || row > 255 || !table->FunctionInfo(row, info))
      throw Exception("\"" + name + "\"" + SJ(" 関数名がありません"));
    int32_t argc = static_cast<int32_t>(op.operands.size()) - 1;
    if (argc < info.min_args || (info.max_args != -1 && argc > info.max_args))
      throw Exception(name + SJ(" 引数の数が不正です"));
    rows[i] = row;
  }
  WriteInt(s, static_cast<int32_t>(ops_.size()));
  for (size_t i = 0; i < ops_.size(); ++i) {
    const TBuildOpeData& op = ops_[i];
    WriteByte(s, op.opcode);
    WriteString(s, op.dest);
    size_t first = op.opcode == ocFunc ? 1 : 0;
    WriteInt(s, static_cast<int32_t>(op.operands.size() - std::min(first, op.operands.size())));
    if (op.opcode == ocFunc) WriteByte(s, static_cast<uint8_t>(rows[i]));
    for (size_t k = first; k < op.operands.size(); ++k) WriteOperandText(s, op.operands[k]);
  }
}

void CompileToStream(const std::string& text, TStream& s) {
  TBuildVellParser b;
  b.Compile(text);
  b.WriteTo(s);
}

// ---------------------------------------------------------------------------------------------
// Evaluator

// A name operand with its binding caches.
struct TVellParser::Operand : public TParamVar {
  using TParamVar::TParamVar;
  int32_t temp_slot = -1;
  TParamCollectionItem* cached = nullptr;
  uint64_t gen = 0;
};

struct TVellParser::Run {
  std::vector<std::unique_ptr<TParamCollectionItem>> items;
  std::vector<uint8_t> live;
};

namespace {
// Programs whose last run stopped on an error.
std::atomic<int64_t> g_failed_programs{0};
}  // namespace

TVellParser::TVellParser() = default;
TVellParser::~TVellParser() { SetError(std::string()); }

bool TVellParser::AnyLastError() { return g_failed_programs.load(std::memory_order_relaxed) != 0; }

void TVellParser::SetError(std::string message) {
  const bool had = !last_error_.empty();
  if (had == message.empty()) g_failed_programs.fetch_add(had ? -1 : 1, std::memory_order_relaxed);
  last_error_ = std::move(message);
}

void TVellParser::Clear() {
  ops_.clear();
  result_.reset();
  temp_names_.clear();
  spare_run_.reset();
  fast_.reset();
  prepared_ = false;
}

namespace {
std::unique_ptr<TCustomParam> MakeConstant(uint8_t kind) {
  switch (kind) {
    case PT_INT: return std::make_unique<TParamInt>();
    case PT_FLOAT: return std::make_unique<TParamFloat>();
    case PT_BOOL: return std::make_unique<TParamFlag>();
    case PT_STR: return std::make_unique<TParamStr>();
    default: throw EReadError(SJ("内部エラー"));
  }
}
}  // namespace

void TVellParser::LoadFromStream(TStream& s) {
  TStoredExpr stored;
  TArchiveReader a(s, 0);
  Transfer(a, stored);
  FromStored(stored);
}

void TVellParser::FromStored(TStoredExpr& stored) {
  Clear();
  ops_.reserve(stored.Ops.size());
  for (TStoredOp& src : stored.Ops) {
    auto op = std::make_unique<TOpeData>();
    op->opcode = src.Opcode;
    op->dest = std::move(src.Dest);
    op->func_index = src.Func;
    op->operands.reserve(src.Operands.size());
    for (TStoredOperand& o : src.Operands) {
      std::unique_ptr<TCustomParam> c;
      switch (o.Kind) {
        case PT_NONE: c = std::make_unique<Operand>(o.Text); break;
        case PT_INT: (c = std::make_unique<TParamInt>())->SetInt(o.Int); break;
        case PT_FLOAT: (c = std::make_unique<TParamFloat>())->SetFloat(BytesToExtended(o.Real)); break;
        case PT_BOOL: (c = std::make_unique<TParamFlag>())->SetFlag(o.Flag != 0); break;
        default: (c = std::make_unique<TParamStr>())->SetStr(o.Text); break;
      }
      op->operands.push_back(std::move(c));
    }
    ops_.push_back(std::move(op));
  }
}

void TVellParser::SaveToStream(TStream& s) const {
  TStoredExpr stored;
  ToStored(stored);
  TArchiveWriter a(s, 0);
  Transfer(a, stored);
}

void TVellParser::ToStored(TStoredExpr& stored) const {
  stored.Ops.clear();
  stored.Ops.resize(ops_.size());
  for (size_t i = 0; i < ops_.size(); ++i) {
    const TOpeData& src = *ops_[i];
    TStoredOp& op = stored.Ops[i];
    op.Opcode = src.opcode;
    op.Dest = src.dest;
    op.Func = src.func_index;
    op.Operands.resize(src.operands.size());
    for (size_t k = 0; k < src.operands.size(); ++k) {
      const TCustomParam& p = *src.operands[k];
      TStoredOperand& o = op.Operands[k];
      if (p.IsReference()) {
        o.Kind = PT_NONE;
        o.Text = static_cast<const TParamVar&>(p).Name();
        continue;
      }
      o.Kind = p.Kind();
      switch (o.Kind) {
        case PT_INT: o.Int = p.AsInt(); break;
        case PT_FLOAT: ExtendedToBytes(p.AsFloat(), o.Real); break;
        case PT_BOOL: o.Flag = p.AsFlag() ? 1 : 0; break;
        default: o.Text = p.AsStr(); break;
      }
    }
  }
}

void TVellParser::Assign(const TVellParser& other) {
  if (&other == this) return;
  Clear();
  for (const auto& src : other.ops_) {
    auto op = std::make_unique<TOpeData>();
    op->opcode = src->opcode;
    op->dest = src->dest;
    op->func_index = src->func_index;
    for (const auto& o : src->operands) {
      if (o->IsReference()) {
        op->operands.push_back(std::make_unique<Operand>(static_cast<const TParamVar&>(*o).Name()));
        continue;
      }
      auto c = MakeConstant(o->Kind());
      switch (o->Kind()) {
        case PT_INT: c->SetInt(o->AsInt()); break;
        case PT_FLOAT: c->SetFloat(o->AsFloat()); break;
        case PT_BOOL: c->SetFlag(o->AsFlag()); break;
        default: c->SetStr(o->AsStr()); break;
      }
      op->operands.push_back(std::move(c));
    }
    ops_.push_back(std::move(op));
  }
}

// Gives every temporary name its slot in the run's temporary list.
void TVellParser::Prepare() {
  temp_names_.clear();
  auto slot_of = [&](const std::string& name) -> int32_t {
    if (!IsTempName(name)) return -1;
    for (size_t i = 0; i < temp_names_.size(); ++i)
      if (temp_names_[i] == name) return static_cast<int32_t>(i);
    temp_names_.push_back(name);
    return static_cast<int32_t>(temp_names_.size() - 1);
  };
  for (auto& op : ops_) {
    op->dest_temp = slot_of(op->dest);
    op->dest_item = nullptr;
    op->dest_gen = 0;
    op->names.clear();
    for (auto& o : op->operands)
      if (o->IsReference()) {
        auto& v = static_cast<Operand&>(*o);
        op->names.push_back(&v);
        v.temp_slot = slot_of(v.Name());
        v.cached = nullptr;
        v.gen = 0;
      }
  }
  spare_run_.reset();
  yields_arg_ = !ops_.empty() && ops_.back()->opcode == ocTo && ops_.back()->dest == "____arg";
  std::vector<std::vector<int32_t>> slots(ops_.size());
  for (size_t i = 0; i < ops_.size(); ++i)
    for (TParamVar* name : ops_[i]->names) slots[i].push_back(static_cast<Operand*>(name)->temp_slot);
  if (!fast_) fast_ = std::make_unique<TFastProgram>();
  fast_->Prepare(ops_, slots, static_cast<int32_t>(temp_names_.size()), yields_arg_);
  prepared_ = true;
}

namespace {

[[noreturn]] void MissingVariable(const std::string& name) {
  throw Exception("\"" + name + "\"" + SJ(" 変数がありません"));
}

[[noreturn]] void BadExpression(const TOpeData& op) {
  std::string m = SJ("不正な式") + "\r\n\r\n" + SJ("代入先:") + op.dest + SJ("演算タイプ:") + OpCodeName(op.opcode);
  for (const auto& o : op.operands) {
    m += "\r\n";
    try {
      m += o->AsStr();
    } catch (const Exception&) {
    }
  }
  throw Exception(m);
}

void CheckOperands(const TOpeData& op, size_t n) {
  if (op.operands.size() < n) BadExpression(op);
}

// Resets a reused temporary to what a fresh value of its kind holds.
void ResetValue(TCustomParam& v) {
  v.MakeScalar();
  v.SetCount(1);
  switch (v.Kind()) {
    case PT_INT: v.SetIntAt(0, 0); break;
    case PT_FLOAT: v.SetFloatAt(0, 0); break;
    case PT_BOOL: v.SetFlagAt(0, false); break;
    default: v.SetStrAt(0, std::string()); break;
  }
}

}  // namespace

void BindElementReference(TParamVar& ref, TParamCollectionItem& target, const std::vector<int32_t>& subscripts) {
  TCustomParam* v = target.Value();
  auto prefix = [&]() {
    std::string m = target.Name() + "[";
    for (size_t i = 0; i < subscripts.size(); ++i) {
      if (i) m += ',';
      m += std::to_string(subscripts[i]);
    }
    return m + "]\r\n";
  };
  int32_t dims = v ? v->DimCount() : 1;
  if (static_cast<int32_t>(subscripts.size()) != dims) throw Exception(prefix() + SJ("添え字が不正です"));
  int64_t index = 0, mul = 1;
  for (size_t k = subscripts.size(); k-- > 0;) {
    index += mul * subscripts[k];
    mul *= v->DimSize(static_cast<int32_t>(k));
    // Far outside any real shape: stop before the arithmetic could overflow.
    if (index > (int64_t{1} << 40) || index < -(int64_t{1} << 40) || mul > (int64_t{1} << 40)) break;
  }
  if (index >= (v ? v->Count() : 1)) throw Exception(prefix() + SJ("要素数を超えています"));
  if (index < INT32_MIN) index = -1;
  ref.BindElement(&target, static_cast<int32_t>(index));
}

void TVellParser::RunOne(TParamCollection& vars, Run& run, TOpeData& op) {
  // 1. Bind the name operands.
  for (TParamVar* name : op.names) {
    auto& v = static_cast<Operand&>(*name);
    TParamCollectionItem* item;
    if (v.temp_slot >= 0 && run.live[static_cast<size_t>(v.temp_slot)]) {
      item = run.items[static_cast<size_t>(v.temp_slot)].get();
    } else {
      if (v.gen != vars.Generation()) {
        v.cached = vars.Find(v.Name());
        v.gen = vars.Generation();
      }
      item = v.cached;
    }
    if (!item) MissingVariable(v.Name());
    v.BindWhole(item);
  }

  // 2./3. The destination, created when it is a temporary of this run not made yet.
  TParamCollectionItem* dest;
  if (op.dest_temp >= 0) {
    auto slot = static_cast<size_t>(op.dest_temp);
    if (run.live[slot]) {
      dest = run.items[slot].get();
    } else {
      uint8_t kind = PT_INT;
      auto kind_of = [&](size_t i) -> uint8_t {
        CheckOperands(op, i + 1);
        return op.operands[i]->Kind();
      };
      switch (op.opcode) {
        case ocTo: kind = kind_of(0); break;
        case ocPlus:
        case ocMinus:
        case ocMul:
        case ocDiv: {
          uint8_t a = kind_of(0), b = kind_of(1);
          kind = (op.opcode == ocPlus && a == PT_STR) ? PT_STR : (a == PT_FLOAT || b == PT_FLOAT) ? PT_FLOAT : PT_INT;
          break;
        }
        case ocDimTo: kind = PT_NONE; break;
        case ocFunc: {
          ISysFuncTable* table = Session().SysFuncTable;
          TSysFuncInfo info;
          if (!table || !table->FunctionInfo(op.func_index, info)) BadExpression(op);
          kind = info.result_kind;
          if (op.func_index == kSysFuncGetProp) {
            CheckOperands(op, 2);
            int32_t id = op.operands[1]->AsInt();
            if (id < 0 || id > kLastPropertyId) throw Exception(SJ("GetPropの引数が違います"));
            kind = table->PropertyKind(id);
          }
          if (kind > PT_STR) kind = PT_STR;
          break;
        }
        case ocEqual:
        case ocBig:
        case ocSmall:
        case ocEBig:
        case ocESmall:
        case ocNEqual: kind = PT_BOOL; break;
        case ocComboStr: kind = PT_STR; break;
        case ocMod:
        case ocOr:
        case ocAnd:
        case ocXor:
        case ocShiftL:
        case ocShiftR: kind = PT_INT; break;
        default: BadExpression(op);
      }
      auto& holder = run.items[slot];
      if (!holder) {
        holder = std::make_unique<TParamCollectionItem>();
        holder->vars_ = &vars;
        holder->SetName(temp_names_[slot]);
      }
      holder->vars_ = &vars;
      TCustomParam* cur = holder->value_.get();
      if (kind == PT_NONE) {
        if (!cur || !cur->IsReference()) holder->value_ = CreateParam(PT_NONE, &vars);
        auto* ref = static_cast<TParamVar*>(holder->value_.get());
        ref->Unbind();
        ref->SetName(temp_names_[slot]);
        if (op.opcode == ocDimTo) {
          CheckOperands(op, 1);
          auto* base = op.operands[0]->IsReference() ? static_cast<TParamVar*>(op.operands[0].get()) : nullptr;
          if (!base || !base->Target()) BadExpression(op);
          std::vector<int32_t> subs;
          for (size_t k = 1; k < op.operands.size(); ++k) subs.push_back(op.operands[k]->AsInt());
          BindElementReference(*ref, *base->Target(), subs);
        }
      } else if (cur && !cur->IsReference() && cur->Kind() == kind) {
        ResetValue(*cur);
      } else {
        holder->value_ = CreateParam(kind, &vars);
      }
      run.live[slot] = 1;
      dest = holder.get();
    }
  } else {
    if (op.dest_gen != vars.Generation()) {
      op.dest_item = vars.Find(op.dest);
      op.dest_gen = vars.Generation();
    }
    dest = op.dest_item;
    if (!dest) MissingVariable(op.dest);
  }

  // 4. Perform.
  TCustomParam* d = dest->Value();
  if (!d) BadExpression(op);
  auto A = [&]() -> TCustomParam& { return *op.operands[0]; };
  auto B = [&]() -> TCustomParam& { return *op.operands[1]; };
  switch (op.opcode) {
    case ocTo:
      CheckOperands(op, 1);
      switch (d->Kind()) {
        case PT_INT: d->SetInt(A().AsInt()); break;
        case PT_FLOAT: d->SetFloat(A().AsFloat()); break;
        case PT_BOOL: d->SetFlag(A().AsFlag()); break;
        case PT_STR: d->SetStr(A().AsStr()); break;
        default: break;
      }
      break;
    case ocPlus:
    case ocMinus:
    case ocMul:
    case ocDiv: {
      CheckOperands(op, 2);
      if (d->Kind() == PT_FLOAT) {
        Extended a = A().AsFloat(), b = B().AsFloat(), r;
        switch (op.opcode) {
          case ocPlus: r = a + b; break;
          case ocMinus: r = a - b; break;
          case ocMul: r = a * b; break;
          default:
            if (b == 0) throw Exception("Division by zero");
            r = a / b;
        }
        d->SetFloat(r);
      } else {
        auto a = static_cast<uint32_t>(A().AsInt()), b = static_cast<uint32_t>(B().AsInt());
        uint32_t r;
        switch (op.opcode) {
          case ocPlus: r = a + b; break;
          case ocMinus: r = a - b; break;
          case ocMul: r = a * b; break;
          default: {
            auto sa = static_cast<int32_t>(a), sb = static_cast<int32_t>(b);
            if (sb == 0) throw Exception("Division by zero");
            if (sa == INT32_MIN && sb == -1) throw Exception("Integer overflow");
            r = static_cast<uint32_t>(sa / sb);
          }
        }
        d->SetInt(static_cast<int32_t>(r));
      }
      break;
    }
    case ocMod: {
      CheckOperands(op, 2);
      int32_t a = A().AsInt(), b = B().AsInt();
      if (b == 0) throw Exception("Division by zero");
      d->SetInt(b == -1 ? 0 : a % b);
      break;
    }
    case ocOr:
      CheckOperands(op, 2);
      d->SetInt(A().AsInt() | B().AsInt());
      break;
    case ocAnd:
      CheckOperands(op, 2);
      d->SetInt(A().AsInt() & B().AsInt());
      break;
    case ocXor:
      CheckOperands(op, 2);
      d->SetInt(A().AsInt() ^ B().AsInt());
      break;
    case ocShiftL:
      CheckOperands(op, 2);
      d->SetInt(static_cast<int32_t>(static_cast<uint32_t>(A().AsInt()) << (B().AsInt() & 31)));
      break;
    case ocShiftR:
      CheckOperands(op, 2);
      d->SetInt(static_cast<int32_t>(static_cast<uint32_t>(A().AsInt()) >> (B().AsInt() & 31)));
      break;
    case ocComboStr:
      CheckOperands(op, 2);
      d->SetStr(A().AsStr() + B().AsStr());
      break;
    case ocDimTo: break;
    case ocFunc: {
      ISysFuncTable* table = Session().SysFuncTable;
      if (!table) BadExpression(op);
      table->Call(vars, *dest, op.func_index, op.operands);
      break;
    }
    case ocEqual:
    case ocBig:
    case ocSmall:
    case ocEBig:
    case ocESmall:
    case ocNEqual: {
      CheckOperands(op, 2);
      int c;
      switch (A().Kind()) {
        case PT_STR: {
          std::string a = A().AsStr(), b = B().AsStr();
          int r = a.compare(b);  // std::string compares bytes as unsigned char
          c = r < 0 ? -1 : r > 0 ? 1 : 0;
          break;
        }
        case PT_FLOAT: {
          Extended a = A().AsFloat(), b = B().AsFloat();
          c = a < b ? -1 : a > b ? 1 : (a == b ? 0 : 2);  // 2: unordered (NaN)
          break;
        }
        case PT_BOOL: {
          int a = A().AsFlag() ? 1 : 0, b = B().AsFlag() ? 1 : 0;
          c = a < b ? -1 : a > b ? 1 : 0;
          break;
        }
        default: {
          int32_t a = A().AsInt(), b = B().AsInt();
          c = a < b ? -1 : a > b ? 1 : 0;
        }
      }
      bool r;
      switch (op.opcode) {
        case ocEqual: r = c == 0; break;
        case ocBig: r = c == 1; break;
        case ocSmall: r = c == -1; break;
        case ocEBig: r = c == 1 || c == 0; break;
        case ocESmall: r = c == -1 || c == 0; break;
        default: r = c != 0; break;
      }
      d->SetFlag(r);
      break;
    }
    default: BadExpression(op);
  }
}

namespace {
// Runs nested through system functions (Calc of a text that calls Calc again) end here
// instead of exhausting the stack.
thread_local int g_run_depth = 0;
constexpr int kMaxRunDepth = 64;
}  // namespace

void TVellParser::Execute(TParamCollection& vars) {
  if (result_) spare_result_ = std::move(result_);
  if (!last_error_.empty()) SetError(std::string());
  if (g_run_depth >= kMaxRunDepth) {
    SetError(SJ("スタックエラー"));
    return;
  }
  if (!prepared_) Prepare();
  if (fast_path_ && !running_ && fast_->Possible()) {
    uint8_t kind = PT_NONE;
    int32_t value = 0;
    const char* error = nullptr;
    switch (fast_->Run(vars, error, kind, value)) {
      case TFastProgram::kCompleted:
        if (kind == PT_INT || kind == PT_BOOL) SetFastResult(kind, value);
        return;
      case TFastProgram::kFailed: SetError(error); return;
      case TFastProgram::kNotHere: break;
    }
  }
  struct DepthGuard {
    DepthGuard() { ++g_run_depth; }
    ~DepthGuard() { --g_run_depth; }
  } depth_guard;
  // A nested run of the same program (through a system function) gets its own temporaries.
  std::unique_ptr<Run> local;
  Run* run;
  bool outer = !running_;
  if (outer) {
    if (!spare_run_) spare_run_ = std::make_unique<Run>();
    run = spare_run_.get();
  } else {
    local = std::make_unique<Run>();
    run = local.get();
  }
  run->items.resize(temp_names_.size());
  run->live.assign(temp_names_.size(), 0);
  running_ = true;
  bool completed = true;
  for (auto& op : ops_) {
    bool ok = true;
    try {
      RunOne(vars, *run, *op);
    } catch (const Exception& e) {
      SetError(e.Message());
      ok = false;
    } catch (const std::exception& e) {
      SetError(e.what());
      ok = false;
    }
    for (TParamVar* name : op->names) name->Unbind();
    if (!ok) {
      completed = false;
      break;
    }
  }
  // "____arg" is made by the last operation before it computes; when that operation fails
  // the run has no result rather than the fresh zero.
  if (completed && yields_arg_) {
    int32_t slot = ops_.back()->dest_temp;
    if (slot >= 0 && run->live[static_cast<size_t>(slot)]) {
      TCustomParam* v = run->items[static_cast<size_t>(slot)]->Value();
      uint8_t kind = v ? v->Kind() : PT_NONE;
      if (kind >= PT_INT && kind <= PT_STR) {
        try {
          auto copy = CreateParam(kind);
          copy->ConvertFrom(*v);
          result_ = std::move(copy);
        } catch (const std::exception&) {
          result_.reset();
        }
      }
    }
  }
  // The temporaries of this run end here; reference temporaries forget their targets.
  for (size_t i = 0; i < run->items.size(); ++i) {
    if (!run->live[i]) continue;
    run->live[i] = 0;
    TCustomParam* v = run->items[i]->Value();
    if (v && v->IsReference()) static_cast<TParamVar*>(v)->Unbind();
  }
  running_ = !outer;
}

// The result as the general path leaves it (a fresh scalar of the kind), reusing the last
// result's value when it is of that kind.
void TVellParser::SetFastResult(uint8_t kind, int32_t value) {
  std::unique_ptr<TCustomParam> r = std::move(spare_result_);
  if (!r || r->Kind() != kind) r = CreateParam(kind);
  // Results are made by CreateParam: of kind 1 or 3 they are exactly these classes.
  auto set = [](auto* p, auto v) {
    if (!p->TCustomParam::Shape().empty()) p->MakeScalar();
    auto& items = p->Items();
    if (items.size() != 1) items.resize(1);
    items[0] = v;
  };
  if (kind == PT_INT) set(static_cast<TParamInt*>(r.get()), value);
  else set(static_cast<TParamFlag*>(r.get()), static_cast<uint8_t>(value != 0 ? 1 : 0));
  result_ = std::move(r);
}

bool CompileAndRun(TParamCollection& vars, const std::string& text, std::unique_ptr<TCustomParam>* result,
                   bool* ran_through) {
  if (ran_through) *ran_through = false;
  std::string t = Trim(text);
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
  p.Execute(vars);
  if (result) *result = p.TakeResult();
  if (ran_through) *ran_through = p.LastError().empty();
  return true;
}

bool CompileAndRun(TParamCollection& vars, const std::string& text, std::unique_ptr<TCustomParam>* result) {
  return CompileAndRun(vars, text, result, nullptr);
}

bool CompileAndRun(TParamCollection& vars, const std::string& text) { return CompileAndRun(vars, text, nullptr); }

}  // namespace vell
