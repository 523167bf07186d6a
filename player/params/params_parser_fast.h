// The evaluator's fast path: a compiled program of integer and flag operations run over a flat
// array of registers, its variable operands bound once per state of the collection. It runs
// the programs that loops and counters are made of (assignments, arithmetic, bit operations,
// comparisons over integer and flag variables and constants) with exactly the effects of the
// general evaluator; anything else (functions, subscripts, floats, texts, system variables)
// is left to the general evaluator.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "player/params/params.h"
#include "player/params/params_parser.h"

namespace vell {

class TFastProgram {
 public:
  // Where an operand comes from or a result goes.
  enum : uint8_t { kConst, kReg, kIntVar, kFlagVar };
  struct Operand {
    uint8_t src = kConst;
    int32_t k = 0;               // kConst: the value (flags as 0/1); kReg: the register
    TCustomParam* var = nullptr; // kIntVar, kFlagVar
  };
  struct Op {
    uint8_t opcode = ocNone;
    bool flag_compare = false;  // a comparison whose first operand is a flag
    Operand a, b;
    Operand dest;  // kReg, kIntVar or kFlagVar
    bool dest_flag = false;  // kReg of flag kind (holds 0 or 1)
  };

  // Checks once what does not depend on the variables: the operations, operand counts and
  // constant kinds, and that every temporary is made before it is read. temp_slots gives each
  // operation's name operands their temporary slot (-1: a variable), in order.
  void Prepare(const std::vector<std::unique_ptr<TOpeData>>& ops, const std::vector<std::vector<int32_t>>& temp_slots,
               int32_t temp_count, bool yields_arg);
  bool Possible() const { return possible_; }

  enum Outcome { kNotHere, kCompleted, kFailed };
  // Runs against vars when the program can (kNotHere, with nothing changed, when it cannot).
  // kFailed: error holds the message and the effects of the operations before stay.
  // On kCompleted with a result, result_kind is PT_INT or PT_BOOL and result its value.
  Outcome Run(TParamCollection& vars, const char*& error, uint8_t& result_kind, int32_t& result);

 private:
  bool Bind(TParamCollection& vars);

  // What Prepare keeps of each operation: names stay names until bound.
  struct Source {
    uint8_t kind = PT_INT;  // constants
    int32_t value = 0;
    int32_t temp = -1;      // a temporary slot
    const std::string* name = nullptr;  // a variable
  };
  struct Plan {
    uint8_t opcode = ocNone;
    Source a, b;
    int32_t dest_temp = -1;
    const std::string* dest_name = nullptr;
  };
  std::vector<Plan> plan_;
  std::vector<Op> ops_;   // one per operation, bound
  std::vector<Op> code_;  // what runs: ops_ with single-use temporaries folded into their reader
  std::vector<int32_t> reads_, writes_;  // per temporary, in the whole program
  std::vector<int32_t> regs_;
  std::vector<uint8_t> reg_kind_;
  int32_t result_reg_ = -1;
  uint64_t gen_ = 0;     // the collection state bound to (0: none)
  const TParamCollection* bound_vars_ = nullptr;
  bool bound_ok_ = false;  // whether the state bound to runs here
  bool possible_ = false;
};

}  // namespace vell
