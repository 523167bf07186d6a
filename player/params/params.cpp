// The collection of variables: its items, the lookup by name and the scopes (local, status,
// pushed variables), the declarations.
#include "player/params/params.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "common/vellbase.h"
#include "player/params/params_internal.h"

namespace vell {

// ---------------------------------------------------------------------------------------------
// Items

std::unique_ptr<TCustomParam> CreateParam(uint8_t kind, TParamCollection* vars) {
  // PT_NONE makes a TParamVar bound to the collection; the other valid kinds make plain values,
  // and any other kind raises an internal error.
  switch (kind) {
    case PT_NONE: {
      auto r = std::make_unique<TParamVar>();
      r->SetCollection(vars);
      return r;
    }
    case PT_INT: return std::make_unique<TParamInt>();
    case PT_FLOAT: return std::make_unique<TParamFloat>();
    case PT_BOOL: return std::make_unique<TParamFlag>();
    case PT_STR: return std::make_unique<TParamStr>();
    default: RaiseInternal();
  }
}

// Only an item that is still indexed leaves the index, so items of a collection being destroyed do
// not touch it.
TParamCollectionItem::~TParamCollectionItem() {
  if (vars_ && indexed_) vars_->UnindexItem(this);
}

void TParamCollectionItem::SetName(const std::string& name) {
  // A name is rejected when it is empty, starts with a digit or contains a space; for example,
  // "1abc" and "a b" fail. The byte after a Shift-JIS lead byte is skipped and not checked.
  bool bad = name.empty() || (name[0] >= '0' && name[0] <= '9');
  for (size_t i = 0; !bad && i < name.size(); ++i) {
    auto c = static_cast<uint8_t>(name[i]);
    if (IsSjisLeadByte(c) && i + 1 < name.size()) {
      ++i;
      continue;
    }
    if (c == ' ') bad = true;
  }
  if (bad) throw Exception("\"" + name + "\"" + SJ("：変数名が不正です"));
  if (name == Name()) return;
  // The item must leave the index before its name changes, because UnindexItem looks up the chain
  // by the current name.
  if (vars_ && indexed_) vars_->UnindexItem(this);
  THashCollectionItem::SetName(name);
  // The item is indexed again only when it belongs to vars_'s collection.
  if (vars_ && Collection() == vars_) vars_->IndexItem(this);
}

void TParamCollectionItem::Touch() {
  if (vars_) vars_->Touch();
}

void TParamCollectionItem::CreateOfKind(uint8_t kind) {
  value_ = CreateParam(kind, vars_);
  Touch();
}

void TParamCollectionItem::SetValue(std::unique_ptr<TCustomParam> v) {
  value_ = std::move(v);
  Touch();
}

void TParamCollectionItem::SetOwnerDepth(int32_t d) {
  owner_depth_ = d;
  Touch();
}

void TParamCollectionItem::SetLocal(bool b) {
  local_ = b;
  Touch();
}

// ---------------------------------------------------------------------------------------------
// Collection

uint64_t TParamCollection::NextGeneration() {
  // A single counter for the whole process: values are unique across collections and threads,
  // starting at 1.
  static std::atomic<uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

TParamCollection::TParamCollection() {
  // System variables are added first, so they hold positions 0 to kSystemVarCount - 1; each
  // placeholder value is replaced by a TParamSystem before the item is named.
  for (int i = 0; i < kSystemVarCount; ++i) {
    TParamCollectionItem* item = Add(PT_INT);
    item->value_ = std::make_unique<TParamSystem>(this, i);
    item->system_ = true;
    item->SetName(kSystemVarNames[i]);
  }
}

TParamCollection::~TParamCollection() {
  // Clearing the flags first stops the item destructors from calling UnindexItem while the
  // collection is being torn down.
  for (int32_t i = 0; i < Count(); ++i) Item(i)->indexed_ = false;
  index_.clear();
  THashCollection::Clear();
}

void TParamCollection::IndexItem(TParamCollectionItem* item) {
  // Keys are lowercased, so lookup ignores case; the items of each key are kept in the order they
  // were indexed.
  index_[AnsiLowerCase(item->Name())].push_back(item);
  item->indexed_ = true;
  Touch();
}

void TParamCollection::UnindexItem(TParamCollectionItem* item) {
  auto it = index_.find(AnsiLowerCase(item->Name()));
  if (it != index_.end()) {
    auto& v = it->second;
    v.erase(std::remove(v.begin(), v.end(), item), v.end());
    if (v.empty()) index_.erase(it);
  }
  item->indexed_ = false;
  Touch();
}

TParamCollectionItem* TParamCollection::Add(uint8_t kind) {
  auto item = std::make_unique<TParamCollectionItem>();
  item->vars_ = this;
  // vars_ is set before the value is made and before indexing, so the item is indexed right away
  // under its current name, and SetName later moves it.
  item->value_ = CreateParam(kind, this);
  TParamCollectionItem* p = THashCollectionOf<TParamCollectionItem>::Add(std::move(item));
  IndexItem(p);
  return p;
}

const std::vector<TParamCollectionItem*>* TParamCollection::Chain(std::string_view name) const {
  // The lowercased key is built in a per-thread buffer; the pointer returned stays valid only
  // until the index changes.
  thread_local std::string key;
  key.assign(name);
  AnsiLowerCaseInPlace(key);
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &it->second;
}

// The chain holds the items newest first; the index keeps them in linking order, so it is
// walked backwards.
int32_t TParamCollection::FindByName(std::string_view name) const {
  // Locals of other depths are skipped; a local of the current depth is returned as soon as it is
  // met, and otherwise the last non-local the walk reaches is returned.
  const auto* chain = Chain(name);
  if (!chain) return -1;
  const TParamCollectionItem* found = nullptr;
  for (auto it = chain->rbegin(); it != chain->rend(); ++it) {
    const TParamCollectionItem* p = *it;
    if (p->local_) {
      if (p->owner_depth_ == current_depth_) return p->Index();
    } else {
      found = p;
    }
  }
  return found ? found->Index() : -1;
}

TParamCollectionItem* TParamCollection::FindScoped(std::string_view name, bool local) const {
  const auto* chain = Chain(name);
  if (!chain) return nullptr;
  for (auto it = chain->rbegin(); it != chain->rend(); ++it) {
    TParamCollectionItem* p = *it;
    // Returns the first item of the requested scope the backward walk meets: a local of the
    // current depth, or a non-local.
    if (local ? (p->local_ && p->owner_depth_ == current_depth_) : !p->local_) return p;
  }
  return nullptr;
}

std::unique_ptr<TCustomParam> TParamCollection::Snapshot(std::string_view name) const {
  TParamCollectionItem* item = Find(name);
  // An unknown name gives nullptr; a kind outside PT_INT..PT_STR throws, and the rest yield a
  // separate value converted from the item.
  if (!item) return nullptr;
  uint8_t kind = item->Kind();
  if (kind < PT_INT || kind > PT_STR) throw Exception(std::string(name) + SJ(":不正な変数です"));
  std::unique_ptr<TCustomParam> copy = CreateParam(kind);
  copy->ConvertFrom(*item->Value());
  return copy;
}

void TParamCollection::Remove(TParamCollectionItem* item) {
  // The system variables keep their fixed positions for the collection's whole life.
  if (!item || item->Collection() != this || item->system_) return;
  if (item->indexed_) UnindexItem(item);
  Delete(item->Index());
  Touch();
}

void TParamCollection::DropLevel(int32_t depth) {
  // The walk goes backwards so that deleting an item, which shifts the later ones down, skips
  // nothing.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    TParamCollectionItem* p = Item(i);
    if (!p->system_ && p->owner_depth_ == depth) Remove(p);
  }
}

void TParamCollection::FreeScenarioVars() {
  // System and status variables survive; every other variable is removed.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    TParamCollectionItem* p = Item(i);
    if (!p->system_ && !p->status_) Remove(p);
  }
}

