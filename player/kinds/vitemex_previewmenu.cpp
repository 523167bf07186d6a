// The preview menu: loading its file into item pictures, hover, press, click with groups,
// selection reporting, right-click close, the item flags and the saved state.
#include "player/kinds/vitemex_previewmenu.h"

#include <algorithm>
#include <cstdio>

#include "common/vrfiles.h"
#include "player/core/globals.h"
#include "player/core/trace.h"
#include "player/kinds/vitemex_media.h"
#include "player/params/params.h"
#include "player/saved/objstates.h"

namespace vell {

// ---------------------------------------------------------------- item picture

TVellPrevImages::TVellPrevImages(TVellBaseList* owner, TVellPrevMenu* menu, int32_t index)
    : TVellCustomImage(owner), menu_(menu), index_(index) {}

// Each of the seven picture lists is cleared and then loaded from the item's folder-relative name.
// An empty name leaves that list empty, so Show falls back to the normal picture for that state.
void TVellPrevImages::Load(const TPrevMenuItem& item, const std::string& folder) {
  // The position of each name here is the state index that Show later uses to pick pics_[state].
  const std::string* names[psCount] = {&item.Normal,   &item.Hover,  &item.Pressed,    &item.Clicked,
                                       &item.Disabled, &item.Ticked, &item.TickedHover};
  for (int32_t i = 0; i < psCount; ++i) {
    pics_[static_cast<size_t>(i)].Clear();
    if (!names[i]->empty()) pics_[static_cast<size_t>(i)].Load(folder + *names[i]);
  }
  // Resetting shown_ makes the next Show apply even when the state is psNormal again, as it is
  // after a reload.
  shown_ = -1;
  Show(psNormal);
}

// An out-of-range state or a state with no pictures falls back to psNormal. For example, a ticked,
// hovered item whose TickedHover name was empty shows its Normal picture.
void TVellPrevImages::Show(int32_t state) {
  if (state < 0 || state >= psCount) state = psNormal;
  if (pics_[static_cast<size_t>(state)].Count() == 0) state = psNormal;
  if (state == shown_) return;
  shown_ = state;
  TVellImageList& l = pics_[static_cast<size_t>(state)];
  // The old area is invalidated before the picture and size change, and the new area again after
  // RecomputeSize, so both get repainted.
  Invalidate();
  // Reached only when the normal list is empty too. The item then has no picture and a zero size.
  if (l.Count() == 0) {
    SetPicture(nullptr, nullptr, nullptr);
    Width = Height = 0;
    return;
  }
  TQuilItemFrame* f = l.Frame(0);
  SetPicture(l.Surface(0, 0), f->MaskSurface.get(), f);
  RecomputeSize();
  Invalidate();
}

// When the base Tick returns true, the click check waits for a later tick. The menu hears about
// each click motion's end once, because the flag is cleared first.
bool TVellPrevImages::Tick() {
  if (TVellCustomImage::Tick()) return true;
  if (click_motion_ && (!motion_ || motion_->Finished())) {
    click_motion_ = false;
    if (menu_) menu_->ClickMotionEnded();
  }
  return false;
}

// The pending click count is kept balanced here. Replacing a click motion with nothing, or with a
// non-click motion, gives back its count. Replacing it with another click motion keeps the same
// count.
void TVellPrevImages::PlayMotion(const std::string& file, bool click) {
  bool was_click = click_motion_;
  click_motion_ = false;
  StartMotionFile(file);
  if (!motion_) {
    if (was_click && menu_) menu_->ClickMotionEnded();
    return;
  }
  motion_->Restart();
  click_motion_ = click;
  // A click motion that replaces a running one keeps a single pending count.
  if (was_click && !click && menu_) menu_->ClickMotionEnded();
}

// Gives back a pending click count, lets the menu null this item's slot, and drops the link so no
// later callback reaches the menu.
void TVellPrevImages::BeforeDestroy() {
  if (click_motion_ && menu_) menu_->ClickMotionEnded();
  click_motion_ = false;
  if (menu_) menu_->ImageGone(this);
  menu_ = nullptr;
  TVellCustomImage::BeforeDestroy();
}

void TVellPrevImages::MouseMove() {
  TVellCustomImage::MouseMove();
  if (menu_) menu_->HoverItem(index_);
}

void TVellPrevImages::MouseOut() {
  TVellCustomImage::MouseOut();
  if (menu_) menu_->HoverItem(-1);
}

// The item handles the press itself only when the menu does not ignore left clicks (IM_NONE or
// IM_RCLICK). Otherwise the default press handling runs.
void TVellPrevImages::LeftButtonDown() {
  if (!owner_ || !menu_ || !(menu_->IgnoreMouse == IM_NONE || menu_->IgnoreMouse == IM_RCLICK)) {
    TVellCustomImage::LeftButtonDown();
    return;
  }
  TBaseMouse& m = owner_->CurrentBase()->Mouse;
  // Clears the base's left-click flag and adds 4 to its capture mask before the item is shown
  // pressed.
  m.LeftClick = false;
  m.Capture |= 4;
  menu_->PressItem(index_, true);
}

void TVellPrevImages::LeftButtonUp() {
  TVellCustomImage::LeftButtonUp();
  if (!owner_ || !menu_) return;
  TVellBase* b = owner_->CurrentBase();
  // The hit test is done before the press is released. A click counts only when the button is let
  // go over this same picture, but the pressed look is cleared either way.
  bool on_it = b->HitTest(b->Mouse.X, b->Mouse.Y, kAcceptLeftPress) == this;
  menu_->PressItem(index_, false);
  if (on_it) menu_->ClickItem(index_);
}

// ---------------------------------------------------------------- menu

TVellPrevMenu::TVellPrevMenu(TVellBaseList* owner) : TVellControl(owner) {
  // Registered for right clicks here; BeforeDestroy takes it off that list.
  if (owner_) owner_->AddRClickList(this);
}

TVellPrevMenu::~TVellPrevMenu() = default;

void TVellPrevMenu::BeforeDestroy() {
  if (owner_) owner_->RemoveRClickList(this);
  // The item pictures are children: the list frees them with the menu.
  for (TVellPrevImages* im : images_)
    if (im) im->Detach();
  // Emptying the list means later Refresh and PlayFiles calls find no pictures.
  images_.clear();
  TVellControl::BeforeDestroy();
}

void TVellPrevMenu::ImageGone(TVellPrevImages* im) {
  // The slot is set to null instead of being erased, so images_ indices stay aligned with items_
  // and flags_. Refresh and PlayFiles skip null slots.
  std::replace(images_.begin(), images_.end(), im, static_cast<TVellPrevImages*>(nullptr));
}

// The pictures are detached before being freed. Clearing pending_ to 0 makes any later
// ClickMotionEnded return at once.
void TVellPrevMenu::FreeItems() {
  for (TVellPrevImages* im : images_)
    if (im && owner_) {
      im->Detach();
      owner_->FreeObject(im);
    }
  images_.clear();
  items_.clear();
  flags_.clear();
  hovered_ = pressed_ = clicked_ = last_click_ = -1;
  pending_ = 0;
}

void TVellPrevMenu::SetSource(const std::string& file) {
  // The old area is invalidated before the items go. An empty file name, or a menu with no owner,
  // leaves the menu empty at zero size.
  Invalidate();
  FreeItems();
  Source = file;
  SetWidth(0);
  SetHeight(0);
  if (file.empty() || !owner_) return;
  auto& exists = QuilMan().Environment.FileExists;
  // Existence is checked through the environment's hook when one is set, otherwise through the
  // file manager. A missing file warns and leaves the menu empty, but keeps Source.
  bool known = exists ? exists(file) : VrFileManager().Exists(file);
  if (!known) return Warn(file, FileMissingCause());
  TMemoryStream m;
  VrFileManager().Read(file, m);
  m.SetPosition(0);
  TPrevMenuFile f = ReadPrevMenu(m);
  // The folder keeps everything up to and including the last backslash. For example,
  // "menus\\main.pm" gives "menus\\", and a name with no backslash gives an empty folder that item
  // file names are used as is against.
  size_t slash = file.find_last_of('\\');
  std::string folder = slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
  folder_ = folder;
  SetWidth(f.Width);
  SetHeight(f.Height);
  items_ = std::move(f.Items);
  flags_.assign(items_.size(), TFlags{});
  for (size_t i = 0; i < items_.size(); ++i) {
    TPrevMenuItem& it = items_[i];
    if (it.Text.empty()) {
      char buf[16];
      // Only the index modulo 100 is used. Item 5 and item 105 both get "Button05", and ItemByName
      // returns the first of them.
      std::snprintf(buf, sizeof buf, "Button%02d", static_cast<int>(i % 100));
      it.Text = buf;
    }
    auto* im = new TVellPrevImages(owner_, this, static_cast<int32_t>(i));
    im->SetName(owner_->UniqueName("\x01" + Name() + "\x01"));
    owner_->Register(im);
    im->SetParent(this);
    im->Left = it.X;
    im->Top = it.Y;
    // Each picture's motion priority is its item index.
    im->SetMotionPriority(static_cast<int32_t>(i));
    im->Load(it, folder);
    images_.push_back(im);
  }
  // In every positive group the first item starts ticked.
  for (size_t i = 0; i < items_.size(); ++i) {
    // Only the first item of each positive group starts ticked, found by scanning earlier items.
    // For example, groups [0,2,2,3] tick items 1 and 3.
    int32_t g = items_[i].Group;
    if (g <= 0) continue;
    bool first = true;
    for (size_t k = 0; k < i; ++k)
      if (items_[k].Group == g) first = false;
    if (first) flags_[i].Ticked = true;
  }
  for (int32_t i = 0; i < ItemCount(); ++i) Refresh(i);
  Invalidate();
}

void TVellPrevMenu::Refresh(int32_t i) {
  if (i < 0 || i >= static_cast<int32_t>(images_.size())) return;
  const TFlags& f = flags_[static_cast<size_t>(i)];
  TVellPrevImages* im = images_[static_cast<size_t>(i)];
  if (!im) return;
  im->SetVisible(f.Visible);
  bool hot = i == hovered_;
  int32_t state;
  // States are chosen in priority order: clicked, pressed-and-hovered, ticked-hovered, ticked,
  // hovered, normal, disabled. The two ticked states ignore Enabled, so a ticked, disabled,
  // hovered item shows psTickedHover.
  if (i == clicked_ && f.Enabled) state = TVellPrevImages::psClicked;
  else if (i == pressed_ && hot && f.Enabled) state = TVellPrevImages::psPressed;
  else if (f.Ticked && hot) state = TVellPrevImages::psTickedHover;
  else if (f.Ticked) state = TVellPrevImages::psTicked;
  else if (hot && f.Enabled) state = TVellPrevImages::psHover;
  else if (f.Enabled) state = TVellPrevImages::psNormal;
  else state = TVellPrevImages::psDisabled;
  im->Show(state);
}

void TVellPrevMenu::HoverItem(int32_t i) {
  // Repeated moves over the same item do nothing, and so does any move once the menu is being
  // deleted.
  if (i == hovered_ || PendingDelete()) return;
  int32_t old = hovered_;
  hovered_ = i;
  // Leaving the clicked item drops its clicked picture, so Refresh(old) shows its hover-less
  // state.
  if (old >= 0 && old == clicked_) clicked_ = -1;  // the clicked picture lasts while the mouse stays
  Refresh(old);
  Refresh(i);
  // An event of the same kind that is already pending is not posted again, so fast mouse moves do
  // not queue duplicates.
  if (old >= 0 && !EventPending(PR_ONMAPOUT))
    Post(PR_ONMAPOUT, OnMapOut, {items_[static_cast<size_t>(old)].Text, std::to_string(old)});
  if (i >= 0 && !EventPending(PR_ONMAPIN))
    Post(PR_ONMAPIN, OnMapIn, {items_[static_cast<size_t>(i)].Text, std::to_string(i)});
  // Hover files play only for an enabled item while the menu is not paused.
  if (i >= 0 && i < ItemCount() && flags_[static_cast<size_t>(i)].Enabled && !Paused) PlayFiles(i, false);
}

void TVellPrevMenu::PlayFiles(int32_t i, bool click) {
  if (!owner_ || i < 0 || i >= ItemCount()) return;
  const TPrevMenuItem& it = items_[static_cast<size_t>(i)];
  TVellPrevImages* im = i < static_cast<int32_t>(images_.size()) ? images_[static_cast<size_t>(i)] : nullptr;
  // A click motion replaced here ends without finishing the click; the caller decides.
  int32_t before = pending_;
  // While the files start, playing_files_ keeps ClickMotionEnded from finishing the click in the
  // middle of the loop. PlayMotion can give back counts when it replaces a motion.
  playing_files_ = true;
  for (const std::string& name : click ? it.ClickFiles : it.HoverFiles) {
    std::string file = folder_ + name;
    // Files ending in ".vmq" become motions on the item's picture. Every other file becomes a
    // self-scrapping sound played from the start.
    if (LowerExtension(file) == ".vmq") {
      if (!im) continue;
      bool counted = im->ClickMotionRunning();
      im->PlayMotion(file, click);
      // The count grows only when a click motion now runs that was not running before. With two
      // click .vmq files, the first raises pending_ from 0 to 1, and the second replaces it and
      // leaves pending_ at 1.
      if (click && im->ClickMotionRunning() && !counted) ++pending_;
      continue;
    }
    auto* snd = static_cast<TVellSound*>(CreateByKind(owner_, LT_SOUND));
    if (!snd) continue;
    SetProp(*snd, PR_AUTOSCRAP, TPropValue::OfBool(true));
    SetProp(*snd, PR_SOURCE, TPropValue::OfStr(file));
    snd->PlayFromStart();
  }
  playing_files_ = false;
  // A hover play whose replacements took the count from positive to zero finishes the click here.
  // For click plays, ClickItem does this check itself.
  if (!click && before > 0 && pending_ == 0 && !PendingDelete()) FinishClick();
}

void TVellPrevMenu::ClickMotionEnded() {
  // Extra calls at zero are ignored, so the count never goes negative.
  if (pending_ <= 0) return;
  if (--pending_ == 0 && !playing_files_ && !PendingDelete()) FinishClick();
}

void TVellPrevMenu::FinishClick() {
  // With auto-scrap set, the menu deletes itself instead of posting OnPlayEnd.
  if (AutoScrapFlag) {
    Delete();
    return;
  }
  if (last_click_ < 0 || last_click_ >= ItemCount()) return;
  Post(PR_ONPLAYEND, OnPlayEnd, {items_[static_cast<size_t>(last_click_)].Text, std::to_string(last_click_)});
}

void TVellPrevMenu::PressItem(int32_t i, bool down) {
  int32_t old = pressed_;
  pressed_ = down ? i : -1;
  Refresh(old);
  Refresh(i);
}

void TVellPrevMenu::ClickItem(int32_t i) {
  // Clicks are ignored while paused, while the menu is being deleted, and on hidden or disabled
  // items.
  if (i < 0 || i >= ItemCount() || Paused || PendingDelete()) return;
  TFlags& f = flags_[static_cast<size_t>(i)];
  if (!f.Enabled || !f.Visible) return;
  int32_t g = items_[static_cast<size_t>(i)].Group;
  // In a positive group, the click ticks this item and unticks the rest, refreshing only the items
  // that changed. A negative group toggles this item alone. Group 0 leaves ticks unchanged.
  if (g > 0) {
    for (int32_t k = 0; k < ItemCount(); ++k)
      if (items_[static_cast<size_t>(k)].Group == g && flags_[static_cast<size_t>(k)].Ticked != (k == i)) {
        flags_[static_cast<size_t>(k)].Ticked = k == i;
        Refresh(k);
      }
  } else if (g < 0) {
    f.Ticked = !f.Ticked;
  }
  clicked_ = i;
  Refresh(i);
  const std::string& text = items_[static_cast<size_t>(i)].Text;
  if (TParamCollection* vars = ImageVariables()) {
    vars->SetSelStr(text);
    vars->SetSelIndex(i);
  }
  if (!EventPending(PR_ONSELECT)) Post(PR_ONSELECT, OnSelect, {text, std::to_string(i)});
  // last_click_ is set before PlayFiles, so a FinishClick reached from there reports this item.
  last_click_ = i;
  PlayFiles(i, true);
  // With no click motion running the click ends now, else when the last motion ends.
  if (pending_ == 0) FinishClick();
}

bool TVellPrevMenu::CloseOnRightClick() {
  // Consumed only when the menu does not ignore right clicks. The selection variables are reset to
  // an empty text and index -1 before deletion.
  if (PendingDelete() || !(IgnoreMouse == IM_NONE || IgnoreMouse == IM_LCLICK)) return false;
  if (TParamCollection* vars = ImageVariables()) {
    vars->SetSelStr(std::string());
    vars->SetSelIndex(-1);
  }
  Delete();
  return true;
}

int32_t TVellPrevMenu::ItemByName(const std::string& name) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].Text == name) return static_cast<int32_t>(i);
  return -1;
}

