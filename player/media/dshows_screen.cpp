/*
 * Keeps the game's drawing surface at a depth that matches the shown mode, and copies its changed
 * parts into the window's 32-bit picture. The constructor sizes the surface for the window.
 * SetModes filters the display modes, picks the full-screen one, then falls back to windowed
 * through SelectMode, which rebuilds the surface only when the depth changes. Present decides what
 * to copy, and CopyRect converts 15-, 16- or 32-bit rows to 0x00RRGGBB, scaling by zoom percent
 * and adding each copied rectangle to the target's dirty list.
 */
#include "player/media/dshows_screen.h"

#include <algorithm>
#include <cstring>

namespace vell {

// The screen size is clamped to 1..kMaxSide. A desktop depth of 0 or less counts as 24, which
// gives a 32-bit surface.
TScreenManager::TScreenManager(int32_t w, int32_t h, int32_t fs_w, int32_t fs_h, int32_t desktop_bits, bool desktop_555)
    : width_(std::clamp(w, 1, TDIBX::kMaxSide)),
      height_(std::clamp(h, 1, TDIBX::kMaxSide)),
      fs_width_(fs_w),
      fs_height_(fs_h),
      desktop_bits_(desktop_bits > 0 ? desktop_bits : 24),
      desktop_555_(desktop_555) {
  surface_ = std::make_unique<TDxDIBX>(width_, height_, WindowedDepth(desktop_bits_, desktop_555_));
}

// A 5-5-5 16-bit desktop gives 15. Any depth above 16 (24 or 32) gives 32. Everything else, 8-bit
// included, gives 16.
int32_t TScreenManager::WindowedDepth(int32_t desktop_bits, bool desktop_555) {
  if (desktop_bits == 16 && desktop_555) return 15;
  if (desktop_bits > 16) return 32;
  return 16;
}

// For example: an 8-bit mode gives 15, 16 with 5-5-5 masks gives 15, plain 16 gives 16, and 24 or
// 32 gives 32.
int32_t TScreenManager::FullScreenDepth(int32_t mode_bits, bool mode_555) {
  if (mode_bits < 16 || (mode_bits == 16 && mode_555)) return 15;
  if (mode_bits == 16) return 16;
  return 32;
}

// The first listed mode is chosen at first. A later mode replaces it only if it has the wanted
// size and the chosen one lacks it, or matches the desktop depth where the chosen one doesn't, or
// both match and it has a lower rate. Wanted 800x600 on a 32-bit desktop, with modes 1024x768x32,
// 800x600x16@60, 800x600x32@75, 800x600x32@60: the choice moves to index 1, then 2, then 3.
void TScreenManager::SetModes(const std::vector<TDisplayModeRec>& all) {
  modes_.clear();
  chosen_ = -1;
  for (const TDisplayModeRec& m : all) {
    if (m.Width < width_ || m.Height < height_ || m.Bits < 16) continue;
    modes_.push_back(m);
    int32_t i = static_cast<int32_t>(modes_.size()) - 1;
    if (chosen_ < 0) {
      chosen_ = i;
      continue;
    }
    const TDisplayModeRec& c = modes_[static_cast<size_t>(chosen_)];
    bool later_wanted = m.Width == fs_width_ && m.Height == fs_height_;
    bool chosen_wanted = c.Width == fs_width_ && c.Height == fs_height_;
    if (!later_wanted) continue;
    bool later_desk = m.Bits == desktop_bits_, chosen_desk = c.Bits == desktop_bits_;
    if (!chosen_wanted || (later_desk && !chosen_desk) || (later_desk && chosen_desk && m.Rate < c.Rate)) chosen_ = i;
  }
  SelectMode(-1);
}

void TScreenManager::SelectMode(int32_t index, bool mode_555) {
  // An index equal to the current one returns at once. Release sets current_ to -2, so the next
  // selection always runs.
  if (index >= static_cast<int32_t>(modes_.size()) || index < -1) index = -1;
  if (index == current_) return;
  int32_t bits;
  if (index < 0) {
    bits = WindowedDepth(desktop_bits_, desktop_555_);
    full_screen_ = false;
  } else {
    bits = FullScreenDepth(modes_[static_cast<size_t>(index)].Bits, mode_555);
    full_screen_ = true;
  }
  current_ = index;
  // The surface is resized only when the depth differs.
  if (surface_->BitCount() != bits) surface_->SetSize(width_, height_, bits);
}

bool TScreenManager::ChooseMode(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(modes_.size())) return false;
  chosen_ = index;
  // In windowed mode the choice is only stored, and it takes effect at the next SelectMode(index).
  if (full_screen_) SelectMode(index);
  return true;
}

void TScreenManager::Release() { current_ = -2; }

