/*
 * Holds the system-function table and routes each call to its handler group. Callers resolve a
 * name to an index with FindFunction and can read its arity and result kind through FunctionInfo.
 * Call then builds a Ctx over the variables, the destination value and the argument list, and
 * switches on the index to CallString, CallNumber, CallDate, CallVariable, CallObject, the table
 * handler or CallSystem. Ctx helpers read arguments and resolve variable references, throwing when
 * a required argument or variable is absent. A replaceable ISysRandom supplies random draws and
 * falls back to a clock-seeded Mersenne Twister.
 */
#include "player/params/sysfuncs.h"

#include <chrono>
#include <random>

#include "player/params/sysfunc_internal.h"

namespace vell {
namespace {

// Indexed by function number, so row i must match SF_ constant i. Each row holds the name, minimum
// and maximum argument counts, and result kind, the fields FunctionInfo copies out. A maximum of
// -1 appears on rows such as SetArray and PushVar, whose handlers loop up to Argc().
constexpr TSysFuncRow kRows[kSysFuncCount] = {
    {"IntToStr", 1, 2, PT_STR},  // 0
    {"IntToHex", 2, 2, PT_STR},  // 1
    {"GetProp", 2, 2, PT_STR},  // 2
    {"SetProp", 3, 3, PT_STR},  // 3
    {"GetArraySize", 1, 2, PT_INT},  // 4
    {"Length", 1, 1, PT_INT},  // 5
    {"JLength", 1, 1, PT_INT},  // 6
    {"Copy", 2, 3, PT_STR},  // 7
    {"JCopy", 2, 3, PT_STR},  // 8
    {"Delete", 2, 3, PT_STR},  // 9
    {"JDelete", 2, 3, PT_STR},  // 10
    {"Insert", 3, 3, PT_STR},  // 11
    {"JInsert", 3, 3, PT_STR},  // 12
    {"CompareStr", 2, 2, PT_INT},  // 13
    {"CompareText", 2, 2, PT_INT},  // 14
    {"Pos", 2, 2, PT_INT},  // 15
    {"JPos", 2, 2, PT_INT},  // 16
    {"Trim", 1, 1, PT_STR},  // 17
    {"JTrim", 1, 1, PT_STR},  // 18
    {"Exists", 1, 1, PT_BOOL},  // 19
    {"Not", 1, 1, PT_BOOL},  // 20
    {"SetArray", 2, -1, PT_INT},  // 21
    {"FillMem", 2, 2, PT_INT},  // 22
    {"CopyMem", 2, 2, PT_INT},  // 23
    {"GetCheck", 2, 2, PT_BOOL},  // 24
    {"SetCheck", 3, 3, PT_INT},  // 25
    {"Random", 1, 1, PT_INT},  // 26
    {"GetSaveCaption", 1, 1, PT_STR},  // 27
    {"ArrayToString", 1, 2, PT_STR},  // 28
    {"StringToArray", 2, 3, PT_INT},  // 29
    {"IndexOfStr", 2, 4, PT_INT},  // 30
    {"SortStr", 1, 3, PT_INT},  // 31
    {"ListCompo", 1, 3, PT_INT},  // 32
    {"ToClientX", 2, 2, PT_INT},  // 33
    {"ToClientY", 2, 2, PT_INT},  // 34
    {"ToScreenX", 2, 2, PT_INT},  // 35
    {"ToScreenY", 2, 2, PT_INT},  // 36
    {"Int", 1, 1, PT_INT},  // 37
    {"Float", 1, 1, PT_FLOAT},  // 38
    {"Sin", 1, 1, PT_FLOAT},  // 39
    {"Cos", 1, 1, PT_FLOAT},  // 40
    {"Tan", 1, 1, PT_FLOAT},  // 41
    {"ArcSin", 1, 1, PT_FLOAT},  // 42
    {"ArcCos", 1, 1, PT_FLOAT},  // 43
    {"ArcTan", 1, 1, PT_FLOAT},  // 44
    {"ArcTan2", 2, 2, PT_FLOAT},  // 45
    {"Hypot", 2, 2, PT_FLOAT},  // 46
    {"IndexOfMenu", 2, 2, PT_INT},  // 47
    {"Abs", 1, 1, PT_INT},  // 48
    {"Fabs", 1, 1, PT_FLOAT},  // 49
    {"VarExists", 1, 1, PT_BOOL},  // 50
    {"EncodeDate", 3, 3, PT_FLOAT},  // 51
    {"EncodeTime", 3, 3, PT_FLOAT},  // 52
    {"DecodeDate", 4, 4, PT_INT},  // 53
    {"DecodeTime", 4, 4, PT_INT},  // 54
    {"GetYear", 1, 1, PT_INT},  // 55
    {"GetMonth", 1, 1, PT_INT},  // 56
    {"GetDay", 1, 1, PT_INT},  // 57
    {"GetHour", 1, 1, PT_INT},  // 58
    {"GetMin", 1, 1, PT_INT},  // 59
    {"GetSec", 1, 1, PT_INT},  // 60
    {"GetWeek", 1, 1, PT_INT},  // 61
    {"GetWeekStr", 1, 1, PT_STR},  // 62
    {"GetWeekJStr", 1, 1, PT_STR},  // 63
    {"FixStr", 1, 1, PT_STR},  // 64
    {"GetDisplayMode", 5, 5, PT_BOOL},  // 65
    {"AddArray", 2, 2, PT_INT},  // 66
    {"InsertArray", 3, 3, PT_INT},  // 67
    {"DeleteArray", 3, 3, PT_INT},  // 68
    {"InPrimary", 1, 1, PT_BOOL},  // 69
    {"CopyArray", 2, 2, PT_BOOL},  // 70
    {"FileExists", 1, 1, PT_BOOL},  // 71
    {"LoadTextFile", 2, 2, PT_BOOL},  // 72
    {"LowerCase", 1, 1, PT_STR},  // 73
    {"UpperCase", 1, 1, PT_STR},  // 74
    {"ExtractFilePath", 1, 1, PT_STR},  // 75
    {"ExtractFileName", 1, 1, PT_STR},  // 76
    {"ExtractFileExt", 1, 1, PT_STR},  // 77
    {"IsPathDelimiter", 2, 2, PT_BOOL},  // 78
    {"AddBackSlash", 1, 1, PT_STR},  // 79
    {"ChangeFileExt", 2, 2, PT_STR},  // 80
    {"IsDelimiter", 3, 3, PT_BOOL},  // 81
    {"StringOfChar", 2, 2, PT_STR},  // 82
    {"StringReplace", 3, 5, PT_STR},  // 83
    {"AssignTemp", 1, 1, PT_BOOL},  // 84
    {"HanToZen", 1, 1, PT_STR},  // 85
    {"ZenToHan", 1, 1, PT_STR},  // 86
    {"DBCreateTable", 2, 2, PT_BOOL},  // 87
    {"DBSetActive", 1, 1, PT_BOOL},  // 88
    {"DBAddField", 2, 3, PT_BOOL},  // 89
    {"DBSetRecNo", 1, 1, PT_BOOL},  // 90
    {"DBInsert", 0, -1, PT_BOOL},  // 91
    {"DBDelete", 0, 0, PT_BOOL},  // 92
    {"DBGetInt", 1, 1, PT_INT},  // 93
    {"DBSetInt", 2, 2, PT_BOOL},  // 94
    {"DBGetFloat", 1, 1, PT_FLOAT},  // 95
    {"DBSetFloat", 2, 2, PT_BOOL},  // 96
    {"DBGetBool", 1, 1, PT_BOOL},  // 97
    {"DBSetBool", 2, 2, PT_BOOL},  // 98
    {"DBGetStr", 1, 1, PT_STR},  // 99
    {"DBSetStr", 2, 2, PT_BOOL},  // 100
    {"DBRecordCount", 0, 1, PT_INT},  // 101
    {"DBFindFirst", 0, 0, PT_BOOL},  // 102
    {"DBFindLast", 0, 0, PT_BOOL},  // 103
    {"DBFindNext", 0, 0, PT_BOOL},  // 104
    {"DBFindPrior", 0, 0, PT_BOOL},  // 105
    {"DBLocate", 2, 4, PT_BOOL},  // 106
    {"DBLoadTsvFile", 1, 1, PT_BOOL},  // 107
    {"DBDirectGetInt", 7, 7, PT_INT},  // 108
    {"DBDirectSetInt", 7, 7, PT_BOOL},  // 109
    {"DBDirectGetFloat", 7, 7, PT_FLOAT},  // 110
    {"DBDirectSetFloat", 7, 7, PT_BOOL},  // 111
    {"DBDirectGetBool", 7, 7, PT_BOOL},  // 112
    {"DBDirectSetBool", 7, 7, PT_BOOL},  // 113
    {"DBDirectGetStr", 7, 7, PT_STR},  // 114
    {"DBDirectSetStr", 7, 7, PT_BOOL},  // 115
    {"DBCopyTable", 1, 5, PT_BOOL},  // 116
    {"DBDeleteTable", 0, 1, PT_BOOL},  // 117
    {"DBInsertTable", 1, 5, PT_BOOL},  // 118
    {"DBCopy", 1, 1, PT_BOOL},  // 119
    {"DBClearTable", 0, 0, PT_BOOL},  // 120
    {"DBSort", 2, 2, PT_BOOL},  // 121
    {"DBGetActive", 0, 0, PT_STR},  // 122
    {"DBGetRecNo", 0, 1, PT_INT},  // 123
    {"DBClearRecord", 0, 1, PT_BOOL},  // 124
    {"SetWallPaper", 2, 2, PT_BOOL},  // 125
    {"Min", 2, 2, PT_INT},  // 126
    {"Max", 2, 2, PT_INT},  // 127
    {"Fmin", 2, 2, PT_FLOAT},  // 128
    {"Fmax", 2, 2, PT_FLOAT},  // 129
    {"GetVarType", 1, 1, PT_INT},  // 130
    {"GetEnabled", 2, 2, PT_BOOL},  // 131
    {"SetEnabled", 3, 3, PT_INT},  // 132
    {"AddDelimiter", 2, 2, PT_STR},  // 133
    {"ListSaveCaption", 0, 2, PT_INT},  // 134
    {"OpenUrl", 1, 1, PT_BOOL},  // 135
    {"Calc", 1, 1, PT_BOOL},  // 136
    {"SaveScreen", 1, 5, PT_BOOL},  // 137
    {"StrToIntDef", 2, 2, PT_INT},  // 138
    {"StrToFloatDef", 2, 2, PT_FLOAT},  // 139
    {"GetVisible", 2, 2, PT_BOOL},  // 140
    {"SetVisible", 3, 3, PT_INT},  // 141
    {"GetHistoryCount", 1, 1, PT_INT},  // 142
    {"GetHistoryMaxCount", 1, 1, PT_INT},  // 143
    {"SetHistoryMaxCount", 2, 2, PT_BOOL},  // 144
    {"GetGroupIndex", 2, 2, PT_INT},  // 145
    {"GetSelected", 2, 2, PT_BOOL},  // 146
    {"SetSelected", 3, 3, PT_INT},  // 147
    {"SelectOpenFile", 1, 2, PT_BOOL},  // 148
    {"SelectSaveFile", 1, 2, PT_BOOL},  // 149
    {"SelectDirectory", 1, 1, PT_BOOL},  // 150
    {"ExtractFile", 1, 3, PT_BOOL},  // 151
    {"Chr", 1, 1, PT_STR},  // 152
    {"Ord", 1, 1, PT_INT},  // 153
    {"InCabinet", 1, 1, PT_BOOL},  // 154
    {"PushVar", 1, -1, PT_BOOL},  // 155
    {"PopVar", 0, 0, PT_BOOL},  // 156
    {"DeleteStack", 1, 1, PT_BOOL},  // 157
    {"CopyFile", 2, 2, PT_BOOL},  // 158
    {"DBGetTableCount", 0, 0, PT_INT},  // 159
    {"DBGetTable", 2, 3, PT_BOOL},  // 160
};

class TDefaultRandom : public ISysRandom {
 public:
  // Seeded from the steady clock count truncated to 32 bits, so the sequence differs between runs
  // and is not reproducible.
  TDefaultRandom() : gen_(static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count())) {}
  int32_t Next(int32_t n) override {
    if (n <= 0) return 0;
    // Scale a 32-bit draw into 0..n-1 without the bias of a modulo.
    return static_cast<int32_t>((static_cast<uint64_t>(gen_()) * static_cast<uint64_t>(n)) >> 32);
  }

