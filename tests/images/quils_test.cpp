/*
 * Checks the Quil frame list format: frames are written with SaveToStream and read back with
 * LoadBytes, and hand-made files from BuildQil are read to check version gates, header lengths,
 * scrambled rows, layer composition, tiles, masks, trimming and error handling. Pattern and
 * FillPattern give fixed, repeatable pixels, ExpectSamePixels compares two surfaces, and Save
 * writes a list into memory. The shuffle test ties QuilShuffleOrder to the ShuffleInit and
 * ShuffleDraw calls of TRkRandom, and TileBlock reuses QuilShuffleOrder to build scrambled tile
 * tables the way the reader expects them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "common/header.h"
#include "common/quils.h"
#include "common/rands.h"
#include "common/vellbase.h"
#include "tests/images/qil_builder.h"

namespace vell {
namespace {

using testing::BuildQil;
using testing::FileDesc;
using testing::FrameDesc;
using testing::LayerDesc;
using testing::LoadBytes;
using testing::MakeRows;

// Mixes the coordinates, spreads them with a multiply, then masks the result to the storage width
// that StorageBits reports, so every value fits in one pixel of that format.
uint32_t Pattern(int32_t x, int32_t y, int32_t bits) {
  uint32_t v = static_cast<uint32_t>(x * 7 + y * 131 + (x ^ y) * 29) * 2654435761u;
  switch (TDIBSurface::StorageBits(bits)) {
    case 1: return v & 1;
    case 4: return v & 15;
    case 8: return v & 255;
    case 16: return v & 0xFFFF;
    case 24: return v & 0xFFFFFF;
    default: return v & 0xFFFFFF;  // stored 32-bit pixels keep the fourth byte 0
  }
}

// SetSize comes first because the palette, the pixels and the mask are all sized by it. Palette
// entry i is i * 0x010203 cut to 24 bits, so entry 2 is 0x020406. Mask bytes (x * 37 + y * 11) &
// 255 spread over the whole 0..255 range.
void FillPattern(TQuilFrame& f, int32_t w, int32_t h, int32_t bits, bool mask) {
  f.Surface.SetSize(w, h, bits);
  for (size_t i = 0; i < f.Surface.Palette.size(); ++i) f.Surface.Palette[i] = static_cast<uint32_t>(i * 0x010203u) & 0xFFFFFFu;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) f.Surface.SetPixel(x, y, Pattern(x, y, bits));
  if (mask) {
    f.Surface.CreateMask(0);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) f.Surface.MaskRow(y)[x] = static_cast<uint8_t>((x * 37 + y * 11) & 255);
  }
}

// Dimensions are asserted before the loops so the pixel and mask reads never go past the smaller
// surface. An ASSERT failure here only leaves this helper, and the calling test keeps running.
void ExpectSamePixels(const TDIBSurface& a, const TDIBSurface& b, const std::string& what) {
  ASSERT_EQ(a.Width(), b.Width()) << what;
  ASSERT_EQ(a.Height(), b.Height()) << what;
  ASSERT_EQ(a.BitCount(), b.BitCount()) << what;
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int32_t x = 0; x < a.Width(); ++x)
      ASSERT_EQ(a.GetPixel(x, y), b.GetPixel(x, y)) << what << " at " << x << "," << y;
  ASSERT_EQ(a.HasMask(), b.HasMask()) << what;
  if (a.HasMask()) {
    for (int32_t y = 0; y < a.Height(); ++y) {
      // The mask holds one byte per pixel, so each row is compared over Width bytes.
      ASSERT_EQ(0, std::memcmp(a.MaskRow(y), b.MaskRow(y), static_cast<size_t>(a.Width()))) << what << " mask row " << y;
    }
  }
  // The palette is compared only at 8 bits or fewer, where pixels are palette indices.
  if (a.BitCount() <= 8) {
    EXPECT_EQ(a.Palette, b.Palette) << what;
  }
}

// Compression and quality go straight to SaveToStream. The defaults are compression 0 and quality
// 70.
std::vector<uint8_t> Save(TQuilFrameList& list, int compression = 0, int quality = 70) {
  TMemoryStream m;
  list.SaveToStream(m, compression, quality);
  return m.Bytes();
}

// ---------------------------------------------------------------- shuffles

TEST(QuilShuffle, MatchesTheScramblingGenerator) {
  // The seeds include zero, a negative value and a large value. The lengths run from 1 up to 600.
  for (int32_t seed : {0, 1, 7, 12345, -99, 2094731865}) {
    for (int32_t n : {1, 2, 3, 17, 600}) {
      // A fresh generator for each pair makes the expected draws start from that seed.
      TRkRandom r(seed);
      r.ShuffleInit(n);
      std::vector<int32_t> expected;
      for (int32_t i = 0; i < n; ++i) expected.push_back(r.ShuffleDraw());
      EXPECT_EQ(QuilShuffleOrder(seed, n), expected) << seed << " " << n;
    }
  }
}

// ---------------------------------------------------------------- writer round trips

TEST(QuilRoundTrip, EveryBitCountCompressionAndKey) {
  struct Case {
    int32_t bits;
    int compression;
    int32_t key;
    bool mask;
  };
  std::vector<Case> cases;
  // 7 bit counts times 2 compressions times 2 keys gives 28 cases. Only 24 and 32 bits get a mask.
  for (int32_t bits : {1, 4, 8, 15, 16, 24, 32})
    for (int comp : {0, 1})
      for (int32_t key : {0, 4242})
        cases.push_back({bits, comp, key, bits >= 24});
  for (const Case& c : cases) {
    const std::string what = "bits " + std::to_string(c.bits) + " comp " + std::to_string(c.compression) + " key " +
                             std::to_string(c.key);
    TQuilFrameList out(c.key);
    out.BackgroundColor = 0x123456;
    for (int i = 0; i < 2; ++i) {
      TQuilFrame* f = out.AddFrame();
      FillPattern(*f, 13 + i, 7, c.bits, c.mask);
      f->Name = "frame" + std::to_string(i);
      f->Delay = 40 + i;
      f->Flag = static_cast<uint8_t>(3 + i);
      // A masked frame has no transparent value (-1). Otherwise the transparent value is the
      // pattern pixel at (2,3).
      f->TransparentValue = c.mask ? -1 : static_cast<int32_t>(Pattern(2, 3, c.bits));
      f->RegionsA = {TQuilRect{1, 2, 3, 4}};
      f->RegionsB = {TQuilRect{0, 0, 5, 5}, TQuilRect{2, 2, 4, 6}};
    }
    std::vector<uint8_t> bytes = Save(out, c.compression);
    // The written file opens with the seven-byte signature, whatever the compression or key.
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 7), "Quil106");
    TQuilFrameList in(c.key);
    LoadBytes(in, bytes);
    EXPECT_EQ(in.Version, 106);
    EXPECT_EQ(in.BackgroundColor, 0x123456);
    // A nonzero key marks the header scrambled and makes the stored compression read 1, whatever
    // compression was asked for.
    EXPECT_EQ(in.Header.Scrambled, c.key != 0) << what;
    EXPECT_EQ(in.Header.Compression, c.key != 0 ? 1 : c.compression) << what;
    ASSERT_EQ(in.Count(), 2) << what;
    for (int i = 0; i < 2; ++i) {
      TQuilFrame* a = out.GetFrame(i);
      TQuilFrame* b = in.GetFrame(i);
      ExpectSamePixels(a->Surface, b->Surface, what);
      EXPECT_EQ(b->Name, a->Name);
      EXPECT_EQ(b->Delay, a->Delay);
      EXPECT_EQ(b->Flag, a->Flag);
      EXPECT_EQ(b->TransparentValue, a->TransparentValue);
      // The reader derives TransparentColor from the value through PixelToColour, and gives -1
      // when the value is negative.
      EXPECT_EQ(b->TransparentColor, a->TransparentValue < 0 ? -1 : a->Surface.PixelToColour(a->TransparentValue));
      EXPECT_EQ(b->RegionsA, a->RegionsA);
      EXPECT_EQ(b->RegionsB, a->RegionsB);
      EXPECT_EQ(b->LayerCount(), 0);  // layers are freed once composed
    }
  }
}

TEST(QuilRoundTrip, JpegPlanesStayCloseAndMasksExact) {
  struct Case {
    int32_t bits, w, h;
  };
  // The 13 x 7 sizes are not multiples of 8. The 16-bit case checks that the lossy path also
  // handles a packed format.
  for (Case c : {Case{24, 64, 48}, Case{32, 64, 48}, Case{24, 13, 7}, Case{16, 13, 7}}) {
    const std::string what = std::to_string(c.bits) + " bits " + std::to_string(c.w) + "x" + std::to_string(c.h);
    TQuilFrameList out;
    TQuilFrame* f = out.AddFrame();
    f->Surface.SetSize(c.w, c.h, c.bits);
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x)
        f->Surface.SetPixel(x, y, static_cast<uint32_t>(f->Surface.ColourToPixel(128 | ((y * 5) << 8) | ((x * 4) << 16))));
    f->Surface.CreateMask(0);
    // Row y of the mask is all y * 5, at most 235, so the mask must survive the lossy compression
    // byte for byte.
    for (int32_t y = 0; y < c.h; ++y) std::memset(f->Surface.MaskRow(y), y * 5, static_cast<size_t>(c.w));
    std::vector<uint8_t> bytes = Save(out, qcNonreversible, 90);
    TQuilFrameList in;
    LoadBytes(in, bytes);
    EXPECT_EQ(in.Header.Compression, qcNonreversible);
    EXPECT_EQ(in.Header.JpegQuality, 90);
    const TDIBSurface& s = in.GetFrame(0)->Surface;
    ASSERT_EQ(s.BitCount(), c.bits) << what;
    ASSERT_TRUE(s.HasMask()) << what;
    for (int32_t y = 0; y < c.h; ++y) {
      // Only the last column of each mask row is checked, which catches a row that was cut short.
      EXPECT_EQ(s.MaskRow(y)[c.w - 1], y * 5) << what;
      for (int32_t x = 0; x < c.w; ++x) {
        COLORREF a = f->Surface.PixelToColour(f->Surface.GetPixel(x, y)), b = s.PixelToColour(s.GetPixel(x, y));
        // Each of the three colour channels may drift by up to 16 after the lossy round trip.
        for (int sh : {0, 8, 16}) EXPECT_NEAR((a >> sh) & 255, (b >> sh) & 255, 16) << what << " " << x << "," << y;
        if (c.bits == 32) {
          EXPECT_EQ(s.GetPixel(x, y) >> 24, 0u);
        }
      }
      // Row padding stays zero.
      const int64_t used = static_cast<int64_t>(c.w) * (TDIBSurface::StorageBits(c.bits) / 8);
      for (int64_t i = used; i < s.Stride(); ++i) EXPECT_EQ(s.Row(y)[i], 0) << what;
    }
  }
}

// Key 77 with qcDefault is still written uncompressed, as IsUncompressedQuil reports.
TEST(QuilRoundTrip, KeyForcesUncompressedScrambledRows) {
  TQuilFrameList out(77);
  FillPattern(*out.AddFrame(), 9, 20, 24, false);
  std::vector<uint8_t> bytes = Save(out, qcDefault);
  TReadOnlyMemoryStream m(bytes.data(), static_cast<int64_t>(bytes.size()));
  EXPECT_TRUE(IsUncompressedQuil(m));
  // The probe must leave the stream where it found it.
  EXPECT_EQ(m.Position(), 0);
  // Read with the wrong key: the rows come back in another order, nothing crashes.
  TQuilFrameList wrong(78);
  LoadBytes(wrong, bytes);
  bool differs = false;
  // Only column 0 of the 20 rows is checked. One row moved out of place is enough to set differs.
  for (int32_t y = 0; y < 20; ++y) differs = differs || wrong.GetFrame(0)->Surface.GetPixel(0, y) != out.GetFrame(0)->Surface.GetPixel(0, y);
  EXPECT_TRUE(differs);
}

// KeepLayers is set on both lists, so the reader keeps the two layers as well as the composed
// surface.
TEST(QuilRoundTrip, FramesWithLayersAreWrittenLayerByLayer) {
  TQuilFrameList out;
  out.KeepLayers = true;
  TQuilFrame* f = out.AddFrame();
  f->Surface.SetSize(4, 2, 24);
  TQuilLayer* a = f->AddLayer();
  a->Surface.SetSize(4, 2, 24);
  a->Surface.Fill(0x0000FF);
  a->Name = "base";
  TQuilLayer* b = f->AddLayer();
  b->Surface.SetSize(4, 2, 24);
  b->Surface.Fill(0x00FF00);
  b->Surface.SetPixel(1, 0, 0x123456);
  // The top layer keys out its green, so only (1,0) covers the blue base.
  b->TransparentValue = 0x00FF00;
  b->Name = "top";
  std::vector<uint8_t> bytes = Save(out);
  TQuilFrameList in;
  in.KeepLayers = true;
  LoadBytes(in, bytes);
  TQuilFrame* g = in.GetFrame(0);
  ASSERT_EQ(g->LayerCount(), 2);
  EXPECT_EQ(g->GetLayer(1)->Name, "top");
  EXPECT_EQ(g->GetLayer(1)->TransparentValue, 0x00FF00);
  // (0,0) is keyed out in the top layer, so the base layer's pixel shows through.
  EXPECT_EQ(g->Surface.GetPixel(0, 0), 0x0000FFu);
  EXPECT_EQ(g->Surface.GetPixel(1, 0), 0x123456u);
}

// ---------------------------------------------------------------- versions and headers

FrameDesc SolidFrame(int32_t w, int32_t h, uint32_t colour, int32_t bits = 24) {
  FrameDesc fr;
  fr.w = w;
  fr.h = h;
  fr.bits = bits;
  LayerDesc l;
  // Every pixel gets the same colour, in a single layer.
  l.colour = MakeRows(w, h, bits, [&](int32_t, int32_t) { return colour; });
  fr.layers.push_back(l);
  return fr;
}

TEST(QuilVersions, OldLayoutsAreReadByTheirGates) {
  struct Case {
    int32_t version;
    // Versions below 102 read no background, so the list background stays 0.
    int32_t background_read;  // expected list background
  };
  for (Case c : {Case{0, 0}, Case{100, 0}, Case{101, 0}, Case{102, 0x0A0B0C}, Case{103, 0x0A0B0C}, Case{104, 0x0A0B0C},
                 Case{105, 0x0A0B0C}, Case{106, 0x0A0B0C}}) {
    FileDesc spec;
    spec.version = c.version;
    spec.background = 0x0A0B0C;
    FrameDesc fr;
    fr.w = 3;
    fr.h = 2;
    fr.bits = 24;
    fr.delay = 55;
    // The invisible layer's 0x111111 must never reach the composed frame.
    LayerDesc invisible;
    invisible.visible = false;
    invisible.colour = MakeRows(3, 2, 24, [](int32_t, int32_t) { return 0x111111u; });
    LayerDesc top;
    // Pixel (x,y) of the top layer is x + 10y + 1, so (0,0) is 1 and (2,1) is 13.
    top.colour = MakeRows(3, 2, 24, [](int32_t x, int32_t y) { return static_cast<uint32_t>(x + 10 * y + 1); });
    // The mask is 0 in column 0 and 255 everywhere else.
    top.mask = MakeRows(3, 2, 8, [](int32_t x, int32_t) { return x == 0 ? 0u : 255u; });
    top.mask_in_effect = true;
    fr.layers = {invisible, top};
    fr.regions_a = {TQuilRect{0, 0, 1, 1}};
    spec.frames = {fr, fr};
    std::vector<uint8_t> bytes = BuildQil(spec);
    TQuilFrameList list;
    LoadBytes(list, bytes);
    const std::string what = "version " + std::to_string(c.version);
    EXPECT_EQ(list.Version, c.version) << what;
    EXPECT_EQ(list.BackgroundColor, c.background_read) << what;
    ASSERT_EQ(list.Count(), 2) << what;
    TQuilFrame* f = list.GetFrame(1);
    EXPECT_EQ(f->Delay, 55);
    // Masks exist from 100 on, take effect from 101 on (the byte is read from then).
    const bool masked = c.version >= 101;
    EXPECT_EQ(f->HasMask(), masked) << what;
    // The background is turned into a pixel value so it can be compared with GetPixel.
    const uint32_t bg = static_cast<uint32_t>(f->Surface.ColourToPixel(c.background_read));
    // Layer 1 with its mask in effect is mask-blended over the background: column 0 keeps it.
    EXPECT_EQ(f->Surface.GetPixel(0, 0), masked ? bg : 1u) << what;
    // (2,1) has mask 255, so it holds the top layer's 13 in every version.
    EXPECT_EQ(f->Surface.GetPixel(2, 1), 13u) << what;
    // Regions are read only from version 104 on.
    EXPECT_EQ(f->RegionsA.size(), c.version >= 104 ? 1u : 0u) << what;
  }
}

// A single visible layer with its mask in effect is copied as it is, together with its mask. Pixel
// (0,0) keeps 0x100 even though its mask byte is 0.
TEST(QuilVersions, FirstVisibleMaskedLayerZeroIsCopiedPlainly) {
  FileDesc spec;
  FrameDesc fr;
  fr.w = 2;
  fr.h = 1;
  LayerDesc l;
  l.colour = MakeRows(2, 1, 24, [](int32_t x, int32_t) { return 0x100u + static_cast<uint32_t>(x); });
  l.mask = MakeRows(2, 1, 8, [](int32_t x, int32_t) { return x ? 255u : 0u; });
  l.mask_in_effect = true;
  fr.layers = {l};
  spec.frames = {fr};
  TQuilFrameList list;
  LoadBytes(list, BuildQil(spec));
  TQuilFrame* f = list.GetFrame(0);
  ASSERT_TRUE(f->HasMask());
  EXPECT_EQ(f->Surface.MaskRow(0)[0], 0);
  EXPECT_EQ(f->Surface.MaskRow(0)[1], 255);
  EXPECT_EQ(f->Surface.GetPixel(0, 0), 0x100u);  // plain copy, not blended
}

TEST(QuilVersions, SignatureErrors) {
  auto load = [](const std::string& head) {
    std::vector<uint8_t> bytes(head.begin(), head.end());
    // 64 zero bytes follow the signature, so the error comes from the signature and not from
    // running out of input.
    bytes.resize(bytes.size() + 64, 0);
    TQuilFrameList list;
    LoadBytes(list, bytes);
  };
  try {
    load("Quil1x6");
    FAIL();
  } catch (const Exception& e) {
    // The three characters after "Quil" are parsed as an integer, so a non-digit gives the integer
    // conversion message.
    EXPECT_EQ(e.Message(), "'1x6' is not a valid integer value");
  }
  try {
    load("Quil107");
    FAIL();
  } catch (const Exception& e) {
    // Version 107 parses as a number but is above the supported range.
    EXPECT_EQ(e.Message(), SJ("このバージョンには対応していません"));
  }
}

TEST(QuilVersions, LongAndShortHeaders) {
  // A 16-byte header is too short. A 60-byte header carries more than the 40 bytes the reader
  // needs, and the frame must still be found after it.
  for (int32_t len : {16, 40, 60}) {
    FileDesc spec;
    spec.header_length = len;
    spec.frames = {SolidFrame(2, 2, 0x010203)};
    TQuilFrameList list;
    std::vector<uint8_t> bytes = BuildQil(spec);
    if (len < 40) {
      // A short record leaves the frame count 0.
      LoadBytes(list, bytes);
      EXPECT_EQ(list.Count(), 0);
      continue;
    }
    LoadBytes(list, bytes);
    ASSERT_EQ(list.Count(), 1) << len;
    EXPECT_EQ(list.GetFrame(0)->Surface.GetPixel(1, 1), 0x010203u);
  }
}

TEST(QuilVersions, ScrambledRowsFollowTheKey) {
  // Zero and negative keys are covered too. The reader's key must match the key used to build the
  // file.
  for (int32_t key : {0, 99, -5}) {
    FileDesc spec;
    spec.scrambled = true;
    spec.key = key;
    spec.compression = 1;
    FrameDesc fr;
    fr.w = 3;
    fr.h = 11;
    fr.bits = 8;
    LayerDesc l;
    // Each row holds its own index, so any row put in the wrong place shows up in column 1.
    l.colour = MakeRows(3, 11, 8, [](int32_t, int32_t y) { return static_cast<uint32_t>(y); });
    fr.layers = {l};
    spec.frames = {fr};
    TQuilFrameList list(key);
    LoadBytes(list, BuildQil(spec));
    for (int32_t y = 0; y < 11; ++y) EXPECT_EQ(list.GetFrame(0)->Surface.GetPixel(1, y), static_cast<uint32_t>(y)) << key;
  }
}

TEST(QuilVersions, FirstFrameOnly) {
  FileDesc spec;
  spec.frames = {SolidFrame(2, 2, 1), SolidFrame(2, 2, 2), SolidFrame(2, 2, 3)};
  TQuilFrameList list;
  // With the third argument set, only one of the three frames is kept.
  LoadBytes(list, BuildQil(spec), true);
  EXPECT_EQ(list.Count(), 1);
}

// ---------------------------------------------------------------- composition

TEST(QuilComposition, TranslucentKeyedDrawPerFormat) {
  struct Case {
    int32_t bits;
    uint32_t dst, src;
    int32_t opacity;
    uint32_t expected;
  };
  const std::vector<Case> cases = {
      {24, 0x000000, 0xFF8040, 128, 0x804020},      // per byte (255 - a) * d + a * s, div 255
      {32, 0x000000, 0xFF8040, 128, 0x7F4020},      // the packed formula shifts by 8
      {16, 0x0000, 0xF800, 128, 0x7800},            // red field
      {15, 0x7FFF, 0x0000, 64, 0x5EF7},
      {24, 0x102030, 0xFF8040, 0, 0x102030},        // opacity 0 draws nothing
      {24, 0x102030, 0xFF8040, 300, 0xFF8040},      // above 254: plain copy
  };
  // The 24-bit case works per byte: red 0xFF at opacity 128 gives 128 * 255 / 255 = 0x80, then
  // 0x80 gives 0x40 and 0x40 gives 0x20. The 32-bit packed form gives 255 * 128 >> 8 = 0x7F. At 15
  // bits, white 31 per field at opacity 64 gives 191 * 31 / 255 = 23 per field, and 23 in all
  // three fields is 0x5EF7.
  for (const Case& c : cases) {
    FileDesc spec;
    FrameDesc fr;
    fr.w = 1;
    fr.h = 1;
    fr.bits = c.bits;
    LayerDesc base, top;
    base.colour = MakeRows(1, 1, c.bits, [&](int32_t, int32_t) { return c.dst; });
    top.colour = MakeRows(1, 1, c.bits, [&](int32_t, int32_t) { return c.src; });
    top.opacity = c.opacity;
    // The first layer is the destination and the second is drawn over it.
    fr.layers = {base, top};
    spec.frames = {fr};
    TQuilFrameList list;
    LoadBytes(list, BuildQil(spec));
    EXPECT_EQ(list.GetFrame(0)->Surface.GetPixel(0, 0), c.expected) << c.bits << " " << c.opacity;
  }
}

TEST(QuilComposition, KeyAndDitherAndBaseOpaque) {
  // 8 bits: opacity 128 is step 8; dither cells of value <= 8 take the layer.
  FileDesc spec;
  FrameDesc fr;
  fr.w = 4;
  fr.h = 4;
  fr.bits = 8;
  LayerDesc base, top;
  base.colour = MakeRows(4, 4, 8, [](int32_t, int32_t) { return 1u; });
  // Column 3 holds the key value 9, so it always keeps the base 1.
  top.colour = MakeRows(4, 4, 8, [](int32_t x, int32_t) { return x == 3 ? 9u : 2u; });
  top.tv = 9;
  top.opacity = 128;
  fr.layers = {base, top};
  spec.frames = {fr};
  TQuilFrameList list;
  LoadBytes(list, BuildQil(spec));
  // The same 4 x 4 ordered dither matrix is used for the expected values. For example, (1,0) has
  // cell 8 and takes the layer's 2, while (0,1) has cell 12 and keeps the base 1.
  const uint8_t dither[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x)
      EXPECT_EQ(list.GetFrame(0)->Surface.GetPixel(x, y), (x == 3 || dither[y][x] > 8) ? 1u : 2u) << x << "," << y;

  // A keyed first layer over the background: plain copy only with the base-opaque flag (105+).
  for (bool opaque : {false, true}) {
    FileDesc s2;
    s2.base_opaque = opaque;
    s2.background = 0x0000FF;  // red
    FrameDesc f2;
    f2.w = 2;
    f2.h = 1;
    LayerDesc l;
    // Pixel 0 equals the key 0x000001. Pixel 1 is green and always drawn.
    l.colour = MakeRows(2, 1, 24, [](int32_t x, int32_t) { return x ? 0x00FF00u : 0x000001u; });
    l.tv = 0x000001;
    f2.layers = {l};
    s2.frames = {f2};
    TQuilFrameList l2;
    LoadBytes(l2, BuildQil(s2));
    // Without the flag the keyed pixel shows the background. The background 0x0000FF appears as
    // pixel 0xFF0000, with its byte order swapped.
    EXPECT_EQ(l2.GetFrame(0)->Surface.GetPixel(0, 0), opaque ? 0x000001u : 0xFF0000u);
    EXPECT_EQ(l2.GetFrame(0)->Surface.GetPixel(1, 0), 0x00FF00u);
  }
}

TEST(QuilComposition, TransparentColourAndBackgroundInPaletteFrames) {
  FileDesc spec;
  spec.background = 0x00FF00;  // green: nearest palette entry 2
  FrameDesc fr;
  fr.w = 2;
  fr.h = 2;
  fr.bits = 4;
  // Four entries are given for a 4-bit frame, and entry 3 is white.
  fr.palette = {0x000000, 0x0000FF, 0x00F000, 0xFFFFFF};
  fr.tv = 3;
  spec.frames = {fr};  // no layers: the background alone
  TQuilFrameList list;
  LoadBytes(list, BuildQil(spec));
  TQuilFrame* f = list.GetFrame(0);
  // In a palette frame the pixel value is the index of the nearest palette entry.
  EXPECT_EQ(f->Surface.GetPixel(1, 1), 2u);
  // The transparent value 3 is looked up in the palette, giving white.
  EXPECT_EQ(f->TransparentColor, 0xFFFFFF);
  EXPECT_EQ(f->TransparentValue, 3);
}

// ---------------------------------------------------------------- tiles

std::vector<uint8_t> TileBlock(const std::vector<std::pair<int32_t, int32_t>>& table, const std::vector<uint8_t>& data,
                               int32_t key, bool scrambled) {
  // Each table entry takes 8 bytes: two int32 values copied in host byte order.
  std::vector<uint8_t> out(table.size() * 8);
  // When scrambled, output slot i holds table[order[i]], the order the reader undoes with the same
  // key.
  std::vector<int32_t> order = scrambled ? QuilShuffleOrder(key, static_cast<int32_t>(table.size())) : std::vector<int32_t>{};
  for (size_t i = 0; i < table.size(); ++i) {
    auto e = table[order.empty() ? i : static_cast<size_t>(order[i])];
    std::memcpy(out.data() + i * 8, &e.first, 4);
    std::memcpy(out.data() + i * 8 + 4, &e.second, 4);
  }
  // The raw tile data follows the table.
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

TEST(QuilTiles, OwnCopiesAndOtherFrames) {
  for (bool scrambled : {false, true}) {
    for (uint8_t comp : {0, 1}) {
      const int32_t key = scrambled ? 31337 : 0;
      FileDesc spec;
      spec.compression = comp;
      spec.scrambled = scrambled;
      spec.key = key;
      spec.tile_w = 2;
      spec.tile_h = 2;
      // Frame 0, 3 x 3 at 8 bits: tiles (0,0) 2x2, (2,0) 1x2, (0,2) 2x1, (2,2) 1x1.
      FrameDesc f0;
      f0.w = 3;
      f0.h = 3;
      f0.bits = 8;
      LayerDesc l0;
      l0.colour_raw = true;
      // Tiles are read in row order. An entry -1 takes the next bytes from the data: tile 0 takes
      // 1..4, tile 1 takes 5 and 6, and tile 3 takes 7. Entry (-2, 0) copies the top-left part of
      // this frame's tile 0, so the 2 x 1 tile gets 1 and 2.
      l0.colour = TileBlock({{-1, 0}, {-1, 0}, {-2, 0}, {-1, 0}}, {1, 2, 3, 4, 5, 6, 7}, key, scrambled);
      l0.mask_raw = true;
      // Tile 0 of the mask reads 255, 0, 0, 255. The 1 x 2 tile then copies its left column 255
      // and 0, and the 2 x 1 tile copies its top row 255 and 0, which the checks below look at.
      l0.mask = TileBlock({{-1, 0}, {-2, 0}, {-2, 0}, {-2, 0}}, {255, 0, 0, 255}, key, scrambled);
      l0.mask_in_effect = true;
      f0.layers = {l0};
      // Frame 1 takes tile 0 from frame 0's layer 0 and repeats its own tile 0 elsewhere.
      FrameDesc f1 = f0;
      // (0, 0) takes frame 0's tile, the two (-2, 0) entries copy this frame's tile 0 (1 and 3
      // down column 2, then 1 and 2 across row 2), and only the last tile reads new data, the 9.
      f1.layers[0].colour = TileBlock({{0, 0}, {-2, 0}, {-2, 0}, {-1, 0}}, {9}, key, scrambled);
      // Every mask tile refers back to frame 0, so no mask data is needed.
      f1.layers[0].mask = TileBlock({{0, 0}, {0, 0}, {0, 0}, {0, 0}}, {}, key, scrambled);
      spec.frames = {f0, f1};
      TQuilFrameList list(key);
      LoadBytes(list, BuildQil(spec));
      const TDIBSurface& a = list.GetFrame(0)->Surface;
      // Row 2 starts with 1 and 2 because the 2 x 1 tile copies the top row of tile 0.
      const std::vector<std::vector<uint32_t>> expect0 = {{1, 2, 5}, {3, 4, 6}, {1, 2, 7}};
      for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(a.GetPixel(x, y), expect0[y][x]) << x << "," << y << " s" << scrambled;
      EXPECT_EQ(a.MaskRow(2)[0], 255);
      EXPECT_EQ(a.MaskRow(0)[2], 255);
      EXPECT_EQ(a.MaskRow(1)[2], 0);
      const TDIBSurface& b = list.GetFrame(1)->Surface;
      const std::vector<std::vector<uint32_t>> expect1 = {{1, 2, 1}, {3, 4, 3}, {1, 2, 9}};
      for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(b.GetPixel(x, y), expect1[y][x]) << x << "," << y;
    }
  }
}

TEST(QuilTiles, ReferenceToAFrameNotYetReadFails) {
  FileDesc spec;
  spec.compression = 1;
  spec.tile_w = 4;
  spec.tile_h = 4;
  FrameDesc f0;
  f0.w = 2;
  f0.h = 2;
  f0.bits = 8;
  LayerDesc l;
  l.colour_raw = true;
  // One 4 x 4 tile covers the whole 2 x 2 frame, and its entry refers to frame 1 while frame 0 is
  // still being read.
  l.colour = TileBlock({{1, 0}}, {}, 0, false);
  f0.layers = {l};
  spec.frames = {f0, f0};
  TQuilFrameList list;
  try {
    LoadBytes(list, BuildQil(spec));
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Error:TQuilFrameList.GetFrame");
  }
  // The failed load leaves no frames in the list, not even those read before the error.
  EXPECT_EQ(list.Count(), 0);
}

// ---------------------------------------------------------------- masks, trimming, files

TEST(QuilFrame, BuildMasksAndTrim) {
  TQuilFrameList list;
  TQuilFrame* f = list.AddFrame();
  f->Surface.SetSize(6, 5, 24);
  f->Surface.Fill(0x00FF00);
  f->Surface.SetPixel(2, 1, 0x123456);
  f->Surface.SetPixel(3, 3, 0x654321);
  // The only pixels that are not green are (2,1) and (3,3). Their bounding rect with exclusive
  // right and bottom is {2,1,4,4}, which is 2 x 3.
  f->TransparentValue = 0x00FF00;
  f->TransparentColor = 0x00FF00;
  f->RegionsA = {TQuilRect{0, 0, 3, 2}, TQuilRect{5, 0, 6, 5}};
  f->RegionsB = {TQuilRect{2, 1, 6, 6}};
  TQuilRect content;
  ASSERT_TRUE(f->TrimToContent(content));
  EXPECT_EQ(content, (TQuilRect{2, 1, 4, 4}));
  EXPECT_EQ(f->Surface.Width(), 2);
  EXPECT_EQ(f->Surface.Height(), 3);
  EXPECT_EQ(f->Surface.GetPixel(0, 0), 0x123456u);
  // Regions move by (-2,-1) and are clipped. {0,0,3,2} becomes {0,0,1,1}. {5,0,6,5} lands at x
  // 3..4, outside width 2, and is dropped. RegionsB {2,1,6,6} becomes {0,0,4,5}, clipped to
  // {0,0,2,3}.
  EXPECT_EQ(f->RegionsA, (std::vector<TQuilRect>{TQuilRect{0, 0, 1, 1}}));
  EXPECT_EQ(f->RegionsB, (std::vector<TQuilRect>{TQuilRect{0, 0, 2, 3}}));
  // BuildMasks sets 255 where the pixel is not the transparent value. (0,0) holds 0x123456, while
  // (1,0) came from the green (3,1).
  f->BuildMasks(false);
  ASSERT_TRUE(f->HasMask());
  EXPECT_EQ(f->Surface.MaskRow(0)[0], 255);
  EXPECT_EQ(f->Surface.MaskRow(0)[1], 0);

  // Fully transparent, or no transparency at all: untouched.
  TQuilFrame* g = list.AddFrame();
  g->Surface.SetSize(3, 3, 8);
  // A mask of all zeros means every pixel is transparent, so there is nothing to trim to.
  g->Surface.CreateMask(0);
  EXPECT_FALSE(g->TrimToContent(content));
  EXPECT_EQ(g->Surface.Width(), 3);
  // With no mask and no transparent value, no pixel counts as transparent.
  g->Surface.DropMask();
  EXPECT_FALSE(g->TrimToContent(content));
}

TEST(QuilFile, OtherExtensionsLeaveTheListAlone) {
  auto dir = std::filesystem::temp_directory_path() / "vell_quils_test";
  std::filesystem::create_directories(dir);
  TQuilFrameList list;
  list.AddFrame();
  // A path with another extension is ignored, so the frame added above stays.
  list.LoadFromFile((dir / "picture.gif").string());
  EXPECT_EQ(list.Count(), 1);
  FillPattern(*list.GetFrame(0), 5, 5, 24, true);
  // The upper-case .QIL extension is still written and read as a Quil file.
  list.SaveToFile((dir / "a.QIL").string());
  TQuilFrameList back;
  back.LoadFromFile((dir / "a.QIL").string());
  ASSERT_EQ(back.Count(), 1);
  ExpectSamePixels(list.GetFrame(0)->Surface, back.GetFrame(0)->Surface, "file");
  try {
    back.LoadFromFile((dir / "missing.qil").string());
    FAIL();
  } catch (const Exception& e) {
    // The error for a missing file names that file.
    EXPECT_NE(e.Message().find("missing.qil"), std::string::npos);
  }
  std::filesystem::remove_all(dir);
}

TEST(QuilFile, GetFrameOutOfRange) {
  TQuilFrameList list;
  list.AddFrame();
  // Both -1 and 1 are out of range for a list with one frame.
  for (int32_t i : {-1, 1}) {
    try {
      list.GetFrame(i);
      FAIL();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Error:TQuilFrameList.GetFrame");
    }
  }
}

// ---------------------------------------------------------------- bad input

TEST(QuilBadInput, EveryTruncationFailsCleanly) {
  TQuilFrameList out;
  FillPattern(*out.AddFrame(), 10, 6, 24, true);
  FillPattern(*out.AddFrame(), 10, 6, 24, false);
  // Compressions 0, 1 and 2 are each cut at every length from 0 bytes up to one byte short of the
  // whole file.
  for (int comp : {0, 1, 2}) {
    std::vector<uint8_t> bytes = Save(out, comp);
    for (size_t n = 0; n < bytes.size(); ++n) {
      std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
      TQuilFrameList in;
      EXPECT_THROW(LoadBytes(in, cut), Exception) << "comp " << comp << " cut at " << n;
      // A load that fails partway must leave the list empty.
      EXPECT_EQ(in.Count(), 0);
    }
  }
}

TEST(QuilBadInput, AbsurdSizesAndCorruptPlanes) {
  // Each spec must throw an Exception that carries a message.
  auto expect_error = [](const FileDesc& spec, const char* what) {
    TQuilFrameList list;
    try {
      LoadBytes(list, BuildQil(spec));
      ADD_FAILURE() << what << ": no error";
    } catch (const Exception& e) {
      EXPECT_FALSE(e.Message().empty()) << what;
    }
  };
  {
    FileDesc spec;
    FrameDesc fr = SolidFrame(1, 1, 0);
    fr.w = 30000;
    fr.h = 30000;  // 900M pixels
    spec.frames = {fr};
    expect_error(spec, "huge frame");
  }
  {
    FileDesc spec;
    FrameDesc fr = SolidFrame(1, 1, 0);
    fr.w = 4000;
    fr.h = 4000;  // allowed size, but the block cannot fill it
    spec.frames = {fr};
    expect_error(spec, "tiny block");
  }
  {
    FileDesc spec;
    FrameDesc fr = SolidFrame(4, 4, 0);
    // 12 is not a bit count the reader accepts.
    fr.bits = 12;
    spec.frames = {fr};
    expect_error(spec, "bit count");
  }
  {
    FileDesc spec;
    FrameDesc fr = SolidFrame(4, 4, 0);
    fr.layers[0].colour_raw = true;
    fr.layers[0].colour = std::vector<uint8_t>(64, 0xAB);  // deflated garbage-free, but wrong size
    spec.compression = 1;
    spec.frames = {fr};
    TQuilFrameList ok;
    LoadBytes(ok, BuildQil(spec));  // 64 raw bytes fill a 4 x 4 x 24 plane (48 bytes)
  }
  {
    FileDesc spec;
    spec.compression = 1;  // blocks stored as is: give a "zlib" frame garbage
    FrameDesc fr = SolidFrame(4, 4, 0);
    spec.frames = {fr};
    std::vector<uint8_t> bytes = BuildQil(spec);
    bytes[7 + 4 + 22] = 0;  // now the reader inflates raw rows
    TQuilFrameList list;
    EXPECT_THROW(LoadBytes(list, bytes), Exception);
  }
  {
    FileDesc spec;
    spec.compression = 2;
    FrameDesc fr = SolidFrame(4, 4, 0);
    fr.layers[0].colour_raw = true;
    // Only the opening JPEG markers are present, with no image data after them.
    fr.layers[0].colour = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0};
    spec.frames = {fr};
    expect_error(spec, "broken JPEG");
  }
  {
    FileDesc spec;
    spec.tile_w = 1;
    spec.tile_h = 1;
    spec.compression = 1;
    FrameDesc fr = SolidFrame(2, 2, 0, 8);
    fr.layers[0].colour_raw = true;
    // The -2 entry asks for own tile 99, while a 2 x 2 frame at 1 x 1 tiles has only four tiles.
    fr.layers[0].colour = TileBlock({{-2, 99}, {-1, 0}, {-1, 0}, {-1, 0}}, {1, 2, 3}, 0, false);
    spec.frames = {fr};
    expect_error(spec, "tile index");
  }
}

}  // namespace
}  // namespace vell
