/*
 * Provides Shift-JIS-aware ASCII case folding for names, and keeps named items findable through a
 * table of 256 doubly linked chains. ComputeKey turns a lowered name into a bucket and a 32-bit
 * key. LinkIntoBucket pushes an item at its chain's head, Unlink splices it out, and FindByName
 * walks one chain, checking key and length before the full AnsiSameText compare. The collection
 * owns its items in a vector and caches each item's position, so Extract and Move rewrite those
 * cached positions.
 */
#include "common/hash.h"

#include <algorithm>
#include <cstring>

namespace vell {

// Skips the trail byte of each double-byte character, so a trail byte equal to '\\' never counts.
// A lead byte in the last position is read as a single byte.
int64_t SjisLastBackslash(const std::string& s) {
  int64_t last = -1;
  for (size_t i = 0; i < s.size(); ++i) {
    if (IsSjisLeadByte(static_cast<uint8_t>(s[i])) && i + 1 < s.size()) {
      ++i;
      continue;
    }
    if (s[i] == '\\') last = static_cast<int64_t>(i);
  }
  return last;
}

namespace {

inline uint8_t LowerAscii(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c; }

// bucket picks the chain (0..255); key rejects most chain neighbours before any text compare.
struct NameKey {
  int32_t bucket;
  uint32_t key;
};

// One pass over the name: the bucket and a hash of the whole lowered name.
NameKey ComputeKey(std::string_view name) {
  const auto* p = reinterpret_cast<const uint8_t*>(name.data());
  const size_t n = name.size();
  uint32_t key = 2166136261u;
  uint8_t first = 0, before_last = 0;
  // FNV-1a over the bytes. Single bytes are lowered first, but both bytes of a double-byte
  // character go in raw, matching how AnsiSameText treats trail bytes.
  for (size_t i = 0; i < n;) {
    uint8_t c = p[i];
    if (IsSjisLeadByte(c) && i + 1 < n) {
      key = (key ^ c) * 16777619u;
      key = (key ^ p[i + 1]) * 16777619u;
      if (i == 0) first = c;
      // before_last is the byte at position n-2 whatever its role: the lead here, or, in the next
      // line, the trail when the pair ends one byte early.
      if (i == n - 2) before_last = c;
      if (i + 1 == n - 2) before_last = p[i + 1];
      i += 2;
    } else {
      c = LowerAscii(c);
      key = (key ^ c) * 16777619u;
      if (i == 0) first = c;
      if (i == n - 2) before_last = c;
      ++i;
    }
  }
  // Example: "Ab" has n=2 and first=before_last='a' (97), so h=32+97+97=226 and the bucket is 226.
  // A one-byte name always gets bucket 16 and the empty name bucket 0.
  uint32_t h = static_cast<uint32_t>(n) * 16u;
  if (n >= 2) h += static_cast<uint32_t>(before_last) + first;
  return {static_cast<int32_t>(h & 255u), key};
}

}  // namespace

void AnsiLowerCaseInPlace(std::string& s) {
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    auto c = static_cast<uint8_t>(s[i]);
    if (IsSjisLeadByte(c) && i + 1 < n) {
      i += 2;
    } else {
      s[i] = static_cast<char>(LowerAscii(c));
      ++i;
    }
  }
}

std::string AnsiLowerCase(std::string_view s) {
  std::string r(s);
  AnsiLowerCaseInPlace(r);
  return r;
}

