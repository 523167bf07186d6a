// The PNG and BMP loaders, checked against libpng's own decode to RGBA (files written by
// libpng's encoder, and small files made here byte by byte for the cases it cannot write).
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "common/quils.h"
#include "common/vellbase.h"

// The case tables leave trailing fields of their specs at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vell {
namespace {

// libpng's simplified decode to 8-bit RGBA; 16-bit files are taken as sRGB-coded values.
bool ReferenceRgba(const std::vector<uint8_t>& data, std::vector<uint8_t>& out, int& w, int& h) {
  // Decodes with libpng's simplified API into packed 8-bit RGBA. PNG_IMAGE_SIZE gives width x
  // height x 4 bytes, and false is returned if either the header read or the finish fails.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) return false;
  image.format = PNG_FORMAT_RGBA;
  image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  out.resize(PNG_IMAGE_SIZE(image));
  w = static_cast<int>(image.width);
  h = static_cast<int>(image.height);
  // A row stride of 0 makes libpng use the packed stride, matching FrameToRgba's layout.
  bool ok = png_image_finish_read(&image, nullptr, out.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

// Loads PNG bytes into list. Loader errors reach the caller as exceptions, which the broken-file
// tests rely on.
void LoadPngBytes(TQuilFrameList& list, const std::vector<uint8_t>& data) {
  TReadOnlyMemoryStream m(data.data(), static_cast<int64_t>(data.size()));
  list.LoadPng(m);
}

// Compares the loader's frame as RGBA with libpng's decode; returns a description of the
// first difference, or "".
std::string CompareWithReference(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> ref;
  int w = 0, h = 0;
  if (!ReferenceRgba(data, ref, w, h)) return "reference decode failed";
  TQuilFrameList list;
  LoadPngBytes(list, data);
  // A loaded PNG must produce exactly one frame.
  if (list.Count() != 1) return "no frame";
  const TQuilFrame& f = *list.GetFrame(0);
  if (f.Surface.Width() != w || f.Surface.Height() != h) return "size differs";
  std::vector<uint8_t> got = FrameToRgba(f, true);
  for (size_t i = 0; i < got.size(); i += 4) {
    // Colour under a fully transparent pixel is not compared (no reader keeps it alike).
    if (ref[i + 3] == 0 && got[i + 3] == 0) continue;
    // Compares all four channels of each remaining pixel and reports the first mismatch by pixel
    // index.
    if (std::memcmp(&got[i], &ref[i], 4) != 0)
      return Format("pixel %zu: got %02x%02x%02x/%02x want %02x%02x%02x/%02x", i / 4, got[i], got[i + 1], got[i + 2],
                    got[i + 3], ref[i], ref[i + 1], ref[i + 2], ref[i + 3]);
  }
  return "";
}

// A PNG file written by libpng's own encoder (every filter allowed, so rows use them all).
struct EncodedPngDesc {
  const char* name;
  int w, h, depth, colour_type;
  // interlaced selects Adam7. trns adds a tRNS chunk: an alpha table for palette files, a key
  // colour otherwise.
  bool interlaced, trns;
};

std::vector<uint8_t> EncodeWithLibpng(const EncodedPngDesc& d, std::vector<uint8_t>* samples = nullptr) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Palette and grey files both have one sample per pixel.
  const int channels = d.colour_type == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                       : d.colour_type == PNG_COLOR_TYPE_RGB     ? 3
                       : d.colour_type == PNG_COLOR_TYPE_GA      ? 2
                                                                 : 1;
  // Bits per row rounded up to whole bytes. For example, 37 pixels at 1 bit give (37 + 7) / 8 = 5
  // bytes, and 40 RGBA pixels at 16 bits give 320.
  const size_t row_bytes = (static_cast<size_t>(d.w) * static_cast<size_t>(channels * d.depth) + 7) / 8;
  // Gradients with some noise: smooth enough for the Sub/Up/Average/Paeth filters to win.
  std::vector<uint8_t> pixels(row_bytes * static_cast<size_t>(d.h));
  // Each byte comes only from its column and row, so a 16-bit sample is two of these bytes in
  // big-endian order.
  for (int y = 0; y < d.h; ++y)
    for (size_t x = 0; x < row_bytes; ++x)
      pixels[static_cast<size_t>(y) * row_bytes + x] =
          static_cast<uint8_t>(x * 3 + static_cast<size_t>(y) * 5 + (((x * 2654435761u) ^ static_cast<size_t>(y)) >> 29));
  // Hands back the exact bytes encoded, for the interlaced 16-bit check that cannot use libpng's
  // decode.
  if (samples) *samples = pixels;
  std::vector<png_bytep> rows;
  for (int y = 0; y < d.h; ++y) rows.push_back(pixels.data() + static_cast<size_t>(y) * row_bytes);
  std::vector<png_color> palette;
  std::vector<png_byte> alphas;
  png_color_16 trans{};
  // libpng jumps back here on any encoder error. The structs are freed and an empty result is
  // returned, which callers assert against.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  // Output goes to out through an appending write callback, with no flush callback.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* o = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(d.w), static_cast<png_uint_32>(d.h), d.depth, d.colour_type,
               d.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (d.colour_type == PNG_COLOR_TYPE_PALETTE) {
    // Fills every palette slot, 1 << depth entries.
    for (int i = 0; i < (1 << d.depth); ++i)
      palette.push_back({static_cast<png_byte>(i * 37), static_cast<png_byte>(255 - i * 11), static_cast<png_byte>(i * 5)});
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    if (d.trns) {
      // The alpha table covers the first half of the palette plus one entry. For depth 2 that is 3
      // entries (0, 97, 194), and later entries stay opaque.
      for (int i = 0; i < (1 << d.depth) / 2 + 1; ++i) alphas.push_back(static_cast<png_byte>(i * 97));
      png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
    }
  } else if (d.trns) {
    // The key sample is 3, or 0x0305 in 16-bit files. The same value is set for grey and for every
    // colour channel.
    const png_uint_16 v = static_cast<png_uint_16>(d.depth == 16 ? 0x0305 : 3);
    trans.gray = trans.red = trans.green = trans.blue = v;
    png_set_tRNS(png, info, nullptr, 0, &trans);
  }
  // Allows every filter type, so libpng can choose a different one for each row.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

TEST(PngLoader, FilesOfLibpngsEncoderMatchItsDecoder) {
  const EncodedPngDesc cases[] = {
      {"palette 1 bit", 37, 9, 1, PNG_COLOR_TYPE_PALETTE, false, false},
      {"palette 2 bits", 29, 11, 2, PNG_COLOR_TYPE_PALETTE, false, false},
      {"palette 2 bits tRNS", 29, 11, 2, PNG_COLOR_TYPE_PALETTE, false, true},
      {"palette 4 bits", 33, 17, 4, PNG_COLOR_TYPE_PALETTE, false, false},
      {"palette 4 bits tRNS interlaced", 33, 17, 4, PNG_COLOR_TYPE_PALETTE, true, true},
      {"palette 8 bits tRNS", 64, 40, 8, PNG_COLOR_TYPE_PALETTE, false, true},
      {"palette 8 bits interlaced", 61, 43, 8, PNG_COLOR_TYPE_PALETTE, true, false},
      {"grey 1 bit", 19, 7, 1, PNG_COLOR_TYPE_GRAY, false, false},
      {"grey 4 bits tRNS", 21, 7, 4, PNG_COLOR_TYPE_GRAY, false, true},
      {"grey 8 bits", 48, 48, 8, PNG_COLOR_TYPE_GRAY, false, false},
      {"grey 16 bits", 23, 31, 16, PNG_COLOR_TYPE_GRAY, false, false},
      {"grey with alpha", 32, 24, 8, PNG_COLOR_TYPE_GA, false, false},
      {"grey with alpha 16 bits", 17, 13, 16, PNG_COLOR_TYPE_GA, false, false},
      {"RGB", 50, 30, 8, PNG_COLOR_TYPE_RGB, false, false},
      {"RGB tRNS interlaced", 50, 30, 8, PNG_COLOR_TYPE_RGB, true, true},
      {"RGB 16 bits", 20, 20, 16, PNG_COLOR_TYPE_RGB, false, false},
      {"RGBA", 48, 32, 8, PNG_COLOR_TYPE_RGB_ALPHA, false, false},
      {"RGBA interlaced", 7, 5, 8, PNG_COLOR_TYPE_RGB_ALPHA, true, false},
      {"RGBA 16 bits", 40, 26, 16, PNG_COLOR_TYPE_RGB_ALPHA, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> file = EncodeWithLibpng(c);
    // An empty file means the encoder hit an error.
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(CompareWithReference(file), "");
  }
}

// libpng's simplified reader mis-places the pixels of interlaced 16-bit files (an independent
// decode agrees with ours), so these are checked against the samples written: each 16-bit
// sample becomes (v * 255 + 32895) >> 16.
TEST(PngLoader, InterlacedSixteenBitFilesKeepTheirSamples) {
  // Interlaced 16-bit cases, which the reference comparison above leaves out.
  const EncodedPngDesc cases[] = {
      {"grey", 23, 31, 16, PNG_COLOR_TYPE_GRAY, true, false},
      {"RGB", 9, 14, 16, PNG_COLOR_TYPE_RGB, true, false},
      {"RGBA", 11, 6, 16, PNG_COLOR_TYPE_RGB_ALPHA, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> samples;
    const std::vector<uint8_t> file = EncodeWithLibpng(c, &samples);
    TQuilFrameList list;
    LoadPngBytes(list, file);
    ASSERT_EQ(list.Count(), 1);
    const std::vector<uint8_t> got = FrameToRgba(*list.GetFrame(0), true);
    const int channels = c.colour_type == PNG_COLOR_TYPE_GRAY ? 1 : c.colour_type == PNG_COLOR_TYPE_RGB ? 3 : 4;
    ASSERT_EQ(got.size(), static_cast<size_t>(c.w * c.h * 4));
    for (int i = 0; i < c.w * c.h; ++i) {
      // Channels the file lacks stay 0, and alpha defaults to opaque.
      uint8_t want[4] = {0, 0, 0, 255};
      for (int k = 0; k < channels; ++k) {
        const size_t at = (static_cast<size_t>(i) * static_cast<size_t>(channels) + static_cast<size_t>(k)) * 2;
        // Each sample is read big-endian. 0xFFFF maps to (65535 * 255 + 32895) >> 16 = 255, and
        // 0x0080 to (32640 + 32895) >> 16 = 0.
        const uint32_t v = static_cast<uint32_t>(samples[at] << 8 | samples[at + 1]);
        want[k] = static_cast<uint8_t>((v * 255 + 32895) >> 16);
      }
      // Grey is copied into green and blue to match RGBA output.
      if (channels == 1) want[1] = want[2] = want[0];
      // Fully transparent pixels are skipped, as in CompareWithReference.
      if (want[3] == 0 && got[static_cast<size_t>(i) * 4 + 3] == 0) continue;
      ASSERT_EQ(0, std::memcmp(&got[static_cast<size_t>(i) * 4], want, 4)) << "pixel " << i;
    }
  }
}

// ---------------------------------------------------------------- PNG files made here

void Chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
  auto be = [&](uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  // The chunk length counts only the body, not the type or the CRC.
  be(static_cast<uint32_t>(body.size()));
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), body.begin(), body.end());
  // The CRC covers the type and the body but not the length.
  be(static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// rows must hold h rows of equal size. plte and trns produce chunks only when they are non-empty.
struct PngDesc {
  int w, h, depth, colour_type;
  std::vector<uint8_t> rows;  // filter-less rows (no filter byte)
  std::vector<uint8_t> plte, trns;
};

std::vector<uint8_t> MakePng(const PngDesc& s) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
  // IHDR bytes 10 to 12 (compression, filter, interlace) stay 0, meaning deflate, standard
  // filtering and no interlace.
  std::vector<uint8_t> ihdr(13);
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) ihdr[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * (3 - i)));
  };
  put(0, static_cast<uint32_t>(s.w));
  put(4, static_cast<uint32_t>(s.h));
  ihdr[8] = static_cast<uint8_t>(s.depth);
  ihdr[9] = static_cast<uint8_t>(s.colour_type);
  Chunk(out, "IHDR", ihdr);
  if (!s.plte.empty()) Chunk(out, "PLTE", s.plte);
  if (!s.trns.empty()) Chunk(out, "tRNS", s.trns);
  // The row length comes from dividing rows evenly by h.
  const size_t row = s.rows.size() / static_cast<size_t>(s.h);
  std::vector<uint8_t> raw;
  for (int y = 0; y < s.h; ++y) {
    // Each scanline starts with filter type 0, so the row bytes go into the stream unchanged.
    raw.push_back(0);
    raw.insert(raw.end(), s.rows.begin() + static_cast<long>(row * static_cast<size_t>(y)),
               s.rows.begin() + static_cast<long>(row * static_cast<size_t>(y + 1)));
  }
  uLongf n = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> z(n);
  compress2(z.data(), &n, raw.data(), static_cast<uLong>(raw.size()), 6);
  z.resize(n);
  Chunk(out, "IDAT", z);
  Chunk(out, "IEND", {});
  return out;
}

// Deterministic bytes from index and seed, so cases differ from each other while reruns repeat
// exactly.
std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 2654435761u + seed * 40503u) >> 13);
  return v;
}

