// The object registry of a screen list: every registered object in creation order, the index
// by name and the objects waiting for deferred deletion. It does not own the objects: the
// screen list frees them, the registry only knows them.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace vell {

class TVellObject;
class TVellControl;

class TVellRegistry {
 public:
  // Serial number for the next registered object (never reused, not even after Clear).
  uint64_t NextSerial() { return next_serial_++; }
  // Appends obj (its serial and name are already set) and indexes its name.
  void Add(TVellObject* obj);
  // Takes obj off the list, the name index and the pending list; returns the list position it
  // had, or -1 when it was not listed.
  int32_t Remove(TVellObject* obj);
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  bool Empty() const { return items_.empty(); }
  TVellObject* Item(int32_t i) const { return items_[static_cast<size_t>(i)]; }
  TVellObject* Last() const { return items_.back(); }
  const std::vector<TVellObject*>& Items() const { return items_; }

  // Name index upkeep: objects enter under their current name (by serial, so the oldest
  // comes first) and leave under the name they had.
  void IndexAdd(TVellObject* obj);
  void IndexRemove(TVellObject* obj, const std::string& name);
  // First object bearing the name (creation order) and not pending deletion.
  TVellObject* FindNamed(const std::string& name) const;
  // The same, among controls only.
  TVellControl* FindControlNamed(const std::string& name) const;
  // prefix followed by the smallest number no object bears.
  std::string UniqueName(const std::string& prefix) const;

  // Deferred deletion.
  void AddPending(TVellObject* obj) { pending_.push_back(obj); }
  int32_t PendingCount() const { return static_cast<int32_t>(pending_.size()); }
  TVellObject* FirstPending() const { return pending_.empty() ? nullptr : pending_.front(); }
  void ClearPending() { pending_.clear(); }

  // Forgets every object (the caller has freed them or is about to).
  void Clear();

 private:
  std::vector<TVellObject*> items_;
  std::unordered_map<std::string, std::vector<TVellObject*>> names_;
  std::vector<TVellObject*> pending_;
  // Every "object<n>" with n below this is taken (automatic names are found without a scan).
  mutable int64_t object_hint_ = 0;
  uint64_t next_serial_ = 1;
};

}  // namespace vell
