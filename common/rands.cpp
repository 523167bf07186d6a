/*
 * Draws without repetition: ShuffleInit fills a list with 0..n-1, and each ShuffleDraw advances
 * the same state as Next and then removes the element that state indexes.
 */
#include "common/rands.h"

#include <cstddef>

namespace vell {

void TRkRandom::ShuffleInit(int32_t n) {
  list_.clear();
  if (n <= 0) return;
  list_.reserve(static_cast<std::size_t>(n));
  for (int32_t i = 0; i < n; ++i) list_.push_back(i);
}

int32_t TRkRandom::ShuffleDraw() {
  state_ = state_ * 5u + seed_;
  if (list_.empty()) return -1;
  std::size_t index = state_ % static_cast<uint32_t>(list_.size());
  int32_t v = list_[index];
  list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(index));
  return v;
}

}  // namespace vell
