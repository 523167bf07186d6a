// The label renderer: one-line captions of buttons and list boxes, measured by the platform
// font's ABC widths and drawn from the font pixel cache.
#include <algorithm>

#include "common/vellbase.h"
#include "player/text/fontpixels.h"
#include "player/text/rkwords.h"

namespace vell {

// Uses the cache given in Pixels when one is set, else the process's shared cache.
TFontPixelManager& TRkLabelList::Fonts() { return Pixels ? *Pixels : FontPixels(); }

namespace {

// A caption without a font name uses a fixed default face.
std::string LabelFont(const TRkLabelList& l) { return l.FontName.empty() ? SJ("ＭＳ ゴシック") : l.FontName; }

}  // namespace

// The text height is measured once and cached in text_height_, where -1 means not yet measured. If
// selecting the font throws, the clamped font size stands in for it. The result adds two border
// widths and one shadow width, the same rule as the advances. For example, text height 16, border
// 2 and shadow 1 give 21.
int32_t TRkLabelList::LineHeight() {
  const int32_t bw = RkClampSpread(BorderWidth), sw = RkClampSpread(ShadowWidth);
  if (text_height_ < 0) {
    try {
      TFontPixelManager& f = Fonts();
      f.Select(LabelFont(*this), Style, RkClampSize(FontHeight));
      text_height_ = f.Metrics().height;
    } catch (const std::exception&) {
      text_height_ = RkClampSize(FontHeight);
    }
  }
  return 2 * bw + sw + text_height_;
}

// Advances are cached per code in a list searched linearly. A new code takes its ABC widths a+b+c,
// or the plain text width when the rasteriser has none. A negative C part is kept and added only
// for the last character, so its overhang is not cut off. Example: a=1, b=10, c=-2 gives 9, or 11
// when it is last, plus 2*bw+sw.
int32_t TRkLabelList::Advance(uint16_t code, bool last) {
  const int32_t bw = RkClampSpread(BorderWidth), sw = RkClampSpread(ShadowWidth);
  auto it = std::find_if(advances_.begin(), advances_.end(), [code](const auto& e) { return e.first == code; });
  if (it == advances_.end()) {
    int32_t adv = 0, neg_c = 0;
    try {
      TFontPixelManager& f = Fonts();
      f.Select(LabelFont(*this), Style, RkClampSize(FontHeight));
      platform::AbcWidths abc;
      if (f.Rasteriser().Abc(code, abc)) {
        adv = abc.a + abc.b + abc.c;
        neg_c = abc.c < 0 ? -abc.c : 0;
      } else {
        adv = f.Rasteriser().TextWidth(SjisCodeText(code));
      }
    } catch (const std::exception&) {
      // A failure is cached as advance 0, so the code is not tried again until Refresh clears the
      // cache.
      adv = 0;
    }
    advances_.push_back({code, {adv, neg_c}});
    it = advances_.end() - 1;
  }
  return it->second.first + (last ? it->second.second : 0) + 2 * bw + sw;
}

void TRkLabelList::Measure(TRkLabelDIB& l) {
  const std::vector<uint16_t> codes = SjisCodes(l.Text);
  int64_t w = 0;
  // The sum is kept in 64 bits and clamped below, so long texts cannot wrap the width.
  for (size_t i = 0; i < codes.size(); ++i) w += Advance(codes[i], i + 1 == codes.size());
  l.Width = static_cast<int32_t>(std::clamp<int64_t>(w, 0, 16384));
  l.Height = LineHeight();
  // A new size needs new surfaces, so the next Draw renders again.
  l.Rendered = false;
}

TRkLabelDIB& TRkLabelList::Add(const std::string& text) {
  items_.push_back(std::make_unique<TRkLabelDIB>());
  TRkLabelDIB& l = *items_.back();
  l.Owner = this;
  l.Text = text;
  Measure(l);
  return l;
}

void TRkLabelList::Refresh() {
  // Both caches are cleared before re-measuring; otherwise the old font's advances would be
  // reused.
  advances_.clear();
  text_height_ = -1;
  for (auto& l : items_) Measure(*l);
}

void TRkLabelDIB::Render() {
  TRkLabelList& o = *Owner;
  Color.SetSize(Width, Height, 32);
  Mask.SetSize(Width, Height, 8);
  Color.Clear(0);
  Mask.Clear(0);
  Rendered = true;
  const int32_t bw = RkClampSpread(o.BorderWidth), sw = RkClampSpread(o.ShadowWidth);
  const uint32_t text = static_cast<uint32_t>(Color.ColourToPixel(o.Color));
  // With no border or shadow, the whole colour surface takes the text colour before the glyphs are
  // drawn.
  if (bw == 0 && sw == 0) Color.Clear(text);
  const std::vector<uint16_t> codes = SjisCodes(Text);
  TFontPixelManager& f = o.Fonts();
  int64_t x = 0;
  for (size_t i = 0; i < codes.size(); ++i) {
    const bool last = i + 1 == codes.size();
    const int32_t adv = o.Advance(codes[i], last);
    // Characters off the (clamped) caption draw nothing and cost no rasterising.
    if (x - RkClampSize(o.FontHeight) >= Width || x + adv + RkClampSize(o.FontHeight) <= 0) {
      x += adv;
      continue;
    }
    try {
      f.SetQuality(o.Quality);
      TFontPixel* px = f.GetPixel(codes[i], LabelFont(o), o.Style, RkClampSize(o.FontHeight));
      // Each character is drawn into its own advance-wide slot. A character that throws is left
      // blank, but its advance still moves x.
      f.DrawPixel(*px, Color, Mask, static_cast<uint32_t>(Color.ColourToPixel(o.ShadowColor)),
                  static_cast<uint32_t>(Color.ColourToPixel(o.BorderColor)), text, last, i == 0, sw, bw,
                  Bounds(static_cast<int32_t>(x), 0, adv, Height));
    } catch (const std::exception&) {
    }
    x += adv;
  }
}

void TRkLabelDIB::Draw(TCustomDIBX& dest, int32_t x, int32_t y) {
  // Rendering waits until the first Draw. Opacity is clamped to 0..255, and nothing is drawn at 0
  // or for an empty box.
  if (!Rendered) Render();
  const int32_t a = std::clamp(Owner->Opacity, 0, 255);
  if (a == 0 || Width <= 0 || Height <= 0) return;
  dest.DrawMaskAlpha(x, y, a, &Mask, false, false, Bounds(0, 0, Width, Height), &Color);
}

}  // namespace vell
