// The button's states, mouse and key handling, groups, caption and saved state.
#include "player/kinds/vitemex_button.h"

#include <algorithm>

#include "player/core/globals.h"
#include "player/saved/objstates.h"
#include "player/text/rkwords.h"

namespace vell {

namespace {
// Motion files are recognised by their lower-cased extension alone.
bool IsMotionFile(const std::string& s) { return LowerExtension(s) == ".vmq"; }
// Each position matches a state constant, so index s in the table sets the pictures of state s.
constexpr int32_t kSourceProps[4] = {PR_SOURCE, PR_HOVERSOURCE, PR_PRESSEDSOURCE, PR_CLICKEDSOURCE};
}  // namespace

TVellButton::TVellButton(TVellBaseList* owner) : TVellCustomImages(owner), caption_(std::make_unique<TRkLabelList>()) {
  // Only the height is set here. LayoutCaption applies every font field before drawing.
  caption_->FontHeight = FontHeight;
}

TVellButton::~TVellButton() = default;

// s must be in 0..3, and nothing here checks it.
bool TVellButton::HasMotionSource(int32_t s) const { return IsMotionFile(Sources[static_cast<size_t>(s)]); }

bool TVellButton::SetState(int32_t s) {
  if (s < 0 || s > 3) return false;
  // While the button is clicked, a request is only stored in requested_ and refused, so the
  // clicked state is never left here.
  if (state_ == bsClicked) {
    requested_ = s;
    return false;
  }
  // Asking for the current state succeeds without restarting its pictures.
  if (s == state_) return true;
  // A hover, pressed or clicked state with neither a motion nor pictures is refused and the
  // current state stays. The normal state is always accepted, even when empty.
  if (s != bsNormal && !HasMotionSource(s) && states_[static_cast<size_t>(s)].Count() == 0) return false;
  Invalidate();
  state_ = s;
  FreeMotion();
  // index_ -1 means no frame is shown until SetIndex runs.
  index_ = -1;
  time_ = 0;
  // A motion state clears the picture and plays from the start, a picture state shows frame 0, and
  // an empty state shows nothing.
  if (HasMotionSource(s)) {
    SetPicture(nullptr, nullptr, nullptr);
    StartMotionFile(Sources[static_cast<size_t>(s)]);
    if (motion_) motion_->Restart();
  } else if (Frames().Count() > 0) {
    SetIndex(0);
  } else {
    SetPicture(nullptr, nullptr, nullptr);
  }
  Invalidate();
  return true;
}

void TVellButton::SetSource(int32_t state, const std::string& file) {
  size_t i = static_cast<size_t>(state);
  // The same name does nothing. A new one replaces that state's pictures.
  if (Sources[i] == file) return;
  Sources[i] = file;
  states_[i].Clear();
  // Picture lists load here. Motion files start only when their state is shown.
  if (!file.empty() && !IsMotionFile(file)) states_[i].Load(file);
  // Other states only store their pictures.
  if (state != state_) return;
  // The shown state's pictures changed: show them from the start.
  Invalidate();
  FreeMotion();
  index_ = -1;
  time_ = 0;
  if (HasMotionSource(state)) {
    SetPicture(nullptr, nullptr, nullptr);
    StartMotionFile(file);
  } else if (Frames().Count() > 0) {
    SetIndex(0);
  } else {
    SetPicture(nullptr, nullptr, nullptr);
    // Auto-sized dimensions fall to 0 when the shown state has no picture.
    if (AutoW) Width = 0;
    if (AutoH) Height = 0;
  }
}

bool TVellButton::HitAtMouse() {
  if (!owner_) return false;
  TVellBase* b = owner_->CurrentBase();
  // True only when the control hit at the mouse that accepts a left press is this button.
  return b->HitTest(b->Mouse.X, b->Mouse.Y, kAcceptLeftPress) == this;
}

void TVellButton::LeftButtonDown() {
  // Unless IgnoreMouse is none or right-click only, the base handles the press and the button does
  // not go into the pressed state.
  if (!owner_ || !(IgnoreMouse == IM_NONE || IgnoreMouse == IM_RCLICK)) {
    TVellCustomImages::LeftButtonDown();
    return;
  }
  TBaseMouse& m = owner_->CurrentBase()->Mouse;
  // A stopped or clicked button does not press. LeftClick is still cleared below in every case on
  // this path.
  if (!Stopped() && state_ != bsClicked) {
    PostMouse(PR_ONLBTNDOWN, evLDown, true, true);
    m.Capture |= 4;
    SetState(bsPressed);
    tracking_ = 1;
  }
  m.LeftClick = false;
}

void TVellButton::LeftButtonUp() {
  // The hit is taken before the base handler runs, and only a press that started here (tracking_
  // 1) can click.
  bool clicked = tracking_ == 1 && HitAtMouse();
  TVellCustomImages::LeftButtonUp();
  if (tracking_ != 1) return;
  if (clicked) Click();
  // Click set tracking_ to -1 for an auto-scrap button, and it stays so that the next Tick
  // destroys the button.
  if (tracking_ == -1) return;
  tracking_ = 0;
  // An ungrouped button goes back to normal unless Click put it in the clicked state. A grouped
  // button keeps what its group set.
  if (GroupIndex == 0 && state_ != bsClicked) SetState(bsNormal);
}

void TVellButton::MouseMove() {
  if (tracking_ == 1) {
    // While the press is tracked, the state shows pressed inside or when selected, and normal
    // after a drag outside. The base handler is skipped.
    SetState(Selected || HitAtMouse() ? bsPressed : bsNormal);
    return;
  }
  // Hover shows only on a button that is neither stopped nor selected.
  if (Stopped() || Selected) SetState(Selected ? bsPressed : bsNormal);
  else SetState(bsHover);
  TVellCustomImages::MouseMove();
}

void TVellButton::MouseOut() {
  if (state_ != bsClicked) SetState(Selected ? bsPressed : bsNormal);
  TVellCustomImages::MouseOut();
}

void TVellButton::FireKey(uint8_t id, const std::vector<int32_t>& codes) {
  TVellCustomImages::FireKey(id, codes);
  // Only key-repeat events click, and only once for Enter (13) or Space (32) in the codes.
  if (id != PR_ONKEYREPEAT || Stopped() || state_ == bsClicked || tracking_ == -1) return;
  for (int32_t k : codes)
    if (k == 13 || k == 32) {
      Click();
      break;
    }
}

void TVellButton::Click() {
  // The notify handler is posted before any state change.
  if (!OnNotify.empty()) Post(PR_ONNOTIFY, OnNotify);
  if (GroupIndex == 0) {
    // When the clicked state is refused and the button was not already clicked, an auto-scrap
    // button marks itself for destruction at the next tick.
    if (!SetState(bsClicked) && state_ != bsClicked && AutoScrapFlag) tracking_ = -1;
  } else if (AllowAllUp || !Selected) {
    SetSelected(!Selected);
  }
}

void TVellButton::SetSelected(bool on) {
  // An ungrouped button can never become selected.
  if (on && GroupIndex == 0) return;
  if (on == Selected) return;
  Selected = on;
  // While grouping_ is set, only the flag changes.
  if (grouping_) return;
  if (GroupIndex == 0) SetState(bsNormal);
  else Regroup(this);
}

void TVellButton::SetGroupIndex(int32_t g) {
  if (g == GroupIndex) return;
  int32_t old = GroupIndex;
  GroupIndex = g;
  // Leaving every group drops the selection. Joining a group lets this button's flag decide the
  // group's choice.
  if (g == 0) {
    if (Selected) {
      Selected = false;
      SetState(bsNormal);
    }
  } else {
    Regroup(this);
  }
  // The group left behind settles too.
  if (old != 0 && parent_) {
    for (TVellControl* c : parent_->Children())
      if (auto* b = dynamic_cast<TVellButton*>(c); b && b != this && b->GroupIndex == old && !b->PendingDelete()) {
        b->Regroup(nullptr);
        break;
      }
  }
}

void TVellButton::SetAllowAllUp(bool on) {
  AllowAllUp = on;
  if (GroupIndex == 0 || !parent_) return;
  // Every member of the group takes the flag, including members pending deletion.
  for (TVellControl* c : parent_->Children())
    if (auto* b = dynamic_cast<TVellButton*>(c); b && b->GroupIndex == GroupIndex) b->AllowAllUp = on;
  Regroup(nullptr);
}

void TVellButton::Regroup(TVellButton* changed) {
  if (GroupIndex == 0) return;
  // Not placed yet (a creation command sets the parent after some properties): settle later.
  regroup_pending_ = parent_ == nullptr;
  if (!parent_) return;
  std::vector<TVellButton*> members;
  // Members come in the parent's child order, and members pending deletion are skipped.
  for (TVellControl* c : parent_->Children())
    if (auto* b = dynamic_cast<TVellButton*>(c); b && b->GroupIndex == GroupIndex && !b->PendingDelete())
      members.push_back(b);
  // A selected changed member wins. Otherwise the first selected member wins. With A selected and
  // a newly selected C, the loop skips A because C is selected and picks C, so A is unselected.
  int32_t sel = -1;
  for (size_t i = 0; i < members.size(); ++i) {
    if (changed && members[i] == changed && changed->Selected) {
      sel = static_cast<int32_t>(i);
      break;
    }
    if (sel < 0 && members[i]->Selected && (!changed || !changed->Selected)) sel = static_cast<int32_t>(i);
  }
  // With no choice and all-up not allowed, the first member becomes selected.
  if (sel < 0 && !AllowAllUp && !members.empty()) sel = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    TVellButton* b = members[i];
    bool want = static_cast<int32_t>(i) == sel;
    int32_t shown = want ? bsPressed : bsNormal;
    // Members that already show the right flag and state are left alone.
    if (b->Selected == want && b->state_ == shown) continue;
    b->grouping_ = true;
    b->Selected = want;
    b->grouping_ = false;
    // A member that is clicked only records the pressed or normal request.
    b->SetState(shown);
  }
}

