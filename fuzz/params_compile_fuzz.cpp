// Any expression text compiles to a program or to an error message, and any program runs.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/bigstreams.h"
#include "common/vellbase.h"
#include "player/params/params.h"
#include "player/params/params_parser.h"
#include "player/params/sysfuncs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vell;
  static TSysFuncMan funcs;
  SetSysFuncTable(&funcs);
  std::string text(reinterpret_cast<const char*>(data), size);
  TMemoryStream m;
  try {
    CompileToStream(text, m);
  } catch (const Exception&) {
    return 0;
  }
  TParamCollection vars;
  vars.Add(PT_INT)->SetName("a");
  vars.Add(PT_STR)->SetName("s");
  vars.Add(PT_FLOAT)->SetName("f");
  vars.Add(PT_INT)->SetName("arr");
  vars.Find("arr")->Value()->SetShape({3, 4});
  m.SetPosition(0);
  TVellParser p;
  p.LoadFromStream(m);  // what the compiler wrote always loads
  p.Execute(vars);
  TMemoryStream again;
  p.SaveToStream(again);
  if (again.Size() != m.Size()) __builtin_trap();
  return 0;
}
