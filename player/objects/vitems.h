// The display object model: every object a scenario shows or plays, its registry by name,
// the two base screens with their parent/child trees, the z-order, invalidation and painting,
// mouse, wheel and key input with focus, the event queue, the idle pass with deferred
// deletion, cabinets, motions and the saved state of objects and of the screen list.
//
// This header uses the drawing surfaces; code that also needs the variables (whose headers
// define their own rectangle type) talks to the model through player/display/vitems_layer.h instead.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/bigstreams.h"
#include "common/dibx.h"
#include "common/header.h"
#include "player/objects/vitems_inputstate.h"
#include "player/objects/vitems_props.h"
#include "player/objects/vitems_registry.h"

namespace vell {

class TCustomWipe;
class TVellObject;
class TVellBaseList;
class TVellBase;
class TVellControl;
class TVellComponent;
struct TControlState;

// ---------------------------------------------------------------- rectangles

inline bool RectEmpty(const TRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }
TRect IntersectRects(const TRect& a, const TRect& b);  // empty (all 0) when they do not meet
bool PointInRect(const TRect& r, int32_t x, int32_t y);

// Dirty rectangles of a base: rectangles closer than 20 pixels merge into their bounding box.
using TVellDirtyList = TClipList;

// ---------------------------------------------------------------- event queue

struct TTimerData {
  std::string Handler;            // page, optionally with a label
  TVellObject* Sender = nullptr;  // cleared when the sender is destroyed
  std::string SenderName;         // kept for entries whose sender is gone
  uint8_t EventId = 0;
  int32_t CallLevel = 0;          // 0: not started
  std::vector<std::string> Args;
};

class TTimerList {
 public:
  void Post(TVellObject* sender, const std::string& handler, std::vector<std::string> args, uint8_t id);
  // Index of the first queued entry of sender with that id, or -1.
  int32_t FindPending(const TVellObject* sender, uint8_t id) const;
  // Index of the first entry not started, or -1.
  int32_t NextUnstarted() const;
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TTimerData& Item(int32_t i) { return items_[static_cast<size_t>(i)]; }
  const TTimerData& Item(int32_t i) const { return items_[static_cast<size_t>(i)]; }
  void Delete(int32_t i);
  void RemoveLevel(int32_t level);
  void RemoveStarted();
  void RemoveUnstarted();
  void RemoveUnstartedOf(const TVellObject* sender);
  // The sender is going away: its unstarted entries go, the started ones forget it.
  void SenderGone(const TVellObject* sender);
  void Clear() { items_.clear(); }

 private:
  std::vector<TTimerData> items_;
};

// ---------------------------------------------------------------- motions

// A film that moves a control (the film manager supplies it).
class IMotionFilm {
 public:
  virtual ~IMotionFilm() = default;
  // Moves another control from now on (a particles' motion is shared by every particle).
  virtual void Attach(TVellControl& control) = 0;
  virtual int32_t FrameCount() = 0;
  virtual int32_t LoopStart() = 0;
  virtual bool HasPath() = 0;
  virtual void SetOrigin(int32_t x, int32_t y) = 0;
  virtual void SetBasePriority(int32_t priority) = 0;
  // Shows the frame: sets the control's motion position and motion priority.
  virtual void ShowFrame(int32_t frame) = 0;
};
// The last four characters of a file name in lower case (".qil", ".vmq"), empty when shorter.
std::string LowerExtension(const std::string& file);
// Loads a motion file for a control; nullptr when it cannot.
using TMotionFilmFactory = std::function<std::unique_ptr<IMotionFilm>(TVellControl& control, const std::string& file)>;
void SetMotionFilmFactory(TMotionFilmFactory factory);
// The film of a motion file for a control through the factory the film manager registers;
// nullptr when the file cannot be played. Without a film manager it raises: callers that
// cannot go on without the film (particles) must not pretend to play it.
std::unique_ptr<IMotionFilm> OpenMotionFilm(TVellControl& control, const std::string& file);

class TVellMotion {
 public:
  TVellMotion(TVellControl& control, std::unique_ptr<IMotionFilm> film);
  // One step; true when the motion finished in this step.
  bool Step();
  void Restart();
  bool Finished() const { return finished_; }
  int32_t Elapsed() const { return elapsed_; }
  void SetElapsed(int32_t ms) { elapsed_ = ms; }
  int32_t FrameCount() const { return film_->FrameCount(); }
  IMotionFilm& Film() { return *film_; }