 private:
  std::mt19937 gen_;
};

}  // namespace

const TSysFuncRow* SysFuncRow(int number) {
  // Any number outside the table yields nullptr rather than an out-of-bounds row.
  if (number < 0 || number >= kSysFuncCount) return nullptr;
  return &kRows[number];
}

int FindSysFunc(std::string_view name) {
  // A linear, case-sensitive exact comparison. It returns the first matching index, or -1.
  for (int i = 0; i < kSysFuncCount; ++i)
    if (name == kRows[i].name) return i;
  return -1;
}

std::unique_ptr<ISysRandom> NewDefaultSysRandom() { return std::make_unique<TDefaultRandom>(); }

// ---- call context ----

TCustomParam& TSysFuncMan::Ctx::Arg(int i) const {
  // Throws an Exception built from the function's name for a missing argument, so handlers can
  // call Arg without checking Has first.
  if (!Has(i)) throw Exception(Name() + SJ(" 引数の数が不正です"));
  return *args[static_cast<size_t>(i)];
}

TParamVar* TSysFuncMan::Ctx::Ref(int i) const {
  auto* ref = dynamic_cast<TParamVar*>(&Arg(i));
  // Yields null both for an argument that is not a variable reference and for a reference with no
  // target.
  return ref && ref->Target() ? ref : nullptr;
}

