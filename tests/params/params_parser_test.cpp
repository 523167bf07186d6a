// The expression compiler (operations and stored bytes) and the evaluator.
#include <gtest/gtest.h>

#include <cstring>

#include "common/bigstreams.h"
#include "common/header.h"
#include "common/vellbase.h"
#include "player/params/params.h"
#include "player/params/params_parser.h"

namespace vell {
namespace {

// A small function table: row 2 GetProp (its kind comes from the property), row 5 f (any
// number of arguments: their count), row 6 f2 (1-2 arguments), row 7 Calc (runs its text).
uint8_t PropKind(int32_t id) { return id == 5 ? PT_INT : PT_STR; }

// Stands in for the system function table that Expr::SetUp installs. The compiler resolves names
// through FindFunction and checks argument counts through FunctionInfo, and the evaluator calls
// Call with the destination item.
class FakeFuncs : public ISysFuncTable {
 public:
  // Incremented by every Call. ErrorsStopSilentlyKeepingEarlierEffects resets it and checks it
  // stays 0, which proves a run that failed while binding its operands never reached the function.
  int calls = 0;
  // The match is exact and case-sensitive, so "F(1)" fails to compile with the unknown-function
  // message while "f(1)" compiles. Unknown names give -1.
  int32_t FindFunction(std::string_view name) const override {
    if (name == "GetProp") return 2;
    if (name == "f") return 5;
    if (name == "f2") return 6;
    if (name == "Calc") return 7;
    return -1;
  }
  // The fields are name, minimum and maximum argument count, and result kind. A maximum of -1 lets
  // f take any number of arguments, including none. Any index not listed returns false.
  bool FunctionInfo(int32_t index, TSysFuncInfo& info) const override {
    switch (index) {
      case 2: info = {"GetProp", 2, 2, PT_STR}; return true;
      case 5: info = {"f", 0, -1, PT_INT}; return true;
      case 6: info = {"f2", 1, 2, PT_INT}; return true;
      case 7: info = {"Calc", 1, 1, PT_BOOL}; return true;
      default: return false;
    }
  }
  // The compiler asks this to type a GetProp result by its property id: 5 gives PT_INT and every
  // other id gives PT_STR.
  uint8_t PropertyKind(int32_t id) const override { return PropKind(id); }
  // GetProp always stores 42. f stores its argument count, so f(1, "x", a) gives 3. f2 stores ten
  // times its first argument, so f2(f2(1)) gives 10 and then 100.
  void Call(TParamCollection& vars, TParamCollectionItem& dest, int32_t index, const TParamList& args) override {
    ++calls;
    switch (index) {
      case 2: dest.Value()->SetInt(42); break;
      case 5: dest.Value()->SetInt(static_cast<int32_t>(args.size())); break;
      case 6: dest.Value()->SetInt(args[0]->AsInt() * 10); break;
      // Calc compiles and runs its text against the same collection while the outer program is
      // still executing. It stores whether CompileAndRun succeeded as a flag.
      case 7: dest.Value()->SetFlag(CompileAndRun(vars, args[0]->AsStr())); break;
    }
  }
};


// Covers every byte from 0 to Size, whatever the stream's current position, as two lowercase
// digits per byte, so "a" gives "61".
std::string Hex(const TMemoryStream& m) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (int64_t i = 0; i < const_cast<TMemoryStream&>(m).Size(); ++i) {
    uint8_t b = m.Memory()[i];
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

// Returns the Exception's message, or "(compiled)" when compiling succeeds. The compiled bytes are
// discarded.
std::string CompileError(const std::string& text) {
  try {
    TMemoryStream m;
    CompileToStream(text, m);
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(compiled)";
}

// The table is global, so SetUp installs funcs and TearDown clears it. Otherwise the global would
// keep pointing at this fixture's funcs after the fixture is destroyed.
class Expr : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSysFuncTable(&funcs);
  }
  void TearDown() override {
    SetSysFuncTable(nullptr);
  }
  // Adds a variable of the given kind and names it. The returned item lets a test read or shape
  // the value directly.
  TParamCollectionItem* Make(const std::string& name, uint8_t kind) {
    TParamCollectionItem* p = vars.Add(kind);
    p->SetName(name);
    return p;
  }
  // Compiles, stores, loads and runs; returns the result (nullptr when none).
  std::unique_ptr<TCustomParam> Run(const std::string& text) {
    // CompileToStream leaves the position at the end, so the stream is rewound before loading. The
    // one parser is reused, and each load replaces the previous program. TakeResult hands the
    // result over, or gives nullptr when the run had none.
    TMemoryStream m;
    CompileToStream(text, m);
    m.SetPosition(0);
    parser.LoadFromStream(m);
    parser.Execute(vars);
    return parser.TakeResult();
  }
  // Gives "(none)" for assignments and failed runs, which leave no result. Otherwise it gives the
  // result read as a string.
  std::string ResultText(const std::string& text) {
    auto r = Run(text);
    return r ? r->AsStr() : "(none)";
  }
  FakeFuncs funcs;
  TParamCollection vars;
  TVellParser parser;
};

// ---- stored form, checked byte by byte against the format ----

TEST_F(Expr, StoredBytes) {
  // Names: 5f5f5f5f30 "____0", 5f5f5f5f617267 "____arg", 5f5f5f5f645f30 "____d_0".
  struct Case {
    const char* text;
    const char* hex;
  } cases[] = {
      {"a = 1",
       "01000000"
       "01" "0100000061" "01000000" "01" "01000000"},
      {"a = $10",
       "01000000"
       "01" "0100000061" "01000000" "01" "10000000"},
      {"a = b + 2.5",
       "02000000"
       "02" "050000005f5f5f5f30" "02000000" "00" "0100000062" "02" "00000000000000a00040"
       "01" "0100000061" "01000000" "00" "050000005f5f5f5f30"},
      {"x = \"hi\"",
       "02000000"
       "01" "050000005f5f5f5f30" "01000000" "04" "020000006869"
       "01" "0100000078" "01000000" "00" "050000005f5f5f5f30"},
      {"s = \"a\\\"b\"",
       "02000000"
       "01" "050000005f5f5f5f30" "01000000" "04" "03000000612262"
       "01" "0100000073" "01000000" "00" "050000005f5f5f5f30"},
      {"f(x, 1 + y)",
       "03000000"
       "02" "050000005f5f5f5f32" "02000000" "01" "01000000" "00" "0100000079"
       "0b" "050000005f5f5f5f30" "02000000" "05" "00" "0100000078" "00" "050000005f5f5f5f32"
       "01" "070000005f5f5f5f617267" "01000000" "00" "050000005f5f5f5f30"},
      {"a[1, 2] = TRUE",
       "02000000"
       "0a" "070000005f5f5f5f645f30" "03000000" "00" "0100000061" "01" "01000000" "01" "02000000"
       "01" "070000005f5f5f5f645f30" "01000000" "03" "01"},
      {"-x",
       "02000000"
       "03" "050000005f5f5f5f30" "02000000" "01" "00000000" "00" "0100000078"
       "01" "070000005f5f5f5f617267" "01000000" "00" "050000005f5f5f5f30"},
      {"(1 + 2) * 3",
       "03000000"
       "02" "050000005f5f5f5f31" "02000000" "01" "01000000" "01" "02000000"
       "04" "050000005f5f5f5f32" "02000000" "00" "050000005f5f5f5f31" "01" "03000000"
       "01" "070000005f5f5f5f617267" "01000000" "00" "050000005f5f5f5f32"},
      {"b = FALSE",
       "01000000"
       "01" "0100000062" "01000000" "03" "00"},
  };
  // Each case is compared byte for byte with its expected form, then loaded and saved again to
  // check a round trip.
  for (const auto& c : cases) {
    TMemoryStream m;
    CompileToStream(c.text, m);
    EXPECT_EQ(Hex(m), c.hex) << c.text;
    // Loading and saving again gives the same bytes.
    m.SetPosition(0);
    TVellParser p;
    p.LoadFromStream(m);
    TMemoryStream again;
    // Saving from the loaded parser shows that LoadFromStream keeps everything SaveToStream
    // writes.
    p.SaveToStream(again);
    EXPECT_EQ(Hex(again), c.hex) << c.text;
  }
}

// Every malformed text must raise Exception with a message. The last three cases must compile.
TEST_F(Expr, CompileErrors) {
  // All of the purely syntactic failures share this one message.
  const std::string syntax = SJ("構文エラー");
  struct Case {
    const char* text;
    std::string message;
  } cases[] = {
      {"a = b = c", syntax},
      {"a = (1", syntax},
      {"f(1", syntax},
      {"a[1", syntax},
      {"[1]", syntax},
      {"(a)[1]", syntax},
      {"a + [1]", syntax},
      {"f(a], 1)", syntax},
      {"* 3", syntax},
      {"a +", syntax},
      {"a = ", syntax},
      {"a[]", SJ("配列の添え字が不正です")},
      {"g(1)", "\"g\"" + SJ(" 関数名がありません")},
      {"F(1)", "\"F\"" + SJ(" 関数名がありません")},
      {"f2()", "f2" + SJ(" 引数の数が不正です")},
      {"f2(1, 2, 3)", "f2" + SJ(" 引数の数が不正です")},
      {"a = 1", "(compiled)"},
      {"f()", "(compiled)"},
      {"a = 1)", "(compiled)"},  // the stray parenthesis stays part of a name
  };
  for (const auto& c : cases) EXPECT_EQ(CompileError(c.text), c.message) << c.text;
}

// Deep parentheses, long runs of brackets, quotes, letters or operators, and broken multibyte text
// must end in a compile error or success without crashing. Only two outcomes are pinned here.
TEST_F(Expr, HostileTextNeverCrashes) {
  std::string deep(2000, '(');
  deep += "a";
  deep += std::string(2000, ')');
  CompileError(deep);
  CompileError(std::string(3000, '['));
  CompileError(std::string(3000, '"'));
  CompileError(std::string(20000, 'a'));
  EXPECT_EQ(CompileError(std::string(20000, '+')), SJ("構文エラー"));
  std::string nested_calls;
  for (int i = 0; i < 500; ++i) nested_calls += "f(";
  nested_calls += std::string(500, ')');
  // f accepts zero or more arguments, so the innermost f() is valid and each outer f wraps exactly
  // one argument.
  EXPECT_EQ(CompileError(nested_calls), "(compiled)");
  CompileError("\x81");                  // a lone lead byte
  CompileError("a = \"\x81\"");           // the quote is a trail byte
  // This literal is far beyond 64 bits, and only the absence of a crash is checked.
  CompileError("a = 99999999999999999999999999999999999999");
}

// ---- evaluation ----

TEST_F(Expr, Arithmetic) {
  // Each target variable has its own kind, so every result is converted on assignment to the kind
  // of the variable it goes into.
  Make("a", PT_INT);
  Make("fa", PT_FLOAT);
  Make("s", PT_STR);
  // Worked cases: 7.0 / 2 is 3.5, truncated to 3 in integer a. 1 / 3 divides integers to 0 before
  // reaching float fa. 2147483647 + 1 wraps to INT32_MIN. 1 << 33 shifts by 33 mod 32 = 1, giving
  // 2. -1 >> 28 shifts unsigned, giving 15. In 6 & 3 | 8 ^ 1, 6&3 = 2 and 8^1 = 9, so 2|9 = 11.
  // "+" on two strings gives 0, while "++" concatenates.
  struct Case {
    const char* text;
    const char* var;
    const char* value;
  } cases[] = {
      {"a = 1 + 2 * 3", "a", "7"},
      {"a = (1 + 2) * 3", "a", "9"},
      {"a = 7 / 2", "a", "3"},
      {"a = -7 / 2", "a", "-3"},
      {"fa = 7.0 / 2", "fa", "3.5"},
      {"a = 7.0 / 2", "a", "3"},
      {"a = -3 * -2", "a", "6"},
      {"a = 2 - -3", "a", "5"},
      {"a = 10 - 2 - 3", "a", "5"},
      {"a = 7 % 3", "a", "1"},
      {"a = -7 % 3", "a", "-1"},
      {"a = 7 % -3", "a", "1"},
      {"a = 2147483647 + 1", "a", "-2147483648"},
      {"a = 1 << 33", "a", "2"},
      {"a = -1 >> 28", "a", "15"},
      {"a = 6 & 3 | 8 ^ 1", "a", "11"},
      {"a = 2.9", "a", "2"},
      {"a = -2.9", "a", "-2"},
      {"a = \"$1F\"", "a", "31"},
      {"s = 1.5 + 1", "s", "2.5"},
      {"s = \"x\" + \"y\"", "s", "0"},
      {"s = \"x\" ++ \"y\"", "s", "xy"},
      {"s = 1 ++ 2.5", "s", "12.5"},
      {"s = TRUE ++ \"!\"", "s", "TRUE!"},
      {"fa = 1 / 3", "fa", "0"},
      {"fa = 1.0 / 3", "fa", "0.333333333333333"},
      {"a = +5", "a", "5"},
  };
  for (const auto& c : cases) {
    Run(c.text);
    // An empty LastError shows the run completed. The value is read back through AsStr, so the
    // expected text is the variable kind's own formatting.
    EXPECT_EQ(parser.LastError(), "") << c.text;
    EXPECT_EQ(vars.Find(c.var)->Value()->AsStr(), c.value) << c.text;
  }
}

// Levels, highest first: * / %; + -; << >>; comparisons; ++; &; ^; |; =.
TEST_F(Expr, Precedence) {
  // a and b are equal so that a == b is TRUE, and c supplies a visible string for "++". Worked
  // cases: a == b ++ c compares first, giving "TRUE" ++ "!". In a & 1 == 1, the comparison 1 == 1
  // runs first, so 3 & TRUE = 1. In 6 ^ 3 & 5, 3&5 = 1, so 6^1 = 7. In 1 | 6 ^ 3, 6^3 = 5, so 1|5
  // = 5.
  Make("a", PT_INT)->Value()->SetInt(3);
  Make("b", PT_INT)->Value()->SetInt(3);
  Make("c", PT_STR)->Value()->SetStr("!");
  struct Case {
    const char* text;
    const char* result;
  } cases[] = {
      {"1 + 2 * 3", "7"},
      {"2 * 3 + 1", "7"},
      {"1 + 4 << 1", "10"},
      {"1 << 2 + 1", "8"},
      {"1 + 1 == 2", "TRUE"},
      {"1 << 1 == 2", "TRUE"},
      {"a == b ++ c", "TRUE!"},
      {"c ++ 1 == 1", "!TRUE"},
      {"a & 1 == 1", "1"},
      {"1 == 1 & 3", "1"},
      {"6 ^ 3 & 5", "7"},
      {"1 | 6 ^ 3", "5"},
      {"5 | 2 & 3", "7"},
      {"8 / 2 * 2", "8"},
      {"7 % 4 * 2", "6"},
      {"1 < 2 ++ 3", "TRUE3"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResultText(c.text), c.result) << c.text;
}

// Comparisons follow the kind of the first operand.
TEST_F(Expr, ComparisonByFirstOperand) {
  // The second operand is converted to the first operand's kind. So 1 < 1.5 compares 1 with 1,
  // giving FALSE. 5 == t reads t as the integer 1, giving FALSE, while t == 5 reads 5 as a flag,
  // giving TRUE.
  Make("i", PT_INT)->Value()->SetInt(1);
  Make("f", PT_FLOAT)->Value()->SetFloat(1.5L);
  Make("t", PT_BOOL)->Value()->SetFlag(true);
  Make("s", PT_STR)->Value()->SetStr("10");
  struct Case {
    const char* text;
    const char* result;
  } cases[] = {
      {"1 < 1.5", "FALSE"},
      {"1.5 > 1", "TRUE"},
      {"i < f", "FALSE"},
      {"f > i", "TRUE"},
      {"\"ab\" < \"b\"", "TRUE"},
      {"\"B\" == \"b\"", "FALSE"},
      {"\"b\" <> \"B\"", "TRUE"},
      {"s < 9", "TRUE"},   // "10" < "9" as strings
      {"9 < s", "TRUE"},   // 9 < 10 as integers
      {"t == 5", "TRUE"},  // flags: 5 reads as TRUE
      {"5 == t", "FALSE"},
      {"2 >= 2", "TRUE"},
      {"2 <= 1", "FALSE"},
      {"2.5 >= 2.5", "TRUE"},
      {"\"" "\x82\xa0" "\" > \"z\"", "TRUE"},  // bytes compare unsigned
  };
  for (const auto& c : cases) EXPECT_EQ(ResultText(c.text), c.result) << c.text;
}

TEST_F(Expr, ResultsAndLiterals) {
  Make("a", PT_INT)->Value()->SetInt(4);
  Make("s", PT_STR);
  auto r = Run("a");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Kind(), PT_INT);
  EXPECT_EQ(r->AsInt(), 4);
  // An assignment leaves no result.
  EXPECT_EQ(Run("a = 5"), nullptr);
  EXPECT_EQ(ResultText("2.5"), "2.5");
  EXPECT_EQ(Run("2.5")->Kind(), PT_FLOAT);
  Run("s = \"a\\nb\\\\c\\td\"");
  EXPECT_EQ(vars.Find("s")->Value()->AsStr(), "a\r\nb\\c\\td");
  // The second byte of this character is the backslash byte: not an escape.
  Run("s = \"" + SJ("表") + "\"");
  EXPECT_EQ(vars.Find("s")->Value()->AsStr(), SJ("表"));
  // Parentheses, commas and brackets inside quotes stay literal text and are not parsed.
  Run("s = \"(a, b[1]) + 2\"");
  EXPECT_EQ(vars.Find("s")->Value()->AsStr(), "(a, b[1]) + 2");
}

// Shape {3,4} is stored row-major, so a[1,2] is element 1*4+2 = 6. Writing one element keeps all
// 12 elements, while a scalar assignment collapses the value to one element.
TEST_F(Expr, ElementReferences) {
  TParamCollectionItem* a = Make("a", PT_INT);
  a->Value()->SetShape({3, 4});
  Run("a[1,2] = 5");
  EXPECT_EQ(a->Value()->IntAt(6), 5);
  EXPECT_EQ(a->Value()->Count(), 12);
  EXPECT_EQ(ResultText("a[1, 1 + 1] * 2"), "10");
  Run("a = 5");
  EXPECT_EQ(a->Value()->Count(), 1);

  TParamCollectionItem* v = Make("v", PT_INT);
  v->Value()->SetShape({3});
  // v has three elements, so index 3 is out of range and two subscripts do not fit its one
  // dimension. Both errors are prefixed with the expression text, while -1 is rejected with the
  // element accessor's own "[-1]:" message.
  EXPECT_EQ(Run("v[3]"), nullptr);
  EXPECT_EQ(parser.LastError(), "v[3]\r\n" + SJ("要素数を超えています"));
  EXPECT_EQ(Run("v[1,1]"), nullptr);
  EXPECT_EQ(parser.LastError(), "v[1,1]\r\n" + SJ("添え字が不正です"));
  EXPECT_EQ(Run("v[-1]"), nullptr);
  EXPECT_EQ(parser.LastError(), "[-1]:" + SJ("配列の添字が不正です"));

  // A variable holding a reference passes its element on.
  TParamCollectionItem* r = Make("r", PT_NONE);
  // r is bound to element 2 of v, so writing r stores into v and reading r reads v's element: 9 +
  // 1 = 10.
  static_cast<TParamVar*>(r->Value())->BindElement(v, 2);
  Run("r = 9");
  EXPECT_EQ(v->Value()->IntAt(2), 9);
  EXPECT_EQ(ResultText("r + 1"), "10");
  // With no system state installed, element 13 of the system list reads FALSE.
  EXPECT_EQ(ResultText("@KeyPush[13]"), "FALSE");
}

TEST_F(Expr, ErrorsStopSilentlyKeepingEarlierEffects) {
  Make("a", PT_INT);
  Make("b", PT_INT)->Value()->SetInt(1);
  // Three statements are built into one program. The second fails because missing does not exist.
  // The first one's store survives, b keeps its 1, the third never runs so a stays 5, and no
  // exception escapes.
  TBuildVellParser b;
  b.Compile("a = 5");
  b.Compile("b = missing");
  b.Compile("a = 6");
  TMemoryStream m;
  b.WriteTo(m);
  m.SetPosition(0);
  parser.LoadFromStream(m);
  parser.Execute(vars);
  EXPECT_EQ(vars.Find("a")->Value()->AsInt(), 5);
  EXPECT_EQ(vars.Find("b")->Value()->AsInt(), 1);
  EXPECT_EQ(parser.LastError(), "\"missing\"" + SJ(" 変数がありません"));

  // Integer division, modulus and float division by zero each end the run without a result.
  EXPECT_EQ(Run("1 / 0"), nullptr);
  EXPECT_EQ(Run("1 % 0"), nullptr);
  EXPECT_EQ(Run("1.0 / 0"), nullptr);
  funcs.calls = 0;
  EXPECT_EQ(Run("f(,1)"), nullptr);  // the empty operand never binds
  EXPECT_EQ(funcs.calls, 0);
  EXPECT_EQ(ResultText("f(1, \"x\", a)"), "3");
  // The extra parentheses still give one argument: (1 + 2) * 10 = 30.
  EXPECT_EQ(ResultText("f2((1 + 2))"), "30");
  EXPECT_EQ(ResultText("f2(f2(1))"), "100");
}

// The result kind follows PropertyKind of the second argument: 5 gives PT_INT and 6 gives PT_STR.
TEST_F(Expr, GetPropTakesThePropertyKind) {
  auto r = Run("GetProp(\"obj\", 5)");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Kind(), PT_INT);
  EXPECT_EQ(Run("GetProp(\"obj\", 6)")->Kind(), PT_STR);
  // This text compiles, and the unsupported property id fails only when run, with an error naming
  // GetProp.
  EXPECT_EQ(Run("GetProp(\"obj\", 165)"), nullptr);
  EXPECT_EQ(parser.LastError(), SJ("GetPropの引数が違います"));
}

// The inner Calc run sets c to 4*5+1 = 21 and returns TRUE. The outer run then computes 6 + TRUE =
// 7. Both runs create their own temporaries while the outer one is still active, and those
// temporaries must not clash.
TEST_F(Expr, NestedRunsKeepTheirOwnTemporaries) {
  Make("a", PT_INT);
  Make("c", PT_INT);
  Run("a = (2 * 3) + Calc(\"c = (4 * 5) + 1\")");
  EXPECT_EQ(vars.Find("c")->Value()->AsInt(), 21);
  EXPECT_EQ(vars.Find("a")->Value()->AsInt(), 7);
  // Temporaries never become variables of the collection.
  for (int32_t i = 0; i < vars.Count(); ++i) EXPECT_NE(vars.Item(i)->Name().rfind("____", 0), 0u);
}

// The same loaded program runs repeatedly, so variables it bound on an earlier run must be looked
// up again once the collection changes. First two runs: a = 0+2*2 = 4, then 4+4 = 8.
TEST_F(Expr, CachedBindingsFollowCollectionChanges) {
  TParamCollectionItem* a = Make("a", PT_INT);
  Make("b", PT_INT)->Value()->SetInt(2);
  TMemoryStream m;
  CompileToStream("a = a + b * 2", m);
  m.SetPosition(0);
  parser.LoadFromStream(m);
  parser.Execute(vars);
  parser.Execute(vars);
  EXPECT_EQ(a->Value()->AsInt(), 8);
  // Replace b by a variable of another kind: the next run sees the new one.
  vars.Remove(vars.Find("b"));
  Make("b", PT_FLOAT)->Value()->SetFloat(0.5L);
  parser.Execute(vars);
  // With b now the float 0.5, b * 2 = 1.0, so a = 8+1 = 9.
  EXPECT_EQ(a->Value()->AsInt(), 9);
  // A local of the current depth hides the global.
  vars.SetCurrentDepth(1);
  TParamCollectionItem* local = vars.Declare("a", PT_INT, PS_LOCAL);
  parser.Execute(vars);
  // The local a starts at 0 and takes 0 + 0.5*2 = 1, while the global keeps 9.
  EXPECT_EQ(local->Value()->AsInt(), 1);
  EXPECT_EQ(a->Value()->AsInt(), 9);
  vars.Remove(vars.Find("b"));
  parser.Execute(vars);
  EXPECT_EQ(parser.LastError(), "\"b\"" + SJ(" 変数がありません"));
}

TEST_F(Expr, InvalidOperationMessage) {
  TMemoryStream m;
  // One operation is written by hand: opcode 30, destination "____0", one integer operand 7.
  // Loading accepts it, and running reports an error that lists the destination, the opcode number
  // and the operand.
  WriteInt(m, 1);
  WriteByte(m, 30);
  WriteString(m, "____0");
  WriteInt(m, 1);
  WriteByte(m, PT_INT);
  WriteInt(m, 7);
  m.SetPosition(0);
  parser.LoadFromStream(m);
  parser.Execute(vars);
  EXPECT_EQ(parser.LastError(), SJ("不正な式") + "\r\n\r\n" + SJ("代入先:") + "____0" + SJ("演算タイプ:") + "30\r\n7");
}

TEST_F(Expr, TruncatedStoredFormsRaiseReadErrors) {
  TMemoryStream m;
  CompileToStream("a = b + 2.5", m);
  // Every proper prefix of a valid stored form must make LoadFromStream throw, never return a
  // partial program.
  for (int64_t cut = 0; cut < m.Size(); ++cut) {
    TReadOnlyMemoryStream part(m.Memory(), cut);
    TVellParser p;
    EXPECT_THROW(p.LoadFromStream(part), Exception) << cut;
  }
  TMemoryStream huge;
  // An operation count of 0x7FFFFFFF with no data after it must throw without reserving room for
  // that many operations.
  WriteInt(huge, 0x7FFFFFFF);
  huge.SetPosition(0);
  EXPECT_THROW(parser.LoadFromStream(huge), Exception);
}

TEST_F(Expr, AssignCopiesTheProgram) {
  Make("a", PT_INT);
  TMemoryStream m;
  CompileToStream("a = 2 + 3", m);
  m.SetPosition(0);
  TVellParser src;
  src.LoadFromStream(m);
  // The copy must run on its own and save the same bytes as its source.
  parser.Assign(src);
  parser.Execute(vars);
  EXPECT_EQ(vars.Find("a")->Value()->AsInt(), 5);
  TMemoryStream a, b;
  src.SaveToStream(a);
  parser.SaveToStream(b);
  EXPECT_EQ(Hex(a), Hex(b));
}

TEST_F(Expr, CompileAndRun) {
  Make("a", PT_INT);
  // Blank text and compile errors give false. Any text that compiles gives true, even when the run
  // then fails.
  EXPECT_FALSE(CompileAndRun(vars, "   "));
  EXPECT_FALSE(CompileAndRun(vars, "a = = 1"));
  EXPECT_TRUE(CompileAndRun(vars, "  a = 3  "));
  EXPECT_EQ(vars.Find("a")->Value()->AsInt(), 3);
  EXPECT_TRUE(CompileAndRun(vars, "a = missing"));  // execution errors do not reach it
}

TEST_F(Expr, Operations) {
  TBuildVellParser b;
  // Each negation compiles as 0 minus its operand. The -2 is emitted first into ____0 and the -3
  // into ____1, then ocMul multiplies ____1 by ____0, and ocTo stores the product into a.
  b.Compile("a = -3 * -2");
  b.CleanUp();
  const auto& ops = b.Operations();
  ASSERT_EQ(ops.size(), 4u);
  EXPECT_EQ(ops[0].opcode, ocMinus);
  EXPECT_EQ(ops[0].dest, "____0");
  EXPECT_EQ(ops[0].operands, (std::vector<std::string>{"0", "2"}));
  EXPECT_EQ(ops[1].operands, (std::vector<std::string>{"0", "3"}));
  EXPECT_EQ(ops[2].opcode, ocMul);
  EXPECT_EQ(ops[2].operands, (std::vector<std::string>{"____1", "____0"}));
  EXPECT_EQ(ops[3].opcode, ocTo);
  EXPECT_EQ(ops[3].dest, "a");
  EXPECT_EQ(OpCodeName(ocComboStr), "ocComboStr");
}

}  // namespace
}  // namespace vell
