// Objects, controls, the tree, z-order, geometry, invalidation and painting, the registry with
// its naming rules, and the idle pass.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>

#include "common/vellbase.h"
#include "common/sjis.h"
#include "player/objects/vitems_session.h"
#include "player/objects/vitems.h"
#include "player/core/globals.h"
#include "player/core/trace.h"

namespace vell {

// ---------------------------------------------------------------- rectangles

TRect IntersectRects(const TRect& a, const TRect& b) {
  // Takes the larger left and top and the smaller right and bottom, so {0,0,10,10} and {5,5,20,20}
  // give {5,5,10,10}; a result that RectEmpty rejects is replaced by the default TRect, which is
  // what callers test for.
  TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right), std::min(a.Bottom, b.Bottom)};
  if (RectEmpty(r)) return TRect{};
  return r;
}

bool PointInRect(const TRect& r, int32_t x, int32_t y) {
  // Half-open test: the right and bottom edges are outside, so a rectangle with Left 0 and Right
  // 10 holds x from 0 to 9.
  return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
}

// ---------------------------------------------------------------- event queue

void TTimerList::Post(TVellObject* sender, const std::string& handler, std::vector<std::string> args, uint8_t id) {
  // Posts without a handler are dropped, so no queued entry has an empty Handler.
  if (handler.empty()) return;
  TTimerData d;
  d.Handler = handler;
  d.Sender = sender;
  // The name is copied at post time; SenderGone clears it together with the pointer.
  if (sender) d.SenderName = sender->Name();
  d.EventId = id;
  d.Args = std::move(args);
  items_.push_back(std::move(d));
}

// Matches started and unstarted entries alike; Tick uses it so an object does not queue a second
// idle event while one is still listed. Returns -1 when none matches.
int32_t TTimerList::FindPending(const TVellObject* sender, uint8_t id) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].Sender == sender && items_[i].EventId == id) return static_cast<int32_t>(i);
  return -1;
}

// Posts are appended, so the first entry with CallLevel 0 is the oldest that has not started.
int32_t TTimerList::NextUnstarted() const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].CallLevel == 0) return static_cast<int32_t>(i);
  return -1;
}

void TTimerList::Delete(int32_t i) {
  // Indexes out of range, including the -1 the Find methods return, are ignored.
  if (i >= 0 && i < Count()) items_.erase(items_.begin() + i);
}

void TTimerList::RemoveLevel(int32_t level) {
  std::erase_if(items_, [level](const TTimerData& d) { return d.CallLevel == level; });
}

void TTimerList::RemoveStarted() {
  std::erase_if(items_, [](const TTimerData& d) { return d.CallLevel != 0; });
}

void TTimerList::RemoveUnstarted() {
  std::erase_if(items_, [](const TTimerData& d) { return d.CallLevel == 0; });
}

void TTimerList::RemoveUnstartedOf(const TVellObject* sender) {
  std::erase_if(items_, [sender](const TTimerData& d) { return d.Sender == sender && d.CallLevel == 0; });
}

void TTimerList::SenderGone(const TVellObject* sender) {
  // Entries of a vanishing sender that have not started are dropped; started ones stay in the list
  // but lose the pointer and name, so they no longer refer to the freed object.
  std::erase_if(items_, [sender](const TTimerData& d) { return d.Sender == sender && d.CallLevel == 0; });
  for (auto& d : items_)
    if (d.Sender == sender) {
      d.Sender = nullptr;
      d.SenderName.clear();
    }
}

// ---------------------------------------------------------------- TVellObject

TVellObject::TVellObject(TVellBaseList* owner) : owner_(owner) {}

TVellObject::~TVellObject() = default;

void TVellObject::BeforeDestroy() {}

