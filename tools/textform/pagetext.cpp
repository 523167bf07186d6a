/*
 * Converts pages, expressions, project settings and install settings between their in-memory form
 * and editable UTF-8 text, in both directions. The three text readers share SplitLines, which
 * turns each line into keyed or positional words, quoted strings, brace expressions and brace
 * lists; errors are thrown as ETextError carrying the label and the line. Strings stay Shift-JIS
 * in memory: QuoteSjis writes them and Unquote reads them back, with \x escapes for bytes that
 * have no exact UTF-8 form. An expression is shown as readable text only when that text compiles
 * back to the same bytes; otherwise it is shown as a "!" operation list, which ParseLiteral reads
 * back exactly. TextToPage fills in loop targets and ":label" references only after every command
 * of the page exists, and PageToText leaves out a loop target that equals the computed one.
 */
#include "tools/textform/pagetext.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "common/hash.h"
#include "common/header.h"
#include "player/params/params_parser.h"
#include "player/params/stored_expr.h"

namespace vell {
namespace {

// ---------------------------------------------------------------- strings

// UTF-8 for a Shift-JIS character when it converts back to the same bytes.
bool CharToUtf8(const std::string& ch, std::string& out) {
  std::string u = SjisToUtf8(ch);
  // An empty result means there is no mapping. The round trip also rules out characters whose
  // UTF-8 would be read back as other bytes, and callers then fall back to \x escapes.
  if (u.empty() || Utf8ToSjis(u) != ch) return false;
  out = u;
  return true;
}

// Writes one byte as "\xNN" with upper-case digits, so 0x1F gives "\x1F", which Unquote reads back
// as the same byte.
std::string Hex2(uint8_t c) {
  char b[8];
  std::snprintf(b, sizeof b, "\\x%02X", c);
  return b;
}

// -1 marks a character that is not a hex digit; FromHex and the \x escape in Unquote treat it as
// failure.
int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two upper-case digits per byte, high half first: the bytes 0x0A 0xFF give "0AFF", and no bytes
// give "".
std::string ToHex(const std::string& bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string h;
  for (unsigned char c : bytes) {
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}

// Fails on odd length or on any non-hex digit. Because out is cleared first, after a failure it
// holds only the bytes decoded before the bad pair.
bool FromHex(const std::string& h, std::string& out) {
  if (h.size() % 2) return false;
  out.clear();
  for (size_t i = 0; i < h.size(); i += 2) {
    int a = HexVal(h[i]), b = HexVal(h[i + 1]);
    if (a < 0 || b < 0) return false;
    out += static_cast<char>(a * 16 + b);
  }
  return true;
}

// Every parse error goes out as "label:line: message", for example "a.txt:3: string not closed".
// Since it is noreturn, callers use it in place of a throw.
[[noreturn]] void Fail(const std::string& label, int line, const std::string& msg_utf8) {
  throw ETextError(label + ":" + std::to_string(line) + ": " + msg_utf8);
}

}  // namespace

// Turns Shift-JIS bytes into a double-quoted UTF-8 literal that Unquote turns back into the same
// bytes. ASCII quote, backslash, LF, CR and tab get short escapes. Other controls, and any
// character without an exact UTF-8 round trip, become \xNN per byte.
std::string QuoteSjis(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t n = SjisCharLen(s, i);
    std::string ch = s.substr(i, n);
    unsigned char c = static_cast<unsigned char>(s[i]);
    i += n;
    // Only single ASCII bytes are handled here; a one-byte character at 0x80 or above goes on to
    // the UTF-8 check below.
    if (n == 1 && c < 0x80) {
      if (c == '"') out += "\\\"";
      else if (c == '\\') out += "\\\\";
      else if (c == '\n') out += "\\n";
      else if (c == '\r') out += "\\r";
      else if (c == '\t') out += "\\t";
      else if (c < 0x20 || c == 0x7F) out += Hex2(c);
      else out += static_cast<char>(c);
      continue;
    }
    std::string u;
    if (CharToUtf8(ch, u)) {
      out += u;
    } else {
      // Each byte is escaped separately, so the exact Shift-JIS bytes come back even for a lone or
      // unmapped byte.
      for (unsigned char b : ch) out += Hex2(b);
    }
  }
  return out + "\"";
}

namespace {

// Reads a quoted string starting at s[i] == '"'; returns the Shift-JIS bytes and moves i past
// the closing quote. False when it is not closed or an escape is malformed.
bool Unquote(const std::string& s, size_t& i, std::string& out, std::string& error) {
  out.clear();
  // Plain UTF-8 is gathered and converted to Shift-JIS in runs. Every escape flushes the run
  // first, so its byte lands after the text before it and is appended as is, never passed through
  // the conversion.
  std::string run;  // UTF-8 text waiting for conversion
  auto flush = [&] {
    if (!run.empty()) out += Utf8ToSjis(run);
    run.clear();
  };
  // Skips the opening quote, which the caller has already checked s[i] to be.
  ++i;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      flush();
      ++i;
      return true;
    }
    if (c == '\\') {
      // A backslash as the last character leaves the loop, and the text is then reported as an
      // unclosed string.
      if (i + 1 >= s.size()) break;
      char e = s[i + 1];
      i += 2;
      switch (e) {
        case '"': flush(); out += '"'; break;
        case '\\': flush(); out += '\\'; break;
        case 'n': flush(); out += '\n'; break;
        case 'r': flush(); out += '\r'; break;
        case 't': flush(); out += '\t'; break;
        case 'x': {
          // Exactly two hex digits must follow, so "\x4" at the end of the text or "\x4g" is
          // malformed.
          if (i + 1 >= s.size() || HexVal(s[i]) < 0 || HexVal(s[i + 1]) < 0) {
            error = "malformed \\x escape";
            return false;
          }
          flush();
          out += static_cast<char>(HexVal(s[i]) * 16 + HexVal(s[i + 1]));
          i += 2;
          break;
        }
        // Escapes not listed above are refused rather than kept, so a literal backslash always has
        // to be written twice.
        default:
          error = std::string("unknown escape \\") + e;
          return false;
      }
      continue;
    }
    run += c;
    ++i;
  }
  error = "string not closed";
  return false;
}

// ---------------------------------------------------------------- stored expressions

using LOperand = TStoredOperand;
using LOp = TStoredOp;

// The raw bytes of a float operand as a string, used for hex output and for byte comparison.
std::string RealBytes(const LOperand& a) { return std::string(reinterpret_cast<const char*>(a.Real), kStoredFloatBytes); }

// Indexed by opcode value: LiteralText writes names by this index and ParseLiteral reads them back
// by it, so the order must follow the opcode numbering. Opcodes from 21 up use the "opN" form
// instead.
const char* const kOpNames[21] = {"ocNone", "ocTo", "ocPlus", "ocMinus", "ocMul", "ocDiv", "ocMod",
                                  "ocOr", "ocAnd", "ocXor", "ocDimTo", "ocFunc", "ocEqual", "ocBig",
                                  "ocSmall", "ocEBig", "ocESmall", "ocShiftL", "ocShiftR", "ocComboStr",
                                  "ocNEqual"};

