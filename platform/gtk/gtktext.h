// Text at the edge of the GTK windows: Shift-JIS labels of the system become GTK's UTF-8.
#pragma once

#include <string>

#include "platform/platform.h"

namespace vell::platform {

// "&S" marks a mnemonic on the old platform, "_S" in GTK; "&&" is a plain "&".
inline std::string Mnemonic(const std::string& sjis) {
  std::string u = ToUtf8(sjis), out;
  for (size_t i = 0; i < u.size(); ++i) {
    if (u[i] == '_') {
      out += "__";
    } else if (u[i] == '&') {
      if (i + 1 < u.size() && u[i + 1] == '&') {
        out += '&';
        ++i;
      } else {
        out += '_';
      }
    } else {
      out += u[i];
    }
  }
  return out;
}

}  // namespace vell::platform
