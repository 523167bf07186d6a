// The stored forms of the collection: its items, the saved game with the pushed variables, and
// the persistent status.
#include "player/params/params.h"

#include <unordered_set>

#include "common/vellbase.h"
#include "player/params/params_internal.h"

namespace vell {

void TParamCollectionItem::SaveToStream(TStream& s) const {
  // A reference reports its target's kind; its own class is written so it loads back as one.
  vell::WriteByte(s, value_->IsReference() ? PT_NONE : Kind());
  vell::WriteString(s, Name());
  value_->SaveToStream(s);
  vell::WriteByte(s, status_ ? 1 : 0);
  vell::WriteByte(s, reserved_);
  vell::WriteInt(s, owner_depth_);
  vell::WriteByte(s, local_ ? 1 : 0);
}

void TParamCollectionItem::LoadFromStream(TStream& s) {
  SetName(vell::ReadString(s));
  value_->LoadFromStream(s);
  status_ = vell::ReadByte(s) != 0;
  reserved_ = vell::ReadByte(s);
  owner_depth_ = vell::ReadInt(s);
  local_ = vell::ReadByte(s) != 0;
  Touch();
}


// References are written after their targets: each pass walks the pending list from its last
// entry and skips references whose target is still pending. A pass that writes nothing (the
// target is not among the written variables) writes the rest as they are.
void TParamCollection::SaveItems(TStream& s, bool status) const {
  std::vector<TParamCollectionItem*> pending;
  for (int32_t i = 0; i < Count(); ++i) {
    TParamCollectionItem* p = Item(i);
    if (!p->system_ && p->status_ == status) pending.push_back(p);
  }
  WriteInt(s, static_cast<int32_t>(pending.size()));
  std::unordered_set<const TParamCollectionItem*> pending_set(pending.begin(), pending.end());
  while (!pending.empty()) {
    bool wrote = false;
    for (size_t k = pending.size(); k-- > 0;) {
      TParamCollectionItem* p = pending[k];
      auto* ref = dynamic_cast<TParamVar*>(p->Value());
      if (ref && ref->Target() && ref->Target() != p && pending_set.count(ref->Target())) continue;
      p->SaveToStream(s);
      pending_set.erase(p);
      pending.erase(pending.begin() + static_cast<long>(k));
      wrote = true;
    }
    if (!wrote) {
      for (size_t k = pending.size(); k-- > 0;) pending[k]->SaveToStream(s);
      pending.clear();
    }
  }
}

void TParamCollection::LoadItems(TStream& s) {
  int32_t n = ReadInt(s);
  if (!s.CountFits(n, 15)) throw EReadError(SJ("内部エラー"));
  const int32_t first = Count();
  struct Resolve {
    TParamCollection* c;
    int32_t first;
    ~Resolve() {
      for (int32_t i = first; i < c->Count(); ++i)
        if (TCustomParam* v = c->Item(i)->Value(); v && v->IsReference()) static_cast<TParamVar*>(v)->ResolvePending();
    }
  } resolve{this, first};
  for (int32_t i = 0; i < n; ++i) {
    uint8_t kind = ReadByte(s);
    if (kind > PT_STR) throw EReadError(SJ("内部エラー"));
    TParamCollectionItem* item = Add(kind);
    try {
      item->LoadFromStream(s);
    } catch (...) {
      Remove(item);
      throw;
    }
  }
}

void TParamCollection::SaveGame(TStream& s) const {
  SaveItems(s, false);
  WriteInt(s, text_delay_);
  WriteString(s, cursor_);
  WriteString(s, sel_str_);
  WriteInt(s, sel_index_);
  WriteString(s, temp_name_);
  WriteInt(s, static_cast<int32_t>(var_stack_.size()));
  for (const auto& m : var_stack_) s.WriteBuffer(m->Memory(), m->Size());
}

namespace {
// Reads one variable-stack entry (count, then kind, name and value each) and returns its bytes.
std::unique_ptr<TMemoryStream> ReadStackEntry(TStream& s) {
  int64_t start = s.Position();
  int32_t n = ReadInt(s);
  if (!s.CountFits(n, 12)) throw EReadError(SJ("内部エラー"));
  for (int32_t i = 0; i < n; ++i) {
    int32_t kind = ReadInt(s);
    if (kind < PT_INT || kind > PT_STR) throw EReadError(SJ("内部エラー"));
    ReadString(s);
    CreateParam(static_cast<uint8_t>(kind))->LoadFromStream(s);
  }
  int64_t end = s.Position();
  auto m = std::make_unique<TMemoryStream>();
  s.SetPosition(start);
  m->CopyFrom(s, end - start);
  s.SetPosition(end);
  return m;
}
}  // namespace

void TParamCollection::LoadGame(TStream& s, int32_t revision) {
  FreeScenarioVars();
  LoadItems(s);
  text_delay_ = ReadInt(s);
  cursor_ = ReadString(s);
  if (revision > 102) {
    sel_str_ = ReadString(s);
    sel_index_ = ReadInt(s);
  }
  if (revision >= 113 && revision <= 134) {
    int32_t pairs[6];
    for (int32_t& v : pairs) v = ReadInt(s);
    state_->LoadHistoryPairs(pairs);
  }
  if (revision > 120) temp_name_ = ReadString(s);
  var_stack_.clear();
  if (revision >= 139) {
    int32_t n = ReadInt(s);
    if (!s.CountFits(n, 4)) throw EReadError(SJ("内部エラー"));
    for (int32_t i = 0; i < n; ++i) var_stack_.push_back(ReadStackEntry(s));
  }
}

void TParamCollection::SaveStatus(TStream& s) const { SaveItems(s, true); }

void TParamCollection::LoadStatus(TStream& s) {
  // A status variable loaded twice replaces the older copy instead of hiding behind it.
  int32_t first_new = Count();
  LoadItems(s);
  for (int32_t i = first_new; i < Count(); ++i) {
    TParamCollectionItem* p = Item(i);
    for (int32_t j = 0; j < first_new; ++j) {
      TParamCollectionItem* old = Item(j);
      if (old->status_ && !old->system_ && old->local_ == p->local_ && AnsiSameText(old->Name(), p->Name())) {
        Remove(old);
        --first_new;
        --i;
        break;
      }
    }
  }
}

}  // namespace vell
