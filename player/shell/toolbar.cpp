/*
 * Paints the window's top dock straight into a 32-bit picture with a row pitch in bytes and tracks
 * which of its two side-by-side buttons the pointer is over and which is held. Draw fills the
 * dock, frames the hovered or held button, and DrawText centres each caption and blends its glyphs
 * in black. HitTest, SetHot and SetPressed feed Draw's state; a true result from either setter
 * means the caller should draw again.
 */
#include "player/shell/toolbar.h"
#include "common/sjis.h"

#include <algorithm>

#include "common/vellbase.h"

namespace vell {
namespace {

// Dock colours: kFace fills the dock and a held button, kHot a hovered one, kLight and kShadow
// make the raised or sunk edges.
constexpr uint32_t kFace = 0xD4D0C8;
constexpr uint32_t kLight = 0xFFFFFF;
constexpr uint32_t kShadow = 0x808080;
constexpr uint32_t kHot = 0xE8E6E0;
constexpr int kBarTop = 2;

// Clamps only the columns to [0, width); callers pass rows that lie inside the picture.
void Fill(uint32_t* px, int pitch, int width, int l, int t, int r, int b, uint32_t c) {
  l = std::max(l, 0);
  r = std::min(r, width);
  for (int y = t; y < b; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(px) + static_cast<size_t>(y) * pitch);
    for (int x = l; x < r; ++x) row[x] = c;
  }
}

// Mixes each of the low three bytes with rounding and leaves the top byte zero; bg 255, fg 0, a
// 128 gives (32385 + 127) / 255 = 127.
uint32_t Blend(uint32_t bg, uint32_t fg, int a /*0-255*/) {
  uint32_t out = 0;
  for (int s = 0; s < 24; s += 8) {
    int b = (bg >> s) & 255, f = (fg >> s) & 255;
    out |= static_cast<uint32_t>((f * a + b * (255 - a) + 127) / 255) << s;
  }
  return out;
}

}  // namespace

// Buttons lie side by side from x = 0, rows 2 to 19; x = 70 falls in the second, so kScreen.
TToolBar::Button TToolBar::HitTest(int x, int y) const {
  if (y < kBarTop || y >= kBarTop + kButtonHeight || x < 0) return kNone;
  if (x < kButtonWidth) return kQuit;
  if (x < 2 * kButtonWidth) return kScreen;
  return kNone;
}

bool TToolBar::SetHot(Button b) {
  if (hot_ == b) return false;
  hot_ = b;
  return true;
}

bool TToolBar::SetPressed(Button b) {
  if (pressed_ == b) return false;
  pressed_ = b;
  return true;
}

void TToolBar::Draw(uint32_t* pixels, int pitch, int width, platform::IGlyphRasteriser* glyphs) {
  Fill(pixels, pitch, width, 0, 0, width, kDockHeight, kFace);
  Fill(pixels, pitch, width, 0, 0, width, 1, kLight);
  Fill(pixels, pitch, width, 0, kDockHeight - 1, width, kDockHeight, kShadow);
  static const std::string* captions[2] = {&SJ("終了"), &SJ("画面切替")};
  for (int i = 0; i < 2; ++i) {
    int l = i * kButtonWidth, t = kBarTop, r = l + kButtonWidth, b = t + kButtonHeight;
    // A held button looks sunk only while the pointer is still over it; kNone (-1) matches neither
    // index.
    bool hot = hot_ == i, down = pressed_ == i && hot;
    if (hot || down) {
      Fill(pixels, pitch, width, l, t, r, b, down ? kFace : kHot);
      uint32_t tl = down ? kShadow : kLight, br = down ? kLight : kShadow;
      Fill(pixels, pitch, width, l, t, r, t + 1, tl);
      Fill(pixels, pitch, width, l, t, l + 1, b, tl);
      Fill(pixels, pitch, width, l, b - 1, r, b, br);
      Fill(pixels, pitch, width, r - 1, t, r, b, br);
    }
    int shift = down ? 1 : 0;
    DrawText(pixels, pitch, width, l + shift, t + shift, kButtonWidth, kButtonHeight, *captions[i], glyphs);
  }
}

void TToolBar::DrawText(uint32_t* pixels, int pitch, int width, int left, int top, int cell_w, int cell_h,
                        const std::string& sjis, platform::IGlyphRasteriser* glyphs) {
  if (!glyphs) return;
  platform::FontRequest req;
  req.face_sjis = SJ("ＭＳ Ｐゴシック");
  req.height = 12;
  if (!glyphs->SelectFont(req)) return;
  platform::FontMetrics fm;
  glyphs->Metrics(fm);
  int text_w = glyphs->TextWidth(sjis);
  int pen_x = left + (cell_w - text_w) / 2;
  // Centres the line box in the cell, then moves down by the ascent to reach the baseline.
  int base_y = top + (cell_h - fm.height) / 2 + fm.ascent;
  for (size_t i = 0; i < sjis.size();) {
    unsigned char c = sjis[i];
    uint32_t code = c;
    size_t n = 1;
    // A lead byte with no byte after it is drawn as a single-byte code.
    if (IsSjisLeadByte(c) && i + 1 < sjis.size()) {
      code = c * 256u + static_cast<unsigned char>(sjis[i + 1]);
      n = 2;
    }
    i += n;
    platform::GlyphBitmap g;
    if (!glyphs->Glyph(code, platform::GlyphFormat::Gray8, g)) continue;
    for (int y = 0; y < g.height; ++y) {
      int py = base_y - g.origin_y + y;
      if (py < 0 || py >= kDockHeight) continue;
      uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + static_cast<size_t>(py) * pitch);
      for (int x = 0; x < g.width; ++x) {
        int px = pen_x + g.origin_x + x;
        if (px < 0 || px >= width) continue;
        int level = g.levels[static_cast<size_t>(y) * g.width + x];
        // Levels run 0 to 64 and scale to an alpha of 0 to 255; level 32 gives 127.
        if (level > 0) row[px] = Blend(row[px], 0x000000, std::min(255, level * 255 / 64));
      }
    }
    pen_x += g.advance;
  }
}

}  // namespace vell