int AnsiCompareText(std::string_view a, std::string_view b) {
  const auto* pa = reinterpret_cast<const uint8_t*>(a.data());
  const auto* pb = reinterpret_cast<const uint8_t*>(b.data());
  const size_t n = std::min(a.size(), b.size());
  // Both strings are walked in step; while they agree the character boundaries agree too.
  bool trail = false;
  for (size_t i = 0; i < n; ++i) {
    uint8_t ca = pa[i], cb = pb[i];
    if (trail) {
      trail = false;
      if (ca != cb) return ca < cb ? -1 : 1;
      continue;
    }
    // A lead counts only when its trail byte exists in that string; the byte after two agreeing
    // leads is compared raw through trail.
    bool lead_a = IsSjisLeadByte(ca) && i + 1 < a.size();
    bool lead_b = IsSjisLeadByte(cb) && i + 1 < b.size();
    if (!lead_a) ca = LowerAscii(ca);
    if (!lead_b) cb = LowerAscii(cb);
    if (ca != cb) return ca < cb ? -1 : 1;
    trail = lead_a && lead_b;
    if (lead_a != lead_b) {
      // Same byte but one is a lead at the end of its string: the shorter one ends next.
      break;
    }
  }
  // All compared bytes agreed, so the shorter string orders first: "ab" < "ABc".
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool AnsiSameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto* pa = reinterpret_cast<const uint8_t*>(a.data());
  const auto* pb = reinterpret_cast<const uint8_t*>(b.data());
  const size_t n = a.size();
  for (size_t i = 0; i < n;) {
    uint8_t ca = pa[i], cb = pb[i];
    if (ca == cb) {
      // Equal bytes: equal character kinds, since the lengths match.
      if (IsSjisLeadByte(ca) && i + 1 < n) {
        if (pa[i + 1] != pb[i + 1]) return false;
        i += 2;
      } else {
        ++i;
      }
      continue;
    }
    // Differing bytes can only match as ASCII letters of different case.
    if (LowerAscii(ca) != LowerAscii(cb)) return false;
    ++i;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------

THashCollectionItem::~THashCollectionItem() { Unlink(); }

void THashCollectionItem::SetName(const std::string& name) {
  // The compare is bytewise, so a change of case alone still stores the name and re-links the
  // item.
  if (name.size() == name_.size() && name == name_) return;
  name_ = name;
  if (collection_ != nullptr) {
    Unlink();
    LinkIntoBucket();
  }
}

std::string THashCollectionItem::DisplayName() const { return name_.empty() ? DefaultDisplayName() : name_; }

std::string THashCollectionItem::DefaultDisplayName() const { return std::string(); }

void THashCollectionItem::Assign(const THashCollectionItem& source) { SetName(source.name_); }

// next_ is set only when the chain has a head, so the item must arrive with next_ clear, as
// Unlink, Clear and construction leave it.
void THashCollectionItem::LinkIntoBucket() {
  if (collection_ == nullptr) return;
  NameKey k = ComputeKey(name_);
  bucket_ = k.bucket;
  key_ = k.key;
  THashCollectionItem*& head = collection_->buckets_[bucket_];
  if (head != nullptr) {
    head->prev_ = this;
    next_ = head;
  }
  prev_ = nullptr;
  head = this;
}

// A null prev_ means the item heads its chain, but only while bucket_ and collection_ are set.
// Clear resets bucket_, so the destructor's Unlink leaves the table alone.
void THashCollectionItem::Unlink() {
  if (prev_ != nullptr) {
    prev_->next_ = next_;
    if (next_ != nullptr) next_->prev_ = prev_;
  } else if (bucket_ != -1 && collection_ != nullptr) {
    collection_->buckets_[bucket_] = next_;
    if (next_ != nullptr) next_->prev_ = nullptr;
  }
  prev_ = nullptr;
  next_ = nullptr;
  bucket_ = -1;
}

// ---------------------------------------------------------------------------------------------

THashCollection::~THashCollection() { Clear(); }

THashCollectionItem* THashCollection::Item(int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

std::unique_ptr<THashCollectionItem> THashCollection::CreateItem() { return std::make_unique<THashCollectionItem>(); }

// index_ takes Count() before the push, which is the slot the item then fills; linking comes last,
// under the current name.
THashCollectionItem* THashCollection::Add(std::unique_ptr<THashCollectionItem> item) {
  THashCollectionItem* p = item.get();
  if (p == nullptr) return nullptr;
  if (p->collection_ != nullptr) p->Unlink();
  p->collection_ = this;
  p->index_ = Count();
  items_.push_back(std::move(item));
  p->LinkIntoBucket();
  return p;
}

THashCollectionItem* THashCollection::AddNamed(const std::string& name) {
  THashCollectionItem* p = Add(CreateItem());
  p->SetName(name);
  // SetName skips re-linking when the new item already had this name (the empty name).
  if (p->bucket_ == -1) p->LinkIntoBucket();
  return p;
}

// Unlink must run while collection_ is still set, because a head item needs it to replace the
// bucket head.
std::unique_ptr<THashCollectionItem> THashCollection::Extract(int32_t index) {
  if (index < 0 || index >= Count()) return nullptr;
  for (size_t i = static_cast<size_t>(index) + 1; i < items_.size(); ++i) --items_[i]->index_;
  std::unique_ptr<THashCollectionItem> item = std::move(items_[static_cast<size_t>(index)]);
  items_.erase(items_.begin() + index);
  item->Unlink();
  item->collection_ = nullptr;
  item->index_ = -1;
  return item;
}

void THashCollection::Delete(int32_t index) { Extract(index).reset(); }

void THashCollection::Renumber(int32_t from, int32_t to) {
  for (int32_t i = from; i <= to; ++i) items_[static_cast<size_t>(i)]->index_ = i;
}

// Example: moving 1 to 3 turns [a,b,c,d] into [a,c,d,b] and renumbers slots 1..3. The chains link
// by pointer and stay unchanged.
void THashCollection::Move(int32_t from, int32_t to) {
  if (from < 0 || from >= Count() || to < 0 || to >= Count() || from == to) return;
  auto first = items_.begin();
  if (from < to) {
    std::rotate(first + from, first + from + 1, first + to + 1);
    Renumber(from, to);
  } else {
    std::rotate(first + to, first + from, first + from + 1);
    Renumber(to, from);
  }
}

void THashCollection::Clear() {
  // Detach every item first so their destructors need not touch the chains.
  for (auto& item : items_) {
    item->collection_ = nullptr;
    item->prev_ = item->next_ = nullptr;
    item->bucket_ = -1;
  }
  items_.clear();
  std::fill(std::begin(buckets_), std::end(buckets_), nullptr);
}

int32_t THashCollection::FindByName(std::string_view name) const {
  NameKey k = ComputeKey(name);
  // Chains are filled at the head, so among duplicate names the most recently linked item is
  // found.
  for (const THashCollectionItem* p = buckets_[k.bucket]; p != nullptr; p = p->next_) {
    if (p->key_ == k.key && p->name_.size() == name.size() && AnsiSameText(p->name_, name)) return p->index_;
  }
  return -1;
}

int32_t THashCollection::BucketOf(std::string_view name) { return ComputeKey(name).bucket; }

}  // namespace vell
