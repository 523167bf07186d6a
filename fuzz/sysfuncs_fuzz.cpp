// Any system-function call with any arguments computes a result or fails with an error:
// each input is one function number and argument texts, run without the compiler's count
// check, as a damaged page could hand them over.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/vellbase.h"
#include "player/params/params.h"
#include "player/params/params_parser.h"
#include "player/params/sysfuncs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vell;
  if (size < 1) return 0;
  static TSysFuncMan funcs;
  SetSysFuncTable(&funcs);
  TParamCollection vars;
  vars.Add(PT_INT)->SetName("a");
  vars.Add(PT_STR)->SetName("s");
  vars.Add(PT_FLOAT)->SetName("f");
  vars.Add(PT_STR)->SetName("arr");
  vars.Find("arr")->Value()->SetShape({3, 4});
  vars.Find("s")->Value()->SetStr("x,y");

  const int number = data[0] % kSysFuncCount;
  // Arguments: fields separated by 0x00; a field starting with '#' names a variable, one
  // starting with 'i' or 'f' is a number, anything else a string.
  TParamList args;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t start = 0;
  while (start <= rest.size() && args.size() < 8) {
    size_t end = rest.find('\0', start);
    if (end == std::string::npos) end = rest.size();
    const std::string field = rest.substr(start, end - start);
    start = end + 1;
    if (!field.empty() && field[0] == '#') {
      auto ref = std::make_unique<TParamVar>(field.substr(1));
      ref->BindWhole(vars.Find(field.substr(1)));
      args.push_back(std::move(ref));
    } else if (!field.empty() && field[0] == 'i') {
      args.push_back(CreateParam(PT_INT));
      args.back()->SetStr(field.substr(1));
    } else if (!field.empty() && field[0] == 'f') {
      args.push_back(CreateParam(PT_FLOAT));
      args.back()->SetStr(field.substr(1));
    } else {
      args.push_back(CreateParam(PT_STR));
      args.back()->SetStr(field);
    }
  }
  TParamCollectionItem* dest = vars.Add(SysFuncRow(number)->result_kind);
  dest->SetName("____0");
  try {
    funcs.Call(vars, *dest, number, args);
  } catch (const Exception&) {
  }
  SetSysFuncTable(nullptr);
  return 0;
}
