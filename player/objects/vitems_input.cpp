// Mouse, wheel and key input of the screen list: latches fed by the window, the per-tick
// pump with hit testing, capture, hover and cursor, focus and key repeat.
#include <algorithm>

#include "player/objects/vitems.h"
#include "player/core/globals.h"

namespace vell {

// ---------------------------------------------------------------- control input

TVellControl* TVellControl::HitTest(int32_t x, int32_t y, uint32_t accepted) {
  if (!Visible || !PointInRect(DrawBounds(), x, y)) return nullptr;
  // Values outside the known modes are in no accepted set.
  TVellControl* result = IgnoreMouse < 32 && ((accepted >> IgnoreMouse) & 1) ? this : nullptr;
  for (size_t i = children_.size(); i-- > 0;) {
    TVellControl* c = children_[i];
    if (c->name_.empty() || c->pending_delete_) continue;
    if (TVellControl* h = c->HitTest(x, y, accepted)) return h;
  }
  return result;
}

void TVellControl::PostMouse(uint8_t id, int slot, bool with_pos, bool pending_check) {
  if (HandlesOwnInput()) return;
  const std::string& h = Events[static_cast<size_t>(slot)];
  if (h.empty() || (pending_check && EventPending(id))) return;
  std::vector<std::string> args;
  if (with_pos && owner_) {
    TVellBase* b = owner_->CurrentBase();
    args = {std::to_string(int64_t(b->Mouse.X) - AbsLeft()), std::to_string(int64_t(b->Mouse.Y) - AbsTop())};
  }
  Post(id, h, std::move(args));
}

void TVellControl::LeftButtonDown() {
  if (!owner_) return;
  TBaseMouse& m = owner_->CurrentBase()->Mouse;
  if ((IgnoreMouse == IM_NONE || IgnoreMouse == IM_RCLICK) && !Stopped() && !IsBase() && !HandlesOwnInput() &&
      !EventPending(PR_ONLBTNDOWN)) {
    // Only a press that reached a handler is captured; the latch is consumed either way.
    if (!Events[evLDown].empty()) {
      PostMouse(PR_ONLBTNDOWN, evLDown, true, false);
      m.Capture |= 4;
    }
    m.LeftClick = false;
  } else if (!IsBase() && (IgnoreMouse == IM_NONE || IgnoreMouse == IM_RCLICK)) {
    m.LeftClick = false;
  }
}

void TVellControl::RightButtonDown() {
  if (!owner_) return;
  TBaseMouse& m = owner_->CurrentBase()->Mouse;
  if ((IgnoreMouse == IM_NONE || IgnoreMouse == IM_LCLICK) && !Stopped() && !IsBase() && !HandlesOwnInput() &&
      !EventPending(PR_ONRBTNDOWN)) {
    // Only a press that reached a handler is captured; the latch is consumed either way.
    if (!Events[evRDown].empty()) {
      PostMouse(PR_ONRBTNDOWN, evRDown, true, false);
      m.Capture |= 8;
    }
    m.RightClick = false;
  } else if (!IsBase() && (IgnoreMouse == IM_NONE || IgnoreMouse == IM_LCLICK)) {
    m.RightClick = false;
  }
}

void TVellControl::LeftButtonUp() {
  PostMouse(PR_ONLBTNUP, evLUp, true, false);
  if (owner_) owner_->CurrentBase()->Mouse.Capture &= static_cast<uint8_t>(~4);
}

void TVellControl::RightButtonUp() {
  PostMouse(PR_ONRBTNUP, evRUp, true, false);
  if (owner_) owner_->CurrentBase()->Mouse.Capture &= static_cast<uint8_t>(~8);
}

void TVellControl::MouseMove() { PostMouse(PR_ONMOUSEMOVE, evMouseMove, true, true); }
void TVellControl::MouseIn() { PostMouse(PR_ONMOUSEIN, evMouseIn, false, true); }
void TVellControl::MouseOut() { PostMouse(PR_ONMOUSEOUT, evMouseOut, false, true); }

void TVellControl::FireKey(uint8_t id, const std::vector<int32_t>& codes) {
  int slot = EventSlot(id);
  if (slot < 0 || Stopped() || IsBase() || HandlesOwnInput()) return;
  const std::string& h = Events[static_cast<size_t>(slot)];
  if (h.empty() || EventPending(id)) return;
  std::vector<std::string> args;
  for (int32_t c : codes) args.push_back(std::to_string(c));
  Post(id, h, std::move(args));
}

// ---------------------------------------------------------------- feeding

void TVellBaseList::MouseButton(int button, bool down) {
  for (auto& b : bases_) {
    if (down) {
      if (button == 0) b->Mouse.LeftHeld = true;
      else if (button == 1) b->Mouse.RightHeld = true;
    } else {
      b->Mouse.LeftHeld = false;
      b->Mouse.RightHeld = false;
    }
  }
  // Kept for the captured press: a press that follows within the same tick sets the held flag
  // again, and the release in between would be lost with the new press.
  if (!down) CurrentBase()->Mouse.Released |= button == 1 ? 8 : 4;
  if (down) {
    if (button == 0) CurrentBase()->Mouse.LeftPress = true;
    else if (button == 1) CurrentBase()->Mouse.RightPress = true;
  }
}

void TVellBaseList::MouseMoveTo(int32_t x, int32_t y) {
  for (auto& b : bases_) {
    if (b->Mouse.X != x || b->Mouse.Y != y) b->Mouse.Moved = true;
    b->Mouse.X = x;
    b->Mouse.Y = y;
  }
}

void TVellBaseList::WheelNotch(bool up) {
  if (up) CurrentBase()->Mouse.WheelUpLatch = true;
  else CurrentBase()->Mouse.WheelDownLatch = true;
}

void TVellInputState::SetKey(uint8_t vk, bool held) {
  uint8_t v = held ? 1 : 0;
  if (held_[vk] == v) return;
  held_[vk] = v;
  repeat_[vk] = v;
  if (held) {
    countdown_[vk] = KeyRepeatDelay;
    down_flag_ = true;
    repeat_flag_ = true;
    down_codes_.push_back(vk);
    repeat_codes_.push_back(vk);
  } else {
    up_flag_ = true;
    up_codes_.push_back(vk);
  }
}

void TVellInputState::LatchKeys() {
  pushed_now_ = pushed_;
  pushed_.fill(0);
  repeat_now_ = repeat_;
}

void TVellInputState::DeliverKeys() {
  if (!focused_ || !focused_->TakesKeys() || !focused_->Registered()) return;
  // A handler may move the focus or free the control between the three events.
  TVellControl* f = focused_;
  if (down_flag_) f->FireKey(PR_ONKEYDOWN, down_codes_);
  if (repeat_flag_ && focused_ == f && f->Registered()) f->FireKey(PR_ONKEYREPEAT, repeat_codes_);
  if (up_flag_ && focused_ == f && f->Registered()) f->FireKey(PR_ONKEYUP, up_codes_);
}

void TVellInputState::StepRepeat(int32_t elapsed) {
  down_flag_ = up_flag_ = repeat_flag_ = false;
  down_codes_.clear();
  up_codes_.clear();
  repeat_codes_.clear();
  for (int vk = 0; vk < 256; ++vk) {
    if (!held_[static_cast<size_t>(vk)]) continue;
    int32_t& cd = countdown_[static_cast<size_t>(vk)];
    cd -= elapsed;
    repeat_[static_cast<size_t>(vk)] = cd <= 0 ? 1 : 0;
    if (cd <= 0) {
      cd += KeyRepeatInterval;
      repeat_flag_ = true;
      repeat_codes_.push_back(vk);
    }
  }
}

// ---------------------------------------------------------------- focus

void TVellInputState::SetFocus(TVellControl* c) {
  if (c == focused_) {
    focus_search_ = false;
    return;
  }
  TVellControl* old = focused_;
  focused_ = c;
  focus_search_ = false;
  if (old && old->Registered() && !old->Name().empty() && !old->HandlesOwnInput())
    old->Post(PR_ONFOCUSOUT, old->Events[TVellControl::evFocusOut]);
  if (c) {
    if (!c->Name().empty() && !c->HandlesOwnInput()) c->Post(PR_ONFOCUSIN, c->Events[TVellControl::evFocusIn]);
    c->FocusGained();
  }
}

// ---------------------------------------------------------------- pump

void TVellBaseList::SetMouseCursor(TVellControl* hit, TVellBase& base) {
  std::string name = hit ? hit->Cursor : std::string();
  if (name.empty()) name = input_->DefaultCursorName();
  if (name == base.Mouse.CursorFile) return;
  base.Mouse.CursorFile = name;
  input_->InstallCursor(name);
}

void TVellBaseList::MouseStep(TVellBase& base) {
  TBaseMouse& m = base.Mouse;
  // a. Latches into this tick's state.
  m.LeftClick = m.LeftPress;
  m.RightClick = m.RightPress;
  m.WheelDown = m.WheelDownLatch;
  m.WheelUp = m.WheelUpLatch;
  m.LeftPress = m.RightPress = m.WheelDownLatch = m.WheelUpLatch = false;
  bool left = m.LeftClick, right = m.RightClick;
  // b. Right-click close.
  if (right) {
    for (size_t i = rclick_.size(); i-- > 0;) {
      TVellControl* c = rclick_[i];
      if (!c->RightClickScrap() || !c->Visible || c->Base() != &base || c->Stopped() || c->InCabinet() ||
          !(c->IgnoreMouse == IM_NONE || c->IgnoreMouse == IM_LCLICK))
        continue;
      if (c->CloseOnRightClick()) {
        m.RightClick = false;
        right = false;
        break;
      }
    }
  }
  // c. A captured press goes to the object that took it.
  const uint8_t released = m.Released;
  m.Released = 0;
  if (m.Capture & (4 | 8)) {
    TVellControl* h = m.Hover;
    if (h && h->Registered()) {
      if ((m.Capture & 4) && (!m.LeftHeld || (released & 4))) h->LeftButtonUp();
      else if ((m.Capture & 8) && (!m.RightHeld || (released & 8))) h->RightButtonUp();
      if (m.Hover == h && h->Registered()) {
        if (m.Moved) h->MouseMove();
        h->MouseStateChanged();
      }
      // A new press that came after the release in this tick goes on to the hit test below
      // instead of being dropped with the step.
      if ((m.Capture & (4 | 8)) || !(left || right)) {
        m.Moved = false;
        return;
      }
    }
    m.Capture = 0;
  }
  // d. Hit test.
  uint32_t accepted = left ? kAcceptLeftPress : right ? kAcceptRightPress : kAcceptHover;
  TVellControl* hit = base.HitTest(m.X, m.Y, accepted);
  if (hit == &base) hit = nullptr;
  m.Capture = 0;
  // e. Presses and wheel.
  if (hit) {
    SetMouseCursor(hit, base);
    if (left) {
      hit->LeftButtonDown();
      if (hit->Registered() && !hit->Stopped() && hit->HandleKey) SetFocus(hit);
    } else if (right) {
      hit->RightButtonDown();
    } else if (m.WheelDown || m.WheelUp) {
      hit->MouseWheel(m.WheelUp);
      int slot = m.WheelDown ? TVellControl::evWheelDown : TVellControl::evWheelUp;
      uint8_t id = m.WheelDown ? PR_ONWHEELDOWN : PR_ONWHEELUP;
      const std::string& h = hit->Events[static_cast<size_t>(slot)];
      if (hit->Registered() && !h.empty() && !hit->EventPending(id) && !hit->HandlesOwnInput()) hit->Post(id, h);
    }
  } else {
    SetMouseCursor(nullptr, base);
  }
  // f. Hover.
  TVellControl* old = m.Hover;
  if (old && old != hit && old->Registered()) old->MouseOut();
  if (hit && hit->Registered() && (m.Moved || old != hit)) {
    if (old != hit) hit->MouseIn();
    hit->MouseMove();
  }
  m.Hover = hit && hit->Registered() ? hit : nullptr;
  m.Moved = false;
}

void TVellBaseList::PumpInput() {
  TVellBase& base = *CurrentBase();
  // 1. Focus search.
  if (input_->FocusSearchPending()) {
    SetFocus(base.FirstFocusable());
    input_->CancelFocusSearch();
  }
  // 2. Key latches.
  input_->LatchKeys();
  // 3. Mouse.
  MouseStep(base);
  // 4. Keys to the focused control.
  input_->DeliverKeys();
  // 5. Repeat countdowns.
  input_->StepRepeat(Session().TickDelta);
}

}  // namespace vell
