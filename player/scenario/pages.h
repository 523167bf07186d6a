// Scenario pages: the page file, its command list, the command records of every kind, and
// the table that describes each kind's fields (shared by the player and the authoring tool).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/bigstreams.h"
#include "common/header.h"
#include "player/params/params.h"
#include "player/params/params_parser.h"

namespace vell {

class TCallMan;
class TComList;
class TPage;

constexpr int32_t kCommandKindCount = 61;
constexpr int32_t kPropSetBytes = 21;    // a bit set over ids 0-167
// Page versions: a new page, the newest this player reads, the oldest it accepts.
constexpr int32_t kPageVersionNew = 104;
constexpr int32_t kPageVersionMax = 116;
constexpr int32_t kPageVersionMinAccepted = 103;

using TPropSet = std::array<uint8_t, kPropSetBytes>;
inline bool PropSetHas(const TPropSet& s, int32_t id) {
  return id >= 0 && id < kPropSetBytes * 8 && (s[static_cast<size_t>(id >> 3)] >> (id & 7)) & 1;
}
inline void PropSetAdd(TPropSet& s, int32_t id) {
  if (id >= 0 && id < kPropSetBytes * 8) s[static_cast<size_t>(id >> 3)] |= static_cast<uint8_t>(1u << (id & 7));
}

// Command kind codes.
enum : uint8_t {
  ckIf = 0, ckElseif, ckElse, ckLabel, ckJump, ckCall, ckExit, ckWait, ckBoxNew, ckImgNew,
  ckMesNew, ckTimer, ckMovie, ckFlip, ckCalc, ckVarNew, ckVarDel, ckGetProp, ckSetProp, ckObjDel,
  ckTextIns, ckMovieStop, ckClrHist, ckCinema, ckCaption, ckMenu, ckMenuClose, ckComment, ckTextClr,
  ckCallHist, ckButton, ckWhile, ckWhileInit, ckWhileLoop, ckBreak, ckContinue, ckParticleNew,
  ckFireNew, ckGameSave, ckGameLoad, ckPCReset, ckReset, ckSound, ckEditNew, ckMemoNew, ckTerminate,
  ckDoEvent, ckClrRead, ckMapImgNew, ckWaveNew, ckTileNew, ckSliderNew, ckScrollbarNew, ckGaugeNew,
  ckCGCaption, ckMediaPlay, ckPrevMenuNew, ckPropMotion, ckFormatHist, ckSaveCabinet, ckLoadCabinet,
};

// Field types of the command records.
enum class TFieldType : uint8_t {
  Str,       // int32 length and bytes
  Int,       // int32
  Byte,      // one byte
  Expr,      // a compiled expression
  Blob,      // int32 size and bytes (tagged text)
  ExprList,  // int32 count, then expressions
  Props,     // the expressions of the properties in the page's set for the kind
};

struct TFieldDef {
  TFieldType type;
  const char* name;         // the text form's name of the field
  int32_t min_version = 0;  // the field exists in pages of this version or later
};

struct TKindInfo {
  uint8_t code;
  const char* name;          // "If", "Jump", ...
  const char* display_utf8;  // the system's label
  const char* class_name;
  std::vector<TFieldDef> fields;
  TPropSet default_props;  // the set the authoring side writes for the kind
};

// PR_ names of the property ids 0-164 (nullptr outside), and the id of a name (-1 when none).
const char* PropertyName(int32_t id);
int32_t PropertyByName(const std::string& name);

// The table of the 61 kinds (index = code).
const TKindInfo& KindInfo(uint8_t code);
// Kind code by name (case-insensitive), -1 when none.
int32_t KindByName(const std::string& name);

// One stored expression: a view of its bytes in the page, parsed on first use, or a program
// made by the authoring side.
class TExprSlot {
 public:
  TExprSlot() = default;
  explicit TExprSlot(std::string_view raw) : raw_(raw) {}
  // The program (an empty one when nothing is stored). A stored program that cannot be
  // parsed raises each time it is asked for.
  TVellParser& Expr() const { return e_ ? *e_ : Load(); }
  // The program, owned and to be filled.
  TVellParser& Mutable();
  bool Empty() const { return e_ ? e_->Count() == 0 : raw_.empty(); }
  // The program when it has been parsed (nullptr before its first use).
  const TVellParser* Parsed() const { return e_.get(); }
  // The stored form: the bytes as read unless the program was replaced.
  void Write(TStream& s) const;

 private:
  TVellParser& Load() const;
  std::string_view raw_;
  mutable std::unique_ptr<TVellParser> e_;
  bool replaced_ = false;
};

// One field value of a command.
struct TFieldValue {
  std::string s;  // Str, Blob
  int32_t i = 0;  // Int, Byte
  TExprSlot x;    // Expr
  std::vector<TExprSlot> list;  // ExprList
  // Props: (property id, expression), ascending ids.
  std::vector<std::pair<int32_t, TExprSlot>> props;
  TVellParser& Expr() const { return x.Expr(); }
  TVellParser& MutableExpr() { return x.Mutable(); }
};

// Evaluation helpers: false when the expression yields no value.
bool EvalInt(TVellParser& e, TParamCollection& vars, int32_t& out);
bool EvalFlag(TVellParser& e, TParamCollection& vars, bool& out);
bool EvalText(TVellParser& e, TParamCollection& vars, std::string& out);
bool EvalFloat(TVellParser& e, TParamCollection& vars, Extended& out);
inline bool ExprEmpty(const TVellParser& e) { return e.Count() == 0; }

// The base of every command: the common header and the kind's fields.
class TCommand {
 public:
  TCommand(TComList* list, uint8_t kind);
  virtual ~TCommand();
  TCommand(const TCommand&) = delete;
  TCommand& operator=(const TCommand&) = delete;

