/*
 * Runs compiled expressions and converts them to and from their stored form. LoadFromStream,
 * FromStored and Assign rebuild the operation list, and each clears it first, which also marks it
 * unprepared. The first Execute after that calls Prepare, which gives compiler temporaries their
 * run slots and builds the fast program. Execute tries that fast program first. Otherwise it runs
 * each operation through RunOne against a Run, which holds the temporaries made so far. Any error
 * ends the run, is kept in last_error_ and updates a process-wide count of failing programs.
 */
#include "player/core/session.h"
#include "player/params/params_parser.h"
#include "player/params/params_internal.h"
#include "player/params/params_parser_fast.h"
#include "player/params/stored_expr.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "common/vellbase.h"

namespace vell {

// ---------------------------------------------------------------------------------------------
// Evaluator

// A name operand with its binding caches.
struct TVellParser::Operand : public TParamVar {
  using TParamVar::TParamVar;
  // Index of this name's slot in the run's temporary list when the name is a compiler temporary,
  // otherwise -1; Prepare sets it.
  int32_t temp_slot = -1;
  // The variable last found for this name; it is reused while gen still equals the collection's
  // Generation().
  TParamCollectionItem* cached = nullptr;
  // Prepare resets this to 0 together with cached.
  uint64_t gen = 0;
};

// items holds one value per temporary slot and is kept across runs so the values can be reused;
// live marks the slots already made in the current run.
struct TVellParser::Run {
  std::vector<std::unique_ptr<TParamCollectionItem>> items;
  std::vector<uint8_t> live;
};

namespace {
// Programs whose last run stopped on an error.
std::atomic<int64_t> g_failed_programs{0};
}  // namespace

TVellParser::TVellParser() = default;
// Clearing the error takes this program out of the process-wide count of failing programs.
TVellParser::~TVellParser() { SetError(std::string()); }

// The count covers programs whose last_error_ is currently non-empty.
bool TVellParser::AnyLastError() { return g_failed_programs.load(std::memory_order_relaxed) != 0; }

void TVellParser::SetError(std::string message) {
  const bool had = !last_error_.empty();
  // The count changes only when the error state flips: error to none gives -1, none to error gives
  // +1, and one error replaced by another leaves it as it is.
  if (had == message.empty()) g_failed_programs.fetch_add(had ? -1 : 1, std::memory_order_relaxed);
  last_error_ = std::move(message);
}

// last_error_ and spare_result_ are left as they are; prepared_ = false makes the next Execute
// prepare again.
void TVellParser::Clear() {
  ops_.clear();
  result_.reset();
  temp_names_.clear();
  spare_run_.reset();
  fast_.reset();
  prepared_ = false;
}

namespace {
// Makes an empty constant of one of kinds 1-4; any other kind raises EReadError.
std::unique_ptr<TCustomParam> MakeConstant(uint8_t kind) {
  switch (kind) {
    case PT_INT: return std::make_unique<TParamInt>();
    case PT_FLOAT: return std::make_unique<TParamFloat>();
    case PT_BOOL: return std::make_unique<TParamFlag>();
    case PT_STR: return std::make_unique<TParamStr>();
    default: throw EReadError(SJ("内部エラー"));
  }
}
}  // namespace

// Preparation is left to the first Execute.
void TVellParser::LoadFromStream(TStream& s) {
  TStoredExpr stored;
  TArchiveReader a(s, 0);
  Transfer(a, stored);
  FromStored(stored);
}

// Operands of kind PT_NONE become unbound name operands. Kinds not listed fall to the default and
// are read as strings.
void TVellParser::FromStored(TStoredExpr& stored) {
  Clear();
  ops_.reserve(stored.Ops.size());
  for (TStoredOp& src : stored.Ops) {
    auto op = std::make_unique<TOpeData>();
    op->opcode = src.Opcode;
    op->dest = std::move(src.Dest);
    op->func_index = src.Func;
    op->operands.reserve(src.Operands.size());
    for (TStoredOperand& o : src.Operands) {
      std::unique_ptr<TCustomParam> c;
      switch (o.Kind) {
        case PT_NONE: c = std::make_unique<Operand>(o.Text); break;
        case PT_INT: (c = std::make_unique<TParamInt>())->SetInt(o.Int); break;
        // Floats are stored as bytes and converted back to Extended here.
        case PT_FLOAT: (c = std::make_unique<TParamFloat>())->SetFloat(BytesToExtended(o.Real)); break;
        case PT_BOOL: (c = std::make_unique<TParamFlag>())->SetFlag(o.Flag != 0); break;
        default: (c = std::make_unique<TParamStr>())->SetStr(o.Text); break;
      }
      op->operands.push_back(std::move(c));
    }
    ops_.push_back(std::move(op));
  }
}

void TVellParser::SaveToStream(TStream& s) const {
  TStoredExpr stored;
  ToStored(stored);
  TArchiveWriter a(s, 0);
  Transfer(a, stored);
}

// The inverse of FromStored: a name operand is written by its name, so a bound variable's value
// never enters the stored form.
void TVellParser::ToStored(TStoredExpr& stored) const {
  stored.Ops.clear();
  stored.Ops.resize(ops_.size());
  for (size_t i = 0; i < ops_.size(); ++i) {
    const TOpeData& src = *ops_[i];
    TStoredOp& op = stored.Ops[i];
    op.Opcode = src.opcode;
    op.Dest = src.dest;
    op.Func = src.func_index;
    op.Operands.resize(src.operands.size());
    for (size_t k = 0; k < src.operands.size(); ++k) {
      const TCustomParam& p = *src.operands[k];
      TStoredOperand& o = op.Operands[k];
      if (p.IsReference()) {
        o.Kind = PT_NONE;
        o.Text = static_cast<const TParamVar&>(p).Name();
        continue;
      }
      o.Kind = p.Kind();
      switch (o.Kind) {
        case PT_INT: o.Int = p.AsInt(); break;
        case PT_FLOAT: ExtendedToBytes(p.AsFloat(), o.Real); break;
        case PT_BOOL: o.Flag = p.AsFlag() ? 1 : 0; break;
        default: o.Text = p.AsStr(); break;
      }
    }
  }
}

// Builds a deep copy. Name operands come back as fresh, unbound Operands and constants as new
// values. Caches are left for Prepare, because Clear marks this program unprepared.
void TVellParser::Assign(const TVellParser& other) {
  if (&other == this) return;
  Clear();
  for (const auto& src : other.ops_) {
    auto op = std::make_unique<TOpeData>();
    op->opcode = src->opcode;
    op->dest = src->dest;
    op->func_index = src->func_index;
    for (const auto& o : src->operands) {
      if (o->IsReference()) {
        op->operands.push_back(std::make_unique<Operand>(static_cast<const TParamVar&>(*o).Name()));
        continue;
      }
      auto c = MakeConstant(o->Kind());
      switch (o->Kind()) {
        case PT_INT: c->SetInt(o->AsInt()); break;
        case PT_FLOAT: c->SetFloat(o->AsFloat()); break;
        case PT_BOOL: c->SetFlag(o->AsFlag()); break;
        default: c->SetStr(o->AsStr()); break;
      }
      op->operands.push_back(std::move(c));
    }
    ops_.push_back(std::move(op));
  }
}

// Gives every temporary name its slot in the run's temporary list.
void TVellParser::Prepare() {
  // Slots follow the order of first appearance. For example, dest "____1" followed by operand
  // "____2" gives slots 0 and 1, and a later "____1" reuses slot 0.
  temp_names_.clear();
  auto slot_of = [&](const std::string& name) -> int32_t {
    if (!IsTempName(name)) return -1;
    for (size_t i = 0; i < temp_names_.size(); ++i)
      if (temp_names_[i] == name) return static_cast<int32_t>(i);
    temp_names_.push_back(name);
    return static_cast<int32_t>(temp_names_.size() - 1);
  };
  for (auto& op : ops_) {
    op->dest_temp = slot_of(op->dest);
    // Clears the caches left by any earlier preparation.
    op->dest_item = nullptr;
    op->dest_gen = 0;
    op->names.clear();
    for (auto& o : op->operands)
      if (o->IsReference()) {
        auto& v = static_cast<Operand&>(*o);
        op->names.push_back(&v);
        v.temp_slot = slot_of(v.Name());
        v.cached = nullptr;
        v.gen = 0;
      }
  }
  // The slot count may have changed, so the old Run is dropped.
  spare_run_.reset();
  // When the last operation assigns "____arg", Execute copies that temporary out as the run's
  // result.
  yields_arg_ = !ops_.empty() && ops_.back()->opcode == ocTo && ops_.back()->dest == "____arg";
  // For each operation, the slot of each of its name operands in order, or -1; the fast program
  // matches them to those operands.
  std::vector<std::vector<int32_t>> slots(ops_.size());
  for (size_t i = 0; i < ops_.size(); ++i)
    for (TParamVar* name : ops_[i]->names) slots[i].push_back(static_cast<Operand*>(name)->temp_slot);
  if (!fast_) fast_ = std::make_unique<TFastProgram>();
  fast_->Prepare(ops_, slots, static_cast<int32_t>(temp_names_.size()), yields_arg_);
  prepared_ = true;
}

namespace {

// Raises the error for a name that is neither a live temporary nor in the collection.
[[noreturn]] void MissingVariable(const std::string& name) {
  throw Exception("\"" + name + "\"" + SJ(" 変数がありません"));
}

// The message lists the destination, the operation and each operand's text; an operand whose AsStr
// raises leaves a blank line.
[[noreturn]] void BadExpression(const TOpeData& op) {
  std::string m = SJ("不正な式") + "\r\n\r\n" + SJ("代入先:") + op.dest + SJ("演算タイプ:") + OpCodeName(op.opcode);
  for (const auto& o : op.operands) {
    m += "\r\n";
    try {
      m += o->AsStr();
    } catch (const Exception&) {
    }
  }
  throw Exception(m);
}

// Checks only the minimum; extra operands are ignored.
void CheckOperands(const TOpeData& op, size_t n) {
  if (op.operands.size() < n) BadExpression(op);
}

// Resets a reused temporary to what a fresh value of its kind holds.
void ResetValue(TCustomParam& v) {
  // Makes the value a single scalar holding zero, false or an empty string.
  v.MakeScalar();
  v.SetCount(1);
  switch (v.Kind()) {
    case PT_INT: v.SetIntAt(0, 0); break;
    case PT_FLOAT: v.SetFloatAt(0, 0); break;
    case PT_BOOL: v.SetFlagAt(0, false); break;
    default: v.SetStrAt(0, std::string()); break;
  }
}

}  // namespace

// Computes a row-major index with the last subscript varying fastest. For shape 3x4 and subscripts
// [1,2]: k=1 gives index 2 and mul 4; k=0 gives index 2+4*1=6.
void BindElementReference(TParamVar& ref, TParamCollectionItem& target, const std::vector<int32_t>& subscripts) {
  TCustomParam* v = target.Value();
  auto prefix = [&]() {
    std::string m = target.Name() + "[";
    for (size_t i = 0; i < subscripts.size(); ++i) {
      if (i) m += ',';
      m += std::to_string(subscripts[i]);
    }
    return m + "]\r\n";
  };
  int32_t dims = v ? v->DimCount() : 1;
  if (static_cast<int32_t>(subscripts.size()) != dims) throw Exception(prefix() + SJ("添え字が不正です"));
  int64_t index = 0, mul = 1;
  for (size_t k = subscripts.size(); k-- > 0;) {
    index += mul * subscripts[k];
    mul *= v->DimSize(static_cast<int32_t>(k));
    // Far outside any real shape: stop before the arithmetic could overflow.
    if (index > (int64_t{1} << 40) || index < -(int64_t{1} << 40) || mul > (int64_t{1} << 40)) break;
  }
  // A negative index passes this check; the next line only keeps it within int32 range before the
  // cast.
  if (index >= (v ? v->Count() : 1)) throw Exception(prefix() + SJ("要素数を超えています"));
  if (index < INT32_MIN) index = -1;
  ref.BindElement(&target, static_cast<int32_t>(index));
}

// Binds the operands, finds or makes the destination, then computes into it. Execute unbinds the
// name operands after each call.
void TVellParser::RunOne(TParamCollection& vars, Run& run, TOpeData& op) {
  // 1. Bind the name operands.
  for (TParamVar* name : op.names) {
    auto& v = static_cast<Operand&>(*name);
    TParamCollectionItem* item;
    // A temporary already made in this run binds to its own value. Any other name, including a
    // temporary not made yet, is looked up in vars, and the result is cached per generation.
    if (v.temp_slot >= 0 && run.live[static_cast<size_t>(v.temp_slot)]) {
      item = run.items[static_cast<size_t>(v.temp_slot)].get();
    } else {
      if (v.gen != vars.Generation()) {
        v.cached = vars.Find(v.Name());
        v.gen = vars.Generation();
      }
      item = v.cached;
    }
    if (!item) MissingVariable(v.Name());
    v.BindWhole(item);
  }

  // 2./3. The destination, created when it is a temporary of this run not made yet.
  TParamCollectionItem* dest;
  // A temporary destination is made on its first write in a run, with a kind derived from the
  // operation and its operands.
  if (op.dest_temp >= 0) {
    auto slot = static_cast<size_t>(op.dest_temp);
    if (run.live[slot]) {
      dest = run.items[slot].get();
    } else {
      uint8_t kind = PT_INT;
      auto kind_of = [&](size_t i) -> uint8_t {
        CheckOperands(op, i + 1);
        return op.operands[i]->Kind();
      };
      switch (op.opcode) {
        case ocTo: kind = kind_of(0); break;
        case ocPlus:
        case ocMinus:
        case ocMul:
        case ocDiv: {
          uint8_t a = kind_of(0), b = kind_of(1);
          // ocPlus with a string first operand gives a string. Otherwise a float on either side
          // gives a float, so int minus float gives a float. ocMinus with a string first operand
          // gives an int.
          kind = (op.opcode == ocPlus && a == PT_STR) ? PT_STR : (a == PT_FLOAT || b == PT_FLOAT) ? PT_FLOAT : PT_INT;
          break;
        }
        case ocDimTo: kind = PT_NONE; break;
        case ocFunc: {
          ISysFuncTable* table = Session().SysFuncTable;
          TSysFuncInfo info;
          if (!table || !table->FunctionInfo(op.func_index, info)) BadExpression(op);
          kind = info.result_kind;
          // GetProp takes its kind from the property id in the second operand, which must be
          // 0..kLastPropertyId.
          if (op.func_index == kSysFuncGetProp) {
            CheckOperands(op, 2);
            int32_t id = op.operands[1]->AsInt();
            if (id < 0 || id > kLastPropertyId) throw Exception(SJ("GetPropの引数が違います"));
            kind = table->PropertyKind(id);
          }
          // Any result kind above PT_STR is treated as a string.
          if (kind > PT_STR) kind = PT_STR;
          break;
        }
        case ocEqual:
        case ocBig:
        case ocSmall:
        case ocEBig:
        case ocESmall:
        case ocNEqual: kind = PT_BOOL; break;
        case ocComboStr: kind = PT_STR; break;
        case ocMod:
        case ocOr:
        case ocAnd:
        case ocXor:
        case ocShiftL:
        case ocShiftR: kind = PT_INT; break;
        default: BadExpression(op);
      }
      auto& holder = run.items[slot];
      // A holder is made once per slot and then kept; vars_ is set again on each use because a
      // later run may be against another collection.
      if (!holder) {
        holder = std::make_unique<TParamCollectionItem>();
        holder->vars_ = &vars;
        holder->SetName(temp_names_[slot]);
      }
      holder->vars_ = &vars;
      TCustomParam* cur = holder->value_.get();
      // PT_NONE makes a reference temporary; an existing reference object is reused after
      // unbinding. For ocDimTo it is bound to an element of operand 0's target, which step 1
      // bound, using the remaining operands as subscripts.
      if (kind == PT_NONE) {
        if (!cur || !cur->IsReference()) holder->value_ = CreateParam(PT_NONE, &vars);
        auto* ref = static_cast<TParamVar*>(holder->value_.get());
        ref->Unbind();
        ref->SetName(temp_names_[slot]);
        if (op.opcode == ocDimTo) {
          CheckOperands(op, 1);
          auto* base = op.operands[0]->IsReference() ? static_cast<TParamVar*>(op.operands[0].get()) : nullptr;
          if (!base || !base->Target()) BadExpression(op);
          std::vector<int32_t> subs;
          for (size_t k = 1; k < op.operands.size(); ++k) subs.push_back(op.operands[k]->AsInt());
          BindElementReference(*ref, *base->Target(), subs);
        }
      } else if (cur && !cur->IsReference() && cur->Kind() == kind) {
        ResetValue(*cur);
      } else {
        holder->value_ = CreateParam(kind, &vars);
      }
      run.live[slot] = 1;
      dest = holder.get();
    }
  } else {
    // A named destination is looked up once per collection generation.
    if (op.dest_gen != vars.Generation()) {
      op.dest_item = vars.Find(op.dest);
      op.dest_gen = vars.Generation();
    }
    dest = op.dest_item;
    if (!dest) MissingVariable(op.dest);
  }

  // 4. Perform.
  TCustomParam* d = dest->Value();
  if (!d) BadExpression(op);
  auto A = [&]() -> TCustomParam& { return *op.operands[0]; };
  auto B = [&]() -> TCustomParam& { return *op.operands[1]; };
  switch (op.opcode) {
    // The operand is converted to the destination's kind; a destination of any other kind is left
    // unchanged.
    case ocTo:
      CheckOperands(op, 1);
      switch (d->Kind()) {
        case PT_INT: d->SetInt(A().AsInt()); break;
        case PT_FLOAT: d->SetFloat(A().AsFloat()); break;
        case PT_BOOL: d->SetFlag(A().AsFlag()); break;
        case PT_STR: d->SetStr(A().AsStr()); break;
        default: break;
      }
      break;
    case ocPlus:
    case ocMinus:
    case ocMul:
    case ocDiv: {
      CheckOperands(op, 2);
      if (d->Kind() == PT_FLOAT) {
        Extended a = A().AsFloat(), b = B().AsFloat(), r;
        switch (op.opcode) {
          case ocPlus: r = a + b; break;
          case ocMinus: r = a - b; break;
          case ocMul: r = a * b; break;
          default:
            // A float division by zero raises instead of giving an infinity.
            if (b == 0) throw Exception("Division by zero");
            r = a / b;
        }
        d->SetFloat(r);
      } else {
        // Integer arithmetic wraps through uint32, so INT32_MAX+1 gives INT32_MIN. Division is
        // signed and truncates toward zero, and INT32_MIN / -1 raises.
        auto a = static_cast<uint32_t>(A().AsInt()), b = static_cast<uint32_t>(B().AsInt());
        uint32_t r;
        switch (op.opcode) {
          case ocPlus: r = a + b; break;
          case ocMinus: r = a - b; break;
          case ocMul: r = a * b; break;
          default: {
            auto sa = static_cast<int32_t>(a), sb = static_cast<int32_t>(b);
            if (sb == 0) throw Exception("Division by zero");
            if (sa == INT32_MIN && sb == -1) throw Exception("Integer overflow");
            r = static_cast<uint32_t>(sa / sb);
          }
        }
        d->SetInt(static_cast<int32_t>(r));
      }
      break;
    }
    case ocMod: {
      CheckOperands(op, 2);
      int32_t a = A().AsInt(), b = B().AsInt();
      if (b == 0) throw Exception("Division by zero");
      // b == -1 gives 0 directly, which also keeps INT32_MIN % -1 from being evaluated. The sign
      // follows a: -7 % 3 = -1.
      d->SetInt(b == -1 ? 0 : a % b);
      break;
    }
    case ocOr:
      CheckOperands(op, 2);
      d->SetInt(A().AsInt() | B().AsInt());
      break;
    case ocAnd:
      CheckOperands(op, 2);
      d->SetInt(A().AsInt() & B().AsInt());
      break;
    case ocXor:
      CheckOperands(op, 2);
      d->SetInt(A().AsInt() ^ B().AsInt());
      break;
    case ocShiftL:
      CheckOperands(op, 2);
      // The shift count is masked to 0..31, so 1 << 33 gives 2.
      d->SetInt(static_cast<int32_t>(static_cast<uint32_t>(A().AsInt()) << (B().AsInt() & 31)));
      break;
    case ocShiftR:
      CheckOperands(op, 2);
      // The shift is logical on uint32: -1 >> 28 gives 15.
      d->SetInt(static_cast<int32_t>(static_cast<uint32_t>(A().AsInt()) >> (B().AsInt() & 31)));
      break;
    case ocComboStr:
      CheckOperands(op, 2);
      d->SetStr(A().AsStr() + B().AsStr());
      break;
    // The element binding was already made when the temporary was created.
    case ocDimTo: break;
    case ocFunc: {
      ISysFuncTable* table = Session().SysFuncTable;
      if (!table) BadExpression(op);
      // The function writes its result straight into the destination item.
      table->Call(vars, *dest, op.func_index, op.operands);
      break;
    }
    case ocEqual:
    case ocBig:
    case ocSmall:
    case ocEBig:
    case ocESmall:
    case ocNEqual: {
      CheckOperands(op, 2);
      int c;
      // The comparison kind follows the first operand, and the second is converted to it.
      switch (A().Kind()) {
        case PT_STR: {
          std::string a = A().AsStr(), b = B().AsStr();
          int r = a.compare(b);  // std::string compares bytes as unsigned char
          c = r < 0 ? -1 : r > 0 ? 1 : 0;
          break;
        }
        case PT_FLOAT: {
          Extended a = A().AsFloat(), b = B().AsFloat();
          // With NaN (c = 2) only ocNEqual yields true.
          c = a < b ? -1 : a > b ? 1 : (a == b ? 0 : 2);  // 2: unordered (NaN)
          break;
        }
        case PT_BOOL: {
          int a = A().AsFlag() ? 1 : 0, b = B().AsFlag() ? 1 : 0;
          c = a < b ? -1 : a > b ? 1 : 0;
          break;
        }
        default: {
          int32_t a = A().AsInt(), b = B().AsInt();
          c = a < b ? -1 : a > b ? 1 : 0;
        }
      }
      bool r;
      switch (op.opcode) {
        case ocEqual: r = c == 0; break;
        case ocBig: r = c == 1; break;
        case ocSmall: r = c == -1; break;
        case ocEBig: r = c == 1 || c == 0; break;
        case ocESmall: r = c == -1 || c == 0; break;
        default: r = c != 0; break;
      }
      d->SetFlag(r);
      break;
    }
    default: BadExpression(op);
  }
}

namespace {
// Runs nested through system functions (Calc of a text that calls Calc again) end here
// instead of exhausting the stack.
thread_local int g_run_depth = 0;
// Nesting limit for general runs on one thread.
constexpr int kMaxRunDepth = 64;
}  // namespace

// The previous result moves to spare_result_ so the fast path can reuse it. The error is cleared
// before the depth check, so a run refused for depth still ends with an error.
void TVellParser::Execute(TParamCollection& vars) {
  if (result_) spare_result_ = std::move(result_);
  if (!last_error_.empty()) SetError(std::string());
  if (g_run_depth >= kMaxRunDepth) {
    SetError(SJ("スタックエラー"));
    return;
  }
  if (!prepared_) Prepare();
  // The fast path is used only when this program is not already running; kNotHere falls through to
  // the general path. A completed fast run with no integer or flag result leaves no result.
  if (fast_path_ && !running_ && fast_->Possible()) {
    uint8_t kind = PT_NONE;
    int32_t value = 0;
    const char* error = nullptr;
    switch (fast_->Run(vars, error, kind, value)) {
      case TFastProgram::kCompleted:
        if (kind == PT_INT || kind == PT_BOOL) SetFastResult(kind, value);
        return;
      case TFastProgram::kFailed: SetError(error); return;
      case TFastProgram::kNotHere: break;
    }
  }
  // Counts only general runs, which are the ones that can nest through system functions.
  struct DepthGuard {
    DepthGuard() { ++g_run_depth; }
    ~DepthGuard() { --g_run_depth; }
  } depth_guard;
  // A nested run of the same program (through a system function) gets its own temporaries.
  std::unique_ptr<Run> local;
  Run* run;
  bool outer = !running_;
  // The outer run reuses spare_run_. A nested run gets a fresh Run so it does not overwrite
  // temporaries the outer run still uses.
  if (outer) {
    if (!spare_run_) spare_run_ = std::make_unique<Run>();
    run = spare_run_.get();
  } else {
    local = std::make_unique<Run>();
    run = local.get();
  }
  // Holders are kept and every slot is marked not yet made.
  run->items.resize(temp_names_.size());
  run->live.assign(temp_names_.size(), 0);
  running_ = true;
  bool completed = true;
  for (auto& op : ops_) {
    bool ok = true;
    try {
      RunOne(vars, *run, *op);
    } catch (const Exception& e) {
      SetError(e.Message());
      ok = false;
    } catch (const std::exception& e) {
      SetError(e.what());
      ok = false;
    }
    // Unbinding even after an error means no operand keeps pointing into vars once the operation
    // is done.
    for (TParamVar* name : op->names) name->Unbind();
    if (!ok) {
      completed = false;
      break;
    }
  }
  // "____arg" is made by the last operation before it computes; when that operation fails
  // the run has no result rather than the fresh zero.
  if (completed && yields_arg_) {
    int32_t slot = ops_.back()->dest_temp;
    if (slot >= 0 && run->live[static_cast<size_t>(slot)]) {
      TCustomParam* v = run->items[static_cast<size_t>(slot)]->Value();
      uint8_t kind = v ? v->Kind() : PT_NONE;
      // The result is copied into a detached value; if the copy raises, there is no result.
      if (kind >= PT_INT && kind <= PT_STR) {
        try {
          auto copy = CreateParam(kind);
          copy->ConvertFrom(*v);
          result_ = std::move(copy);
        } catch (const std::exception&) {
          result_.reset();
        }
      }
    }
  }
  // The temporaries of this run end here; reference temporaries forget their targets.
  for (size_t i = 0; i < run->items.size(); ++i) {
    if (!run->live[i]) continue;
    run->live[i] = 0;
    TCustomParam* v = run->items[i]->Value();
    if (v && v->IsReference()) static_cast<TParamVar*>(v)->Unbind();
  }
  // An outer run clears running_; a nested run leaves it set because the outer run is still going.
  running_ = !outer;
}

// The result as the general path leaves it (a fresh scalar of the kind), reusing the last
// result's value when it is of that kind.
void TVellParser::SetFastResult(uint8_t kind, int32_t value) {
  // Reuses the last result object when its kind matches; otherwise CreateParam makes a new one.
  std::unique_ptr<TCustomParam> r = std::move(spare_result_);
  if (!r || r->Kind() != kind) r = CreateParam(kind);
  // Results are made by CreateParam: of kind 1 or 3 they are exactly these classes.
  auto set = [](auto* p, auto v) {
    // Makes the value a single scalar item; a flag is stored as 1 or 0, so a value of 5 becomes 1.
    if (!p->TCustomParam::Shape().empty()) p->MakeScalar();
    auto& items = p->Items();
    if (items.size() != 1) items.resize(1);
    items[0] = v;
  };
  if (kind == PT_INT) set(static_cast<TParamInt*>(r.get()), value);
  else set(static_cast<TParamFlag*>(r.get()), static_cast<uint8_t>(value != 0 ? 1 : 0));
  result_ = std::move(r);
}

}  // namespace vell
