// The evaluator's fast path against the general one: every program runs on two identical
// collections, once each way, and must leave the same variables, result and error.
#include <gtest/gtest.h>

#include <functional>

#include "common/bigstreams.h"
#include "common/header.h"
#include "player/params/params.h"
#include "player/params/params_parser.h"

namespace vell {
namespace {

// The variables every case starts from: integers, flags, a shaped and a listed integer, an
// emptied integer, a flag holding a byte other than 0 and 1, and kinds the fast path leaves
// to the general one.
void Populate(TParamCollection& vars) {
  auto make = [&](const char* name, uint8_t kind) {
    TParamCollectionItem* p = vars.Add(kind);
    p->SetName(name);
    return p->Value();
  };
  make("a", PT_INT)->SetInt(7);
  make("b", PT_INT)->SetInt(-3);
  make("big", PT_INT)->SetInt(INT32_MIN);
  make("f", PT_BOOL)->SetFlag(true);
  make("g", PT_BOOL)->SetFlag(false);
  make("x", PT_INT);
  make("y", PT_BOOL);
  TCustomParam* shaped = make("shaped", PT_INT);
  shaped->SetShape({2, 3});
  shaped->SetIntAt(0, 11);
  shaped->SetIntAt(4, 5);
  TCustomParam* list = make("list", PT_INT);
  list->SetCount(3);
  list->SetIntAt(0, 4);
  list->SetIntAt(2, 9);
  make("none", PT_INT)->SetCount(0);
  make("noflag", PT_BOOL)->SetCount(0);
  static_cast<TParamFlag*>(make("odd", PT_BOOL))->Items()[0] = 2;
  make("r", PT_FLOAT)->SetFloat(2.5L);
  make("s", PT_STR)->SetStr("12");
}

struct Outcome {
  std::string vars, result, error;
};

Outcome RunOnce(const std::string& text, bool fast, int runs,
                const std::function<void(TParamCollection&)>& between = nullptr) {
  TParamCollection vars;
  Populate(vars);
  TMemoryStream m;
  try {
    CompileToStream(text, m);
  } catch (const Exception&) {
    ADD_FAILURE() << "does not compile: " << text;
    return {};
  }
  m.SetPosition(0);
  TVellParser p;
  p.LoadFromStream(m);
  p.SetFastPath(fast);
  Outcome o;
  for (int i = 0; i < runs; ++i) {
    if (between && i > 0) between(vars);
    p.Execute(vars);
    const TCustomParam* r = p.Result();
    o.result += r ? std::string(ParamKindWord(*r)) + ":" + FormatParamValue(*r) + ";" : "none;";
    o.error += p.LastError() + ";";
  }
  DumpVariables(vars, o.vars);
  return o;
}

void ExpectSame(const std::string& text, int runs = 1, const std::function<void(TParamCollection&)>& between = nullptr) {
  SCOPED_TRACE(text);
  Outcome general = RunOnce(text, false, runs, between);
  Outcome fast = RunOnce(text, true, runs, between);
  EXPECT_EQ(fast.vars, general.vars);
  EXPECT_EQ(fast.result, general.result);
  EXPECT_EQ(fast.error, general.error);
}

TEST(FastPath, SameEffectsAsTheGeneralEvaluator) {
  const char* const cases[] = {
      // Assignments and conversions between integers and flags.
      "x = a", "x = f", "y = a", "y = b - b", "x = TRUE", "y = 0", "x = odd", "y = odd", "x = -a",
      // Arithmetic wraps at 32 bits; division truncates toward zero.
      "x = a + b * 2", "x = big - 1", "x = big * -1", "x = a / b", "x = b / a", "x = -7 / 2", "x = a % b",
      "x = b % a", "x = a % -1", "x = big % -1", "x = f + f", "x = a * f",
      // Bit operations and shifts (the count taken modulo 32, shifts unsigned).
      "x = a | 8", "x = a & 5", "x = a ^ b", "x = a << 33", "x = b >> 28", "x = 1 << 31", "x = b << b",
      // Comparisons take the first operand's kind: a flag compares the other as a flag.
      "a < b", "b < a", "a == 7", "a <> 7", "a >= 7", "a <= 6", "f == a", "f == 1", "g == 0", "f > g",
      "a == f", "odd == 1", "odd == f", "y = a > b", "x = a < b",
      // Results of every kind the fast path makes, and of the ones it leaves.
      "a", "f", "TRUE", "3", "a + b", "(a + 1) * (b - 1)", "x = a + 1", "r", "s", "a + r", "s ++ \"x\"",
      // Shaped, listed and emptied values: reads take element 0, writes make a shaped value
      // scalar and leave a list's other elements.
      "x = shaped", "shaped = 1", "shaped = shaped + 1", "list = list * 2", "none = none + 1", "x = none",
      "noflag = TRUE", "y = noflag", "x = noflag + 1",
      // Temporaries used more than once, chained assignments, several statements' worth.
      "x = (a + b) * (a + b)", "x = (a > 0) + (b > 0)", "x = (a < b) == g", "x = a + b + a + b + a",
      // Errors stop the run and keep what ran before.
      "x = a / 0", "x = 1 + a % (b - b)", "x = big / -1", "a = 1 + 0 / 0", "x = missing + 1", "missing = 1",
      // Kinds and variables the fast path leaves to the general one.
      "x = r", "r = a + 1", "x = s", "s = a", "x = a + 0.5", "x = shaped[1, 1]", "x = @Result + 1",
  };
  for (const char* text : cases) ExpectSame(text);
}

TEST(FastPath, RebindsWhenTheCollectionChanges) {
  struct Case {
    const char* text;
    std::function<void(TParamCollection&)> change;
  };
  const Case cases[] = {
      // A variable replaced by one of another kind.
      {"x = a + 1", [](TParamCollection& v) { v.Find("a")->CreateOfKind(PT_FLOAT); }},
      {"x = a + 1", [](TParamCollection& v) { v.Find("a")->CreateOfKind(PT_BOOL); }},
      {"a = a + 1", [](TParamCollection& v) { v.Find("a")->CreateOfKind(PT_STR); }},
      // Removed, then the run reports it missing.
      {"x = a + 1", [](TParamCollection& v) { v.Remove(v.Find("a")); }},
      {"x = a + 1", [](TParamCollection& v) { v.Remove(v.Find("x")); }},
      // A local of the current depth hides the global.
      {"x = x + a",
       [](TParamCollection& v) {
         v.SetCurrentDepth(1);
         if (!v.FindScoped("x", true)) v.Declare("x", PT_INT, PS_LOCAL)->Value()->SetInt(100);
       }},
      // A variable's value changed in place between runs, and reshaped.
      {"x = x + a", [](TParamCollection& v) { v.Find("a")->Value()->SetInt(v.Find("a")->Value()->AsInt() * 3); }},
      {"x = a + 1", [](TParamCollection& v) { v.Find("a")->Value()->SetShape({2}); }},
  };
  for (const Case& c : cases) ExpectSame(c.text, 3, c.change);
}

TEST(FastPath, AFailedRunIsVisibleToTheInterpreter) {
  TParamCollection vars;
  Populate(vars);
  TMemoryStream m;
  CompileToStream("x = a / 0", m);
  m.SetPosition(0);
  TVellParser p;
  p.LoadFromStream(m);
  p.Execute(vars);
  EXPECT_EQ(p.LastError(), "Division by zero");
  EXPECT_TRUE(TVellParser::AnyLastError());
}

}  // namespace
}  // namespace vell