// The expression exactly as SaveToStream stores it. ExprToText decodes its operations from these
// bytes and compares every recompiled text against them.
std::string Bytes(const TVellParser& e) {
  TMemoryStream m;
  e.SaveToStream(m);
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

// Returns false when reading throws, or when bytes remain after the expression, since those bytes
// would not survive re-encoding and the round trip would not be exact.
bool DecodeOps(const std::string& bytes, std::vector<LOp>& ops) {
  TReadOnlyMemoryStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
  TStoredExpr e;
  try {
    TArchiveReader a(s, 0);
    Transfer(a, e);
  } catch (const std::exception&) {
    return false;
  }
  ops = std::move(e.Ops);
  return s.Position() == static_cast<int64_t>(bytes.size());
}

// The operations are moved into the stored form and moved back afterwards, so the caller's vector
// still holds them.
std::string EncodeOps(std::vector<LOp>& ops) {
  TMemoryStream m;
  TStoredExpr e;
  e.Ops = std::move(ops);
  TArchiveWriter a(m, 0);
  Transfer(a, e);
  ops = std::move(e.Ops);
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

// The literal operation list: "ocTo "____arg" i1; ocFunc "____0" #5 s"abc"".
std::string LiteralText(const std::vector<LOp>& ops) {
  std::string t = "!";
  for (size_t k = 0; k < ops.size(); ++k) {
    const LOp& op = ops[k];
    t += k ? "; " : " ";
    t += op.Opcode < 21 ? kOpNames[op.Opcode] : "op" + std::to_string(op.Opcode);
    t += " " + QuoteSjis(op.Dest);
    // Only ocFunc carries a function index, and ParseLiteral expects it right after the
    // destination.
    if (op.Opcode == ocFunc) t += " #" + std::to_string(op.Func);
    for (auto& a : op.Operands) {
      t += " ";
      switch (a.Kind) {
        case PT_NONE: t += "n" + QuoteSjis(a.Text); break;
        case PT_INT: t += "i" + std::to_string(a.Int); break;
        // Floats go out as the hex of their raw bytes, so no decimal rounding can change them.
        case PT_FLOAT: t += "f" + ToHex(RealBytes(a)); break;
        case PT_BOOL: t += "b" + std::to_string(a.Flag); break;
        default: t += "s" + QuoteSjis(a.Text); break;
      }
    }
  }
  return t;
}

// Reads the form LiteralText writes: operations separated by ";", each one a name or "opN", a
// quoted destination, "#index" for ocFunc, then the tagged operands. Malformed input throws
// Exception.
void ParseLiteral(const std::string& text, std::vector<LOp>& ops) {
  size_t i = 1;  // after "!"
  auto skip = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  auto word = [&] {
    size_t a = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != ';' && text[i] != '"') ++i;
    return text.substr(a, i - a);
  };
  auto quoted = [&](std::string& out) {
    if (i >= text.size() || text[i] != '"') throw Exception("expected a quoted string in the operation list");
    std::string err;
    if (!Unquote(text, i, out, err)) throw Exception(err);
  };
  skip();
  while (i < text.size()) {
    LOp op;
    std::string name = word();
    int code = -1;
    for (int c = 0; c < 21; ++c)
      if (name == kOpNames[c]) code = c;
    // "op" followed by a number stands for an opcode without a name. A word that matches no name
    // and has no such form leaves code at -1 and is refused.
    if (code < 0 && name.size() > 2 && name.compare(0, 2, "op") == 0) code = std::atoi(name.c_str() + 2);
    if (code < 0 || code > 255) throw Exception("unknown operation \"" + name + "\"");
    op.Opcode = static_cast<uint8_t>(code);
    skip();
    quoted(op.Dest);
    skip();
    if (op.Opcode == ocFunc) {
      if (i >= text.size() || text[i] != '#') throw Exception("ocFunc needs #index");
      ++i;
      op.Func = static_cast<uint8_t>(std::atoi(word().c_str()));
      skip();
    }
    // Operands run up to the ";" that ends the operation, or to the end of the text.
    while (i < text.size() && text[i] != ';') {
      LOperand a;
      char k = text[i++];
      switch (k) {
        case 'n': a.Kind = PT_NONE; quoted(a.Text); break;
        case 's': a.Kind = PT_STR; quoted(a.Text); break;
        case 'i': a.Kind = PT_INT; a.Int = static_cast<int32_t>(std::strtoll(word().c_str(), nullptr, 10)); break;
        case 'b': a.Kind = PT_BOOL; a.Flag = static_cast<uint8_t>(std::atoi(word().c_str())); break;
        case 'f': {
          a.Kind = PT_FLOAT;
          std::string w = word(), raw;
          // A word of exactly 20 hex digits is taken as raw float bytes. Any other word is parsed
          // as a decimal number, so "f1.5" is accepted too.
          if (w.size() == 20 && FromHex(w, raw)) {
            std::memcpy(a.Real, raw.data(), kStoredFloatBytes);
          } else {
            Extended x;
            if (!ParamTryStrToFloat(w, x)) throw Exception("bad float \"" + w + "\"");
            ExtendedToBytes(x, a.Real);
          }
          break;
        }
        default:
          throw Exception(std::string("unknown operand kind '") + k + "'");
      }
      op.Operands.push_back(std::move(a));
      skip();
    }
    ops.push_back(std::move(op));
    // The ";" after the last operation may be left out.
    if (i < text.size() && text[i] == ';') ++i;
    skip();
  }
}

// ---- decompiling into readable text

struct Node {
  std::string text;  // UTF-8
  int level = 0;     // 0 atom; 1 (* / %) ... 8 (|)
};

// Lower numbers bind tighter. -1 marks an opcode that is not a binary operator, and Run refuses to
// write such an opcode in infix form.
int Level(uint8_t op) {
  switch (op) {
    case ocMul: case ocDiv: case ocMod: return 1;
    case ocPlus: case ocMinus: return 2;
    case ocShiftL: case ocShiftR: return 3;
    case ocEqual: case ocBig: case ocSmall: case ocEBig: case ocESmall: case ocNEqual: return 4;
    case ocComboStr: return 5;
    case ocAnd: return 6;
    case ocXor: return 7;
    case ocOr: return 8;
    default: return -1;
  }
}

// The operator as written in expression text: "<>" is not-equal and "++" joins strings. "?" is
// returned only for opcodes that Level already refuses.
const char* Symbol(uint8_t op) {
  switch (op) {
    case ocMul: return "*";
    case ocDiv: return "/";
    case ocMod: return "%";
    case ocPlus: return "+";
    case ocMinus: return "-";
    case ocShiftL: return "<<";
    case ocShiftR: return ">>";
    case ocEqual: return "==";
    case ocBig: return ">";
    case ocSmall: return "<";
    case ocEBig: return ">=";
    case ocESmall: return "<=";
    case ocNEqual: return "<>";
    case ocComboStr: return "++";
    case ocAnd: return "&";
    case ocXor: return "^";
    case ocOr: return "|";
    default: return "?";
  }
}

// Names starting with four underscores hold values between steps, except "____arg", which takes a
// statement's value.
bool IsTemp(const std::string& n) { return n.compare(0, 4, "____") == 0 && n != "____arg"; }

// A name as it can stand in expression text.
bool NameText(const std::string& sjis, std::string& out) {
  if (sjis.empty()) return false;
  out.clear();
  for (size_t i = 0; i < sjis.size();) {
    size_t n = SjisCharLen(sjis, i);
    std::string ch = sjis.substr(i, n);
    i += n;
    unsigned char c = static_cast<unsigned char>(ch[0]);
    if (n == 1 && c < 0x80) {
      if (c <= ' ' || c == 0x7F || std::strchr("+-*/%|&^=[](),<>\"{};#", c)) return false;
      out += static_cast<char>(c);
      continue;
    }
    std::string u;
    if (!CharToUtf8(ch, u)) return false;
    out += u;
  }
  return true;
}

// A string constant as a literal of the compiler ("\"" and "\\" escaped, CR LF as \n).
bool StringText(const std::string& sjis, std::string& out) {
  out = "\"";
  for (size_t i = 0; i < sjis.size();) {
    size_t n = SjisCharLen(sjis, i);
    std::string ch = sjis.substr(i, n);
    unsigned char c = static_cast<unsigned char>(ch[0]);
    // The CR LF pair is checked before i moves on, so both bytes become one \n. Any other control
    // byte fails at the check below, leaving the expression to another form.
    if (n == 1 && c == '\r' && i + 1 < sjis.size() && sjis[i + 1] == '\n') {
      out += "\\n";
      i += 2;
      continue;
    }
    i += n;
    if (n == 1 && c < 0x80) {
      if (c < 0x20 || c == 0x7F) return false;
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
      continue;
    }
    std::string u;
    if (!CharToUtf8(ch, u)) return false;
    out += u;
  }
  out += "\"";
  return true;
}

// Finds the fewest decimals, from 1 to 40, whose text parses back to the same 10 bytes; 0.5 gives
// "0.5" at one decimal. Negative values and NaN fail the first test and are left to another form.
bool FloatText(const std::string& raw, std::string& out) {
  Extended x = BytesToExtended(reinterpret_cast<const uint8_t*>(raw.data()));
  if (!(x >= 0)) return false;
  for (int p = 1; p <= 40; ++p) {
    char b[128];
    std::snprintf(b, sizeof b, "%.*Lf", p, x);
    Extended y;
    if (!ParamTryStrToFloat(b, y)) continue;
    uint8_t bytes[10];
    ExtendedToBytes(y, bytes);
    if (std::memcmp(bytes, raw.data(), 10) == 0) {
      // Trailing zeros beyond the first decimal are not needed.
      std::string t = b;
      while (t.size() > 2 && t.back() == '0' && t[t.size() - 2] != '.') t.pop_back();
      out = t;
      return true;
    }
  }
  return false;
}

// Rebuilds expression text from the operation list in order. Each operation that writes a
// temporary leaves its text in temps_, each use takes that text out again, and assignments become
// statements. With unary set, "0 - x" becomes "-x"; with full_parens set, every operator operand
// is bracketed. Run returns false for anything it cannot write, leaving ExprToText to try another
// form.
class Decompiler {
 public:
  Decompiler(const std::vector<LOp>& ops, bool unary, bool full_parens) : ops_(ops), unary_(unary), full_(full_parens) {}

  bool Run(std::string& out) {
    std::vector<std::string> stmts;
    for (const LOp& op : ops_) {
      if (op.Opcode == ocTo) {
        if (op.Operands.size() != 1) return false;
        Node src;
        if (!Operand(op.Operands[0], src)) return false;
        // A temporary starting "____d_" is not a value but an assignment target: its text, built
        // by an earlier operation, stands left of "=", as in "a[1] = 5".
        if (IsTemp(op.Dest) && op.Dest.compare(0, 6, "____d_") != 0) {
          temps_[op.Dest] = src;
        } else if (op.Dest == "____arg") {
          stmts.push_back(src.text);
        } else {
          std::string d;
          auto it = temps_.find(op.Dest);
          if (it != temps_.end()) {
            d = it->second.text;
            temps_.erase(it);
          } else if (!NameText(op.Dest, d)) {
            return false;
          }
          stmts.push_back(d + " = " + src.text);
        }
        continue;
      }
      // Every operation other than an assignment must write to a temporary, or its result would
      // have nowhere to go in the text.
      if (!IsTemp(op.Dest)) return false;
      Node n;
      if (op.Opcode == ocDimTo) {
        // The first operand names the array and the others are its indices, giving "a[1, 2]".
        if (op.Operands.size() < 2 || op.Operands[0].Kind != PT_NONE) return false;
        std::string name;
        if (!NameText(op.Operands[0].Text, name)) return false;
        n.text = name + "[";
        for (size_t k = 1; k < op.Operands.size(); ++k) {
          Node a;
          if (!Operand(op.Operands[k], a)) return false;
          n.text += (k > 1 ? ", " : "") + a.text;
        }
        n.text += "]";
      } else if (op.Opcode == ocFunc) {
        ISysFuncTable* t = GetSysFuncTable();
        TSysFuncInfo info;
        if (!t || !t->FunctionInfo(op.Func, info)) return false;
        n.text = info.name + "(";
        for (size_t k = 0; k < op.Operands.size(); ++k) {
          Node a;
          // An empty name operand is an argument that was left out, written as an empty slot, as
          // in "f(, 1)".
          if (op.Operands[k].Kind == PT_NONE && op.Operands[k].Text.empty()) a.text = "";
          else if (!Operand(op.Operands[k], a)) return false;
          n.text += (k ? ", " : "") + a.text;
        }
        n.text += ")";
      } else {
        int l = Level(op.Opcode);
        if (l < 0 || op.Operands.size() != 2) return false;
        Node b;
        if (!Operand(op.Operands[1], b)) return false;
        // Applies only when the right side is an atom, so "-x" cannot take in part of a larger
        // operand; the result then counts as an atom.
        if (unary_ && op.Opcode == ocMinus && op.Operands[0].Kind == PT_INT && op.Operands[0].Int == 0 && b.level == 0) {
          n.text = "-" + b.text;
          n.level = 0;
          temps_[op.Dest] = n;
          continue;
        }
        Node a;
        if (!Operand(op.Operands[0], a)) return false;
        // The left side is bracketed only when it binds looser, the right side also when it binds
        // the same. So a - b - c stays bare, while a - (b - c) keeps its brackets.
        n.text = Wrap(a, a.level > l) + " " + Symbol(op.Opcode) + " " + Wrap(b, b.level >= l);
        n.level = l;
      }
      temps_[op.Dest] = n;
    }
    // Temporaries left unused, or a list with no statement at all, cannot be written back, so this
    // form is refused.
    if (!temps_.empty() || stmts.empty()) return false;
    out.clear();
    for (size_t k = 0; k < stmts.size(); ++k) out += (k ? "; " : "") + stmts[k];
    return true;
  }

 private:
  std::string Wrap(const Node& n, bool need) const {
    // With full_ set, any operator text is bracketed even where the levels do not need it.
    return (need || (full_ && n.level > 0)) ? "(" + n.text + ")" : n.text;
  }
  bool Operand(const LOperand& a, Node& n) {
    n.level = 0;
    switch (a.Kind) {
      case PT_NONE: {
        // Each temporary is used once, as it is erased here. A temporary name missing from the map
        // is refused rather than written as a plain name.
        auto it = temps_.find(a.Text);
        if (it != temps_.end()) {
          n = it->second;
          temps_.erase(it);
          return true;
        }
        if (IsTemp(a.Text)) return false;
        return NameText(a.Text, n.text);
      }
      case PT_INT: {
        char b[32];
        // Negative integers are written as eight hex digits after "$", so -1 gives "$FFFFFFFF".
        if (a.Int >= 0) std::snprintf(b, sizeof b, "%d", a.Int);
        else std::snprintf(b, sizeof b, "$%08X", static_cast<uint32_t>(a.Int));
        n.text = b;
        return true;
      }
      case PT_FLOAT: return FloatText(RealBytes(a), n.text);
      case PT_BOOL:
        // Only 0 and 1 have a written form, FALSE and TRUE.
        if (a.Flag > 1) return false;
        n.text = a.Flag ? "TRUE" : "FALSE";
        return true;
      default: return StringText(a.Text, n.text);
    }
  }
  // A reference to the caller's vector, which must outlive the object.
  const std::vector<LOp>& ops_;
  bool unary_, full_;
  std::map<std::string, Node> temps_;
};

// Splits at ";" outside string literals of the compiler.
std::vector<std::string> SplitStatements(const std::string& t) {
  // A backslash inside a string keeps the escaped quote or backslash with it, so \" does not end
  // the string. Text without ";" gives one piece, and empty text gives one empty piece.
  std::vector<std::string> out;
  std::string cur;
  bool q = false;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (q && c == '\\' && i + 1 < t.size() && (t[i + 1] == '"' || t[i + 1] == '\\')) {
      cur += c;
      cur += t[++i];
      continue;
    }
    if (c == '"') q = !q;
    if (c == ';' && !q) {
      out.push_back(cur);
      cur.clear();
      continue;
    }
    cur += c;
  }
  out.push_back(cur);
  return out;
}