bool TVellPrevMenu::ItemFlag(int32_t index, TItemFlag flag) const {
  if (index < 0 || index >= ItemCount()) return false;
  const TFlags& f = flags_[static_cast<size_t>(index)];
  // Any flag other than checked or enabled reads and writes Visible.
  return flag == ifChecked ? f.Ticked : flag == ifEnabled ? f.Enabled : f.Visible;
}

void TVellPrevMenu::SetItemFlag(int32_t index, TItemFlag flag, bool on) {
  if (index < 0 || index >= ItemCount()) return;
  TFlags& f = flags_[static_cast<size_t>(index)];
  (flag == ifChecked ? f.Ticked : flag == ifEnabled ? f.Enabled : f.Visible) = on;
  Refresh(index);
}

int32_t TVellPrevMenu::ItemGroup(int32_t index) const {
  return index >= 0 && index < ItemCount() ? items_[static_cast<size_t>(index)].Group : 0;
}

bool TVellPrevMenu::GetProperty(int32_t id, TPropValue& v) {
  switch (id) {
    case PR_SOURCE: v = TPropValue::OfStr(Source); return true;
    case PR_COUNT: v = TPropValue::OfInt(ItemCount()); return true;
    case PR_PAUSED: v = TPropValue::OfBool(Paused); return true;
    case PR_AUTOSCRAP: v = TPropValue::OfBool(AutoScrapFlag); return true;
    case PR_RCLICKSCRAP: v = TPropValue::OfBool(RClickScrapFlag); return true;
    case PR_ONSELECT: v = TPropValue::OfStr(OnSelect); return true;
    case PR_ONPLAYEND: v = TPropValue::OfStr(OnPlayEnd); return true;
    case PR_ONMAPIN: v = TPropValue::OfStr(OnMapIn); return true;
    case PR_ONMAPOUT: v = TPropValue::OfStr(OnMapOut); return true;
    default: return TVellControl::GetProperty(id, v);
  }
}

