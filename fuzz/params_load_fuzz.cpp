// Any byte stream either loads as a compiled expression or raises; what loads, runs.
#include <cstddef>
#include <cstdint>

#include "common/bigstreams.h"
#include "common/vellbase.h"
#include "player/params/params.h"
#include "player/params/params_parser.h"
#include "player/params/sysfuncs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vell;
  // The function table is built once per process but installed on every run, before the stream is
  // loaded or executed.
  static TSysFuncMan funcs;
  SetSysFuncTable(&funcs);
  TReadOnlyMemoryStream in(data, static_cast<int64_t>(size));
  TVellParser p;
  try {
    // Bytes that do not load raise and end the run here, so only a loaded program reaches
    // execution.
    p.LoadFromStream(in);
  } catch (const Exception&) {
    return 0;
  }
  TParamCollection vars;
  vars.Add(PT_INT)->SetName("a");
  vars.Add(PT_STR)->SetName("s");
  vars.Add(PT_INT)->SetName("arr");
  // arr is shaped 3 by 4, giving the loaded program an array beside the scalar int and string.
  vars.Find("arr")->Value()->SetShape({3, 4});
  p.Execute(vars);
  TMemoryStream out;
  p.SaveToStream(out);
  return 0;
}