void TVellButton::SetCaption(const std::string& text) {
  if (text == Caption) return;
  Caption = text;
  // Layout is put off until the next draw.
  caption_dirty_ = true;
  Invalidate();
}

void TVellButton::LayoutCaption() {
  if (!caption_dirty_) return;
  caption_dirty_ = false;
  caption_->Clear();
  caption_->FontName = FontName;
  caption_->FontHeight = FontHeight;
  caption_->Style = static_cast<uint8_t>(FontStyle);
  caption_->Color = FontColor;
  // Quality is 3 with anti-aliasing and 0 without it.
  caption_->Quality = AntiAlias ? 3 : 0;
  caption_->Refresh();
  if (!Caption.empty()) caption_->Add(Caption);
}

void TVellButton::AfterDraw(TCustomDIBX& surface) {
  if (Caption.empty()) return;
  LayoutCaption();
  if (caption_->Count() == 0) return;
  TRkLabelDIB& l = caption_->At(0);
  // The caption is centred and moves one pixel right and down when pressed or clicked. A width of
  // 100 and a label width of 40 place it at left + 30, or left + 31 when pressed.
  int32_t shift = state_ == bsPressed || state_ == bsClicked ? 1 : 0;
  l.Draw(surface, AbsLeft() + (Width - l.Width) / 2 + shift, AbsTop() + (Height - l.Height) / 2 + shift);
}

