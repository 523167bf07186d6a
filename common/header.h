// Stream primitives every file format of the system is written with (little-endian), and
// the small shared containers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "common/rects.h"

namespace vell {

// The 80-bit extended float of the stored formats. long double is that type on x86; elsewhere
// values are converted to and from the 10-byte layout.
using Extended = long double;

void ExtendedToBytes(Extended value, uint8_t out[10]);
Extended BytesToExtended(const uint8_t in[10]);

// A signed 32-bit byte count, then the bytes (no terminator).
void WriteString(TStream& s, const std::string& value);
// Reads the count and that many bytes. A negative count gives the empty string; a count larger
// than what the stream has left raises EReadError without allocating it.
std::string ReadString(TStream& s);
void WriteInt(TStream& s, int32_t value);
int32_t ReadInt(TStream& s);
void WriteByte(TStream& s, uint8_t value);
uint8_t ReadByte(TStream& s);
void WriteBool(TStream& s, bool value);
bool ReadBool(TStream& s);
void WriteInt64(TStream& s, int64_t value);
int64_t ReadInt64(TStream& s);
void WriteExtended(TStream& s, Extended value);  // exactly 10 bytes
Extended ReadExtended(TStream& s);

// copy-stream: size 0 copies the whole source from position 0. Returns the bytes copied.
int64_t CopyStream(TStream& dest, TStream& src, int64_t size);

// ---- Shared containers

// A list that owns its objects: deleting a slot or clearing frees them (first to last).
template <class T>
class TObjList {
 public:
  TObjList() = default;
  TObjList(const TObjList&) = delete;
  TObjList& operator=(const TObjList&) = delete;
  TObjList(TObjList&&) = default;
  TObjList& operator=(TObjList&&) = default;
  ~TObjList() { Clear(); }

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // nullptr outside 0..Count-1.
  T* Item(int32_t i) const {
    return (i >= 0 && i < Count()) ? items_[static_cast<size_t>(i)].get() : nullptr;
  }
  T* operator[](int32_t i) const { return Item(i); }
  T* Add(std::unique_ptr<T> item) {
    items_.push_back(std::move(item));
    return items_.back().get();
  }
  T* Insert(int32_t index, std::unique_ptr<T> item) {
    index = std::clamp<int32_t>(index, 0, Count());
    auto it = items_.insert(items_.begin() + index, std::move(item));
    return it->get();
  }
  void Delete(int32_t index) {
    if (index < 0 || index >= Count()) return;
    items_.erase(items_.begin() + index);
  }
  std::unique_ptr<T> Extract(int32_t index) {
    if (index < 0 || index >= Count()) return nullptr;
    std::unique_ptr<T> p = std::move(items_[static_cast<size_t>(index)]);
    items_.erase(items_.begin() + index);
    return p;
  }
  int32_t IndexOf(const T* item) const {
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i].get() == item) return static_cast<int32_t>(i);
    return -1;
  }
  void Move(int32_t from, int32_t to) {
    if (from < 0 || from >= Count() || to < 0 || to >= Count() || from == to) return;
    std::unique_ptr<T> p = std::move(items_[static_cast<size_t>(from)]);
    items_.erase(items_.begin() + from);
    items_.insert(items_.begin() + to, std::move(p));
  }
  void Clear() {
    for (auto& p : items_) p.reset();
    items_.clear();
  }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<std::unique_ptr<T>> items_;
};

// A list of 32-bit integers.
class TIntList {
 public:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // Raises "Error:TIntList.GetInt" outside 0..Count-1.
  int32_t Get(int32_t index) const;
  // Grows the list with zeros up to the index; raises "Error:TIntList.SetInt" for a negative one.
  void Set(int32_t index, int32_t value);
  int32_t Add(int32_t value);
  int32_t IndexOf(int32_t value) const;
  void Delete(int32_t index);
  void Clear() { items_.clear(); }
  const std::vector<int32_t>& Items() const { return items_; }

 private:
  std::vector<int32_t> items_;
};

// A list of extended floats.
class TExtendedList {
 public:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  int32_t Add(Extended value);
  // 0 outside the list.
  Extended Get(int32_t index) const;
  void Clear() { items_.clear(); }
  // Ascending (a<b first); descending inverts the comparison. Values that compare equal
  // (including NaN against anything) keep their order.
  void Sort(bool descending);

 private:
  std::vector<Extended> items_;
};

// A growable array of 32-bit integers.
class TIntArray {
 public:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  void Add(int32_t value) { items_.push_back(value); }
  // 0 outside the array (never reads past it).
  int32_t Get(int32_t index) const {
    return (index >= 0 && index < Count()) ? items_[static_cast<size_t>(index)] : 0;
  }
  void Set(int32_t index, int32_t value) {
    if (index >= 0 && index < Count()) items_[static_cast<size_t>(index)] = value;
  }
  void Clear() { items_.clear(); }
  const int32_t* Data() const { return items_.data(); }

 private:
  std::vector<int32_t> items_;
};

// A string list filled by splitting one string at a separator (tab unless changed).
class TTabStrings {
 public:
  char Separator = '\t';
  // Auxiliary counter for the list's users; Clear resets it.
  int32_t Counter = 0;

  // Splits s; a Shift-JIS trail byte equal to the separator never splits, and a trailing
  // separator adds no empty element.
  void SetText(const std::string& s);
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // The empty string outside the list.
  std::string Get(int32_t index) const;
  void Add(const std::string& s) { items_.push_back(s); }
  void Clear() {
    items_.clear();
    Counter = 0;
  }
  const std::vector<std::string>& Items() const { return items_; }

 private:
  std::vector<std::string> items_;
};


// Dirty rectangles: what is added merges into a small set of covering rectangles
// (rectangles closer than 20 pixels count as touching).
class TClipList {
 public:
  static constexpr int32_t kNear = 20;
  bool Changed = false;

  void Add(const TRect& r);
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // An empty rectangle outside the list.
  TRect Get(int32_t index) const;
  void Delete(int32_t index);
  void Clear();
  const std::vector<TRect>& Items() const { return items_; }

 private:
  std::vector<TRect> items_;
};

}  // namespace vell
