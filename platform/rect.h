// The platform's rectangle (left/top inclusive, right/bottom exclusive), apart from the
// service interfaces so that game code that only passes rectangles does not include them.
#pragma once

namespace vell::platform {

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool Empty() const { return right <= left || bottom <= top; }
};

}  // namespace vell::platform