bool TVellButton::Tick() {
  // This is the destruction requested by Click.
  if (tracking_ == -1) return true;
  // A pending regroup is retried, with this button as the changed one when it is selected.
  if (regroup_pending_) Regroup(Selected ? this : nullptr);
  if (TVellCustomImage::Tick()) return true;
  if (motion_) {
    // The end of the clicked state's motion destroys an auto-scrap button like its frames do.
    return state_ == bsClicked && motion_->Finished() && !RepeatFlag && AutoScrapFlag;
  }
  return StepFrames();
}

bool TVellButton::Playing() {
  if (motion_) return TVellControl::Playing();
  // Only the clicked state counts as playing.
  if (state_ != bsClicked) return false;
  // With 5 frames, index 4, time_ 0 and repeat off, play has ended and this returns false.
  if (index_ >= Frames().Count() - 1 && time_ <= 0 && !RepeatFlag) return false;
  return !Paused && !AniPausedFlag;
}

bool TVellButton::GetProperty(int32_t id, TPropValue& v) {
  for (int32_t s = 0; s < 4; ++s)
    if (id == kSourceProps[s]) {
      v = TPropValue::OfStr(Sources[static_cast<size_t>(s)]);
      return true;
    }
  switch (id) {
    case PR_GROUPINDEX: v = TPropValue::OfInt(GroupIndex); return true;
    case PR_SELECTED: v = TPropValue::OfBool(Selected); return true;
    case PR_ALLOWALLUP: v = TPropValue::OfBool(AllowAllUp); return true;
    case PR_REPEAT: v = TPropValue::OfBool(RepeatFlag); return true;
    case PR_AUTOSCRAP: v = TPropValue::OfBool(AutoScrapFlag); return true;
    case PR_TEXT: v = TPropValue::OfStr(Caption); return true;
    case PR_FONTNAME: v = TPropValue::OfStr(FontName); return true;
    case PR_FONTHEIGHT: v = TPropValue::OfInt(FontHeight); return true;
    case PR_FONTSTYLE: v = TPropValue::OfInt(FontStyle); return true;
    case PR_FONTCOLOR: v = TPropValue::OfInt(FontColor); return true;
    case PR_ANTIALIAS: v = TPropValue::OfBool(AntiAlias); return true;
    case PR_ONNOTIFY: v = TPropValue::OfStr(OnNotify); return true;
    case PR_ONPLAYEND: v = TPropValue::OfStr(OnPlayEnd); return true;
    case PR_ONIDLE: v = TPropValue::OfStr(OnIdle); return true;
    default: return TVellCustomImages::GetProperty(id, v);
  }
}

