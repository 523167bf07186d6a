/*
 * Keeps a short, time-ordered queue of notices and paints them as a darkened band at the bottom of
 * a 32-bit pixel buffer. Add appends a line with its time and trims the oldest past kMaxLines.
 * Expire drops lines by age from the front. Bounds sizes the band from the line count, and Draw
 * darkens that band and then renders each line through DrawText with the given glyph rasteriser.
 * Since lines are appended in time order, the front is always the oldest, so Expire can stop at
 * the first line still young enough.
 */
#include "player/shell/notices.h"

#include <algorithm>

#include "common/sjis.h"
#include "common/vellbase.h"

namespace vell {
namespace {

constexpr uint32_t kInk = 0xFFFFFF;
constexpr uint32_t kMark = 0xFFB000;  // amber, the warning sign (0xRRGGBB)
constexpr int kBandAlpha = 200;       // of 255: the game stays faintly visible under the band
constexpr int kPadding = 4;

// Blends the three low 8-bit channels separately, rounding to nearest; a = 255 gives fg and 0
// gives bg, and the top byte of the result is always zero. Example: bg 0, fg 255, a 200 gives
// (51000 + 127) / 255 = 200.
uint32_t Blend(uint32_t bg, uint32_t fg, int a /*0-255*/) {
  uint32_t out = 0;
  for (int s = 0; s < 24; s += 8) {
    int b = (bg >> s) & 255, f = (fg >> s) & 255;
    out |= static_cast<uint32_t>((f * a + b * (255 - a) + 127) / 255) << s;
  }
  return out;
}

// pitch is a byte count, so the offset is added on a byte pointer; the size_t product keeps y *
// pitch from overflowing int on tall buffers.
uint32_t* Row(uint32_t* pixels, int pitch, int y) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + static_cast<size_t>(y) * pitch);
}

// Draws one line of text with its left edge at x and its cell's top at top, clipped to the rows
// [clip_top, clip_bottom) and the columns [0, width).
void DrawText(uint32_t* pixels, int pitch, int width, int clip_top, int clip_bottom, int x, int top,
              const std::string& sjis, uint32_t colour, platform::IGlyphRasteriser* glyphs) {
  platform::FontRequest req;
  req.face_sjis = SJ("ＭＳ Ｐゴシック");
  req.height = 12;
  // Without a rasteriser, or when the font cannot be selected, the line is not drawn at all.
  if (!glyphs || !glyphs->SelectFont(req)) return;
  platform::FontMetrics fm;
  glyphs->Metrics(fm);
  // A line wider than the panel ends in an ellipsis at its right edge.
  std::string text = sjis;
  if (x + glyphs->TextWidth(text) > width - 2) {
    const std::string ellipsis = SJ("…");
    // Grows the kept prefix one whole character at a time (two bytes after a lead byte) while
    // prefix plus ellipsis still fits; if not even one character fits, keep stays 0 and only the
    // ellipsis is drawn.
    size_t keep = 0;
    for (size_t i = 0; i < sjis.size();) {
      size_t next = i + (IsSjisLeadByte(static_cast<uint8_t>(sjis[i])) && i + 1 < sjis.size() ? 2 : 1);
      if (x + glyphs->TextWidth(sjis.substr(0, next) + ellipsis) > width - 2) break;
      keep = i = next;
    }
    text = sjis.substr(0, keep) + ellipsis;
  }
  int pen_x = x;
  // Centres the font's height in the kLineHeight cell, then moves down by the ascent to the
  // baseline; e.g. top 4, a 12-pixel font with ascent 10 gives 4 + 2 + 10 = 16.
  const int base_y = top + (TNoticePanel::kLineHeight - fm.height) / 2 + fm.ascent;
  for (size_t i = 0; i < text.size() && pen_x < width;) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t code = c;
    size_t n = 1;
    if (IsSjisLeadByte(c) && i + 1 < text.size()) {
      // A double-byte character's code is lead * 256 + trail; a lead byte that ends the text is
      // drawn on its own.
      code = c * 256u + static_cast<unsigned char>(text[i + 1]);
      n = 2;
    }
    i += n;
    if (code < 0x20) code = 0x20;  // line breaks and other controls show as blanks
    platform::GlyphBitmap g;
    // A character the rasteriser cannot give is skipped without moving the pen.
    if (!glyphs->Glyph(code, platform::GlyphFormat::Gray8, g)) continue;
    for (int y = 0; y < g.height; ++y) {
      int py = base_y - g.origin_y + y;
      if (py < clip_top || py >= clip_bottom) continue;
      uint32_t* row = Row(pixels, pitch, py);
      for (int gx = 0; gx < g.width; ++gx) {
        int px = pen_x + g.origin_x + gx;
        if (px < 0 || px >= width) continue;
        int level = g.levels[static_cast<size_t>(y) * g.width + gx];
        // Glyph levels are scaled so 64 means full coverage: 32 gives 127, and anything above 64
        // is capped at 255.
        if (level > 0) row[px] = Blend(row[px], colour, std::min(255, level * 255 / 64));
      }
    }
    pen_x += g.advance;
  }
}

}  // namespace

void TNoticePanel::Add(const std::string& sjis, uint32_t now) {
  lines_.push_back({sjis, now});
  while (static_cast<int>(lines_.size()) > kMaxLines) lines_.pop_front();
}

bool TNoticePanel::Expire(uint32_t now) {
  bool changed = false;
  // The unsigned difference stays correct when the millisecond counter wraps past zero, as long as
  // the age is under 2^32 ms.
  while (!lines_.empty() && now - lines_.front().since >= kShowMs) {
    lines_.pop_front();
    changed = true;
  }
  return changed;
}

platform::Rect TNoticePanel::Bounds(int width, int height) const {
  if (lines_.empty() || width <= 0 || height <= 0) return {};
  // Capped at the area's height; e.g. two lines give 2 * 16 + 2 * 4 = 40 rows.
  const int h = std::min(height, static_cast<int>(lines_.size()) * kLineHeight + 2 * kPadding);
  return platform::Rect{0, height - h, width, height};
}

void TNoticePanel::Draw(uint32_t* pixels, int pitch, int width, int height, platform::IGlyphRasteriser* glyphs) const {
  const platform::Rect r = Bounds(width, height);
  if (r.Empty()) return;
  for (int y = r.top; y < r.bottom; ++y) {
    uint32_t* row = Row(pixels, pitch, y);
    for (int x = r.left; x < r.right; ++x) row[x] = Blend(row[x], 0x000000, kBandAlpha);
  }
  int top = r.top + kPadding;
  for (const Line& l : lines_) {
    // The band's rows are the clip, so when the band was capped to a short area, lines below it
    // are cut off rather than drawn outside.
    DrawText(pixels, pitch, width, r.top, r.bottom, kPadding, top, "!", kMark, glyphs);
    DrawText(pixels, pitch, width, r.top, r.bottom, kPadding + 10, top, l.text, kInk, glyphs);
    top += kLineHeight;
  }
}

}  // namespace vell
