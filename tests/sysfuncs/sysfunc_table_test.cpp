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
