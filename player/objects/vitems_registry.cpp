// The object registry: creation order, name index, pending deletions.
#include "player/objects/vitems_registry.h"

#include <algorithm>

#include "player/objects/vitems.h"

namespace vell {

// Add keeps items_ in call order; IndexAdd skips empty names, so an unnamed object is listed and
// counted but FindNamed never returns it.
void TVellRegistry::Add(TVellObject* obj) {
  items_.push_back(obj);
  IndexAdd(obj);
}

// The name index entry and the pending entry are dropped before the list search, so both are
// cleared even when obj was not listed and -1 comes back.
int32_t TVellRegistry::Remove(TVellObject* obj) {
  IndexRemove(obj, obj->Name());
  std::erase(pending_, obj);
  auto it = std::find(items_.begin(), items_.end(), obj);
  if (it == items_.end()) return -1;
  int32_t index = static_cast<int32_t>(it - items_.begin());
  items_.erase(it);
  return index;
}

void TVellRegistry::IndexAdd(TVellObject* obj) {
  if (obj->Name().empty()) return;
  auto& v = names_[obj->Name()];
  // upper_bound by serial keeps each name's vector oldest first; for example, serials 3 and 9
  // under one name plus a new serial 5 gives 3, 5, 9.
  auto it = std::upper_bound(v.begin(), v.end(), obj,
                             [](const TVellObject* a, const TVellObject* b) { return a->Serial() < b->Serial(); });
  v.insert(it, obj);
}

void TVellRegistry::IndexRemove(TVellObject* obj, const std::string& name) {
  if (name.empty()) return;
  // A freed automatic name lowers the hint.
  if (name.size() > 6 && name.size() < 24 && name.compare(0, 6, "object") == 0 && (name[6] != '0' || name.size() == 7)) {
    int64_t k = 0;
    bool digits = true;
    for (size_t i = 6; i < name.size() && digits; ++i) {
      digits = name[i] >= '0' && name[i] <= '9';
      k = k * 10 + (name[i] - '0');
    }
    if (digits && k < object_hint_) object_hint_ = k;
  }
  auto it = names_.find(name);
  if (it == names_.end()) return;
  std::erase(it->second, obj);
  if (it->second.empty()) names_.erase(it);
}

TVellObject* TVellRegistry::FindNamed(const std::string& name) const {
  if (name.empty()) return nullptr;
  auto it = names_.find(name);
  if (it == names_.end()) return nullptr;
  // The vector is in serial order, so the oldest object with this name that is not pending
  // deletion wins.
  for (TVellObject* o : it->second)
    if (!o->PendingDelete()) return o;
  return nullptr;
}

TVellControl* TVellRegistry::FindControlNamed(const std::string& name) const {
  if (name.empty()) return nullptr;
  auto it = names_.find(name);
  if (it == names_.end()) return nullptr;
  for (TVellObject* o : it->second)
    if (!o->PendingDelete() && o->IsControl()) return static_cast<TVellControl*>(o);
  return nullptr;
}

std::string TVellRegistry::UniqueName(const std::string& prefix) const {
  const bool automatic = prefix == "object";
  // Automatic names start at the hint and other prefixes at 0; with hint 3 and "object3" taken,
  // "object4" is returned and the hint becomes 4.
  for (int64_t i = automatic ? object_hint_ : 0;; ++i) {
    std::string n = prefix + std::to_string(i);
    if (names_.find(n) == names_.end()) {
      if (automatic) object_hint_ = i;
      return n;
    }
  }
}

// The hint goes back to 0, but next_serial_ is not reset, so serials stay unique across clears.
void TVellRegistry::Clear() {
  items_.clear();
  names_.clear();
  pending_.clear();
  object_hint_ = 0;
}

}  // namespace vell