bool TVellPrevMenu::SetProperty(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_SOURCE: SetSource(v.AsStr()); return true;
    case PR_PAUSED: Paused = v.AsBool(); return true;
    case PR_AUTOSCRAP: AutoScrapFlag = v.AsBool(); return true;
    case PR_RCLICKSCRAP: RClickScrapFlag = v.AsBool(); return true;
    case PR_ONSELECT: OnSelect = v.AsStr(); return true;
    case PR_ONPLAYEND: OnPlayEnd = v.AsStr(); return true;
    case PR_ONMAPIN: OnMapIn = v.AsStr(); return true;
    case PR_ONMAPOUT: OnMapOut = v.AsStr(); return true;
    default: return TVellControl::SetProperty(id, v);
  }
}

void TVellPrevMenu::SaveState(TStream& s) {
  TVellControl::SaveState(s);
  TPrevMenuState st;
  st.Source = Source;
  // One flag an item (the flags follow the items).
  st.Flags.resize(static_cast<size_t>(ItemCount()));
  for (size_t i = 0; i < st.Flags.size() && i < flags_.size(); ++i)
    st.Flags[i] = static_cast<uint8_t>(flags_[i].Enabled | flags_[i].Visible << 1 | flags_[i].Ticked << 2);
  st.AutoScrap = AutoScrapFlag, st.RClickScrap = RClickScrapFlag, st.Paused = Paused;
  st.OnSelect = OnSelect, st.OnPlayEnd = OnPlayEnd, st.OnMapIn = OnMapIn, st.OnMapOut = OnMapOut;
  TArchiveWriter a(s, kGameSaveVersion);
  Transfer(a, st);
}

void TVellPrevMenu::LoadState(TStream& s, int32_t version) {
  TVellControl::LoadState(s, version);
  TPrevMenuState st;
  TArchiveReader a(s, version);
  Transfer(a, st);
  AutoScrapFlag = st.AutoScrap, RClickScrapFlag = st.RClickScrap, Paused = st.Paused;
  OnSelect = st.OnSelect, OnPlayEnd = st.OnPlayEnd, OnMapIn = st.OnMapIn, OnMapOut = st.OnMapOut;
  try {
    // Rebuilding from the file resets every flag to its default and re-ticks the group leaders.
    // The saved flags below then override them.
    SetSource(st.Source);
  } catch (const std::exception& e) {
    FreeItems();  // a file that no longer reads leaves the menu empty
    Warn(st.Source, e.what());
  }
  // Saved flags are applied only when the item count still matches. A file whose item count
  // changed keeps its default flags.
  if (st.Flags.size() == flags_.size())
    for (size_t i = 0; i < st.Flags.size(); ++i) {
      flags_[i] = TFlags{(st.Flags[i] & 1) != 0, (st.Flags[i] & 2) != 0, (st.Flags[i] & 4) != 0};
      Refresh(static_cast<int32_t>(i));
    }
}

}  // namespace vell
