// Runs expression texts through the real compiler and evaluator with the dispatcher
// installed, so that each case exercises the path a scenario takes.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/bigstreams.h"
#include "player/params/params.h"
#include "player/params/params_parser.h"
#include "player/params/sysfuncs.h"

namespace vell {

// Expression cases are written in UTF-8 and run as Shift-JIS.
inline std::string J(const std::string& utf8) { return Utf8ToSjis(utf8); }

struct EvalCase {
  const char* expr;  // UTF-8
  const char* want;  // UTF-8; "<none>" for no result
};

class SysFuncTest : public ::testing::Test {
 protected:
  SysFuncTest() { SetSysFuncTable(&man); }
  ~SysFuncTest() override { SetSysFuncTable(nullptr); }

  // The expression's result as text; "<none>" when it has none (an assignment, or a run
  // that an error stopped: the message is then in error).
  std::string Eval(const std::string& utf8) {
    TMemoryStream m;
    CompileToStream(J(utf8), m);
    m.Seek(0, SeekOrigin::Begin);
    TVellParser p;
    p.LoadFromStream(m);
    p.Execute(vars);
    error = p.LastError();
    return p.Result() ? p.Result()->AsStr() : std::string("<none>");
  }

  void Check(std::initializer_list<EvalCase> cases) {
    for (const auto& c : cases) {
      EXPECT_EQ(SjisToUtf8(Eval(c.expr)), c.want) << c.expr << "   error: " << SjisToUtf8(error);
    }
  }

  TCustomParam& Var(const std::string& name, uint8_t kind) {
    TParamCollectionItem* item = vars.Declare(name, kind, PS_GLOBAL);
    return *item->Value();
  }
  TCustomParam& Get(const std::string& name) { return *vars.Find(name)->Value(); }

  TParamCollection vars;
  TSysFuncMan man;
  std::string error;
};

}  // namespace vell
