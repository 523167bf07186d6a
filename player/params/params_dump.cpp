// The text form of the variables (the dumps of the headless player and the tools).
#include "player/params/params.h"

#include <algorithm>
#include <cstdio>

#include "common/vellbase.h"
#include "player/params/params_internal.h"

namespace vell {

// ---------------------------------------------------------------------------------------------
// Dump

namespace {
// Escapes a text so it fits one tab-separated field, with "|" between elements. CRLF, CR alone and
// LF alone all become "\n". Both bytes of a double-byte character are copied as they are, so a
// trail byte equal to "\" or "|" is never escaped.
void AppendEscaped(std::string& out, const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<uint8_t>(s[i]);
    if (IsSjisLeadByte(c) && i + 1 < s.size()) {
      out += s[i];
      out += s[++i];
      continue;
    }
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\r':
        if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        out += "\\n";
        break;
      case '\n': out += "\\n"; break;
      case '|': out += "\\|"; break;
      case '\\': out += "\\\\"; break;
      default: out += static_cast<char>(c);
    }
  }
}

// Any kind not listed prints as "ref".
const char* KindWord(uint8_t k) {
  switch (k) {
    case PT_INT: return "int";
    case PT_FLOAT: return "float";
    case PT_BOOL: return "flag";
    case PT_STR: return "str";
    default: return "ref";
  }
}
}  // namespace

std::string FormatParamValue(const TCustomParam& v) {
  std::string line;
  try {
    // A reference prints its target's text, or nothing when it has no target. Any other value
    // prints its shape, then its elements joined by "|": a 2 by 3 array starts "[2,3]".
    if (v.IsReference()) {
      if (static_cast<const TParamVar&>(v).Target()) AppendEscaped(line, v.AsStr());
    } else {
      const auto& sh = v.Shape();
      if (!sh.empty()) {
        line += '[';
        for (size_t k = 0; k < sh.size(); ++k) {
          if (k) line += ',';
          line += std::to_string(sh[k]);
        }
        line += ']';
      }
      int32_t n = v.Count();
      for (int32_t k = 0; k < n; ++k) {
        if (k) line += '|';
        AppendEscaped(line, v.StrAt(k));
      }
    }
  } catch (const Exception&) {
    // A reference that cannot be read prints what it could.
  }
  // The text is converted to UTF-8 only after escaping, so the escaping works on the double-byte
  // form.
  return SjisToUtf8(line);
}

const char* ParamKindWord(const TCustomParam& v) { return v.IsReference() ? "ref" : KindWord(v.Kind()); }

// Writes one line per variable, skipping system items and those without a value: the name, a tab,
// the kind word, a tab, and the value. Lines are sorted by their escaped UTF-8 name; the stable
// sort keeps equal names in collection order.
void DumpVariables(const TParamCollection& vars, std::string& out) {
  std::vector<std::pair<std::string, std::string>> lines;
  for (int32_t i = 0; i < vars.Count(); ++i) {
    TParamCollectionItem* p = vars.Item(i);
    if (p->IsSystem() || !p->Value()) continue;
    std::string name;
    AppendEscaped(name, p->Name());
    name = SjisToUtf8(name);
    lines.emplace_back(name, name + "\t" + ParamKindWord(*p->Value()) + "\t" + FormatParamValue(*p->Value()));
  }
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& l : lines) {
    out += l.second;
    out += '\n';
  }
}

}  // namespace vell