// Checks every hand-made file against libpng's decode, then checks how transparency is stored in
// the frame.
TEST(PngLoader, MadeFilesOfEveryKind) {
  struct Case {
    const char* what;
    PngDesc spec;
  };
  std::vector<uint8_t> plte;
  // 256 RGB entries. Cases take prefixes or slices of this table as smaller palettes.
  for (int i = 0; i < 256; ++i) plte.insert(plte.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7)});
  // Row sizes follow width x bits: "grey 1" has 9 pixels at 1 bit, giving 2 bytes per row and
  // Bytes(2 * 3) for 3 rows. "palette 4" takes 48 bytes, or 16 entries, and "palette 1" takes 6
  // bytes, or 2 entries. The grey and RGB tRNS keys (7, and 1 2 3) match some pixels exactly.
  std::vector<Case> cases = {
      {"grey 1", {9, 3, 1, 0, Bytes(2 * 3, 1), {}, {}}},
      {"grey 2", {7, 3, 2, 0, Bytes(2 * 3, 2), {}, {}}},
      {"grey 4", {5, 3, 4, 0, Bytes(3 * 3, 3), {}, {}}},
      {"grey 8 tRNS", {4, 4, 8, 0, std::vector<uint8_t>{5, 6, 7, 8, 9, 7, 7, 1, 2, 3, 4, 5, 7, 0, 0, 7}, {}, {0, 7}}},
      {"grey 16", {3, 3, 16, 0, Bytes(6 * 3, 4), {}, {}}},
      {"grey alpha 16", {3, 3, 16, 4, Bytes(12 * 3, 5), {}, {}}},
      {"rgb 8 tRNS", {2, 2, 8, 2, std::vector<uint8_t>{1, 2, 3, 9, 9, 9, 1, 2, 4, 1, 2, 3}, {}, {0, 1, 0, 2, 0, 3}}},
      {"rgb 16 tRNS", {2, 1, 16, 2, std::vector<uint8_t>{1, 0, 2, 0, 3, 0, 200, 0, 100, 0, 50, 0}, {}, {1, 0, 2, 0, 3, 0}}},
      {"rgba 16", {4, 2, 16, 6, Bytes(32 * 2, 6), {}, {}}},
      {"palette 8 one transparent", {4, 2, 8, 3, std::vector<uint8_t>{0, 1, 2, 3, 2, 2, 1, 0}, plte, {255, 255, 0}}},
      {"palette 4 partial alpha", {5, 2, 4, 3, Bytes(3 * 2, 7), std::vector<uint8_t>(plte.begin(), plte.begin() + 48), {0, 128, 255, 10}}},
      {"palette 1", {11, 2, 1, 3, Bytes(2 * 2, 8), std::vector<uint8_t>(plte.begin() + 30, plte.begin() + 36), {}}},
      {"palette 2", {6, 2, 2, 3, Bytes(2 * 2, 9), std::vector<uint8_t>(plte.begin(), plte.begin() + 12), {}}},
  };
  for (const Case& c : cases) EXPECT_EQ(CompareWithReference(MakePng(c.spec)), "") << c.what;

  // How transparency lands in the frame.
  TQuilFrameList list;
  // tRNS {255, 255, 0} makes only index 2 transparent, so it becomes a key index with no mask, and
  // the plane stays 8-bit.
  LoadPngBytes(list, MakePng(cases[9].spec));
  EXPECT_EQ(list.GetFrame(0)->TransparentValue, 2);
  EXPECT_FALSE(list.GetFrame(0)->HasMask());
  EXPECT_EQ(list.GetFrame(0)->Surface.BitCount(), 8);
  // The RGB key (1, 2, 3) from tRNS.
  LoadPngBytes(list, MakePng(cases[6].spec));
  EXPECT_EQ(list.GetFrame(0)->TransparentValue, 0x010203);  // raw B | G << 8 | R << 16
  EXPECT_EQ(list.GetFrame(0)->TransparentColor, 0x030201);  // COLORREF R | G << 8 | B << 16
  EXPECT_EQ(list.GetFrame(0)->Surface.BitCount(), 24);
  // Alphas of 128 and 10 are partial, so a mask is needed. The plane keeps the file's 4 bits.
  LoadPngBytes(list, MakePng(cases[10].spec));
  EXPECT_TRUE(list.GetFrame(0)->HasMask());
  EXPECT_EQ(list.GetFrame(0)->Surface.BitCount(), 4);
  LoadPngBytes(list, MakePng(cases[0].spec));
  EXPECT_EQ(list.GetFrame(0)->TransparentValue, -1);  // no transparency: none, not 0
}