// Each statement is converted to Shift-JIS and compiled into the same builder, then written out as
// bytes for comparison with Bytes(). Errors thrown while compiling reach the caller.
std::string CompileText(const std::string& utf8) {
  TBuildVellParser b;
  for (const std::string& st : SplitStatements(utf8)) b.Compile(Utf8ToSjis(st));
  TMemoryStream m;
  b.WriteTo(m);
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

// Returns false for text that is empty or holds only spaces and tabs.
bool Trimmed(const std::string& s, std::string& out) {
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  if (a == std::string::npos) return false;
  out = s.substr(a, b - a + 1);
  return true;
}

}  // namespace

// Empty expressions, and bytes that do not decode, give "{}". The three forms are tried in order
// (unary minus, plain, fully bracketed), and the first whose text compiles to the same bytes is
// kept. When none does, the literal list keeps the expression exact.
std::string ExprToText(const TVellParser& e) {
  if (e.Count() == 0) return "{}";
  std::string bytes = Bytes(e);
  std::vector<LOp> ops;
  if (!DecodeOps(bytes, ops)) return "{}";
  for (int variant = 0; variant < 3; ++variant) {
    Decompiler d(ops, variant == 0, variant == 2);
    std::string text;
    if (!d.Run(text)) continue;
    try {
      // A text that throws while compiling simply moves on to the next form.
      if (CompileText(text) == bytes) return "{" + text + "}";
    } catch (const std::exception&) {
    }
  }
  return "{" + LiteralText(ops) + "}";
}

