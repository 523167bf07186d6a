// The system variables: their names and kinds, and the values they read from and write to the
// player through ISystemState.
#include "player/params/params.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>

#include "common/vellbase.h"
#include "player/params/params_internal.h"

namespace vell {

// ---------------------------------------------------------------------------------------------
// System variables

const char* const kSystemVarNames[kSystemVarCount] = {
    "@Result",      "@LClick",     "@RClick",           "@LPush",            "@RPush",
    "@MouseX",      "@MouseY",     "@TextDelay",        "@HistoryCount",     "@ParamCount",
    "@ParamStr",    "@Sender",     "@ScrWidth",         "@ScrHeight",        "@TickCount",
    "@PCTickCount", "@UpdateCount", "@Year",            "@Month",            "@Day",
    "@Week",        "@Hour",       "@Min",              "@Sec",              "@Fonts",
    "@FixedFonts",  "@FullScr",    "@Cursor",           "@SelStr",           "@SelIndex",
    "@Pi",          "@CGDither",   "@1Hour",            "@1Min",             "@1Sec",
    "@KeyPush",     "@KeyClick",   "@DisplayModeCount", "@DisplayModeIndex", "@Title",
    "@SoundON",     "@ActiveCompo", "@KeyRepeat",       "@HistoryMaxCount",  "@Temp",
    "@MidiPort",    "@MidiPorts",  "@WheelDown",        "@WheelUp",          "@IsDebug",
    "@StackCount",
};

namespace {
// Own kind of each non-forwarding system variable.
constexpr uint8_t kSysKinds[kSystemVarCount] = {
    PT_NONE, PT_BOOL, PT_BOOL, PT_BOOL,  PT_BOOL,  PT_INT,  PT_INT,  PT_INT,   PT_INT,  PT_INT,
    PT_STR,  PT_STR,  PT_INT,  PT_INT,   PT_INT,   PT_INT,  PT_INT,  PT_INT,   PT_INT,  PT_INT,
    PT_INT,  PT_INT,  PT_INT,  PT_INT,   PT_STR,   PT_STR,  PT_BOOL, PT_STR,   PT_STR,  PT_INT,
    PT_FLOAT, PT_BOOL, PT_FLOAT, PT_FLOAT, PT_FLOAT, PT_BOOL, PT_BOOL, PT_INT, PT_INT,  PT_STR,
    PT_BOOL, PT_STR,  PT_BOOL, PT_INT,   PT_NONE,  PT_STR,  PT_STR,  PT_BOOL,  PT_BOOL, PT_BOOL,
    PT_INT,
};

// One read of a system variable. kind comes from kSysKinds, and only the field that matches it is
// filled; the converters below pick the field by kind, so the other fields keep their defaults.
struct Raw {
  uint8_t kind = PT_INT;
  int32_t i = 0;
  Extended f = 0;
  bool b = false;
  std::string s;
};

constexpr Extended kPi = 3.14159265358979323846264338327950288L;
}  // namespace

// Guards every kSysKinds lookup made through OwnKind: an index outside the table raises an
// internal error instead of reading past it.
void TParamSystem::CheckRow() const {
  if (index_ < 0 || index_ >= kSystemVarCount) RaiseInternal();
}

// Index 0 forwards to the result holder of the system state. Any other index forwards to the
// collection variable that TempName names. An empty name, a name not found, or an item whose value
// is this very object gives nullptr, so a variable never forwards to itself.
TCustomParam* TParamSystem::ForwardTarget() const {
  if (index_ == 0) return vars_->SystemState().ResultHolder();
  const std::string& name = vars_->TempName();
  if (name.empty()) return nullptr;
  TParamCollectionItem* item = vars_->Find(name);
  if (!item || item->Value() == this) return nullptr;
  return item->Value();
}

uint8_t TParamSystem::OwnKind() const {
  CheckRow();
  return kSysKinds[index_];
}

// Gives the element counts for element checks. ParamStr has as many elements as ParamCount, with a
// negative count becoming 0. The tables read through KeyPush, KeyClick and KeyRepeat have 258
// elements each. The MIDI port list has MidiPortCount elements. Every other index has one.
int32_t TParamSystem::OwnCount() const {
  ISystemState& st = vars_->SystemState();
  switch (index_) {
    case 10: return std::max(0, st.ParamCount());
    case 35:
    case 36:
    case 42: return 258;
    case 46: return std::max(0, st.MidiPortCount());
    default: return 1;
  }
}

// The valid range is 0 to Count() - 1. For a key table, element 258 raises the index error with
// 258 in its message.
void TParamSystem::CheckElement(int32_t i, bool) const {
  if (i < 0 || i >= Count()) RaiseParamIndexError(i);
}

// Reads of the plain system variables; element -1 is the scalar read.
static Raw ReadSystem(TParamCollection& vars, int index, int32_t elem) {
  ISystemState& st = vars.SystemState();
  Raw r;
  // The kind is set before the switch, so RawToInt and the others convert from the declared kind
  // even when a case leaves its field at the default.
  r.kind = kSysKinds[index];
  switch (index) {
    case 1: r.b = st.MouseClicked(0); break;
    case 2: r.b = st.MouseClicked(1); break;
    case 3: r.b = st.MouseDown(0); break;
    case 4: r.b = st.MouseDown(1); break;
    case 5: r.i = st.MouseX(); break;
    case 6: r.i = st.MouseY(); break;
    case 7: r.i = vars.TextDelay(); break;
    case 8: r.i = st.HistoryCount(); break;
    case 9: r.i = st.ParamCount(); break;
    // The scalar read (element -1) gives an empty string and never calls ParamStr with -1.
    case 10: r.s = elem < 0 ? std::string() : st.ParamStr(elem); break;
    case 11: r.s = st.Sender(); break;
    case 12: r.i = st.ScreenWidth(); break;
    case 13: r.i = st.ScreenHeight(); break;
    case 14: r.i = st.TickCount(); break;
    case 15: r.i = st.PCTickCount(); break;
    case 16: r.i = st.UpdateCount(); break;
    // Indexes 17 to 23 pass offsets 0 to 6, the same order in which LocalTime fills year, month,
    // day, weekday, hour, minute and second.
    case 17: case 18: case 19: case 20: case 21: case 22: case 23:
      r.i = vars.LocalTimeField(index - 17);
      break;
    case 24: r.s = st.Fonts(false); break;
    case 25: r.s = st.Fonts(true); break;
    case 26: r.b = st.FullScreen(); break;
    case 27: r.s = vars.Cursor(); break;
    case 28: r.s = vars.SelStr(); break;
    case 29: r.i = vars.SelIndex(); break;
    case 30: r.f = kPi; break;
    case 31: r.b = st.CGDither(); break;
    // These are fractions of a day. 1/24 is one hour, 1/1440 one minute (24 × 60), 1/86400 one
    // second (1440 × 60).
    case 32: r.f = 1.0L / 24; break;
    case 33: r.f = 1.0L / 1440; break;
    case 34: r.f = 1.0L / 86400; break;
    // An element outside 0..257, including the scalar read -1, reads false without calling
    // KeyPush.
    case 35: r.b = elem >= 0 && elem < 258 && st.KeyPush(elem); break;
    case 36: r.b = elem >= 0 && elem < 258 && st.KeyClick(elem); break;
    case 37: r.i = st.DisplayModeCount(); break;
    case 38: r.i = st.DisplayModeIndex(); break;
    case 39: r.s = st.Title(); break;
    case 40: r.b = st.SoundOn(); break;
    case 41: r.s = st.ActiveCompo(); break;
    case 42: r.b = elem >= 0 && elem < 258 && st.KeyRepeat(elem); break;
    case 43: r.i = st.HistoryMaxCount(); break;
    case 45: r.s = st.MidiPort(); break;
    case 46: {
      // The scalar read gives port 0. An element at or past MidiPortCount gives an empty string
      // rather than calling MidiPortName.
      int32_t k = elem < 0 ? 0 : elem;
      r.s = k < st.MidiPortCount() ? st.MidiPortName(k) : std::string();
      break;
    }
    case 47: r.b = st.WheelDown(); break;
    case 48: r.b = st.WheelUp(); break;
    // This index always reads false here.
    case 49: r.b = false; break;
    case 50: r.i = vars.CurrentDepth(); break;
    // Indexes with no case here, 0 and 44 among them, raise an internal error.
    default: RaiseInternal();
  }
  return r;
}

// A float truncates and wraps through ParamFloatToInt. A string that does not parse as an integer
// gives 0: "12" gives 12, "abc" gives 0.
static int32_t RawToInt(const Raw& r) {
  switch (r.kind) {
    case PT_INT: return r.i;
    case PT_FLOAT: return ParamFloatToInt(r.f);
    case PT_BOOL: return r.b ? 1 : 0;
    default: return ParamStrToInt(r.s);
  }
}
// A string that does not parse as a float gives 0.0.
static Extended RawToFloat(const Raw& r) {
  switch (r.kind) {
    case PT_INT: return r.i;
    case PT_FLOAT: return r.f;
    case PT_BOOL: return r.b ? 1.0L : 0.0L;
    default: return ParamStrToFloat(r.s);
  }
}
// System variables read a string as a flag through the integer parser.
static bool RawToFlag(const Raw& r) {
  switch (r.kind) {
    case PT_INT: return r.i != 0;
    case PT_FLOAT: return r.f != 0;
    case PT_BOOL: return r.b;
    // Because the integer parser is used, "1.5" fails to parse, becomes 0 and reads false. "7"
    // reads true.
    default: return ParamStrToInt(r.s) != 0;
  }
}
static std::string RawToStr(const Raw& r) {
  switch (r.kind) {
    case PT_INT: return ParamIntToStr(r.i);
    case PT_FLOAT: return ParamFloatToStr(r.f);
    case PT_BOOL: return ParamFlagToStr(r.b);
    default: return r.s;
  }
}

// Each read calls ReadSystem anew, so values such as TickCount are current at every read; nothing
// is cached.
int32_t TParamSystem::ReadInt(int32_t i) const { return RawToInt(ReadSystem(*vars_, index_, i)); }
Extended TParamSystem::ReadFloat(int32_t i) const { return RawToFloat(ReadSystem(*vars_, index_, i)); }
bool TParamSystem::ReadFlag(int32_t i) const { return RawToFlag(ReadSystem(*vars_, index_, i)); }
std::string TParamSystem::ReadStr(int32_t i) const { return RawToStr(ReadSystem(*vars_, index_, i)); }

// Only the listed indexes write anywhere. A store to any other integer system variable is dropped
// without error.
void TParamSystem::StoreInt(int32_t v) {
  ISystemState& st = vars_->SystemState();
  switch (index_) {
    case 5: st.SetMouseX(v); break;
    case 6: st.SetMouseY(v); break;
    case 7: vars_->SetTextDelay(v); break;
    case 29: vars_->SetSelIndex(v); break;
    case 38: st.SetDisplayModeIndex(v); break;
    case 43: st.SetHistoryMaxCount(v); break;
    default: break;
  }
}
void TParamSystem::StoreFloat(Extended) {}  // every float system variable is read-only
// Only the listed flags write through to the player; stores to other flags are ignored.
void TParamSystem::StoreFlag(bool v) {
  ISystemState& st = vars_->SystemState();
  switch (index_) {
    case 1: st.SetMouseClicked(0, v); break;
    case 2: st.SetMouseClicked(1, v); break;
    case 26: st.SetFullScreen(v); break;
    case 31: st.SetCGDither(v); break;
    case 40: st.SetSoundOn(v); break;
    default: break;
  }
}
// Only the cursor, selection text, active component and MIDI port take string stores; others are
// ignored.
void TParamSystem::StoreStr(const std::string& v) {
  ISystemState& st = vars_->SystemState();
  switch (index_) {
    case 27: vars_->SetCursor(v); break;
    case 28: vars_->SetSelStr(v); break;
    case 41: st.SetActiveCompo(v); break;
    case 45: st.SetMidiPort(v); break;
    default: break;
  }
}

// Element -1 is the scalar read and skips the range check. Any other element is checked against
// Count() before the read.
bool TParamSystem::OwnFlag(int32_t i) const {
  if (i >= 0) CheckElement(i, false);
  return ReadFlag(i);
}
Extended TParamSystem::OwnFloat(int32_t i) const {
  if (i >= 0) CheckElement(i, false);
  return ReadFloat(i);
}
int32_t TParamSystem::OwnInt(int32_t i) const {
  if (i >= 0) CheckElement(i, false);
  return ReadInt(i);
}
std::string TParamSystem::OwnStr(int32_t i) const {
  if (i >= 0) CheckElement(i, false);
  return ReadStr(i);
}

// Stores convert to the variable's own kind first; a string that does not parse leaves an
// integer or float variable unchanged.
void TParamSystem::OwnSetFlag(bool b) {
  // The incoming value is converted to the table kind, then handed to the matching Store. For a
  // kind whose Store ignores this index, the value is dropped.
  switch (OwnKind()) {
    case PT_INT: StoreInt(b ? 1 : 0); break;
    case PT_FLOAT: StoreFloat(b ? 1 : 0); break;
    case PT_BOOL: StoreFlag(b); break;
    default: StoreStr(ParamFlagToStr(b)); break;
  }
}
void TParamSystem::OwnSetFloat(Extended x) {
  switch (OwnKind()) {
    case PT_INT: StoreInt(ParamFloatToInt(x)); break;
    case PT_FLOAT: StoreFloat(x); break;
    case PT_BOOL: StoreFlag(x != 0); break;
    default: StoreStr(ParamFloatToStr(x)); break;
  }
}
void TParamSystem::OwnSetInt(int32_t i) {
  switch (OwnKind()) {
    case PT_INT: StoreInt(i); break;
    case PT_FLOAT: StoreFloat(i); break;
    case PT_BOOL: StoreFlag(i != 0); break;
    default: StoreStr(ParamIntToStr(i)); break;
  }
}
// "12x" fails ParamTryStrToInt and leaves an integer variable as it was. A flag instead takes
// ParamStrToInt's result, so "abc" stores false rather than being ignored.
void TParamSystem::OwnSetStr(const std::string& s) {
  switch (OwnKind()) {
    case PT_INT: {
      int32_t v;
      if (ParamTryStrToInt(s, v)) StoreInt(v);
      break;
    }
    case PT_FLOAT: {
      Extended v;
      if (ParamTryStrToFloat(s, v)) StoreFloat(v);
      break;
    }
    case PT_BOOL: StoreFlag(ParamStrToInt(s) != 0); break;
    default: StoreStr(s); break;
  }
}

// The element is only range checked; the value is then stored as a whole-variable store would
// store it, since there is no per-element store here.
void TParamSystem::OwnSetIntAt(int32_t i, int32_t v) {
  CheckElement(i, true);
  OwnSetInt(v);
}
void TParamSystem::OwnSetFloatAt(int32_t i, Extended v) {
  CheckElement(i, true);
  OwnSetFloat(v);
}
void TParamSystem::OwnSetFlagAt(int32_t i, bool v) {
  CheckElement(i, true);
  OwnSetFlag(v);
}
void TParamSystem::OwnSetStrAt(int32_t i, const std::string& v) {
  CheckElement(i, true);
  OwnSetStr(v);
}
// A fill applies only when the kind matches exactly, so FillInt on a flag system variable does
// nothing.
void TParamSystem::OwnFillInt(int32_t v) {
  if (OwnKind() == PT_INT) OwnSetInt(v);
}
void TParamSystem::OwnFillFloat(Extended x) {
  if (OwnKind() == PT_FLOAT) OwnSetFloat(x);
}
void TParamSystem::OwnFillFlag(bool b) {
  if (OwnKind() == PT_BOOL) OwnSetFlag(b);
}
void TParamSystem::OwnFillStr(const std::string& s) {
  if (OwnKind() == PT_STR) OwnSetStr(s);
}
// Copying elements into a system variable always raises.
void TParamSystem::OwnCopyElements(const TCustomParam&) { RaiseCopyMem(); }

// Written like a plain value of the current kind (used by the variable stack).
void TParamSystem::SaveToStream(TStream& s) const {
  // A forwarding variable with a target writes the target's value, with the forwarding depth held
  // by ForwardGuard.
  if (Forwarding()) {
    if (TCustomParam* f = ForwardTarget()) {
      ForwardGuard g;
      f->SaveToStream(s);
      return;
    }
  }
  // With no kind (forwarding to nothing), the value is written as an integer. ConvertFrom copies
  // the count and converts each element into the temporary copy.
  std::unique_ptr<TCustomParam> copy = CreateParam(Kind() == PT_NONE ? PT_INT : Kind());
  copy->ConvertFrom(*this);
  copy->SaveToStream(s);
}
void TParamSystem::LoadFromStream(TStream& s) {
  if (Forwarding()) {
    if (TCustomParam* f = ForwardTarget()) {
      ForwardGuard g;
      f->LoadFromStream(s);
      return;
    }
  }
  // The stored value is always read whole, so the stream stays aligned even when it is then
  // discarded.
  std::unique_ptr<TCustomParam> tmp = CreateParam(Kind() == PT_NONE ? PT_INT : Kind());
  tmp->LoadFromStream(s);
  // The value is applied only when the variable has a kind and at least one element was stored; it
  // then goes through the converting setters.
  if (Kind() != PT_NONE && tmp->Count() > 0) {
    switch (tmp->Kind()) {
      case PT_INT: SetInt(tmp->AsInt()); break;
      case PT_FLOAT: SetFloat(tmp->AsFloat()); break;
      case PT_BOOL: SetFlag(tmp->AsFlag()); break;
      default: SetStr(tmp->AsStr()); break;
    }
  }
}

// Raises an Exception whose message is the given text followed by ": not available".
void ISystemState::NotAvailable(const char* what) { throw Exception(std::string(what) + ": not available"); }

// Milliseconds of the steady clock, wrapped to 32 bits. A count of 2^32 + 5 ms reads as 5, and
// values from 2^31 up read as negative.
int32_t ISystemState::PCTickCount() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  return static_cast<int32_t>(static_cast<uint32_t>(ms));
}

// The month is shifted to 1..12 and the weekday to 1..7, with Sunday as 1 since tm_wday counts
// from Sunday = 0. The year is the full year.
void ISystemState::LocalTime(int32_t out[7]) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  out[0] = tm.tm_year + 1900;
  out[1] = tm.tm_mon + 1;
  out[2] = tm.tm_mday;
  out[3] = tm.tm_wday + 1;
  out[4] = tm.tm_hour;
  out[5] = tm.tm_min;
  out[6] = tm.tm_sec;
}

}  // namespace vell