TEST(PngLoader, BrokenFilesFailCleanly) {
  // An 8 x 8 RGB file with 24 bytes per row, used as the source of broken variants.
  std::vector<uint8_t> good = MakePng({8, 8, 8, 2, Bytes(24 * 8, 3), {}, {}});
  // The IEND chunk is 12 bytes long, so prefixes stop short of it. Every third prefix length,
  // including the empty one, must throw.
  for (size_t n = 0; n + 12 < good.size(); n += 3) {  // up to the end chunk
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(n));
    TQuilFrameList list;
    EXPECT_THROW(LoadPngBytes(list, cut), Exception) << n;
  }
  std::vector<uint8_t> bad = good;
  // Either a throw or a load is accepted here. The call only has to return or raise Exception.
  bad[bad.size() - 20] ^= 0x55;  // inside the deflate data
  TQuilFrameList list;
  try {
    LoadPngBytes(list, bad);
  } catch (const Exception&) {
  }
  // Only one 30000-byte row is encoded. The IHDR height at offset 16 + 4 (8 signature bytes, 4
  // length bytes, 4 type bytes, then the width) is patched to 0x7530 = 30000, which the loader
  // must refuse.
  PngDesc huge{30000, 30000, 8, 0, std::vector<uint8_t>(30000), {}, {}};
  huge.h = 1;
  std::vector<uint8_t> data = MakePng(huge);
  data[16 + 4] = 0;  // height field: 30000 rows claimed
  data[16 + 5] = 0;
  data[16 + 6] = 0x75;
  data[16 + 7] = 0x30;
  EXPECT_THROW(LoadPngBytes(list, data), Exception);
}

