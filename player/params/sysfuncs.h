// The system-function table and its dispatcher. Compiled expressions store a function
// by its row number, so rows are never renumbered. Rows that belong to another subsystem
// (display objects, saved games, media, files, dialogs, data tables, the interpreter)
// reach it through the interfaces below, registered when that subsystem starts; until
// one is registered its rows do nothing and leave the result at its initial value.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <string>
#include <vector>

#include "common/vellbase.h"
#include "player/params/params.h"
#include "player/params/params_parser.h"

namespace vell {

// Row numbers.
enum TSysFuncNumber : int {
  SF_IntToStr = 0,
  SF_IntToHex = 1,
  SF_GetProp = 2,
  SF_SetProp = 3,
  SF_GetArraySize = 4,
  SF_Length = 5,
  SF_JLength = 6,
  SF_Copy = 7,
  SF_JCopy = 8,
  SF_Delete = 9,
  SF_JDelete = 10,
  SF_Insert = 11,
  SF_JInsert = 12,
  SF_CompareStr = 13,
  SF_CompareText = 14,
  SF_Pos = 15,
  SF_JPos = 16,
  SF_Trim = 17,
  SF_JTrim = 18,
  SF_Exists = 19,
  SF_Not = 20,
  SF_SetArray = 21,
  SF_FillMem = 22,
  SF_CopyMem = 23,
  SF_GetCheck = 24,
  SF_SetCheck = 25,
  SF_Random = 26,
  SF_GetSaveCaption = 27,
  SF_ArrayToString = 28,
  SF_StringToArray = 29,
  SF_IndexOfStr = 30,
  SF_SortStr = 31,
  SF_ListCompo = 32,
  SF_ToClientX = 33,
  SF_ToClientY = 34,
  SF_ToScreenX = 35,
  SF_ToScreenY = 36,
  SF_Int = 37,
  SF_Float = 38,
  SF_Sin = 39,
  SF_Cos = 40,
  SF_Tan = 41,
  SF_ArcSin = 42,
  SF_ArcCos = 43,
  SF_ArcTan = 44,
  SF_ArcTan2 = 45,
  SF_Hypot = 46,
  SF_IndexOfMenu = 47,
  SF_Abs = 48,
  SF_Fabs = 49,
  SF_VarExists = 50,
  SF_EncodeDate = 51,
  SF_EncodeTime = 52,
  SF_DecodeDate = 53,
  SF_DecodeTime = 54,
  SF_GetYear = 55,
  SF_GetMonth = 56,
  SF_GetDay = 57,
  SF_GetHour = 58,
  SF_GetMin = 59,
  SF_GetSec = 60,
  SF_GetWeek = 61,
  SF_GetWeekStr = 62,
  SF_GetWeekJStr = 63,
  SF_FixStr = 64,
  SF_GetDisplayMode = 65,
  SF_AddArray = 66,
  SF_InsertArray = 67,
  SF_DeleteArray = 68,
  SF_InPrimary = 69,
  SF_CopyArray = 70,
  SF_FileExists = 71,
  SF_LoadTextFile = 72,
  SF_LowerCase = 73,
  SF_UpperCase = 74,
  SF_ExtractFilePath = 75,
  SF_ExtractFileName = 76,
  SF_ExtractFileExt = 77,
  SF_IsPathDelimiter = 78,
  SF_AddBackSlash = 79,
  SF_ChangeFileExt = 80,
  SF_IsDelimiter = 81,
  SF_StringOfChar = 82,
  SF_StringReplace = 83,
  SF_AssignTemp = 84,
  SF_HanToZen = 85,
  SF_ZenToHan = 86,
  SF_DBCreateTable = 87,
  SF_DBSetActive = 88,
  SF_DBAddField = 89,
  SF_DBSetRecNo = 90,
  SF_DBInsert = 91,
  SF_DBDelete = 92,
  SF_DBGetInt = 93,
  SF_DBSetInt = 94,
  SF_DBGetFloat = 95,
  SF_DBSetFloat = 96,
  SF_DBGetBool = 97,
  SF_DBSetBool = 98,
  SF_DBGetStr = 99,
  SF_DBSetStr = 100,
  SF_DBRecordCount = 101,
  SF_DBFindFirst = 102,
  SF_DBFindLast = 103,
  SF_DBFindNext = 104,
  SF_DBFindPrior = 105,
  SF_DBLocate = 106,
  SF_DBLoadTsvFile = 107,
  SF_DBDirectGetInt = 108,
  SF_DBDirectSetInt = 109,
  SF_DBDirectGetFloat = 110,
  SF_DBDirectSetFloat = 111,
  SF_DBDirectGetBool = 112,
  SF_DBDirectSetBool = 113,
  SF_DBDirectGetStr = 114,
  SF_DBDirectSetStr = 115,
  SF_DBCopyTable = 116,
  SF_DBDeleteTable = 117,
  SF_DBInsertTable = 118,
  SF_DBCopy = 119,
  SF_DBClearTable = 120,
  SF_DBSort = 121,
  SF_DBGetActive = 122,
  SF_DBGetRecNo = 123,
  SF_DBClearRecord = 124,
  SF_SetWallPaper = 125,
  SF_Min = 126,
  SF_Max = 127,
  SF_Fmin = 128,
  SF_Fmax = 129,
  SF_GetVarType = 130,
  SF_GetEnabled = 131,
  SF_SetEnabled = 132,
  SF_AddDelimiter = 133,
  SF_ListSaveCaption = 134,
  SF_OpenUrl = 135,
  SF_Calc = 136,
  SF_SaveScreen = 137,
  SF_StrToIntDef = 138,
  SF_StrToFloatDef = 139,
  SF_GetVisible = 140,
  SF_SetVisible = 141,
  SF_GetHistoryCount = 142,
  SF_GetHistoryMaxCount = 143,
  SF_SetHistoryMaxCount = 144,
  SF_GetGroupIndex = 145,
  SF_GetSelected = 146,
  SF_SetSelected = 147,
  SF_SelectOpenFile = 148,
  SF_SelectSaveFile = 149,
  SF_SelectDirectory = 150,
  SF_ExtractFile = 151,
  SF_Chr = 152,
  SF_Ord = 153,
  SF_InCabinet = 154,
  SF_PushVar = 155,
  SF_PopVar = 156,
  SF_DeleteStack = 157,
  SF_CopyFile = 158,
  SF_DBGetTableCount = 159,
  SF_DBGetTable = 160,
};

constexpr int kSysFuncCount = 161;

struct TSysFuncRow {
  const char* name;     // matched exactly, case-sensitive
  int8_t min_args;
  int8_t max_args;      // -1: no maximum
  uint8_t result_kind;  // PT_INT, PT_FLOAT, PT_BOOL or PT_STR
};

// Row `number`, or nullptr outside 0..160.
const TSysFuncRow* SysFuncRow(int number);
// Row number of the function with exactly that name, or -1.
int FindSysFunc(std::string_view name);

// ---------------------------------------------------------------------------------------
// Interfaces that other subsystems implement. A function taking an object name returns
// false when no such object exists; the dispatcher then stores nothing.

// Display objects of the current screen list.
class ISysObjects {
 public:
  virtual ~ISysObjects() = default;
  virtual bool Exists(const AnsiString& obj) = 0;
  // Stores the property into result (whose kind the evaluator already set from the id).
  virtual bool GetProp(const AnsiString& obj, int32_t prop, TCustomParam& result) = 0;
  virtual bool SetProp(const AnsiString& obj, int32_t prop, const TCustomParam& value) = 0;
  // Item arguments are passed as given: a number, or for a preview menu an item name.
  virtual bool GetCheck(const AnsiString& obj, const TCustomParam& item, bool& checked) = 0;
  virtual bool SetCheck(const AnsiString& obj, const TCustomParam& item, bool checked) = 0;
  enum class ItemState { Enabled, Visible, Selected };
  virtual bool GetItemState(const AnsiString& obj, ItemState which, const TCustomParam& item, bool& value) = 0;
  virtual bool SetItemState(const AnsiString& obj, ItemState which, const TCustomParam& item, bool value) = 0;
  virtual bool GetGroupIndex(const AnsiString& obj, const TCustomParam& item, int32_t& index) = 0;
  // Names of the objects of kind (0 = any; codes outside 0-27 arrive as 0) under
  // parent (nullptr: the whole screen list). False when the parent does not exist.
  virtual bool ListCompo(int32_t kind, const AnsiString* parent, std::vector<AnsiString>& names) = 0;
  enum class Coord { ToClientX, ToClientY, ToScreenX, ToScreenY };
  virtual bool ConvertCoord(const AnsiString& obj, Coord which, int32_t v, int32_t& result) = 0;
  // index = -1 when no item's trimmed text equals text.
  virtual bool IndexOfMenu(const AnsiString& obj, const AnsiString& text, int32_t& index) = 0;
  virtual bool InPrimary(const AnsiString& obj, bool& result) = 0;
  virtual bool InCabinet(const AnsiString& obj, bool& result) = 0;
  // The value kind of a property id (GetProp's result kind).
  virtual uint8_t PropertyKind(int32_t prop) {
    (void)prop;
    return PT_STR;
  }
};

// Message histories by name.
class ISysHistory {
 public:
  virtual ~ISysHistory() = default;
  virtual bool GetCount(const AnsiString& name, int32_t& count) = 0;
  virtual bool GetMaxCount(const AnsiString& name, int32_t& count) = 0;
  virtual bool SetMaxCount(const AnsiString& name, int32_t count) = 0;
};

// Saved games.
class ISysSaves {
 public:
  virtual ~ISysSaves() = default;
  virtual AnsiString GetSaveCaption(int32_t slot) = 0;
  // Captions and slot numbers of the existing saved games, in the same order.
  virtual void ListSaveCaptions(std::vector<AnsiString>& captions, std::vector<int32_t>& slots) = 0;
};

// Screen manager and imaging.
class ISysMedia {
 public:
  virtual ~ISysMedia() = default;
  virtual bool GetDisplayMode(int32_t index, int32_t& width, int32_t& height, int32_t& bits, int32_t& rate) = 0;
  // width/height <= 0: not given (keep the screen size); flag as given (default FALSE).
  // ".qil" names are written as layered images; "mem:" and "save:" names go to the file
  // manager's memory files and the saved-game data.
  virtual bool SaveScreen(const AnsiString& file, int32_t width, int32_t height, bool flag) = 0;
  virtual bool SetWallPaper(const AnsiString& image, int32_t style) = 0;
};

// The file manager and the shell.
class ISysFiles {
 public:
  virtual ~ISysFiles() = default;
  virtual bool FileExists(const AnsiString& file) = 0;
  // Whole contents of a game file (archive or disk); false when it cannot be read.
  virtual bool ReadFile(const AnsiString& file, AnsiString& contents) = 0;
  virtual bool CopyFile(const AnsiString& source, const AnsiString& dest) = 0;
  // Copies game files (names or wildcards) out to a folder ("{Desktop}", "{MyDocuments}",
  // relative to the player's folder, or folder == nullptr: ask with the folder dialog),
  // confirming overwrites when asked.
  virtual bool ExtractFile(const std::vector<AnsiString>& files, bool confirm, const AnsiString* folder) = 0;
  // Opens a web or ftp address, or an existing folder, with the system's handler; false
  // (nothing run) for anything else.
  virtual bool OpenUrl(const AnsiString& url) = 0;
};

// The platform's file and folder choosers.
class ISysDialogs {
 public:
  virtual ~ISysDialogs() = default;
  virtual bool SelectOpenFile(const AnsiString& filter, AnsiString& file) = 0;
  virtual bool SelectSaveFile(const AnsiString& filter, AnsiString& file) = 0;
  // folder receives the chosen folder with a trailing "\".
  virtual bool SelectDirectory(AnsiString& folder) = 0;
};

// Data tables: rows SF_DBCreateTable..SF_DBClearRecord, SF_DBGetTableCount and
// SF_DBGetTable are handed over whole; the manager stores its result into dest.
class ISysTables {
 public:
  virtual ~ISysTables() = default;
  virtual void Call(int number, TCustomParam& dest, const TParamList& args) = 0;
};

// The command interpreter's call stack.
class ISysInterpreter {
 public:
  virtual ~ISysInterpreter() = default;
  // Frees call level n and removes it from the stack; false (nothing changed) when n is
  // outside 0..depth-1.
  virtual bool DeleteStack(int32_t n) = 0;
};

// The platform's pseudo-random generator.
class ISysRandom {
 public:
  virtual ~ISysRandom() = default;
  // 0..n-1 for n >= 1.
  virtual int32_t Next(int32_t n) = 0;
};

// ---------------------------------------------------------------------------------------
// Date-time values: a float counting days since 1899-12-30, the time of day as fraction.

// Raise an error for a date or time that does not exist.
double EncodeDate(int32_t year, int32_t month, int32_t day);
double EncodeTime(int32_t hour, int32_t min, int32_t sec, int32_t msec = 0);
// A value outside years 1..9999 (or not a number) decodes to zeros.
void DecodeDate(double date, int32_t& year, int32_t& month, int32_t& day);
void DecodeTime(double time, int32_t& hour, int32_t& min, int32_t& sec, int32_t& msec);
// 1 = Sunday ... 7 = Saturday; 0 for a value outside years 1..9999.
int32_t DayOfWeek(double date);

// ---------------------------------------------------------------------------------------

// The dispatcher: the one ISysFuncTable of the player. Besides the registered interfaces
// it keeps no state.
class TSysFuncMan : public ISysFuncTable {
 public:
  TSysFuncMan();
  ~TSysFuncMan() override;
  TSysFuncMan(const TSysFuncMan&) = delete;
  TSysFuncMan& operator=(const TSysFuncMan&) = delete;

