// Expressions: the compiler from text to three-address operations, the stored form, and the
// evaluator that runs a compiled expression against the variable collection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/bigstreams.h"
#include "player/params/params.h"

namespace vell {

// Operation codes (a byte in the stored form).
constexpr uint8_t ocNone = 0;
constexpr uint8_t ocTo = 1;
constexpr uint8_t ocPlus = 2;
constexpr uint8_t ocMinus = 3;
constexpr uint8_t ocMul = 4;
constexpr uint8_t ocDiv = 5;
constexpr uint8_t ocMod = 6;
constexpr uint8_t ocOr = 7;
constexpr uint8_t ocAnd = 8;
constexpr uint8_t ocXor = 9;
constexpr uint8_t ocDimTo = 10;
constexpr uint8_t ocFunc = 11;
constexpr uint8_t ocEqual = 12;
constexpr uint8_t ocBig = 13;
constexpr uint8_t ocSmall = 14;
constexpr uint8_t ocEBig = 15;
constexpr uint8_t ocESmall = 16;
constexpr uint8_t ocShiftL = 17;
constexpr uint8_t ocShiftR = 18;
constexpr uint8_t ocComboStr = 19;
constexpr uint8_t ocNEqual = 20;
// "ocPlus" etc.; codes without a name give their number.
std::string OpCodeName(uint8_t code);

// The operands of one operation: constants (kinds 1-4) and name references (TParamVar).
using TParamList = std::vector<std::unique_ptr<TCustomParam>>;

// One row of the system-function table.
struct TStoredExpr;

struct TSysFuncInfo {
  std::string name;
  int32_t min_args = 0;
  int32_t max_args = -1;  // -1: no maximum
  uint8_t result_kind = PT_INT;
};

// The system-function table as the compiler and the evaluator see it. The function module
// implements it; the program installs its one instance with SetSysFuncTable before compiling
// or running expressions that call functions.
class ISysFuncTable {
 public:
  virtual ~ISysFuncTable() = default;
  // Row number of the function with exactly this name (case-sensitive), or -1.
  virtual int32_t FindFunction(std::string_view name) const = 0;
  // Fills info for a row; false when the row does not exist.
  virtual bool FunctionInfo(int32_t index, TSysFuncInfo& info) const = 0;
  // Computes the function into dest (an evaluator temporary of the row's result kind, or of
  // the property's kind for GetProp). args: constants and name references bound to their
  // variables. Errors raise and end the evaluation silently.
  virtual void Call(TParamCollection& vars, TParamCollectionItem& dest, int32_t index,
                    const TParamList& args) = 0;
  // Kind of a property id 0..kLastPropertyId, the result kind of GetProp (the display layer
  // knows it; without it every property reads as a string, the row's default).
  virtual uint8_t PropertyKind(int32_t property_id) const {
    (void)property_id;
    return PT_STR;
  }
};
void SetSysFuncTable(ISysFuncTable* table);
ISysFuncTable* GetSysFuncTable();

// Row number of GetProp, whose result kind is that of the property asked for.
constexpr int32_t kSysFuncGetProp = 2;
// Property ids run 0..kLastPropertyId (each carries an expression in a component command).
constexpr int32_t kLastPropertyId = 164;
constexpr int32_t kPropertyCount = kLastPropertyId + 1;

// One operation under construction.
struct TBuildOpeData {
  uint8_t opcode = ocNone;
  std::string dest;
  std::vector<std::string> operands;  // for ocFunc the first is the function name
};

// The compiler. Compile may be called for several texts in turn; WriteTo writes them all.
class TBuildVellParser {
 public:
  // Raises "構文エラー", "配列の添え字が不正です".
  void Compile(const std::string& text);
  // Clean-up pass, then the stored form. Raises "\"%s\" 関数名がありません" and
  // "%s 引数の数が不正です".
  void WriteTo(TStream& s);
  void Clear();
  const std::vector<TBuildOpeData>& Operations() const { return ops_; }
  // Removes copies between temporaries (done by WriteTo).
  void CleanUp();

