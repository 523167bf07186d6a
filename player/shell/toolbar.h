// The main window's tool bar: a dock at the top with the buttons "終了" and "画面切替",
// drawn with the platform's glyphs into the window's picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vell {

class TToolBar {
 public:
  static constexpr int kButtonWidth = 67;
  static constexpr int kButtonHeight = 18;
  static constexpr int kDockHeight = kButtonHeight + 4;
  enum Button { kNone = -1, kQuit = 0, kScreen = 1 };

  // Draws the dock over the top rows of a 32-bit picture of the given width.
  void Draw(uint32_t* pixels, int pitch_bytes, int width, platform::IGlyphRasteriser* glyphs);
  // The button under a point of the dock, or kNone.
  Button HitTest(int x, int y) const;
  // Pointer feedback; true when the look changed (the dock must be drawn again).
  bool SetHot(Button b);
  bool SetPressed(Button b);
  Button Pressed() const { return pressed_; }

 private:
  void DrawText(uint32_t* pixels, int pitch_bytes, int width, int left, int top, int cell_w, int cell_h,
                const std::string& sjis, platform::IGlyphRasteriser* glyphs);
  Button hot_ = kNone;
  Button pressed_ = kNone;
};

}  // namespace vell