// ---------------------------------------------------------------- BMP

struct BmpDesc {
  int w, h, bits;
  uint32_t compression = 0;
  bool top_down = false;
  std::vector<uint32_t> palette;   // B | G << 8 | R << 16
  std::vector<uint8_t> pixels;     // rows as stored (bottom-up unless top_down), padded
  std::vector<uint32_t> masks;     // bit fields
};

std::vector<uint8_t> MakeBmp(const BmpDesc& s) {
  std::vector<uint8_t> out;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  };
  // The info header is 40 bytes, or 56 when bit-field masks are given, with the masks inside it.
  const uint32_t header = s.masks.empty() ? 40 : 56;
  // Pixel data starts after the 14-byte file header, the info header and 4 bytes per palette
  // entry.
  const uint32_t offset = 14 + header + static_cast<uint32_t>(s.palette.size()) * 4;
  out.push_back('B');
  out.push_back('M');
  u32(offset + static_cast<uint32_t>(s.pixels.size()));
  u32(0);
  u32(offset);
  u32(header);
  u32(static_cast<uint32_t>(s.w));
  // A negative height marks top-down row order.
  u32(static_cast<uint32_t>(s.top_down ? -s.h : s.h));
  u16(1);
  u16(static_cast<uint16_t>(s.bits));
  u32(s.compression);
  u32(static_cast<uint32_t>(s.pixels.size()));
  // The same value goes into the horizontal and vertical resolution fields.
  u32(2835);
  u32(2835);
  // The colours-used field is the palette size, and the important-colours field is 0.
  u32(static_cast<uint32_t>(s.palette.size()));
  u32(0);
  for (uint32_t m : s.masks) u32(m);
  // With the 56-byte header, masks are padded with zeros up to four.
  for (size_t i = s.masks.size(); header == 56 && i < 4; ++i) u32(0);
  for (uint32_t p : s.palette) u32(p);
  out.insert(out.end(), s.pixels.begin(), s.pixels.end());
  return out;
}

