/*
 * Adapts the display layer to the interpreter's interfaces. The timer queue passes event peeks and
 * removals to the layer. The system-object rows look objects up by name to read or write their
 * properties and item flags. The system state answers mouse, key, screen, MIDI, font and history
 * questions from the layer, the session and the media managers. ExecuteDisplayCommand runs the
 * property, delete and cabinet commands itself and hands every other kind to ExecuteImageCommand;
 * TDisplayWorld reaches it for each command. The system functions see the object rows, histories
 * and media only after InstallDisplayLayer has built them and handed them over.
 */
#include "player/display/vitems_bridge.h"
#include "player/objects/vitems_session.h"

#include <cstdlib>

#include "common/vellbase.h"
#include "common/vrfiles.h"
#include "platform/platform.h"
#include "player/core/globals.h"
#include "player/media/dshows.h"
#include "player/media/dshows_screen.h"
#include "player/objects/vitems.h"
#include "player/kinds/vitemex_images.h"
#include "player/objects/vitems_commands.h"
#include "player/display/vitems_commandfields.h"
#include "player/objects/vitems_choiceitems.h"
#include "player/display/vitems_layer.h"
#include "player/display/vitems_screenfuncs.h"
#include "player/saved/histories.h"

namespace vell {

// ---------------------------------------------------------------- events

bool TTimerQueue::Peek(TVellEvent& out) {
  // The handler, arguments and sender are moved out of the local copy. Level is set to 0 for every
  // event that comes from the layer.
  TDisplayEvent e;
  if (!layer_.PeekEvent(e)) return false;
  out.Handler = std::move(e.Handler);
  out.Args = std::move(e.Args);
  out.Sender = std::move(e.Sender);
  out.Level = 0;
  return true;
}

// The other queue operations pass straight to the layer with their level unchanged.
void TTimerQueue::Take(int32_t level) { layer_.TakeEvent(level); }
void TTimerQueue::DropNext() { layer_.DropNextEvent(); }
void TTimerQueue::Acknowledge(int32_t level) { layer_.AcknowledgeEvents(level); }
void TTimerQueue::DropPending() { layer_.DropPendingEvents(); }
void TTimerQueue::Clear() { layer_.ClearEvents(); }

// ---------------------------------------------------------------- values

// ---------------------------------------------------------------- system functions

bool TDisplaySysObjects::Exists(const AnsiString& obj) { return layer_.Exists(obj); }

// Returns false only when no object has that name. Otherwise the layer's value is converted into
// result by StorePropValue.
bool TDisplaySysObjects::GetProp(const AnsiString& obj, int32_t prop, TCustomParam& result) {
  TVellObject* o = layer_.Find(obj);
  if (!o) return false;
  StorePropValue(layer_.GetProp(o, prop), result);
  return true;
}

bool TDisplaySysObjects::SetProp(const AnsiString& obj, int32_t prop, const TCustomParam& value) {
  TVellObject* o = layer_.Find(obj);
  if (!o) return false;
  // The range check comes after the lookup. An unknown object gives false even for a bad index,
  // while an index outside 0..kPropCount-1 on an existing object raises an exception instead.
  if (prop < 0 || prop >= kPropCount) throw Exception(SJ("SetPropエラー"));
  // PropValueFrom uses the property index to convert the script value into that property's type.
  layer_.SetProp(o, prop, PropValueFrom(prop, value));
  return true;
}

bool TDisplaySysObjects::ListCompo(int32_t kind, const AnsiString* parent, std::vector<AnsiString>& names) {
  return layer_.ListNames(kind, parent, names);
}

// The layer's origin for the object is subtracted for the client conversions and added for the
// screen ones. With an origin of (100, 40), ToClientX of 130 gives 30 and ToScreenY of 5 gives 45.
// When the layer gives no origin, the result is left untouched and false is returned.
bool TDisplaySysObjects::ConvertCoord(const AnsiString& obj, Coord which, int32_t v, int32_t& result) {
  int32_t x = 0, y = 0;
  if (!layer_.Origin(obj, x, y)) return false;
  switch (which) {
    case Coord::ToClientX: result = v - x; break;
    case Coord::ToClientY: result = v - y; break;
    case Coord::ToScreenX: result = v + x; break;
    case Coord::ToScreenY: result = v + y; break;
  }
  return true;
}

bool TDisplaySysObjects::InPrimary(const AnsiString& obj, bool& result) { return layer_.OnCurrentBase(obj, result); }

bool TDisplaySysObjects::InCabinet(const AnsiString& obj, bool& result) { return layer_.InCabinet(obj, result); }

// ---------------------------------------------------------------- system variables

bool TDisplaySystemState::MouseClicked(int button) { return layer_.MouseClicked(button); }
void TDisplaySystemState::SetMouseClicked(int button, bool value) { layer_.SetMouseClicked(button, value); }
bool TDisplaySystemState::MouseDown(int button) { return layer_.MouseHeld(button); }
int32_t TDisplaySystemState::MouseX() { return layer_.MouseX(); }
int32_t TDisplaySystemState::MouseY() { return layer_.MouseY(); }
// Moving one axis sends the current value of the other, so writing X=50 with the mouse at (10, 20)
// moves it to (50, 20).
void TDisplaySystemState::SetMouseX(int32_t x) { layer_.MouseMove(x, layer_.MouseY()); }
void TDisplaySystemState::SetMouseY(int32_t y) { layer_.MouseMove(layer_.MouseX(), y); }
// Key codes 256 and 257 read the wheel-down and wheel-up state instead of a key. KeyClick and
// KeyRepeat use the same mapping.
bool TDisplaySystemState::KeyPush(int key) {
  if (key == 256) return layer_.WheelDown();
  if (key == 257) return layer_.WheelUp();
  return layer_.KeyHeld(key);
}
bool TDisplaySystemState::KeyClick(int key) {
  if (key == 256) return layer_.WheelDown();
  if (key == 257) return layer_.WheelUp();
  return layer_.KeyPushed(key);
}
bool TDisplaySystemState::KeyRepeat(int key) {
  if (key == 256) return layer_.WheelDown();
  if (key == 257) return layer_.WheelUp();
  return layer_.KeyRepeated(key);
}
bool TDisplaySystemState::WheelDown() { return layer_.WheelDown(); }
std::string TDisplaySystemState::ActiveCompo() { return layer_.FocusedName(); }
void TDisplaySystemState::SetActiveCompo(const std::string& name) { layer_.FocusOn(name); }
bool TDisplaySystemState::WheelUp() { return layer_.WheelUp(); }
int32_t TDisplaySystemState::DisplayModeCount() { return layer_.DisplayModeCount(); }
// Gives -1 when the layer has no screen, and SetDisplayModeIndex then does nothing.
int32_t TDisplaySystemState::DisplayModeIndex() { return layer_.Screen() ? layer_.Screen()->ChosenMode() : -1; }
void TDisplaySystemState::SetDisplayModeIndex(int32_t i) {
  if (layer_.Screen()) layer_.Screen()->ChooseMode(i);
}
bool TDisplaySystemState::FullScreen() {
  // A request of 0 or 1 is a switch not yet carried out, and it wins over the current FullScreen
  // flag. A negative request falls back to the flag.
  return Session().ScreenState.FullScreenRequest >= 0 ? Session().ScreenState.FullScreenRequest == 1 : Session().ScreenState.FullScreen;
}
// Asking for the state the window already has clears the request to -1. With FullScreen false,
// SetFullScreen(true) stores 1, and a later SetFullScreen(false) stores -1.
void TDisplaySystemState::SetFullScreen(bool b) { Session().ScreenState.FullScreenRequest = b == Session().ScreenState.FullScreen ? -1 : (b ? 1 : 0); }
int32_t TDisplaySystemState::UpdateCount() { return Session().ScreenState.UpdateCount; }
// Each pitch has its own static list, built on the first call and returned as is afterwards. Names
// are joined with CRLF and nothing goes before the first, so three families give two separators.
// An empty family list is still marked as listed, so the platform is asked only once per pitch.
std::string TDisplaySystemState::Fonts(bool fixed_pitch) {
  static std::string lists[2];
  static bool listed[2] = {false, false};
  const int k = fixed_pitch ? 1 : 0;
  if (!listed[k]) {
    for (const std::string& name : platform::InstalledFontFamilies(fixed_pitch)) {
      if (!lists[k].empty()) lists[k] += "\r\n";
      lists[k] += name;
    }
    listed[k] = true;
  }
  return lists[k];
}
// Without the MIDI manager (before the media start or after their end) there is no port.
std::string TDisplaySystemState::MidiPort() {
  // Reads the name at the manager's selected index in its device list.
  if (TMidiManager* m = MediaManagers().Midi.get()) return m->Devices()[static_cast<size_t>(m->SelectedDevice())];
  return std::string();
}
void TDisplaySystemState::SetMidiPort(const std::string& name) {
  if (TMidiManager* m = MediaManagers().Midi.get()) m->SelectDeviceByName(name);
}
int32_t TDisplaySystemState::MidiPortCount() {
  if (TMidiManager* m = MediaManagers().Midi.get()) return static_cast<int32_t>(m->Devices().size());
  return 0;
}
// An index outside the device list gives an empty name, just as a missing manager does.
std::string TDisplaySystemState::MidiPortName(int32_t i) {
  if (TMidiManager* m = MediaManagers().Midi.get())
    return i >= 0 && i < static_cast<int32_t>(m->Devices().size()) ? m->Devices()[static_cast<size_t>(i)] : std::string();
  return std::string();
}
bool TDisplaySystemState::SoundOn() { return layer_.SoundOn(); }
void TDisplaySystemState::SetSoundOn(bool b) { layer_.SetSoundOn(b); }
bool TDisplaySystemState::CGDither() { return QuilMan().MatchScreenDepth(); }
void TDisplaySystemState::SetCGDither(bool b) {
  // Returns early when the setting is unchanged, so the surfaces are reloaded only on a real
  // change and after the new setting is stored.
  if (b == QuilMan().MatchScreenDepth()) return;
  QuilMan().SetMatchScreenDepth(b);
  layer_.ReloadSurfaces();
}

// ---------------------------------------------------------------- commands

bool ExecuteDisplayCommand(TCommand& c, TCallMan& cm, int32_t& pos) {
  // Each kind handled here advances pos by one and returns true. All other kinds go to
  // ExecuteImageCommand, which decides both pos and the result.
  TDisplayLayer& layer = DisplayLayer();
  switch (c.Kind()) {
    case ckGetProp:
    case ckSetProp: {
      std::string name;
      // Field 0 gives the object name and field 1 the property index. An index that does not
      // evaluate to an integer raises an error, but an unknown name is skipped silently and the
      // command still advances.
      EvalText(FieldExpr(c.Field(0)), cm.Vars(), name);
      int32_t id = 0;
      if (!EvalInt(FieldExpr(c.Field(1)), cm.Vars(), id)) throw Exception(SJ("プロパティ指定が不正です"));
      TVellObject* obj = layer.Find(name);
      if (obj) {
        if (c.Kind() == ckGetProp) {
          TPropValue v = layer.GetProp(obj, id);
          // GetProp writes into the variable named by field 2's stored text, not by an evaluated
          // expression. A missing variable, or one without a value, gets nothing.
          if (TParamCollectionItem* var = cm.Vars().Find(c.Field(2).s))
            if (var->Value()) StorePropValue(v, *var->Value());
        } else {
          // Only the set path checks the index range. GetProp passes the id to the layer
          // unchecked.
          if (id < 0 || id >= kPropCount) throw Exception(SJ("SetPropエラー"));
          // An expression that gives no value writes nothing.
          TVellParser& e = FieldExpr(c.Field(2));
          if (!ExprEmpty(e)) {
            e.Execute(cm.Vars());
            if (e.Result()) layer.SetProp(obj, id, PropValueFrom(id, *e.Result()));
          }
        }
      }
      ++pos;
      return true;
    }
    case ckObjDel: {
      std::string name;
      EvalText(FieldExpr(c.Field(0)), cm.Vars(), name);
      // Deleting a name the layer doesn't know does nothing.
      if (TVellObject* obj = layer.Find(name)) layer.Delete(obj);
      ++pos;
      return true;
    }
    case ckSaveCabinet:
    case ckLoadCabinet: {
      std::string cabinet;
      // Only PR_NAME entries of field 0's properties are evaluated into the cabinet name, each in
      // turn into the same string. Without one the name stays empty.
      for (auto& [id, e] : c.Field(0).props)
        if (id == PR_NAME) EvalText(SlotExpr(e), cm.Vars(), cabinet);
      bool all_but = false;
      // The all-but flag stays false if field 1 doesn't evaluate.
      EvalFlag(FieldExpr(c.Field(1)), cm.Vars(), all_but);
      std::vector<std::string> names;
      // Field 2's entries that fail to evaluate as text are left out of the name list rather than
      // added empty.
      for (auto& e : c.Field(2).list) {
        std::string n;
        if (EvalText(SlotExpr(e), cm.Vars(), n)) names.push_back(n);
      }
      if (c.Kind() == ckSaveCabinet) layer.SaveCabinet(cabinet, all_but, names);
      else layer.LoadCabinet(cabinet, all_but, names);
      ++pos;
      return true;
    }
    default:
      return ExecuteImageCommand(c, cm, pos);
  }
}

bool TDisplayWorld::ExecuteCommand(TCommand& c, TCallMan& cm, int32_t& pos) { return ExecuteDisplayCommand(c, cm, pos); }
bool TDisplayWorld::ObjectExists(const std::string& name) { return layer_.Exists(name); }
// The layer is reset first, then the message-history formats go back to their defaults.
void TDisplayWorld::Reset() {
  layer_.Reset();
  TextHistoryFormats().ResetFormats();
}
// The lasting-command calls pass through unchanged to the lasting-command functions, which choose
// by command kind.
void TDisplayWorld::LastingStart(TCommand& c, TLastingState& st, TCallMan& cm) { LastingCommandStart(c, st, cm); }
bool TDisplayWorld::LastingExecute(TCommand& c, TLastingState& st, TCallMan& cm) {
  return LastingCommandExecute(c, st, cm);
}
void TDisplayWorld::LastingAbort(TCommand& c, TLastingState& st, TCallMan& cm) { LastingCommandAbort(c, st, cm); }

uint8_t TDisplaySysObjects::PropertyKind(int32_t prop) { return PropType(prop); }

// GetHistoryCount / GetHistoryMaxCount / SetHistoryMaxCount: histories by format name.
class TDisplaySysHistory : public ISysHistory {
 public:
  // An unknown format name gives a count of -1 but still returns true. Only SetMaxCount reports an
  // unknown name, by returning false.
  bool GetCount(const AnsiString& name, int32_t& count) override {
    TVellHistoryFormat* f = TextHistoryFormats().FindFormat(name);
    count = f ? f->History.HistoryLength() : -1;
    return true;
  }
  bool GetMaxCount(const AnsiString& name, int32_t& count) override {
    TVellHistoryFormat* f = TextHistoryFormats().FindFormat(name);
    count = f ? f->History.MaxCount : -1;
    return true;
  }
  bool SetMaxCount(const AnsiString& name, int32_t count) override {
    TVellHistoryFormat* f = TextHistoryFormats().FindFormat(name);
    if (f) f->History.MaxCount = count;
    return f != nullptr;
  }
};

// These read and write only the default format, unlike the name-based history rows.
int32_t TDisplaySystemState::HistoryCount() { return TextHistoryFormats().DefaultFormat()->History.HistoryLength(); }
int32_t TDisplaySystemState::HistoryMaxCount() { return TextHistoryFormats().DefaultFormat()->History.MaxCount; }
void TDisplaySystemState::SetHistoryMaxCount(int32_t n) { TextHistoryFormats().DefaultFormat()->History.MaxCount = n; }
// The six values are applied in a fixed order: font height, border, shadow, width, height, then
// line spacing.
void TDisplaySystemState::LoadHistoryPairs(const int32_t pairs[6]) {
  TVellHistoryFormat* f = TextHistoryFormats().DefaultFormat();
  f->FontHeight = pairs[0];
  f->FontBorder = pairs[1];
  f->FontShadow = pairs[2];
  f->Width = pairs[3];
  f->Height = pairs[4];
  f->LineSpace = pairs[5];
}

TDisplayParts::TDisplayParts() = default;
TDisplayParts::~TDisplayParts() = default;

// SysObjects and SysMedia are rebuilt over the given layer and variables on every call. SysHistory
// is created once and reused, since it holds no layer. Each part reaches sysfuncs only when a
// function table is given.
void InstallDisplayLayer(TDisplayLayer& layer, TParamCollection& vars, TSysFuncMan* sysfuncs) {
  TDisplayParts& parts = DisplayParts();
  parts.SysObjects = std::make_unique<TDisplaySysObjects>(layer);
  if (!parts.SysHistory) parts.SysHistory = std::make_unique<TDisplaySysHistory>();
  if (sysfuncs) sysfuncs->SetObjects(parts.SysObjects.get());
  if (sysfuncs) sysfuncs->SetHistory(parts.SysHistory.get());
  parts.SysMedia = std::make_unique<TDisplaySysMedia>(layer, vars);
  if (sysfuncs) sysfuncs->SetMedia(parts.SysMedia.get());
  // The histories go with the display layer's globals.
  SetDisplayGlobalFree("TextHistoryFormats.Free", [] { TextHistoryFormats().ResetFormats(); });
  TParamCollection* v = &vars;
  // The cursor source captures a pointer to vars, so vars has to outlive every use of that source
  // by the layer.
  layer.SetDefaultCursorSource([v]() { return v->Cursor(); });
  InstallScreenWipes();
}

}  // namespace vell