 private:
  TVellControl& control_;
  std::unique_ptr<IMotionFilm> film_;
  int32_t elapsed_ = 0;
  int32_t countdown_ = 2;
  bool finished_ = false;
  int32_t frame_ = 0;
  int32_t last_left_ = 0, last_top_ = 0;
};

// The fading of an afterimage copy: its source's serial, its delay, its starting opacity and
// its age.
struct TAfterimageFade {
  uint64_t Source = 0;
  int32_t Delay = 0, Start = 0, Age = 0;
  // Ages by TickDelta; false once the delay has passed (the copy goes), else alpha is the
  // opacity now: from Start down by the intensity part (Start mod 256), the additive range kept.
  bool Step(int32_t& alpha);
  // The source is still registered and not pending deletion.
  bool SourceAlive(const TVellBaseList* owner) const;
};

// ---------------------------------------------------------------- objects

class TVellObject {
 public:
  explicit TVellObject(TVellBaseList* owner);
  virtual ~TVellObject();
  TVellObject(const TVellObject&) = delete;
  TVellObject& operator=(const TVellObject&) = delete;

  TVellBaseList* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  bool SystemName() const { return !name_.empty() && name_[0] == '\x01'; }
  virtual void SetName(const std::string& name);
  // Deferred deletion.
  virtual void Delete();
  bool PendingDelete() const { return pending_delete_; }
  bool Registered() const { return registered_; }
  uint64_t Serial() const { return serial_; }

  virtual uint8_t Kind() const { return LT_NONE; }
  virtual bool IsControl() const { return false; }
  virtual bool IsComponent() const { return false; }
  virtual bool IsBase() const { return false; }
  virtual bool IsCabinet() const { return false; }
  // The serial number of the object an afterimage copies (0: not a copy).
  virtual uint64_t AfterimageSource() const { return 0; }
  bool IsAfterimage() const { return AfterimageSource() != 0; }
  // Whether this object has the property (reads of others give the table's fallback).
  virtual bool Implements(int32_t id) const { return KindImplements(Kind(), id); }
  // Kind-specific property access; false when this class does not keep the id.
  virtual bool GetProperty(int32_t id, TPropValue& v);
  virtual bool SetProperty(int32_t id, const TPropValue& v);
  // One idle step; true asks to be destroyed.
  virtual bool Tick() { return false; }
  virtual bool HandlesOwnInput() const { return false; }
  virtual bool TakesAutoName() const { return true; }
  virtual bool Stopped() const { return false; }  // PR_PAUSED
  virtual bool AniPaused() const { return false; }
  virtual bool Playing() { return false; }
  virtual const std::string* IdleHandler() const { return nullptr; }
  virtual int32_t PropWidth() const { return 0; }
  virtual int32_t PropHeight() const { return 0; }
  virtual bool InCabinet() const { return false; }
  // Called once right before the object is freed (the object is still whole).
  virtual void BeforeDestroy();
  // The media command (codes 0-3: media objects play, play with a fade-in, stop at once, stop
  // with a fade-out; menus open with 1 and close with 3); false when the kind has none.
  virtual bool MediaCommand(int32_t code) {
    (void)code;
    return false;
  }
  // Media objects: 0 playing, 1 fading in, 2 stopped, 3 fading out.
  virtual int32_t MediaState() const { return 2; }
  // Plays from the start (the MediaPlay command); false when the kind has no play operation.
  virtual bool Play() { return false; }

  virtual void SaveState(TStream& s);
  virtual void LoadState(TStream& s, int32_t version);

  std::string Tag;
  int32_t Priority = 0;
  int32_t MotionPriority = 0;