namespace {

// Character starts of a Shift-JIS string (a lead byte without its trail counts alone).
std::vector<bool> CharStarts(const std::string& s) {
  // Marks which byte indexes begin a character, so a '_' that is really a trail byte is not taken
  // for a separator.
  std::vector<bool> starts(s.size(), false);
  for (size_t i = 0; i < s.size();) {
    starts[i] = true;
    uint8_t c = static_cast<uint8_t>(s[i]);
    bool lead = IsSjisLeadByte(c);
    // A lead byte in the last position has no trail byte and steps by one.
    i += (lead && i + 1 < s.size()) ? 2 : 1;
  }
  return starts;
}

bool ParseCounter(const std::string& s, int64_t& out) {
  // Ten digits at most keep the value below 10,000,000,000, well inside int64; empty text and any
  // non-digit are rejected.
  if (s.empty() || s.size() > 10) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// The name an object bearing `name` takes when it must yield it.
std::string YieldedName(const TVellBaseList& list, const std::string& name) {
  // Defaults to appending "_2" to the whole name when no usable counter suffix is found.
  std::string base = name;
  int64_t counter = 2;
  std::vector<bool> starts = CharStarts(name);
  // Scans backwards for a '_' that begins a character and is followed by a counter above 1:
  // "btn_3" gives base "btn" and counter 3, while "btn_1", "btn_x" and "btn_" keep the whole name
  // as base. Index 0 is never checked, so a leading '_' is not a separator.
  for (size_t i = name.size(); i-- > 1;) {
    if (!starts[i] || name[i] != '_') continue;
    int64_t v = 0;
    if (ParseCounter(name.substr(i + 1), v) && v > 1) {
      base = name.substr(0, i);
      counter = v;
      break;
    }
  }
  // Counts up until no object holds the candidate: for "btn_3" the holder itself still owns
  // "btn_3", so the first free name tried after it is "btn_4".
  for (;; ++counter) {
    std::string candidate = base + "_" + std::to_string(counter);
    if (!list.FindNamed(candidate)) return candidate;
  }
}

}  // namespace

void TVellObject::SetName(const std::string& name) {
  // Renaming to the current name does nothing, so the clash handling below never runs against the
  // object itself.
  if (name == name_) return;
  // Empty names never clash, and objects not yet registered do not touch the index.
  if (owner_ && registered_ && !name.empty()) {
    TVellObject* other = owner_->FindNamed(name);
    if (other && other != this) {
      // When a control takes a name, the current holder yields it and moves to a counter-suffixed
      // name; any other kind of object taking the name deletes the holder instead.
      if (IsControl()) {
        // The old name is kept so the index can drop the entry filed under it.
        std::string old = other->name_;
        other->name_ = YieldedName(*owner_, name);
        owner_->NameChanged(other, old);
        if (other->IsControl()) {
          auto* oc = static_cast<TVellControl*>(other);
          // Names break priority ties in the z-order, so the holder's siblings are re-sorted after
          // its rename.
          if (oc->Parent()) oc->Parent()->SortChildren();
          oc->Invalidate();
        }
      } else {
        other->Delete();
      }
    }
  }
  std::string old = name_;
  name_ = name;
  // The index is updated from the old name, which may be empty for an object that had none.
  if (owner_ && registered_) owner_->NameChanged(this, old);
}

void TVellObject::Delete() {
  // Only marks the object through its owner; it is freed later by the pending pass in
  // TVellBaseList::Tick. An object without an owner is left alone.
  if (owner_) owner_->DeleteObject(this);
}

// Answers the properties every object has and returns false for any other id, so callers can tell
// an unhandled id apart.
bool TVellObject::GetProperty(int32_t id, TPropValue& v) {
  switch (id) {
    case PR_COMPOTYPE: v = TPropValue::OfInt(Kind()); return true;
    case PR_PLAYING: v = TPropValue::OfBool(Playing()); return true;
    default: return false;
  }
}

// Nothing is writable at this level: every id reports unhandled.
bool TVellObject::SetProperty(int32_t, const TPropValue&) { return false; }

// ---------------------------------------------------------------- TVellComponent

void TVellComponent::BeforeDestroy() {
  // Runs before the object is freed, so the event queue drops or detaches every entry that names
  // it.
  if (owner_) owner_->Events().SenderGone(this);
}

void TVellComponent::Post(uint8_t id, const std::string& handler, std::vector<std::string> args) {
  // An object waiting to be freed posts nothing more.
  if (owner_ && !handler.empty() && !pending_delete_) owner_->Events().Post(this, handler, std::move(args), id);
}

// True while any entry of this id from this object is queued, started or not; false without an
// owner.
bool TVellComponent::EventPending(uint8_t id) const {
  return owner_ && owner_->Events().FindPending(this, id) >= 0;
}

// ---------------------------------------------------------------- TVellControl

TVellControl::TVellControl(TVellBaseList* owner) : TVellComponent(owner) {
  // A new control may be focusable, so a focus search is requested whenever nothing holds focus.
  if (owner && !owner->Focused()) owner->RequestFocusSearch();
}

TVellControl::~TVellControl() = default;

bool TVellControl::Implements(int32_t id) const {
  // Internal classes (LT_NONE) keep the properties every control has.
  if (Kind() == LT_NONE) return ControlProperty(id) || id == PR_PRIORITY || id == PR_TAG || id == PR_NAME;
  // Other kinds answer by the table for their kind.
  return KindImplements(Kind(), id);
}

// Maps a handler property id to its event slot index, and any other id to -1.
int32_t TVellControl::EventSlot(int32_t id) {
  switch (id) {
    case PR_ONMOUSEMOVE: return evMouseMove;
    case PR_ONMOUSEIN: return evMouseIn;
    case PR_ONMOUSEOUT: return evMouseOut;
    case PR_ONLBTNDOWN: return evLDown;
    case PR_ONLBTNUP: return evLUp;
    case PR_ONRBTNDOWN: return evRDown;
    case PR_ONRBTNUP: return evRUp;
    case PR_ONWHEELDOWN: return evWheelDown;
    case PR_ONWHEELUP: return evWheelUp;
    case PR_ONKEYDOWN: return evKeyDown;
    case PR_ONKEYUP: return evKeyUp;
    case PR_ONKEYREPEAT: return evKeyRepeat;
    case PR_ONFOCUSIN: return evFocusIn;
    case PR_ONFOCUSOUT: return evFocusOut;
    default: return -1;
  }
}

bool TVellControl::InCabinet() const {
  // Only ancestors are checked, so a cabinet itself does not count as being in one.
  for (TVellControl* p = parent_; p; p = p->parent_)
    if (p->IsCabinet()) return true;
  return false;
}

// Walks up to the root and returns it only if it is a base, so a control in a detached subtree
// yields null.
TVellBase* TVellControl::Base() const {
  const TVellControl* c = this;
  while (c->parent_) c = c->parent_;
  return c->IsBase() ? static_cast<TVellBase*>(const_cast<TVellControl*>(c)) : nullptr;
}

bool TVellControl::OnCurrentBase() const {
  TVellBase* b = Base();
  return b && owner_ && b == owner_->CurrentBase();
}

// True when c is this control or any of its descendants; SetParent uses it to refuse a parent that
// lies inside the control's own subtree.
bool TVellControl::Contains(const TVellControl* c) const {
  for (; c; c = c->parent_)
    if (c == this) return true;
  return false;
}

namespace {

int32_t AfterimageAlpha(const TVellControl* c) {
  TPropValue v;
  // Controls that do not answer PR_ALPHA are treated as fully opaque, 255.
  if (const_cast<TVellControl*>(c)->GetProperty(PR_ALPHA, v)) return v.Int;
  return 255;
}

// Bottom-first order of siblings.
bool ZLess(const TVellControl* a, const TVellControl* b) {
  // A nonzero AfterimageSource marks an afterimage and holds its source's serial. Two afterimages
  // sort by alpha, the fainter one lower; otherwise an afterimage sits directly below its own
  // source.
  uint64_t sa_src = a->AfterimageSource(), sb_src = b->AfterimageSource();
  if (sa_src && sb_src) {
    int32_t x = AfterimageAlpha(a) & 255, y = AfterimageAlpha(b) & 255;
    if (x != y) return x < y;
  } else {
    if (sa_src && sa_src == b->Serial()) return true;
    if (sb_src && sb_src == a->Serial()) return false;
  }
  static const std::string top("\x01\x01", 2);
  // A control whose name equals this two-byte name sorts above every other control.
  bool ta = a->Name() == top, tb = b->Name() == top;
  if (ta != tb) return tb;
  bool sa = a->SystemName(), sb = b->SystemName();
  // Controls with system names sort below the rest.
  if (sa != sb) return sa;
  // Priority and MotionPriority are summed in 64 bits so the sum cannot overflow: Priority 5 with
  // MotionPriority -2 (3) sorts below Priority 4 (4). The name decides equal sums.
  int64_t pa = int64_t(a->Priority) + a->MotionPriority, pb = int64_t(b->Priority) + b->MotionPriority;
  if (pa != pb) return pa < pb;
  return a->Name() < b->Name();
}

}  // namespace

void TVellControl::SortChildren() {
  // Insertion sort: stable, and safe for an order that is not strictly transitive.
  for (size_t i = 1; i < children_.size(); ++i) {
    // Index 0 ends up bottom-most; PaintChildren draws in index order, so later children cover
    // earlier ones.
    TVellControl* c = children_[i];
    size_t j = i;
    while (j > 0 && ZLess(c, children_[j - 1])) {
      children_[j] = children_[j - 1];
      --j;
    }
    children_[j] = c;
  }
}

void TVellControl::AddChild(TVellControl* c) {
  // The others are in order: only the new one moves down to its place.
  children_.push_back(c);
  // Same shift as SortChildren, but for one element only, so the rest of the list must already be
  // sorted.
  size_t j = children_.size() - 1;
  while (j > 0 && ZLess(c, children_[j - 1])) {
    children_[j] = children_[j - 1];
    --j;
  }
  children_[j] = c;
}

void TVellControl::RemoveChild(TVellControl* c) {
  // A control that is not a child is ignored.
  auto it = std::find(children_.begin(), children_.end(), c);
  if (it != children_.end()) children_.erase(it);
}

bool TVellControl::SetParent(TVellControl* p) {
  // Refuses a no-op, a null parent, and a parent inside this control's own subtree, which would
  // make a cycle.
  if (p == parent_ || !p || Contains(p)) return false;
  // Bases always stay roots.
  if (IsBase()) return false;
  // The first InvalidateTree runs while Base() still finds the old base, so the old area is
  // repainted; the second covers the new place.
  InvalidateTree();
  TVellControl* old = parent_;
  if (old) {
    old->RemoveChild(this);
    // Leaving a cabinet and entering one each have their own hook, called after the child lists
    // change.
    if (old->IsCabinet()) TakenOutOfCabinet();
  }
  parent_ = p;
  p->AddChild(this);
  if (p->IsCabinet()) PutIntoCabinet();
  InvalidateTree();
  // Lets the owner drop or search for focus when the subtree has changed bases.
  if (owner_) owner_->ControlMoved(this);
  return true;
}

namespace {
// Positions far outside any screen saturate instead of wrapping.
int32_t Clamp32(int64_t v) {
  // Keeps values within half the int32 range, so the sum of two clamped values still fits in
  // int32.
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2));
}
}  // namespace

