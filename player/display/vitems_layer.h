// The display layer as the rest of the player sees it: the shell's frame steps (input, idle
// pass, compose and present), the objects by name with property access, the event queue the
// interpreter takes its events from, the input state for the system variables, and the saved
// state. Free of the drawing surfaces so that code using the variables can include it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "player/objects/vitems_props.h"
#include "player/core/gamehooks.h"

namespace vell {

class TVellObject;
class IVellItemOwner;
class TVellBaseList;
class TScreenManager;
class TCustomDIBX;

// A copy of a queued event for the interpreter.
struct TDisplayEvent {
  std::string Handler;
  std::vector<std::string> Args;
  std::string Sender;
  uint8_t EventId = 0;
};

class TDisplayLayer {
 public:
  TDisplayLayer();
  ~TDisplayLayer();
  TDisplayLayer(const TDisplayLayer&) = delete;
  TDisplayLayer& operator=(const TDisplayLayer&) = delete;

  // "TBasePanel.Create": the screen list and the pattern surfaces.
  void Create();
  // The screen size from the project, the wanted full-screen size and the platform's modes.
  void InitScreen(int32_t width, int32_t height, int32_t fs_width = 0, int32_t fs_height = 0);
  // "VellFinalize": frees the globals in their order, naming each step.
  void Finalize(const std::function<void(const char*)>& step = nullptr);
  bool Created() const;

  // Frame steps.
  void UpdateBases();  // input pump, then the idle pass
  void Compose(TFrameTarget& target);
  void PresentDone();  // empties the dirty lists of both bases
  // The composed screen as the game has it now (the changes of this tick painted in);
  // nullptr before the screen exists.
  TCustomDIBX* ScreenPicture();
  void FreeSurfaces() {}
  void ReloadSurfaces();

  // Input (game coordinates).
  void KeyDown(int vk);
  void KeyUp(int vk);
  void MouseDown(int x, int y, int button);
  void MouseUp(int x, int y, int button);
  void MouseMove(int x, int y);
  void Wheel(bool up);
  // Typing: a key repeating, characters and the input method's composition (Shift-JIS); they
  // reach the text field that has the focus.
  void KeyRepeat(int vk);
  void TextInput(const std::string& sjis);
  void Composition(const std::string& sjis, int cursor);

  // Objects.
  TVellObject* Find(const std::string& name) const;
  // The items of a choice object (menus, preview menus); nullptr for other objects.
  IVellItemOwner* Items(const std::string& name) const;
  bool Exists(const std::string& name) const { return Find(name) != nullptr; }
  // A new object of the kind on the current base (nullptr for kinds without a class).
  TVellObject* Create(uint8_t kind);
  TPropValue GetProp(TVellObject* obj, int32_t id);  // raises "GetPropエラー"
  void SetProp(TVellObject* obj, int32_t id, const TPropValue& v);  // raises "SetPropエラー"
  void ApplyCreation(TVellObject* obj, int32_t id, const TPropValue& v);
  void FinishCreation(TVellObject* obj);
  void Delete(TVellObject* obj);
  // The media operations of sound, movie and cinema (others: stopped, no effect).
  int32_t MediaState(TVellObject* obj) const;
  void MediaCommand(TVellObject* obj, int32_t code);
  void PlayFromStart(TVellObject* obj);
  bool PendingDelete(TVellObject* obj) const;
  std::string NameOf(const TVellObject* obj) const;
  // Names of the objects of a kind (0 any) under parent (nullptr: all); false when the
  // parent does not exist.
  bool ListNames(int32_t kind, const std::string* parent, std::vector<std::string>& names) const;
  // The drawn origin of a control; false when there is no such control.
  bool Origin(const std::string& name, int32_t& x, int32_t& y) const;
  bool OnCurrentBase(const std::string& name, bool& result) const;
  bool InCabinet(const std::string& name, bool& result) const;
  int32_t DisplayModeCount() const;
  // The cabinet commands. Objects are selected when named in names (all_but: when not).
  void SaveCabinet(const std::string& cabinet, bool all_but, const std::vector<std::string>& names);
  void LoadCabinet(const std::string& cabinet, bool all_but, const std::vector<std::string>& names);

  // Event queue.
  bool PeekEvent(TDisplayEvent& out) const;
  void TakeEvent(int32_t level);
  void DropNextEvent();
  void AcknowledgeEvents(int32_t level);
  void DropPendingEvents();
  void ClearEvents();
  int32_t EventCount() const;

  // Input state of the current base.
  int32_t MouseX() const;
  int32_t MouseY() const;
  bool MouseClicked(int button) const;
  void SetMouseClicked(int button, bool v);
  bool MouseHeld(int button) const;
  bool KeyHeld(int vk) const;
  bool KeyPushed(int vk) const;
  bool KeyRepeated(int vk) const;
  bool WheelDown() const;
  bool WheelUp() const;
  // The name of the control with the keyboard focus ("" for none); giving it to a control that
  // exists, is not being deleted, is visible and is not stopped (false otherwise).
  std::string FocusedName() const;
  bool FocusOn(const std::string& name);
  bool SoundOn() const;
  void SetSoundOn(bool on);
  // Where the cursor file comes from when the object under the mouse has none.
  void SetDefaultCursorSource(std::function<std::string()> fn);

  // Saved state.
  void SaveState(TStream& s);
  void LoadState(TStream& s, int32_t version);
  void Reset();

  TVellBaseList* BaseList() const;
  TScreenManager* Screen() const { return screen_.get(); }

 private:
  std::unique_ptr<TScreenManager> screen_;
  // Where the movie windows were drawn over the last presented picture.
  std::vector<TRect> movie_windows_;
};

// The process's display layer.
TDisplayLayer& DisplayLayer();

}  // namespace vell
