// Placement of the game picture in a window or on a screen of another size.
#include <algorithm>
#include <cmath>

#include "platform/common/internal.h"

namespace vell::platform::detail {

// Any size of zero or less returns the default rectangle; otherwise w and h are the picture's size
// on the output and x and y centre it.
FitRect FitPicture(int width, int height, int out_width, int out_height, ScaleMode mode) {
  FitRect r;
  if (width <= 0 || height <= 0 || out_width <= 0 || out_height <= 0) return r;
  if (mode == ScaleMode::Stretch) {
    r.w = out_width;
    r.h = out_height;
    // integer is true only when the stretch is one whole factor on both sides: 640x480 into
    // 1280x960 is true, into 1280x1024 false.
    r.integer = out_width % width == 0 && out_height % height == 0 && out_width / width == out_height / height;
    return r;
  }
  double fit = std::min(static_cast<double>(out_width) / width, static_cast<double>(out_height) / height);
  // The small epsilon keeps a ratio such as 2.9999999 from flooring to 2.
  int factor = static_cast<int>(std::floor(fit + 1e-9));
  // Aspect takes whole steps only where they fill the output exactly along one side.
  const double keep = mode == ScaleMode::Integer ? 0.85 : 1.0 - 1e-9;
  // Integer mode takes a whole factor covering at least 85% of the fit: 640x480 in 1920x1000 gives
  // fit 2.083 and factor 2, ratio 0.96, so 1280x960; Aspect needs a ratio of about 1.
  if (factor >= 1 && factor / fit >= keep) {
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
  // An odd leftover is rounded down, so the extra pixel falls to the right or below.
  r.x = (out_width - r.w) / 2;
  r.y = (out_height - r.h) / 2;
  return r;
}

}  // namespace vell::platform::detail

namespace vell::platform::detail {

CursorImage ScaleCursor(const CursorImage& image, double factor) {
  if (!(factor > 0) || image.width <= 0 || image.height <= 0 ||
      image.rgba.size() < static_cast<size_t>(image.width) * image.height * 4)
    return image;
  // The scale is capped at 8.
  factor = std::min(factor, 8.0);
  CursorImage out;
  out.width = std::max(1, static_cast<int>(std::lround(image.width * factor)));
  out.height = std::max(1, static_cast<int>(std::lround(image.height * factor)));
  // The hot spot is scaled, truncated and kept inside the new picture.
  out.hot_x = std::min(out.width - 1, static_cast<int>(image.hot_x * factor));
  out.hot_y = std::min(out.height - 1, static_cast<int>(image.hot_y * factor));
  out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y) {
    // Nearest neighbour: each output pixel copies the source pixel at the same proportional place,
    // with 64-bit products against overflow.
    const int sy = std::min(image.height - 1, static_cast<int>(y * static_cast<int64_t>(image.height) / out.height));
    for (int x = 0; x < out.width; ++x) {
      const int sx = std::min(image.width - 1, static_cast<int>(x * static_cast<int64_t>(image.width) / out.width));
      const size_t from = (static_cast<size_t>(sy) * image.width + sx) * 4;
      const size_t to = (static_cast<size_t>(y) * out.width + x) * 4;
      for (int k = 0; k < 4; ++k) out.rgba[to + k] = image.rgba[from + k];
    }
  }
  return out;
}

}  // namespace vell::platform::detail
