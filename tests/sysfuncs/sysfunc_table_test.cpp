#include <set>

#include "sysfunc_fixture.h"

namespace vell {
namespace {

TEST(SysFuncTable, RowsAreCompleteAndNamesUnique) {
  TSysFuncMan man;
  std::set<std::string> names;
  for (int i = 0; i < kSysFuncCount; ++i) {
    TSysFuncInfo info;
    ASSERT_TRUE(man.FunctionInfo(i, info)) << i;
    EXPECT_TRUE(names.insert(info.name).second) << info.name;
    EXPECT_EQ(man.FindFunction(info.name), i);
    EXPECT_TRUE(info.result_kind >= PT_INT && info.result_kind <= PT_STR) << i;
    EXPECT_TRUE(info.max_args == -1 || info.max_args >= info.min_args) << i;
  }
  TSysFuncInfo info;
  EXPECT_FALSE(man.FunctionInfo(kSysFuncCount, info));
  EXPECT_FALSE(man.FunctionInfo(-1, info));
  EXPECT_EQ(man.FindFunction("intToStr"), -1);  // names are case-sensitive
  EXPECT_EQ(man.FindFunction(""), -1);
}

TEST(SysFuncTable, RowsThatCompiledExpressionsDependOn) {
  struct Row { int number; const char* name; int min, max; uint8_t kind; } rows[] = {
      {0, "IntToStr", 1, 2, PT_STR},        {2, "GetProp", 2, 2, PT_STR},
      {21, "SetArray", 2, -1, PT_INT},       {53, "DecodeDate", 4, 4, PT_INT},
      {83, "StringReplace", 3, 5, PT_STR},   {91, "DBInsert", 0, -1, PT_BOOL},
      {95, "DBGetFloat", 1, 1, PT_FLOAT},    {134, "ListSaveCaption", 0, 2, PT_INT},
      {136, "Calc", 1, 1, PT_BOOL},          {155, "PushVar", 1, -1, PT_BOOL},
      {156, "PopVar", 0, 0, PT_BOOL},        {160, "DBGetTable", 2, 3, PT_BOOL},
  };
  for (const auto& r : rows) {
    const TSysFuncRow* row = SysFuncRow(r.number);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->name, r.name);
    EXPECT_EQ(row->min_args, r.min) << r.name;
    EXPECT_EQ(row->max_args, r.max) << r.name;
    EXPECT_EQ(row->result_kind, r.kind) << r.name;
  }
}

// A stored expression read from a damaged page can carry fewer operands than a row needs,
// or a row number past the table: the call fails or does nothing, never reads past the list.
TEST_F(SysFuncTest, DamagedCallsFailCleanly) {
  TParamCollectionItem* dest = vars.Add(PT_STR);
  dest->SetName("____0");
  TParamList none;
  for (int i = 0; i < kSysFuncCount; ++i) {
    // Data-table rows go to the table manager whole; none is registered here.
    const bool table_row = (i >= SF_DBCreateTable && i <= SF_DBClearRecord) || i >= SF_DBGetTableCount;
    if (SysFuncRow(i)->min_args == 0 || table_row) continue;
    EXPECT_THROW(man.Call(vars, *dest, i, none), Exception) << SysFuncRow(i)->name;
  }
  EXPECT_NO_THROW(man.Call(vars, *dest, 200, none));
  EXPECT_NO_THROW(man.Call(vars, *dest, -1, none));
  EXPECT_EQ(dest->Value()->AsStr(), "");
}

TEST_F(SysFuncTest, CompilerRefusesWrongNamesAndCounts) {
  TMemoryStream m;
  EXPECT_THROW(CompileToStream("x = Copy(\"a\")", m), Exception);
  EXPECT_THROW(CompileToStream("x = copy(\"a\", 1)", m), Exception);
  EXPECT_NO_THROW(CompileToStream("x = SetArray(a, 1, 2, 3, 4, 5)", m));
}

}  // namespace
}  // namespace vell

namespace vell {
namespace {

// Every row, called with every combination of up to three extreme arguments (huge and
// negative numbers, a cut-off lead byte, variables of each kind and a name that binds to
// nothing), computes something or raises Exception; nothing else escapes.
TEST_F(SysFuncTest, EveryRowSurvivesExtremeArguments) {
  const char* names[] = {"a", "s", "f", "arr"};
  const uint8_t kinds[] = {PT_INT, PT_STR, PT_FLOAT, PT_STR};
  for (int i = 0; i < 4; ++i) Var(names[i], kinds[i]);
  auto reset = [&] {
    // Lists grown without a shape keep their count when a scalar is stored: shape them back.
    for (const char* n : names) Get(n).SetShape({1});
    Get("a").SetInt(3);
    Get("s").SetStr("x,y");
    Get("f").SetFloat(2.5);
    Get("arr").SetStr("");  // inserting a variable into itself doubles it: start afresh
    Get("arr").SetShape({3, 2});
    while (vars.VarStackSize() > 0) vars.PopVar();
  };
  auto make = [&](int which) -> std::unique_ptr<TCustomParam> {
    static const int32_t ints[] = {INT32_MIN, -1, 0, 1, INT32_MAX};
    if (which < 5) {
      auto v = CreateParam(PT_INT);
      v->SetInt(ints[which]);
      return v;
    }
    if (which == 5) {
      auto v = CreateParam(PT_STR);
      v->SetStr("\x82\xA0" "a\x82");
      return v;
    }
    if (which == 6) {
      auto v = CreateParam(PT_FLOAT);
      v->SetFloat(-1e300L);
      return v;
    }
    auto ref = std::make_unique<TParamVar>(which == 7 ? "arr" : which == 8 ? "f" : "nothing");
    ref->BindWhole(vars.Find(ref->Name()));
    return ref;
  };
  constexpr int kChoices = 10;
  for (int number = 0; number < kSysFuncCount; ++number) {
    TParamCollectionItem* dest = vars.Add(SysFuncRow(number)->result_kind);
    dest->SetName("____0");
    for (int argc = 0; argc <= 3; ++argc) {
      int combos = 1;
      for (int k = 0; k < argc; ++k) combos *= kChoices;
      for (int combo = 0; combo < combos; ++combo) {
        TParamList args;
        for (int k = 0, rest = combo; k < argc; ++k, rest /= kChoices) args.push_back(make(rest % kChoices));
        reset();
        try {
          man.Call(vars, *dest, number, args);
        } catch (const Exception&) {
        }
      }
    }
    vars.Remove(dest);
  }
  EXPECT_EQ(Get("arr").Count(), 6);
}

}  // namespace
}  // namespace vell
