// Placement of the game picture in a window or on a screen of another size.
#include <algorithm>
#include <cmath>

#include "platform/common/internal.h"

namespace vell::platform::detail {

FitRect FitPicture(int width, int height, int out_width, int out_height) {
  FitRect r;
  if (width <= 0 || height <= 0 || out_width <= 0 || out_height <= 0) return r;
  double fit = std::min(static_cast<double>(out_width) / width, static_cast<double>(out_height) / height);
  int factor = static_cast<int>(std::floor(fit + 1e-9));
  if (factor >= 1 && factor / fit >= 0.85) {
    r.w = width * factor;
    r.h = height * factor;
    r.integer = true;
  } else {
    // Smooth: one side fills the output exactly, the other keeps the aspect.
    if (static_cast<double>(out_width) / width <= static_cast<double>(out_height) / height) {
      r.w = out_width;
      r.h = std::max(1, static_cast<int>(std::lround(static_cast<double>(height) * out_width / width)));
    } else {
      r.h = out_height;
      r.w = std::max(1, static_cast<int>(std::lround(static_cast<double>(width) * out_height / height)));
    }
    r.integer = false;
  }
  r.x = (out_width - r.w) / 2;
  r.y = (out_height - r.h) / 2;
  return r;
}

}  // namespace vell::platform::detail