TCustomParam* TSysFuncMan::Ctx::WholeVar(int i) const {
  TParamVar* ref = Ref(i);
  // Resolves the reference to the whole variable's value. It gives null wherever Ref does.
  return ref ? ref->Target()->Value() : nullptr;
}

const TCustomParam* TSysFuncMan::Ctx::ReadArray(int i) const {
  TCustomParam& a = Arg(i);
  // A variable argument is resolved through WholeVar, which can give null for an unbound
  // reference. Any other argument, such as a literal, is returned as is.
  if (dynamic_cast<TParamVar*>(&a)) return WholeVar(i);
  return &a;
}

TCustomParam& TSysFuncMan::Ctx::StrictVar(int i) const {
  TCustomParam* v = Has(i) ? WholeVar(i) : nullptr;
  // Missing and unbound arguments both end here, so handlers that use StrictVar never see null.
  if (!v) throw Exception(Name() + SJ(":変数が見つかりません"));
  return *v;
}

// Indexes kRows without a range check. Call builds a Ctx only after it has checked that the index
// is in range.
const char* TSysFuncMan::Ctx::Name() const { return kRows[number].name; }

void TSysFuncMan::Ctx::NotAvailable() const { throw Exception(std::string(Name()) + ": not available"); }

void CopyElement(TCustomParam& to, int32_t ti, const TCustomParam& from, int32_t fi) {
  // The element is converted by the destination's kind: each source element is read with the
  // accessor for that kind.
  switch (to.Kind()) {
    case PT_INT: to.SetIntAt(ti, from.IntAt(fi)); break;
    case PT_FLOAT: to.SetFloatAt(ti, from.FloatAt(fi)); break;
    case PT_BOOL: to.SetFlagAt(ti, from.FlagAt(fi)); break;
    case PT_STR: to.SetStrAt(ti, from.StrAt(fi)); break;
    default: break;  // a reference without a target takes nothing
  }
}