 private:
  std::string NewTemp();
  std::string NewRefTemp();
  void CompileText(std::string text, int depth);
  std::string ProcessArgument(std::string arg, int depth);
  void CompileFlat(const std::string& text);
  std::vector<TBuildOpeData> ops_;
  int32_t counter_ = 0;
};

// One executable operation.
struct TOpeData {
  uint8_t opcode = ocNone;
  std::string dest;
  uint8_t func_index = 0;
  TParamList operands;
  // Evaluator caches (not part of the stored form).
  int32_t dest_temp = -1;  // run temporary slot of dest, or -1
  std::vector<TParamVar*> names;  // the name operands, in order
  TParamCollectionItem* dest_item = nullptr;
  uint64_t dest_gen = 0;
};

class TFastProgram;

// A compiled expression.
class TVellParser {
 public:
  TVellParser();
  ~TVellParser();
  TVellParser(const TVellParser&) = delete;
  TVellParser& operator=(const TVellParser&) = delete;

  // Raises EReadError (or the shape message) on a truncated or corrupt stream.
  void LoadFromStream(TStream& s);
  void SaveToStream(TStream& s) const;
  // The stored form (player/params/stored_expr.h) without a stream; FromStored moves the
  // operands' texts out of stored.
  void FromStored(TStoredExpr& stored);
  void ToStored(TStoredExpr& stored) const;
  void Assign(const TVellParser& other);
  void Clear();
  // Runs the operations against vars; errors stop the run silently.
  void Execute(TParamCollection& vars);
  // The result of the last run (a detached value of kind 1-4), or nullptr.
  TCustomParam* Result() const { return result_.get(); }
  std::unique_ptr<TCustomParam> TakeResult() { return std::move(result_); }
  const std::vector<std::unique_ptr<TOpeData>>& Operations() const { return ops_; }
  int32_t Count() const { return static_cast<int32_t>(ops_.size()); }
  // The message of the error that stopped the last run ("" when it completed).
  const std::string& LastError() const { return last_error_; }
  // False when no program's last run stopped on an error (nothing to look for).
  static bool AnyLastError();
  // Integer and flag programs run on a fast path with the same effects; off, every run takes
  // the general one (tests compare the two).
  void SetFastPath(bool on) { fast_path_ = on; }

 private:
  struct Run;
  struct Operand;
  void Prepare();
  void RunOne(TParamCollection& vars, Run& run, TOpeData& op);
  void SetFastResult(uint8_t kind, int32_t value);
  void SetError(std::string message);
  std::vector<std::unique_ptr<TOpeData>> ops_;
  std::unique_ptr<TCustomParam> result_;
  std::vector<std::string> temp_names_;  // run temporary slots
  std::unique_ptr<Run> spare_run_;        // reused by runs that are not nested
  bool running_ = false;
  bool prepared_ = false;
  bool yields_arg_ = false;  // the last operation assigns "____arg"
  bool fast_path_ = true;
  std::string last_error_;
  std::unique_ptr<TFastProgram> fast_;
  std::unique_ptr<TCustomParam> spare_result_;  // the last result, reused by the fast path
};

// Trims the text, compiles, writes, loads and runs it; true when it compiled and ran.
bool CompileAndRun(TParamCollection& vars, const std::string& text);
// The same, handing back the result of the run (nullptr when none).
bool CompileAndRun(TParamCollection& vars, const std::string& text,
                   std::unique_ptr<TCustomParam>* result);
// The same, telling also whether the run went through to its end (false when an error stopped
// it, or it never started).
bool CompileAndRun(TParamCollection& vars, const std::string& text, std::unique_ptr<TCustomParam>* result,
                   bool* ran_through);

// Compiles one text to its stored form (raises the compile errors).
void CompileToStream(const std::string& text, TStream& s);

// Binds an element reference: target found by name, subscripts checked against the shape
// ("name[1,2]\r\n添え字が不正です" / "...要素数を超えています").
void BindElementReference(TParamVar& ref, TParamCollectionItem& target,
                          const std::vector<int32_t>& subscripts);

}  // namespace vell
