// The notices of the main window: warnings shown for a few seconds in a small panel at the
// bottom of the game panel, over the game's picture but never in it (the game's own picture,
// which screenshots take, stays as the game drew it). The game goes on meanwhile.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "platform/platform.h"

namespace vell {

class TNoticePanel {
 public:
  static constexpr int kLineHeight = 16;
  static constexpr int kMaxLines = 3;
  static constexpr uint32_t kShowMs = 8000;

  // A notice (Shift-JIS, one line) shown from now; the oldest goes beyond kMaxLines.
  void Add(const std::string& sjis, uint32_t now);
  // Drops the notices shown for kShowMs; true when one went.
  bool Expire(uint32_t now);
  bool Empty() const { return lines_.empty(); }
  // The panel in an area of the given size: full width, at its bottom (empty when nothing shows).
  platform::Rect Bounds(int width, int height) const;
  // Draws the panel over the area's bottom rows: a dark band with light text. The pixels
  // under it must be the game's picture (the band is blended over them).
  void Draw(uint32_t* pixels, int pitch_bytes, int width, int height, platform::IGlyphRasteriser* glyphs) const;

 private:
  struct Line {
    std::string text;
    uint32_t since;
  };
  std::deque<Line> lines_;
};

}  // namespace vell
