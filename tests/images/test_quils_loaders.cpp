// The PNG and BMP loaders, checked against libpng's own decode to RGBA (real PNG files that
// ship with the system's packages, and small files made here for the cases they lack).
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "common/quils.h"
#include "common/vellbase.h"

// The case tables leave trailing fields of their specs at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vell {
namespace {

namespace fs = std::filesystem;

// libpng's simplified decode to 8-bit RGBA; 16-bit files are taken as sRGB-coded values.
bool ReferenceRgba(const std::vector<uint8_t>& data, std::vector<uint8_t>& out, int& w, int& h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // Returns false instead of asserting, so CompareWithReference can report the failure as its own
  // message.
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) return false;
  image.format = PNG_FORMAT_RGBA;
  image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  // Sized only after the format is set, because PNG_IMAGE_SIZE depends on it.
  out.resize(PNG_IMAGE_SIZE(image));
  w = static_cast<int>(image.width);
  h = static_cast<int>(image.height);
  bool ok = png_image_finish_read(&image, nullptr, out.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

// Feeds the bytes to the loader through an in-memory stream, so made-up files never touch the
// disk.
void LoadPngBytes(TQuilFrameList& list, const std::vector<uint8_t>& data) {
  TReadOnlyMemoryStream m(data.data(), static_cast<int64_t>(data.size()));
  list.LoadPng(m);
}

// Compares the loader's frame as RGBA with libpng's decode; returns a description of the
// first difference, or "".
std::string CompareWithReference(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> ref;
  int w = 0, h = 0;
  // A file libpng itself rejects can't be compared, so it is reported as a distinct failure.
  if (!ReferenceRgba(data, ref, w, h)) return "reference decode failed";
  TQuilFrameList list;
  LoadPngBytes(list, data);
  // Exactly one frame is expected from a single PNG.
  if (list.Count() != 1) return "no frame";
  const TQuilFrame& f = *list.GetFrame(0);
  if (f.Surface.Width() != w || f.Surface.Height() != h) return "size differs";
  std::vector<uint8_t> got = FrameToRgba(f, true);
  // Steps one RGBA pixel at a time. The sizes match because width and height were checked equal
  // above.
  for (size_t i = 0; i < got.size(); i += 4) {
    // Colour under a fully transparent pixel is not compared (no reader keeps it alike).
    if (ref[i + 3] == 0 && got[i + 3] == 0) continue;
    // Reports only the first mismatch, with pixel index i / 4: byte offset 40 is reported as pixel
    // 10.
    if (std::memcmp(&got[i], &ref[i], 4) != 0)
      return Format("pixel %zu: got %02x%02x%02x/%02x want %02x%02x%02x/%02x", i / 4, got[i], got[i + 1], got[i + 2],
                    got[i + 3], ref[i], ref[i + 1], ref[i + 2], ref[i + 3]);
  }
  // An empty string means a match. The callers' EXPECT_EQ against "" prints the description when
  // it fails.
  return "";
}

std::vector<uint8_t> ReadFile(const fs::path& p) {
  TMemoryStream m;
  m.LoadFromFile(p.string());
  return m.Bytes();
}

TEST(PngLoader, SystemPngFilesMatchLibpng) {
  // PNG files of packages on every machine of this kind: palettes of 2, 4 and 8 bits with
  // and without tRNS, grey, grey with alpha, RGB, RGBA, 16-bit RGBA, interlaced.
  std::vector<fs::path> files = {
      "/usr/share/doc/libpng-dev/examples/pngtest.png",
      "/usr/share/gitweb/static/git-logo.png",
      "/usr/share/gitweb/static/git-favicon.png",
      "/usr/share/doc/python3/_static/minus.png",
      "/usr/share/icons/locolor/16x16/apps/gvim.png",
      "/usr/share/icons/locolor/32x32/apps/gvim.png",
      "/usr/share/icons/hicolor/48x48/apps/gvim.png",
      "/usr/share/icons/Adwaita/24x24/status/image-loading.png",
      "/usr/share/icons/Adwaita/48x48/legacy/zoom-in.png",
      "/usr/share/icons/Adwaita/48x48/legacy/system-shutdown.png",
      "/usr/share/icons/Adwaita/48x48/legacy/accessories-calculator.png",
      "/usr/share/info/gnupg-module-overview.png",
      "/usr/share/info/gnupg-card-architecture.png",
      "/usr/share/doc/nodejs/osx_installer_logo.png",
  };
  std::error_code ec;
  // The error_code form means a missing or unreadable /usr/share yields no entries instead of
  // throwing.
  for (const auto& dir : fs::directory_iterator("/usr/share", ec)) {
    // rfind with position 0 is a prefix test, so only folders whose names start with "cmake-" are
    // used.
    if (dir.path().filename().string().rfind("cmake-", 0) != 0) continue;
    fs::path t = dir.path() / "Templates" / "Windows";
    // Candidate names only. Files that don't exist are dropped by the check below.
    for (const char* n : {"Logo.png", "SplashScreen.png", "StoreLogo.png", "SmallLogo.png"}) files.push_back(t / n);
  }
  int checked = 0;
  for (const auto& p : files) {
    // Missing files are skipped, so the list may name files that only some machines have.
    if (!fs::exists(p)) continue;
    ++checked;
    EXPECT_EQ(CompareWithReference(ReadFile(p)), "") << p;
  }
  // Skipped when no file is present, but once any file is found, fewer than 5 counts as a failure.
  if (checked == 0) GTEST_SKIP() << "no system PNG files found";
  EXPECT_GE(checked, 5);
}

// ---------------------------------------------------------------- PNG files made here

void Chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
  // Writes a PNG chunk: big-endian body length, 4-byte type, body, then a CRC. The CRC covers type
  // and body, from start onward, but not the length.
  auto be = [&](uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  be(static_cast<uint32_t>(body.size()));
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), body.begin(), body.end());
  // zlib's crc32 seeded with 0 is the CRC that PNG chunks use.
  be(static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// The first four fields go straight into IHDR. plte and trns are written as chunks only when not
// empty.
struct PngSpec {
  int w, h, depth, colour_type;
  std::vector<uint8_t> rows;  // filter-less rows (no filter byte)
  std::vector<uint8_t> plte, trns;
};

// Builds the smallest valid PNG for a spec: signature, IHDR, optional PLTE and tRNS, one IDAT
// holding the whole zlib stream, then IEND.
std::vector<uint8_t> MakePng(const PngSpec& s) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
  // The IHDR body is 13 bytes. Its last three (compression, filter, interlace) stay 0 from the
  // vector's initialisation.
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
  // Bytes per row come from the spec's data: "grey 1" has 6 bytes over 3 rows, so 2 per row,
  // enough for 9 one-bit pixels.
  const size_t row = s.rows.size() / static_cast<size_t>(s.h);
  std::vector<uint8_t> raw;
  for (int y = 0; y < s.h; ++y) {
    // Filter type 0 before each row, so the rows are stored unchanged.
    raw.push_back(0);
    raw.insert(raw.end(), s.rows.begin() + static_cast<long>(row * static_cast<size_t>(y)),
               s.rows.begin() + static_cast<long>(row * static_cast<size_t>(y + 1)));
  }
  // compressBound gives a worst-case size. compress2 then sets n to the real length, and the
  // buffer is cut to it.
  uLongf n = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> z(n);
  compress2(z.data(), &n, raw.data(), static_cast<uLong>(raw.size()), 6);
  z.resize(n);
  Chunk(out, "IDAT", z);
  Chunk(out, "IEND", {});
  return out;
}

// Deterministic pixel bytes that vary with index and seed, so each case gets fixed contents
// without a table.
std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 2654435761u + seed * 40503u) >> 13);
  return v;
}

