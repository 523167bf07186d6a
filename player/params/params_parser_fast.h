// The evaluator's fast path: a compiled program of integer and flag operations run over a flat
// array of registers, its variable operands bound once per state of the collection. It runs
// the programs that loops and counters are made of (assignments, arithmetic, bit operations,
// comparisons over integer and flag variables and constants) with exactly the effects of the
// general evaluator; anything else (functions, subscripts, floats, texts, system variables)
// is left to the general evaluator.
#pragma once

#include <cstdint>
#include <type_traits>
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

// Run is defined here so that the evaluator's caller compiles it in place: loops run it once
// a command.
namespace fast_detail {

// The value as the general evaluator reads it whole: element 0, or zero without elements; a
// flag reads as 0 or 1.
[[gnu::always_inline]] inline int32_t ReadFastOperand(const TFastProgram::Operand& o, const int32_t* regs) {
  switch (o.src) {
    case TFastProgram::kConst: return o.k;
    case TFastProgram::kReg: return regs[o.k];
    case TFastProgram::kIntVar: {
      const auto& it = static_cast<const TParamInt*>(o.var)->Items();
      return it.empty() ? 0 : it[0];
    }
    default: {
      const auto& it = static_cast<const TParamFlag*>(o.var)->Items();
      return !it.empty() && it[0] != 0 ? 1 : 0;
    }
  }
}

// A plain scalar takes the value in place; a shaped or emptied value goes through its own
// setter, which makes it scalar first.
template <class P, class T>
inline void StoreFastScalar(TCustomParam* var, T v) {
  auto* p = static_cast<P*>(var);
  auto& it = p->Items();
  if (!it.empty() && p->TCustomParam::Shape().empty()) {
    it[0] = v;
  } else if constexpr (std::is_same_v<T, int32_t>) {
    p->P::SetInt(v);
  } else {
    p->P::SetFlag(v != 0);
  }
}

}  // namespace fast_detail

[[gnu::always_inline]] inline TFastProgram::Outcome TFastProgram::Run(TParamCollection& vars, const char*& error, uint8_t& result_kind,
                                               int32_t& result) {
  if (!possible_) return kNotHere;
  if (vars.Generation() != gen_ || &vars != bound_vars_) {
    bound_ok_ = Bind(vars);
    gen_ = vars.Generation();
    bound_vars_ = &vars;
  }
  // A variable's value is replaced only through its item, which moves the generation on.
  if (!bound_ok_) return kNotHere;
  int32_t* regs = regs_.data();
  for (const Op& op : code_) {
    const int32_t a = fast_detail::ReadFastOperand(op.a, regs);
    int32_t r;
    switch (op.opcode) {
      case ocTo: r = a; break;
      case ocPlus: r = static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(fast_detail::ReadFastOperand(op.b, regs))); break;
      case ocMinus: r = static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(fast_detail::ReadFastOperand(op.b, regs))); break;
      case ocMul: r = static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(fast_detail::ReadFastOperand(op.b, regs))); break;
      case ocDiv: {
        const int32_t b = fast_detail::ReadFastOperand(op.b, regs);
        if (b == 0) {
          error = "Division by zero";
          return kFailed;
        }
        if (a == INT32_MIN && b == -1) {
          error = "Integer overflow";
          return kFailed;
        }
        r = a / b;
        break;
      }
      case ocMod: {
        const int32_t b = fast_detail::ReadFastOperand(op.b, regs);
        if (b == 0) {
          error = "Division by zero";
          return kFailed;
        }
        r = b == -1 ? 0 : a % b;
        break;
      }
      case ocOr: r = a | fast_detail::ReadFastOperand(op.b, regs); break;
      case ocAnd: r = a & fast_detail::ReadFastOperand(op.b, regs); break;
      case ocXor: r = a ^ fast_detail::ReadFastOperand(op.b, regs); break;
      case ocShiftL: r = static_cast<int32_t>(static_cast<uint32_t>(a) << (fast_detail::ReadFastOperand(op.b, regs) & 31)); break;
      case ocShiftR: r = static_cast<int32_t>(static_cast<uint32_t>(a) >> (fast_detail::ReadFastOperand(op.b, regs) & 31)); break;
      default: {
        // Comparisons: by the first operand's kind; a flag compares with the other as a flag.
        int32_t b = fast_detail::ReadFastOperand(op.b, regs);
        if (op.flag_compare) b = b != 0 ? 1 : 0;
        switch (op.opcode) {
          case ocEqual: r = a == b; break;
          case ocBig: r = a > b; break;
          case ocSmall: r = a < b; break;
          case ocEBig: r = a >= b; break;
          case ocESmall: r = a <= b; break;
          default: r = a != b; break;
        }
      }
    }
    switch (op.dest.src) {
      case kReg: regs[op.dest.k] = op.dest_flag ? (r != 0 ? 1 : 0) : r; break;
      case kIntVar: fast_detail::StoreFastScalar<TParamInt>(op.dest.var, r); break;
      default: fast_detail::StoreFastScalar<TParamFlag>(op.dest.var, static_cast<uint8_t>(r != 0 ? 1 : 0)); break;
    }
  }
  if (result_reg_ >= 0) {
    result_kind = reg_kind_[static_cast<size_t>(result_reg_)];
    result = regs[result_reg_];
  } else {
    result_kind = PT_NONE;
  }
  return kCompleted;
}

}  // namespace vell