bool TVellButton::SetProperty(int32_t id, const TPropValue& v) {
  for (int32_t s = 0; s < 4; ++s)
    if (id == kSourceProps[s]) {
      SetSource(s, v.AsStr());
      return true;
    }
  // An equal value changes nothing. A new one relays the caption at the next draw.
  auto font = [&](auto& field, auto value) {
    if (field == value) return;
    field = value;
    caption_dirty_ = true;
    Invalidate();
  };
  switch (id) {
    case PR_GROUPINDEX: SetGroupIndex(v.AsInt()); return true;
    case PR_SELECTED: SetSelected(v.AsBool()); return true;
    case PR_ALLOWALLUP: SetAllowAllUp(v.AsBool()); return true;
    case PR_REPEAT: RepeatFlag = v.AsBool(); return true;
    case PR_AUTOSCRAP: AutoScrapFlag = v.AsBool(); return true;
    case PR_TEXT: SetCaption(v.AsStr()); return true;
    case PR_FONTNAME: font(FontName, v.AsStr()); return true;
    case PR_FONTHEIGHT: font(FontHeight, v.AsInt()); return true;
    case PR_FONTSTYLE: font(FontStyle, v.AsInt()); return true;
    case PR_FONTCOLOR: font(FontColor, v.AsInt()); return true;
    case PR_ANTIALIAS: font(AntiAlias, v.AsBool()); return true;
    case PR_ONNOTIFY: OnNotify = v.AsStr(); return true;
    case PR_ONPLAYEND: OnPlayEnd = v.AsStr(); return true;
    case PR_ONIDLE: OnIdle = v.AsStr(); return true;
    default: return TVellCustomImages::SetProperty(id, v);
  }
}

// After the multi-frame part, the picture object's fields (repeat, auto-scrap, the normal
// picture, play-end handler, idle handler), then the other state pictures, the group, the
// selection, the caption with its font and the notify handler.
void TVellButton::SaveState(TStream& s) {
  TVellCustomImages::SaveState(s);
  TButtonState st;
  st.Repeat = RepeatFlag, st.AutoScrap = AutoScrapFlag;
  for (size_t i = 0; i < 4; ++i) st.Sources[i] = Sources[i];
  st.OnPlayEnd = OnPlayEnd, st.OnIdle = OnIdle;
  st.GroupIndex = GroupIndex;
  st.AllowAllUp = AllowAllUp, st.Selected = Selected;
  st.Caption = Caption, st.FontName = FontName;
  st.FontHeight = FontHeight;
  // Only the low four style bits are saved, and loading masks them the same way.
  st.FontStyle = static_cast<uint8_t>(FontStyle & 15);
  st.FontColor = FontColor;
  st.AntiAlias = AntiAlias;
  st.OnNotify = OnNotify;
  TArchiveWriter a(s, kGameSaveVersion);
  Transfer(a, st);
}

void TVellButton::LoadState(TStream& s, int32_t version) {
  TVellCustomImages::LoadState(s, version);
  // The base load's frame position is kept, because the SetSource and SetState calls below reset
  // it.
  int32_t saved_index = index_, saved_time = time_;
  TButtonState st;
  st.OnIdle = OnIdle;  // kept where the revision has none
  TArchiveReader a(s, version);
  Transfer(a, st);
  RepeatFlag = st.Repeat, AutoScrapFlag = st.AutoScrap;
  const std::array<std::string, 4>& src = st.Sources;
  OnPlayEnd = st.OnPlayEnd, OnIdle = st.OnIdle;
  const int32_t group = st.GroupIndex;
  const bool all_up = st.AllowAllUp, selected = st.Selected;
  Caption = st.Caption, FontName = st.FontName;
  FontHeight = st.FontHeight;
  FontStyle = st.FontStyle & 15;
  FontColor = st.FontColor;
  AntiAlias = st.AntiAlias;
  OnNotify = st.OnNotify;
  caption_dirty_ = true;
  // The group is restored as it was saved, without group rules (every member comes back with
  // its own flag); a saved press is not resumed.
  GroupIndex = group;
  AllowAllUp = all_up;
  // Only grouped buttons come back selected.
  Selected = selected && group != 0;
  tracking_ = 0;
  requested_ = -1;
  // The state goes to normal first, so that each SetSource below resets playback for the normal
  // state. Clearing each name forces the pictures to load again.
  state_ = bsNormal;
  index_ = -1;
  for (size_t i = 0; i < 4; ++i) {
    Sources[i].clear();
    SetSource(static_cast<int32_t>(i), src[i]);
  }
  // A saved clicked state is never restored, only pressed or normal.
  SetState(Selected ? bsPressed : bsNormal);
  // The saved frame resumes only for a picture state and only when the index is still valid.
  if (!motion_ && saved_index >= 0 && saved_index < Frames().Count()) {
    SetIndex(saved_index);
    time_ = saved_time;
  }
  RecomputeSize();
}

}  // namespace vell