 protected:
  friend class TVellBaseList;
  TVellBaseList* owner_;
  std::string name_;
  bool pending_delete_ = false;
  bool registered_ = false;
  uint64_t serial_ = 0;
};

// Objects that take part in the event queue.
class TVellComponent : public TVellObject {
 public:
  using TVellObject::TVellObject;
  bool IsComponent() const override { return true; }
  void BeforeDestroy() override;
  // Posts an event of this object when the handler is set.
  void Post(uint8_t id, const std::string& handler, std::vector<std::string> args = {});
  bool EventPending(uint8_t id) const;
};

class TVellControl : public TVellComponent {
 public:
  explicit TVellControl(TVellBaseList* owner);
  ~TVellControl() override;
  bool IsControl() const override { return true; }
  bool Implements(int32_t id) const override;
  bool GetProperty(int32_t id, TPropValue& v) override;
  bool SetProperty(int32_t id, const TPropValue& v) override;
  void SetName(const std::string& name) override;
  void Delete() override;
  void BeforeDestroy() override;
  bool Tick() override;
  bool AniPaused() const override { return AniPausedFlag; }
  bool Playing() override;
  int32_t PropWidth() const override { return Width; }
  int32_t PropHeight() const override { return Height; }
  bool InCabinet() const override;

  // Tree.
  TVellControl* Parent() const { return parent_; }
  const std::vector<TVellControl*>& Children() const { return children_; }
  // False (nothing changes) when unchanged or when it would make a cycle.
  bool SetParent(TVellControl* parent);
  void SortChildren();
  bool Contains(const TVellControl* c) const;  // c is this control or a descendant
  TVellBase* Base() const;                      // the base at the root, or nullptr
  bool OnCurrentBase() const;