namespace vell {

namespace {
// The item an argument names: a number, or for owners with named items a string that is not
// a number; -1 when there is no such item.
int32_t ItemIndex(IVellItemOwner& items, const TCustomParam& item) {
  // A string that parses completely as a base-10 number is used as an index: "2" picks item 2,
  // while "2a" or an empty string is looked up by name. A numeric index outside 0..ItemCount-1
  // gives -1.
  if (item.Kind() == PT_STR) {
    std::string s = item.AsStr();
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end != '\0') return items.ItemByName(s);
    return v >= 0 && v < items.ItemCount() ? static_cast<int32_t>(v) : -1;
  }
  int32_t v = item.AsInt();
  return v >= 0 && v < items.ItemCount() ? v : -1;
}

// Selected, and any value not listed, falls through to the checked flag.
IVellItemOwner::TItemFlag FlagOf(ISysObjects::ItemState which) {
  switch (which) {
    case ISysObjects::ItemState::Enabled: return IVellItemOwner::ifEnabled;
    case ISysObjects::ItemState::Visible: return IVellItemOwner::ifVisible;
    case ISysObjects::ItemState::Selected: break;
  }
  return IVellItemOwner::ifChecked;
}
}  // namespace

// Check state is the Selected case of the general item-state rows.
bool TDisplaySysObjects::GetCheck(const AnsiString& obj, const TCustomParam& item, bool& result) {
  return GetItemState(obj, ItemState::Selected, item, result);
}