void TParamCollection::Reset() {
  FreeScenarioVars();
  text_delay_ = 50;
  cursor_.clear();
}

void TParamCollection::SetCurrentDepth(int32_t d) {
  if (d == current_depth_) return;
  current_depth_ = d;
  Touch();
}

int32_t TParamCollection::LocalTimeField(int k) const {
  int32_t tick = state_->TickCount();
  // The time fields are read at most once per tick; an index outside 0 to 6 reads 0.
  if (!time_valid_ || tick != time_tick_) {
    state_->LocalTime(time_fields_);
    time_tick_ = tick;
    time_valid_ = true;
  }
  return (k >= 0 && k < 7) ? time_fields_[k] : 0;
}

void TParamCollection::PushVar(const std::vector<std::string>& names) {
  std::vector<TParamCollectionItem*> found;
  for (const auto& n : names) {
    TParamCollectionItem* p = Find(n);
    // References are skipped like kind 0: their stream is not a plain value of the kind.
    if (p && !p->Value()->IsReference() && p->Kind() >= PT_INT && p->Kind() <= PT_STR) found.push_back(p);
  }
  auto m = std::make_unique<TMemoryStream>();
  // Stream format: count, then kind, name and value for each item; names that are not found are
  // left out.
  WriteInt(*m, static_cast<int32_t>(found.size()));
  for (TParamCollectionItem* p : found) {
    WriteInt(*m, p->Kind());
    WriteString(*m, p->Name());
    p->Value()->SaveToStream(*m);
  }
  var_stack_.push_back(std::move(m));
}