// The reverse of ExprToText: blank text clears the expression, text starting "!" is read as an
// operation list, and anything else is compiled. Errors are thrown to the caller.
void TextToExpr(const std::string& inner, TVellParser& e) {
  std::string t;
  if (!Trimmed(inner, t)) {
    e.Clear();
    return;
  }
  std::string bytes;
  if (t[0] == '!') {
    std::vector<LOp> ops;
    ParseLiteral(t, ops);
    bytes = EncodeOps(ops);
  } else {
    bytes = CompileText(t);
  }
  TReadOnlyMemoryStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
  e.LoadFromStream(s);
}

// ---------------------------------------------------------------- line tokenizer

namespace {

// One value on a line: a bare word, a string already turned into Shift-JIS, the inside of an
// expression's braces, or a list of such insides.
struct TItem {
  std::string key;  // empty for a positional value
  enum Kind { Word, Str, Expr, List } kind = Word;
  std::string text;                // word, Shift-JIS string, or the inside of the braces
  std::vector<std::string> items;  // a list: the insides of its braces
};

// number is the line the entry started on, even when continuation lines were joined to it.
struct TLine {
  int number = 0;
  int indent_cols = 0;
  std::vector<TItem> items;
};

// The inside of "{...}" starting at s[i] == '{'; moves i past the closing brace.
bool ReadBraces(const std::string& s, size_t& i, std::string& out) {
  // The first '}' outside a string closes the expression, since braces are not counted. A
  // backslash inside a string skips the next character, so \" does not end the string.
  size_t a = ++i;
  bool q = false;
  while (i < s.size()) {
    char c = s[i];
    if (q && c == '\\' && i + 1 < s.size()) {
      i += 2;
      continue;
    }
    if (c == '"') q = !q;
    else if (c == '}' && !q) {
      out = s.substr(a, i - a);
      ++i;
      return true;
    }
    ++i;
  }
  return false;
}

// Returns false for each character that ends a bare word: space, tab, '=', quote, braces, brackets
// and '#'.
bool WordChar(char c) {
  return c != ' ' && c != '\t' && c != '=' && c != '"' && c != '{' && c != '}' && c != '[' && c != ']' && c != '#';
}

// Splits at LF and drops every CR, then turns each line into items. Lines with no item, whether
// blank or comment only, are left out, so every returned line has at least one item.
std::vector<TLine> SplitLines(const std::string& text, const std::string& label) {
  std::vector<TLine> lines;
  std::vector<std::string> raw;
  {
    std::string cur;
    for (char c : text) {
      if (c == '\n') {
        raw.push_back(cur);
        cur.clear();
      } else if (c != '\r') {
        cur += c;
      }
    }
    raw.push_back(cur);
  }
  for (size_t ln = 0; ln < raw.size(); ++ln) {
    int number = static_cast<int>(ln) + 1;
    std::string s = raw[ln];
    // Continuation: a line ending in a backslash (outside strings) goes on in the next one.
    while (!s.empty() && s.back() == '\\' && (s.size() < 2 || s[s.size() - 2] != '\\') && ln + 1 < raw.size()) {
      s.pop_back();
      s += " " + raw[++ln];
    }
    TLine line;
    line.number = number;
    size_t i = 0;
    int cols = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) {
      // A tab counts as two columns, matching the two spaces per level that TextToPage expects.
      cols += s[i] == '\t' ? 2 : 1;
      ++i;
    }
    line.indent_cols = cols;
    while (i < s.size()) {
      char c = s[i];
      if (c == ' ' || c == '\t') {
        ++i;
        continue;
      }
      // A '#' where an item would start begins a comment; a '#' inside a string or braces is
      // consumed by that item's reader first.
      if (c == '#') break;
      TItem item;
      // key=
      if (WordChar(c)) {
        size_t a = i;
        while (i < s.size() && WordChar(s[i])) ++i;
        std::string w = s.substr(a, i - a);
        if (i < s.size() && s[i] == '=') {
          item.key = w;
          ++i;
          if (i >= s.size() || s[i] == ' ' || s[i] == '\t') Fail(label, number, "missing value after \"" + w + "=\"");
          c = s[i];
        } else {
          item.kind = TItem::Word;
          item.text = w;
          line.items.push_back(std::move(item));
          continue;
        }
      }
      if (c == '"') {
        std::string err;
        item.kind = TItem::Str;
        if (!Unquote(s, i, item.text, err)) Fail(label, number, err);
      } else if (c == '{') {
        item.kind = TItem::Expr;
        if (!ReadBraces(s, i, item.text)) Fail(label, number, "expression not closed with \"}\"");
      } else if (c == '[') {
        item.kind = TItem::List;
        ++i;
        for (;;) {
          while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == ',')) ++i;
          if (i >= s.size()) Fail(label, number, "list not closed with \"]\"");
          if (s[i] == ']') {
            ++i;
            break;
          }
          if (s[i] != '{') Fail(label, number, "a list holds expressions in braces");
          std::string inner;
          if (!ReadBraces(s, i, inner)) Fail(label, number, "expression not closed with \"}\"");
          item.items.push_back(inner);
        }
      } else if (WordChar(c)) {
        size_t a = i;
        while (i < s.size() && WordChar(s[i])) ++i;
        item.kind = TItem::Word;
        item.text = s.substr(a, i - a);
      } else {
        Fail(label, number, std::string("unexpected \"") + c + "\"");
      }
      line.items.push_back(std::move(item));
    }
    if (!line.items.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

// Base 0 lets "0x10" mean 16 and "010" mean 8. Trailing characters or overflow make it fail.
bool ParseInt(const std::string& w, int64_t& v) {
  if (w.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long x = std::strtoll(w.c_str(), &end, 0);
  if (*end || errno) return false;
  v = x;
  return true;
}

// Fails unless the item is a bare word holding an integer within lo..hi; "300" is refused for a
// 0..255 field.
int32_t IntValue(const TItem& it, const std::string& label, int line, int64_t lo = INT32_MIN, int64_t hi = INT32_MAX) {
  int64_t v;
  if (it.kind != TItem::Word || !ParseInt(it.text, v) || v < lo || v > hi)
    Fail(label, line, "\"" + it.text + "\" is not a number in " + std::to_string(lo) + ".." + std::to_string(hi));
  return static_cast<int32_t>(v);
}

std::string StrValue(const TItem& it, const std::string& label, int line) {
  if (it.kind != TItem::Str) Fail(label, line, "a quoted string is expected");
  return it.text;
}

// Property ids as ranges: "0-4,7".
std::string IdRanges(const TPropSet& s) {
  // Checks every id below kPropSetBytes * 8; a run of set ids is written once with a dash, and a
  // set with no ids is written as "none".
  std::string out;
  for (int i = 0; i < kPropSetBytes * 8;) {
    if (!PropSetHas(s, i)) {
      ++i;
      continue;
    }
    int j = i;
    while (j + 1 < kPropSetBytes * 8 && PropSetHas(s, j + 1)) ++j;
    if (!out.empty()) out += ",";
    out += std::to_string(i);
    if (j > i) out += "-" + std::to_string(j);
    i = j + 1;
  }
  return out.empty() ? "none" : out;
}

bool ParseIdRanges(const std::string& t, TPropSet& s) {
  // The set is cleared, then each comma-separated id or range is added. "none" and empty text both
  // give an empty set. A bad number, an id past the set's size, or a range written high to low
  // fails.
  s = {};
  if (t == "none") return true;
  size_t i = 0;
  while (i < t.size()) {
    size_t a = i;
    while (i < t.size() && t[i] != ',') ++i;
    std::string part = t.substr(a, i - a);
    if (i < t.size()) ++i;
    size_t dash = part.find('-');
    int64_t x, y;
    if (dash == std::string::npos) {
      if (!ParseInt(part, x)) return false;
      y = x;
    } else if (!ParseInt(part.substr(0, dash), x) || !ParseInt(part.substr(dash + 1), y)) {
      return false;
    }
    if (x < 0 || y >= kPropSetBytes * 8 || x > y) return false;
    for (int64_t k = x; k <= y; ++k) PropSetAdd(s, static_cast<int32_t>(k));
  }
  return true;
}

// ---------------------------------------------------------------- loop targets

// Position after the loop that the While at w heads (its WhileLoop at the same indent).
int32_t AutoWhileEnd(const TComList& list, int32_t w) {
  // Scans forward past deeper commands. The first command at this indent or shallower must be a
  // WhileLoop at the same indent: a While at 2 with indent 0, a body at 3 and 4, and a WhileLoop
  // at 5 give 6. Anything else gives -1.
  int32_t ind = list[w]->Indent;
  for (int32_t p = w + 1; p < list.Count(); ++p) {
    TCommand* c = list[p];
    if (c->Indent > ind) continue;
    if (c->Indent == ind && c->Kind() == ckWhileLoop) return p + 1;
    return -1;
  }
  return -1;
}

// The While that a WhileLoop at l closes.
int32_t AutoWhileHead(const TComList& list, int32_t l) {
  // The mirror of AutoWhileEnd, scanning backward: for the WhileLoop at 5 above it gives 2.
  int32_t ind = list[l]->Indent;
  for (int32_t p = l - 1; p >= 0; --p) {
    TCommand* c = list[p];
    if (c->Indent > ind) continue;
    if (c->Indent == ind && c->Kind() == ckWhile) return p;
    return -1;
  }
  return -1;
}

// The While that encloses the command at b.
int32_t EnclosingWhile(const TComList& list, int32_t b) {
  // Walks back, passing commands at or below the current bound and lowering the bound at each
  // shallower command, so it climbs outward. A Break at indent 2, inside a command at indent 1,
  // inside a While at indent 0, finds that While.
  int32_t t = list[b]->Indent;
  for (int32_t p = b - 1; p >= 0; --p) {
    TCommand* c = list[p];
    if (c->Indent >= t) continue;
    if (c->Kind() == ckWhile) return p;
    t = c->Indent;
  }
  return -1;
}

// The computed value of a loop target field, or nullopt when the field is not one.
std::optional<int32_t> AutoTarget(const TComList& list, int32_t pos) {
  // A While jumps past its loop, a WhileLoop back to its While, a Break past the enclosing loop,
  // and a Continue to the enclosing While. Each gives -1 where no match is found.
  TCommand* c = list[pos];
  switch (c->Kind()) {
    case ckWhile: return AutoWhileEnd(list, pos);
    case ckWhileLoop: return AutoWhileHead(list, pos);
    case ckBreak: {
      int32_t w = EnclosingWhile(list, pos);
      return w < 0 ? -1 : AutoWhileEnd(list, w);
    }
    case ckContinue: return EnclosingWhile(list, pos);
    default: return std::nullopt;
  }
}

// The field that holds the loop target for these kinds; it is used both to leave out a target
// equal to the computed one and to fill it in when none is given.
constexpr size_t kLoopTargetField = 1;

}  // namespace

// ---------------------------------------------------------------- pages

std::string PageToText(TPage& page) {
  std::string out;
  out += "page version=" + std::to_string(page.Version) + " result=" + std::to_string(page.ResultKind) + "\n";
  // A page above kPageVersionMax is written as its header only, and TextToPage likewise refuses
  // commands for such a page.
  if (page.Version > kPageVersionMax) return out;
  // Settings equal to the defaults TextToPage starts from are left out, so only a page's
  // differences are written.
  if (page.PropSetCount != kCommandKindCount || page.PropSetSize != kPropSetBytes)
    out += "propsets count=" + std::to_string(page.PropSetCount) + " size=" + std::to_string(page.PropSetSize) + "\n";
  for (int k = 0; k < kCommandKindCount; ++k) {
    const TPropSet& s = page.PropSets[static_cast<size_t>(k)];
    if (s != KindInfo(static_cast<uint8_t>(k)).default_props)
      out += std::string("propset ") + KindInfo(static_cast<uint8_t>(k)).name + " " + IdRanges(s) + "\n";
  }
  for (size_t k = 0; k < page.PropSetExtra.size(); ++k) {
    std::string x = page.PropSetExtra[k];
    while (!x.empty() && x.back() == '\0') x.pop_back();
    if (!x.empty()) out += "propextra " + std::to_string(k) + " " + ToHex(x) + "\n";
  }
  out += "\n";
  TComList& list = page.Commands;
  for (int32_t pos = 0; pos < list.Count(); ++pos) {
    TCommand* c = list[pos];
    const TKindInfo& info = KindInfo(c->Kind());
    std::string line;
    // Indents below 0 or above 64 are written as indent= rather than as leading spaces.
    bool explicit_indent = c->Indent < 0 || c->Indent > 64;
    if (!explicit_indent) line.append(static_cast<size_t>(c->Indent) * 2, ' ');
    // Only the value 1 fits the "~" and "+" markers. Other non-zero values go out as keys, so they
    // come back unchanged.
    if (c->DisabledByte == 1) line += "~";
    line += info.name;
    if (c->RunOnByte == 1) line += "+";
    if (explicit_indent) line += " indent=" + std::to_string(c->Indent);
    if (c->DisabledByte > 1) line += " disabled=" + std::to_string(c->DisabledByte);
    if (c->RunOnByte > 1) line += " runon=" + std::to_string(c->RunOnByte);
    // line= is written only when the value differs from pos + 1, which is what TextToPage sets by
    // default.
    if (c->Line != pos + 1) line += " line=" + std::to_string(c->Line);
    if (c->KindByte != c->Kind()) line += " kindbyte=" + std::to_string(c->KindByte);
    for (size_t f = 0; f < info.fields.size(); ++f) {
      const TFieldDef& d = info.fields[f];
      // Fields newer than the page's version are not written, and TextToPage refuses them on such
      // a page.
      if (page.Version < d.min_version) continue;
      TFieldValue& v = c->Field(f);
      std::string value;
      switch (d.type) {
        case TFieldType::Str:
        case TFieldType::Blob:
          if (!v.s.empty()) value = QuoteSjis(v.s);
          break;
        case TFieldType::Int: {
          std::optional<int32_t> a = f == kLoopTargetField ? AutoTarget(list, pos) : std::nullopt;
          // The loop target field is written only when it differs from the computed target; any
          // other integer is written only when it is non-zero.
          if (a ? v.i != *a : v.i != 0) value = std::to_string(v.i);
          break;
        }
        case TFieldType::Byte:
          if (v.i != 0) value = std::to_string(v.i);
          break;
        case TFieldType::Expr:
          if (v.Expr().Count() > 0) value = ExprToText(v.Expr());
          break;
        case TFieldType::ExprList:
          if (!v.list.empty()) {
            value = "[";
            for (size_t k = 0; k < v.list.size(); ++k) value += (k ? " " : "") + ExprToText(v.list[k].Expr());
            value += "]";
          }
          break;
        case TFieldType::Props:
          // Each property with a non-empty expression is appended directly as PR_NAME={...}. value
          // stays empty, so nothing more is written for this field.
          for (auto& [id, e] : v.props)
            if (e.Expr().Count() > 0) line += std::string(" ") + PropertyName(id) + "=" + ExprToText(e.Expr());
          break;
      }
      if (value.empty()) continue;
      // Only the first field is written without its name; TextToPage gives the first positional
      // value to the first free field, which is this one.
      if (f == 0) line += " " + value;
      else line += std::string(" ") + d.name + "=" + value;
    }
    out += line + "\n";
  }
  return out;
}

void TextToPage(const std::string& utf8, const std::string& label, TPage& page) {
  // The page is reset to the defaults that PageToText leaves out, so any setting the text does not
  // mention takes its default.
  page.Commands.Clear();
  page.Version = kPageVersionMax;
  page.ResultKind = 1;
  page.PropSetCount = kCommandKindCount;
  page.PropSetSize = kPropSetBytes;
  page.PropSetExtra.clear();
  for (int k = 0; k < kCommandKindCount; ++k)
    page.PropSets[static_cast<size_t>(k)] = KindInfo(static_cast<uint8_t>(k)).default_props;
  std::vector<TLine> lines = SplitLines(utf8, label);
  // Loop targets left to be computed once every command is known.
  std::vector<int32_t> auto_targets;
  // ":name" references are resolved only once every label of the page exists, so a reference may
  // point forward.
  struct TLabelTarget {
    int32_t pos;
    size_t field;
    std::string name;
    int line;
  };
  std::vector<TLabelTarget> label_targets;
  bool commands_started = false;
  for (const TLine& ln : lines) {
    const TItem& head = ln.items[0];
    if (head.kind != TItem::Word || !head.key.empty()) Fail(label, ln.number, "a line begins with a command name");
    std::string w = head.text;
    if (w == "page" || w == "propsets" || w == "propset" || w == "propextra") {
      // All header lines must come before the first command.
      if (commands_started) Fail(label, ln.number, "\"" + w + "\" must come before the first command");
      if (w == "page" || w == "propsets") {
        for (size_t i = 1; i < ln.items.size(); ++i) {
          const TItem& it = ln.items[i];
          if (it.key == "version" && w == "page") page.Version = IntValue(it, label, ln.number);
          else if (it.key == "result" && w == "page") page.ResultKind = static_cast<uint8_t>(IntValue(it, label, ln.number, 0, 255));
          else if (it.key == "count" && w == "propsets") page.PropSetCount = IntValue(it, label, ln.number, 0, 4096);
          else if (it.key == "size" && w == "propsets") page.PropSetSize = IntValue(it, label, ln.number, 0, 4096);
          else Fail(label, ln.number, "unknown setting \"" + it.key + it.text + "\"");
        }
        if (page.Version < kPageVersionMinAccepted)
          Fail(label, ln.number, "page version " + std::to_string(page.Version) + " is older than the player accepts (103)");
      } else if (w == "propset") {
        if (ln.items.size() != 3) Fail(label, ln.number, "propset KIND IDS");
        int32_t k = KindByName(ln.items[1].text);
        TPropSet s;
        if (k < 0) Fail(label, ln.number, "unknown command kind \"" + ln.items[1].text + "\"");
        if (!ParseIdRanges(ln.items[2].text, s)) Fail(label, ln.number, "bad property ids \"" + ln.items[2].text + "\"");
        page.PropSets[static_cast<size_t>(k)] = s;
      } else {
        if (ln.items.size() != 3) Fail(label, ln.number, "propextra INDEX HEX");
        int32_t k = IntValue(ln.items[1], label, ln.number, 0, 4095);
        std::string bytes;
        if (!FromHex(ln.items[2].text, bytes)) Fail(label, ln.number, "bad hex bytes");
        // The list grows to reach index k, with any gaps holding empty strings.
        if (page.PropSetExtra.size() <= static_cast<size_t>(k)) page.PropSetExtra.resize(static_cast<size_t>(k) + 1);
        page.PropSetExtra[static_cast<size_t>(k)] = bytes;
      }
      continue;
    }
    commands_started = true;
    if (page.Version > kPageVersionMax) Fail(label, ln.number, "a page of a version above 116 has no commands");
    bool disabled = false, run_on = false;
    // "~" before the name and "+" after it set the disabled and run-on bytes to 1, as PageToText
    // writes them.
    if (!w.empty() && w[0] == '~') {
      disabled = true;
      w.erase(0, 1);
    }
    if (!w.empty() && w.back() == '+') {
      run_on = true;
      w.pop_back();
    }
    int32_t kind = KindByName(w);
    if (kind < 0) Fail(label, ln.number, "unknown command kind \"" + w + "\"");
    const TKindInfo& info = KindInfo(static_cast<uint8_t>(kind));
    int32_t pos = page.Commands.Count();
    TCommand* c = page.Commands.CreateCommand(static_cast<uint8_t>(kind));
    // An odd column count fails. Four spaces give indent 2, and so do one tab and two spaces.
    if (ln.indent_cols % 2) Fail(label, ln.number, "indentation is two spaces a level");
    c->Indent = ln.indent_cols / 2;
    c->DisabledByte = disabled;
    c->RunOnByte = run_on;
    c->Line = pos + 1;
    // Marks fields already given, both to refuse duplicates and to let positional values skip over
    // them.
    std::vector<bool> set(info.fields.size(), false);
    size_t next_positional = 0;
    for (size_t i = 1; i < ln.items.size(); ++i) {
      const TItem& it = ln.items[i];
      if (it.key == "indent") { c->Indent = IntValue(it, label, ln.number); continue; }
      if (it.key == "disabled") { c->DisabledByte = static_cast<uint8_t>(IntValue(it, label, ln.number, 0, 255)); continue; }
      if (it.key == "runon") { c->RunOnByte = static_cast<uint8_t>(IntValue(it, label, ln.number, 0, 255)); continue; }
      if (it.key == "line") { c->Line = IntValue(it, label, ln.number); continue; }
      if (it.key == "kindbyte") {
        int32_t b = IntValue(it, label, ln.number, 0, 255);
        // Only the low 7 bits must name the kind, so for kind 5 both 5 and 133 are accepted.
        if ((b & 0x7F) != kind) Fail(label, ln.number, "kindbyte does not name this kind");
        c->KindByte = static_cast<uint8_t>(b);
        continue;
      }
      size_t f = info.fields.size();
      // A PR_ key needs a known property, a command kind with a Props field, and an id in that
      // kind's property set, which is why propset lines must come first. Entries stay sorted by
      // id, and a repeated id fails.
      if (it.key.compare(0, 3, "PR_") == 0) {
        int32_t id = PropertyByName(it.key);
        if (id < 0) Fail(label, ln.number, "unknown property \"" + it.key + "\"");
        size_t pf = info.fields.size();
        for (size_t k = 0; k < info.fields.size(); ++k)
          if (info.fields[k].type == TFieldType::Props) pf = k;
        if (pf == info.fields.size()) Fail(label, ln.number, std::string(info.name) + " carries no properties");
        if (!PropSetHas(c->PropSet(), id))
          Fail(label, ln.number, it.key + " is not in the page's property set for " + info.name);
        if (it.kind != TItem::Expr) Fail(label, ln.number, "a property value is an expression in braces");
        auto& props = c->Field(pf).props;
        auto at = std::lower_bound(props.begin(), props.end(), id, [](auto& p, int32_t v) { return p.first < v; });
        if (at != props.end() && at->first == id) Fail(label, ln.number, it.key + " is given twice");
        TExprSlot e;
        try {
          TextToExpr(it.text, e.Mutable());
        } catch (const Exception& ex) {
          // Exception messages are Shift-JIS and are converted before going into the UTF-8 error.
          Fail(label, ln.number, it.key + ": " + SjisToUtf8(ex.Message()));
        }
        props.emplace(at, id, std::move(e));
        continue;
      }
      if (it.key.empty()) {
        // A positional value fills the next field that is neither given yet nor a Props field. If
        // field 0 was given by name first, the next bare value goes to field 1.
        while (next_positional < info.fields.size() &&
               (set[next_positional] || info.fields[next_positional].type == TFieldType::Props))
          ++next_positional;
        f = next_positional;
        if (f >= info.fields.size() || info.fields[f].type == TFieldType::Props)
          Fail(label, ln.number, std::string("too many values for ") + info.name);
      } else {
        for (size_t k = 0; k < info.fields.size(); ++k)
          if (it.key == info.fields[k].name) f = k;
        if (f == info.fields.size()) Fail(label, ln.number, std::string(info.name) + " has no field \"" + it.key + "\"");
      }
      if (set[f]) Fail(label, ln.number, std::string("field \"") + info.fields[f].name + "\" is given twice");
      set[f] = true;
      const TFieldDef& d = info.fields[f];
      if (page.Version < d.min_version)
        Fail(label, ln.number, std::string("field \"") + d.name + "\" needs page version " + std::to_string(d.min_version));
      TFieldValue& v = c->Field(f);
      std::string fname = d.name;
      try {
        switch (d.type) {
          case TFieldType::Str:
          case TFieldType::Blob:
            v.s = StrValue(it, label, ln.number);
            break;
          case TFieldType::Int:
            // ":name" defers the value to a label lookup, and "auto" leaves the field unset so
            // that a loop target is computed for it. Anything else must be a number.
            if (it.kind == TItem::Word && it.text.size() > 1 && it.text[0] == ':') {
              label_targets.push_back({pos, f, it.text.substr(1), ln.number});
            } else if (it.kind == TItem::Word && it.text == "auto") {
              set[f] = false;
            } else {
              v.i = IntValue(it, label, ln.number);
            }
            break;
          case TFieldType::Byte:
            v.i = IntValue(it, label, ln.number, 0, 255);
            break;
          case TFieldType::Expr:
            if (it.kind != TItem::Expr) Fail(label, ln.number, fname + ": an expression in braces is expected");
            TextToExpr(it.text, v.MutableExpr());
            break;
          case TFieldType::ExprList:
            if (it.kind != TItem::List) Fail(label, ln.number, fname + ": a list [{...} {...}] is expected");
            for (auto& inner : it.items) {
              TExprSlot e;
              TextToExpr(inner, e.Mutable());
              v.list.push_back(std::move(e));
            }
            break;
          case TFieldType::Props:
            break;
        }
      } catch (const ETextError&) {
        throw;
      } catch (const Exception& ex) {
        Fail(label, ln.number, fname + ": " + SjisToUtf8(ex.Message()));
      }
    }
    // A loop command whose target was not given, or was given as "auto", is queued for the pass
    // after the loop.
    if (kLoopTargetField < info.fields.size() && !set[kLoopTargetField] &&
        (kind == ckWhile || kind == ckWhileLoop || kind == ckBreak || kind == ckContinue))
      auto_targets.push_back(pos);
  }
  TComList& list = page.Commands;
  // Targets are computed only now, once later commands such as the closing WhileLoop exist; -1
  // where no matching loop was found.
  for (int32_t pos : auto_targets) list[pos]->Field(kLoopTargetField).i = AutoTarget(list, pos).value_or(-1);
  for (auto& t : label_targets) {
    // Labels are looked up by their Shift-JIS name, and a missing one is reported at the line of
    // the reference.
    int32_t at = page.FindLabel(Utf8ToSjis(t.name));
    if (at < 0) Fail(label, t.line, "no label \"" + t.name + "\" in this page");
    list[t.pos]->Field(t.field).i = at;
  }
}

// ---------------------------------------------------------------- key = value files

namespace {

// The shortest %g text, from 1 to 25 digits, that parses back to the same 10 bytes. When none
// does, "x" plus the hex of those bytes, which FloatFromWord reads back.
std::string FloatWord(Extended x) {
  uint8_t raw[10];
  ExtendedToBytes(x, raw);
  for (int p = 1; p <= 25; ++p) {
    char b[128];
    std::snprintf(b, sizeof b, "%.*Lg", p, x);
    Extended y;
    uint8_t r2[10];
    if (ParamTryStrToFloat(b, y)) {
      ExtendedToBytes(y, r2);
      if (std::memcmp(raw, r2, 10) == 0) return b;
    }
  }
  return "x" + ToHex(std::string(reinterpret_cast<char*>(raw), 10));
}

Extended FloatFromWord(const std::string& w, const std::string& label, int line) {
  std::string raw;
  // A 21-character word that starts with "x" and holds hex is taken as raw bytes; anything else
  // must parse as a number.
  if (w.size() == 21 && w[0] == 'x' && FromHex(w.substr(1), raw)) return BytesToExtended(reinterpret_cast<const uint8_t*>(raw.data()));
  Extended x;
  if (!ParamTryStrToFloat(w, x)) Fail(label, line, "\"" + w + "\" is not a number");
  return x;
}

// Indexed by variable kind 0 to 4; any other kind is written and read as a plain number.
const char* const kVarKinds[5] = {"none", "int", "float", "flag", "str"};

// The settings of a key=value line file, applied by the caller per key.
struct TSetter {
  const char* key;
  enum { Int, Byte, Str, Size } type;
  // Points into the object given to ProjectSetters or InstallSetters, so the setters are valid
  // only while that object lives; type says how to read and write it.
  void* target;
};

// The first setter with the item's key takes the value. Int and Byte check their ranges, Size
// takes any 64-bit integer, and a key with no setter fails.
void ApplySetting(const std::vector<TSetter>& setters, const TItem& it, const std::string& label, int line) {
  for (auto& s : setters) {
    if (it.key != s.key) continue;
    switch (s.type) {
      case TSetter::Int: *static_cast<int32_t*>(s.target) = IntValue(it, label, line); return;
      case TSetter::Byte: *static_cast<uint8_t*>(s.target) = static_cast<uint8_t>(IntValue(it, label, line, 0, 255)); return;
      case TSetter::Str: *static_cast<std::string*>(s.target) = StrValue(it, label, line); return;
      case TSetter::Size: {
        int64_t v;
        if (it.kind != TItem::Word || !ParseInt(it.text, v)) Fail(label, line, "\"" + it.text + "\" is not a number");
        *static_cast<int64_t*>(s.target) = v;
        return;
      }
    }
  }
  Fail(label, line, "unknown setting \"" + it.key + "\"");
}

std::string SettingText(const TSetter& s) {
  switch (s.type) {
    case TSetter::Int: return std::to_string(*static_cast<int32_t*>(s.target));
    case TSetter::Byte: return std::to_string(*static_cast<uint8_t*>(s.target));
    case TSetter::Str: return QuoteSjis(*static_cast<std::string*>(s.target));
    default: return std::to_string(*static_cast<int64_t*>(s.target));
  }
}

// The order here is the order in which ProjectToText writes the settings.
std::vector<TSetter> ProjectSetters(TProjectSetting& p) {
  return {{"version", TSetter::Int, &p.Version},        {"title", TSetter::Str, &p.Title},
          {"width", TSetter::Int, &p.ScreenWidth},      {"height", TSetter::Int, &p.ScreenHeight},
          {"fullwidth", TSetter::Int, &p.FullWidth},    {"fullheight", TSetter::Int, &p.FullHeight},
          {"start", TSetter::Str, &p.StartPage},        {"exit", TSetter::Str, &p.ExitPage},
          {"registry", TSetter::Str, &p.RegistryKey},   {"imagekey", TSetter::Int, &p.ImageKey},
          {"persistsaves", TSetter::Byte, &p.PersistSaves}, {"unused106", TSetter::Byte, &p.Unused106},
          {"mediaexts", TSetter::Str, &p.MediaExts},    {"pausewheninactive", TSetter::Byte, &p.PauseWhenInactive},
          {"reserved114", TSetter::Byte, &p.Reserved114}, {"toolbar", TSetter::Byte, &p.ShowToolBar},
          {"insertdisc", TSetter::Str, &p.InsertDiscMessage}, {"quit", TSetter::Str, &p.QuitMessage}};
}

}  // namespace

std::string ProjectToText(const TProjectSetting& src) {
  // A copy, because the setters take pointers to a non-const object.
  TProjectSetting p = src;
  std::string out = "# project settings (vell.vpb)\n";
  for (auto& s : ProjectSetters(p)) out += std::string(s.key) + "=" + SettingText(s) + "\n";
  for (auto& v : p.InitialVars) {
    out += "var ";
    // Kinds without a name go out as numbers, which TextToProject accepts within 0..255.
    out += v.Kind <= 4 ? kVarKinds[v.Kind] : std::to_string(v.Kind);
    out += " " + QuoteSjis(v.Name);
    switch (v.Kind) {
      case PT_INT: out += " " + std::to_string(v.Int); break;
      case PT_FLOAT: out += " " + FloatWord(v.Float); break;
      case PT_BOOL: out += " " + std::to_string(v.Flag); break;
      case PT_STR: out += " " + QuoteSjis(v.Str); break;
      default: break;
    }
    out += "\n";
  }
  for (auto& [folder, disc] : p.Folders.Items) out += "folder " + QuoteSjis(folder) + " " + std::to_string(disc) + "\n";
  return out;
}

void TextToProject(const std::string& utf8, const std::string& label, TProjectSetting& p) {
  // Starting from a default object means every setting the text leaves out keeps its default.
  p = TProjectSetting();
  std::vector<TSetter> setters = ProjectSetters(p);
  for (const TLine& ln : SplitLines(utf8, label)) {
    const TItem& head = ln.items[0];
    if (!head.key.empty()) {
      // A key=value line holds that single setting and nothing else.
      if (ln.items.size() != 1) Fail(label, ln.number, "one setting a line");
      ApplySetting(setters, head, label, ln.number);
      continue;
    }
    if (head.text == "var") {
      if (ln.items.size() < 3) Fail(label, ln.number, "var KIND \"NAME\" VALUE");
      TInitialVar v;
      int64_t k = -1;
      for (int i = 0; i < 5; ++i)
        if (ln.items[1].text == kVarKinds[i]) k = i;
      if (k < 0 && (!ParseInt(ln.items[1].text, k) || k < 0 || k > 255)) Fail(label, ln.number, "unknown variable kind");
      v.Kind = static_cast<uint8_t>(k);
      v.Name = StrValue(ln.items[2], label, ln.number);
      // Kinds 1 to 4 carry a value, so their line has four items; any other kind has three.
      bool has_value = v.Kind >= 1 && v.Kind <= 4;
      if (ln.items.size() != (has_value ? 4u : 3u)) Fail(label, ln.number, "var KIND \"NAME\" VALUE");
      if (has_value) {
        const TItem& val = ln.items[3];
        switch (v.Kind) {
          case PT_INT: v.Int = IntValue(val, label, ln.number); break;
          case PT_FLOAT: v.Float = FloatFromWord(val.text, label, ln.number); break;
          case PT_BOOL: v.Flag = static_cast<uint8_t>(IntValue(val, label, ln.number, 0, 255)); break;
          default: v.Str = StrValue(val, label, ln.number); break;
        }
      }
      p.InitialVars.push_back(std::move(v));
    } else if (head.text == "folder") {
      if (ln.items.size() != 3) Fail(label, ln.number, "folder \"FOLDER\" DISC");
      p.Folders.Items.emplace_back(StrValue(ln.items[1], label, ln.number), IntValue(ln.items[2], label, ln.number));
    } else {
      Fail(label, ln.number, "unknown line \"" + head.text + "\"");
    }
  }
  if (p.Version > TProjectSetting::kVersion) Fail(label, 1, "project version above 116");
}

namespace {

// The order here is the order in which InstallSetToText writes the settings.
std::vector<TSetter> InstallSetters(TVellInstallSet& s) {
  return {{"disc", TSetter::Int, &s.DiscNumber},
          {"title", TSetter::Str, &s.Title},
          {"rightlabel", TSetter::Str, &s.RightLabel},
          {"defaultfolder", TSetter::Str, &s.DefaultFolder},
          {"readme", TSetter::Str, &s.ReadmeFile},
          {"openreadme", TSetter::Byte, &s.OpenReadme},
          {"backimage", TSetter::Str, &s.BackImage},
          {"backmode", TSetter::Byte, &s.BackMode},
          {"program", TSetter::Str, &s.ProgramFile},
          {"imagekey", TSetter::Int, &s.ImageKey},
          {"offerruntimes", TSetter::Byte, &s.OfferRuntimes},
          {"reserved", TSetter::Byte, &s.Reserved},
          {"medium", TSetter::Str, &s.MediumNoun},
          {"registry", TSetter::Str, &s.RegistryKey},
          {"uninstall", TSetter::Byte, &s.Uninstall},
          {"update", TSetter::Byte, &s.Update},
          {"fullinstall", TSetter::Byte, &s.FullInstall},
          {"installtype", TSetter::Byte, &s.InstallType},
          {"loosefiles", TSetter::Byte, &s.LooseFiles},
          {"setupcaption", TSetter::Str, &s.SetupCaptionText},
          {"welcome", TSetter::Str, &s.WelcomeText},
          {"licence", TSetter::Str, &s.LicenceText}};
}

std::string SizesText(const TInstallSizes& z) {
  return "program=" + std::to_string(z.Program) + " data=" + std::to_string(z.Data) +
         " sound=" + std::to_string(z.Sound) + " movie=" + std::to_string(z.Movie);
}

// Sizes are keyed numbers in any order, and a key that is left out keeps the value z already has.
void SizesFrom(const TLine& ln, size_t from, TInstallSizes& z, const std::string& label) {
  for (size_t i = from; i < ln.items.size(); ++i) {
    const TItem& it = ln.items[i];
    int64_t v;
    if (it.kind != TItem::Word || !ParseInt(it.text, v)) Fail(label, ln.number, "a size is a number");
    if (it.key == "program") z.Program = v;
    else if (it.key == "data") z.Data = v;
    else if (it.key == "sound") z.Sound = v;
    else if (it.key == "movie") z.Movie = v;
    else Fail(label, ln.number, "sizes are program=, data=, sound=, movie=");
  }
}

}  // namespace

std::string InstallSetToText(const TVellInstallSet& src) {
  // A copy, because the setters take pointers to a non-const object.
  TVellInstallSet s = src;
  std::string out = "# install settings (install.dat)\n";
  for (auto& st : InstallSetters(s)) out += std::string(st.key) + "=" + SettingText(st) + "\n";
  // One discsizes line per disc entry, in order. TextToInstallSet appends an entry for each such
  // line, so the list comes back in the same order.
  for (auto& z : s.DiscSizes) out += "discsizes " + SizesText(z) + "\n";
  out += "total " + SizesText(s.TotalSizes) + "\n";
  for (auto& n : s.InstalledFiles) out += "installed " + QuoteSjis(n) + "\n";
  for (auto& n : s.InstallList) out += "installlist " + QuoteSjis(n) + "\n";
  return out;
}

void TextToInstallSet(const std::string& utf8, const std::string& label, TVellInstallSet& s) {
  // Starting from a default object means every setting the text leaves out keeps its default.
  s = TVellInstallSet();
  std::vector<TSetter> setters = InstallSetters(s);
  for (const TLine& ln : SplitLines(utf8, label)) {
    const TItem& head = ln.items[0];
    if (!head.key.empty()) {
      if (ln.items.size() != 1) Fail(label, ln.number, "one setting a line");
      ApplySetting(setters, head, label, ln.number);
    } else if (head.text == "discsizes") {
      s.DiscSizes.emplace_back();
      SizesFrom(ln, 1, s.DiscSizes.back(), label);
    } else if (head.text == "total") {
      SizesFrom(ln, 1, s.TotalSizes, label);
    } else if (head.text == "installed" || head.text == "installlist") {
      if (ln.items.size() != 2) Fail(label, ln.number, head.text + " \"NAME\"");
      (head.text == "installed" ? s.InstalledFiles : s.InstallList).push_back(StrValue(ln.items[1], label, ln.number));
    } else {
      Fail(label, ln.number, "unknown line \"" + head.text + "\"");
    }
  }
}

}  // namespace vell
