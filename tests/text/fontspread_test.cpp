// The border and shadow spread in vector lanes (SSE2, AVX2) against the plain target-by-target
// drawing, byte for byte: random coverage maps at the real grey levels, border widths 1 to 7,
// shadows on and off, colours with zero and full channels, backgrounds of every kind (clear as
// a finished cell's scratch, black under a clear mask, random colours and masks, colours with a
// high byte), boxes at the surface's edges (the vectors must not read past a row) and clipped.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "common/dibx.h"
#include "player/text/fontpixels.h"
#include "tests/text/fake_glyphs.h"

namespace vell {
namespace {

struct Surfaces {
  TDIBX colour, mask;
};

enum class Under { Clear, BlackClearMask, Random, HighByte };

void Paint(Surfaces& s, int width, int height, Under under, uint32_t seed) {
  std::mt19937 rng(seed);
  s.colour.SetSize(width, height, 32);
  s.mask.SetSize(width, height, 8);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint32_t c = 0, m = 0;
      switch (under) {
        case Under::Clear:
        case Under::BlackClearMask: break;
        case Under::Random:
          c = rng() & 0xFFFFFF;
          m = rng() % 3 == 0 ? rng() % 256 : rng() % 2 * 255;
          break;
        case Under::HighByte:
          c = rng() % 2 ? 0xFF000000u : rng() | 0xFF000000u;
          m = rng() % 256;
          break;
      }
      s.colour.SetPixel(x, y, c);
      s.mask.SetPixel(x, y, m);
    }
}

bool Same(TDIBX& a, TDIBX& b, std::string& where) {
  const size_t row = static_cast<size_t>(a.Width()) * (a.BitCount() / 8);
  for (int y = 0; y < a.Height(); ++y) {
    if (std::memcmp(a.Lock(0, y), b.Lock(0, y), row) == 0) continue;
    for (int x = 0; x < a.Width(); ++x)
      if (a.GetPixel(x, y) != b.GetPixel(x, y)) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "(%d, %d): %08X, plainly %08X", x, y, a.GetPixel(x, y), b.GetPixel(x, y));
        where = buf;
        break;
      }
    a.Unlock();
    b.Unlock();
    return false;
  }
  a.Unlock();
  b.Unlock();
  return true;
}

// A coverage map of strokes: runs of full coverage with anti-aliased edges at the levels of
// one quality's table, blanks between, sometimes all partial or all full.
std::vector<uint8_t> RandomCoverage(int bw, int bh, std::mt19937& rng) {
  const int quality = static_cast<int>(rng() % 4);
  const std::vector<uint8_t>& levels = FontLevelTable(quality);
  const int kind = static_cast<int>(rng() % 8);
  std::vector<uint8_t> cov(static_cast<size_t>(bw) * bh);
  for (auto& k : cov) {
    const int p = static_cast<int>(rng() % 100);
    const uint8_t partial = levels[1 + rng() % (levels.size() - 1)];
    if (kind == 0) k = partial;                                  // all partial (or full at quality 0)
    else if (kind == 1) k = p < 50 ? 0 : 255;                    // monochrome
    else if (kind == 2) k = p < 90 ? 0 : partial;                // sparse
    else k = p < 30 ? 0 : p < 65 ? 255 : partial;                // strokes
  }
  return cov;
}

class FontSpreadPaths : public ::testing::Test {
 protected:
  void TearDown() override { SetDibxPath(DibxPath::Auto); }
};

TEST_F(FontSpreadPaths, VectorLanesMatchThePlainDrawing) {
  std::mt19937 rng(2718);
  testing_glyphs::FakeRasteriser r;
  r.known_faces = {"f"};
  TFontPixelManager m(r);
  // Black, all three channels, and each channel alone (the lanes skip a channel that is 0 in the
  // colour and under every lane).
  const uint32_t palette[] = {0x000000, 0xFFFFFF, 0x000080, 0x12F0A5, 0xFF0000, 0x010101, 0x00FF00, 0x000100};
  const Under unders[] = {Under::Clear, Under::BlackClearMask, Under::Random, Under::HighByte};
  int lane_draws = 0;
  for (int trial = 0; trial < 1500; ++trial) {
    const int w = trial % 10 == 9 ? 5 + static_cast<int>(rng() % 3) : 1 + static_cast<int>(rng() % 4);  // > 4: plain alone
    // Widths around the vector sizes (8, 16, 32, 48) and up to the widest a row holds.
    const int widest = std::max(1, 64 - 2 * w);
    const int bw = trial % 3 == 0 ? std::min(widest, 6 + static_cast<int>(rng() % 4) * 8 + static_cast<int>(rng() % 5))
                                  : 1 + static_cast<int>(rng() % widest);
    const int bh = trial % 50 == 7 ? 250 + static_cast<int>(rng() % 10) : 1 + static_cast<int>(rng() % 24);
    TFontPixel px;
    px.Code = 'a', px.FontName = "f", px.Size = 1, px.Width = bw, px.Height = bh;
    px.Coverage = RandomCoverage(bw, bh, rng);
    const int d = rng() % 3 == 0 ? 0 : 1 + static_cast<int>(rng() % 4);
    const uint32_t sc = palette[rng() % 8], bc = palette[rng() % 8], tc = palette[rng() % 8];
    const Under under = unders[rng() % 4];
    const int tw = bw + 2 * w + d, th = bh + 2 * w + d;
    // The surface: roomy, or ending right after the box (rows shorter than the vectors), or
    // cutting the box off (the clipped drawing).
    const int place = static_cast<int>(rng() % 4);
    const int width = place == 0 ? tw + 40 : place == 1 ? tw : place == 2 ? tw + 3 : tw - 2;
    const int height = th + (place == 3 ? -1 : 4);
    const int left = place == 0 ? static_cast<int>(rng() % 20) : 0;
    const TRect cell = Bounds(left, 0, bw + 2 * w + d, bh + 2 * w + d);
    const uint32_t seed = rng();
    Surfaces plain;
    Paint(plain, width, height, under, seed);
    SetDibxPath(DibxPath::Reference);
    const TRect want = m.DrawPixelReference(px, plain.colour, plain.mask, sc, bc, tc, false, false, d, w, cell);
    for (DibxPath path : {DibxPath::Sse2, DibxPath::Avx2}) {
      Surfaces lanes;
      Paint(lanes, width, height, under, seed);
      SetDibxPath(path);
      const TRect got = m.DrawPixelReference(px, lanes.colour, lanes.mask, sc, bc, tc, false, false, d, w, cell);
      SCOPED_TRACE("trial " + std::to_string(trial) + " path " + DibxPathName() + " box " + std::to_string(bw) + "x" +
                   std::to_string(bh) + " border " + std::to_string(w) + " shadow " + std::to_string(d) +
                   " place " + std::to_string(place));
      EXPECT_EQ(got.Left, want.Left);
      EXPECT_EQ(got.Right, want.Right);
      EXPECT_EQ(got.Top, want.Top);
      EXPECT_EQ(got.Bottom, want.Bottom);
      std::string where;
      EXPECT_TRUE(Same(lanes.mask, plain.mask, where)) << "mask " << where;
      EXPECT_TRUE(Same(lanes.colour, plain.colour, where)) << "colour " << where;
      if (::testing::Test::HasFailure()) return;
      lane_draws += w <= 4 && place != 3;
    }
  }
  EXPECT_GT(lane_draws, 1500);
}

}  // namespace
}  // namespace vell