void TParamCollection::PopVar() {
  // An empty stack does nothing; otherwise the newest pushed set is restored and dropped.
  if (var_stack_.empty()) return;
  std::unique_ptr<TMemoryStream> m = std::move(var_stack_.back());
  var_stack_.pop_back();
  m->SetPosition(0);
  int32_t n = ReadInt(*m);
  for (int32_t i = 0; i < n; ++i) {
    int32_t kind = ReadInt(*m);
    // Any kind outside PT_INT..PT_STR means the stream is corrupt and raises an internal error.
    if (kind < PT_INT || kind > PT_STR) RaiseInternal();
    std::string name = ReadString(*m);
    TParamCollectionItem* p = Find(name);
    // System variables keep their slot and only reload their value.
    if (p && p->system_) {
      p->Value()->LoadFromStream(*m);
      continue;
    }
    // An item of a different kind is replaced by a new one of the saved kind.
    if (p && p->Kind() != kind) {
      Remove(p);
      p = nullptr;
    }
    if (!p) {
      p = Add(static_cast<uint8_t>(kind));
      try {
        p->SetName(name);
      } catch (...) {
        Remove(p);
        throw;
      }
    }
    p->Value()->LoadFromStream(*m);
  }
}

void TParamCollection::DeclareStatus(const std::string& name, uint8_t kind, const std::string& initial) {
  // An existing variable of this name, in any scope, leaves it unchanged, initial value included.
  if (Find(name)) return;
  TParamCollectionItem* p = Add(kind);
  try {
    p->SetName(name);
  } catch (...) {
    Remove(p);
    throw;
  }
  p->status_ = true;
  // The initial value is given as text and set through SetStr, whatever the kind.
  p->Value()->SetStr(initial);
}

TParamCollectionItem* TParamCollection::Declare(const std::string& name, uint8_t kind, uint8_t scope) {
  if (name.empty()) throw Exception(SJ("変数名がありません"));
  TParamCollectionItem* p = FindScoped(name, scope == PS_LOCAL);
  // A match found in the requested scope is reused, except that a status variable yields nullptr.
  if (p) return p->status_ ? nullptr : p;
  p = Add(kind);
  try {
    p->SetName(name);
  } catch (...) {
    Remove(p);
    throw;
  }
  // Automatic and local variables belong to the current depth, so DropLevel removes them; only
  // PS_LOCAL also marks the item local.
  if (scope == PS_AUTO || scope == PS_LOCAL) p->SetOwnerDepth(current_depth_);
  if (scope == PS_LOCAL) p->SetLocal(true);
  if (scope == PS_STATUS) p->status_ = true;
  return p;
}

}  // namespace vell
