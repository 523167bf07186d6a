#include "player/params/params_parser_fast.h"

#include <type_traits>
#include <typeinfo>

namespace vell {

namespace {

// Operand count each supported operation needs exactly (0: not run here).
int32_t OperandsOf(uint8_t opcode) {
  switch (opcode) {
    case ocTo: return 1;
    case ocPlus:
    case ocMinus:
    case ocMul:
    case ocDiv:
    case ocMod:
    case ocOr:
    case ocAnd:
    case ocXor:
    case ocShiftL:
    case ocShiftR:
    case ocEqual:
    case ocBig:
    case ocSmall:
    case ocEBig:
    case ocESmall:
    case ocNEqual: return 2;
    default: return 0;
  }
}

bool IsComparison(uint8_t opcode) {
  return opcode == ocEqual || opcode == ocBig || opcode == ocSmall || opcode == ocEBig || opcode == ocESmall ||
         opcode == ocNEqual;
}

}  // namespace

void TFastProgram::Prepare(const std::vector<std::unique_ptr<TOpeData>>& ops,
                           const std::vector<std::vector<int32_t>>& temp_slots, int32_t temp_count, bool yields_arg) {
  possible_ = false;
  plan_.clear();
  code_.clear();
  gen_ = 0;
  bound_vars_ = nullptr;
  bound_ok_ = false;
  result_reg_ = -1;
  if (ops.empty()) return;
  std::vector<uint8_t> made(static_cast<size_t>(temp_count), 0);
  reads_.assign(static_cast<size_t>(temp_count), 0);
  writes_.assign(static_cast<size_t>(temp_count), 0);
  plan_.reserve(ops.size());
  for (size_t i = 0; i < ops.size(); ++i) {
    const TOpeData& op = *ops[i];
    const int32_t n = OperandsOf(op.opcode);
    if (n == 0 || static_cast<int32_t>(op.operands.size()) != n) return;
    Plan p;
    p.opcode = op.opcode;
    size_t name_at = 0;
    for (int32_t k = 0; k < n; ++k) {
      const TCustomParam& o = *op.operands[static_cast<size_t>(k)];
      Source s;
      if (o.IsReference()) {
        int32_t slot = name_at < temp_slots[i].size() ? temp_slots[i][name_at] : -1;
        ++name_at;
        if (slot >= 0) {
          // A temporary read before it is made is looked up as a variable by the general
          // evaluator (and not found): leave such programs to it.
          if (!made[static_cast<size_t>(slot)]) return;
          s.temp = slot;
          ++reads_[static_cast<size_t>(slot)];
        } else {
          s.name = &static_cast<const TParamVar&>(o).Name();
        }
      } else if (o.Kind() == PT_INT || o.Kind() == PT_BOOL) {
        s.kind = o.Kind();
        s.value = o.AsInt();
      } else {
        return;
      }
      (k == 0 ? p.a : p.b) = s;
    }
    if (op.dest_temp >= 0) {
      p.dest_temp = op.dest_temp;
      made[static_cast<size_t>(op.dest_temp)] = 1;
      ++writes_[static_cast<size_t>(op.dest_temp)];
    } else {
      p.dest_name = &op.dest;
    }
    plan_.push_back(p);
  }
  if (yields_arg) result_reg_ = ops.back()->dest_temp;
  regs_.assign(static_cast<size_t>(temp_count), 0);
  reg_kind_.assign(static_cast<size_t>(temp_count), PT_NONE);
  ops_.resize(plan_.size());
  possible_ = true;
}

bool TFastProgram::Bind(TParamCollection& vars) {
  std::fill(reg_kind_.begin(), reg_kind_.end(), PT_NONE);
  // A variable runs here when its value is exactly a plain integer or flag.
  auto bind_var = [&](const std::string& name, Operand& o, uint8_t& kind) -> bool {
    TParamCollectionItem* item = vars.Find(name);
    if (!item) return false;
    TCustomParam* v = item->Value();
    if (!v) return false;
    if (typeid(*v) == typeid(TParamInt)) {
      o.src = kIntVar;
      kind = PT_INT;
    } else if (typeid(*v) == typeid(TParamFlag)) {
      o.src = kFlagVar;
      kind = PT_BOOL;
    } else {
      return false;
    }
    o.var = v;
    return true;
  };
  auto bind_source = [&](const Source& s, Operand& o, uint8_t& kind) -> bool {
    if (s.name) return bind_var(*s.name, o, kind);
    if (s.temp >= 0) {
      o.src = kReg;
      o.k = s.temp;
      kind = reg_kind_[static_cast<size_t>(s.temp)];
      return true;
    }
    o.src = kConst;
    o.k = s.kind == PT_BOOL ? (s.value != 0 ? 1 : 0) : s.value;
    kind = s.kind;
    return true;
  };
  for (size_t i = 0; i < plan_.size(); ++i) {
    const Plan& p = plan_[i];
    Op& op = ops_[i];
    op = Op();
    op.opcode = p.opcode;
    uint8_t ka = PT_INT, kb = PT_INT;
    if (!bind_source(p.a, op.a, ka)) return false;
    if (OperandsOf(p.opcode) == 2 && !bind_source(p.b, op.b, kb)) return false;
    op.flag_compare = IsComparison(p.opcode) && ka == PT_BOOL;
    if (p.dest_temp >= 0) {
      auto slot = static_cast<size_t>(p.dest_temp);
      // A temporary takes its kind when it is first made in a run, as the general evaluator
      // makes it.
      if (reg_kind_[slot] == PT_NONE)
        reg_kind_[slot] = p.opcode == ocTo ? ka : IsComparison(p.opcode) ? PT_BOOL : PT_INT;
      op.dest.src = kReg;
      op.dest.k = p.dest_temp;
      op.dest_flag = reg_kind_[slot] == PT_BOOL;
    } else {
      uint8_t kd;
      if (!bind_var(*p.dest_name, op.dest, kd)) return false;
    }
  }
  // "t = a op b" then "d = t", t written and read only there: "d = a op b". The value d
  // receives is the same: t holds the result unchanged (a comparison's 0 or 1, or any integer
  // in an integer temporary), and d converts it as it would have converted t's.
  code_.clear();
  for (size_t i = 0; i < ops_.size(); ++i) {
    Op op = ops_[i];
    if (i + 1 < ops_.size() && op.dest.src == kReg) {
      const Op& next = ops_[i + 1];
      const auto t = static_cast<size_t>(op.dest.k);
      if (next.opcode == ocTo && next.a.src == kReg && next.a.k == op.dest.k && reads_[t] == 1 && writes_[t] == 1 &&
          op.dest.k != result_reg_) {
        op.dest = next.dest;
        op.dest_flag = next.dest_flag;
        code_.push_back(op);
        ++i;
        continue;
      }
    }
    code_.push_back(op);
  }
  return true;
}

}  // namespace vell
