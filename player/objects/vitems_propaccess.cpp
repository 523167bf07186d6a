// Property reads and writes by id: the special properties every object has, the generic
// control properties, and the table's fallbacks for kinds that lack a property.
#include "common/vellbase.h"
#include "player/objects/vitems.h"

namespace vell {

namespace {

// Returns v reshaped to the type the table gives id, or v unchanged when the types already match;
// any other type falls to the int branch, so PR_LEFT given the string "12" becomes the int 12. Ids
// outside the table count as string type.
TPropValue Converted(int32_t id, const TPropValue& v) {
  uint8_t t = PropType(id);
  if (v.Type == t) return v;
  switch (t) {
    case kPropStr: return TPropValue::OfStr(v.AsStr());
    case kPropBool: return TPropValue::OfBool(v.AsBool());
    case kPropFloat: return TPropValue::OfFloat(v.AsFloat());
    default: return TPropValue::OfInt(v.AsInt());
  }
}

}  // namespace

// A non-negative EventSlot means id names an event, whose handler text is returned as a string;
// unknown ids go to TVellComponent::GetProperty, whose answer becomes the result.
bool TVellControl::GetProperty(int32_t id, TPropValue& v) {
  int slot = EventSlot(id);
  if (slot >= 0) {
    v = TPropValue::OfStr(Events[static_cast<size_t>(slot)]);
    return true;
  }
  switch (id) {
    case PR_LEFT: v = TPropValue::OfInt(Left); return true;
    case PR_TOP: v = TPropValue::OfInt(Top); return true;
    case PR_WIDTH: v = TPropValue::OfInt(Width); return true;
    case PR_HEIGHT: v = TPropValue::OfInt(Height); return true;
    case PR_OFFSETX: v = TPropValue::OfInt(OffsetX); return true;
    case PR_OFFSETY: v = TPropValue::OfInt(OffsetY); return true;
    case PR_COLOR: v = TPropValue::OfInt(Color); return true;
    case PR_VISIBLE: v = TPropValue::OfBool(Visible); return true;
    case PR_IGNOREMOUSE: v = TPropValue::OfInt(IgnoreMouse); return true;
    case PR_CURSOR: v = TPropValue::OfStr(Cursor); return true;
    case PR_POSZOOMED: v = TPropValue::OfBool(PosZoomed); return true;
    case PR_CLIPLEFT: v = TPropValue::OfInt(ClipLeft); return true;
    case PR_CLIPTOP: v = TPropValue::OfInt(ClipTop); return true;
    case PR_CLIPWIDTH: v = TPropValue::OfInt(ClipWidth); return true;
    case PR_CLIPHEIGHT: v = TPropValue::OfInt(ClipHeight); return true;
    case PR_PLUSX: v = TPropValue::OfInt(PlusX); return true;
    case PR_PLUSY: v = TPropValue::OfInt(PlusY); return true;
    case PR_ANIPAUSED: v = TPropValue::OfBool(AniPausedFlag); return true;
    case PR_HANDLEKEY: v = TPropValue::OfBool(HandleKey); return true;
    default: return TVellComponent::GetProperty(id, v);
  }
}

// Event slots accept any incoming type and store its string form.
bool TVellControl::SetProperty(int32_t id, const TPropValue& v) {
  int slot = EventSlot(id);
  if (slot >= 0) {
    Events[static_cast<size_t>(slot)] = v.AsStr();
    return true;
  }
  switch (id) {
    case PR_LEFT: SetLeft(v.AsInt()); return true;
    case PR_TOP: SetTop(v.AsInt()); return true;
    case PR_WIDTH: SetWidth(v.AsInt()); return true;
    case PR_HEIGHT: SetHeight(v.AsInt()); return true;
    // The tree is invalidated under both the old and the new offset, but PositionChanged runs even
    // when the value is unchanged, unlike PR_PLUSX and PR_PLUSY, which return early.
    case PR_OFFSETX:
    case PR_OFFSETY: {
      int32_t& f = id == PR_OFFSETX ? OffsetX : OffsetY;
      if (f != v.AsInt()) {
        InvalidateTree();
        f = v.AsInt();
        InvalidateTree();
      }
      PositionChanged();
      return true;
    }
    case PR_COLOR: SetColor(v.AsInt()); return true;
    case PR_VISIBLE: SetVisible(v.AsBool()); return true;
    case PR_IGNOREMOUSE: IgnoreMouse = static_cast<uint8_t>(v.AsInt()); return true;
    case PR_CURSOR: Cursor = v.AsStr(); return true;
    case PR_POSZOOMED:
      if (PosZoomed != v.AsBool()) {
        InvalidateTree();
        PosZoomed = v.AsBool();
        InvalidateTree();
      }
      return true;
    case PR_CLIPLEFT:
    case PR_CLIPTOP:
    case PR_CLIPWIDTH:
    case PR_CLIPHEIGHT: {
      int32_t& f = id == PR_CLIPLEFT ? ClipLeft : id == PR_CLIPTOP ? ClipTop : id == PR_CLIPWIDTH ? ClipWidth : ClipHeight;
      if (f == v.AsInt()) return true;
      // Unclipped before and after: the whole tree may change.
      InvalidateTree();
      // had records whether a clip was in force before the write; when a clip is added or removed
      // each child is also invalidated, while resizing an existing clip only invalidates this tree
      // twice.
      bool had = HasClip();
      f = v.AsInt();
      if (!had || !HasClip()) {
        for (TVellControl* c : children_) c->InvalidateTree();
      }
      InvalidateTree();
      ClipChanged();
      return true;
    }
    case PR_PLUSX:
    case PR_PLUSY: {
      int32_t& f = id == PR_PLUSX ? PlusX : PlusY;
      if (f == v.AsInt()) return true;
      InvalidateTree();
      f = v.AsInt();
      InvalidateTree();
      PositionChanged();
      return true;
    }
    case PR_ANIPAUSED: AniPausedFlag = v.AsBool(); return true;
    // Acts only on a change: turning key handling on while nothing holds focus, or off while this
    // control holds it, asks the owner for a focus search. Without an owner only the flag changes.
    case PR_HANDLEKEY: {
      bool on = v.AsBool();
      if (on == HandleKey) return true;
      HandleKey = on;
      if (owner_) {
        if (on && !owner_->Focused()) owner_->RequestFocusSearch();
        if (!on && owner_->Focused() == this) owner_->RequestFocusSearch();
      }
      return true;
    }
    default: return TVellComponent::SetProperty(id, v);
  }
}

// Throws for ids outside the table; the ids in the switch are answered for every object before any
// check that its kind implements them.
TPropValue GetProp(TVellObject& obj, int32_t id) {
  if (id < 0 || id >= kPropCount) throw Exception(SJ("GetPropエラー"));
  switch (id) {
    case PR_NAME: return TPropValue::OfStr(obj.Name());
    case PR_PARENT: {
      if (!obj.IsControl()) return TPropValue::OfStr(std::string());
      TVellControl* p = static_cast<TVellControl&>(obj).Parent();
      TVellBaseList* list = obj.Owner();
      // A parent that is the list's current base reads as an empty string and the other base as a
      // one-character marker, so only other parents come back by name.
      if (!p || (list && p == list->CurrentBase())) return TPropValue::OfStr(std::string());
      if (list && p == list->OtherBase()) return TPropValue::OfStr(std::string("\x01"));
      return TPropValue::OfStr(p->Name());
    }
    case PR_PRIORITY: return TPropValue::OfInt(obj.Priority);
    case PR_TAG: return TPropValue::OfStr(obj.Tag);
    case PR_APPEARX:
    case PR_APPEARY: return TPropValue::OfInt(0);
    default: break;
  }
  TPropValue v;
  // Other ids are read only when the object implements them and GetProperty succeeds, then coerced
  // to the table type; otherwise PropFallback answers from the object's kind and size.
  if (obj.Implements(id) && obj.GetProperty(id, v)) return Converted(id, v);
  return PropFallback(id, obj.IsControl(), obj.PropWidth(), obj.PropHeight());
}

// Throws for ids outside the table and for the appear coordinates, drops read-only ids silently,
// and coerces the value before any branch sees it.
void SetProp(TVellObject& obj, int32_t id, const TPropValue& value) {
  if (id < 0 || id >= kPropCount || id == PR_APPEARX || id == PR_APPEARY) throw Exception(SJ("SetPropエラー"));
  if (PropReadOnly(id)) return;
  TPropValue v = Converted(id, value);
  switch (id) {
    case PR_NAME:
      if (!obj.IsBase()) obj.SetName(v.Str);
      return;
    case PR_PARENT: {
      // A name that FindParent cannot resolve leaves the parent unchanged.
      if (!obj.IsControl() || obj.IsBase() || !obj.Owner()) return;
      TVellControl* p = obj.Owner()->FindParent(v.Str);
      if (p) static_cast<TVellControl&>(obj).SetParent(p);
      return;
    }
    case PR_TAG: obj.Tag = v.Str; return;
    case PR_PRIORITY:
      if (obj.IsControl()) static_cast<TVellControl&>(obj).SetPriority(v.Int);
      else obj.Priority = v.Int;
      return;
    default: break;
  }
  // Kinds lacking id ignore the write, and SetProperty's result is not reported.
  if (!obj.Implements(id)) return;
  obj.SetProperty(id, v);
}

// Used while building an object: bad, plus, appear and read-only ids are skipped instead of
// throwing, and an empty name is ignored.
void ApplyCreationProperty(TVellObject& obj, int32_t id, const TPropValue& value) {
  if (id < 0 || id >= kPropCount) return;
  if (id == PR_PLUSX || id == PR_PLUSY || id == PR_APPEARX || id == PR_APPEARY || PropReadOnly(id)) return;
  TPropValue v = Converted(id, value);
  if (id == PR_NAME) {
    if (!v.Str.empty()) SetProp(obj, id, v);
    return;
  }
  if (id == PR_PARENT) {
    if (!obj.IsControl() || obj.IsBase() || !obj.Owner()) return;
    TVellControl* p = v.Str.empty() ? nullptr : obj.Owner()->FindParent(v.Str);
    // Unlike SetProp, an empty or unresolved parent name falls back to the list's current base.
    if (!p) p = obj.Owner()->CurrentBase();
    static_cast<TVellControl&>(obj).SetParent(p);
    return;
  }
  // A control recomputes its size, if marked for it, before its left edge is set.
  if (id == PR_LEFT && obj.IsControl()) static_cast<TVellControl&>(obj).RecomputeSizeIfMarked();
  SetProp(obj, id, v);
}

}  // namespace vell
