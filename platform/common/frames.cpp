/*
 * Copies the changed rectangles of a caller's picture, whose rows lie pitch bytes apart, into a
 * tightly packed width-wide frame, clipping each rectangle to the frame and returning the clipped
 * rectangles actually copied.
 */
#include <algorithm>
#include <cstring>

#include "platform/common/internal.h"

namespace vell::platform::detail {

std::vector<Rect> CopyDirtyRects(std::vector<uint32_t>& frame, int width, int height, const uint32_t* pixels,
                                 int pitch, const std::vector<Rect>& dirty) {
  std::vector<Rect> copied;
  if (!pixels || width <= 0 || height <= 0) return copied;
  std::vector<Rect> rects = dirty;
  if (rects.empty()) rects.push_back(Rect{0, 0, width, height});
  for (Rect r : rects) {
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, width);
    r.bottom = std::min(r.bottom, height);
    if (r.Empty()) continue;
    for (int y = r.top; y < r.bottom; ++y) {
      // Pitch counts bytes, not pixels, so the row is found by byte arithmetic: with pitch 2560
      // and y 3, src starts 7680 bytes in.
      const uint32_t* src =
          reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(pixels) + static_cast<ptrdiff_t>(pitch) * y);
      std::memcpy(&frame[static_cast<size_t>(y) * width + r.left], src + r.left, sizeof(uint32_t) * r.Width());
    }
    copied.push_back(r);
  }
  return copied;
}

}  // namespace vell::platform::detail