  int32_t FindFunction(std::string_view name) const override;
  bool FunctionInfo(int32_t index, TSysFuncInfo& info) const override;
  // Computes function `index` over args into dest's value. Errors (strict var arguments,
  // value errors, conversion errors) raise Exception; an unknown index does nothing.
  void Call(TParamCollection& vars, TParamCollectionItem& dest, int32_t index, const TParamList& args) override;
  uint8_t PropertyKind(int32_t property_id) const override {
    return objects_ ? objects_->PropertyKind(property_id) : PT_STR;
  }

  // Registration; nullptr unregisters. The dispatcher does not own them.
  void SetObjects(ISysObjects* v) { objects_ = v; }
  void SetHistory(ISysHistory* v) { history_ = v; }
  void SetSaves(ISysSaves* v) { saves_ = v; }
  void SetMedia(ISysMedia* v) { media_ = v; }
  void SetFiles(ISysFiles* v) { files_ = v; }
  void SetDialogs(ISysDialogs* v) { dialogs_ = v; }
  void SetTables(ISysTables* v) { tables_ = v; }
  void SetInterpreter(ISysInterpreter* v) { interpreter_ = v; }
  // nullptr restores the built-in generator.
  void SetRandom(ISysRandom* v);

 private:
  struct Ctx;
  void CallString(Ctx& c);
  void CallNumber(Ctx& c);
  void CallDate(Ctx& c);
  void CallVariable(Ctx& c);
  void CallObject(Ctx& c);
  void CallSystem(Ctx& c);

  ISysObjects* objects_ = nullptr;
  ISysHistory* history_ = nullptr;
  ISysSaves* saves_ = nullptr;
  ISysMedia* media_ = nullptr;
  ISysFiles* files_ = nullptr;
  ISysDialogs* dialogs_ = nullptr;
  ISysTables* tables_ = nullptr;
  ISysInterpreter* interpreter_ = nullptr;
  // The table's own generator (each game draws its own sequence), used until another is set.
  std::unique_ptr<ISysRandom> own_random_;
  ISysRandom* random_;
};

// A new built-in generator, seeded from the clock.
std::unique_ptr<ISysRandom> NewDefaultSysRandom();

}  // namespace vell