  // Geometry.
  virtual int32_t ZoomX() const { return 256; }
  virtual int32_t ZoomY() const { return 256; }
  virtual bool FlipH() const { return false; }
  virtual bool FlipV() const { return false; }
  virtual int32_t ScrollX() const { return 0; }
  virtual int32_t ScrollY() const { return 0; }
  int32_t AbsLeft() const;
  int32_t AbsTop() const;
  // Placed by the motion position (MotionX/MotionY) instead of Left/Top.
  virtual bool MovedByMotion() const { return motion_ != nullptr; }
  // The picture the control paints from (picture kinds), nullptr for the others.
  virtual TCustomDIBX* PaintPicture() const { return nullptr; }
  // The anchor inside the picture: OffsetX/OffsetY less the current frame's hot-spot, so a
  // trimmed frame is placed where it lay in its untrimmed frame.
  // Kept within +-2^24 (any offset a script or a saved state gives stays drawable arithmetic).
  int32_t AnchorX() const { return ClampAnchor(int64_t{OffsetX} - HotX); }
  int32_t AnchorY() const { return ClampAnchor(int64_t{OffsetY} - HotY); }
  static int32_t ClampAnchor(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -(1 << 24), 1 << 24)); }
  // PR_POSZOOMED on a picture child of a picture of the same zoom: the parent's picture scale
  // in 1/65536 of a screen pixel per picture pixel (horizontal or vertical), 0 when the rule
  // does not apply.
  int64_t PosZoomScale(bool horizontal) const;
  // Where a span [from, from + length) of the parent's picture lies on screen under that scale.
  static int32_t ScaledStart(int64_t from, int64_t scale);
  static int32_t ScaledEnd(int64_t end, int64_t scale);
  TRect ScreenRect() const;
  bool HasClip() const { return ClipWidth >= 1 && ClipHeight >= 1; }
  TRect ClipScreenRect() const;
  virtual TRect DrawBounds() const { return ScreenRect(); }
  void SetBounds(int32_t l, int32_t t, int32_t w, int32_t h);
  void SetLeft(int32_t v);
  void SetTop(int32_t v);
  void SetWidth(int32_t v);
  void SetHeight(int32_t v);
  void SetVisible(bool v);
  void SetPriority(int32_t v);
  void SetMotionPriority(int32_t v);
  void SetMotionPos(int32_t x, int32_t y);
  void SetColor(int32_t v);
  virtual bool AutoScrap() const { return false; }
  virtual bool Repeat() const { return false; }
  virtual std::string PlayEndHandler() const { return std::string(); }

  // Drawing.
  virtual void Invalidate();
  // This control and every descendant (children may lie outside their parent).
  void InvalidateTree();
  // Lets the kind widen a dirty rectangle (the wave effect does).
  virtual TRect AdjustDirtyRect(const TRect& r) const { return r; }
  // Paints the control (clip already set by the caller) and then its children.
  virtual void Paint(TCustomDIBX& surface);
  virtual void PaintSelf(TCustomDIBX& surface) { (void)surface; }
  void PaintChildren(TCustomDIBX& surface);
  // Paints one child with its clip (the intersection of the current clip and its own).
  static void PaintChild(TVellControl& c, TCustomDIBX& surface, const TRect& clip);
  // Descendants, told that an ancestor's position changed.
  virtual void PositionChanged();
  // Picture kinds whose size waits for recomputation do it now (a creation command is about
  // to place them).
  virtual void RecomputeSizeIfMarked() {}

  // Input.
  virtual TVellControl* HitTest(int32_t x, int32_t y, uint32_t accepted);
  virtual void LeftButtonDown();
  virtual void LeftButtonUp();
  virtual void RightButtonDown();
  virtual void RightButtonUp();
  virtual void MouseMove();
  virtual void MouseIn();
  virtual void MouseOut();
  virtual void MouseStateChanged() {}
  // A wheel notch over the control; true when the control used it itself.
  virtual bool MouseWheel(bool up) {
    (void)up;
    return false;
  }
  virtual void FocusGained() {}
  // Whether the focused control is given the keys (PR_HANDLEKEY; menus take them while open).
  virtual bool TakesKeys() const { return HandleKey; }
  virtual bool CloseOnRightClick() { return false; }
  virtual bool RightClickScrap() const { return false; }
  TVellControl* FirstFocusable();
  virtual void FireKey(uint8_t id, const std::vector<int32_t>& codes);

  // Motion.
  virtual void StartMotionFile(const std::string& file);
  void FreeMotion();
  TVellMotion* Motion() const { return motion_.get(); }
  // Cabinets.
  virtual void PutIntoCabinet() {}
  virtual void TakenOutOfCabinet() {}

  void SaveState(TStream& s) override;
  void LoadState(TStream& s, int32_t version) override;
  // The stored control fields as they are now.
  TControlState ControlState() const;

  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  int32_t OffsetX = 0, OffsetY = 0;
  // The hot-spot of the current frame (where a trimmed picture lies in its frame).
  int32_t HotX = 0, HotY = 0;
  bool Visible = true;
  int32_t Color = -1;
  std::array<int32_t, 4> Kept{0, 0, 1, 1};
  uint8_t IgnoreMouse = IM_NONE;
  std::string Cursor;
  bool PosZoomed = false;
  bool Highlight = false;
  int32_t ClipLeft = 0, ClipTop = 0, ClipWidth = 0, ClipHeight = 0;
  int32_t MotionX = 0, MotionY = 0;
  int32_t PlusX = 0, PlusY = 0;
  bool AniPausedFlag = false;
  bool HandleKey = false;
  // Handlers: the nine mouse events, then the five key and focus events.
  enum { evMouseMove, evMouseIn, evMouseOut, evLDown, evLUp, evRDown, evRUp, evWheelDown, evWheelUp,
         evKeyDown, evKeyUp, evKeyRepeat, evFocusIn, evFocusOut, evCount };
  std::array<std::string, evCount> Events;
  static int32_t EventSlot(int32_t id);  // -1 when the id is not a control event

 protected:
  friend class TVellBaseList;
  void AddChild(TVellControl* c);
  void RemoveChild(TVellControl* c);
  void PostMouse(uint8_t id, int slot, bool with_pos, bool pending_check);
  void ClipChanged();

  TVellControl* parent_ = nullptr;
  std::vector<TVellControl*> children_;
  std::unique_ptr<TVellMotion> motion_;
  // Names, registers and places an afterimage copy of this control (the caller adds its own
  // appearance, then gives it the parent).
  void InitAfterimage(TVellControl& copy);
};