// Returns the parent's picture size over its logical size as a 16.16 fixed-point ratio, or 0 to
// use the plain rule. A parent picture 200 px wide with Width 100 gives 131072 (2.0). The result
// is at least 1, so the divisions that use it never divide by zero.
int64_t TVellControl::PosZoomScale(bool horizontal) const {
  if (!PosZoomed || !parent_ || parent_->IsBase() || MovedByMotion()) return 0;
  TCustomDIBX* pp = parent_->PaintPicture();
  if (!pp || !PaintPicture()) return 0;
  if (horizontal ? ZoomX() != parent_->ZoomX() : ZoomY() != parent_->ZoomY()) return 0;
  int64_t pw = horizontal ? pp->Width() : pp->Height();
  int64_t size = horizontal ? parent_->Width : parent_->Height;
  // A parent of no size has no scale (the plain rule places the child).
  if (size <= 0) return 0;
  return std::max<int64_t>(1, std::llround(65536.0 * double(pw) / double(size)));
}

// Converts picture pixels to logical ones: from 3 at scale 131072 gives n 196608, quotient 1,
// remainder 65536 above 32767, so 2. C++ division truncates toward zero, so a negative from leaves
// a negative remainder and gets no increment.
int32_t TVellControl::ScaledStart(int64_t from, int64_t scale) {
  int64_t n = from * 65536;
  return Clamp32(n / scale + (n % scale > 32767 ? 1 : 0));
}

int32_t TVellControl::ScaledEnd(int64_t end, int64_t scale) {
  int64_t n = end * 65536;
  // Any positive remainder rounds up, so an end edge never falls short: 3 at scale 131072 also
  // gives 2.
  return Clamp32(n / scale + (n % scale != 0 ? 1 : 0));
}

int32_t TVellControl::AbsLeft() const {
  if (int64_t r = PosZoomScale(true)) {
    // Flipped controls measure from the parent picture's right edge, mirrored, instead of from
    // Left.
    int64_t from = FlipH() ? int64_t(parent_->PaintPicture()->Width()) + AnchorX() - Left - PaintPicture()->Width()
                           : int64_t(Left) - AnchorX();
    return Clamp32(int64_t(ScaledStart(from, r)) + parent_->AbsLeft() + PlusX - parent_->ScrollX());
  }
  int64_t z = ZoomX();
  // Zoom 256 is 1:1. With zoom 512 and AnchorX 10 the anchor becomes 20; with PosZoomed and Left
  // 30, x is 60; under a parent at 100 with no scroll the result is 100 + 60 - 20 = 140, plus
  // PlusX.
  int64_t a = z == 256 ? AnchorX() : int64_t(AnchorX()) * z / 256;
  // A flipped anchor is measured from the right edge.
  if (FlipH()) a = int64_t(Width) - a - 1;
  // While motion moves the control, MotionX replaces Left.
  int64_t x = MovedByMotion() ? MotionX : (PosZoomed ? int64_t(Left) * z / 256 : Left);
  if (parent_) return Clamp32(int64_t(parent_->AbsLeft()) - parent_->ScrollX() + x - a + PlusX);
  return Clamp32(x - a + PlusX);
}

