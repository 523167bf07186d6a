// The screen manager's presentation: the display-mode list and the chosen full-screen mode,
// the drawing surface the base screens compose into, and present(), which hands the changed
// rectangles of the composed screen to the window as a 32-bit picture.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/dibx.h"
#include "player/core/gamehooks.h"

namespace vell {

struct TDisplayModeRec {
  int32_t Width = 0, Height = 0, Bits = 0, Rate = 0;
};

class TScreenManager {
 public:
  // w, h: the game screen; fs_w, fs_h: the wanted full-screen size; desktop_bits: the
  // desktop's depth (24 when unknown); desktop_555: a 16-bit desktop with 5-5-5 masks.
  TScreenManager(int32_t w, int32_t h, int32_t fs_w, int32_t fs_h, int32_t desktop_bits = 32, bool desktop_555 = false);

  // Lists the modes at least the screen's size and 16 bits deep, and chooses the full-screen
  // mode among them.
  void SetModes(const std::vector<TDisplayModeRec>& all);
  const std::vector<TDisplayModeRec>& Modes() const { return modes_; }
  int32_t ChosenMode() const { return chosen_; }
  int32_t CurrentMode() const { return current_; }
  bool FullScreen() const { return full_screen_; }
  // -1 windowed, else an index into the list. An index out of range falls back to the window.
  void SelectMode(int32_t index, bool mode_555 = false);
  // Makes a listed mode the full-screen mode, taking it at once when full screen is shown.
  // False (nothing changed) for an index outside the list.
  bool ChooseMode(int32_t index);
  void Release();

  TCustomDIBX& Surface() { return *surface_; }
  int32_t BitCount() const { return surface_->BitCount(); }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }

  // Copies the rectangles to show into the target (0x00RRGGBB) and lists them there: the
  // whole screen stretched when zoom is not a multiple of 100, else the transition rectangle
  // when it is not empty, else each dirty rectangle (scaled by zoom / 100). Returns true when
  // something was copied.
  bool Present(const std::vector<TRect>& dirty, const TRect& transition, int32_t zoom, TFrameTarget& target);

  // Copies the part of the composed screen under a rectangle of the presented picture (display
  // coordinates) into the target again and lists it there: what a movie window covered.
  void Uncover(const TRect& display_rect, int32_t zoom, TFrameTarget& target);

  // Depth rules of the drawing surface.
  static int32_t WindowedDepth(int32_t desktop_bits, bool desktop_555);
  static int32_t FullScreenDepth(int32_t mode_bits, bool mode_555);

  int32_t FrameCount = 0;

 private:
  void CopyRect(const TRect& r, TFrameTarget& target, int32_t zoom);
  int32_t width_, height_, fs_width_, fs_height_;
  int32_t desktop_bits_;
  bool desktop_555_;
  std::vector<TDisplayModeRec> modes_;
  int32_t chosen_ = -1;
  int32_t current_ = -2;
  bool full_screen_ = false;
  std::unique_ptr<TDxDIBX> surface_;
};

}  // namespace vell