TEST(PngLoader, MadeFilesOfEveryKind) {
  struct Case {
    const char* what;
    PngSpec spec;
  };
  // A full 256-entry palette (768 bytes): entry i is i, 255 - i and i * 7 (mod 256). Cases take
  // slices of it.
  std::vector<uint8_t> plte;
  for (int i = 0; i < 256; ++i) plte.insert(plte.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7)});
  // Row sizes fit width times depth, rounded up per row: "grey 4" is 5 * 4 = 20 bits, so 3 bytes a
  // row; "palette 2" is 6 * 2 = 12 bits, so 2 bytes. The 16-entry palette is 48 bytes. tRNS {0, 7}
  // makes grey 7 transparent.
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
  // Every case must decode exactly as libpng does, apart from colour under fully transparent
  // pixels.
  for (const Case& c : cases) EXPECT_EQ(CompareWithReference(MakePng(c.spec)), "") << c.what;

  // How transparency lands in the frame.
  TQuilFrameList list;
  // cases[9]: its tRNS gives index 2 alpha 0 and the rest 255. The loader turns that into a
  // transparent index with no mask and keeps an 8-bit plane.
  LoadPngBytes(list, MakePng(cases[9].spec));
  EXPECT_EQ(list.GetFrame(0)->TransparentValue, 2);
  EXPECT_FALSE(list.GetFrame(0)->HasMask());
  EXPECT_EQ(list.GetFrame(0)->Surface.BitCount(), 8);
  // cases[6]: its tRNS colour is 1, 2, 3, which matches the first and last pixels, and it becomes
  // a key colour on a 24-bit plane.
  LoadPngBytes(list, MakePng(cases[6].spec));
  EXPECT_EQ(list.GetFrame(0)->TransparentValue, 0x010203);  // raw B | G << 8 | R << 16
  EXPECT_EQ(list.GetFrame(0)->TransparentColor, 0x030201);  // COLORREF R | G << 8 | B << 16
  EXPECT_EQ(list.GetFrame(0)->Surface.BitCount(), 24);
  // cases[10] has partial alpha (128 and 10), which needs a mask, yet the 4-bit plane is kept.
  LoadPngBytes(list, MakePng(cases[10].spec));
  EXPECT_TRUE(list.GetFrame(0)->HasMask());
  EXPECT_EQ(list.GetFrame(0)->Surface.BitCount(), 4);
  // Each check reads frame 0 of the reused list, so these expectations hold only if each load
  // replaces the list's frames rather than appending to them.
  LoadPngBytes(list, MakePng(cases[0].spec));
  EXPECT_EQ(list.GetFrame(0)->TransparentValue, -1);  // no transparency: none, not 0
}