void StoreList(TCustomParam& var, const std::vector<AnsiString>& pieces) {
  // An empty list turns the variable into an empty string instead of a zero-length shape.
  if (pieces.empty()) {
    var.SetStr("");
    return;
  }
  // Too many pieces raise before the variable is reshaped, so it keeps its old value.
  if (static_cast<int64_t>(pieces.size()) > kMaxParamElements)
    RaiseParamShapeError({static_cast<int64_t>(pieces.size())});
  var.SetShape({static_cast<int32_t>(pieces.size())});
  for (size_t i = 0; i < pieces.size(); ++i) var.SetStrAt(static_cast<int32_t>(i), pieces[i]);
}

std::vector<AnsiString> SplitLines(const AnsiString& text) {
  std::vector<AnsiString> lines;
  size_t start = 0;
  const size_t n = text.size();
  while (start < n) {
    // CR, LF and CRLF each end a line. A terminator at the very end adds no empty last line, so
    // "a\n" gives ["a"], "a\r\n\r\nb" gives ["a", "", "b"], and "" gives none.
    size_t p = text.find_first_of("\r\n", start);
    if (p == AnsiString::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, p - start));
    // A CR followed by LF is skipped as one terminator. "\r\r" counts as two, giving ["", ""].
    start = p + ((text[p] == '\r' && p + 1 < n && text[p + 1] == '\n') ? 2 : 1);
  }
  return lines;
}

// ---- the dispatcher ----

TSysFuncMan::TSysFuncMan() : own_random_(NewDefaultSysRandom()), random_(own_random_.get()) {}
TSysFuncMan::~TSysFuncMan() = default;