  // Protocol, in slot order.
  uint8_t Kind() const { return kind_; }
  virtual bool RunOn() const { return RunOnByte != 0; }
  virtual bool Disabled() const { return DisabledByte != 0; }
  virtual void SetDisabled(bool b) { DisabledByte = b ? 1 : 0; }
  virtual bool BlocksEvents() const { return false; }
  virtual bool IsLabel(const std::string& name) const;
  // Reads the record after the kind byte (page version gates the fields).
  virtual void Read(TStream& s, int32_t page_version);
  virtual void Start(TCallMan& cm);
  virtual void Execute(TCallMan& cm, TPage*& page, int32_t& pos);
  virtual void SaveState(TStream& s);
  virtual void LoadState(TStream& s);
  virtual void Abort(TCallMan& cm);
  virtual bool Yields() const { return false; }

  // The error of the last run of any of the command's expressions that has run, or "".
  std::string ExpressionError() const;

  // The record as read (the authoring side writes pages with it).
  void Write(TStream& s, int32_t page_version) const;
  // The property set of this command's kind in its page (empty without a page).
  const TPropSet& PropSet() const;

  TComList* List() const { return list_; }
  TPage* Page() const;
  TFieldValue& Field(size_t i) { return fields_[i]; }
  const TFieldValue& Field(size_t i) const { return fields_[i]; }
  size_t FieldCount() const { return fields_.size(); }

  int32_t Indent = 0;
  // The kind byte as stored (the high bit is ignored when reading but written back).
  uint8_t KindByte = 0;
  uint8_t DisabledByte = 0;
  uint8_t RunOnByte = 0;
  int32_t Line = 0;

 protected:
  TVellParser& Expr(size_t i) { return fields_[i].Expr(); }
  const std::string& Str(size_t i) const { return fields_[i].s; }
  int32_t Int(size_t i) const { return fields_[i].i; }
  // Reads "vell" plus three digits and returns the number, or moves back and returns 0.
  static int32_t ReadStateTag(TStream& s);
  static void WriteStateTag(TStream& s) { s.WriteBuffer("vell100", 7); }

 private:
  TComList* list_;
  uint8_t kind_;
  std::vector<TFieldValue> fields_;
};

// The ordered command list of a page.
class TComList {
 public:
  explicit TComList(TPage* page) : page_(page) {}
  // Factory keyed by kind AND 0x7F; other values raise "不正なコマンド".
  TCommand* CreateCommand(uint8_t kind);
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TCommand* Item(int32_t i) const { return items_[static_cast<size_t>(i)].get(); }
  TCommand* operator[](int32_t i) const { return Item(i); }
  void Clear() { items_.clear(); }
  TPage* Page() const { return page_; }
  void Reserve(size_t n) { items_.reserve(n); }

 private:
  TPage* page_;
  std::vector<std::unique_ptr<TCommand>> items_;
};

// What the commands that last over ticks (Flip, TextIns, MovieStop) keep while they run. The
// command owns it (and saves it); the display layer does their work through the scenario
// host (IScenarioHost::LastingStart and the others).
struct TLastingState {
  bool Lock = false;     // events wait while it runs
  bool Wait = false;     // yields: TextIns, MovieStop wait for their object; Flip has a time
  bool HideOld = false;  // Flip: delete the old screen's objects at the end
  bool Finish = false;   // Flip: finishes on its first execute
  int32_t Time = 0;      // Flip: the duration (at least 1)
  int32_t Phase = 0;     // Flip: executes seen
  int32_t StartClock = 0;
  std::string Object;    // TextIns: the message box; MovieStop: the object
};

// Creates a command of a kind (0-60 after AND 0x7F) for a list; raises "不正なコマンド".
std::unique_ptr<TCommand> NewCommand(TComList* list, uint8_t kind);

// Shows a text to the user (caption, text, Shift-JIS). The player installs one.
class IPageHost {
 public:
  virtual ~IPageHost() = default;
  // A page that must be rebuilt: the message box, Closing, close the main window.
  virtual void RefuseOldPage(const std::string& file_name) = 0;
};

class TPage {
 public:
  explicit TPage(TParamCollection* vars = nullptr);
  ~TPage();
  TPage(const TPage&) = delete;
  TPage& operator=(const TPage&) = delete;

  // Reads the page file through the file reader (name -> bytes) and parses it.
  void Load(const std::string& file_name, TStream& data, IPageHost* host = nullptr);
  // Parses a page stream. A version at or below 102 raises "リビルドしてください" after telling
  // the host; above 116 the page stays empty.
  void Parse(TStream& s, IPageHost* host = nullptr);
  // The page in the current format of its version.
  void Write(TStream& s) const;
  int32_t FindLabel(const std::string& name) const;

  std::string FileName;
  int32_t Version = kPageVersionNew;
  uint8_t ResultKind = 1;
  std::array<TPropSet, kCommandKindCount> PropSets{};
  // The property-set table as read: its record count and size (written back as read).
  int32_t PropSetCount = kCommandKindCount;
  int32_t PropSetSize = kPropSetBytes;
  // Bytes of the records beyond 21 and of records above kind 60, kept for writing back.
  std::vector<std::string> PropSetExtra;
  TComList Commands{this};
  TParamCollection* Vars() const { return vars_; }
  // The bytes of the page as read; the commands' expressions are views into them.
  std::string Data;

 private:
  TParamCollection* vars_;
};

}  // namespace vell
