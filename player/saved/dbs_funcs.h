// The DB rows of the system-function table (DBCreateTable ... DBGetTable), answered by a table
// manager.
#pragma once

#include "player/params/sysfuncs.h"
#include "player/saved/dbs.h"

namespace vell {

class TDBSysTables : public ISysTables {
 public:
  explicit TDBSysTables(TDBManager& man) : man_(man) {}
  void Call(int number, TCustomParam& dest, const TParamList& args) override;

 private:
  TDBManager& man_;
};

}  // namespace vell
