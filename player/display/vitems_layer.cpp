// The display layer's globals and the layer the shell and the interpreter drive.
#include <cstring>

#include "common/vellbase.h"
#include "common/vrfiles.h"
#include "player/core/trace.h"
#include "platform/platform.h"
#include "player/media/dshows.h"
#include "player/media/dshows_screen.h"
#include "platform/vkcodes.h"
#include "player/kinds/vitemex_edit.h"
#include "player/kinds/vitemex_messagebox.h"
#include "player/objects/vitems.h"
#include "player/objects/vitems_choiceitems.h"
#include "player/display/vitems_layer.h"
#include "player/objects/vitems_session.h"

namespace vell {

// The accessors below return references to the pointer slots kept in the session's display parts,
// so assigning through them, as CreateDisplayGlobals and FreeDisplayGlobals do, changes the stored
// pointer itself rather than a copy.
TDisplayParts& DisplayParts() {
  return Session().DisplayParts.Ensure();
}

// Bases() is null until CreateDisplayGlobals runs and again after FreeDisplayGlobals. Nearly every
// TDisplayLayer method tests it first, so calls made before Create or after Finalize do nothing
// and return zero, false, empty or nullptr.
TVellBaseList*& Bases() { return DisplayParts().Bases; }
TCustomDIBX*& SelRectDIB() { return DisplayParts().SelRectDIB; }
TCustomDIBX*& TransBGDIB() { return DisplayParts().TransBGDIB; }

// Each piece is made only when its slot is still null, so a repeated call keeps what exists
// instead of replacing or leaking it.
void CreateDisplayGlobals() {
  if (!Bases()) Bases() = new TVellBaseList();
  if (!SelRectDIB()) {
    // A 2x2 32-bit surface cleared to 0 with white at (0,0) and (1,1), so the two white pixels lie
    // on one diagonal and the two zero pixels on the other.
    auto* d = new TDIBX(2, 2, 32);
    d->Clear(0);
    uint32_t white = static_cast<uint32_t>(d->ColourToPixel(0xFFFFFF));
    d->SetPixel(0, 0, white);
    d->SetPixel(1, 1, white);
    SelRectDIB() = d;
  }
  if (!TransBGDIB()) {
    // A 32x32 surface in mid grey 0x808080 with light grey 0xC0C0C0 in the top-left and
    // bottom-right 16x16 quarters, which makes a checkerboard of 16-pixel squares when tiled.
    auto* d = new TDIBX(32, 32, 32);
    d->Clear(static_cast<uint32_t>(d->ColourToPixel(0x808080)));
    uint32_t light = static_cast<uint32_t>(d->ColourToPixel(0xC0C0C0));
    d->FillRect(TRect{0, 0, 16, 16}, light);
    d->FillRect(TRect{16, 16, 32, 32}, light);
    TransBGDIB() = d;
  }
  // The grey ramps of the screen formats, ready before the first effect draws.
  GreyRamp(16);
  // Each depth has its own table, so the order of these three calls does not matter.
  GreyRamp(15);
  GreyRamp(32);
}

namespace {

// Pairs of a step name and the function that frees a global owned elsewhere. SetDisplayGlobalFree
// fills the list and FreeDisplayGlobals runs it.
std::vector<std::pair<std::string, std::function<void()>>>& ForeignGlobals() {
  return DisplayParts().ForeignFrees;
}

// The function is moved out and its slot emptied before it runs, so it runs at most once even if
// FreeDisplayGlobals is called again.
void FreeForeign(const char* step) {
  for (auto& [name, fn] : ForeignGlobals())
    if (name == step && fn) {
      auto f = std::move(fn);
      fn = nullptr;
      f();
    }
}

}  // namespace

// There is one entry per step name: a second registration under the same name replaces the
// function. Only the four names FreeDisplayGlobals passes to FreeForeign are ever run, in that
// method's fixed order rather than the order of registration.
void SetDisplayGlobalFree(const std::string& step, std::function<void()> free) {
  for (auto& [name, fn] : ForeignGlobals())
    if (name == step) {
      fn = std::move(free);
      return;
    }
  ForeignGlobals().emplace_back(step, std::move(free));
}

// The step callback hears each step's name before that step runs, so a caller tracing the shutdown
// knows which step was in progress if one throws. Each owned global is deleted and then set to
// null, so a second call deletes only null pointers.
void FreeDisplayGlobals(const std::function<void(const char* step)>& step) {
  auto at = [&](const char* name) {
    if (step) step(name);
  };
  at("TextRead.Free");
  FreeForeign("TextRead.Free");
  at("TextHistoryFormats.Free");
  FreeForeign("TextHistoryFormats.Free");
  at("Bases.Free");
  delete Bases();
  Bases() = nullptr;
  at("SelRectDIB.Free");
  delete SelRectDIB();
  SelRectDIB() = nullptr;
  at("TransBGDIB.Free");
  delete TransBGDIB();
  TransBGDIB() = nullptr;
  at("QuilMan.Free");
  FreeForeign("QuilMan.Free");
  at("ClipMan.Free");
  FreeForeign("ClipMan.Free");
}

// Returns 256 pixel values in which entry v is the grey (v,v,v) converted for that depth. The
// tables are static, so the pointer stays valid for the life of the process.
const uint32_t* GreyRamp(int bits) {
  // One table per depth, made on first use with the surfaces' own colour conversion.
  static std::array<std::array<uint32_t, 256>, 33> tables{};
  static std::array<bool, 33> made{};
  // A depth outside 15..32 falls back to 32, so GreyRamp(8) returns the 32-bit table. A depth
  // inside the range, such as 24, gets its own table, which is why the arrays have 33 slots.
  if (bits < 15 || bits > 32) bits = 32;
  if (!made[static_cast<size_t>(bits)]) {
    // The 1x1 probe is used only for ColourToPixel. The expression v | v << 8 | v << 16 repeats v
    // in all three channels, so v = 0x80 gives 0x808080.
    TDIBX probe(1, 1, bits);
    for (int v = 0; v < 256; ++v)
      tables[static_cast<size_t>(bits)][static_cast<size_t>(v)] = static_cast<uint32_t>(probe.ColourToPixel(v | v << 8 | v << 16));
    made[static_cast<size_t>(bits)] = true;
  }
  return tables[static_cast<size_t>(bits)].data();
}

// ---------------------------------------------------------------- layer

TDisplayLayer::TDisplayLayer() = default;
// Finalize checks every global before freeing it, so destruction after an explicit Finalize only
// resets the already empty screen manager.
TDisplayLayer::~TDisplayLayer() { Finalize(); }

// The single layer of the session. Every caller reaches the same instance through this function.
TDisplayLayer& DisplayLayer() {
  return Session().Display.Ensure();
}

namespace {

// Loads a cursor file through the file manager and shows it (empty: the arrow).
void InstallCursor(const std::string& file) {
  // Without a platform nothing is read and no cursor is set.
  if (!platform::HasPlatform()) return;
  std::vector<uint8_t> bytes;
  if (!file.empty()) {
    try {
      TMemoryStream m;
      // The whole file is read into memory and copied out. An empty or unreadable file leaves
      // bytes empty, and an empty vector passed to SetCursorFromFile stands for the arrow.
      VrFileManager().Read(file, m);
      bytes.resize(static_cast<size_t>(m.Size()));
      m.SetPosition(0);
      if (!bytes.empty()) m.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    } catch (const std::exception& e) {
      bytes.clear();  // an unusable cursor leaves the arrow
      Warn(std::string(), e.what());
    }
  }
  platform::Platform().Window().SetCursorFromFile(bytes);
}

}  // namespace

// Once the globals exist, the base list is given InstallCursor so that every cursor change loads
// its file through the file manager.
void TDisplayLayer::Create() {
  CreateDisplayGlobals();
  Bases()->SetCursorInstaller(InstallCursor);
}

// True only between Create and Finalize.
bool TDisplayLayer::Created() const { return Bases() != nullptr; }

// Creates the globals if Create has not been called. A full-screen size of zero or less falls back
// to the window size: (640, 480, 0, 0) gives a 640x480 full screen. A second call replaces the
// screen manager, and the base list is then pointed at the new manager's surface.
void TDisplayLayer::InitScreen(int32_t width, int32_t height, int32_t fs_width, int32_t fs_height) {
  if (!Bases()) Create();
  if (fs_width <= 0 || fs_height <= 0) {
    fs_width = width;
    fs_height = height;
  }
  screen_ = std::make_unique<TScreenManager>(width, height, fs_width, fs_height, 32, false);
  std::vector<TDisplayModeRec> modes;
  // Without a platform the mode list stays empty, and DisplayModeCount reports 0.
  if (platform::HasPlatform()) {
    for (const auto& m : platform::Platform().Window().DisplayModes())
      modes.push_back(TDisplayModeRec{m.width, m.height, m.bpp, m.rate});
  }
  screen_->SetModes(modes);
  Bases()->SetScreenSurface(&screen_->Surface());
  Bases()->SetSize(width, height);
}

// The base list is detached from the screen surface before the globals are freed, and the screen
// manager goes last. A second call finds all three globals null and only resets screen_.
void TDisplayLayer::Finalize(const std::function<void(const char*)>& step) {
  if (Bases()) Bases()->SetScreenSurface(nullptr);
  if (Bases() || SelRectDIB() || TransBGDIB()) FreeDisplayGlobals(step);
  screen_.reset();
}

// Input is pumped before the tick, so the idle pass sees this frame's input.
void TDisplayLayer::UpdateBases() {
  if (!Bases()) return;
  Bases()->PumpInput();
  Bases()->Tick();
}

// Screens are painted even when screen_ is missing, but nothing is then presented. Only the
// current base's dirty list is presented, and PresentDone must run afterwards to empty it, or the
// next Compose presents the same rectangles again.
void TDisplayLayer::Compose(TFrameTarget& target) {
  if (!Bases()) return;
  Bases()->ClearTransitionRect();
  Bases()->PaintScreens();
  if (!screen_) return;
  screen_->Present(Bases()->CurrentBase()->Dirty().Items(), Bases()->TransitionRect(), Bases()->DisplayZoom(), target);
  // Movie windows lie over the game picture: what they covered comes back first, then each
  // shown window draws its frame on top.
  for (const TRect& r : movie_windows_) screen_->Uncover(r, Bases()->DisplayZoom(), target);
  // The list is emptied even when there is no video manager, so rectangles uncovered once are not
  // uncovered again on the next frame.
  movie_windows_.clear();
  if (TVideoManager* video = MediaManagers().Video.get()) {
    movie_windows_ = video->PaintAll(target.pixels, target.pitch, target.width, target.height);
    // The movie rectangles are added to the target's dirty list so the shell updates those areas
    // as well.
    for (const TRect& r : movie_windows_) target.dirty.push_back(platform::Rect{r.Left, r.Top, r.Right, r.Bottom});
  }
}

// Pending changes are painted first, so the picture matches the current tick. The pointer belongs
// to screen_ and must not be kept across InitScreen or Finalize.
TCustomDIBX* TDisplayLayer::ScreenPicture() {
  if (!Bases() || !screen_) return nullptr;
  Bases()->PaintScreens();
  return &screen_->Surface();
}

// Both bases are cleared, including the one whose list Compose did not present.
void TDisplayLayer::PresentDone() {
  if (!Bases()) return;
  Bases()->BaseAt(0)->Dirty().Clear();
  Bases()->BaseAt(1)->Dirty().Clear();
}

// Invalidating everything on both bases makes the next Compose repaint the whole screen.
void TDisplayLayer::ReloadSurfaces() {
  if (!Bases()) return;
  Bases()->BaseAt(0)->InvalidateAll();
  Bases()->BaseAt(1)->InvalidateAll();
}

// Key codes outside 0..255 are ignored. When the focused text field accepts the key, the game's
// key state is left untouched. Ctrl+C has no early return, so the game also records the C press.
void TDisplayLayer::KeyDown(int vk) {
  if (!Bases() || vk < 0 || vk > 255) return;
  // A text field being typed into keeps its keys from the game.
  if (TVellTextInput* f = TypingField(Bases()); f && f->InputKey(vk, false)) return;
  Bases()->SetKey(static_cast<uint8_t>(vk), true);
  Bases()->SetKeyPressed(static_cast<uint8_t>(vk));
  // Ctrl+C: the message page on screen goes to the clipboard (the game sees the keys as well).
  if (vk == 'C' && Bases()->KeyHeld(platform::VK_CONTROL) && platform::HasPlatform()) {
    std::string page;
    if (CurrentMessagePage(Bases(), page)) platform::Platform().Clipboard().SetText(page);
  }
}

// Only the typing field receives repeats, and only for codes 1..255. The game's key state is not
// changed here.
void TDisplayLayer::KeyRepeat(int vk) {
  if (TVellTextInput* f = TypingField(Bases()); f && vk > 0 && vk < 256) f->InputKey(vk, true);
}

void TDisplayLayer::TextInput(const std::string& sjis) {
  if (TVellTextInput* f = TypingField(Bases())) f->InputText(sjis);
}

void TDisplayLayer::Composition(const std::string& sjis, int cursor) {
  if (TVellTextInput* f = TypingField(Bases())) f->InputComposition(sjis, cursor);
}

// The key is released whether or not KeyDown set it, so a key a text field consumed still reads as
// released.
void TDisplayLayer::KeyUp(int vk) {
  if (Bases() && vk >= 0 && vk <= 255) Bases()->SetKey(static_cast<uint8_t>(vk), false);
}

void TDisplayLayer::MouseDown(int x, int y, int button) {
  // The pointer moves to the press position before the button changes, so the press is registered
  // at that spot.
  if (!Bases() || (button != 0 && button != 1)) return;  // the middle button plays no part
  Bases()->MouseMoveTo(x, y);
  Bases()->MouseButton(button, true);
}

void TDisplayLayer::MouseUp(int x, int y, int button) {
  if (!Bases() || (button != 0 && button != 1)) return;
  Bases()->MouseMoveTo(x, y);
  Bases()->MouseButton(button, false);
}

void TDisplayLayer::MouseMove(int x, int y) {
  if (Bases()) Bases()->MouseMoveTo(x, y);
}

void TDisplayLayer::Wheel(bool up) {
  if (Bases()) Bases()->WheelNotch(up);
}

// Returns nullptr when there is no base list.
TVellObject* TDisplayLayer::Find(const std::string& name) const { return Bases() ? Bases()->FindObject(name) : nullptr; }

// The dynamic_cast yields nullptr both for a missing object and for one that does not own items.
IVellItemOwner* TDisplayLayer::Items(const std::string& name) const {
  return dynamic_cast<IVellItemOwner*>(Find(name));
}

TVellObject* TDisplayLayer::Create(uint8_t kind) { return Bases() ? CreateByKind(Bases(), kind) : nullptr; }

// obj must not be null: GetProp, SetProp and ApplyCreation dereference it without a check.
TPropValue TDisplayLayer::GetProp(TVellObject* obj, int32_t id) { return vell::GetProp(*obj, id); }

void TDisplayLayer::SetProp(TVellObject* obj, int32_t id, const TPropValue& v) { vell::SetProp(*obj, id, v); }

void TDisplayLayer::ApplyCreation(TVellObject* obj, int32_t id, const TPropValue& v) {
  ApplyCreationProperty(*obj, id, v);
}

void TDisplayLayer::FinishCreation(TVellObject* obj) {
  // Only controls have their tree invalidated, so a new control is drawn on the next Compose.
  if (obj && obj->IsControl()) static_cast<TVellControl*>(obj)->InvalidateTree();
}

void TDisplayLayer::Delete(TVellObject* obj) {
  if (obj) obj->Delete();
}

// A null object reports 2.
int32_t TDisplayLayer::MediaState(TVellObject* obj) const { return obj ? obj->MediaState() : 2; }
void TDisplayLayer::MediaCommand(TVellObject* obj, int32_t code) {
  if (obj) obj->MediaCommand(code);
}
void TDisplayLayer::PlayFromStart(TVellObject* obj) {
  if (obj) obj->Play();
}
bool TDisplayLayer::PendingDelete(TVellObject* obj) const { return obj && obj->PendingDelete(); }

std::string TDisplayLayer::NameOf(const TVellObject* obj) const { return obj ? obj->Name() : std::string(); }

// names is cleared first, so a false return always leaves it empty. Objects that are pending
// deletion, unnamed or system-named are skipped. Kind 0 matches every kind. With a parent, only
// controls inside it are listed, never the parent itself. Names come in registry order.
bool TDisplayLayer::ListNames(int32_t kind, const std::string* parent, std::vector<std::string>& names) const {
  names.clear();
  if (!Bases()) return false;
  TVellControl* root = nullptr;
  if (parent) {
    root = Bases()->FindParent(*parent);
    if (!root) return false;
  }
  for (int32_t i = 0; i < Bases()->RegistryCount(); ++i) {
    TVellObject* o = Bases()->RegistryItem(i);
    if (o->PendingDelete() || o->Name().empty() || o->SystemName()) continue;
    if (kind != 0 && o->Kind() != kind) continue;
    if (root && (!o->IsControl() || o == root || !root->Contains(static_cast<TVellControl*>(o)))) continue;
    names.push_back(o->Name());
  }
  return true;
}

// On a false return x and y are left unchanged. The same holds for result in the next two methods.
bool TDisplayLayer::Origin(const std::string& name, int32_t& x, int32_t& y) const {
  TVellObject* o = Find(name);
  if (!o || !o->IsControl()) return false;
  auto* c = static_cast<TVellControl*>(o);
  x = c->AbsLeft();
  y = c->AbsTop();
  return true;
}

// Only controls can answer this, whereas InCabinet below accepts any object.
bool TDisplayLayer::OnCurrentBase(const std::string& name, bool& result) const {
  TVellObject* o = Find(name);
  if (!o || !o->IsControl()) return false;
  result = static_cast<TVellControl*>(o)->OnCurrentBase();
  return true;
}

bool TDisplayLayer::InCabinet(const std::string& name, bool& result) const {
  TVellObject* o = Find(name);
  if (!o) return false;
  result = o->InCabinet();
  return true;
}

// Returns 0 before InitScreen has run.
int32_t TDisplayLayer::DisplayModeCount() const {
  return screen_ ? static_cast<int32_t>(screen_->Modes().size()) : 0;
}

namespace {

// A name is selected when its presence in names differs from all_but. With names {"a"}: all_but
// false selects only "a", all_but true selects everything except "a". Empty names with all_but
// true selects every name.
bool Selected(const std::string& name, bool all_but, const std::vector<std::string>& names) {
  bool named = false;
  for (const std::string& n : names) named |= n == name;
  return named != all_but;
}

// Returns nullptr both when the name is missing and when the object found is not a cabinet.
TVellCabinet* FindCabinet(TVellBaseList& list, const std::string& name) {
  TVellObject* o = list.FindObject(name);
  return o && o->IsCabinet() ? static_cast<TVellCabinet*>(o) : nullptr;
}

}  // namespace

// Named, non-cabinet children of the other base are moved into the cabinet. A missing cabinet is
// created under base 0, and an existing one keeps its contents, so repeated saves accumulate. The
// children are collected first because SetParent changes Children() while it is being walked. A
// cabinet left empty, including one just created, is deleted.
void TDisplayLayer::SaveCabinet(const std::string& cabinet, bool all_but, const std::vector<std::string>& names) {
  if (!Bases() || cabinet.empty()) return;
  TVellCabinet* cab = FindCabinet(*Bases(), cabinet);
  if (!cab) {
    cab = static_cast<TVellCabinet*>(CreateByKind(Bases(), LT_CABINET));
    cab->SetName(cabinet);
    cab->SetParent(Bases()->BaseAt(0));
  }
  std::vector<TVellControl*> moving;
  for (TVellControl* c : Bases()->OtherBase()->Children())
    if (c != cab && !c->IsCabinet() && !c->Name().empty() && Selected(c->Name(), all_but, names)) moving.push_back(c);
  for (TVellControl* c : moving) c->SetParent(cab);
  if (cab->Children().empty()) cab->Delete();
}

// Selected children go back to the other base. A missing cabinet does nothing, and a cabinet stays
// alive until all its children have been loaded out of it.
void TDisplayLayer::LoadCabinet(const std::string& cabinet, bool all_but, const std::vector<std::string>& names) {
  if (!Bases()) return;
  TVellCabinet* cab = FindCabinet(*Bases(), cabinet);
  if (!cab) return;
  std::vector<TVellControl*> moving;
  for (TVellControl* c : cab->Children())
    if (!c->Name().empty() && Selected(c->Name(), all_but, names)) moving.push_back(c);
  for (TVellControl* c : moving) c->SetParent(Bases()->OtherBase());
  if (cab->Children().empty()) cab->Delete();
}

// The first unstarted event is copied but not removed. The sender is named from its live object
// when the event still holds one, otherwise from the stored name.
bool TDisplayLayer::PeekEvent(TDisplayEvent& out) const {
  if (!Bases()) return false;
  int32_t i = Bases()->Events().NextUnstarted();
  if (i < 0) return false;
  const TTimerData& d = Bases()->Events().Item(i);
  out.Handler = d.Handler;
  out.Args = d.Args;
  out.Sender = d.Sender ? d.Sender->Name() : d.SenderName;
  out.EventId = d.EventId;
  return true;
}

// This stamps the event PeekEvent would return, so the queue must not change between the two
// calls. AcknowledgeEvents with the same level removes it later.
void TDisplayLayer::TakeEvent(int32_t level) {
  if (!Bases()) return;
  int32_t i = Bases()->Events().NextUnstarted();
  if (i >= 0) Bases()->Events().Item(i).CallLevel = level;
}

// Removes the event PeekEvent would return.
void TDisplayLayer::DropNextEvent() {
  if (Bases()) Bases()->Events().Delete(Bases()->Events().NextUnstarted());
}

// Level 0 is ignored, so it never removes anything.
void TDisplayLayer::AcknowledgeEvents(int32_t level) {
  if (Bases() && level != 0) Bases()->Events().RemoveLevel(level);
}

// Unlike ClearEvents, this keeps events that have already been started.
void TDisplayLayer::DropPendingEvents() {
  if (Bases()) Bases()->Events().RemoveUnstarted();
}

void TDisplayLayer::ClearEvents() {
  if (Bases()) Bases()->Events().Clear();
}

int32_t TDisplayLayer::EventCount() const { return Bases() ? Bases()->Events().Count() : 0; }

// Coordinates are those of the current base, and 0 without a base list.
int32_t TDisplayLayer::MouseX() const { return Bases() ? Bases()->CurrentBase()->Mouse.X : 0; }
int32_t TDisplayLayer::MouseY() const { return Bases() ? Bases()->CurrentBase()->Mouse.Y : 0; }

// Button 0 is the left button and any other value reads the right one, so MouseClicked(2) returns
// the right click. SetMouseClicked and MouseHeld use the same mapping.
bool TDisplayLayer::MouseClicked(int button) const {
  if (!Bases()) return false;
  const TBaseMouse& m = Bases()->CurrentBase()->Mouse;
  return button == 0 ? m.LeftClick : m.RightClick;
}

void TDisplayLayer::SetMouseClicked(int button, bool v) {
  if (!Bases()) return;
  TBaseMouse& m = Bases()->CurrentBase()->Mouse;
  (button == 0 ? m.LeftClick : m.RightClick) = v;
}

bool TDisplayLayer::MouseHeld(int button) const {
  if (!Bases()) return false;
  const TBaseMouse& m = Bases()->CurrentBase()->Mouse;
  return button == 0 ? m.LeftHeld : m.RightHeld;
}

// Codes outside 0..255 read as false, as do all the key queries below.
bool TDisplayLayer::KeyHeld(int vk) const { return Bases() && vk >= 0 && vk < 256 && Bases()->KeyHeld(static_cast<uint8_t>(vk)); }
bool TDisplayLayer::KeyPushed(int vk) const {
  return Bases() && vk >= 0 && vk < 256 && Bases()->KeyPushed(static_cast<uint8_t>(vk));
}
bool TDisplayLayer::KeyRepeated(int vk) const {
  return Bases() && vk >= 0 && vk < 256 && Bases()->KeyRepeated(static_cast<uint8_t>(vk));
}
// A focused control that is not registered gives "".
std::string TDisplayLayer::FocusedName() const {
  TVellControl* f = Bases() ? Bases()->Focused() : nullptr;
  return f && f->Registered() ? f->Name() : std::string();
}

// Bases, hidden controls and stopped controls cannot take the focus.
bool TDisplayLayer::FocusOn(const std::string& name) {
  if (!Bases() || name.empty()) return false;
  TVellControl* c = Bases()->FindParent(name);
  if (!c || c->IsBase() || !c->Visible || c->Stopped()) return false;
  Bases()->SetFocus(c);
  return true;
}

bool TDisplayLayer::WheelDown() const { return Bases() && Bases()->CurrentBase()->Mouse.WheelDown; }
bool TDisplayLayer::WheelUp() const { return Bases() && Bases()->CurrentBase()->Mouse.WheelUp; }
bool TDisplayLayer::SoundOn() const { return Bases() && Bases()->SoundOn(); }
void TDisplayLayer::SetSoundOn(bool on) {
  if (Bases()) Bases()->SetSoundOn(on);
}

// The source is stored only when the base list exists, so it must be set after Create.
void TDisplayLayer::SetDefaultCursorSource(std::function<std::string()> fn) {
  if (Bases()) Bases()->SetDefaultCursor(std::move(fn));
}

void TDisplayLayer::SaveState(TStream& s) {
  if (Bases()) Bases()->SaveState(s);
}

// The version is passed through unchanged. Without a base list, load, save and reset do nothing.
void TDisplayLayer::LoadState(TStream& s, int32_t version) {
  if (Bases()) Bases()->LoadState(s, version);
}

void TDisplayLayer::Reset() {
  if (Bases()) Bases()->Reset();
}

// The same list every layer method uses: nullptr before Create and after Finalize.
TVellBaseList* TDisplayLayer::BaseList() const { return vell::Bases(); }

}  // namespace vell
