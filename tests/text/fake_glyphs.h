// A rasteriser of synthetic coverage bitmaps, so drawing and layout tests know every level.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vell::testing_glyphs {

// One synthetic glyph: its box, origin, advance, one grey level per pixel, and the ABC widths that
// Abc returns.
struct FakeGlyph {
  int width = 0, height = 0, origin_x = 0, origin_y = 0, advance = 0;
  std::vector<uint8_t> levels;  // 8-bit grey levels 0..64
  platform::AbcWidths abc;
};

// Every SelectFont request is kept in requests and every Glyph call is counted; the refuse flags
// make Glyph or Metrics fail on demand.
class FakeRasteriser : public platform::IGlyphRasteriser {
 public:
  platform::FontMetrics metrics;
  std::map<uint32_t, FakeGlyph> glyphs;
  std::vector<std::string> known_faces;
  std::vector<platform::FontRequest> requests;
  int glyph_calls = 0;
  bool refuse_grey = false, refuse_all = false, refuse_metrics = false;
  FakeGlyph fallback;  // for codes not in the map

  // The fallback is a fully covered 2 by 2 box whose origin_y equals the ascent of 8, with advance
  // 10 matching its ABC total of 0 + 10 + 0.
  FakeRasteriser() {
    metrics.ascent = 8;
    metrics.descent = 2;
    metrics.height = 10;
    metrics.underline_thickness = 1;
    metrics.strikeout_position = 3;
    metrics.strikeout_thickness = 1;
    fallback.width = 2, fallback.height = 2, fallback.origin_x = 0, fallback.origin_y = 8;
    fallback.advance = 10;
    fallback.levels = {64, 64, 64, 64};
    fallback.abc = {0, 10, 0};
  }
  // Any face not listed resolves to "other".
  std::string ResolvedFace(const std::string& face) override {
    for (const auto& f : known_faces)
      if (f == face) return face;
    return "other";
  }
  bool SelectFont(const platform::FontRequest& req) override {
    requests.push_back(req);
    // The request is recorded before the check, so a refused height above 1024 still appears in
    // requests.
    return req.height <= 1024;
  }
  bool Metrics(platform::FontMetrics& out) override {
    if (refuse_metrics) return false;
    out = metrics;
    return true;
  }
  const FakeGlyph& Get(uint32_t code) const {
    auto it = glyphs.find(code);
    return it == glyphs.end() ? fallback : it->second;
  }
  // Levels 0..64 are rescaled for each format. Mono becomes 1 from 32 up and 0 below; Gray2
  // divides by 16, giving 0..4; Gray4 divides by 4, giving 0..16; any other format keeps the raw
  // level. refuse_grey fails every format except Mono.
  bool Glyph(uint32_t code, platform::GlyphFormat format, platform::GlyphBitmap& out) override {
    ++glyph_calls;
    if (refuse_all || (refuse_grey && format != platform::GlyphFormat::Mono)) return false;
    const FakeGlyph& g = Get(code);
    out.width = g.width, out.height = g.height, out.origin_x = g.origin_x, out.origin_y = g.origin_y;
    out.advance = g.advance;
    out.levels.clear();
    for (uint8_t v : g.levels) {
      switch (format) {
        case platform::GlyphFormat::Mono: out.levels.push_back(v >= 32 ? 1 : 0); break;
        case platform::GlyphFormat::Gray2: out.levels.push_back(static_cast<uint8_t>(v / 16)); break;
        case platform::GlyphFormat::Gray4: out.levels.push_back(static_cast<uint8_t>(v / 4)); break;
        default: out.levels.push_back(v); break;
      }
    }
    return true;
  }
  bool Abc(uint32_t code, platform::AbcWidths& out) override {
    out = Get(code).abc;
    return true;
  }
  // Width is five per byte of text.
  int TextWidth(const std::string& s) override { return static_cast<int>(s.size()) * 5; }
};

}  // namespace vell::testing_glyphs