void TScreenManager::CopyRect(const TRect& rect, TFrameTarget& target, int32_t zoom) {
  // The rectangle is clipped to the screen first.
  TRect r{std::max(rect.Left, 0), std::max(rect.Top, 0), std::min(rect.Right, width_), std::min(rect.Bottom, height_)};
  if (r.Right <= r.Left || r.Bottom <= r.Top) return;
  TCustomDIBX& s = *surface_;
  const int bits = s.BitCount();
  const bool scaled = zoom != 100;
  TRect d = r;
  // Left and top round down and right and bottom round up, so partly covered pixels are drawn. At
  // zoom 150, source columns 1..3 give destination 1..5, because (3*150+99)/100 = 5.
  if (scaled) d = TRect{r.Left * zoom / 100, r.Top * zoom / 100, (r.Right * zoom + 99) / 100, (r.Bottom * zoom + 99) / 100};
  d.Right = std::min(d.Right, target.width);
  d.Bottom = std::min(d.Bottom, target.height);
  if (d.Right <= d.Left || d.Bottom <= d.Top) return;
  auto* base = reinterpret_cast<uint8_t*>(target.pixels);
  for (int32_t y = d.Top; y < d.Bottom; ++y) {
    auto* out = reinterpret_cast<uint32_t*>(base + static_cast<ptrdiff_t>(y) * target.pitch);
    // Each row takes the nearest source row: at zoom 200, y = 5 reads row 2, clamped to the last
    // row.
    int32_t sy = scaled ? std::min(y * 100 / zoom, height_ - 1) : y;
    const uint8_t* row = s.Lock(0, sy);
    // A row that can't be locked is skipped, but Unlock still follows every Lock.
    if (!row) {
      s.Unlock();
      continue;
    }
    // Fast path for an unscaled 32-bit row: the whole span is copied raw.
    if (bits == 32 && !scaled) {
      std::memcpy(out + d.Left, row + static_cast<size_t>(d.Left) * 4, static_cast<size_t>(d.Width()) * 4);
    } else {
      for (int32_t x = d.Left; x < d.Right; ++x) {
        int32_t sx = scaled ? std::min(x * 100 / zoom, width_ - 1) : x;
        uint32_t v;
        if (bits == 32) {
          std::memcpy(&v, row + static_cast<size_t>(sx) * 4, 4);
          v &= 0xFFFFFF;
        } else {
          uint16_t p;
          std::memcpy(&p, row + static_cast<size_t>(sx) * 2, 2);
          uint32_t rr, gg, bb;
          if (bits == 15) {
            rr = (p >> 10) & 31; gg = (p >> 5) & 31; bb = p & 31;
            // Each 5-bit channel widens to 8 bits by repeating its top bits, so 31 becomes 255 and
            // 16 becomes 132.
            rr = rr << 3 | rr >> 2; gg = gg << 3 | gg >> 2; bb = bb << 3 | bb >> 2;
          } else {
            rr = (p >> 11) & 31; gg = (p >> 5) & 63; bb = p & 31;
            // Green has 6 bits here: 63 becomes 255.
            rr = rr << 3 | rr >> 2; gg = gg << 2 | gg >> 4; bb = bb << 3 | bb >> 2;
          }
          v = rr << 16 | gg << 8 | bb;
        }
        out[x] = v;
      }
    }
    s.Unlock();
  }
  // The destination rectangle is listed even if some of its rows were skipped.
  target.dirty.push_back(platform::Rect{d.Left, d.Top, d.Right, d.Bottom});
}

void TScreenManager::Uncover(const TRect& d, int32_t zoom, TFrameTarget& target) {
  if (zoom <= 0) return;
  // Display coordinates map back to screen coordinates in 64-bit. Left and top round down and
  // right and bottom round up: at zoom 150, display 10..20 becomes 6..14, because (2000+149)/150 =
  // 14.
  auto down = [zoom](int32_t v) { return static_cast<int32_t>(int64_t(v) * 100 / zoom); };
  auto up = [zoom](int32_t v) { return static_cast<int32_t>((int64_t(v) * 100 + zoom - 1) / zoom); };
  CopyRect(TRect{down(d.Left), down(d.Top), up(d.Right), up(d.Bottom)}, target, zoom);
}

bool TScreenManager::Present(const std::vector<TRect>& dirty, const TRect& transition, int32_t zoom, TFrameTarget& target) {
  if (!target.pixels || zoom <= 0) return false;
  size_t before = target.dirty.size();
  // At a zoom that isn't a multiple of 100, the whole screen is copied every frame, whatever is
  // dirty.
  if (zoom % 100 != 0) {
    CopyRect(TRect{0, 0, width_, height_}, target, zoom);
  } else if (transition.Right > transition.Left && transition.Bottom > transition.Top) {
    CopyRect(transition, target, zoom);
  } else {
    for (const TRect& r : dirty) CopyRect(r, target, zoom);
  }
  // Only presents that added a rectangle count toward FrameCount.
  bool copied = target.dirty.size() != before;
  if (copied) ++FrameCount;
  return copied;
}

}  // namespace vell