void LoadBmpBytes(TQuilFrameList& list, const std::vector<uint8_t>& data) {
  TReadOnlyMemoryStream m(data.data(), static_cast<int64_t>(data.size()));
  list.LoadBmp(m);
}

TEST(BmpLoader, DepthsLayoutsAndRle) {
  struct Case {
    const char* what;
    BmpDesc spec;
    int plane_bits;
    // Expected RGBA of pixel (x, y) as R | G << 8 | B << 16 | A << 24, picture top-down.
    std::vector<uint32_t> expect;
  };
  // Stored as B | G << 8 | R << 16, so 0x0000FF is blue and 0xFF0000 is red.
  const std::vector<uint32_t> pal = {0x000000, 0x0000FF, 0x00FF00, 0xFF0000};  // black, blue, green, red
  // Rows are stored bottom-up, so in "4 bit" picture row 0 is the stored 0x30: indices 3 and 0,
  // red then black, with red read as 0xFF0000FF. In "16 bit 555", 0x7C00 fills the red field,
  // giving 0xF8. The 32-bit cases expect a nonzero fourth byte to be read as alpha, and all-zero
  // fourth bytes as opaque.
  const std::vector<Case> cases = {
      {"1 bit", {3, 2, 1, 0, false, {0x000000, 0xFFFFFF}, {0xA0, 0, 0, 0, 0x40, 0, 0, 0}}, 1,
       {0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF}},
      {"4 bit", {2, 2, 4, 0, false, pal, {0x12, 0, 0, 0, 0x30, 0, 0, 0}}, 4,
       {0xFF0000FF, 0xFF000000, 0xFFFF0000, 0xFF00FF00}},
      {"8 bit top-down", {2, 1, 8, 0, true, pal, {3, 2, 0, 0}}, 8, {0xFF0000FF, 0xFF00FF00}},
      {"16 bit 555", {1, 1, 16, 0, false, {}, {0x00, 0x7C, 0, 0}}, 15, {0xFF0000F8}},
      {"16 bit 565", {1, 1, 16, 3, false, {}, {0xE0, 0x07, 0, 0}, {0xF800, 0x07E0, 0x001F}}, 16, {0xFF00FC00}},
      {"24 bit", {2, 1, 24, 0, false, {}, {1, 2, 3, 4, 5, 6, 0, 0}}, 24, {0xFF010203, 0xFF040506}},
      {"32 bit alpha", {1, 2, 32, 0, false, {}, {10, 20, 30, 0, 1, 2, 3, 128}}, 24, {0x80010203, 0x000A141E}},
      {"32 bit no alpha", {1, 1, 32, 0, false, {}, {10, 20, 30, 0}}, 24, {0xFF0A141E}},
      // RLE8: a run of 3 of index 1, end of line; absolute 3 pixels (2, 3, 0) padded; end.
      {"rle8", {3, 2, 8, 1, false, pal, {3, 1, 0, 0, 0, 3, 2, 3, 0, 0, 0, 1}}, 8,
       {0xFF00FF00, 0xFF0000FF, 0xFF000000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000}},
      // RLE4: a run of 4 alternating 1, 2; end of line; delta (1, 0) then run of 1 of 3.
      {"rle4", {4, 2, 4, 2, false, pal, {4, 0x12, 0, 0, 0, 2, 1, 0, 1, 0x30, 0, 1}}, 4,
       {0xFF000000, 0xFF0000FF, 0xFF000000, 0xFF000000, 0xFFFF0000, 0xFF00FF00, 0xFFFF0000, 0xFF00FF00}},
  };
  for (const Case& c : cases) {
    TQuilFrameList list;
    LoadBmpBytes(list, MakeBmp(c.spec));
    ASSERT_EQ(list.Count(), 1) << c.what;
    const TQuilFrame& f = *list.GetFrame(0);
    // 555 data loads as a 15-bit plane, and 32-bit data as 24-bit.
    EXPECT_EQ(f.Surface.BitCount(), c.plane_bits) << c.what;
    std::vector<uint8_t> rgba = FrameToRgba(f, true);
    ASSERT_EQ(rgba.size(), c.expect.size() * 4) << c.what;
    for (size_t i = 0; i < c.expect.size(); ++i) {
      // Repacks the loader's RGBA bytes into the same packing as expect.
      uint32_t got = rgba[i * 4] | (rgba[i * 4 + 1] << 8) | (rgba[i * 4 + 2] << 16) | (static_cast<uint32_t>(rgba[i * 4 + 3]) << 24);
      EXPECT_EQ(got, c.expect[i]) << c.what << " pixel " << i;
    }
  }
}

TEST(BmpLoader, BrokenFilesFailCleanly) {
  // A 5 x 5 24-bit file: 15-byte rows padded to 16.
  std::vector<uint8_t> good = MakeBmp({5, 5, 24, 0, false, {}, std::vector<uint8_t>(16 * 5, 7)});
  // Every prefix, from empty up to one byte short, must throw.
  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(n));
    TQuilFrameList list;
    EXPECT_THROW(LoadBmpBytes(list, cut), Exception) << n;
  }
  // Claims 30000 x 30000 pixels with no pixel data, so it must be refused.
  std::vector<uint8_t> huge = MakeBmp({30000, 30000, 24, 0, false, {}, {}});
  TQuilFrameList list;
  EXPECT_THROW(LoadBmpBytes(list, huge), Exception);
  // Escape 0, 2 is a delta of (200, 200), far outside the 4 x 4 picture, followed by a lone byte.
  // Loading must succeed without throwing.
  std::vector<uint8_t> rle = MakeBmp({4, 4, 8, 1, false, {0, 0}, {0, 2, 200, 200, 5}});  // delta far away, then truncated
  EXPECT_NO_THROW(LoadBmpBytes(list, rle));
}

}  // namespace
}  // namespace vell
