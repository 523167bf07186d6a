// vellc expr: compile expression text to its stored form, or compile and run it over a set of
// variables given on the command line.
#include <cstdio>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "common/vellbase.h"
#include "player/params/params.h"
#include "player/params/params_parser.h"
#include "player/params/sysfuncs.h"
#include "tools/vellc.h"

namespace vell::vellc {
namespace {

// The text is converted to UTF-8, then quote, backslash, CR, LF and tab are escaped so each
// operand stays on one line. For example, a"b prints as "a\"b".
std::string Quote(const std::string& sjis) {
  std::string out = "\"";
  for (char c : SjisToUtf8(sjis)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// References print as name:, and values print with a kind prefix. Any kind other than int, float
// or bool prints as a quoted string.
std::string OperandText(const TCustomParam& o) {
  if (o.IsReference()) return "name:" + SjisToUtf8(static_cast<const TParamVar&>(o).Name());
  switch (o.Kind()) {
    case PT_INT: return "int:" + o.AsStr();
    case PT_FLOAT: return "float:" + o.AsStr();
    case PT_BOOL: return "flag:" + o.AsStr();
    default: return "str:" + Quote(o.AsStr());
  }
}

// One line an operation: index, opcode, destination, operands.
void PrintProgram(const TVellParser& p, ISysFuncTable& funcs) {
  int n = 0;
  for (const auto& op : p.Operations()) {
    std::string line = std::to_string(n++) + "\t" + OpCodeName(op->opcode) + "\t" + SjisToUtf8(op->dest) + "\t";
    if (op->opcode == ocFunc) {
      TSysFuncInfo info;
      // An index that the function table does not know prints as "?" with its number kept.
      std::string name = funcs.FunctionInfo(op->func_index, info) ? info.name : "?";
      line += name + "#" + std::to_string(op->func_index) + " ";
    }
    for (size_t k = 0; k < op->operands.size(); ++k) {
      if (k) line += ", ";
      line += OperandText(*op->operands[k]);
    }
    std::printf("%s\n", line.c_str());
  }
}

int Compile(const std::vector<std::string>& args) {
  std::string text;
  bool hex = false, have_text = false;
  for (const auto& a : args) {
    if (a == "--hex") hex = true;
    else if (!have_text) {
      text = a;
      have_text = true;
    } else {
      return UsageError("expr compile: unexpected argument " + a);
    }
  }
  if (!have_text) return UsageError("usage: vellc expr compile \"TEXT\" [--hex]");
  TSysFuncMan funcs;
  // The function table is installed globally and cleared on every way out, including the
  // compile-error path, because funcs is local.
  SetSysFuncTable(&funcs);
  TMemoryStream m;
  try {
    CompileToStream(Utf8ToSjis(text), m);
  } catch (const Exception& e) {
    // The table is cleared before returning on a compile error too.
    SetSysFuncTable(nullptr);
    return Fail("\"" + text + "\": " + SjisToUtf8(e.Message()));
  }
  if (hex) {
    std::string out;
    // Each byte becomes two lowercase hex digits with no separators; for example, byte 0xA5 gives
    // "a5".
    static const char* d = "0123456789abcdef";
    for (int64_t i = 0; i < m.Size(); ++i) {
      uint8_t b = m.Memory()[i];
      out += d[b >> 4];
      out += d[b & 15];
    }
    std::printf("%s\n", out.c_str());
  } else {
    // Without --hex, the stored bytes are read back and listed, so the listing shows what the
    // stored form decodes to.
    m.SetPosition(0);
    TVellParser p;
    p.LoadFromStream(m);
    PrintProgram(p, funcs);
  }
  SetSysFuncTable(nullptr);
  return 0;
}

// NAME=KIND[:VALUE] or NAME=KIND[D1,D2,...][:VALUE]; the value fills every element.
bool DeclareVar(TParamCollection& vars, const std::string& spec, std::string& error) {
  // A spec with no '=' or an empty name is refused.
  size_t eq = spec.find('=');
  if (eq == std::string::npos || eq == 0) {
    error = "--var needs NAME=KIND:VALUE: " + spec;
    return false;
  }
  std::string name = Utf8ToSjis(spec.substr(0, eq));
  std::string rest = spec.substr(eq + 1);
  // Only the first ':' separates kind from value, so "s=str:a:b" gives the value "a:b".
  size_t colon = rest.find(':');
  std::string kind_part = rest.substr(0, colon);
  bool has_value = colon != std::string::npos;
  std::string value = has_value ? Utf8ToSjis(rest.substr(colon + 1)) : std::string();
  std::vector<int32_t> dims;
  size_t br = kind_part.find('[');
  if (br != std::string::npos) {
    // The brackets must end the kind part. For example, "m=int[2,3]:7" gives kind "int",
    // dimensions {2,3} and value "7".
    if (kind_part.back() != ']') {
      error = "--var: bad dimensions in " + spec;
      return false;
    }
    std::string list = kind_part.substr(br + 1, kind_part.size() - br - 2);
    kind_part = kind_part.substr(0, br);
    size_t from = 0;
    for (;;) {
      size_t comma = list.find(',', from);
      int32_t d;
      // Each comma-separated piece must parse as an integer, so an empty piece as in "[2,]" fails.
      if (!ParamTryStrToInt(list.substr(from, comma - from), d)) {
        error = "--var: bad dimensions in " + spec;
        return false;
      }
      dims.push_back(d);
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
  }
  uint8_t kind;
  if (kind_part == "int") kind = PT_INT;
  else if (kind_part == "float") kind = PT_FLOAT;
  else if (kind_part == "flag") kind = PT_BOOL;
  else if (kind_part == "str") kind = PT_STR;
  else {
    error = "--var: unknown kind \"" + kind_part + "\" (int, float, flag or str)";
    return false;
  }
  try {
    TParamCollectionItem* item = vars.Declare(name, kind, PS_GLOBAL);
    // A null item from Declare counts as success, and nothing is set.
    if (!item) return true;
    // An existing variable of another kind is re-created as the requested kind.
    if (item->Kind() != kind) item->CreateOfKind(kind);
    TCustomParam* v = item->Value();
    if (!dims.empty()) v->SetShape(dims);
    if (has_value) {
      // The value is given as text. A scalar receives it once, and an array receives it in each
      // element from 0 to Count()-1.
      if (dims.empty()) v->SetStr(value);
      else
        for (int32_t i = 0; i < v->Count(); ++i) v->SetStrAt(i, value);
    }
  } catch (const Exception& e) {
    error = SjisToUtf8(e.Message());
    return false;
  }
  return true;
}

int RunExpr(const std::vector<std::string>& args) {
  std::string text;
  bool have_text = false;
  TParamCollection vars;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--var") {
      // Command-line errors here use Fail with code 2, the same exit code as UsageError.
      if (i + 1 >= args.size()) return Fail("--var needs NAME=KIND:VALUE", 2);
      std::string error;
      if (!DeclareVar(vars, args[++i], error)) return Fail(error, 2);
    } else if (args[i].rfind("--var=", 0) == 0) {
      std::string error;
      if (!DeclareVar(vars, args[i].substr(6), error)) return Fail(error, 2);
    } else if (!have_text) {
      text = args[i];
      have_text = true;
    } else {
      return Fail("expr run: unexpected argument " + args[i], 2);
    }
  }
  if (!have_text) return Fail("usage: vellc expr run \"TEXT\" [--var NAME=KIND:VALUE ...]", 2);
  TSysFuncMan funcs;
  SetSysFuncTable(&funcs);
  int rc = 0;
  TVellParser p;
  bool compiled = false;
  try {
    TMemoryStream m;
    CompileToStream(Utf8ToSjis(text), m);
    m.SetPosition(0);
    p.LoadFromStream(m);
    compiled = true;
  } catch (const Exception& e) {
    rc = Fail("\"" + text + "\": " + SjisToUtf8(e.Message()));
  }
  // Execution happens only after a successful compile. A compile error still falls through to the
  // variable dump below.
  if (compiled) {
    p.Execute(vars);
    // The result and the variables as far as the evaluation got are still printed.
    if (!p.LastError().empty())
      rc = Fail("\"" + text + "\": evaluation stopped: " + SjisToUtf8(p.LastError()));
    // A null result prints "result\tnone".
    if (TCustomParam* r = p.Result())
      std::printf("result\t%s\t%s\n", ParamKindWord(*r), FormatParamValue(*r).c_str());
    else
      std::printf("result\tnone\n");
  }
  std::string dump;
  // The variables are dumped in every case, then the table is cleared. rc is 1 after a compile or
  // evaluation failure and 0 otherwise.
  DumpVariables(vars, dump);
  std::fputs(dump.c_str(), stdout);
  SetSysFuncTable(nullptr);
  return rc;
}

const VellcCommand kCompile("expr compile", "expr compile \"TEXT\" [--hex]   print the compiled operations (or stored bytes)",
                            Compile);
const VellcCommand kRun("expr run",
                        "expr run \"TEXT\" [--var NAME=KIND:VALUE | NAME=KIND[D1,D2] ...]   compile, run, print the "
                        "result and the variables",
                        RunExpr);

}  // namespace
}  // namespace vell::vellc