// Passing nullptr restores the manager's own generator, so random_ never stays null.
void TSysFuncMan::SetRandom(ISysRandom* v) { random_ = v ? v : own_random_.get(); }

int32_t TSysFuncMan::FindFunction(std::string_view name) const { return FindSysFunc(name); }

// info is filled only when the index is valid. Otherwise it is left untouched and false is
// returned.
bool TSysFuncMan::FunctionInfo(int32_t index, TSysFuncInfo& info) const {
  const TSysFuncRow* row = SysFuncRow(index);
  if (!row) return false;
  info.name = row->name;
  info.min_args = row->min_args;
  info.max_args = row->max_args;
  info.result_kind = row->result_kind;
  return true;
}

void TSysFuncMan::Call(TParamCollection& vars, TParamCollectionItem& dest, int32_t index, const TParamList& args) {
  // An out-of-range index or a destination without a value returns silently, with no error.
  if (index < 0 || index >= kSysFuncCount || !dest.Value()) return;
  Ctx c{vars, *dest.Value(), index, args};
  switch (index) {
    case SF_IntToStr: case SF_IntToHex: case SF_Length: case SF_JLength: case SF_Copy: case SF_JCopy:
    case SF_Delete: case SF_JDelete: case SF_Insert: case SF_JInsert: case SF_CompareStr:
    case SF_CompareText: case SF_Pos: case SF_JPos: case SF_Trim: case SF_JTrim: case SF_FixStr:
    case SF_LowerCase: case SF_UpperCase: case SF_ExtractFilePath: case SF_ExtractFileName:
    case SF_ExtractFileExt: case SF_IsPathDelimiter: case SF_AddBackSlash: case SF_ChangeFileExt:
    case SF_IsDelimiter: case SF_StringOfChar: case SF_StringReplace: case SF_HanToZen:
    case SF_ZenToHan: case SF_AddDelimiter: case SF_StrToIntDef: case SF_StrToFloatDef: case SF_Chr:
    case SF_Ord:
      CallString(c);
      return;
    case SF_Random: case SF_Int: case SF_Float: case SF_Sin: case SF_Cos: case SF_Tan: case SF_ArcSin:
    case SF_ArcCos: case SF_ArcTan: case SF_ArcTan2: case SF_Hypot: case SF_Abs: case SF_Fabs:
    case SF_Min: case SF_Max: case SF_Fmin: case SF_Fmax:
      CallNumber(c);
      return;
    case SF_EncodeDate: case SF_EncodeTime: case SF_DecodeDate: case SF_DecodeTime: case SF_GetYear:
    case SF_GetMonth: case SF_GetDay: case SF_GetHour: case SF_GetMin: case SF_GetSec: case SF_GetWeek:
    case SF_GetWeekStr: case SF_GetWeekJStr:
      CallDate(c);
      return;
    case SF_GetArraySize: case SF_Not: case SF_SetArray: case SF_FillMem: case SF_CopyMem:
    case SF_ArrayToString: case SF_StringToArray: case SF_IndexOfStr: case SF_SortStr: case SF_VarExists:
    case SF_AddArray: case SF_InsertArray: case SF_DeleteArray: case SF_CopyArray: case SF_AssignTemp:
    case SF_GetVarType: case SF_PushVar: case SF_PopVar: case SF_DeleteStack:
      CallVariable(c);
      return;
    case SF_GetProp: case SF_SetProp: case SF_Exists: case SF_GetCheck: case SF_SetCheck: case SF_ListCompo:
    case SF_ToClientX: case SF_ToClientY: case SF_ToScreenX: case SF_ToScreenY: case SF_IndexOfMenu:
    case SF_InPrimary: case SF_GetEnabled: case SF_SetEnabled: case SF_GetVisible: case SF_SetVisible:
    case SF_GetGroupIndex: case SF_GetSelected: case SF_SetSelected: case SF_InCabinet:
      CallObject(c);
      return;
    default:
      if ((index >= SF_DBCreateTable && index <= SF_DBClearRecord) || index == SF_DBGetTableCount ||
          index == SF_DBGetTable) {
        // Database rows SF_DBCreateTable..SF_DBClearRecord, plus the two table-list rows, go to
        // tables_ along with the raw argument list.
        c.Need(tables_).Call(index, c.dest, args);
        return;
      }
      // Every remaining number, such as file, dialog and screen functions, goes to CallSystem.
      CallSystem(c);
      return;
  }
}

}  // namespace vell