int32_t TVellControl::AbsTop() const {
  // Mirrors AbsLeft on the vertical axis, using height, FlipV, MotionY and the parent's vertical
  // scroll.
  if (int64_t r = PosZoomScale(false)) {
    int64_t from = FlipV() ? int64_t(parent_->PaintPicture()->Height()) + AnchorY() - Top - PaintPicture()->Height()
                           : int64_t(Top) - AnchorY();
    return Clamp32(int64_t(ScaledStart(from, r)) + parent_->AbsTop() + PlusY - parent_->ScrollY());
  }
  int64_t z = ZoomY();
  int64_t a = z == 256 ? AnchorY() : int64_t(AnchorY()) * z / 256;
  if (FlipV()) a = int64_t(Height) - a - 1;
  int64_t y = MovedByMotion() ? MotionY : (PosZoomed ? int64_t(Top) * z / 256 : Top);
  if (parent_) return Clamp32(int64_t(parent_->AbsTop()) - parent_->ScrollY() + y - a + PlusY);
  return Clamp32(y - a + PlusY);
}

TRect TVellControl::ScreenRect() const {
  int32_t l = AbsLeft(), t = AbsTop();
  // Negative sizes count as 0, so Right is never left of Left.
  return TRect{l, t, Clamp32(int64_t(l) + std::max(Width, 0)), Clamp32(int64_t(t) + std::max(Height, 0))};
}

TRect TVellControl::ClipScreenRect() const {
  // The clip offsets are relative to the control's absolute position.
  int32_t l = Clamp32(int64_t(AbsLeft()) + ClipLeft), t = Clamp32(int64_t(AbsTop()) + ClipTop);
  return TRect{l, t, Clamp32(int64_t(l) + ClipWidth), Clamp32(int64_t(t) + ClipHeight)};
}

void TVellControl::Invalidate() {
  // Only this control's Visible flag is checked. Controls off any base add nothing.
  if (!Visible) return;
  TVellBase* base = Base();
  if (!base) return;
  TRect r = DrawBounds();
  // The area is cut by every clipping ancestor below the base and then by the control's own clip;
  // an empty cut stops early.
  for (TVellControl* p = parent_; p && !p->IsBase(); p = p->parent_) {
    if (!p->HasClip()) continue;
    r = IntersectRects(r, p->ClipScreenRect());
    if (RectEmpty(r)) return;
  }
  if (HasClip()) {
    r = IntersectRects(r, ClipScreenRect());
    if (RectEmpty(r)) return;
  }
  base->AddDirtyRect(AdjustDirtyRect(r));
}

void TVellControl::InvalidateTree() {
  Invalidate();
  for (TVellControl* c : children_) c->InvalidateTree();
}

void TVellControl::PositionChanged() {
  // The base version only passes the change down to descendants.
  for (TVellControl* c : children_) c->PositionChanged();
}

void TVellControl::SetLeft(int32_t v) {
  if (v != Left) {
    // Invalidating before and after the change repaints both the old and the new area. Setting
    // Left clears MotionX. PositionChanged runs even when the value is unchanged.
    InvalidateTree();
    Left = v;
    MotionX = 0;
    InvalidateTree();
  }
  PositionChanged();
}

void TVellControl::SetTop(int32_t v) {
  if (v != Top) {
    InvalidateTree();
    Top = v;
    MotionY = 0;
    InvalidateTree();
  }
  PositionChanged();
}

void TVellControl::SetWidth(int32_t v) {
  if (v == Width) return;
  // Only this control's own area is repainted: children are not, and PositionChanged is not
  // called.
  Invalidate();
  Width = v;
  Invalidate();
}

void TVellControl::SetHeight(int32_t v) {
  if (v == Height) return;
  Invalidate();
  Height = v;
  Invalidate();
}

void TVellControl::SetBounds(int32_t l, int32_t t, int32_t w, int32_t h) {
  // Sizes are applied before the position, so the position changes invalidate with the new size.
  SetWidth(w);
  SetHeight(h);
  SetLeft(l);
  SetTop(t);
}

void TVellControl::SetVisible(bool v) {
  if (v == Visible) return;
  if (!v) {
    // Invalidate returns early on hidden controls, so the area is repainted before Visible is
    // cleared and after it is set; hiding also lets the owner drop focus held inside.
    InvalidateTree();
    Visible = false;
    if (owner_) owner_->ControlHidden(this);
  } else {
    Visible = true;
    InvalidateTree();
    if (owner_ && !owner_->Focused()) owner_->RequestFocusSearch();
  }
}

void TVellControl::SetPriority(int32_t v) {
  if (v == Priority) return;
  InvalidateTree();
  Priority = v;
  // ZLess uses the priority, so the siblings are re-sorted.
  if (parent_) parent_->SortChildren();
  InvalidateTree();
}

void TVellControl::SetMotionPriority(int32_t v) {
  if (v == MotionPriority) return;
  InvalidateTree();
  MotionPriority = v;
  if (parent_) parent_->SortChildren();
  InvalidateTree();
}

void TVellControl::SetMotionPos(int32_t x, int32_t y) {
  // Unchanged positions skip both repaints.
  if (x == MotionX && y == MotionY) return;
  InvalidateTree();
  MotionX = x;
  MotionY = y;
  InvalidateTree();
}

void TVellControl::SetColor(int32_t v) {
  if (v == Color) return;
  // Colour affects only this control's own pixels, so its children are not repainted.
  Color = v;
  Invalidate();
}

