// Surface basics: formats, pixels, clip, colour conversion, the memory and screen-side
// surfaces, palettes, BMP files and picture streams.
#include "common/dibx.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <fstream>

#include "common/bigstreams.h"
#include "common/dibx_internal.h"
#include "common/safewrite.h"
#include "common/vellbase.h"

namespace vell {

using dibx::Format;
using dibx::FormatOf;

namespace {

// Compares the last four characters case-insensitively, so "A.BMP" and "a.bmp" both pass; names
// shorter than four characters never match.
bool EndsWithBmp(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  // The cast to unsigned char keeps bytes above 127 from reaching std::tolower as negative values,
  // which is undefined.
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".bmp";
}

// __builtin_ctz is undefined for 0, so a zero mask (surfaces of 8 bits or fewer) reports shift 0.
// For the 5-6-5 green mask 0x07E0 the shift is 5.
int ChannelShift(uint32_t m) { return m ? __builtin_ctz(m) : 0; }

// Raw value of (r, g, b) in `bits`, keeping the top bits of each byte; 8-bit surfaces take
// the nearest palette entry.
uint32_t PackRgb(int bits, const std::array<TPaletteEntry, 256>& pal, int r, int g, int b) {
  // Direct formats drop low bits. For example, (255, 128, 0) at 16 bits packs as (31 << 11) | (32
  // << 5) | 0 = 0xFC00. At 15 bits it packs as (31 << 10) | (16 << 5) = 0x7E00.
  switch (bits) {
    case 15: return uint32_t(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
    case 16: return uint32_t(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
    case 24:
    case 32: return uint32_t((r << 16) | (g << 8) | b);
    default: {
      // Indexed formats search only the first 2, 16 or 256 entries for the smallest squared RGB
      // distance. On a tie the lower index wins, because the test is strictly less.
      const int entries = bits == 1 ? 2 : bits == 4 ? 16 : 256;
      int best = 0, best_d = 1 << 30;
      for (int i = 0; i < entries; ++i) {
        int dr = pal[i].Red - r, dg = pal[i].Green - g, db = pal[i].Blue - b;
        int dist = dr * dr + dg * dg + db * db;
        if (dist < best_d) best_d = dist, best = i;
      }
      return uint32_t(best);
    }
  }
}

// (r, g, b) bytes of a raw value; 5- and 6-bit channels widen by repeating their top bits.
void UnpackRgb(int bits, const std::array<TPaletteEntry, 256>& pal, uint32_t v, int& r, int& g,
               int& b) {
  // Widening repeats the top bits so that full scale maps to 255. A 5-bit 31 becomes 248 | 7 =
  // 255, and 16 becomes 128 | 4 = 132.
  switch (bits) {
    case 15:
      r = (v >> 10) & 31; g = (v >> 5) & 31; b = v & 31;
      r = (r << 3) | (r >> 2); g = (g << 3) | (g >> 2); b = (b << 3) | (b >> 2);
      break;
    case 16:
      r = (v >> 11) & 31; g = (v >> 5) & 63; b = v & 31;
      r = (r << 3) | (r >> 2); g = (g << 2) | (g >> 4); b = (b << 3) | (b >> 2);
      break;
    case 24:
    case 32: r = (v >> 16) & 0xFF; g = (v >> 8) & 0xFF; b = v & 0xFF; break;
    default: {
      // Only the low byte indexes the palette, so every value stays inside the 256 entries.
      const TPaletteEntry& e = pal[v & 0xFF];
      r = e.Red; g = e.Green; b = e.Blue;
    }
  }
}

}  // namespace

// ---- TCustomDIBX ---------------------------------------------------------------------------

TCustomDIBX::~TCustomDIBX() = default;

// A surface with no rows or no columns counts as empty even when it still has storage.
bool TCustomDIBX::IsEmpty() { return Width() <= 0 || Height() <= 0; }

// Masks come from the format table for direct formats only; indexed and mask surfaces report 0 for
// every channel.
uint32_t TCustomDIBX::RedMask() const { return BitCount() > 8 ? FormatOf(BitCount()).mask[0] : 0; }
uint32_t TCustomDIBX::GreenMask() const { return BitCount() > 8 ? FormatOf(BitCount()).mask[1] : 0; }
uint32_t TCustomDIBX::BlueMask() const { return BitCount() > 8 ? FormatOf(BitCount()).mask[2] : 0; }
int TCustomDIBX::RedShift() const { return ChannelShift(RedMask()); }
int TCustomDIBX::GreenShift() const { return ChannelShift(GreenMask()); }
int TCustomDIBX::BlueShift() const { return ChannelShift(BlueMask()); }

// Reads through Lock(0, y), the start of row y, and always pairs it with Unlock. Coordinates
// outside the surface, or a surface that cannot be locked, give 0.
uint32_t TCustomDIBX::GetPixel(int x, int y) {
  if (x < 0 || y < 0 || x >= Width() || y >= Height()) return 0;
  uint8_t* row = Lock(0, y);
  if (!row) return 0;
  uint32_t v;
  const int bits = BitCount();
  if (bits == 1) {
    // 1-bit rows hold the leftmost pixel in the top bit. For example, x = 10 reads byte 1, shifted
    // right by 7 - 2 = 5.
    v = (row[x >> 3] >> (7 - (x & 7))) & 1;
  } else if (bits == 4) {
    // 4-bit rows hold even x in the high nibble and odd x in the low nibble.
    v = (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
  } else {
    // The byte width per pixel comes from the format table. For 15-bit surfaces this is a whole
    // 16-bit word, which matches the storage stride.
    const int bytes = FormatOf(bits).bytes;
    v = dibx::ReadRaw(row + ptrdiff_t(x) * bytes, bytes);
  }
  Unlock();
  return v;
}

// Writes mirror GetPixel's layout. Values are not range-checked here, so the bit and nibble cases
// keep only the low 1 or 4 bits of v.
void TCustomDIBX::SetPixel(int x, int y, uint32_t v) {
  if (x < 0 || y < 0 || x >= Width() || y >= Height()) return;
  uint8_t* row = Lock(0, y);
  if (!row) return;
  const int bits = BitCount();
  if (bits == 1) {
    const uint8_t bit = uint8_t(0x80 >> (x & 7));
    // Only the one bit is set or cleared; the seven neighbours sharing the byte are kept.
    row[x >> 3] = uint8_t((v & 1) ? row[x >> 3] | bit : row[x >> 3] & ~bit);
  } else if (bits == 4) {
    uint8_t& b = row[x >> 1];
    // The other nibble of the byte is preserved, so writing x = 3 leaves x = 2 intact.
    b = (x & 1) ? uint8_t((b & 0xF0) | (v & 0x0F)) : uint8_t((b & 0x0F) | ((v & 0x0F) << 4));
  } else {
    const int bytes = FormatOf(bits).bytes;
    dibx::WriteRaw(row + ptrdiff_t(x) * bytes, bytes, v);
  }
  Unlock();
}

// Example on a 40 x 30 surface with no clip: r = {-5, 10, 50, 20} is cut to {0, 10, 40, 20} and
// becomes the clip. Adding {5, 25, 10, 35} is cut to {5, 25, 10, 30}, and the clip grows to the
// bounding box {0, 10, 40, 30}.
void TCustomDIBX::AddClipRect(const TRect& r) {
  TRect c{std::max(r.Left, 0), std::max(r.Top, 0), std::min(r.Right, Width()),
          std::min(r.Bottom, Height())};
  if (c.Right <= c.Left || c.Bottom <= c.Top) return;
  // A stored clip always has Right > Left >= 0, so Right == 0 can only mean that no clip is set.
  if (ClipRect.Right == 0) {
    ClipRect = c;
  } else {
    ClipRect = TRect{std::min(ClipRect.Left, c.Left), std::min(ClipRect.Top, c.Top),
                     std::max(ClipRect.Right, c.Right), std::max(ClipRect.Bottom, c.Bottom)};
  }
}

TRect TCustomDIBX::DrawableRect() const {
  const TRect whole{0, 0, Width(), Height()};
  if (ClipRect.Right == 0) return whole;
  // A clip is kept inside the surface, but a caller may have set it directly.
  return TRect{std::max(ClipRect.Left, 0), std::max(ClipRect.Top, 0),
               std::min(ClipRect.Right, whole.Right), std::min(ClipRect.Bottom, whole.Bottom)};
}

// COLORREF keeps red in the low byte. Pure red 0x0000FF therefore unpacks as r = 255, g = 0, b =
// 0, giving 0xF800 at 16 bits and 0xFF0000 at 24 or 32 bits.
int32_t TCustomDIBX::ColourToPixel(COLORREF c) {
  if (c == -1) return -1;
  const int bits = BitCount();
  // For 8-bit and lower surfaces the argument is already taken as a raw index or mask value and is
  // returned untouched.
  if (bits <= 8) return c;
  return int32_t(PackRgb(bits, palette_, c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
}

void TCustomDIBX::Clear(uint32_t v) { FillRect(TRect{0, 0, Width(), Height()}, v); }

// The border is split into four bands that never overlap. Example: r = {0, 0, 10, 6} with w = 2
// gives a top band {0, 0, 10, 2}, a bottom band {0, 4, 10, 6}, a left band {0, 2, 2, 4} and a
// right band {8, 2, 10, 4}.
void TCustomDIBX::FrameRect(const TRect& r, int w, uint32_t v) {
  if (w <= 0 || r.Right <= r.Left || r.Bottom <= r.Top) return;
  // Arithmetic is 64-bit so that edges near the int limits plus w cannot overflow. A width larger
  // than both sides is capped at the longer side.
  const int64_t ww = std::min<int64_t>(w, std::max(int64_t(r.Right) - r.Left, int64_t(r.Bottom) - r.Top));
  const int32_t t = int32_t(std::min<int64_t>(int64_t(r.Top) + ww, r.Bottom));
  // Clamping b to at least t, and rr to at least l, handles a width that swallows the rectangle.
  // With w = 5 on {0, 0, 10, 6}: t = b = 5, the top band covers rows 0..4, the bottom band row 5,
  // and the side bands are empty.
  const int32_t b = int32_t(std::max<int64_t>(int64_t(r.Bottom) - ww, t));
  const int32_t l = int32_t(std::min<int64_t>(int64_t(r.Left) + ww, r.Right));
  const int32_t rr = int32_t(std::max<int64_t>(int64_t(r.Right) - ww, l));
  FillRect(TRect{r.Left, r.Top, r.Right, t}, v);
  FillRect(TRect{r.Left, b, r.Right, r.Bottom}, v);
  FillRect(TRect{r.Left, t, l, b}, v);
  FillRect(TRect{rr, t, r.Right, b}, v);
}

// The three frame forms draw the same four bands; the translucent and additive forms must
// not touch a pixel twice, so the bands never overlap.
void TCustomDIBX::FrameRectAlpha(const TRect& r, int w, int a, uint32_t v) {
  if (w <= 0 || r.Right <= r.Left || r.Bottom <= r.Top) return;
  const int64_t ww = std::min<int64_t>(w, std::max(int64_t(r.Right) - r.Left, int64_t(r.Bottom) - r.Top));
  const int32_t t = int32_t(std::min<int64_t>(int64_t(r.Top) + ww, r.Bottom));
  const int32_t b = int32_t(std::max<int64_t>(int64_t(r.Bottom) - ww, t));
  const int32_t l = int32_t(std::min<int64_t>(int64_t(r.Left) + ww, r.Right));
  const int32_t rr = int32_t(std::max<int64_t>(int64_t(r.Right) - ww, l));
  FillRectAlpha(TRect{r.Left, r.Top, r.Right, t}, v, a);
  FillRectAlpha(TRect{r.Left, b, r.Right, r.Bottom}, v, a);
  FillRectAlpha(TRect{r.Left, t, l, b}, v, a);
  FillRectAlpha(TRect{rr, t, r.Right, b}, v, a);
}

// Uses the same band layout as FrameRect, so additive strength is applied exactly once per border
// pixel.
void TCustomDIBX::FrameRectAdd(const TRect& r, int w, uint32_t v) {
  if (w <= 0 || r.Right <= r.Left || r.Bottom <= r.Top) return;
  const int64_t ww = std::min<int64_t>(w, std::max(int64_t(r.Right) - r.Left, int64_t(r.Bottom) - r.Top));
  const int32_t t = int32_t(std::min<int64_t>(int64_t(r.Top) + ww, r.Bottom));
  const int32_t b = int32_t(std::max<int64_t>(int64_t(r.Bottom) - ww, t));
  const int32_t l = int32_t(std::min<int64_t>(int64_t(r.Left) + ww, r.Right));
  const int32_t rr = int32_t(std::max<int64_t>(int64_t(r.Right) - ww, l));
  AddRect(TRect{r.Left, r.Top, r.Right, t}, v);
  AddRect(TRect{r.Left, b, r.Right, r.Bottom}, v);
  AddRect(TRect{r.Left, t, l, b}, v);
  AddRect(TRect{rr, t, r.Right, b}, v);
}

// Three routes are tried in order. Two memory surfaces with identical size, stride and depth copy
// one raw block. Two different depths, both of 8 bits or more, convert pixel by pixel. Anything
// else goes through an opaque, unkeyed Draw.
void TCustomDIBX::Assign(TCustomDIBX* source) {
  if (!source || source == this) return;
  auto* s = dynamic_cast<TDIBX*>(source);
  auto* d = dynamic_cast<TDIBX*>(this);
  if (s && d && s->Width() == d->Width() && s->Height() == d->Height() &&
      s->Stride() == d->Stride() && s->BitCount() == d->BitCount() && !s->IsEmpty()) {
    uint8_t* dp = d->Lock(0, 0);
    uint8_t* sp = s->Lock(0, 0);
    // The byte count is |stride| times height, which covers row padding as well as pixels.
    if (dp && sp) std::memcpy(dp, sp, size_t(std::abs(s->Stride())) * size_t(s->Height()));
    s->Unlock();
    d->Unlock();
    return;
  }
  // The conversion covers only the overlap of the two sizes. Pixels outside it keep their old
  // values, and this surface's own palette serves as the target for 8-bit.
  if (source->BitCount() != BitCount() && BitCount() >= 8 && source->BitCount() >= 8) {
    // Surfaces of different depths: convert colour by colour over the common area.
    const auto src_pal = source->GetPalette();
    const int w = std::min(Width(), source->Width()), h = std::min(Height(), source->Height());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int r, g, b;
        UnpackRgb(source->BitCount(), src_pal, source->GetPixel(x, y), r, g, b);
        SetPixel(x, y, PackRgb(BitCount(), palette_, r, g, b));
      }
    return;
  }
  // Same-depth pairs, and any pair involving a 1- or 4-bit surface, reach Draw with the whole
  // source rectangle placed at (0, 0).
  Draw(0, 0, false, false, false, TRect{0, 0, source->Width(), source->Height()}, source);
}

std::array<TPaletteEntry, 256> TCustomDIBX::GetPalette() { return palette_; }
// Indices outside 0..255 are skipped, and the matching output slot is left as it was. For example,
// first = 250 with count = 10 fills only entries[0..5].
void TCustomDIBX::GetPaletteRange(TPaletteEntry* entries, int first, int count) {
  if (!entries) return;
  for (int i = 0; i < count; ++i)
    if (first + i >= 0 && first + i < 256) entries[i] = palette_[size_t(first + i)];
}
void TCustomDIBX::SetPalette(const std::array<TPaletteEntry, 256>& palette) { palette_ = palette; }
void TCustomDIBX::SetPaletteRange(const TPaletteEntry* entries, int first, int count) {
  if (!entries) return;
  for (int i = 0; i < count; ++i)
    if (first + i >= 0 && first + i < 256) palette_[size_t(first + i)] = entries[i];
}

// Empties the surface but keeps its bit depth.
void TCustomDIBX::Reset() { SetSize(0, 0, BitCount()); }

// ---- pictures in -------------------------------------------------------------------------

namespace {

// A decoded picture: 8-bit RGB triples, or palette indices when `indexed`.
struct Picture {
  int width = 0, height = 0;
  bool indexed = false;
  std::vector<uint8_t> pixels;  // rgb: 3 bytes per pixel; indexed: 1 byte per pixel
  std::array<TPaletteEntry, 256> palette{};
};

// p[3] is widened before the shift, because a byte of 128 or more shifted 24 bits as an int would
// overflow its sign bit.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// Parses the 14-byte file header and a header of at least 40 bytes. It rejects sizes, encodings
// and depths it cannot handle, checks that every pixel row lies inside the buffer, and only then
// fills pic. A false return therefore leaves the caller's surface alone.
bool DecodeBmp(const uint8_t* data, size_t size, Picture& pic) {
  if (size < 54 || data[0] != 'B' || data[1] != 'M') return false;
  const uint32_t off_bits = Le32(data + 10);
  const uint32_t hdr = Le32(data + 14);
  // The header size is checked against the buffer so the palette start 14 + hdr cannot point past
  // the data.
  if (hdr < 40 || 14 + uint64_t(hdr) > size) return false;
  const int32_t w = int32_t(Le32(data + 18));
  const int32_t h_signed = int32_t(Le32(data + 22));
  const int bits = Le16(data + 28);
  const uint32_t compression = Le32(data + 30);
  uint32_t used = Le32(data + 46);
  // A height of INT32_MIN is rejected outright, and a negative height means rows are stored
  // top-down.
  if (w <= 0 || h_signed == 0 || h_signed == INT32_MIN) return false;
  const int64_t h = h_signed < 0 ? -int64_t(h_signed) : h_signed;
  // Uses the same limits as TDIBX::SetSize, so an accepted picture never makes PutPicture throw
  // for size.
  if (w > TDIBX::kMaxSide || h > TDIBX::kMaxSide || int64_t(w) * h > TDIBX::MaxPixels) return false;
  uint32_t masks[3] = {0, 0, 0};
  // Bit-field masks sit in the three words after the 40-byte header, at file offsets 54, 58 and
  // 62.
  if (compression == 3 && (bits == 16 || bits == 32)) {
    if (14 + 40 + 12 > size) return false;
    masks[0] = Le32(data + 54); masks[1] = Le32(data + 58); masks[2] = Le32(data + 62);
  } else if (compression != 0) {
    return false;  // run-length and other encodings are not used by the system's pictures
  } else if (bits == 16) {
    masks[0] = 0x7C00; masks[1] = 0x03E0; masks[2] = 0x001F;
  } else if (bits == 32) {
    masks[0] = 0xFF0000; masks[1] = 0xFF00; masks[2] = 0xFF;
  }
  // Depth is checked after the compression branch, so 2-bit or other odd depths fail here even
  // when uncompressed.
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  // Rows are padded to 4 bytes. Example: w = 3 at 24 bits gives (72 + 31) / 32 * 4 = 12 bytes, 9
  // of them pixels.
  const int64_t row_bytes = ((int64_t(w) * bits + 31) / 32) * 4;
  // off_bits is tested first so that size - off_bits cannot wrap. The product then proves that all
  // h rows are present.
  if (off_bits > size || uint64_t(row_bytes) * uint64_t(h) > size - off_bits) return false;
  pic.width = w;
  pic.height = int(h);
  pic.indexed = bits <= 8;
  if (pic.indexed) {
    const uint32_t max_entries = 1u << bits;
    // A count of 0, or one above 2^bits, is taken as the full 2, 16 or 256 entries.
    if (used == 0 || used > max_entries) used = max_entries;
    const uint64_t pal_off = 14 + uint64_t(hdr);
    // Entries are read only while they end at or before the pixel data. A short colour table
    // leaves the remaining entries zeroed.
    for (uint32_t i = 0; i < used && pal_off + 4 * (i + 1) <= off_bits; ++i) {
      const uint8_t* e = data + pal_off + 4 * i;
      pic.palette[i] = TPaletteEntry{e[0], e[1], e[2], 0};
    }
  }
  // The buffer is zero-filled, with one byte per pixel for indices and three for RGB.
  pic.pixels.assign(size_t(w) * size_t(h) * (pic.indexed ? 1 : 3), 0);
  // Extracts a channel and scales it to 0..255. Fields of 8 or more bits keep their top 8 bits;
  // narrower ones are rounded. For mask 0x7C00 (5 bits) a value of 16 gives (16 * 255 + 15) / 31 =
  // 132, and 31 gives 255.
  auto field = [](uint32_t v, uint32_t m) -> int {
    if (!m) return 0;
    v = (v & m) >> __builtin_ctz(m);
    const int width = 32 - __builtin_clz(m >> __builtin_ctz(m));
    if (width >= 8) return int(v >> (width - 8));
    return int((v * 255 + ((1u << width) - 1) / 2) / ((1u << width) - 1));
  };
  for (int64_t y = 0; y < h; ++y) {
    // A positive height means the file stores the bottom row first, so output row 0 reads the last
    // stored row.
    const int64_t src_row = h_signed > 0 ? h - 1 - y : y;
    const uint8_t* row = data + off_bits + src_row * row_bytes;
    for (int x = 0; x < w; ++x) {
      uint8_t* out = &pic.pixels[(size_t(y) * size_t(w) + size_t(x)) * (pic.indexed ? 1 : 3)];
      switch (bits) {
        case 1: out[0] = (row[x >> 3] >> (7 - (x & 7))) & 1; break;
        case 4: out[0] = (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4; break;
        case 8: out[0] = row[x]; break;
        // File order is B, G, R; the picture keeps R, G, B.
        case 24: out[0] = row[3 * x + 2]; out[1] = row[3 * x + 1]; out[2] = row[3 * x]; break;
        default: {
          const uint32_t v = bits == 16 ? Le16(row + 2 * x) : Le32(row + 4 * x);
          out[0] = uint8_t(field(v, masks[0]));
          out[1] = uint8_t(field(v, masks[1]));
          out[2] = uint8_t(field(v, masks[2]));
        }
      }
    }
  }
  return true;
}

// The picture takes its size; the surface keeps its bit depth (32 when it has none).
void PutPicture(TCustomDIBX& s, const Picture& pic) {
  // Surfaces below 8 bits cannot hold a decoded picture, so they are re-created at 32 bits.
  int bits = s.BitCount();
  if (bits < 8) bits = 32;
  s.SetSize(pic.width, pic.height, bits);
  // The picture's palette is installed before the palette snapshot below. An 8-bit surface then
  // takes indices as they are, while other targets resolve them through the picture's palette.
  if (s.BitCount() == 8 && pic.indexed) s.SetPalette(pic.palette);
  const auto pal = s.GetPalette();
  for (int y = 0; y < pic.height; ++y) {
    for (int x = 0; x < pic.width; ++x) {
      const size_t i = size_t(y) * size_t(pic.width) + size_t(x);
      if (pic.indexed) {
        if (s.BitCount() == 8) { s.SetPixel(x, y, pic.pixels[i]); continue; }
        const TPaletteEntry& e = pic.palette[pic.pixels[i]];
        s.SetPixel(x, y, PackRgb(s.BitCount(), pal, e.Red, e.Green, e.Blue));
      } else {
        const uint8_t* p = &pic.pixels[3 * i];
        s.SetPixel(x, y, PackRgb(s.BitCount(), pal, p[0], p[1], p[2]));
      }
    }
  }
}

// Reads from the current position to the end. The result is empty when nothing remains or more
// than limit bytes remain, and it is shortened to what Read actually delivered.
std::vector<uint8_t> ReadAll(TStream& stream, int64_t limit) {
  std::vector<uint8_t> data;
  const int64_t start = stream.Position();
  const int64_t size = stream.Size() - start;
  if (size <= 0 || size > limit) return data;
  data.resize(size_t(size));
  data.resize(size_t(std::max<int64_t>(0, stream.Read(data.data(), size))));
  return data;
}

}  // namespace


// The whole file is decoded before the surface is touched, so every failure leaves size and pixels
// unchanged.
bool TCustomDIBX::LoadFromFile(const std::string& host_path) {
  if (!EndsWithBmp(host_path)) return false;
  std::ifstream in(host_path, std::ios::binary);
  if (!in) return false;
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Picture pic;
  if (!DecodeBmp(data.data(), data.size(), pic)) return false;
  PutPicture(*this, pic);
  return true;
}

bool TCustomDIBX::LoadFromStream(TStream& stream, const std::string& image_key) {
  const int64_t start = stream.Position();
  uint8_t head[4] = {0, 0, 0, 0};
  const int64_t got = stream.Read(head, 4);
  // The signature is only peeked at: the position is rewound so each decoder reads from the
  // picture's first byte.
  stream.SetPosition(start);
  if (got >= 4 && std::memcmp(head, "Quil", 4) == 0) {
    return LoadQuilSurface(stream, image_key, *this);
  }
  const bool bmp = got >= 2 && head[0] == 'B' && head[1] == 'M';
  // PNG files start with one non-letter byte followed by "PNG", hence the comparison at offset 1.
  const bool png = got >= 4 && std::memcmp(head + 1, "PNG", 3) == 0;
  if (!bmp && !png) return false;
  // Pictures are bounded by the largest surface; a longer stream is not a picture we take.
  const std::vector<uint8_t> data = ReadAll(stream, 512ll * 1024 * 1024);
  if (bmp) {
    Picture pic;
    if (!DecodeBmp(data.data(), data.size(), pic)) return false;
    PutPicture(*this, pic);
    return true;
  }
  return DecodePngIntoSurface(data.data(), data.size(), *this);
}

bool TCustomDIBX::SaveToFile(const std::string& host_path) {
  if (!EndsWithBmp(host_path)) return false;
  const int w = std::max(Width(), 0), h = std::max(Height(), 0);
  // Rows are 24-bit padded to 4 bytes. Example: w = 5 gives (120 + 31) / 32 * 4 = 16 bytes, 15 of
  // them pixels.
  const uint32_t row_bytes = uint32_t(((w * 24 + 31) / 32) * 4);
  const uint32_t image = row_bytes * uint32_t(h);
  std::vector<uint8_t> out(54 + size_t(image), 0);
  auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i)); };
  out[0] = 'B'; out[1] = 'M';
  // The total file size, headers included, goes at offset 2, and pixel data starts at 54, right
  // after the 14- and 40-byte headers.
  put32(2, uint32_t(out.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, uint32_t(w));
  put32(22, uint32_t(h));
  // One plane and 24 bits per pixel; the positive height written above marks the rows as
  // bottom-up.
  out[26] = 1; out[28] = 24;
  put32(34, image);
  const auto pal = GetPalette();
  const int bits = BitCount();
  for (int y = 0; y < h; ++y) {
    // Surface row y lands at file row h - 1 - y, and each pixel is written B, G, R as the 24-bit
    // layout requires.
    uint8_t* row = &out[54 + size_t(h - 1 - y) * row_bytes];
    for (int x = 0; x < w; ++x) {
      int r, g, b;
      UnpackRgb(bits, pal, GetPixel(x, y), r, g, b);
      row[3 * x] = uint8_t(b); row[3 * x + 1] = uint8_t(g); row[3 * x + 2] = uint8_t(r);
    }
  }
  return TrySaveFileSafely(host_path, out.data(), out.size());
}

// ---- TDIBX -------------------------------------------------------------------------------

TDIBX::TDIBX() { SetSize(1, 1, 15); }
TDIBX::TDIBX(int width, int height, int bit_count) { SetSize(width, height, bit_count); }
// The caller keeps ownership of pixels and must keep them alive. A null pointer makes the surface
// 0 x 0, so Lock returns nullptr.
TDIBX::TDIBX(uint8_t* pixels, int width, int height, int bit_count, ptrdiff_t stride) {
  width_ = pixels ? std::max(width, 0) : 0;
  height_ = pixels ? std::max(height, 0) : 0;
  bits_ = bit_count;
  stride_ = stride;
  pixels_ = pixels;
  not_owner_ = true;
}

void TDIBX::FreeStorage::operator()(uint8_t* p) const { std::free(p); }

// Validation and size checks run before the old storage is released, so a throw leaves the
// previous pixels in place.
void TDIBX::SetSize(int width, int height, int bit_count) {
  if (bit_count != 1 && bit_count != 4 && bit_count != 8 && bit_count != 15 && bit_count != 16 &&
      bit_count != 24 && bit_count != 32)
    bit_count = 32;
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width > kMaxSide || height > kMaxSide || int64_t(width) * height > MaxPixels)
    throw Exception(Format("Surface too large: %d x %d", width, height));
  const int storage_bits = bit_count == 15 ? 16 : bit_count;
  // 15-bit pixels occupy 16-bit words. Example: width 3 at 15 bits gives (48 + 31) / 32 * 4 = 8
  // bytes per row.
  const ptrdiff_t stride = ptrdiff_t(((int64_t(width) * storage_bits + 31) / 32) * 4);
  storage_.reset();
  pixels_ = nullptr;
  // A zero-byte size keeps pixels_ null, so Lock reports the surface as unlockable.
  if (const size_t bytes = size_t(stride) * size_t(height)) {
    storage_.reset(static_cast<uint8_t*>(std::calloc(bytes, 1)));
    if (!storage_) throw std::bad_alloc();
    pixels_ = storage_.get();
  }
  stride_ = stride;
  width_ = width;
  height_ = height;
  bits_ = bit_count;
  not_owner_ = false;
  // A clip reaching past the new size is dropped rather than cut down.
  if (ClipRect.Right > width_ || ClipRect.Bottom > height_) ResetClip();
}

uint8_t* TDIBX::Lock(int x, int y) {
  if (!pixels_ || width_ <= 0 || height_ <= 0) return nullptr;
  const int storage_bits = bits_ == 15 ? 16 : bits_;
  // Bits are converted to a byte offset. For 1- and 4-bit surfaces the division floors to the byte
  // holding x; at 15 bits x = 3 is byte 6.
  return pixels_ + ptrdiff_t(y) * stride_ + ptrdiff_t((int64_t(x) * storage_bits) / 8);
}

void TDIBX::SetBitCount(int n) {
  if (n == bits_) return;
  // Only 8 bits and up are accepted targets; 1, 4 and any other value become 32.
  if (n != 8 && n != 15 && n != 16 && n != 24 && n != 32) n = 32;
  const int w = width_, h = height_, old_bits = bits_;
  // Every pixel is captured as 24-bit RGB before SetSize frees the old storage, since GetPixel
  // cannot read it afterwards.
  std::vector<uint32_t> rgb(size_t(w) * size_t(h));
  const auto pal = palette_;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int r, g, b;
      UnpackRgb(old_bits, pal, GetPixel(x, y), r, g, b);
      rgb[size_t(y) * size_t(w) + size_t(x)] = uint32_t((r << 16) | (g << 8) | b);
    }
  const TRect clip = ClipRect;
  // SetSize makes the surface owning, even one that wrapped foreign pixels. The clip is put back
  // afterwards so the depth change does not alter it.
  SetSize(w, h, n);
  ClipRect = clip;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t c = rgb[size_t(y) * size_t(w) + size_t(x)];
      SetPixel(x, y, PackRgb(n, palette_, int(c >> 16), int((c >> 8) & 0xFF), int(c & 0xFF)));
    }
}

// A memory surface resets to 8 x 8 and keeps its depth.
void TDIBX::Reset() { SetSize(8, 8, bits_); }

// ---- TDxDIBX -----------------------------------------------------------------------------

TDxDIBX::TDxDIBX() : TDIBX(0, 0, 32) {}
TDxDIBX::TDxDIBX(int width, int height, int bit_count) : TDIBX(width, height, bit_count) {}

// Also reports empty when the pixels cannot be locked, as after a zero-byte allocation.
bool TDxDIBX::IsEmpty() { return TDIBX::IsEmpty() || Lock(0, 0) == nullptr; }

// Any Exception from the size checks is rethrown with the surface-creation message.
void TDxDIBX::SetSize(int width, int height, int bit_count) {
  try {
    TDIBX::SetSize(width, height, bit_count);
  } catch (const Exception&) {
    throw Exception("\"CreateSurface\" Failed");
  }
  // Cached pixel values belong to the old depth, so every entry is cleared back to the unused
  // state.
  colour_cache_ = {};
  cache_index_ = 0;
}

void TDxDIBX::Reset() { SetSize(0, 0, BitCount()); }

int32_t TDxDIBX::ColourToPixel(COLORREF c) {
  if (c == -1) return -1;
  // Slots whose pixel is -1 are unused and never match.
  for (const CacheEntry& e : colour_cache_)
    if (e.colour == c && e.pixel != -1) return e.pixel;
  const int32_t pixel = TCustomDIBX::ColourToPixel(c);
  colour_cache_[size_t(cache_index_)] = CacheEntry{c, pixel};
  // Slots are overwritten round-robin, so the 17th distinct colour replaces the one stored first.
  cache_index_ = (cache_index_ + 1) % 16;
  return pixel;
}

}  // namespace vell
