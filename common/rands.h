// The scrambling generator of the archive directory, also used for shuffles.
#pragma once

#include <cstdint>
#include <vector>

namespace vell {

class TRkRandom {
 public:
  explicit TRkRandom(int32_t seed) : seed_(static_cast<uint32_t>(seed)) {}

  // state := state * 5 + seed (mod 2^32); returns the new state.
  int32_t Next() {
    state_ = state_ * 5u + seed_;
    return static_cast<int32_t>(state_);
  }
  // Fills the draw list with 0..n-1.
  void ShuffleInit(int32_t n);
  // Removes and returns a random element of the draw list; -1 when the list is empty.
  int32_t ShuffleDraw();
  int32_t ShuffleLeft() const { return static_cast<int32_t>(list_.size()); }

  uint32_t State() const { return state_; }
  int32_t Seed() const { return static_cast<int32_t>(seed_); }

 private:
  uint32_t seed_;
  uint32_t state_ = 0;
  std::vector<int32_t> list_;
};

}  // namespace vell
