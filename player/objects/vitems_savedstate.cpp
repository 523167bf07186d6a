// Saved state of objects, controls with their children, and the screen list with its queue.
#include <algorithm>

#include "common/vellbase.h"
#include "player/objects/vitems.h"
#include "common/header.h"
#include "player/saved/objstates.h"

namespace vell {

namespace {

// The four persisted object fields; LoadState starts from the current values so that fields an
// older revision lacks keep them.
TObjectState ObjectState(const TVellObject& o) {
  TObjectState st;
  st.Name = o.Name();
  st.Priority = o.Priority;
  st.MotionPriority = o.MotionPriority;
  st.Tag = o.Tag;
  return st;
}

}  // namespace

void TVellObject::SaveState(TStream& s) {
  TObjectState st = ObjectState(*this);
  TArchiveWriter a(s, kGameSaveVersion);
  Transfer(a, st);
}

void TVellObject::LoadState(TStream& s, int32_t version) {
  // Fields the revision lacks keep their values.
  TObjectState st = ObjectState(*this);
  TArchiveReader a(s, version);
  Transfer(a, st);
  // The name is applied through SetName rather than assigned to a field.
  SetName(st.Name);
  Priority = st.Priority;
  MotionPriority = st.MotionPriority;
  Tag = st.Tag;
}

namespace {

// Kept out of saves: objects pending deletion, LT_NONE kinds, system names and afterimages; the
// count and the write loop both use this test, so the count always matches the children written.
bool Saved(const TVellObject* o) {
  return !o->PendingDelete() && o->Kind() != LT_NONE && !o->SystemName() && !o->IsAfterimage();
}

}  // namespace

// Layout: component state, control state, a child count, then, for each saved child, its kind byte
// followed by that child's own SaveState, recursively.
void TVellControl::SaveState(TStream& s) {
  TVellComponent::SaveState(s);
  TControlState st = ControlState();
  TArchiveWriter a(s, kGameSaveVersion);
  Transfer(a, st);
  int32_t n = 0;
  for (TVellControl* c : children_)
    if (Saved(c)) ++n;
  // The 1 is the smallest size of an entry, matching the kind byte each child takes on load.
  a.Count(n, 1);
  for (TVellControl* c : children_) {
    if (!Saved(c)) continue;
    uint8_t kind = c->Kind();
    a.U8(kind);
    c->SaveState(s);
  }
}

TControlState TVellControl::ControlState() const {
  TControlState st;
  st.Left = Left, st.Top = Top, st.Width = Width, st.Height = Height, st.OffsetX = OffsetX, st.OffsetY = OffsetY;
  st.PosZoomed = PosZoomed;
  st.MotionX = MotionX, st.MotionY = MotionY, st.PlusX = PlusX, st.PlusY = PlusY;
  st.ClipLeft = ClipLeft, st.ClipTop = ClipTop, st.ClipWidth = ClipWidth, st.ClipHeight = ClipHeight;
  st.AniPaused = AniPausedFlag;
  st.Visible = Visible;
  st.Color = Color;
  st.Kept = Kept;
  st.IgnoreMouse = IgnoreMouse;
  st.Cursor = Cursor;
  st.HandleKey = HandleKey;
  // Equal event counts let the loops here and in LoadState copy Events into st.Events without
  // overrunning either array.
  static_assert(static_cast<int>(TControlState::evCount) == static_cast<int>(evCount));
  for (size_t e = 0; e < Events.size(); ++e) st.Events[e] = Events[e];
  return st;
}

void TVellControl::LoadState(TStream& s, int32_t version) {
  TVellComponent::LoadState(s, version);
  // Fields the revision lacks keep their values.
  TControlState st = ControlState();
  TArchiveReader a(s, version);
  Transfer(a, st);
  Left = st.Left, Top = st.Top, Width = st.Width, Height = st.Height, OffsetX = st.OffsetX, OffsetY = st.OffsetY;
  PosZoomed = st.PosZoomed;
  MotionX = st.MotionX, MotionY = st.MotionY, PlusX = st.PlusX, PlusY = st.PlusY;
  ClipLeft = st.ClipLeft, ClipTop = st.ClipTop, ClipWidth = st.ClipWidth, ClipHeight = st.ClipHeight;
  AniPausedFlag = st.AniPaused;
  Visible = st.Visible;
  Color = st.Color;
  Kept = st.Kept;
  IgnoreMouse = st.IgnoreMouse;
  Cursor = st.Cursor;
  HandleKey = st.HandleKey;
  // Children follow in the same stream, read in the order SaveState wrote them.
  for (size_t e = 0; e < Events.size(); ++e) Events[e] = st.Events[e];
  // Every child takes at least its kind byte.
  const int32_t n = a.Count(0, 1);
  // Nesting deeper than any scene has is a corrupt state (and would exhaust the stack).
  if (n > 0 && owner_ && ++owner_->load_depth_ > TVellBaseList::kMaxLoadDepth) {
    owner_->load_depth_ = 0;
    throw EReadError("Stream read error");
  }
  for (int32_t i = 0; i < n; ++i) {
    uint8_t kind = 0;
    a.U8(kind);
    // An unknown kind yields no object; a kind that is not a control is freed before throwing,
    // because only controls can be children.
    TVellObject* obj = owner_ ? CreateByKind(owner_, kind) : nullptr;
    if (!obj) throw EReadError("Stream read error");
    if (!obj->IsControl()) {
      owner_->FreeObject(obj);
      throw EReadError("Stream read error");
    }
    TVellControl* c = static_cast<TVellControl*>(obj);
    // The child is attached to this control before its own state and children are read.
    c->SetParent(this);
    c->LoadState(s, version);
  }
  if (n > 0 && owner_) --owner_->load_depth_;
  // Sorting happens once, after every child is in place.
  SortChildren();
}

// Layout: screen head (size and current base), base 0, base 1, non-control objects with kind
// bytes, the event queue, the focused control's name.
void TVellBaseList::SaveState(TStream& s) {
  TArchiveWriter a(s, kGameSaveVersion);
  TScreenListHead head{width_, height_, current_};
  Transfer(a, head);
  bases_[0]->SaveState(s);
  bases_[1]->SaveState(s);
  std::vector<TVellObject*> others;
  // Controls are written through the bases' child trees, so only non-controls are taken from the
  // registry here.
  for (TVellObject* o : registry_->Items())
    if (!o->IsControl() && Saved(o)) others.push_back(o);
  a.Count(static_cast<int32_t>(others.size()), 1);
  for (TVellObject* o : others) {
    uint8_t kind = o->Kind();
    a.U8(kind);
    o->SaveState(s);
  }
  std::vector<TQueuedEventState> queue(static_cast<size_t>(events_->Count()));
  for (int32_t i = 0; i < events_->Count(); ++i) {
    const TTimerData& d = events_->Item(i);
    TQueuedEventState& e = queue[static_cast<size_t>(i)];
    e.Handler = d.Handler;
    // The sender is stored by name; a null sender is stored as an empty string.
    e.Sender = d.Sender ? d.Sender->Name() : std::string();
    e.EventId = d.EventId;
    e.CallLevel = d.CallLevel;
    e.Args = d.Args;
  }
  a.List(queue, kQueuedEventMinBytes, [&a](TQueuedEventState& e) { Transfer(a, e); });
  TVellControl* focused = input_->Focused();
  // The focus is saved only for a registered control; otherwise an empty name is written, which
  // the loader ignores.
  std::string focus = focused && focused->Registered() ? focused->Name() : std::string();
  a.Str(focus);
}

void TVellBaseList::LoadState(TStream& s, int32_t version) {
  // Reset clears what the list held before, so the loaded objects do not mix with earlier ones.
  Reset();
  load_depth_ = 0;
  try {
    TArchiveReader a(s, version);
    TScreenListHead head;
    Transfer(a, head);
    const int32_t w = head.Width, h = head.Height, cur = head.Current;
    // No screen is larger; a bigger size is a corrupt state, not a reason to allocate.
    if (w > kMaxScreenSide || h > kMaxScreenSide) throw EReadError("Stream read error");
    if (w > 0 && h > 0) SetSize(w, h);
    // Only the low bit is kept, so any stored value selects base 0 or 1; for example, 3 gives 1.
    current_ = cur & 1;
    for (auto& b : bases_) {
      // Each base loads its saved state, then gets its own name back and the list's size, and is
      // fully repainted.
      std::string keep = b->name_;
      b->LoadState(s, version);
      // The bases keep their own names whatever the file says.
      b->name_ = keep;
      b->Width = width_;
      b->Height = height_;
      b->InvalidateAll();
    }
    const int32_t n = a.Count(0, 1);
    for (int32_t i = 0; i < n; ++i) {
      uint8_t kind = 0;
      a.U8(kind);
      // Objects are created with this list as owner and then read their own state.
      TVellObject* obj = CreateByKind(this, kind);
      if (!obj) throw EReadError("Stream read error");
      obj->LoadState(s, version);
    }
    std::vector<TQueuedEventState> queue;
    a.List(queue, kQueuedEventMinBytes, [&a](TQueuedEventState& e) { Transfer(a, e); });
    for (TQueuedEventState& d : queue) {
      // A sender that cannot be found is posted as null; the saved name is then kept on the queued
      // item.
      TVellObject* sender = d.Sender.empty() ? nullptr : FindObject(d.Sender);
      events_->Post(sender, d.Handler, d.Args, d.EventId);
      // When the handler is not empty, the last queued item is taken as the one just posted and
      // gets its call level back.
      if (events_->Count() > 0 && !d.Handler.empty()) {
        TTimerData& e = events_->Item(events_->Count() - 1);
        e.CallLevel = d.CallLevel;
        if (!sender) e.SenderName = d.Sender;
      }
    }
    std::string focus;
    a.Str(focus, 119);
    if (!focus.empty()) {
      // The saved focus is restored quietly, and any pending focus search is cancelled so it does
      // not override it.
      if (TVellControl* f = FindParent(focus)) {
        input_->SetFocusedQuietly(f);
        input_->CancelFocusSearch();
      }
    }
  } catch (...) {
    // A state that cannot be parsed leaves a clean, empty screen list.
    Reset();
    throw;
  }
}

}  // namespace vell