void TVellControl::ClipChanged() {
  // The base version only forwards to children.
  for (TVellControl* c : children_) c->ClipChanged();
}

void TVellControl::Paint(TCustomDIBX& surface) {
  // The control draws first, its children over it, then the highlight frame over both.
  PaintSelf(surface);
  PaintChildren(surface);
  if (Highlight && SelRectDIB()) {
    TRect r = ScreenRect();
    surface.FrameTile(r, 1, 0, 0, SelRectDIB());
  }
}

void TVellControl::PaintChildren(TCustomDIBX& surface) {
  // Each child gets the incoming clip, narrowed by its own clip, and the clip is restored
  // afterwards because PaintChild changes it.
  const TRect clip = surface.ClipRect;
  for (size_t i = 0; i < children_.size(); ++i) {
    TVellControl* c = children_[i];
    // DeleteObject clears names, so a deleted control stops drawing at once although it stays
    // alive until it is freed.
    if (c->name_.empty() || !c->Visible) continue;
    TRect cc = clip;
    if (c->HasClip()) {
      cc = IntersectRects(clip, c->ClipScreenRect());
      if (RectEmpty(cc)) continue;
    }
    // A leaf that lies outside the clip draws nothing.
    if (c->children_.empty() && RectEmpty(IntersectRects(cc, c->AdjustDirtyRect(c->DrawBounds())))) continue;
    PaintChild(*c, surface, cc);
    surface.ClipRect = clip;
  }
}

void TVellControl::PaintChild(TVellControl& c, TCustomDIBX& surface, const TRect& clip) {
  TCustomDIBX* inner = surface.InnerSurface();
  if (!inner) {
    surface.ClipRect = clip;
    c.Paint(surface);
    return;
  }
  // Through a wave surface the drawing happens on the surface underneath: the child's clip is
  // cut to the wave area and handed down to it (a clip set on the wave alone would be ignored).
  const TRect saved = inner->ClipRect;
  surface.ResetClip();
  inner->ResetClip();
  // A clip with Right 0 stands for no clip here, and the inner surface's drawable area is used
  // instead.
  surface.AddClipRect(clip.Right == 0 ? inner->DrawableRect() : clip);
  // Nothing is drawn when the resulting clip has Right 0.
  if (surface.ClipRect.Right != 0) c.Paint(surface);
  inner->ClipRect = saved;
}

void TVellControl::Delete() {
  // A second Delete does nothing; the first repaints the area while the control is still named and
  // visible.
  if (pending_delete_) return;
  InvalidateTree();
  TVellComponent::Delete();
}

void TVellControl::SetName(const std::string& name) {
  if (name == name_) return;
  // The base SetName handles any clash and keeps the index up to date.
  TVellComponent::SetName(name);
  // Names order equal priorities.
  if (parent_) parent_->SortChildren();
  Invalidate();
}

void TVellControl::BeforeDestroy() {
  // An object the idle pass frees (auto-scrap, a finished afterimage) leaves no pixels behind.
  if (parent_) InvalidateTree();
  // Clearing the motion resets the motion position and priority; ControlGone then clears focus,
  // hover and right-click references.
  FreeMotion();
  if (owner_) owner_->ControlGone(this);
  if (parent_) {
    TVellControl* p = parent_;
    p->RemoveChild(this);
    // The parent link is cut here, so the FreeObject loop over the parent's children makes
    // progress.
    if (p->IsCabinet()) TakenOutOfCabinet();
    parent_ = nullptr;
  }
  TVellComponent::BeforeDestroy();
}

// Returns true only when the motion has just ended and AutoScrap holds; the idle pass then frees
// the control. Otherwise the end posts the play-end event.
bool TVellControl::Tick() {
  if (!motion_) return false;
  if (motion_->Step()) {
    if (AutoScrap()) return true;
    Post(PR_ONPLAYEND, PlayEndHandler());
  }
  return false;
}

bool TVellControl::Playing() {
  return motion_ && !motion_->Finished() && !Stopped() && !AniPausedFlag;
}

TVellControl* TVellControl::FirstFocusable() {
  // Searches from the topmost child down and tries each child's subtree before the child itself;
  // unnamed and deleted controls are skipped. A match needs HandleKey and must not be Stopped.
  for (size_t i = children_.size(); i-- > 0;) {
    TVellControl* c = children_[i];
    if (c->name_.empty() || c->pending_delete_) continue;
    if (TVellControl* f = c->FirstFocusable()) return f;
    if (c->HandleKey && !c->Stopped()) return c;
  }
  return nullptr;
}

// ---------------------------------------------------------------- motion

namespace {
// Stays empty until SetMotionFilmFactory sets it; callers test it before use.
TMotionFilmFactory& FilmFactory() { return DisplayParts().FilmFactory; }
}  // namespace

void SetMotionFilmFactory(TMotionFilmFactory factory) { FilmFactory() = std::move(factory); }

bool TAfterimageFade::Step(int32_t& alpha) {
  // Age grows by the session tick; once it reaches Delay, Step returns false. Until then alpha
  // drops linearly: Start 200, Delay 1000 and Age 250 give 200 - round(0.25 × 200) = 150.
  Age += Session().TickDelta;
  if (Age >= Delay) return false;
  alpha = Start - static_cast<int32_t>(std::lround(double(Age) / Delay * (Start % 256)));
  return true;
}

bool TAfterimageFade::SourceAlive(const TVellBaseList* owner) const {
  // Searches the registry by serial; the source counts as alive only if it is found and not
  // pending deletion.
  if (!owner) return false;
  for (int32_t i = 0; i < owner->RegistryCount(); ++i)
    if (owner->RegistryItem(i)->Serial() == Source) return !owner->RegistryItem(i)->PendingDelete();
  return false;
}