TEST(PngLoader, BrokenFilesFailCleanly) {
  // A valid 8x8 RGB picture: 8 * 3 = 24 bytes per row.
  std::vector<uint8_t> good = MakePng({8, 8, 8, 2, Bytes(24 * 8, 3), {}, {}});
  // Every third prefix length from 0 (empty input) up to, but not including, the last 12 bytes,
  // which are the IEND chunk.
  for (size_t n = 0; n + 12 < good.size(); n += 3) {  // up to the end chunk
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(n));
    TQuilFrameList list;
    EXPECT_THROW(LoadPngBytes(list, cut), Exception) << n;
  }
  std::vector<uint8_t> bad = good;
  // Twenty bytes from the end lies before the last 12 bytes (IEND) and the 4-byte IDAT CRC before
  // them, so inside the compressed data.
  bad[bad.size() - 20] ^= 0x55;  // inside the deflate data
  TQuilFrameList list;
  // Either outcome is accepted. Only a crash or an exception of another type fails the test.
  try {
    LoadPngBytes(list, bad);
  } catch (const Exception&) {
  }
  // Built with one 30000-byte row so the file stays small. The height is raised afterwards by
  // patching the header.
  PngSpec huge{30000, 30000, 8, 0, std::vector<uint8_t>(30000), {}, {}};
  huge.h = 1;
  std::vector<uint8_t> data = MakePng(huge);
  // The IHDR body starts at byte 16: 8 signature bytes, 4 length bytes, 4 type bytes. Height is
  // bytes 20 to 23, and 0x7530 is 30000.
  data[16 + 4] = 0;  // height field: 30000 rows claimed
  data[16 + 5] = 0;
  data[16 + 6] = 0x75;
  data[16 + 7] = 0x30;
  // Must throw even though the picture is far larger than the data that follows.
  EXPECT_THROW(LoadPngBytes(list, data), Exception);
}

// ---------------------------------------------------------------- BMP

struct BmpSpec {
  int w, h, bits;
  // BMP compression code written to the header. The cases use 0 (none), 1 (RLE8), 2 (RLE4) and 3
  // (bit fields).
  uint32_t compression = 0;
  // Written as a negative height, which marks rows stored top first.
  bool top_down = false;
  std::vector<uint32_t> palette;   // B | G << 8 | R << 16
  std::vector<uint8_t> pixels;     // rows as stored (bottom-up unless top_down), padded
  std::vector<uint32_t> masks;     // bit fields
};

