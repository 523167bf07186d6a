// The vector paths must give the same bytes as the per-pixel reference path for every
// operation, format, clip, mirror, key and level, including bad rectangles and zooms.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/dibx.h"

namespace vell {
namespace {

// One random scenario: the generator, the pixel depth, the surfaces the operations read (source,
// 8-bit mask, 8-bit alpha, 4-bit and 1-bit sources) and a 256-entry table. Every argument comes
// from rng, so reseeding it reproduces the whole scenario.
struct Case {
  std::mt19937 rng;
  int bits = 32;
  std::unique_ptr<TDIBX> src, mask, alpha8, src4, src1;
  std::vector<uint32_t> table;

  // uniform_int_distribution includes both ends, so R(0, 1) gives 0 or 1 and R(0, 10) can pick any
  // of eleven entries.
  int R(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
  bool B() { return R(0, 1) == 1; }
  // A value that fits the current depth; for 32 bits the low 24 bits are random and the top byte
  // is either 0 or 0xFF.
  uint32_t Raw() {
    switch (bits) {
      case 8: return uint32_t(R(0, 255));
      case 15: return uint32_t(R(0, 0x7FFF));
      case 16: return uint32_t(R(0, 0xFFFF));
      case 24: return uint32_t(R(0, 0xFFFFFF));
      default: return uint32_t(R(0, 0xFFFFFF)) | (B() ? 0xFF000000u : 0);
    }
  }
  // A colour argument: a pixel value, sometimes with bits beyond what a pixel stores.
  uint32_t Colour() {
    // Three times in four, and always at 32 bits, the plain value is returned.
    const uint32_t v = Raw();
    // Otherwise a nonzero byte goes just above the stored bits; at 16 bits, 0x1234 with a drawn
    // 0x7F becomes 0x7F1234, and at 15 bits bit 15 may also be set.
    if (R(0, 3) != 0 || bits == 32) return v;
    return v | (uint32_t(R(1, 255)) << (bits == 24 ? 24 : bits == 8 ? 8 : 16)) | (bits == 15 && B() ? 0x8000u : 0);
  }
  // Mostly sensible coordinates, sometimes far outside or huge.
  int Coord(int span) {
    // One draw in ten lands within ±1000, one near INT_MIN or INT_MAX, and the other eight in
    // [-span/2, span + span/2]; span 40 gives [-20, 60].
    switch (R(0, 9)) {
      case 0: return R(-1000, 1000);
      case 1: return B() ? INT_MIN + R(0, 10) : INT_MAX - R(0, 10);
      default: return R(-span / 2, span + span / 2);
    }
  }
  TRect SomeRect(int w, int h) {
    // One rectangle in five takes four independent coordinates, so left can exceed right. The rest
    // start between -4 and the size and take two more values up to size + 4.
    if (R(0, 4) == 0) return TRect{Coord(w), Coord(h), Coord(w), Coord(h)};  // maybe negative
    int l = R(-4, w), t = R(-4, h);
    return Bounds(l, t, R(0, w + 4), R(0, h + 4));
  }
  int Level() {
    // Eleven entries: 0 and 255, the values between, values above 255 and a negative one. Every
    // path receives the same out-of-range level.
    static const int levels[] = {0, 1, 64, 128, 254, 255, 256, 300, 511, 600, -5};
    return levels[R(0, 10)];
  }
  int Alpha() {
    // Nine entries, covering the ends, 256 and a negative value.
    static const int as[] = {0, 1, 77, 128, 200, 254, 255, 256, -3};
    return as[R(0, 8)];
  }
  int Zoom() {
    // Nine entries, including 0 and a negative zoom; 256 is the unscaled zoom used in
    // RotateQuarterTurn.
    static const int zs[] = {0, -256, 1, 64, 200, 256, 300, 512, 1000};
    return zs[R(0, 8)];
  }
  // Mask values are 0 or 255 a quarter of the time each and random otherwise. In run mode `left`
  // carries over between rows, so a run can wrap onto the next row.
  void Fill(TCustomDIBX& s, bool mask_like) {
    // Masks come as runs of one value (as in pictures) or as noise.
    const bool runs = B();
    int left = 0;
    uint32_t run_value = 0;
    for (int y = 0; y < s.Height(); ++y)
      for (int x = 0; x < s.Width(); ++x) {
        uint32_t v;
        if (mask_like) {
          // With runs off, `||` short-circuits and `left` is never decremented, so each pixel
          // draws a new value. With runs on, left = 2 yields a run of three pixels, because the
          // test is made before the decrement.
          if (!runs || left-- <= 0) {
            const int k = R(0, 3);
            run_value = k == 0 ? 0 : k == 1 ? 255 : uint32_t(R(0, 255));
            left = R(1, 40);
          }
          v = run_value;
        } else {
          // A surface whose depth matches the scenario gets values of that depth; any other
          // surface gets 0..255.
          v = s.BitCount() == bits ? Raw() : uint32_t(R(0, 255));
        }
        s.SetPixel(x, y, v);
      }
  }
};

using OpFn = std::function<void(TCustomDIBX& d, Case& c)>;

// The name appears only in failure messages; run draws its arguments from the Case.
struct OpCase {
  const char* name;
  OpFn run;
};

// Each runner draws its arguments from c in a set order. C++ leaves the order of argument
// evaluation unspecified, but it does not change within one build, so restoring the generator
// gives every path identical arguments. sr sizes rectangles to the source, dr to the destination.
std::vector<OpCase> Ops() {
  auto sr = [](Case& c) { return c.SomeRect(c.src->Width(), c.src->Height()); };
  auto dr = [](TCustomDIBX& d, Case& c) { return c.SomeRect(d.Width(), d.Height()); };
  return {
      {"FillRect", [=](TCustomDIBX& d, Case& c) { d.FillRect(dr(d, c), c.Colour()); }},
      {"FillRectAlpha", [=](TCustomDIBX& d, Case& c) {
         // Half the time the fill value occurs in the destination.
         uint32_t v = c.B() ? d.GetPixel(0, 0) | (c.B() ? 0 : c.Colour() & ~0xFFFFu) : c.Colour();
         d.FillRectAlpha(dr(d, c), v, c.Alpha());
       }},
      {"AddRect", [=](TCustomDIBX& d, Case& c) { d.AddRect(dr(d, c), c.Colour()); }},
      {"SubRect", [=](TCustomDIBX& d, Case& c) { d.SubRect(dr(d, c), c.Colour()); }},
      {"FrameRectAlpha", [=](TCustomDIBX& d, Case& c) { d.FrameRectAlpha(dr(d, c), c.R(-1, 5), c.Alpha(), c.Raw()); }},
      {"Draw", [=](TCustomDIBX& d, Case& c) {
         d.Draw(c.Coord(d.Width()), c.Coord(d.Height()), c.B(), c.B(), c.B(), sr(c), c.src.get());
       }},
      {"DrawAlpha", [=](TCustomDIBX& d, Case& c) {
         d.DrawAlpha(c.Coord(d.Width()), c.Coord(d.Height()), c.Alpha(), c.B(), c.B(), c.B(), sr(c), c.src.get());
       }},
      {"DrawAdd", [=](TCustomDIBX& d, Case& c) {
         d.DrawAdd(c.Coord(d.Width()), c.Coord(d.Height()), c.Alpha(), c.B(), c.B(), c.B(), sr(c), c.src.get());
       }},
      {"DrawMask", [=](TCustomDIBX& d, Case& c) {
         d.DrawMask(c.Coord(d.Width()), c.Coord(d.Height()), c.mask.get(), c.B(), c.B(), sr(c), c.src.get());
       }},
      {"DrawMaskAlpha", [=](TCustomDIBX& d, Case& c) {
         d.DrawMaskAlpha(c.Coord(d.Width()), c.Coord(d.Height()), c.Alpha(), c.mask.get(), c.B(), c.B(), sr(c), c.src.get());
       }},
      {"DrawMaskAdd", [=](TCustomDIBX& d, Case& c) {
         d.DrawMaskAdd(c.Coord(d.Width()), c.Coord(d.Height()), c.Alpha(), c.mask.get(), c.B(), c.B(), sr(c), c.src.get());
       }},
      {"DrawColourMask", [=](TCustomDIBX& d, Case& c) {
         d.DrawColourMask(c.Coord(d.Width()), c.Coord(d.Height()), c.Alpha(), c.Colour(), c.B(), c.B(), sr(c), c.alpha8.get());
       }},
      {"DrawSelf", [=](TCustomDIBX& d, Case& c) {
         // The surface is its own source at an offset of up to 3 pixels in each direction, so the
         // read and write areas overlap. The key is always off.
         d.DrawAlpha(c.R(-3, 3), c.R(-3, 3), c.Alpha(), c.B(), c.B(), false, c.SomeRect(d.Width(), d.Height()), &d);
       }},
      {"StretchDraw", [=](TCustomDIBX& d, Case& c) {
         d.StretchDraw(dr(d, c), c.src.get(), c.Alpha(), c.B(), c.B(), c.B(), sr(c));
       }},
      {"StretchDrawMask", [=](TCustomDIBX& d, Case& c) {
         d.StretchDrawMask(dr(d, c), c.src.get(), c.Alpha(), c.mask.get(), c.B(), c.B(), sr(c));
       }},
      {"StretchDrawAdd", [=](TCustomDIBX& d, Case& c) {
         d.StretchDrawAdd(dr(d, c), c.src.get(), c.Alpha(), c.B(), c.B(), c.B(), sr(c));
       }},
      {"StretchDrawMaskAdd", [=](TCustomDIBX& d, Case& c) {
         d.StretchDrawMaskAdd(dr(d, c), c.src.get(), c.Alpha(), c.mask.get(), c.B(), c.B(), sr(c));
       }},
      {"DrawRotate", [=](TCustomDIBX& d, Case& c) {
         // Angle -300..300 and two offsets -5..40, with zooms that can be zero or negative.
         d.DrawRotate(c.Coord(d.Width()), c.Coord(d.Height()), c.Level(), c.B(), c.B(), c.B(),
                      c.R(-300, 300), c.R(-5, 40), c.R(-5, 40), sr(c), c.src.get(), c.Zoom(), c.Zoom());
       }},
      {"DrawRotateMask", [=](TCustomDIBX& d, Case& c) {
         d.DrawRotateMask(c.Coord(d.Width()), c.Coord(d.Height()), c.Level(), c.mask.get(), c.B(), c.B(),
                          c.R(-300, 300), c.R(-5, 40), c.R(-5, 40), sr(c), c.src.get(), c.Zoom(), c.Zoom());
       }},
      {"ZoomTile", [=](TCustomDIBX& d, Case& c) {
         // Both phase arguments come from Coord(50), so they can be huge or negative.
         d.ZoomTile(dr(d, c), c.Zoom(), c.Level(), c.B(), c.B(), c.B(), c.Coord(50), c.Coord(50), c.src.get(), c.Zoom());
       }},
      {"ZoomTileMask", [=](TCustomDIBX& d, Case& c) {
         d.ZoomTileMask(dr(d, c), c.Zoom(), c.Level(), c.mask.get(), c.B(), c.B(), c.Coord(50), c.Coord(50), c.src.get(), c.Zoom());
       }},
      {"TileFill", [=](TCustomDIBX& d, Case& c) {
         d.TileFill(dr(d, c), c.src.get(), c.B(), c.B(), c.Coord(50), c.Coord(50));
       }},
      {"TileDrawMaskAlpha", [=](TCustomDIBX& d, Case& c) {
         d.TileDrawMaskAlpha(dr(d, c), c.R(-3, 5), c.Coord(50), c.Coord(50), c.Alpha(), c.mask.get(), sr(c), c.src.get(), c.R(-3, 5));
       }},
      {"TileDrawAdd", [=](TCustomDIBX& d, Case& c) {
         d.TileDrawAdd(dr(d, c), c.R(-3, 5), c.Coord(50), c.Coord(50), c.Alpha(), c.B(), sr(c), c.src.get(), c.R(-3, 5));
       }},
      {"TileStretchDraw", [=](TCustomDIBX& d, Case& c) {
         d.TileStretchDraw(dr(d, c), c.R(-3, 5), c.Coord(50), c.Coord(50), c.R(-2, 30), c.R(-2, 30), c.Level(), c.B(), sr(c), c.src.get(), c.R(-3, 5), c.B(), c.B());
       }},
      {"FrameTile", [=](TCustomDIBX& d, Case& c) { d.FrameTile(dr(d, c), c.R(-1, 6), c.Coord(50), c.Coord(50), c.src.get()); }},
      {"DrawGlyph", [=](TCustomDIBX& d, Case& c) {
         d.DrawGlyph(c.Coord(d.Width()), c.Coord(d.Height()), c.R(0, 5), c.Alpha(), c.B(), c.B(), c.Raw(),
                     c.SomeRect(c.src1->Width(), c.src1->Height()), c.src1.get());
       }},
      {"DrawGlyphShaded", [=](TCustomDIBX& d, Case& c) {
         d.DrawGlyphShaded(c.Coord(d.Width()), c.Coord(d.Height()), c.R(0, 5), c.Alpha(), c.B(), c.B(), c.Raw(),
                           c.SomeRect(c.src1->Width(), c.src1->Height()), c.src1.get());
       }},
      {"DrawIndexed4", [=](TCustomDIBX& d, Case& c) {
         // Indices in src4 are 0..15 and stay within the 256-entry table.
         d.DrawIndexed4(c.Coord(d.Width()), c.Coord(d.Height()), c.table.data(), c.Level(), c.B(), c.B(),
                        c.SomeRect(c.src4->Width(), c.src4->Height()), c.src4.get());
       }},
      {"DrawIndexedAdd", [=](TCustomDIBX& d, Case& c) {
         // The threshold runs 0..256; in the Indexed test, indices below it are not drawn, so 256
         // skips every 8-bit index.
         d.DrawIndexedAdd(c.Coord(d.Width()), c.Coord(d.Height()), c.table.data(), c.Alpha(), c.B(), c.B(),
                          c.R(0, 256), c.SomeRect(c.alpha8->Width(), c.alpha8->Height()), c.alpha8.get());
       }},
      {"StretchDrawIndexed", [=](TCustomDIBX& d, Case& c) {
         d.StretchDrawIndexed(dr(d, c), c.alpha8.get(), c.table.data(), c.Alpha(), c.B(), c.B(), c.R(0, 256),
                              c.SomeRect(c.alpha8->Width(), c.alpha8->Height()));
       }},
  };
}

// Returns the whole buffer, Stride × Height bytes, padding included, or an empty vector when Lock
// gives null. Unlock is called in both cases.
std::vector<uint8_t> Bytes(TDIBX& s) {
  std::vector<uint8_t> out;
  uint8_t* p = s.Lock(0, 0);
  if (p) out.assign(p, p + s.Stride() * s.Height());
  s.Unlock();
  return out;
}

// Restores the Auto path on scope exit, including when an ASSERT returns early.
struct PathGuard {
  ~PathGuard() { SetDibxPath(DibxPath::Auto); }
};

TEST(SurfaceEquivalence, VectorPathsMatchReference) {
  PathGuard guard;
  const auto ops = Ops();
  static const int formats[] = {8, 15, 16, 24, 32};
  std::vector<DibxPath> fast = {DibxPath::Sse2, DibxPath::Avx2};
  int compared = 0;
  // Each (seed, op) pair gets its own seed, seed * 7919 + k, so adding or changing one op does not
  // shift another op's draws.
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    for (size_t k = 0; k < ops.size(); ++k) {
      Case c;
      c.rng.seed(seed * 7919 + uint32_t(k));
      c.bits = formats[c.R(0, 4)];
      // Destination and source sizes are independent, so a source can be larger than its
      // destination.
      const int dw = c.R(1, 70), dh = c.R(1, 24);
      const int sw = c.R(1, 45), sh = c.R(1, 20);
      c.src = std::make_unique<TDIBX>(sw, sh, c.bits);
      c.Fill(*c.src, false);
      // A key that occurs in the source (or none).
      c.src->TransparentValue = c.R(0, 3) == 0 ? -1 : int32_t(c.src->GetPixel(c.R(0, sw - 1), c.R(0, sh - 1)));
      // Sometimes a key with bits beyond the pixel's: it matches no pixel on any path.
      if (c.bits < 24 && c.src->TransparentValue >= 0 && c.R(0, 3) == 0) c.src->TransparentValue |= 0x10000;
      // The mask matches the source size, so mask and source share coordinates.
      c.mask = std::make_unique<TDIBX>(sw, sh, 8);
      c.Fill(*c.mask, true);
      c.alpha8 = std::make_unique<TDIBX>(c.R(1, 40), c.R(1, 20), 8);
      c.Fill(*c.alpha8, true);
      c.src4 = std::make_unique<TDIBX>(c.R(1, 30), c.R(1, 12), 4);
      for (int y = 0; y < c.src4->Height(); ++y)
        for (int x = 0; x < c.src4->Width(); ++x) c.src4->SetPixel(x, y, uint32_t(c.R(0, 15)));
      // -1 is included, as with the source key above, alongside every 4-bit index.
      c.src4->TransparentValue = c.R(-1, 15);
      c.src1 = std::make_unique<TDIBX>(c.R(1, 64), c.R(1, 32), 1);
      for (int y = 0; y < c.src1->Height(); ++y)
        for (int x = 0; x < c.src1->Width(); ++x) c.src1->SetPixel(x, y, uint32_t(c.R(0, 1)));
      // Table entries are raw pixels of the scenario's depth.
      c.table.resize(256);
      for (auto& t : c.table) t = c.Raw();

      TDIBX base(dw, dh, c.bits);
      c.Fill(base, false);
      // One case in three draws onto a clipped destination.
      if (c.R(0, 2) == 0) base.AddClipRect(c.SomeRect(dw, dh));

      // Snapshot taken after setup; each path restarts from it.
      const std::mt19937 op_rng = c.rng;
      auto run = [&](DibxPath path) {
        TDIBX d(dw, dh, c.bits);
        // Every path starts from the same base bytes, copied as Stride × dh bytes.
        std::memcpy(d.Lock(0, 0), base.Lock(0, 0), size_t(base.Stride() * dh));
        // memcpy moves pixels only, so the clip is copied separately.
        d.ClipRect = base.ClipRect;
        c.rng = op_rng;  // the same arguments on every path
        SetDibxPath(path);
        ops[k].run(d, c);
        return Bytes(d);
      };
      // The reference result is computed once; each fast path must match it byte for byte. The
      // failure message names the op, depth, seed and path needed to replay the case.
      const auto ref = run(DibxPath::Reference);
      for (DibxPath p : fast) {
        const auto got = run(p);
        ASSERT_EQ(ref, got) << ops[k].name << " bits " << c.bits << " seed " << seed << " path "
                            << int(p);
        ++compared;
      }
    }
  }
  // With 31 operations this should reach 300 × 31 × 2 = 18600; the bound only shows the loops ran.
  EXPECT_GT(compared, 1000);
}

// A fill kept where the pixel already has the fill's value: on a 15-bit surface, a value
// with bits above the 15-bit range (here 0x00FFFF00, stored as 0xFF00) compares the same
// on every path, for pixels with and without bit 15 and rows with and without a tail.
TEST(SurfaceEquivalence, FillAlphaWithWideValueOn15Bit) {
  PathGuard guard;
  auto run = [](DibxPath path, uint16_t pix, int a, int w) {
    // The path is set before the surface is built, so construction also goes through the chosen
    // path.
    SetDibxPath(path);
    TDIBX d(w, 1, 15);
    // 15-bit pixels take two bytes each, so the row is written as uint16_t values.
    auto* px = reinterpret_cast<uint16_t*>(d.Lock(0, 0));
    for (int x = 0; x < w; ++x) px[x] = pix;
    d.Unlock();
    d.FillRectAlpha(TRect{0, 0, w, 1}, 0x00FFFF00u, a);
    std::vector<uint16_t> out(px, px + w);
    return out;
  };
  int mismatches = 0;
  for (int w : {4, 16, 40})
    for (int a : {255, 200})
      for (uint32_t pix = 0; pix < 65536; pix += 0x80) {
        const auto ref = run(DibxPath::Reference, uint16_t(pix), a, w);
        if (run(DibxPath::Sse2, uint16_t(pix), a, w) != ref || run(DibxPath::Avx2, uint16_t(pix), a, w) != ref)
          ++mismatches;
      }
  EXPECT_EQ(mismatches, 0);
  // The pixel that already holds the stored value is kept; another one is blended.
  EXPECT_EQ(run(DibxPath::Reference, 0xFF00, 200, 4)[1], 0xFF00);
  EXPECT_NE(run(DibxPath::Reference, 0x0000, 255, 4)[1], 0x0000);
}

// Every operation, bad arguments included, stays inside the buffers (checked under the
// address sanitizer) and leaves pixels outside the clip alone.
TEST(SurfaceEquivalence, NothingOutsideTheClip) {
  PathGuard guard;
  const auto ops = Ops();
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    for (size_t k = 0; k < ops.size(); ++k) {
      // DrawSelf is left out; every other operation runs against this fixed layout.
      if (std::string(ops[k].name) == "DrawSelf") continue;
      Case c;
      // A different multiplier from the first test, so these scenarios differ from those.
      c.rng.seed(seed * 104729 + uint32_t(k));
      c.bits = 32;
      c.src = std::make_unique<TDIBX>(c.R(1, 30), c.R(1, 30), 32);
      c.Fill(*c.src, false);
      c.mask = std::make_unique<TDIBX>(c.src->Width(), c.src->Height(), 8);
      c.Fill(*c.mask, true);
      c.alpha8 = std::make_unique<TDIBX>(9, 9, 8);
      c.Fill(*c.alpha8, true);
      // src4 and src1 are used as constructed, with no pixels set.
      c.src4 = std::make_unique<TDIBX>(9, 9, 4);
      c.src1 = std::make_unique<TDIBX>(16, 16, 1);
      // Every table entry is 0x00FFFFFF.
      c.table.assign(256, 0x00FFFFFF);
      TDIBX d(40, 30, 32);
      d.Clear(0x00123456);
      // The drawable area is x 10..29 and y 5..19, matching the skip test below.
      d.AddClipRect(TRect{10, 5, 30, 20});
      // Odd seeds take the automatically chosen path, even seeds the reference path, so both are
      // checked for writes outside the clip.
      SetDibxPath(seed % 2 ? DibxPath::Auto : DibxPath::Reference);
      ops[k].run(d, c);
      // Every pixel outside the clip must still hold the background; the first change stops the
      // test and reports the op and position.
      for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
          if (x >= 10 && x < 30 && y >= 5 && y < 20) continue;
          ASSERT_EQ(d.GetPixel(x, y), 0x00123456u) << ops[k].name << " at " << x << "," << y;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vell