// Holds a group of objects frozen and hidden.
class TVellCabinet : public TVellControl {
 public:
  explicit TVellCabinet(TVellBaseList* owner);
  uint8_t Kind() const override { return LT_CABINET; }
  bool IsCabinet() const override { return true; }
  void Paint(TCustomDIBX&) override {}
  void Invalidate() override {}
  TVellControl* HitTest(int32_t, int32_t, uint32_t) override { return nullptr; }
  bool SetProperty(int32_t id, const TPropValue& v) override;
};

// Mouse state of one base screen.
struct TBaseMouse {
  int32_t X = 0, Y = 0;
  bool LeftHeld = false, RightHeld = false;
  bool LeftPress = false, RightPress = false;      // latches
  bool WheelDownLatch = false, WheelUpLatch = false;
  bool LeftClick = false, RightClick = false;      // this tick (cleared when consumed)
  bool WheelDown = false, WheelUp = false;         // this tick
  bool Moved = false;
  uint8_t Capture = 0;                             // 4 left captured, 8 right captured
  uint8_t Released = 0;                            // 4 left, 8 right: went up since the last step
  TVellControl* Hover = nullptr;
  std::string CursorFile;
};

class TVellBase : public TVellControl {
 public:
  TVellBase(TVellBaseList* owner, int32_t index);
  ~TVellBase() override;
  bool IsBase() const override { return true; }
  bool Implements(int32_t id) const override { return ControlProperty(id) || id == PR_PRIORITY || id == PR_TAG; }
  bool TakesAutoName() const override { return false; }
  bool SetProperty(int32_t id, const TPropValue& v) override;
  int32_t Index() const { return index_; }
  void AddDirtyRect(const TRect& r);
  void InvalidateAll();
  TVellDirtyList& Dirty() { return dirty_; }
  void Resize(int32_t w, int32_t h);
  TCustomDIBX& Surface() { return *surface_; }
  TCustomDIBX& KeySurface() { return *key_surface_; }
  // Paints the dirty rectangles into target (its own surface, or the screen surface).
  void PaintDirty(TCustomDIBX& target);
  void Paint(TCustomDIBX& surface) override;
  void Invalidate() override { InvalidateAll(); }
  TBaseMouse Mouse;

 private:
  int32_t index_;
  TVellDirtyList dirty_;
  std::unique_ptr<TCustomDIBX> surface_;
  std::unique_ptr<TCustomDIBX> key_surface_;
};

// Accepted mouse modes for hit testing (bit n: IM value n accepted).
constexpr uint32_t kAcceptLeftPress = (1u << IM_NONE) | (1u << IM_RCLICK);
constexpr uint32_t kAcceptRightPress = (1u << IM_NONE) | (1u << IM_LCLICK);
constexpr uint32_t kAcceptHover = (1u << IM_NONE) | (1u << IM_CLICK) | (1u << IM_LCLICK) | (1u << IM_RCLICK);

// Creates the object of a kind code (masked with 0x7F) registered with owner; nullptr for the
// codes without a class.
TVellObject* CreateByKind(TVellBaseList* owner, uint8_t kind);
// The class of a kind code (masked with 0x7F): the one table of kinds, in vitemex_kinds.cpp;
// nullptr for the codes without a class.
using TKindFactory = TVellObject* (*)(TVellBaseList* owner);
TKindFactory KindFactory(uint8_t kind);

// ---------------------------------------------------------------- screen list

// The screen list: the two bases and their painting and transitions, the idle pass, and the
// parts it owns and forwards to: the object registry, the key/focus state and the event queue.
class TVellBaseList : public TVellComponent {
 public:
  static constexpr int32_t KeyRepeatDelay = TVellInputState::KeyRepeatDelay;
  static constexpr int32_t KeyRepeatInterval = TVellInputState::KeyRepeatInterval;
  // Limits of a saved state that is read back.
  static constexpr int32_t kMaxScreenSide = 4096;
  static constexpr int32_t kMaxLoadDepth = 256;

