// Saved state of objects, controls with their children, and the screen list with its queue.
#include <algorithm>

#include "common/vellbase.h"
#include "player/objects/vitems.h"
#include "common/header.h"

namespace vell {

void TVellObject::SaveState(TStream& s) {
  WriteString(s, name_);
  WriteInt(s, Priority);
  WriteInt(s, MotionPriority);
  WriteString(s, Tag);
}

void TVellObject::LoadState(TStream& s, int32_t version) {
  SetName(ReadString(s));
  Priority = ReadInt(s);
  if (version > 103) MotionPriority = ReadInt(s);
  if (version >= 120) Tag = ReadString(s);
}

namespace {

bool Saved(const TVellObject* o) {
  return !o->PendingDelete() && o->Kind() != LT_NONE && !o->SystemName() && !o->IsAfterimage();
}

}  // namespace

void TVellControl::SaveState(TStream& s) {
  TVellComponent::SaveState(s);
  for (int32_t v : {Left, Top, Width, Height, OffsetX, OffsetY}) WriteInt(s, v);
  WriteByte(s, PosZoomed);
  for (int32_t v : {MotionX, MotionY, PlusX, PlusY, ClipLeft, ClipTop, ClipWidth, ClipHeight}) WriteInt(s, v);
  WriteByte(s, AniPausedFlag);
  WriteByte(s, Visible);
  WriteInt(s, Color);
  for (int32_t v : Kept) WriteInt(s, v);
  WriteByte(s, IgnoreMouse);
  WriteString(s, Cursor);
  for (int e = evMouseMove; e <= evWheelUp; ++e) WriteString(s, Events[static_cast<size_t>(e)]);
  WriteByte(s, HandleKey);
  WriteString(s, Events[evKeyDown]);
  WriteString(s, Events[evKeyUp]);
  WriteString(s, Events[evKeyRepeat]);
  WriteString(s, Events[evFocusIn]);
  WriteString(s, Events[evFocusOut]);
  int32_t n = 0;
  for (TVellControl* c : children_)
    if (Saved(c)) ++n;
  WriteInt(s, n);
  for (TVellControl* c : children_) {
    if (!Saved(c)) continue;
    WriteByte(s, c->Kind());
    c->SaveState(s);
  }
}

void TVellControl::LoadState(TStream& s, int32_t version) {
  TVellComponent::LoadState(s, version);
  Left = ReadInt(s);
  Top = ReadInt(s);
  Width = ReadInt(s);
  Height = ReadInt(s);
  OffsetX = ReadInt(s);
  OffsetY = ReadInt(s);
  PosZoomed = ReadByte(s) != 0;
  if (version >= 130) {
    MotionX = ReadInt(s);
    MotionY = ReadInt(s);
    PlusX = ReadInt(s);
    PlusY = ReadInt(s);
  }
  if (version > 103) {
    ClipLeft = ReadInt(s);
    ClipTop = ReadInt(s);
    ClipWidth = ReadInt(s);
    ClipHeight = ReadInt(s);
    AniPausedFlag = ReadByte(s) != 0;
  }
  Visible = ReadByte(s) != 0;
  Color = ReadInt(s);
  for (int32_t& v : Kept) v = ReadInt(s);
  IgnoreMouse = ReadByte(s);
  Cursor = ReadString(s);
  Events[evMouseMove] = ReadString(s);
  if (version > 101) Events[evMouseIn] = ReadString(s);
  for (int e = evMouseOut; e <= evWheelUp; ++e) Events[static_cast<size_t>(e)] = ReadString(s);
  if (version > 117) {
    HandleKey = ReadByte(s) != 0;
    Events[evKeyDown] = ReadString(s);
    Events[evKeyUp] = ReadString(s);
    Events[evKeyRepeat] = ReadString(s);
    Events[evFocusIn] = ReadString(s);
    Events[evFocusOut] = ReadString(s);
  }
  // Every child takes at least its kind byte.
  int32_t n = s.CheckedCount(ReadInt(s), 1);
  // Nesting deeper than any scene has is a corrupt state (and would exhaust the stack).
  if (n > 0 && owner_ && ++owner_->load_depth_ > TVellBaseList::kMaxLoadDepth) {
    owner_->load_depth_ = 0;
    throw EReadError("Stream read error");
  }
  for (int32_t i = 0; i < n; ++i) {
    uint8_t kind = ReadByte(s);
    TVellObject* obj = owner_ ? CreateByKind(owner_, kind) : nullptr;
    if (!obj) throw EReadError("Stream read error");
    if (!obj->IsControl()) {
      owner_->FreeObject(obj);
      throw EReadError("Stream read error");
    }
    TVellControl* c = static_cast<TVellControl*>(obj);
    c->SetParent(this);
    c->LoadState(s, version);
  }
  if (n > 0 && owner_) --owner_->load_depth_;
  SortChildren();
}

void TVellBaseList::SaveState(TStream& s) {
  WriteInt(s, width_);
  WriteInt(s, height_);
  WriteInt(s, current_);
  bases_[0]->SaveState(s);
  bases_[1]->SaveState(s);
  std::vector<TVellObject*> others;
  for (TVellObject* o : registry_->Items())
    if (!o->IsControl() && Saved(o)) others.push_back(o);
  WriteInt(s, static_cast<int32_t>(others.size()));
  for (TVellObject* o : others) {
    WriteByte(s, o->Kind());
    o->SaveState(s);
  }
  WriteInt(s, events_->Count());
  for (int32_t i = 0; i < events_->Count(); ++i) {
    const TTimerData& d = events_->Item(i);
    WriteString(s, d.Handler);
    WriteString(s, d.Sender ? d.Sender->Name() : std::string());
    WriteByte(s, d.EventId);
    WriteInt(s, d.CallLevel);
    WriteInt(s, static_cast<int32_t>(d.Args.size()));
    for (const std::string& a : d.Args) WriteString(s, a);
  }
  TVellControl* focused = input_->Focused();
  WriteString(s, focused && focused->Registered() ? focused->Name() : std::string());
}

void TVellBaseList::LoadState(TStream& s, int32_t version) {
  Reset();
  load_depth_ = 0;
  try {
    int32_t w = ReadInt(s), h = ReadInt(s);
    int32_t cur = ReadInt(s);
    // No screen is larger; a bigger size is a corrupt state, not a reason to allocate.
    if (w > kMaxScreenSide || h > kMaxScreenSide) throw EReadError("Stream read error");
    if (w > 0 && h > 0) SetSize(w, h);
    current_ = cur & 1;
    for (auto& b : bases_) {
      std::string keep = b->name_;
      b->LoadState(s, version);
      // The bases keep their own names whatever the file says.
      b->name_ = keep;
      b->Width = width_;
      b->Height = height_;
      b->InvalidateAll();
    }
    int32_t n = s.CheckedCount(ReadInt(s), 1);
    for (int32_t i = 0; i < n; ++i) {
      uint8_t kind = ReadByte(s);
      TVellObject* obj = CreateByKind(this, kind);
      if (!obj) throw EReadError("Stream read error");
      obj->LoadState(s, version);
    }
    // Every queued event takes at least its two names, its id, its level and its arguments' count.
    int32_t q = s.CheckedCount(ReadInt(s), 14);
    for (int32_t i = 0; i < q; ++i) {
      TTimerData d;
      d.Handler = ReadString(s);
      d.SenderName = ReadString(s);
      d.EventId = ReadByte(s);
      d.CallLevel = version <= 113 ? (ReadByte(s) ? 1 : 0) : ReadInt(s);
      int32_t argc = s.CheckedCount(ReadInt(s), 4);
      for (int32_t k = 0; k < argc; ++k) d.Args.push_back(ReadString(s));
      TVellObject* sender = d.SenderName.empty() ? nullptr : FindObject(d.SenderName);
      events_->Post(sender, d.Handler, d.Args, d.EventId);
      if (events_->Count() > 0 && !d.Handler.empty()) {
        TTimerData& e = events_->Item(events_->Count() - 1);
        e.CallLevel = d.CallLevel;
        if (!sender) e.SenderName = d.SenderName;
      }
    }
    if (version > 118) {
      std::string focus = ReadString(s);
      if (!focus.empty()) {
        if (TVellControl* f = FindParent(focus)) {
          input_->SetFocusedQuietly(f);
          input_->CancelFocusSearch();
        }
      }
    }
  } catch (...) {
    // A state that cannot be parsed leaves a clean, empty screen list.
    Reset();
    throw;
  }
}

}  // namespace vell
