// vellc dibx: drawing-surface test patterns and picture conversion, written as PNG.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "common/dibx.h"
#include "tools/vellc.h"

namespace vell::vellc {
namespace {

// The whole string must be base-10 digits. An empty string, trailing characters, or a value
// outside ±1,000,000 fails and leaves out untouched, and the range keeps the cast to int in
// bounds.
bool ParseInt(const std::string& s, int& out) {
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end != '\0' || v < -1000000 || v > 1000000) return false;
  out = int(v);
  return true;
}

// These are the only depths accepted from the command line. The 1-bit depth the glyph uses is not
// offered.
bool ValidDepth(int bits) { return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32; }

// One picture that goes through the fills, the blends, a mask, the stretch, the rotation,
// tiles and a glyph, so a change in any of them shows.
void RenderPattern(TDIBX& s) {
  const int w = s.Width(), h = s.Height();
  for (int x = 0; x < w; ++x) {
    // v runs from 0 in the left column to 255 in the right, and max(1, w-1) avoids dividing by
    // zero at width 1. For example, w = 320 and x = 319 give v = 255. The low byte rises while the
    // next falls, and the third stays at 96.
    const int v = x * 255 / std::max(1, w - 1);
    s.FillRect(TRect{x, 0, x + 1, h}, uint32_t(s.ColourToPixel(v | ((255 - v) << 8) | (96 << 16))));
  }
  TDIBX tile(16, 16, s.BitCount());
  tile.Clear(uint32_t(tile.ColourToPixel(0x202020)));
  tile.FillRect(TRect{0, 0, 8, 8}, uint32_t(tile.ColourToPixel(0xE0E0E0)));
  tile.FillRect(TRect{8, 8, 16, 16}, uint32_t(tile.ColourToPixel(0xE0E0E0)));
  // A 16x16 checkerboard tile is drawn across the top quarter of the surface.
  s.TileDrawAlpha(TRect{0, 0, w, h / 4}, 4, 0, 3, 128, false, TRect{0, 0, 16, 16}, &tile, 4);

  TDIBX sprite(64, 64, s.BitCount()), mask(64, 64, 8);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      sprite.SetPixel(x, y, uint32_t(sprite.ColourToPixel((x * 4) | ((y * 4) << 8) | (200 << 16))));
      const double d = std::hypot(x - 31.5, y - 31.5);
      // The mask is an opaque disc that fades out over its last four pixels of radius. For
      // example, d = 28 gives (30-28)*64 = 128, and d ≥ 30 gives 0.
      mask.SetPixel(x, y, uint32_t(std::clamp((30.0 - d) * 64.0, 0.0, 255.0)));
    }
  s.DrawMask(w / 8, h / 3, &mask, false, false, TRect{0, 0, 64, 64}, &sprite);
  s.DrawMaskAlpha(w / 8 + 70, h / 3, 128, &mask, false, true, TRect{0, 0, 64, 64}, &sprite);
  s.DrawMaskAdd(w / 8 + 140, h / 3, 200, &mask, true, false, TRect{0, 0, 64, 64}, &sprite);
  s.StretchDrawMask(TRect{w / 2, h / 3, w / 2 + 128, h / 3 + 96}, &sprite, 255, &mask, false, false,
                    TRect{0, 0, 64, 64});
  s.DrawRotateMask(w * 3 / 4 + 20, h * 3 / 4, 255, &mask, false, false, 21, 32, 32,
                   TRect{0, 0, 64, 64}, &sprite, 384, 384);
  s.FrameRectAlpha(TRect{4, h - 40, w / 2, h - 4}, 3, 160, uint32_t(s.ColourToPixel(0xFFFFFF)));
  s.AddRect(TRect{8, h - 36, w / 2 - 4, h - 8}, uint32_t(s.ColourToPixel(0x303030)));

  // A 4x-scaled glyph: a ring drawn into a 1-bit picture (0 = ink).
  TDIBX glyph(128, 128, 1);
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      const double d = std::hypot(x - 63.5, y - 63.5);
      // Pixels between radius 40 and 56 get 0 (ink), which forms the ring. All other pixels get 1.
      glyph.SetPixel(x, y, d > 40 && d < 56 ? 0 : 1);
    }
  s.DrawGlyph(w / 2 + 10, h - 36, 4, 255, false, false, uint32_t(s.ColourToPixel(0x00FFFF)),
              TRect{0, 0, 128, 128}, &glyph);
}

const VellcCommand pattern(
    "dibx pattern", "dibx pattern OUT.png [BITS [WIDTH HEIGHT]]  render the surface test pattern",
    [](const std::vector<std::string>& args) {
      // One, two or four arguments are allowed; three would give a width without a height.
      if (args.empty() || args.size() > 4 || args.size() == 3) return Fail("usage: dibx pattern OUT.png [BITS [WIDTH HEIGHT]]", 2);
      int bits = 32, w = 320, h = 240;
      if (args.size() >= 2 && (!ParseInt(args[1], bits) || !ValidDepth(bits))) return Fail("bad bit depth: " + args[1], 2);
      // Width and height must each lie between 1 and 8192.
      if (args.size() == 4 && (!ParseInt(args[2], w) || !ParseInt(args[3], h) || w < 1 || h < 1 ||
                               w > 8192 || h > 8192))
        return Fail("bad size", 2);
      TDIBX s(w, h, bits);
      RenderPattern(s);
      if (!SaveSurfaceToPng(s, args[0])) return Fail("cannot write " + args[0]);
      return 0;
    });

const VellcCommand topng(
    "dibx png", "dibx png IN.bmp|IN.png OUT.png [BITS]  load a picture at a depth and write it as PNG",
    [](const std::vector<std::string>& args) {
      if (args.size() < 2 || args.size() > 3) return Fail("usage: dibx png IN OUT.png [BITS]", 2);
      int bits = 32;
      if (args.size() == 3 && (!ParseInt(args[2], bits) || !ValidDepth(bits))) return Fail("bad bit depth: " + args[2], 2);
      TMemoryStream in;
      try {
        in.LoadFromFile(args[0]);
      } catch (const std::exception&) {
        return Fail("cannot read " + args[0]);
      }
      // The surface is made at the requested depth before loading, so BITS decides the depth the
      // picture is loaded at.
      TDIBX s(1, 1, bits);
      if (!s.LoadFromStream(in, "")) return Fail("not a BMP or PNG picture: " + args[0]);
      if (!SaveSurfaceToPng(s, args[1])) return Fail("cannot write " + args[1]);
      return 0;
    });

}  // namespace
}  // namespace vell::vellc