// Writes a 14-byte file header and a 40-byte info header, or a 56-byte header when masks are
// given. The palette and the pixel bytes follow, all little-endian.
std::vector<uint8_t> MakeBmp(const BmpSpec& s) {
  std::vector<uint8_t> out;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  };
  // 56 = 40 plus four 4-byte masks.
  const uint32_t header = s.masks.empty() ? 40 : 56;
  // Pixel data starts after both headers and 4 bytes per palette entry.
  const uint32_t offset = 14 + header + static_cast<uint32_t>(s.palette.size()) * 4;
  out.push_back('B');
  out.push_back('M');
  // The file size field.
  u32(offset + static_cast<uint32_t>(s.pixels.size()));
  u32(0);
  u32(offset);
  u32(header);
  u32(static_cast<uint32_t>(s.w));
  u32(static_cast<uint32_t>(s.top_down ? -s.h : s.h));
  // Plane count, which is 1 in BMP.
  u16(1);
  u16(static_cast<uint16_t>(s.bits));
  u32(s.compression);
  u32(static_cast<uint32_t>(s.pixels.size()));
  u32(2835);
  u32(2835);
  // Colours used is the palette's length. The important-colours count after it is 0.
  u32(static_cast<uint32_t>(s.palette.size()));
  u32(0);
  for (uint32_t m : s.masks) u32(m);
  // Fills the 56-byte header out to four masks: three given masks get one zero mask after them.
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
    BmpSpec spec;
    int plane_bits;
    // Expected RGBA of pixel (x, y) as R | G << 8 | B << 16 | A << 24, picture top-down.
    std::vector<uint32_t> expect;
  };
  // Entries are packed as B | G << 8 | R << 16, so 0x0000FF sets the blue byte.
  const std::vector<uint32_t> pal = {0x000000, 0x0000FF, 0x00FF00, 0xFF0000};  // black, blue, green, red
  // Rows are stored bottom first unless marked top-down. In "1 bit", the stored first row 0xA0 is
  // bits 1, 0, 1, giving white, black, white on the bottom row, and 0x40 gives black, white, black
  // on top. In "16 bit 555", 0x7C00 has red 31, expanded to 0xF8.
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
    // The plane depth the loader keeps: 16-bit 555 keeps 15 bits, while both 32-bit cases keep 24.
    EXPECT_EQ(f.Surface.BitCount(), c.plane_bits) << c.what;
    std::vector<uint8_t> rgba = FrameToRgba(f, true);
    ASSERT_EQ(rgba.size(), c.expect.size() * 4) << c.what;
    for (size_t i = 0; i < c.expect.size(); ++i) {
      // Repacks the bytes as R | G << 8 | B << 16 | A << 24, the layout of the expect table.
      uint32_t got = rgba[i * 4] | (rgba[i * 4 + 1] << 8) | (rgba[i * 4 + 2] << 16) | (static_cast<uint32_t>(rgba[i * 4 + 3]) << 24);
      EXPECT_EQ(got, c.expect[i]) << c.what << " pixel " << i;
    }
  }
}

TEST(BmpLoader, BrokenFilesFailCleanly) {
  // A 5x5 24-bit picture: 15 bytes per row, padded to 16.
  std::vector<uint8_t> good = MakeBmp({5, 5, 24, 0, false, {}, std::vector<uint8_t>(16 * 5, 7)});
  // Every prefix, from empty to one byte short, must be rejected.
  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(n));
    TQuilFrameList list;
    EXPECT_THROW(LoadBmpBytes(list, cut), Exception) << n;
  }
  // The header claims 30000x30000 but there are no pixel bytes at all.
  std::vector<uint8_t> huge = MakeBmp({30000, 30000, 24, 0, false, {}, {}});
  TQuilFrameList list;
  EXPECT_THROW(LoadBmpBytes(list, huge), Exception);
  std::vector<uint8_t> rle = MakeBmp({4, 4, 8, 1, false, {0, 0}, {0, 2, 200, 200, 5}});  // delta far away, then truncated
  // Unlike a cut-off header, this RLE stream must load without throwing, though it jumps past the
  // 4x4 picture and ends early.
  EXPECT_NO_THROW(LoadBmpBytes(list, rle));
}

}  // namespace
}  // namespace vell
