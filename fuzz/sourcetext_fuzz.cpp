// Fuzz target of a page's text source: any bytes give a page or a clean error, with the
// characters checked or replaced by a stand-in.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/vellbase.h"
#include "player/params/sysfuncs.h"
#include "tools/textform/pagetext.h"
#include "tools/textform/sourcetext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vell::TSysFuncMan funcs;
  vell::SetSysFuncTable(&funcs);
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const char* replacement : {"", "?"}) {
    vell::TSourceCheck check;
    check.replacement = replacement;
    try {
      std::string ready = vell::PrepareSourceText(text, "fuzz.vsb.txt", check);
      vell::TPage page;
      vell::TextToPage(ready, "fuzz.vsb.txt", page);
    } catch (const vell::Exception&) {
    }
  }
  return 0;
}