  TVellBaseList();
  ~TVellBaseList() override;

  // Registry.
  TVellRegistry& Registry() { return *registry_; }
  const TVellRegistry& Registry() const { return *registry_; }
  void Register(TVellObject* obj);
  void Unregister(TVellObject* obj);
  int32_t RegistryCount() const { return registry_->Count(); }
  TVellObject* RegistryItem(int32_t i) const { return registry_->Item(i); }
  // First registered object (creation order) bearing the name and not pending deletion.
  TVellObject* FindNamed(const std::string& name) const { return registry_->FindNamed(name); }
  TVellObject* FindObject(const std::string& name) const;
  TVellControl* FindParent(const std::string& name) const;
  std::string UniqueName(const std::string& prefix) const { return registry_->UniqueName(prefix); }
  // Name index upkeep (objects call these when their name changes).
  void NameChanged(TVellObject* obj, const std::string& old_name);

  // Objects.
  void DeleteObject(TVellObject* obj);      // deferred
  void FreeObject(TVellObject* obj);        // at once (children first)
  int32_t PendingCount() const { return registry_->PendingCount(); }

  // Bases.
  TVellBase* BaseAt(int32_t i) const { return bases_[static_cast<size_t>(i & 1)].get(); }
  TVellBase* CurrentBase() const { return BaseAt(current_); }
  TVellBase* OtherBase() const { return BaseAt(current_ ^ 1); }
  int32_t CurrentIndex() const { return current_; }
  void SetCurrentIndex(int32_t i);
  void SetSize(int32_t w, int32_t h);
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  // Depth of the base surfaces: the screen's, 32 without one.
  int SurfaceBits() const;
  void Reset();

  // The surface the current base paints into while no transition runs (nullptr: own).
  // A running transition draws into the old surface: it ends first.
  void SetScreenSurface(TCustomDIBX* s) {
    EndTransition();
    screen_surface_ = s;
  }
  TCustomDIBX& Surface();
  // Paints the dirty rectangles of both bases; the current one into Surface().
  void Paint(TCustomDIBX&) { PaintScreens(); }
  void PaintScreens();
  // Transitions between the two bases (vitems_transitions.cpp). StartTransition replaces any
  // running one and returns the new transition for its parameters and Start, or nullptr for
  // kind 0 and unknown kinds (the switch is then immediate). Each composition paints both
  // bases into their own surfaces and steps it with the elapsed time last set.
  TCustomWipe* StartTransition(int32_t kind, int32_t duration, bool reverse);
  TCustomWipe* RunningTransition() const { return wipe_.get(); }
  std::weak_ptr<TCustomWipe> TransitionHandle() const { return wipe_; }
  void SetTransitionElapsed(int32_t elapsed);
  // Frees the running transition; the caller makes the other base current.
  void EndTransition();
  // Kind of the running transition (0: none).
  int32_t TransitionKind() const { return transition_kind_; }
  // The screen area the last transition step changed (presented with the dirty rectangles).
  const TRect& TransitionRect() const { return transition_rect_; }
  void ClearTransitionRect() { transition_rect_ = TRect{}; }
  // Presentation zoom in percent.
  int32_t DisplayZoom() const { return display_zoom_; }
  void SetDisplayZoom(int32_t percent) { display_zoom_ = percent; }
  bool SoundOn() const { return sound_on_; }
  void SetSoundOn(bool on) { sound_on_ = on; }

  // Idle pass.
  bool Tick() override;

  // Events.
  TTimerList& Events() { return *events_; }

