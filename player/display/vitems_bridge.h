// Where the display layer meets the interpreter and the variables: the event queue the
// interpreter takes its events from, the object rows of the system functions, the system
// variables of mouse, keys and screen, and the display commands.
//
// Wiring in the player (done by the shell, player/shell/wiring.cpp):
// - the project's interpreter is built over a TTimerQueue on DisplayLayer() instead of a
//   plain queue, so that events come from the objects that post them;
// - the project's world is a TDisplayWorld: the display kinds' Execute reaches
//   ExecuteDisplayCommand(*this, cm, pos) and only advances by itself when that returns false;
// - the shell binds the variables and the function table (InstallDisplayLayer) and drives the
//   frame steps.
#pragma once

#include <cstdint>

#include "player/objects/vitems_props.h"
#include "player/params/params.h"
#include "player/params/sysfuncs.h"
#include "player/scenario/callman.h"
#include "player/scenario/pages.h"
#include "player/scenario/project.h"

namespace vell {

class TDisplayLayer;

// The display layer as the project sees it: display commands, senders, the Reset command.
class TDisplayWorld : public IScenarioWorld {
 public:
  explicit TDisplayWorld(TDisplayLayer& layer) : layer_(layer) {}
  bool ExecuteCommand(TCommand& c, TCallMan& cm, int32_t& pos) override;
  bool ObjectExists(const std::string& name) override;
  void Reset() override;
  void LastingStart(TCommand& c, TLastingState& st, TCallMan& cm) override;
  bool LastingExecute(TCommand& c, TLastingState& st, TCallMan& cm) override;
  void LastingAbort(TCommand& c, TLastingState& st, TCallMan& cm) override;

 private:
  TDisplayLayer& layer_;
};

// The display layer's event queue as the interpreter sees it.
class TTimerQueue : public IEventQueue {
 public:
  explicit TTimerQueue(TDisplayLayer& layer) : layer_(layer) {}
  bool Peek(TVellEvent& out) override;
  void Take(int32_t level) override;
  void DropNext() override;
  void Acknowledge(int32_t level) override;
  void DropPending() override;
  void Clear() override;

 private:
  TDisplayLayer& layer_;
};

// The object rows of the system functions.
class TDisplaySysObjects : public ISysObjects {
 public:
  explicit TDisplaySysObjects(TDisplayLayer& layer) : layer_(layer) {}
  bool Exists(const AnsiString& obj) override;
  bool GetProp(const AnsiString& obj, int32_t prop, TCustomParam& result) override;
  bool SetProp(const AnsiString& obj, int32_t prop, const TCustomParam& value) override;
  uint8_t PropertyKind(int32_t prop) override;
  bool GetCheck(const AnsiString& obj, const TCustomParam& item, bool& result) override;
  bool SetCheck(const AnsiString& obj, const TCustomParam& item, bool value) override;
  bool GetItemState(const AnsiString& obj, ItemState which, const TCustomParam& item, bool& result) override;
  bool SetItemState(const AnsiString& obj, ItemState which, const TCustomParam& item, bool value) override;
  bool GetGroupIndex(const AnsiString& obj, const TCustomParam& item, int32_t& result) override;
  bool ListCompo(int32_t kind, const AnsiString* parent, std::vector<AnsiString>& names) override;
  bool ConvertCoord(const AnsiString& obj, Coord which, int32_t v, int32_t& result) override;
  bool IndexOfMenu(const AnsiString& obj, const AnsiString& text, int32_t& result) override;
  bool InPrimary(const AnsiString& obj, bool& result) override;
  bool InCabinet(const AnsiString& obj, bool& result) override;

 private:
  TDisplayLayer& layer_;
};

// The system variables that read the display layer (mouse, keys, wheel, sound switch, the
// display modes); every other question goes to the state it wraps (the neutral answers when
// it wraps none).
class TDisplaySystemState : public TSystemStateForwarder {
 public:
  explicit TDisplaySystemState(TDisplayLayer& layer, ISystemState* inner = nullptr)
      : TSystemStateForwarder(inner), layer_(layer) {}

  bool MouseClicked(int button) override;
  void SetMouseClicked(int button, bool value) override;
  bool MouseDown(int button) override;
  int32_t MouseX() override;
  int32_t MouseY() override;
  void SetMouseX(int32_t x) override;
  void SetMouseY(int32_t y) override;
  bool KeyPush(int key) override;
  bool KeyClick(int key) override;
  bool KeyRepeat(int key) override;
  bool WheelDown() override;
  bool WheelUp() override;
  // "@ActiveCompo": the focused control's name; writing it moves the focus there.
  std::string ActiveCompo() override;
  void SetActiveCompo(const std::string& name) override;
  int32_t DisplayModeCount() override;
  // The full-screen mode chosen from the list; writing a listed index chooses it (and takes it
  // at once in full screen); other values leave it.
  int32_t DisplayModeIndex() override;
  void SetDisplayModeIndex(int32_t i) override;
  // "@FullScr": the window's state, or the switch asked for and not yet carried out; the window
  // carries a switch out after the scenario's step.
  bool FullScreen() override;
  void SetFullScreen(bool b) override;
  int32_t UpdateCount() override;
  // The installed font families, one per line (listed once per run).
  std::string Fonts(bool fixed_pitch) override;
  bool SoundOn() override;
  void SetSoundOn(bool b) override;
  // The loaded-image cache's low-colour setting: a change reloads the cached pictures and
  // repaints both base screens.
  bool CGDither() override;
  void SetCGDither(bool b) override;

  // The MIDI manager's port list ("MIDIマッパー" first) once the media managers exist; no
  // port ("", none) without them.
  std::string MidiPort() override;
  void SetMidiPort(const std::string& name) override;
  int32_t MidiPortCount() override;
  std::string MidiPortName(int32_t i) override;

  // The default message history's length and maximum count; the six values older saved games
  // keep for the default format.
  int32_t HistoryCount() override;
  int32_t HistoryMaxCount() override;
  void SetHistoryMaxCount(int32_t n) override;
  void LoadHistoryPairs(const int32_t pairs[6]) override;

 protected:
  TDisplayLayer& layer_;
};


// Runs a display command (BoxNew, GetProp, SetProp, ObjDel, SaveCabinet, LoadCabinet) and
// moves pos past it; false for
// the kinds the display layer does not run yet. Raises the commands' errors.
bool ExecuteDisplayCommand(TCommand& c, TCallMan& cm, int32_t& pos);

// Makes the flip command's transitions with the screen list's transitions (vitems_transitions.cpp).
void InstallScreenWipes();

// Binds the layer to the variables and the function table: GetProp's result kind, the
// object rows, the "@Cursor" variable for the mouse cursor, the flip command's transitions.
void InstallDisplayLayer(TDisplayLayer& layer, TParamCollection& vars, TSysFuncMan* sysfuncs);

}  // namespace vell
