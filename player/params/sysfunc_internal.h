// Shared by the sysfunc_*.cpp files: the call context with its argument readers.
#pragma once

#include <string>
#include <vector>

#include "player/params/sysfuncs.h"

namespace vell {

struct TSysFuncMan::Ctx {
  TParamCollection& vars;
  TCustomParam& dest;
  int number;
  const TParamList& args;

  int Argc() const { return static_cast<int>(args.size()); }
  bool Has(int i) const { return i < Argc() && args[static_cast<size_t>(i)] != nullptr; }
  // A stored expression may carry fewer operands than the row needs: that ends the call.
  TCustomParam& Arg(int i) const;
  int32_t Int(int i) const { return Arg(i).AsInt(); }
  int32_t Int(int i, int32_t def) const { return Has(i) ? Arg(i).AsInt() : def; }
  Extended Float(int i) const { return Arg(i).AsFloat(); }
  bool Flag(int i) const { return Arg(i).AsFlag(); }
  bool Flag(int i, bool def) const { return Has(i) ? Arg(i).AsFlag() : def; }
  AnsiString Str(int i) const { return Arg(i).AsStr(); }
  AnsiString Str(int i, const AnsiString& def) const { return Has(i) ? Arg(i).AsStr() : def; }

  // The argument as a reference bound to a variable, or nullptr (a constant or a name
  // without a variable).
  TParamVar* Ref(int i) const;
  // The argument for in-place changes (scalar or element): the reference, or nullptr for
  // a constant, whose stored value must not change.
  TCustomParam* Writable(int i) const { return Ref(i); }
  // The whole variable behind a var argument, or nullptr.
  TCustomParam* WholeVar(int i) const;
  // For reading an array: the whole variable, or a constant itself.
  const TCustomParam* ReadArray(int i) const;
  // Strict var: raises "<name>:変数が見つかりません" for a constant or a missing variable.
  TCustomParam& StrictVar(int i) const;

  const char* Name() const;

  // The service a row needs. A service that is not registered (not built yet, or not part
  // of this program) fails the call with "<function>: not available" instead of answering
  // as if it had worked.
  template <typename T>
  T& Need(T* service) const {
    if (!service) NotAvailable();
    return *service;
  }
  [[noreturn]] void NotAvailable() const;
};

// Elements of a value read through its kind, for moving elements between values.
void CopyElement(TCustomParam& to, int32_t to_index, const TCustomParam& from, int32_t from_index);

// Fills var with the pieces: a one-dimensional array of them (converted to the variable's
// kind), or the scalar "" when there are none.
void StoreList(TCustomParam& var, const std::vector<AnsiString>& pieces);

// Compiles and runs an expression text (Calc), refusing runaway nesting.
bool RunCalc(TParamCollection& vars, const AnsiString& text);

// Lines of a text split at CR, LF or CR LF; a break at the very end adds no empty line.
std::vector<AnsiString> SplitLines(const AnsiString& text);

}  // namespace vell