  // Input.
  TVellInputState& Input() { return *input_; }
  void MouseButton(int button, bool down);
  void MouseMoveTo(int32_t x, int32_t y);
  void WheelNotch(bool up);
  void SetKey(uint8_t vk, bool held) { input_->SetKey(vk, held); }
  void SetKeyPressed(uint8_t vk) { input_->SetKeyPressed(vk); }
  void PumpInput();
  bool KeyHeld(uint8_t vk) const { return input_->KeyHeld(vk); }
  bool KeyPushed(uint8_t vk) const { return input_->KeyPushed(vk); }
  bool KeyRepeated(uint8_t vk) const { return input_->KeyRepeated(vk); }
  TVellControl* Focused() const { return input_->Focused(); }
  void SetFocus(TVellControl* c) { input_->SetFocus(c); }
  void RequestFocusSearch() { input_->RequestFocusSearch(); }
  bool FocusSearchPending() const { return input_->FocusSearchPending(); }
  // Where the cursor name comes from when the hit object has none ("@Cursor").
  void SetDefaultCursor(std::function<std::string()> fn) { input_->SetDefaultCursor(std::move(fn)); }
  // Installs a cursor file (empty: the default arrow).
  void SetCursorInstaller(std::function<void(const std::string& file)> fn) { input_->SetCursorInstaller(std::move(fn)); }

  // Right-click close list.
  void AddRClickList(TVellControl* c) { rclick_.push_back(c); }
  void RemoveRClickList(TVellControl* c);

  // Saved state.
  void SaveState(TStream& s) override;
  void LoadState(TStream& s, int32_t version) override;

  // Tree hooks from controls.
  void ControlMoved(TVellControl* c);
  void ControlHidden(TVellControl* c);
  void ControlGone(TVellControl* c);

 private:
  void CreateBases();
  void FreeAll();
  void MouseStep(TVellBase& base);
  void SetMouseCursor(TVellControl* hit, TVellBase& base);
  void StepTransition();

  friend class TVellControl;
  int32_t load_depth_ = 0;
  std::unique_ptr<TVellRegistry> registry_;
  std::unique_ptr<TVellInputState> input_;
  std::unique_ptr<TTimerList> events_;
  std::array<std::unique_ptr<TVellBase>, 2> bases_;
  int32_t width_ = 8, height_ = 8;
  std::unique_ptr<TCustomDIBX> own_surface_;
  TCustomDIBX* screen_surface_ = nullptr;
  std::shared_ptr<TCustomWipe> wipe_;  // shared: the class is complete only in vitems_transitions.cpp
  int32_t transition_kind_ = 0;
  TRect transition_rect_{};
  int32_t display_zoom_ = 100;
  bool sound_on_ = true;
  int32_t current_ = 0;
  std::vector<TVellControl*> rclick_;
  // Position of the idle pass in the registry (kept right when objects leave during it).
  int32_t idle_cursor_ = 0;
};

// ---------------------------------------------------------------- property dispatch

// Reads a property (ids above 164 raise "GetPropエラー"). Special reads: name, parent, tag,
// priority, PR_APPEARX/Y.
TPropValue GetProp(TVellObject& obj, int32_t id);
// Writes a property converted to its type (ids above 164, PR_APPEARX/Y raise "SetPropエラー").
void SetProp(TVellObject& obj, int32_t id, const TPropValue& value);
// One property as a creation command applies it (the rules for name, parent, position).
void ApplyCreationProperty(TVellObject& obj, int32_t id, const TPropValue& value);

// ---------------------------------------------------------------- globals

// The display layer's shared objects of the session of this thread (vitems_session.h),
// created by the drawing panel at start (kept in player/display/vitems_layer.cpp).
TVellBaseList*& Bases();
TCustomDIBX*& SelRectDIB();
TCustomDIBX*& TransBGDIB();
void CreateDisplayGlobals();
// Frees them in the close order, naming each step first: "TextRead.Free",
// "TextHistoryFormats.Free", "Bases.Free", "SelRectDIB.Free", "TransBGDIB.Free",
// "QuilMan.Free", "ClipMan.Free". The globals other modules own are freed through what they
// register here (by step name).
void FreeDisplayGlobals(const std::function<void(const char* step)>& step = nullptr);
void SetDisplayGlobalFree(const std::string& step, std::function<void()> free);
// Raw pixel values of the greys (v, v, v), v = 0..255, in a surface format of that depth.
const uint32_t* GreyRamp(int bits);

}  // namespace vell
