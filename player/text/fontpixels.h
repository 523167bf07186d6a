// The font pixel cache: coverage bitmaps of single characters from the platform rasteriser,
// the 256 most recently used kept, and the drawing of one character with border, shadow,
// underline and strike-out into a colour surface and an 8-bit mask surface.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "common/dibx.h"
#include "common/rects.h"
#include "platform/platform.h"

namespace vell {

// Style flags of a character (shared with the decorations of tagged text).
enum : uint8_t { FS_BOLD = 1, FS_ITALIC = 2, FS_UNDERLINE = 4, FS_STRIKEOUT = 8 };

class TFontPixel {
 public:
  uint16_t Code = 0;
  std::string FontName;
  int32_t Size = 0;
  uint8_t Flags = 0;
  int32_t Quality = 3;
  // Coverage of the black box, 0..255, row-major (Width x Height).
  int32_t Width = 0, Height = 0;
  std::vector<uint8_t> Coverage;
  int32_t OffsetX = 0, OffsetY = 0;
  int32_t ExtraAdvance = 0;
  int32_t UnderlineThickness = 0;
  int32_t StrikePosition = 0, StrikeThickness = 0;
  uint8_t At(int x, int y) const { return Coverage[static_cast<size_t>(y) * Width + x]; }
  // The character's ABC widths, asked of the rasteriser once (centring in a wider cell).
  mutable bool AbcKnown = false, AbcOk = false;
  mutable platform::AbcWidths Abc;

  // A finished decorated cell (border or shadow), relative to the cell's top-left, as drawn over
  // a clear mask; reused while the mask under it is clear, where the old colour cannot show.
  struct FinishedCell {
    int32_t shadow_width, border_width, cell_width, cell_height;
    uint32_t shadow_colour, border_colour, text_colour;
    bool last_of_run, first_of_run;
    bool usable;                   // false: the cell reaches too far to keep; always drawn anew
    TRect rect;                    // the rectangle drawn, relative to the cell
    std::vector<uint32_t> colour;  // rect-sized; meaningful where mask > 0
    std::vector<uint8_t> mask;     // rect-sized; 0 = untouched
  };
  mutable std::vector<FinishedCell> Finished;  // a few variants, oldest replaced first
  mutable size_t FinishedNext = 0;
};

// Grey level tables of the quality levels 1-3 (level 0 is monochrome: 0 or 255).
const std::vector<uint8_t>& FontLevelTable(int quality);

class TFontPixelManager {
 public:
  static constexpr size_t kCapacity = 256;
  // The rasteriser is not owned; it must outlive the manager.
  explicit TFontPixelManager(platform::IGlyphRasteriser& rasteriser);
  ~TFontPixelManager();

  // Cached lookup or creation. Raises "Error:GetOutlineTextMetrics" when the font's metrics
  // cannot be read.
  TFontPixel* GetPixel(uint16_t code, const std::string& font_name, uint8_t flags, int32_t size);
  int32_t Ascent() const { return metrics_.ascent; }
  const platform::FontMetrics& Metrics() const { return metrics_; }

  int32_t Quality() const { return quality_; }
  void SetQuality(int32_t q) { quality_ = q < 0 ? 0 : q > 3 ? 3 : q; }

  // Draws one character into the cell; colours are raw pixel values of `colour`. Returns the
  // rectangle drawn.
  TRect DrawPixel(const TFontPixel& px, TCustomDIBX& colour, TCustomDIBX& mask,
                  uint32_t shadow_colour, uint32_t border_colour, uint32_t text_colour,
                  bool last_of_run, bool first_of_run, int32_t shadow_width, int32_t border_width,
                  const TRect& cell);
  // The same drawing step by step, never from finished cells (the equivalence tests' reference).
  TRect DrawPixelReference(const TFontPixel& px, TCustomDIBX& colour, TCustomDIBX& mask,
                           uint32_t shadow_colour, uint32_t border_colour, uint32_t text_colour,
                           bool last_of_run, bool first_of_run, int32_t shadow_width,
                           int32_t border_width, const TRect& cell);

  size_t CachedCount() const { return mru_.size(); }
  // Number of rasterisations so far (cache misses that asked the platform).
  uint64_t Rasterisations() const { return rasterisations_; }
  // Number of cells drawn by copying a finished cell (tests).
  uint64_t FinishedCopies() const { return finished_copies_; }
  // Number of new decorated cells drawn straight over a clear mask and kept from there (tests).
  uint64_t DirectDraws() const { return direct_draws_; }
  // Whether the entry is cached now (tests).
  bool IsCached(const TFontPixel* px) const;
  platform::IGlyphRasteriser& Rasteriser() { return r_; }
  // Selects the font (with the fallback face) in the rasteriser; false when it cannot be made.
  bool Select(const std::string& font_name, uint8_t flags, int32_t size);
  // The face's own advance of a character (-1 when the font cannot be made), and the kerning
  // between two (pixels; 0 when the font cannot be made).
  int32_t FaceAdvance(uint16_t code, const std::string& font_name, uint8_t flags, int32_t size);
  int32_t FaceKerning(uint16_t left, uint16_t right, const std::string& font_name, uint8_t flags, int32_t size);

 private:
  void Create(TFontPixel& px);
  int32_t AbcShift(const TFontPixel& px, int32_t free);
  // Draws a decorated cell into a clear scratch pair and keeps it in the entry's finished cells.
  TFontPixel::FinishedCell* Finish(const TFontPixel& px, uint32_t shadow_colour, uint32_t border_colour,
                                   uint32_t text_colour, bool last_of_run, bool first_of_run, int32_t d,
                                   int32_t w, int32_t Wc, int32_t Hc);
  // The drawn rectangle of a pair as a finished cell of `cell`'s variant.
  static TFontPixel::FinishedCell Taken(TCustomDIBX& colour, TCustomDIBX& mask, const TRect& drawn,
                                        uint32_t shadow_colour, uint32_t border_colour, uint32_t text_colour, bool last_of_run, bool first_of_run, int32_t d,
                                        int32_t w, const TRect& cell);
  // Keeps a finished cell among the entry's variants, replacing the oldest when full.
  static TFontPixel::FinishedCell* Keep(const TFontPixel& px, TFontPixel::FinishedCell&& e);

  platform::IGlyphRasteriser& r_;
  std::array<std::vector<TFontPixel*>, 256> buckets_{};
  std::list<std::unique_ptr<TFontPixel>> mru_;
  int32_t quality_ = 3;
  bool selected_ = false;
  std::string sel_name_;
  int32_t sel_size_ = 0;
  uint8_t sel_flags_ = 0;
  platform::FontMetrics metrics_;
  uint64_t rasterisations_ = 0;
  uint64_t finished_copies_ = 0;
  uint64_t direct_draws_ = 0;
};

// One session's glyph pictures (TSession::FontPixels): the platform's rasteriser and the
// manager over it (declared in this order: the manager goes first).
struct TFontPixelParts {
  std::unique_ptr<platform::IGlyphRasteriser> Rasteriser;
  std::unique_ptr<TFontPixelManager> Manager;
};

// The manager of the session of this thread (created on first use, freed by FreeFontPixels or
// with the session).
TFontPixelManager& FontPixels();
void FreeFontPixels();

}  // namespace vell
