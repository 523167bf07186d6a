// Named collections with a fixed 256-bucket index, and the system's DBCS-aware ANSI
// case rules for names.
#pragma once

#include "common/sjis.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vell {


// Position of the last backslash that is a character of its own (never a trail byte), or -1.
int64_t SjisLastBackslash(const std::string& s);

// ANSI lower-casing: ASCII A-Z become a-z; both bytes of a double-byte character are kept
// (a trail byte in 0x41-0x5A stays upper-case). A lead byte at the very end is a single byte.
std::string AnsiLowerCase(std::string_view s);
void AnsiLowerCaseInPlace(std::string& s);
// Case-insensitive equality under the same lowering.
bool AnsiSameText(std::string_view a, std::string_view b);
// Case-insensitive ordering under the same lowering (<0, 0, >0; bytewise on the lowered text).
int AnsiCompareText(std::string_view a, std::string_view b);

class THashCollection;

// An item of a THashCollection: its name links it into one of the 256 bucket chains.
class THashCollectionItem {
 public:
  THashCollectionItem() = default;
  THashCollectionItem(const THashCollectionItem&) = delete;
  THashCollectionItem& operator=(const THashCollectionItem&) = delete;
  virtual ~THashCollectionItem();

  const std::string& Name() const { return name_; }
  // Stores the name and re-links the item when the name differs byte for byte.
  virtual void SetName(const std::string& name);
  // Cached position in the collection (-1 while in none).
  int32_t Index() const { return index_; }
  // Bucket number (-1 while in no bucket).
  int32_t Bucket() const { return bucket_; }
  THashCollection* Collection() const { return collection_; }
  // The name, or DefaultDisplayName() when the name is empty.
  std::string DisplayName() const;
  // Copies the name of the source (through SetName). Derived items copy their fields too.
  virtual void Assign(const THashCollectionItem& source);

 protected:
  virtual std::string DefaultDisplayName() const;
  // Computes the bucket from the name and inserts at the head of that chain.
  virtual void LinkIntoBucket();
  void Unlink();

 private:
  friend class THashCollection;
  THashCollection* collection_ = nullptr;
  int32_t bucket_ = -1;
  int32_t index_ = -1;
  uint32_t key_ = 0;  // hash of the lowered name: a cheap pre-check before the text compare
  std::string name_;
  THashCollectionItem* prev_ = nullptr;
  THashCollectionItem* next_ = nullptr;
};

// Owns its items in insertion order, beside a table of 256 bucket heads.
class THashCollection {
 public:
  static constexpr int kBuckets = 256;

  THashCollection() = default;
  THashCollection(const THashCollection&) = delete;
  THashCollection& operator=(const THashCollection&) = delete;
  virtual ~THashCollection();

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // nullptr outside 0..Count-1.
  THashCollectionItem* Item(int32_t index) const;

  // Appends the item (caching its position) and links it under its current name.
  THashCollectionItem* Add(std::unique_ptr<THashCollectionItem> item);
  // Appends a new item made by CreateItem() and sets its name.
  THashCollectionItem* AddNamed(const std::string& name);
  // Frees the item at index; items after it have their cached position decreased.
  void Delete(int32_t index);
  // Removes the item at index without freeing it.
  std::unique_ptr<THashCollectionItem> Extract(int32_t index);
  // Moves an item to another position, renumbering every item in between.
  void Move(int32_t from, int32_t to);
  void Clear();
  void Reserve(size_t n) { items_.reserve(n); }

  // Position of the first item in the name's chain equal under AnsiSameText, or -1.
  virtual int32_t FindByName(std::string_view name) const;
  THashCollectionItem* Find(std::string_view name) const {
    int32_t i = FindByName(name);
    return i < 0 ? nullptr : items_[i].get();
  }

  // The bucket rule: h = L*16 (+ b[L-2] + b[0] when L >= 2) over the lowered name, AND 255.
  static int32_t BucketOf(std::string_view name);
  THashCollectionItem* BucketHead(int32_t bucket) const { return buckets_[bucket & 255]; }

 protected:
  // Item factory for AddNamed; derived collections return their own item class.
  virtual std::unique_ptr<THashCollectionItem> CreateItem();

 private:
  friend class THashCollectionItem;
  void Renumber(int32_t from, int32_t to);
  std::vector<std::unique_ptr<THashCollectionItem>> items_;
  THashCollectionItem* buckets_[kBuckets] = {};
};

// Typed access for derived collections: THashCollectionOf<TMyItem>.
template <class T>
class THashCollectionOf : public THashCollection {
 public:
  T* Item(int32_t index) const { return static_cast<T*>(THashCollection::Item(index)); }
  T* Add(std::unique_ptr<T> item) { return static_cast<T*>(THashCollection::Add(std::move(item))); }
  T* AddNamed(const std::string& name) { return static_cast<T*>(THashCollection::AddNamed(name)); }
  T* Find(std::string_view name) const { return static_cast<T*>(THashCollection::Find(name)); }

 protected:
  std::unique_ptr<THashCollectionItem> CreateItem() override { return std::make_unique<T>(); }
};

}  // namespace vell
