// Float-to-integer conversion that is defined for every input.
#pragma once

#include <cmath>
#include <limits>
#include <type_traits>

namespace vell {

// Converts v to I as static_cast does (truncating toward zero) when the result fits; NaN
// gives 0 and values beyond I's range give its nearest end. A plain cast of such values is
// undefined (on x86 a huge positive position comes out as INT_MIN). Round first where the
// caller rounds: SaturateCast<int32_t>(std::round(x)) in place of lround.
template <class I, class F>
I SaturateCast(F v) {
  static_assert(std::is_integral_v<I> && std::is_floating_point_v<F>);
  using L = std::numeric_limits<I>;
  if (std::isnan(v)) return 0;
  // Both ends are powers of two (or 0), so exact in every floating type.
  constexpr F kLow = static_cast<F>(L::min());
  constexpr F kHigh = static_cast<F>(L::max() / 2 + 1) * 2;  // one past the largest
  if (v <= kLow) return L::min();
  if (v >= kHigh) return L::max();
  return static_cast<I>(v);
}

}  // namespace vell
