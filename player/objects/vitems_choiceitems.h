// The items of a choice object as the item system functions reach them (check, enabled,
// visible, group, index by text). Free of the drawing surfaces so the variables' side can use it.
#pragma once

#include <cstdint>
#include <string>

namespace vell {

class IVellItemOwner {
 public:
  enum TItemFlag { ifChecked, ifEnabled, ifVisible };
  virtual ~IVellItemOwner() = default;
  virtual int32_t ItemCount() const = 0;
  // The index of an item named by a string that is not a number (-1: no such item).
  virtual int32_t ItemByName(const std::string& name) const {
    (void)name;
    return -1;
  }
  virtual bool ItemFlag(int32_t index, TItemFlag flag) const = 0;
  virtual void SetItemFlag(int32_t index, TItemFlag flag, bool on) = 0;
  virtual int32_t ItemGroup(int32_t index) const {
    (void)index;
    return 0;
  }
  // The index of the first item whose trimmed text equals text, -1 when none.
  virtual int32_t IndexOfText(const std::string& text) const = 0;
};

}  // namespace vell