void TVellControl::InitAfterimage(TVellControl& copy) {
  // Needs an owner. The copy takes a unique name derived from this one and a new serial, and sits
  // one priority lower so it sorts below its source.
  copy.SetName(owner_->UniqueName(Name()));
  owner_->Register(&copy);
  copy.Priority = Priority - 1;
  copy.Left = Left;
  copy.Top = Top;
  copy.Width = Width;
  copy.Height = Height;
  copy.OffsetX = OffsetX;
  copy.OffsetY = OffsetY;
  copy.IgnoreMouse = IM_ALL;
  // The motion offset is copied only while this control has a motion.
  if (motion_) copy.SetMotionPos(MotionX, MotionY);
}

std::string LowerExtension(const std::string& file) {
  // Lowercases the last four characters: "a.MOV" gives ".mov"; names shorter than four characters
  // give an empty string.
  std::string ext = file.size() >= 4 ? file.substr(file.size() - 4) : std::string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::unique_ptr<IMotionFilm> OpenMotionFilm(TVellControl& control, const std::string& file) {
  // Without a factory this throws, whereas StartMotionFile only warns.
  if (!FilmFactory()) throw Exception("Motion films are not available: " + file);
  return FilmFactory()(control, file);
}

void TVellControl::StartMotionFile(const std::string& file) {
  FreeMotion();
  // The old motion is already freed, so the control stays at its Left and Top.
  if (!FilmFactory()) return Warn(file, "motion films cannot be played by this player; the object stays still");
  std::unique_ptr<IMotionFilm> film = FilmFactory()(*this, file);
  // A factory that returns null leaves the control without motion.
  if (film) motion_ = std::make_unique<TVellMotion>(*this, std::move(film));
}

void TVellControl::FreeMotion() {
  if (!motion_) return;
  motion_.reset();
  // Resetting the motion position and priority puts the control back at Left and Top and at its
  // own priority.
  SetMotionPos(0, 0);
  SetMotionPriority(0);
}

TVellMotion::TVellMotion(TVellControl& control, std::unique_ptr<IMotionFilm> film)
    : control_(control), film_(std::move(film)) {
  // The start position is kept so Step can tell when the control has been moved.
  last_left_ = control.Left;
  last_top_ = control.Top;
}

void TVellMotion::Restart() {
  elapsed_ = 0;
  // A countdown of 2 makes the next Step the first one.
  countdown_ = 2;
  finished_ = false;
}

bool TVellMotion::Step() {
  bool reanchored = false;
  // Once started, a move of the control re-anchors a film that has a path and revives a finished
  // one.
  if (countdown_ == 0 && (control_.Left != last_left_ || control_.Top != last_top_) && film_->HasPath()) {
    film_->SetOrigin(control_.Left, control_.Top);
    finished_ = false;
    reanchored = true;
  }
  if (finished_) return false;
  bool first = countdown_ == 2;
  if (first) {
    // A film with a path starts from the control's position; one without a path starts at 0,0.
    if (film_->HasPath()) film_->SetOrigin(control_.Left, control_.Top);
    else film_->SetOrigin(0, 0);
    film_->SetBasePriority(control_.Priority);
  }
  // Time does not advance during the two steps after Restart, and it saturates at INT32_MAX.
  if (countdown_ == 0 && !control_.AniPausedFlag)
    elapsed_ = static_cast<int32_t>(std::min<int64_t>(int64_t(elapsed_) + Session().TickDelta, INT32_MAX));
  constexpr double kFrameMs = 16.666666666666668;
  int32_t count = film_->FrameCount();
  // Frames run at 60 per second: 100 ms gives frame 6.
  int32_t frame = static_cast<int32_t>(std::llround(elapsed_ / kFrameMs));
  bool done = false;
  if (frame >= count) {
    if (control_.Repeat()) {
      // With count 10 and LoopStart 3, frame 12 wraps to 12 % 10 + 3 = 5, capped at count - 1, and
      // elapsed time is re-synced to that frame; a film with no frames stays on frame 0.
      frame = count > 0 ? std::min(frame % count + film_->LoopStart(), count - 1) : 0;
      elapsed_ = static_cast<int32_t>(std::llround(frame * kFrameMs));
    } else {
      // Without repeat the film holds its last frame and reports done once; later steps return
      // early until a re-anchor.
      frame = std::max(count - 1, 0);
      finished_ = true;
      done = true;
    }
  }
  // A frame is shown only when it changes, on the first step, or after a re-anchor.
  if (first || frame != frame_ || reanchored) film_->ShowFrame(frame);
  frame_ = frame;
  if (countdown_ > 0) --countdown_;
  last_left_ = control_.Left;
  last_top_ = control_.Top;
  return done;
}

// ---------------------------------------------------------------- cabinet

TVellCabinet::TVellCabinet(TVellBaseList* owner) : TVellControl(owner) { Visible = false; }

bool TVellCabinet::SetProperty(int32_t id, const TPropValue& v) {
  if (id == PR_VISIBLE) return true;  // never shown
  return TVellControl::SetProperty(id, v);
}

// ---------------------------------------------------------------- base

TVellBase::TVellBase(TVellBaseList* owner, int32_t index) : TVellControl(owner), index_(index) {
  // Base names are fixed. The surfaces stay at 1×1 until Resize sizes them.
  name_ = std::string("\x01") + (index == 0 ? "BASE0" : "BASE1");
  Color = 0;
  surface_ = std::make_unique<TDIBX>(1, 1, 32);
  key_surface_ = std::make_unique<TDIBX>(1, 1, 32);
}

TVellBase::~TVellBase() = default;

bool TVellBase::SetProperty(int32_t id, const TPropValue& v) {
  // Bases cannot be re-parented or renamed; the change is reported as handled and ignored.
  if (id == PR_PARENT || id == PR_NAME) return true;
  return TVellControl::SetProperty(id, v);
}

void TVellBase::AddDirtyRect(const TRect& r) {
  // Dirty areas are cut to the base; parts outside it are dropped.
  TRect c = IntersectRects(r, TRect{0, 0, Width, Height});
  if (!RectEmpty(c)) dirty_.Add(c);
}

void TVellBase::InvalidateAll() { AddDirtyRect(TRect{0, 0, Width, Height}); }

void TVellBase::Resize(int32_t w, int32_t h) {
  Width = w;
  Height = h;
  int bits = owner_ ? owner_->SurfaceBits() : 32;
  // Surfaces are at least 1×1 even for a zero size. The dirty list is reset and then covers the
  // whole base.
  surface_->SetSize(std::max(w, 1), std::max(h, 1), bits);
  key_surface_->SetSize(std::max(w, 1), std::max(h, 1), bits);
  key_surface_->TransparentValue = key_surface_->ColourToPixel(0x800080);
  dirty_.Clear();
  InvalidateAll();
}

void TVellBase::Paint(TCustomDIBX& surface) { PaintDirty(surface); }

void TVellBase::PaintDirty(TCustomDIBX& target) {
  const TRect saved = target.ClipRect;
  for (const TRect& r : dirty_.Items()) {
    // Each dirty rectangle is filled with Color, unless Color is negative, and the children are
    // painted clipped to it; the target's clip is restored at the end.
    target.ClipRect = r;
    if (Color >= 0) target.FillRect(r, static_cast<uint32_t>(target.ColourToPixel(Color)));
    PaintChildren(target);
  }
  target.ClipRect = saved;
}

// ---------------------------------------------------------------- kinds

TVellObject* CreateByKind(TVellBaseList* owner, uint8_t kind) {
  // Unknown kinds return null. With an owner, the new object is registered and controls are put on
  // the current base.
  const TKindFactory f = KindFactory(kind);
  if (!f) return nullptr;
  TVellObject* obj = f(owner);
  if (owner) {
    owner->Register(obj);
    if (obj->IsControl()) static_cast<TVellControl*>(obj)->SetParent(owner->CurrentBase());
  }
  return obj;
}

// ---------------------------------------------------------------- screen list

TVellBaseList::TVellBaseList()
    : TVellComponent(nullptr),
      registry_(std::make_unique<TVellRegistry>()),
      input_(std::make_unique<TVellInputState>()),
      events_(std::make_unique<TTimerList>()) {
  // The own surface stays 8×8 until SetSize.
  own_surface_ = std::make_unique<TDIBX>(8, 8, 32);
  CreateBases();
}

TVellBaseList::~TVellBaseList() {
  // Objects are freed first, while the bases are still alive.
  FreeAll();
  // The bases go before the registry and the input state they may still refer to.
  bases_ = {};
}

int TVellBaseList::SurfaceBits() const {
  // New surfaces take the screen surface's bit depth, or 32 when there is none.
  return screen_surface_ ? screen_surface_->BitCount() : 32;
}

void TVellBaseList::CreateBases() {
  for (int i = 0; i < 2; ++i) {
    bases_[static_cast<size_t>(i)] = std::make_unique<TVellBase>(this, i);
    // Both bases take the list's current size.
    bases_[static_cast<size_t>(i)]->Resize(width_, height_);
  }
}

void TVellBaseList::FreeAll() {
  // The queue is emptied first, so no entry refers to a freed object.
  events_->Clear();
  // Top-level objects first: each takes its children with it.
  while (!registry_->Empty()) {
    // Takes the last registered object, climbs to its top-level control below a base, and frees
    // that subtree; each free unregisters, so the loop ends.
    TVellObject* obj = registry_->Last();
    TVellObject* root = obj;
    if (obj->IsControl()) {
      TVellControl* c = static_cast<TVellControl*>(obj);
      while (c->Parent() && !c->Parent()->IsBase()) c = c->Parent();
      root = c;
    }
    FreeObject(root);
  }
  // Leftover pending entries, right-click entries, focus and hover are cleared without raising
  // events.
  registry_->ClearPending();
  rclick_.clear();
  input_->SetFocusedQuietly(nullptr);
  for (auto& b : bases_)
    if (b) b->Mouse.Hover = nullptr;
}

void TVellBaseList::Register(TVellObject* obj) {
  // Each registration draws a new serial; an unnamed object that takes an auto name gets a unique
  // one built from "object".
  obj->owner_ = this;
  obj->registered_ = true;
  obj->serial_ = registry_->NextSerial();
  if (obj->TakesAutoName() && obj->name_.empty()) obj->name_ = registry_->UniqueName("object");
  registry_->Add(obj);
}

void TVellBaseList::NameChanged(TVellObject* obj, const std::string& old_name) {
  // The index entry is moved from the old name to the new one; unregistered objects have no entry.
  if (!obj->registered_) return;
  registry_->IndexRemove(obj, old_name);
  registry_->IndexAdd(obj);
}

void TVellBaseList::Unregister(TVellObject* obj) {
  if (!obj->registered_) return;
  int32_t index = registry_->Remove(obj);
  // Keeps the idle walk in place: with the cursor at 5, removing index 2 moves it to 4, still the
  // same next object.
  if (index >= 0 && index < idle_cursor_) --idle_cursor_;
  obj->registered_ = false;
}

TVellObject* TVellBaseList::FindObject(const std::string& name) const {
  static const std::string base0("\x01" "BASE0"), base1("\x01" "BASE1"), other("\x01");
  // An empty name and the BASE0 name both mean the current base, and the other two names mean the
  // other base; otherwise only components are returned.
  if (name.empty() || name == base0) return CurrentBase();
  if (name == other || name == base1) return OtherBase();
  TVellObject* o = FindNamed(name);
  return o && o->IsComponent() ? o : nullptr;
}

TVellControl* TVellBaseList::FindParent(const std::string& name) const {
  static const std::string base0("\x01" "BASE0"), base1("\x01" "BASE1"), other("\x01");
  // Unlike FindObject, the BASE0 and BASE1 names mean fixed indexes here, and only controls are
  // returned.
  if (name.empty()) return CurrentBase();
  if (name == other) return OtherBase();
  if (name == base0) return BaseAt(0);
  if (name == base1) return BaseAt(1);
  return registry_->FindControlNamed(name);
}

void TVellBaseList::DeleteObject(TVellObject* obj) {
  // Null, already-deleted, unregistered and base objects are ignored.
  if (!obj || obj->pending_delete_ || !obj->registered_ || obj->IsBase()) return;
  obj->pending_delete_ = true;
  registry_->AddPending(obj);
  std::string old = obj->name_;
  // The name is cleared and removed from the index at once, so FindNamed no longer finds the
  // object and the name is free to reuse before the object is freed.
  obj->name_.clear();
  registry_->IndexRemove(obj, old);
  // Its events that have not started go with it.
  events_->RemoveUnstartedOf(obj);
}

void TVellBaseList::FreeObject(TVellObject* obj) {
  if (!obj || obj->IsBase()) return;
  if (obj->IsControl()) {
    TVellControl* c = static_cast<TVellControl*>(obj);
    while (!c->children_.empty()) FreeObject(c->children_.back());
  }
  obj->BeforeDestroy();
  Unregister(obj);
  delete obj;
}

void TVellBaseList::SetCurrentIndex(int32_t i) {
  // Only the low bit counts: 3 selects base 1.
  i &= 1;
  if (i == current_) return;
  current_ = i;
  CurrentBase()->InvalidateAll();
  // The focus must be on the shown base.
  if (input_->Focused() && !input_->Focused()->OnCurrentBase()) input_->SetFocusedQuietly(nullptr);
  if (!input_->Focused()) input_->RequestFocusSearch();
}

void TVellBaseList::SetSize(int32_t w, int32_t h) {
  // Sizes are clamped between 1 and the surface limit.
  w = std::clamp(w, 1, TDIBX::kMaxSide);
  h = std::clamp(h, 1, TDIBX::kMaxSide);
  // A running transition holds the surfaces about to be resized.
  EndTransition();
  width_ = w;
  height_ = h;
  own_surface_->SetSize(w, h, SurfaceBits());
  for (auto& b : bases_) b->Resize(w, h);
}

TCustomDIBX& TVellBaseList::Surface() { return screen_surface_ ? *screen_surface_ : *own_surface_; }

// With no transition, the current base paints straight onto the screen; otherwise each visible
// base paints into its own surface, and the transition then steps.
void TVellBaseList::PaintScreens() {
  TCustomDIBX& screen = Surface();
  for (int i = 0; i < 2; ++i) {
    TVellBase* b = BaseAt(i);
    if (!b->Visible) continue;
    if (i == current_ && transition_kind_ == 0) b->PaintDirty(screen);
    else b->PaintDirty(b->Surface());
  }
  if (wipe_) StepTransition();
}

void TVellBaseList::Reset() {
  // The size and the mouse position are kept across the reset; everything else is rebuilt, with
  // the bases recreated at 8×8 and then resized.
  int32_t w = width_, h = height_;
  int32_t mx = CurrentBase()->Mouse.X, my = CurrentBase()->Mouse.Y;
  EndTransition();
  transition_kind_ = 0;
  transition_rect_ = TRect{};
  FreeAll();
  bases_ = {};
  registry_->Clear();
  idle_cursor_ = 0;
  current_ = 0;
  width_ = 8;
  height_ = 8;
  CreateBases();
  SetSize(w, h);
  for (auto& b : bases_) {
    b->Mouse.X = mx;
    b->Mouse.Y = my;
  }
  input_->RequestFocusSearch();
}

// Bases tick first. Registry objects are walked with idle_cursor_, which Unregister adjusts, so
// freeing during the walk skips nobody.
bool TVellBaseList::Tick() {
  for (auto& b : bases_) b->Tick();
  idle_cursor_ = 0;
  while (idle_cursor_ < registry_->Count()) {
    TVellObject* obj = registry_->Item(idle_cursor_);
    bool cabinet = obj->InCabinet();
    if (!obj->pending_delete_) {
      const std::string* idle = obj->IdleHandler();
      // An idle event is queued only for a live component with a non-empty handler that is not in
      // a cabinet, does not handle its own input, and has no idle event still listed.
      if (idle && !idle->empty() && !cabinet && !obj->HandlesOwnInput() && obj->IsComponent() &&
          events_->FindPending(obj, PR_ONIDLE) < 0)
        events_->Post(obj, *idle, {}, PR_ONIDLE);
    }
    // An object whose Tick returns true is freed; the cursor stays put because the next object
    // slides into its index.
    if (obj->Stopped() || obj->pending_delete_ || cabinet || !obj->Tick()) {
      ++idle_cursor_;
    } else {
      FreeObject(obj);
    }
  }
  // Freeing unregisters, which takes the object (and any pending child freed with it) off
  // the list.
  while (TVellObject* obj = registry_->FirstPending()) FreeObject(obj);
  return false;
}

void TVellBaseList::RemoveRClickList(TVellControl* c) { std::erase(rclick_, c); }

void TVellBaseList::ControlMoved(TVellControl* c) {
  TVellControl* f = input_->Focused();
  // Focus inside a control that moved off the current base is lost; a control that moved onto it
  // may gain focus.
  if (f && c->Contains(f) && !c->OnCurrentBase()) input_->LoseFocus();
  if (!input_->Focused() && c->OnCurrentBase()) input_->RequestFocusSearch();
}

void TVellBaseList::ControlHidden(TVellControl* c) {
  // Hiding a control drops focus held anywhere in its subtree.
  TVellControl* f = input_->Focused();
  if (f && c->Contains(f)) input_->LoseFocus();
}

void TVellBaseList::ControlGone(TVellControl* c) {
  // Removes every reference the list keeps to the control: focus, hover, mouse capture and the
  // right-click list.
  if (input_->Focused() == c) input_->LoseFocus();
  for (auto& b : bases_)
    if (b && b->Mouse.Hover == c) {
      b->Mouse.Hover = nullptr;
      b->Mouse.Capture = 0;
    }
  RemoveRClickList(c);
}

}  // namespace vell
