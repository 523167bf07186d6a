#include "sysfunc_fixture.h"

namespace vell {
namespace {

using VariableRows = SysFuncTest;

std::string Elements(const TCustomParam& v) {
  std::string out;
  for (int32_t i = 0; i < v.Count(); ++i) {
    if (i) out += '|';
    out += v.StrAt(i);
  }
  return out;
}

TEST_F(VariableRows, ShapesAndSizes) {
  Var("a", PT_INT);
  Check({
      {"SetArray(a, 3, 4)", "12"},
      {"GetArraySize(a)", "12"},
      {"GetArraySize(a, 0)", "4"},
      {"GetArraySize(a, 1)", "3"},
      {"GetArraySize(a, 5)", "1"},
      {"FillMem(a, 2.7)", "12"},
      {"a[2, 3]", "2"},
  });
  EXPECT_EQ(Get("a").DimCount(), 2);

  // A constant or a name that binds to nothing is no variable.
  EXPECT_EQ(Eval("GetArraySize(5)"), "<none>");
  EXPECT_EQ(SjisToUtf8(error), "GetArraySize:変数が見つかりません");
  EXPECT_EQ(Eval("FillMem(1, 1)"), "<none>");
  EXPECT_EQ(SjisToUtf8(error), "FillMem:変数が見つかりません");

  // Bad sizes fail with the shape message and leave the variable as it was.
  EXPECT_EQ(Eval("SetArray(a, 3, 0)"), "<none>");
  EXPECT_EQ(SjisToUtf8(error), "配列の要素数[3,0]が不正です");
  EXPECT_EQ(Eval("SetArray(a, 100000, 100000)"), "<none>");
  EXPECT_NE(error, "");
  EXPECT_EQ(Get("a").Count(), 12);
}

TEST_F(VariableRows, FillAndCopy) {
  Var("s", PT_STR).SetShape({2});
  Var("b", PT_STR);
  Var("n", PT_INT);
  Check({
      {"FillMem(s, 7)", "2"},
      {"s[1]", "7"},
      {"CopyMem(b, s)", "2"},
      {"b[1]", "7"},
  });
  EXPECT_EQ(Eval("CopyMem(n, s)"), "<none>");
  EXPECT_EQ(SjisToUtf8(error), "CopyMem:変数の型があいません");
  EXPECT_EQ(Eval("CopyArray(n, s)"), "TRUE");  // converts where CopyMem refuses
  EXPECT_EQ(Elements(Get("n")), "7|7");
}

TEST_F(VariableRows, StringToArrayAndBack) {
  TCustomParam& a = Var("a", PT_STR);
  struct Case { const char* expr; const char* count; const char* elements; } cases[] = {
      {"StringToArray(\"a,,b\", a, \",\")", "3", "a||b"},
      {"StringToArray(\"a,b,\", a, \",\")", "2", "a|b"},
      {"StringToArray(\",a\", a, \",\")", "2", "|a"},
      {"StringToArray(\"a b,c\", a, \", \")", "3", "a|b|c"},
      {"StringToArray(\"x\" ++ Chr(13) ++ Chr(10) ++ \"y\" ++ Chr(10) ++ \"z\" ++ Chr(13), a)", "3", "x|y|z"},
      {"StringToArray(\"x\" ++ Chr(10) ++ Chr(10) ++ \"y\", a)", "3", "x||y"},
      {"StringToArray(\"ソ\\\\x\", a, \"\\\\\")", "2", "ソ|x"},  // ソ's trail byte does not split
      {"StringToArray(\"\", a, \",\")", "0", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Eval(c.expr), c.count) << c.expr;
    EXPECT_EQ(SjisToUtf8(Elements(a)), c.elements) << c.expr;
  }
  EXPECT_FALSE(a.HasShape());  // none left it the scalar ""

  Eval("StringToArray(\"p,q,r\", a, \",\")");
  Check({
      {"ArrayToString(a, \"-\")", "p-q-r"},
      {"ArrayToString(a) == \"p\\nq\\nr\"", "TRUE"},
      {"ArrayToString(\"k\")", "k"},
      {"IndexOfStr(a, \"q\")", "1"},
      {"IndexOfStr(a, \"Q\")", "-1"},
      {"IndexOfStr(a, \"Q\", FALSE)", "1"},
      {"IndexOfStr(a, \"x\")", "-1"},
  });

  // An integer variable receives the pieces converted.
  Var("n", PT_INT);
  EXPECT_EQ(Eval("StringToArray(\"1,x,3\", n, \",\")"), "3");
  EXPECT_EQ(Elements(Get("n")), "1|0|3");
}

TEST_F(VariableRows, Sorting) {
  TCustomParam& a = Var("a", PT_STR);
  Eval("StringToArray(\"b,A,c,a\", a, \",\")");
  EXPECT_EQ(Eval("SortStr(a)"), "4");
  EXPECT_EQ(Elements(a), "A|a|b|c");  // case-insensitive, equal keys keep their order
  Eval("SortStr(a, TRUE)");
  EXPECT_EQ(Elements(a), "c|b|a|A");

  Eval("StringToArray(\"10,9,1.5,x\", a, \",\")");
  Eval("SortStr(a, FALSE, TRUE)");
  EXPECT_EQ(Elements(a), "0|1.5|9|10");  // numeric: stored back as float text

  TCustomParam& f = Var("f", PT_FLOAT);
  f.SetShape({3});
  f.SetFloatAt(0, 2.5);
  f.SetFloatAt(1, -1);
  f.SetFloatAt(2, 0);
  Eval("SortStr(f, TRUE, TRUE)");
  EXPECT_EQ(Elements(f), "2.5|0|-1");
}

TEST_F(VariableRows, ListsGrowAndShrink) {
  TCustomParam& a = Var("a", PT_INT);
  Var("b", PT_STR);
  Eval("StringToArray(\"1,2,3\", a, \",\")");
  Eval("StringToArray(\"7,8\", b, \",\")");
  struct Case { const char* expr; const char* result; const char* elements; } cases[] = {
      {"AddArray(a, b)", "4", "1|2|7|8"},
      {"InsertArray(a, 1, b)", "4", "1|7|8|2"},
      {"InsertArray(a, 0 - 5, b)", "4", "7|8|1|2"},
      {"InsertArray(a, 99, b)", "4", "1|2|7|8"},
      {"AddArray(a, a)", "4", "1|2|1|2"},
      {"DeleteArray(a, 1, 1)", "1", "1"},
      {"DeleteArray(a, 99, 1)", "1", "1"},
      {"DeleteArray(a, 0 - 3, 1)", "1", "2"},
      {"DeleteArray(a, 0, 0)", "2", "1|2"},
  };
  for (const auto& c : cases) {
    Eval("StringToArray(\"1,2\", a, \",\")");
    EXPECT_EQ(Eval(c.expr), c.result) << c.expr;
    EXPECT_EQ(Elements(a), c.elements) << c.expr;
    EXPECT_EQ(a.DimSize(0), a.Count()) << c.expr;  // the shape follows the count
  }

  // Removing every element fails and keeps the list.
  Eval("StringToArray(\"1,2\", a, \",\")");
  EXPECT_EQ(Eval("DeleteArray(a, 0, 2)"), "<none>");
  EXPECT_EQ(SjisToUtf8(error), "配列の要素数[0]が不正です");
  EXPECT_EQ(Elements(a), "1|2");

  // A two-dimensional variable is left alone.
  Eval("SetArray(a, 2, 2)");
  EXPECT_EQ(Eval("AddArray(a, b)"), "4");
  EXPECT_EQ(Eval("DeleteArray(a, 0, 1)"), "4");
  EXPECT_EQ(a.DimCount(), 2);
}

TEST_F(VariableRows, NamesTypesAndTheStack) {
  Var("a", PT_FLOAT).SetFloat(1.5);
  Check({
      {"VarExists(\"a\")", "TRUE"},
      {"VarExists(\"A\")", "TRUE"},
      {"VarExists(\"zz\")", "FALSE"},
      {"GetVarType(a)", "2"},
      {"GetVarType(\"x\")", "4"},
      {"GetVarType(1)", "1"},
      {"GetVarType(TRUE)", "3"},
      {"AssignTemp(\"zz\")", "FALSE"},
      {"AssignTemp(\"a\")", "TRUE"},
  });
  EXPECT_EQ(vars.TempName(), "a");

  EXPECT_EQ(Eval("PushVar(\"a\", \"nosuch\")"), "TRUE");
  Eval("a = 9");
  EXPECT_EQ(Eval("PopVar()"), "TRUE");
  EXPECT_EQ(Get("a").AsStr(), "1.5");
  EXPECT_EQ(Eval("PopVar()"), "TRUE");  // empty stack: nothing happens
}

class FakeInterpreter : public ISysInterpreter {
 public:
  bool DeleteStack(int32_t n) override {
    asked = n;
    return n == 0;
  }
  int32_t asked = -1;
};

TEST_F(VariableRows, DeleteStackAsksTheInterpreter) {
  EXPECT_EQ(Eval("DeleteStack(0)"), "FALSE");  // no interpreter yet
  FakeInterpreter interp;
  man.SetInterpreter(&interp);
  EXPECT_EQ(Eval("DeleteStack(0)"), "TRUE");
  EXPECT_EQ(Eval("DeleteStack(5)"), "FALSE");
  EXPECT_EQ(interp.asked, 5);
}

TEST_F(VariableRows, CalcRunsWithItsOwnTemporaries) {
  Var("x", PT_INT);
  Var("b", PT_INT);
  EXPECT_EQ(Eval("Calc(\"b = 2 * 3\")"), "TRUE");
  EXPECT_EQ(Get("b").AsInt(), 6);
  EXPECT_EQ(Eval("Calc(\"b = (\")"), "FALSE");
  EXPECT_EQ(Eval("Calc(\"   \")"), "FALSE");
  // Compiled, but stopped by an error: not run.
  Eval("b = 5");
  EXPECT_EQ(Eval("Calc(\"b = nosuch + 1\")"), "FALSE");
  EXPECT_EQ(Get("b").AsInt(), 5);
  EXPECT_EQ(Eval("Calc(\"b = 1 / 0\")"), "FALSE");
  // The inner run numbers its temporaries from 0 too; the outer ones must survive it.
  Eval("x = Length(\"abcd\") * 10 + Calc(\"b = Length(\\\"xy\\\") + 1\") + Length(\"abc\")");
  EXPECT_EQ(error, "");
  EXPECT_EQ(Get("x").AsInt(), 44);
  EXPECT_EQ(Get("b").AsInt(), 3);
}

TEST_F(VariableRows, CalcOfItselfStops) {
  Var("s", PT_STR).SetStr("Calc(s)");
  // Would recurse without end: the nesting limit stops the innermost run; each outer Calc
  // compiled and ran its text, so it answers TRUE.
  EXPECT_EQ(Eval("Calc(s)"), "TRUE");
  // The nesting count is back to zero: a later Calc runs its text.
  Var("x", PT_INT).SetInt(0);
  Var("t", PT_STR).SetStr("x = 7");
  EXPECT_EQ(Eval("Calc(t)"), "TRUE");
  EXPECT_EQ(Get("x").AsInt(), 7);
}

}  // namespace
}  // namespace vell

namespace vell {
namespace {

// System variables that nothing in the program provides fail with a message instead of
// reading 0 or dropping a write.
TEST_F(SysFuncTest, SystemVariablesNotProvidedAreNotAvailable) {
  for (const char* name : {"@FullScr", "@CGDither", "@DisplayModeIndex", "@MidiPort", "@HistoryMaxCount",
                           "@ActiveCompo", "@Fonts", "@UpdateCount"}) {
    EXPECT_EQ(Eval(name), "<none>") << name;
    EXPECT_EQ(error, std::string(name) + ": not available") << name;
  }
  Eval("@FullScr = TRUE");
  EXPECT_EQ(error, "@FullScr: not available");
  Eval("@MidiPort = \"x\"");
  EXPECT_EQ(error, "@MidiPort: not available");
  // What is provided still reads: the system's clock.
  EXPECT_NE(Eval("@PCTickCount"), "<none>");
}

}  // namespace
}  // namespace vell