bool TDisplaySysObjects::SetCheck(const AnsiString& obj, const TCustomParam& item, bool value) {
  return SetItemState(obj, ItemState::Selected, item, value);
}

// Returns false when the object has no item list or the item does not resolve. Otherwise the
// result is the chosen flag of that item.
bool TDisplaySysObjects::GetItemState(const AnsiString& obj, ItemState which, const TCustomParam& item, bool& result) {
  IVellItemOwner* items = layer_.Items(obj);
  if (!items) return false;
  int32_t i = ItemIndex(*items, item);
  if (i < 0) return false;
  result = items->ItemFlag(i, FlagOf(which));
  return true;
}

bool TDisplaySysObjects::SetItemState(const AnsiString& obj, ItemState which, const TCustomParam& item, bool value) {
  IVellItemOwner* items = layer_.Items(obj);
  if (!items) return false;
  int32_t i = ItemIndex(*items, item);
  if (i < 0) return false;
  items->SetItemFlag(i, FlagOf(which), value);
  return true;
}

// Resolves the item the same way as the state rows, then reads its group.
bool TDisplaySysObjects::GetGroupIndex(const AnsiString& obj, const TCustomParam& item, int32_t& result) {
  IVellItemOwner* items = layer_.Items(obj);
  if (!items) return false;
  int32_t i = ItemIndex(*items, item);
  if (i < 0) return false;
  result = items->ItemGroup(i);
  return true;
}

// Only a missing item list gives false. Whatever IndexOfText returns is stored and reported as
// success.
bool TDisplaySysObjects::IndexOfMenu(const AnsiString& obj, const AnsiString& text, int32_t& result) {
  IVellItemOwner* items = layer_.Items(obj);
  if (!items) return false;
  result = items->IndexOfText(text);
  return true;
}

}  // namespace vell
