// Variable and array rows, and Calc.
#include <algorithm>
#include <climits>
#include <cmath>

#include "common/hash.h"
#include "player/params/sysfunc_internal.h"
#include "common/jconvert.h"

namespace vell {
namespace {

// Default separator for ArrayToString.
const char kCrLf[] = "\r\n";

// Gives a one-dimensional list its new count: a shaped value keeps a shape that matches,
// a list without a shape just grows or shrinks.
void Resize(TCustomParam& v, int64_t n) {
  // Out-of-range counts raise before v is touched. A shaped value is reshaped to a single
  // dimension; a value without a shape only gets its count changed.
  if (n < 1 || n > kMaxParamElements) RaiseParamShapeError({n});
  if (v.HasShape()) {
    v.SetShape({static_cast<int32_t>(n)});
  } else {
    v.SetCount(static_cast<int32_t>(n));
  }
}

// A detached copy of a value's elements in the destination's kind, so that a variable can
// be appended to or inserted into itself.
std::unique_ptr<TCustomParam> ElementsAs(uint8_t kind, const TCustomParam& src) {
  // Each element passes through CopyElement, which converts it to the destination kind, for
  // example int to string.
  auto copy = CreateParam(kind);
  const int32_t n = src.Count();
  copy->SetCount(n);
  for (int32_t i = 0; i < n; ++i) CopyElement(*copy, i, src, i);
  return copy;
}

// Depends on the integer, float, bool and string kinds being numbered consecutively from PT_INT to
// PT_STR.
bool PlainKind(uint8_t k) { return k >= PT_INT && k <= PT_STR; }

// Calc runs an expression that may itself call Calc: a text that evaluates itself would
// otherwise recurse until the stack is gone.
thread_local int calc_depth = 0;
// Limit on nested RunCalc calls per thread, checked before the depth is raised.
constexpr int kMaxCalcDepth = 32;

}  // namespace

void TSysFuncMan::CallVariable(Ctx& c) {
  TCustomParam& d = c.dest;
  switch (c.number) {
    case SF_GetArraySize: {
      TCustomParam& v = c.StrictVar(0);
      if (c.Has(1)) {
        // Dimensions are counted from the end. With 3 dimensions, argument 0 selects DimSize(2)
        // and argument 2 selects DimSize(0). Any selector out of range reports 1.
        const int64_t k = static_cast<int64_t>(v.DimCount()) - 1 - c.Int(1);
        d.SetInt(k < 0 || k > INT_MAX ? 1 : v.DimSize(static_cast<int32_t>(k)));
      } else {
        d.SetInt(v.Count());
      }
      return;
    }
    case SF_Not: d.SetFlag(!c.Flag(0)); return;
    case SF_SetArray: {
      TCustomParam& v = c.StrictVar(0);
      // Throws when no size follows the variable.
      c.Arg(1);  // at least one size
      std::vector<int32_t> sizes;
      int64_t product = 1;
      for (int i = 1; i < c.Argc(); ++i) {
        sizes.push_back(c.Int(i));
        // Negative sizes count as 0 in this check. Clamping after every step keeps the running
        // product from overflowing on many large sizes.
        product *= std::max<int64_t>(sizes.back(), 0);
        product = std::min<int64_t>(product, kMaxParamElements + 1);
      }
      if (product > kMaxParamElements) {
        std::vector<int64_t> wide(sizes.begin(), sizes.end());
        RaiseParamShapeError(wide);
      }
      v.SetShape(sizes);
      d.SetInt(v.Count());
      return;
    }
    case SF_FillMem: {
      TCustomParam& v = c.StrictVar(0);
      const TCustomParam& value = c.Arg(1);
      switch (v.Kind()) {
        case PT_INT: v.FillInt(value.AsInt()); break;
        case PT_FLOAT: v.FillFloat(value.AsFloat()); break;
        case PT_BOOL: v.FillFlag(value.AsFlag()); break;
        case PT_STR: v.FillStr(value.AsStr()); break;
        // Other kinds leave v unchanged, and its count is still returned.
        default: break;
      }
      d.SetInt(v.Count());
      return;
    }
    case SF_CopyMem: {
      TCustomParam& to = c.StrictVar(0);
      const TCustomParam& from = c.StrictVar(1);
      // Copying a variable onto itself is skipped.
      if (&to != &from) to.CopyElements(from);
      d.SetInt(to.Count());
      return;
    }
    case SF_ArrayToString: {
      const TCustomParam* v = c.ReadArray(0);
      const AnsiString sep = c.Str(1, kCrLf);
      // When argument 0 is a variable with no target, the result is left untouched.
      if (!v) return;
      AnsiString out;
      for (int32_t i = 0, n = v->Count(); i < n; ++i) {
        if (i) out += sep;
        out += v->StrAt(i);
      }
      d.SetStr(out);
      return;
    }
    case SF_StringToArray: {
      AnsiString s = c.Str(0);
      TCustomParam* v = c.WholeVar(1);
      std::vector<AnsiString> pieces;
      if (!c.Has(2)) {
        // Without a separator, text is split at CR, LF or CRLF. With one, JCutAtDelimiter is
        // called until s is empty.
        pieces = SplitLines(s);
      } else {
        const AnsiString sep = c.Str(2);
        while (!s.empty()) pieces.push_back(JCutAtDelimiter(s, sep));
      }
      // The text is split before the target check, so an unbound target wastes the split but
      // changes nothing.
      if (!v) return;
      StoreList(*v, pieces);
      d.SetInt(static_cast<int32_t>(pieces.size()));
      return;
    }
    case SF_IndexOfStr: {
      const TCustomParam* v = c.ReadArray(0);
      const AnsiString s = c.Str(1);
      // Matching is case-sensitive and whole-string unless the flags say otherwise. A missing
      // array gives -1.
      const bool case_sensitive = c.Flag(2, true), partial = c.Flag(3, false);
      d.SetInt(v ? v->IndexOfStr(s, case_sensitive, partial) : -1);
      return;
    }
    case SF_SortStr: {
      TCustomParam* v = c.WholeVar(0);
      const bool descending = c.Flag(1, false), numeric = c.Flag(2, false);
      // Only variables of the four plain kinds are sorted. Otherwise the result is left untouched.
      if (!v || !PlainKind(v->Kind())) return;
      const int32_t n = v->Count();
      if (numeric) {
        std::vector<Extended> items(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) items[i] = v->FloatAt(i);
        // NaN sorts first so that the order stays strict.
        auto less = [](Extended a, Extended b) { return std::isnan(a) ? !std::isnan(b) : (!std::isnan(b) && a < b); };
        std::stable_sort(items.begin(), items.end(), less);
        // Reversing a stable ascending sort puts equal items in reversed original order.
        if (descending) std::reverse(items.begin(), items.end());
        for (int32_t i = 0; i < n; ++i) v->SetFloatAt(i, items[i]);
      } else {
        std::vector<AnsiString> items(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) items[i] = v->StrAt(i);
        // Text order uses AnsiCompareText rather than byte order.
        std::stable_sort(items.begin(), items.end(),
                         [](const AnsiString& a, const AnsiString& b) { return AnsiCompareText(a, b) < 0; });
        if (descending) std::reverse(items.begin(), items.end());
        for (int32_t i = 0; i < n; ++i) v->SetStrAt(i, items[i]);
      }
      d.SetInt(n);
      return;
    }
    case SF_VarExists: d.SetFlag(c.vars.Find(c.Str(0)) != nullptr); return;
    case SF_AddArray:
    case SF_InsertArray: {
      const bool insert = c.number == SF_InsertArray;
      TCustomParam* to = c.WholeVar(0);
      const int32_t at_arg = insert ? c.Int(1) : 0;
      const TCustomParam* from = c.ReadArray(insert ? 2 : 1);
      if (!to) return;
      const int32_t n = to->Count();
      // If the source is missing, either side is not one-dimensional, or the target is not a plain
      // kind, the target is left as it was and its count is returned.
      if (!from || !PlainKind(to->Kind()) || to->DimCount() != 1 || from->DimCount() != 1) {
        d.SetInt(n);
        return;
      }
      // The detached copy is taken before Resize. This is what makes AddArray(v, v) read the old
      // elements instead of ones that are being moved.
      auto added = ElementsAs(to->Kind(), *from);
      const int32_t k = added->Count();
      if (k == 0) {
        d.SetInt(n);
        return;
      }
      // InsertArray clamps the index to 0..n, and AddArray always appends at n.
      const int32_t at = insert ? std::clamp(at_arg, 0, n) : n;
      Resize(*to, static_cast<int64_t>(n) + k);
      // Shifting from the back avoids overwriting unread elements. For n = 3, k = 2, at = 1:
      // element 2 moves to 4 and element 1 moves to 3, then added elements fill positions 1 and 2.
      for (int32_t i = n - 1; i >= at; --i) CopyElement(*to, i + k, *to, i);
      for (int32_t i = 0; i < k; ++i) CopyElement(*to, at + i, *added, i);
      d.SetInt(to->Count());
      return;
    }
    case SF_DeleteArray: {
      TCustomParam* v = c.WholeVar(0);
      const int32_t index_arg = c.Int(1), count_arg = c.Int(2);
      if (!v) return;
      const int32_t n = v->Count();
      if (v->DimCount() != 1 || n == 0 || !PlainKind(v->Kind())) {
        d.SetInt(n);
        return;
      }
      const int32_t index = std::clamp(index_arg, 0, n - 1);
      // With n = 5, index 3 and count 10: count clamps to 2, so remaining is 3. Element 4 moves to
      // position 3, and the shape shrinks to 3.
      const int32_t count = std::clamp(count_arg, 0, n - index);
      const int32_t remaining = n - count;
      // Deleting every element would leave no valid shape, so this raises while v is still intact.
      if (remaining < 1) RaiseParamShapeError({remaining});  // before anything moved
      for (int32_t i = index; i < remaining; ++i) CopyElement(*v, i, *v, i + count);
      v->SetShape({remaining});
      d.SetInt(remaining);
      return;
    }
    case SF_CopyArray: {
      TCustomParam* to = c.WholeVar(0);
      const TCustomParam* from = c.ReadArray(1);
      if (!to || !from) return;
      if (to != from) {
        // Too many source elements raise before ConvertFrom changes the target.
        if (from->Count() > kMaxParamElements) RaiseParamShapeError({from->Count()});
        to->ConvertFrom(*from);
      }
      d.SetFlag(true);
      return;
    }
    case SF_AssignTemp: {
      const AnsiString name = c.Str(0);
      // The temp name is set only for an existing variable. Otherwise the result is left
      // untouched.
      if (!c.vars.Find(name)) return;
      c.vars.SetTempName(name);
      d.SetFlag(true);
      return;
    }
    case SF_GetVarType: d.SetInt(c.Arg(0).Kind()); return;
    case SF_PushVar: {
      std::vector<std::string> names;
      c.Arg(0);
      // Arg(0) throws when no names are given. Then every argument is read as a name.
      for (int i = 0; i < c.Argc(); ++i) names.push_back(c.Str(i));
      c.vars.PushVar(names);
      d.SetFlag(true);
      return;
    }
    case SF_PopVar:
      c.vars.PopVar();
      d.SetFlag(true);
      return;
    case SF_DeleteStack: {
      const int32_t n = c.Int(0);
      // Without an interpreter, the result is left untouched.
      if (interpreter_) d.SetFlag(interpreter_->DeleteStack(n));
      return;
    }
    default: return;
  }
}

// Calc sits with the system rows but belongs with the evaluator's own state.
bool RunCalc(TParamCollection& vars, const AnsiString& text) {
  // The depth check comes before the increment, so a refused call changes nothing.
  if (calc_depth >= kMaxCalcDepth) throw Exception("Calc: nested too deeply");
  ++calc_depth;
  struct Leave {
    // The destructor undoes the increment on every exit, including when CompileAndRun throws.
    ~Leave() { --calc_depth; }
  } leave;
  // A run that an error stopped half-way did not run: FALSE, as for a text that does not compile.
  bool ran_through = false;
  // The result is true only when the text compiled and ran to the end.
  return CompileAndRun(vars, text, nullptr, &ran_through) && ran_through;
}

}  // namespace vell
