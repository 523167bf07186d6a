/*
 * Loads, composes and saves layered, multi-frame pictures. TDIBSurface holds one pixel plane of 1
 * to 32 bits per pixel, with a palette and an optional one-byte-per-pixel mask; a frame owns a
 * composed Surface plus its layers, and a frame list owns the frames. QuilReader reads the stream
 * header, then each frame and its layers in turn, decoding every colour and mask plane (raw, zlib,
 * JPEG, row-shuffled or tiled) and composing visible layers into the frame surface as they arrive.
 * Tiles may copy from layers of earlier frames, so layers are dropped only after the whole list is
 * read, and not at all when KeepLayers is set. The writer emits the version-106 layout; PNG, BMP
 * and RGBA conversions fill the same types.
 */
#include "common/quils.h"

#include <algorithm>
#include <cstring>

#include <png.h>

#include "common/bigstreams.h"
#include "common/hash.h"
#include "common/header.h"
#include "common/quils_codecs.h"
#include "common/vellbase.h"

namespace vell {

// Any other code gives "unknown".
const char* QuilCompressionName(int compression) {
  switch (compression) {
    case qcDefault: return "Default compression";
    case qcNone: return "No compression";
    case qcNonreversible: return "Nonreversible compression";
    default: return "unknown";
  }
}

// ================================================================ TDIBSurface

int64_t TDIBSurface::MaxPixels = 64ll * 1024 * 1024;

// 15 is accepted alongside 16; PixelToColour and ColourToPixel read 15 as 5-5-5 and 16 as 5-6-5.
bool TDIBSurface::ValidBitCount(int32_t b) {
  return b == 1 || b == 4 || b == 8 || b == 15 || b == 16 || b == 24 || b == 32;
}

// Zero sides pass, so an empty surface is valid; a bad bit count is reported before the size.
void TDIBSurface::CheckSize(int64_t width, int64_t height, int32_t bit_count) {
  if (!ValidBitCount(bit_count)) throw Exception(Format("unsupported bit count %d", bit_count));
  if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide || width * height > MaxPixels)
    throw Exception(Format("picture size out of range (%lld x %lld x %d)", static_cast<long long>(width),
                           static_cast<long long>(height), bit_count));
}

// SetSize reallocates without zeroing and drops the mask, so the pixel bytes are copied over whole
// afterwards and the mask is restored last; CopyMaskFrom accepts it only because the sizes now
// match.
TDIBSurface& TDIBSurface::operator=(const TDIBSurface& other) {
  if (this == &other) return *this;
  SetSize(other.width_, other.height_, other.bits_, false);
  if (ByteSize() > 0) std::memcpy(pixels_.get(), other.pixels_.get(), static_cast<size_t>(ByteSize()));
  Palette = other.Palette;
  if (other.HasMask())
    CopyMaskFrom(other);
  else
    DropMask();
  return *this;
}

// Rows are contiguous, each stride_ = RowBytes wide. zero = false leaves the bytes undefined, for
// callers that write every byte. The mask is always dropped, and the palette becomes 2^bits zero
// entries for 8 bits and fewer, empty above.
void TDIBSurface::SetSize(int32_t width, int32_t height, int32_t bit_count, bool zero) {
  CheckSize(width, height, bit_count);
  const int64_t stride = RowBytes(width, bit_count);
  const int64_t n = stride * height;
  pixels_ = zero ? std::make_unique<uint8_t[]>(static_cast<size_t>(n))
                 : std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(n));
  width_ = width;
  height_ = height;
  bits_ = bit_count;
  stride_ = static_cast<int32_t>(stride);
  DropMask();
  if (bit_count <= 8)
    Palette.assign(size_t{1} << bit_count, 0u);
  else
    Palette.clear();
}

// Coordinates outside the surface read as 0. Sub-byte formats keep the leftmost pixel in the high
// bits: at 4 bits, x = 5 is the low nibble of byte 2. Multi-byte values are little-endian.
uint32_t TDIBSurface::GetPixel(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  const uint8_t* r = Row(y);
  switch (StorageBits(bits_)) {
    case 1: return (r[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (r[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
    case 8: return r[x];
    case 16: return static_cast<uint32_t>(r[x * 2] | (r[x * 2 + 1] << 8));
    case 24: return static_cast<uint32_t>(r[x * 3] | (r[x * 3 + 1] << 8) | (r[x * 3 + 2] << 16));
    default: {
      uint32_t v;
      std::memcpy(&v, r + x * 4, 4);
      return v;
    }
  }
}

// Writes outside the surface are ignored, and only the bits of v that fit the storage width are
// kept.
void TDIBSurface::SetPixel(int32_t x, int32_t y, uint32_t v) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  uint8_t* r = Row(y);
  switch (StorageBits(bits_)) {
    case 1: {
      uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
      r[x >> 3] = static_cast<uint8_t>((v & 1) ? (r[x >> 3] | bit) : (r[x >> 3] & ~bit));
      break;
    }
    case 4:
      if (x & 1)
        r[x >> 1] = static_cast<uint8_t>((r[x >> 1] & 0xF0) | (v & 15));
      else
        r[x >> 1] = static_cast<uint8_t>((r[x >> 1] & 0x0F) | ((v & 15) << 4));
      break;
    case 8: r[x] = static_cast<uint8_t>(v); break;
    case 16:
      r[x * 2] = static_cast<uint8_t>(v);
      r[x * 2 + 1] = static_cast<uint8_t>(v >> 8);
      break;
    case 24:
      r[x * 3] = static_cast<uint8_t>(v);
      r[x * 3 + 1] = static_cast<uint8_t>(v >> 8);
      r[x * 3 + 2] = static_cast<uint8_t>(v >> 16);
      break;
    default: std::memcpy(r + x * 4, &v, 4); break;
  }
}

// The result is COLORREF order with red in the low byte, while 24/32-bit pixels keep blue low.
// Five-bit channels scale by << 3, so 31 becomes 248. Palette formats mask the index to bits_, and
// an index beyond the palette gives 0.
COLORREF TDIBSurface::PixelToColour(uint32_t raw) const {
  uint32_t r, g, b;
  switch (bits_) {
    case 15:
      r = ((raw >> 10) & 31) << 3;
      g = ((raw >> 5) & 31) << 3;
      b = (raw & 31) << 3;
      break;
    case 16:
      r = ((raw >> 11) & 31) << 3;
      g = ((raw >> 5) & 63) << 2;
      b = (raw & 31) << 3;
      break;
    case 24:
    case 32:
      b = raw & 255;
      g = (raw >> 8) & 255;
      r = (raw >> 16) & 255;
      break;
    default: {
      uint32_t index = raw & ((1u << bits_) - 1);
      uint32_t p = index < Palette.size() ? Palette[index] : 0;
      b = p & 255;
      g = (p >> 8) & 255;
      r = (p >> 16) & 255;
      break;
    }
  }
  return static_cast<COLORREF>(r | (g << 8) | (b << 16));
}

// -1 (no colour) maps to -1. Palette formats pick the entry nearest by squared RGB distance, the
// lowest index on ties; an empty palette gives 0.
int32_t TDIBSurface::ColourToPixel(COLORREF c) const {
  if (c == -1) return -1;
  const uint32_t r = c & 255, g = (c >> 8) & 255, b = (c >> 16) & 255;
  switch (bits_) {
    case 15: return static_cast<int32_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
    case 16: return static_cast<int32_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
    case 24:
    case 32: return static_cast<int32_t>(b | (g << 8) | (r << 16));
    default: {
      int32_t best = 0;
      int64_t best_d = INT64_MAX;
      for (size_t i = 0; i < Palette.size(); ++i) {
        int64_t db = static_cast<int64_t>(Palette[i] & 255) - b;
        int64_t dg = static_cast<int64_t>((Palette[i] >> 8) & 255) - g;
        int64_t dr = static_cast<int64_t>((Palette[i] >> 16) & 255) - r;
        int64_t d = db * db + dg * dg + dr * dr;
        if (d < best_d) {
          best_d = d;
          best = static_cast<int32_t>(i);
        }
      }
      return best;
    }
  }
}

// Sub-byte values are repeated across whole bytes (4-bit 5 becomes 0x55, 1-bit 1 becomes 0xFF) so
// one memset covers the plane. Wider formats write row 0 pixel by pixel, zero its padding, then
// copy that row to every other row.
void TDIBSurface::Fill(uint32_t raw) {
  if (IsEmpty()) return;
  const int sb = StorageBits(bits_);
  if (sb <= 8) {
    uint8_t byte = sb == 8 ? static_cast<uint8_t>(raw) : sb == 4 ? static_cast<uint8_t>((raw & 15) * 0x11) : (raw & 1) ? 0xFF : 0;
    std::memset(pixels_.get(), byte, static_cast<size_t>(ByteSize()));
    return;
  }
  const int64_t used = static_cast<int64_t>(width_) * (sb / 8);
  std::memset(Row(0) + used, 0, static_cast<size_t>(stride_ - used));  // padding stays defined
  for (int32_t x = 0; x < width_; ++x) SetPixel(x, 0, raw);
  for (int32_t y = 1; y < height_; ++y) std::memcpy(Row(y), Row(0), static_cast<size_t>(stride_));
}

// One byte per pixel, with rows laid out as RowBytes for 8 bits; fill sets every byte, padding
// included.
void TDIBSurface::CreateMask(uint8_t fill) {
  mask_stride_ = static_cast<int32_t>(RowBytes(width_, 8));
  const size_t n = static_cast<size_t>(mask_stride_) * static_cast<size_t>(height_);
  mask_ = std::make_unique_for_overwrite<uint8_t[]>(n);
  std::memset(mask_.get(), fill, n);
}

// Without a source mask, or with different dimensions, the mask is dropped; otherwise both strides
// come from RowBytes(width, 8) and the buffers match byte for byte.
void TDIBSurface::CopyMaskFrom(const TDIBSurface& other) {
  if (!other.HasMask() || other.width_ != width_ || other.height_ != height_) {
    DropMask();
    return;
  }
  CreateMask(0);
  std::memcpy(mask_.get(), other.mask_.get(), static_cast<size_t>(mask_stride_) * static_cast<size_t>(height_));
}

// The rectangle is clamped to the surface and an inverted one becomes empty: {-5, 2, 30, 1} on a
// 20x10 surface gives {0, 2, 20, 2}, so zero rows. Byte formats copy rows with memcpy; sub-byte
// formats copy pixel by pixel, since a column need not start on a byte. The result then replaces
// *this.
void TDIBSurface::Crop(const TQuilRect& rect) {
  TQuilRect r{std::clamp(rect.Left, 0, width_), std::clamp(rect.Top, 0, height_), std::clamp(rect.Right, 0, width_),
              std::clamp(rect.Bottom, 0, height_)};
  if (r.Right < r.Left) r.Right = r.Left;
  if (r.Bottom < r.Top) r.Bottom = r.Top;
  TDIBSurface out;
  out.SetSize(r.Right - r.Left, r.Bottom - r.Top, bits_);
  out.Palette = Palette;
  const int sb = StorageBits(bits_);
  for (int32_t y = 0; y < out.height_; ++y) {
    if (sb >= 8) {
      std::memcpy(out.Row(y), Row(y + r.Top) + static_cast<int64_t>(r.Left) * (sb / 8),
                  static_cast<size_t>(out.width_) * static_cast<size_t>(sb / 8));
    } else {
      for (int32_t x = 0; x < out.width_; ++x) out.SetPixel(x, y, GetPixel(x + r.Left, y + r.Top));
    }
  }
  if (HasMask()) {
    out.CreateMask(0);
    for (int32_t y = 0; y < out.height_; ++y)
      std::memcpy(out.MaskRow(y), MaskRow(y + r.Top) + r.Left, static_cast<size_t>(out.width_));
  }
  *this = std::move(out);
}

// Exchanges only the pixel buffers, and only when dimensions and bit count are identical; palettes
// and masks stay where they are, and a mismatch does nothing.
void TDIBSurface::SwapPixels(TDIBSurface& other) noexcept {
  if (other.width_ != width_ || other.height_ != height_ || other.bits_ != bits_) return;
  std::swap(pixels_, other.pixels_);
}

// ================================================================ frames

TQuilLayer* TQuilFrame::GetLayer(int32_t index) const {
  // Any index outside 0..LayerCount()-1 raises.
  if (index < 0 || index >= LayerCount()) throw Exception("Error:TQuilFrame.GetLayer");
  return layers_[static_cast<size_t>(index)].get();
}

// The returned pointer stays valid as more layers are added, since only the owning pointers move.
TQuilLayer* TQuilFrame::AddLayer() {
  layers_.push_back(std::make_unique<TQuilLayer>(this));
  return layers_.back().get();
}

// With layers present, the first layer's size and bit count describe the frame.
int32_t TQuilFrame::Width() const { return layers_.empty() ? Surface.Width() : layers_[0]->Surface.Width(); }
int32_t TQuilFrame::Height() const { return layers_.empty() ? Surface.Height() : layers_[0]->Surface.Height(); }
int32_t TQuilFrame::BitCount() const { return layers_.empty() ? Surface.BitCount() : layers_[0]->Surface.BitCount(); }

namespace {

// All ones over the storage width, e.g. 8 storage bits give 0xFF; 32 is handled apart because 1u
// << 32 is undefined.
uint32_t PixelBitsMask(int32_t bits) {
  int sb = TDIBSurface::StorageBits(bits);
  return sb >= 32 ? 0xFFFFFFFFu : (1u << sb) - 1;
}

// Mask of 255 with 0 wherever the raw value equals tv (tv < 0: none).
void KeyMask(TDIBSurface& s, int32_t tv) {
  // Starts fully opaque, so tv < 0 leaves every pixel shown.
  s.CreateMask(255);
  if (tv < 0) return;
  // The key is cut to the storage width, so 0x01000005 on an 8-bit plane matches the value 5.
  const uint32_t key = static_cast<uint32_t>(tv) & PixelBitsMask(s.BitCount());
  const int sb = TDIBSurface::StorageBits(s.BitCount());
  for (int32_t y = 0; y < s.Height(); ++y) {
    uint8_t* m = s.MaskRow(y);
    const uint8_t* r = s.Row(y);
    // 32-bit rows are read directly, skipping GetPixel's per-pixel bounds checks.
    if (sb == 32) {
      for (int32_t x = 0; x < s.Width(); ++x) {
        uint32_t v;
        std::memcpy(&v, r + x * 4, 4);
        if (v == key) m[x] = 0;
      }
    } else {
      for (int32_t x = 0; x < s.Width(); ++x)
        if (s.GetPixel(x, y) == key) m[x] = 0;
    }
  }
}

}  // namespace

// Only surfaces without a mask get one. A layer with key -1 uses the frame's key, and when that is
// negative too the mask is all 255.
void TQuilFrame::BuildMasks(bool also_layers) {
  if (!Surface.HasMask()) KeyMask(Surface, TransparentValue);
  if (!also_layers) return;
  for (auto& layer : layers_)
    if (!layer->Surface.HasMask())
      KeyMask(layer->Surface, layer->TransparentValue != -1 ? layer->TransparentValue : TransparentValue);
}

// Finds the bounding box of shown pixels: mask bytes above 0, or pixels other than the key. With
// no mask and no transparent colour, or when the box is empty or the whole surface, it returns
// false and leaves the surface as it was; content then holds the full rectangle. Otherwise it
// crops, clips and shifts both region lists, and stores the box in content.
bool TQuilFrame::TrimToContent(TQuilRect& content) {
  const int32_t w = Surface.Width(), h = Surface.Height();
  content = TQuilRect{0, 0, w, h};
  int32_t l = w, t = h, r = 0, b = 0;
  if (Surface.HasMask()) {
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* m = Surface.MaskRow(y);
      for (int32_t x = 0; x < w; ++x)
        if (m[x]) {
          l = std::min(l, x);
          r = std::max(r, x + 1);
          t = std::min(t, y);
          b = y + 1;
        }
    }
  } else if (TransparentColor == -1) {
    return false;
  } else {
    const uint32_t key = static_cast<uint32_t>(TransparentValue) & PixelBitsMask(Surface.BitCount());
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        if (TransparentValue == -1 || Surface.GetPixel(x, y) != key) {
          l = std::min(l, x);
          r = std::max(r, x + 1);
          t = std::min(t, y);
          b = y + 1;
        }
  }
  if (r <= l || b <= t) return false;
  TQuilRect found{l, t, r, b};
  if (found == content) return false;
  Surface.Crop(found);
  for (auto* list : {&RegionsA, &RegionsB}) {
    std::vector<TQuilRect> kept;
    for (const TQuilRect& q : *list) {
      // A region {5, 5, 50, 50} with box {10, 0, 40, 30} is clipped to {10, 5, 40, 30}, then
      // shifted by (10, 0) to {0, 5, 30, 30}; regions wholly outside are dropped.
      TQuilRect i{std::max(q.Left, l), std::max(q.Top, t), std::min(q.Right, r), std::min(q.Bottom, b)};
      if (i.Empty()) continue;
      kept.push_back(TQuilRect{i.Left - l, i.Top - t, i.Right - l, i.Bottom - t});
    }
    *list = std::move(kept);
  }
  content = found;
  return true;
}

// ================================================================ shuffles

std::vector<int32_t> QuilShuffleOrder(int32_t seed, int32_t n) {
  // Returns a permutation of 0..n-1. Draw i takes the k-th unused element, with k from state =
  // state*5 + seed modulo 2^32. For n = 3, seed = 1: state 1 gives k = 2, so element 1; state 6
  // gives k = 1, so element 0; state 31 gives element 2; the order is {1, 0, 2}. Reader and writer
  // both derive row and tile order from this, so the sequence must stay fixed for files to
  // round-trip.
  std::vector<int32_t> out;
  if (n <= 0) return out;
  out.resize(static_cast<size_t>(n));
  if (seed == 0) {  // every draw takes the first remaining element
    for (int32_t i = 0; i < n; ++i) out[static_cast<size_t>(i)] = i;
    return out;
  }
  // Fenwick tree of the remaining elements: the k-th remaining one in O(log n).
  std::vector<int32_t> tree(static_cast<size_t>(n) + 1, 0);
  // Linear-time build: every count starts at 1 and each node adds itself into its parent, so
  // tree[i] holds the count of the range ending at i.
  for (int32_t i = 1; i <= n; ++i) {
    tree[static_cast<size_t>(i)] += 1;
    int32_t j = i + (i & -i);
    if (j <= n) tree[static_cast<size_t>(j)] += tree[static_cast<size_t>(i)];
  }
  // top is the highest power of two not above n, the first step of the descent.
  int32_t top = 1;
  while (top * 2 <= n) top *= 2;
  uint32_t state = 0;
  const uint32_t s = static_cast<uint32_t>(seed);
  for (int32_t i = 0; i < n; ++i) {
    state = state * 5u + s;
    int32_t k = static_cast<int32_t>(state % static_cast<uint32_t>(n - i)) + 1;  // 1-based rank
    int32_t pos = 0;
    // Moves right while the prefix count stays below k, so pos ends as the number of slots before
    // the k-th remaining element.
    for (int32_t step = top; step > 0; step >>= 1) {
      int32_t next = pos + step;
      if (next <= n && tree[static_cast<size_t>(next)] < k) {
        pos = next;
        k -= tree[static_cast<size_t>(next)];
      }
    }
    out[static_cast<size_t>(i)] = pos;  // element pos (0-based) is at 1-based pos + 1
    // Removes the chosen element, so later draws rank only what remains.
    for (int32_t j = pos + 1; j <= n; j += j & -j) tree[static_cast<size_t>(j)] -= 1;
  }
  return out;
}

// ================================================================ composition

namespace {

// 4x4 ordered-dither thresholds 0 to 15. TranslucentDraw copies a palette pixel where the
// threshold is at most a/16, so higher opacity lets more of the 16 cells through.
constexpr uint8_t kDither[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Red, green and blue bit fields of a 16-bit word: 5-5-5 for 15 bits, 5-6-5 otherwise. Callers
// blend each field on its own and mask it back, so no channel bleeds into the next.
void ChannelMasks(int32_t bits, uint32_t m[3]) {
  if (bits == 15) {
    m[0] = 0x7C00; m[1] = 0x03E0; m[2] = 0x001F;
  } else {
    m[0] = 0xF800; m[1] = 0x07E0; m[2] = 0x001F;
  }
}

// Copies the whole plane, padding included; both surfaces must share size and format, which
// ReadLayer ensures by sizing each layer from the frame.
void PlainCopy(TDIBSurface& dst, const TDIBSurface& src) {
  if (dst.ByteSize() > 0) std::memcpy(dst.Bits(), src.Bits(), static_cast<size_t>(dst.ByteSize()));
}

// Layer drawn through its mask; the layer's opacity does not apply.
void MaskedBlend(TDIBSurface& dst, const TDIBSurface& src) {
  // Mask 0 skips a pixel and 255 copies it; palette formats cannot mix, so they take the source
  // where the mask is at least 128. Otherwise each channel becomes (s*a + d*(255-a)) >> 8, e.g. s
  // = 200, d = 100, a = 128 gives (25600 + 12700) >> 8 = 149.
  const int sb = TDIBSurface::StorageBits(dst.BitCount());
  uint32_t cm[3];
  ChannelMasks(dst.BitCount(), cm);
  for (int32_t y = 0; y < dst.Height(); ++y) {
    const uint8_t* m = src.MaskRow(y);
    const uint8_t* s = src.Row(y);
    uint8_t* d = dst.Row(y);
    for (int32_t x = 0; x < dst.Width(); ++x) {
      const uint32_t a = m[x];
      if (a == 0) continue;
      if (sb <= 8) {
        if (a >= 128) dst.SetPixel(x, y, src.GetPixel(x, y));
        continue;
      }
      if (a == 255) {
        std::memcpy(d + x * (sb / 8), s + x * (sb / 8), static_cast<size_t>(sb / 8));
        continue;
      }
      if (sb == 16) {
        uint32_t sv = src.GetPixel(x, y), dv = dst.GetPixel(x, y), out = 0;
        for (uint32_t mask : cm) out |= (((sv & mask) * a + (dv & mask) * (255 - a)) >> 8) & mask;
        dst.SetPixel(x, y, out);
      } else {
        const int n = sb / 8;
        for (int i = 0; i < n; ++i) {
          uint8_t& dc = d[x * n + i];
          dc = static_cast<uint8_t>((s[x * n + i] * a + dc * (255 - a)) >> 8);
        }
      }
    }
  }
}

// Translucent colour-keyed draw of a layer with opacity a and transparent value tv (-1 none).
void TranslucentDraw(TDIBSurface& dst, const TDIBSurface& src, int32_t a, int32_t tv) {
  // Opacity 0 draws nothing; opacity above 254, or negative, copies every unkeyed pixel straight
  // over.
  if (a == 0) return;
  const int32_t bits = dst.BitCount();
  const int sb = TDIBSurface::StorageBits(bits);
  const bool keyed = tv != -1;
  const uint32_t key = static_cast<uint32_t>(tv) & PixelBitsMask(bits);
  bool plain = a > 254 || a < 0;
  int step = 0;
  // Palette planes cannot mix colours, so opacity becomes a dither level a/16: a = 100 gives step
  // 6, and 7 of 16 cells take the source. Step 15 (a of 240 or more) copies plainly.
  if (sb <= 8 && !plain) {
    step = a / 16;
    plain = step > 14;
  }
  const uint32_t ua = static_cast<uint32_t>(a), na = 255 - ua;
  uint32_t cm[3];
  ChannelMasks(bits, cm);
  for (int32_t y = 0; y < dst.Height(); ++y) {
    const uint8_t* s = src.Row(y);
    uint8_t* d = dst.Row(y);
    for (int32_t x = 0; x < dst.Width(); ++x) {
      if (sb == 32) {
        uint32_t sv, dv;
        std::memcpy(&sv, s + x * 4, 4);
        if (keyed && sv == key) continue;
        if (plain) {
          std::memcpy(d + x * 4, &sv, 4);
          continue;
        }
        std::memcpy(&dv, d + x * 4, 4);
        // Red and blue blend together in the 0xFF00FF lanes and green on its own; 255 * 255 fits
        // below the next lane, so one multiply serves two channels. The top byte comes out 0.
        uint32_t out = ((((dv & 0xFF00FF) * na + ua * (sv & 0xFF00FF)) >> 8) & 0xFF00FF) |
                       ((((dv & 0xFF00) * na + (sv & 0xFF00) * ua) >> 8) & 0xFF00);
        std::memcpy(d + x * 4, &out, 4);
        continue;
      }
      const uint32_t sv = src.GetPixel(x, y);
      if (keyed && sv == key) continue;
      if (plain) {
        dst.SetPixel(x, y, sv);
      } else if (sb == 24) {
        // Channels are divided by 255 here, not shifted.
        for (int i = 0; i < 3; ++i) d[x * 3 + i] = static_cast<uint8_t>((na * d[x * 3 + i] + ua * s[x * 3 + i]) / 255);
      } else if (sb == 16) {
        uint32_t dv = dst.GetPixel(x, y), out = 0;
        for (uint32_t mask : cm) out |= ((na * (dv & mask) + ua * (sv & mask)) / 255) & mask;
        dst.SetPixel(x, y, out);
      } else if (kDither[y & 3][x & 3] <= step) {
        dst.SetPixel(x, y, sv);
      }
    }
  }
}

// ================================================================ reader

class QuilReader {
 public:
  // Memory streams are detected so Block can hand out pointers into their buffer; any other stream
  // is read through temp_.
  QuilReader(TStream& s, TQuilFrameList& list) : s_(s), list_(list) {
    if (auto* m = dynamic_cast<TMemoryStream*>(&s)) {
      mem_ = m->Memory();
      mem_size_ = m->Size();
    } else if (auto* r = dynamic_cast<TReadOnlyMemoryStream*>(&s)) {
      mem_ = r->Memory();
      mem_size_ = r->Size();
    }
  }

  void Read(bool first_frame_only);

 private:
  void Skip(int64_t n) { s_.Seek(s_.CheckedCount(n), SeekOrigin::Current); }
  // The next n bytes of the stream, in place when the stream is memory.
  const uint8_t* Block(int32_t n) {
    // For a stream that is not memory, the pointer is valid only until the next Block call, since
    // temp_ is reused; ReadLayer decodes each block before fetching the next. n <= 0 gives
    // nullptr.
    if (n <= 0) return nullptr;
    s_.CheckedCount(n);
    if (mem_) {
      // The position is taken before the seek, so p points at the first of the n bytes.
      const uint8_t* p = mem_ + s_.Position();
      s_.Seek(n, SeekOrigin::Current);
      return p;
    }
    temp_.resize(static_cast<size_t>(n));
    s_.ReadBuffer(temp_.data(), n);
    return temp_.data();
  }
  void ReadFrame(TQuilFrame& f);
  void ReadLayer(TQuilFrame& f, TQuilLayer& layer);
  void DecodePlane(const uint8_t* data, int32_t size, bool inflate, TDIBSurface& plane, bool mask);
  void DecodeRows(const uint8_t* data, size_t size, bool inflate, uint8_t* bits, int64_t stride, int32_t h,
                  bool permute);
  void DecodeTiles(const uint8_t* data, size_t size, bool inflate, uint8_t* bits, int64_t stride, int32_t w,
                   int32_t h, int sb, bool mask);

  TStream& s_;
  TQuilFrameList& list_;
  const uint8_t* mem_ = nullptr;
  int64_t mem_size_ = 0;
  std::vector<uint8_t> temp_;   // a block of a stream that is not memory
  std::vector<uint8_t> tiles_;  // an inflated tiled block
  // 0 for a stream without the "Quil" signature.
  int32_t version_ = 0;
  // Set only from the version-103 header record; older versions leave it 0.
  uint8_t compression_ = 0;
  // Rows or tile-table entries are shuffled by the list's ImageKey.
  bool scrambled_ = false;
  // Planes are tiled only when both are positive and the version is 103 or later.
  int32_t tile_w_ = 0, tile_h_ = 0;
  int32_t frame_index_ = 0;
};

// Leading blanks and one sign are accepted: " 99" gives 99 and "-12" gives -12. Any other
// character, or nothing after the blanks and sign, raises the integer message.
int32_t ParseVersionDigits(const char d[3]) {
  std::string text(d, 3);
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool neg = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
  if (i >= text.size()) throw Exception(Format("'%s' is not a valid integer value", text.c_str()));
  int32_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') throw Exception(Format("'%s' is not a valid integer value", text.c_str()));
    v = v * 10 + (text[i] - '0');
  }
  return neg ? -v : v;
}

// A stream not starting with "Quil" is rewound and read as version 0. From version 103 the header
// is a length-prefixed record of up to 40 bytes; older versions store a frame count, one ignored
// byte and, from 102, a background colour.
void QuilReader::Read(bool first_frame_only) {
  const int64_t start = s_.Position();
  char sig[7];
  s_.ReadBuffer(sig, 4);
  int32_t frame_count = 0;
  TQuilHeaderInfo& info = list_.Header;
  info = TQuilHeaderInfo{};
  if (std::memcmp(sig, "Quil", 4) == 0) {
    s_.ReadBuffer(sig + 4, 3);
    version_ = ParseVersionDigits(sig + 4);
    // Versions newer than the writer's own are refused.
    if (version_ > TQuilFrameList::kWriteVersion) throw Exception(SJ("このバージョンには対応していません"));
  } else {
    s_.SetPosition(start);
    version_ = 0;
  }
  list_.Version = version_;
  list_.BackgroundColor = 0;
  list_.BaseLayerOpaque = false;
  if (version_ >= 103) {
    int32_t len = ReadInt(s_);
    uint8_t rec[40] = {};
    // A 23-byte record reads 23 bytes and leaves the later fields (background, tile size, flags)
    // at 0; longer records are skipped past 40 bytes, and a negative length reads nothing.
    int32_t n = std::clamp(len, 0, 40);
    s_.ReadBuffer(rec, n);
    if (len > 40) Skip(len - 40);
    // Little-endian 32-bit value at offset at; the top byte is widened to unsigned before shifting
    // by 24.
    auto i32 = [&](int at) {
      return static_cast<int32_t>(rec[at] | (rec[at + 1] << 8) | (rec[at + 2] << 16) |
                                  (static_cast<uint32_t>(rec[at + 3]) << 24));
    };
    info.Width = i32(4);
    info.Height = i32(8);
    info.BitCount = i32(12);
    frame_count = i32(16);
    scrambled_ = rec[21] != 0;
    compression_ = rec[22];
    list_.BackgroundColor = i32(24);
    tile_w_ = i32(28);
    tile_h_ = i32(32);
    if (version_ >= 105) list_.BaseLayerOpaque = rec[36] != 0;
    info.JpegQuality = rec[37];
  } else {
    frame_count = ReadInt(s_);
    ReadByte(s_);
    if (version_ >= 102) list_.BackgroundColor = ReadInt(s_);
  }
  info.FrameCount = frame_count;
  info.Compression = compression_;
  info.Scrambled = scrambled_;
  info.TileWidth = tile_w_;
  info.TileHeight = tile_h_;
  // The header keeps the stored FrameCount even when only the first frame is read.
  if (first_frame_only && frame_count > 1) frame_count = 1;
  for (frame_index_ = 0; frame_index_ < frame_count; ++frame_index_) {
    TQuilFrame* f = list_.AddFrame();
    ReadFrame(*f);
  }
  // Layers are dropped only after every frame is read, because tiles of a later frame may copy
  // from earlier frames' layers.
  if (!list_.KeepLayers)
    for (int32_t i = 0; i < list_.Count(); ++i) list_.GetFrame(i)->ClearLayers();
}

// Field order: name, key, delay, flag, an ignored int, layer count, width, height, bit count, then
// for 8 bits and fewer a palette of 4 bytes per entry (blue, green, red, unused). Each layer is
// composed into the surface as soon as it is read.
void QuilReader::ReadFrame(TQuilFrame& f) {
  f.Name = ReadString(s_);
  const int32_t tv = ReadInt(s_);
  f.Delay = ReadInt(s_);
  f.Flag = ReadByte(s_);
  ReadInt(s_);
  const int32_t layer_count = ReadInt(s_);
  const int32_t w = ReadInt(s_), h = ReadInt(s_), b = ReadInt(s_);
  TDIBSurface& out = f.Surface;
  // No zeroing: a fill, a plain copy or a swap later writes every byte.
  out.SetSize(w, h, b, false);
  if (b <= 8) {
    const size_t n = size_t{1} << b;
    std::vector<uint8_t> pal(n * 4);
    s_.ReadBuffer(pal.data(), static_cast<int64_t>(pal.size()));
    for (size_t i = 0; i < n; ++i)
      out.Palette[i] = pal[i * 4] | (pal[i * 4 + 1] << 8) | (pal[i * 4 + 2] << 16);
  }
  f.TransparentValue = tv;
  // A negative key means no transparent colour (-1).
  f.TransparentColor = tv >= 0 ? out.PixelToColour(static_cast<uint32_t>(tv)) : -1;

  // The background fill is deferred: a first layer copied plainly covers it completely.
  bool filled = false;
  // The background is stored as a colour; its low 24 bits are matched to this format, i.e. the
  // nearest entry for palette planes.
  const uint32_t background = static_cast<uint32_t>(out.ColourToPixel(list_.BackgroundColor & 0xFFFFFF));
  auto ensure_filled = [&] {
    if (!filled) out.Fill(background);
    filled = true;
  };
  // Layers are needed after composition only by tiles of later planes.
  const bool may_take_layer = !list_.KeepLayers && !(version_ >= 103 && tile_w_ > 0 && tile_h_ > 0);
  bool first_visible = true;
  for (int32_t i = 0; i < layer_count; ++i) {
    TQuilLayer* layer = f.AddLayer();
    ReadLayer(f, *layer);
    if (!layer->Visible) continue;
    const bool masked = layer->Surface.HasMask() && layer->MaskInEffect;
    // Only the first visible layer's mask becomes the frame's mask; masks of later layers are not
    // merged into it.
    if (first_visible && masked) out.CopyMaskFrom(layer->Surface);
    // A masked layer at index 0 is not blended; it takes the plain or translucent path below,
    // where its key has already been cleared.
    if (masked && i > 0) {
      ensure_filled();
      MaskedBlend(out, layer->Surface);
    } else if ((layer->TransparentValue == -1 || (first_visible && list_.BaseLayerOpaque)) && layer->Opacity >= 255) {
      // Swapping skips a copy, and is done only while nothing has been drawn yet and the layer's
      // pixels will not be read again.
      if (!filled && may_take_layer)
        out.SwapPixels(layer->Surface);
      else
        PlainCopy(out, layer->Surface);
      filled = true;
    } else {
      ensure_filled();
      TranslucentDraw(out, layer->Surface, layer->Opacity, layer->TransparentValue);
    }
    first_visible = false;
  }
  // Covers frames whose layers are all hidden or absent.
  ensure_filled();
  // From version 104, two lists of 16-byte rectangles follow; a count of 0 or less leaves a list
  // empty.
  if (version_ >= 104) {
    for (auto* list : {&f.RegionsA, &f.RegionsB}) {
      list->clear();
      int32_t n = ReadInt(s_);
      if (n <= 0) continue;
      s_.CheckedCount(n, 16);
      list->resize(static_cast<size_t>(n));
      for (TQuilRect& r : *list) {
        r.Left = ReadInt(s_);
        r.Top = ReadInt(s_);
        r.Right = ReadInt(s_);
        r.Bottom = ReadInt(s_);
      }
    }
  }
}

// Field order: 8 skipped bytes, visibility, key, opacity, a mask flag from version 101, name and
// colour block size, then the colour block; from version 100 a mask block size and block follow.
// Each block's declared size is checked against the plane it must fill before the plane is
// allocated.
void QuilReader::ReadLayer(TQuilFrame& f, TQuilLayer& layer) {
  const TDIBSurface& out = f.Surface;
  Skip(8);
  layer.Visible = ReadByte(s_) != 0;
  layer.TransparentValue = ReadInt(s_);
  layer.Opacity = ReadInt(s_);
  layer.MaskInEffect = version_ >= 101 && ReadByte(s_) != 0;
  layer.Name = ReadString(s_);
  layer.ColourBlockSize = ReadInt(s_);
  const bool colour_inflate = compression_ == qcDefault;
  const bool tiled = version_ >= 103 && tile_w_ > 0 && tile_h_ > 0 && compression_ != qcNonreversible;
  const bool jpeg = version_ >= 103 && compression_ == qcNonreversible;
  const int64_t plane_bytes = TDIBSurface::RowBytes(out.Width(), out.BitCount()) * out.Height();
  // Padded rows need their bytes (zlib expands at most about 1032 times): refuse before
  // allocating a plane the block cannot fill.
  if (!tiled && !jpeg && plane_bytes > 0) {
    const int64_t have = std::max(layer.ColourBlockSize, 0);
    // A 1000x1000 24-bit plane with 3000-byte rows needs 3,000,000 bytes, so a zlib block must
    // then declare at least about 2,907 bytes, and a raw block the full 3,000,000.
    if (colour_inflate ? have * 1032 + 64 < plane_bytes : have < plane_bytes)
      throw Exception("corrupt image data: plane block is too short");
  }
  const uint8_t* colour = Block(layer.ColourBlockSize);
  // Tiled planes are zeroed because tiles that copy nothing leave areas unwritten; JPEG into
  // storage below 24 bits is zeroed as well.
  layer.Surface.SetSize(out.Width(), out.Height(), out.BitCount(), tiled || (jpeg && TDIBSurface::StorageBits(out.BitCount()) < 24));
  // The frame's palette is copied so the layer's raw values mean the same colours.
  layer.Surface.Palette = out.Palette;
  DecodePlane(colour, layer.ColourBlockSize, colour_inflate, layer.Surface, false);
  // Files before version 100 have no mask block.
  if (version_ < 100) return;
  layer.MaskBlockSize = ReadInt(s_);
  if (layer.MaskBlockSize <= 0) return;
  // Under qcNonreversible the mask is still zlib data, matching WritePlaneBlock.
  const bool mask_inflate = compression_ == qcDefault || compression_ == qcNonreversible;
  const bool mask_tiled = version_ >= 103 && tile_w_ > 0 && tile_h_ > 0 && compression_ != qcNonreversible;
  const int64_t mask_bytes = TDIBSurface::RowBytes(out.Width(), 8) * out.Height();
  // Tiled masks skip the size check, since their tiles may copy from other planes.
  if (!mask_tiled && mask_bytes > 0) {
    const int64_t have = layer.MaskBlockSize;
    if (mask_inflate ? have * 1032 + 64 < mask_bytes : have < mask_bytes)
      throw Exception("corrupt image data: mask block is too short");
  }
  const uint8_t* mask = Block(layer.MaskBlockSize);
  // With the mask in effect the colour key is cleared, so the layer composes through its mask
  // alone.
  if (layer.MaskInEffect) layer.TransparentValue = -1;
  // Zeroed first, so anything the block does not cover stays hidden.
  layer.Surface.CreateMask(0);
  DecodePlane(mask, layer.MaskBlockSize, mask_inflate, layer.Surface, true);
}

// Chooses the decoder: JPEG for colour planes under qcNonreversible, tiles when the header gives a
// tile size (never with JPEG), otherwise whole rows, shuffled when scrambled and ImageKey is not
// 0. Empty planes are skipped.
void QuilReader::DecodePlane(const uint8_t* data, int32_t size, bool inflate, TDIBSurface& plane, bool mask) {
  const int32_t w = plane.Width(), h = plane.Height();
  if (w == 0 || h == 0) return;
  const size_t n = size > 0 ? static_cast<size_t>(size) : 0;
  uint8_t* bits = mask ? plane.MaskBits() : plane.Bits();
  const int64_t stride = mask ? plane.MaskStride() : plane.Stride();
  const int sb = mask ? 8 : TDIBSurface::StorageBits(plane.BitCount());
  if (version_ >= 103 && !mask && compression_ == qcNonreversible) {
    quil::DecodeJpegIntoPlane(data, n, plane);
    return;
  }
  if (version_ >= 103 && tile_w_ > 0 && tile_h_ > 0 && compression_ != qcNonreversible) {
    DecodeTiles(data, n, inflate, bits, stride, w, h, sb, mask);
    return;
  }
  const bool permute = version_ >= 103 && scrambled_ && compression_ != qcNonreversible && list_.ImageKey != 0;
  DecodeRows(data, n, inflate, bits, stride, h, permute);
}

// Raw data must hold every row, padding included. With permute, stored row i is written to row
// order[i], undoing WritePlaneBlock, which stores row order[i] at position i.
void QuilReader::DecodeRows(const uint8_t* data, size_t size, bool inflate, uint8_t* bits, int64_t stride,
                            int32_t h, bool permute) {
  const size_t row = static_cast<size_t>(stride);
  const size_t total = row * static_cast<size_t>(h);
  if (!inflate && size < total) throw Exception("corrupt image data: plane block is too short");
  if (!permute) {
    if (inflate)
      quil::ZInflater(data, size).Read(bits, total);
    else
      std::memcpy(bits, data, total);
    return;
  }
  const std::vector<int32_t> order = QuilShuffleOrder(list_.ImageKey, h);
  if (inflate) {
    quil::ZInflater z(data, size);
    for (int32_t i = 0; i < h; ++i) z.Read(bits + static_cast<size_t>(order[static_cast<size_t>(i)]) * row, row);
  } else {
    for (int32_t i = 0; i < h; ++i)
      std::memcpy(bits + static_cast<size_t>(order[static_cast<size_t>(i)]) * row, data + static_cast<size_t>(i) * row, row);
  }
}

// A tiled block holds a table of 8 bytes per tile (kind, index) in row-major tile order, shuffled
// when scrambled, followed by stored tile rows. Kind -1 takes its bytes from the block, -2 copies
// tile index of this plane, and 0 or more copies the same area from layer index of frame kind. Any
// other kind raises.
void QuilReader::DecodeTiles(const uint8_t* data, size_t size, bool inflate, uint8_t* bits, int64_t stride,
                             int32_t w, int32_t h, int sb, bool mask) {
  const int64_t tw = tile_w_, th = tile_h_;
  // Edge tiles are partial: w = 100 with tw = 32 gives 4 columns, the last 4 pixels wide.
  const int64_t cols = (w + tw - 1) / tw, rows = (h + th - 1) / th;
  const int64_t entries = cols * rows;
  // Most a block can hold: the table and every tile once.
  int64_t row_bytes_sum = 0;
  for (int64_t c = 0; c < cols; ++c) {
    int64_t cw = std::min<int64_t>(tw, w - c * tw);
    row_bytes_sum += (cw * sb + 7) / 8;
  }
  // The largest block that makes sense: inflation stops there, so output beyond it is never kept.
  const int64_t bound = entries * 8 + row_bytes_sum * h;
  if (inflate) {
    if (static_cast<int64_t>(size) * 1032 + 64 < entries * 8) throw Exception("corrupt image data: tile table is too short");
    // The buffer grows with what the stream really holds, up to the bound.
    quil::ZInflater z(data, size);
    size_t got = 0;
    // Starts at 1 MiB, or at the bound if smaller, and doubles while the buffer keeps filling, so
    // memory follows the data actually present.
    size_t cap = static_cast<size_t>(std::min<int64_t>(bound, 1 << 20));
    for (;;) {
      tiles_.resize(cap);
      got += z.ReadSome(tiles_.data() + got, cap - got);
      // Stops when the data ran out before cap or when the bound is reached.
      if (got < cap || cap == static_cast<size_t>(bound)) break;
      cap = static_cast<size_t>(std::min<int64_t>(bound, static_cast<int64_t>(cap) * 2));
    }
    tiles_.resize(got);
    data = tiles_.data();
    size = got;
  }
  if (static_cast<int64_t>(size) < entries * 8) throw Exception("corrupt image data: tile table is too short");
  std::vector<int32_t> kinds(static_cast<size_t>(entries)), indexes(static_cast<size_t>(entries));
  std::vector<int32_t> order;
  // Without a shuffle order, entries stay in table order.
  if (scrambled_ && entries <= INT32_MAX) order = QuilShuffleOrder(list_.ImageKey, static_cast<int32_t>(entries));
  for (int64_t i = 0; i < entries; ++i) {
    const uint8_t* e = data + i * 8;
    // Table entry i describes tile order[i], the same mapping as for shuffled rows.
    int64_t pos = order.empty() ? i : order[static_cast<size_t>(i)];
    kinds[static_cast<size_t>(pos)] = static_cast<int32_t>(e[0] | (e[1] << 8) | (e[2] << 16) | (static_cast<uint32_t>(e[3]) << 24));
    indexes[static_cast<size_t>(pos)] = static_cast<int32_t>(e[4] | (e[5] << 8) | (e[6] << 16) | (static_cast<uint32_t>(e[7]) << 24));
  }
  size_t at = static_cast<size_t>(entries * 8);
  // Copies whole bytes of a w x h pixel rectangle between two planes, cut to both.
  auto copy_rect = [&](const uint8_t* src, int64_t src_stride, int32_t src_w, int32_t src_h, int64_t sx, int64_t sy,
                       int64_t dx, int64_t dy, int64_t cw, int64_t ch) {
    // Clips to the source and to this plane, then turns columns into bytes; a sub-byte column
    // starts at byte x*sb/8, e.g. x = 12 at 4 bits is byte 6.
    cw = std::min({cw, static_cast<int64_t>(src_w) - sx, static_cast<int64_t>(w) - dx});
    ch = std::min({ch, static_cast<int64_t>(src_h) - sy, static_cast<int64_t>(h) - dy});
    if (cw <= 0 || ch <= 0) return;
    const int64_t count = (cw * sb + 7) / 8;
    const int64_t so = sx * sb / 8, d_o = dx * sb / 8;
    const int64_t n = std::min({count, src_stride - so, stride - d_o});
    if (n <= 0) return;
    // memmove, since a kind -2 tile reads from the plane being written, possibly from its own
    // area.
    for (int64_t y = 0; y < ch; ++y)
      std::memmove(bits + (dy + y) * stride + d_o, src + (sy + y) * src_stride + so, static_cast<size_t>(n));
  };
  for (int64_t t = 0; t < entries; ++t) {
    const int64_t x0 = (t % cols) * tw, y0 = (t / cols) * th;
    const int64_t cw = std::min<int64_t>(tw, w - x0), ch = std::min<int64_t>(th, h - y0);
    const int32_t kind = kinds[static_cast<size_t>(t)], index = indexes[static_cast<size_t>(t)];
    if (kind == -1) {
      const int64_t rb = (cw * sb + 7) / 8;
      // The stored rows of this tile must all be present before any is copied.
      if (static_cast<int64_t>(size - at) < rb * ch) throw Exception("corrupt image data: tile data is too short");
      const int64_t d_o = x0 * sb / 8;
      // at advances by the full stored row width rb, even when fewer bytes fit the destination
      // row.
      const int64_t n = std::min(rb, stride - d_o);
      for (int64_t y = 0; y < ch; ++y) {
        std::memcpy(bits + (y0 + y) * stride + d_o, data + at, static_cast<size_t>(n));
        at += static_cast<size_t>(rb);
      }
    } else if (kind == -2) {
      if (index < 0 || index >= entries) throw Exception("corrupt image data: tile index out of range");
      // The source tile is read as it stands now; tiles fill in table order on a zeroed plane, so
      // a later index yields zeros.
      copy_rect(bits, stride, w, h, (index % cols) * tw, (index / cols) * th, x0, y0, cw, ch);
    } else if (kind >= 0) {
      // GetFrame and GetLayer raise for a frame or layer that does not exist yet; the frame being
      // read is already in the list.
      TQuilFrame* src_frame = list_.GetFrame(kind);
      TQuilLayer* src_layer = src_frame->GetLayer(index);
      TDIBSurface& sp = src_layer->Surface;
      // A mask tile whose source has no mask, or a colour tile of a different storage width, is
      // left as it is.
      if (mask && !sp.HasMask()) continue;
      if (!mask && TDIBSurface::StorageBits(sp.BitCount()) != sb) continue;
      const uint8_t* sbits = mask ? sp.MaskBits() : sp.Bits();
      const int64_t sstride = mask ? sp.MaskStride() : sp.Stride();
      if (sbits == bits) continue;  // the plane being decoded: a copy onto itself
      copy_rect(sbits, sstride, sp.Width(), sp.Height(), x0, y0, x0, y0, cw, ch);
    } else {
      throw Exception("corrupt image data: unknown tile kind");
    }
  }
}

// ================================================================ writer

void WritePlaneBlock(TStream& s, const TDIBSurface& plane, bool mask, uint8_t compression, int32_t key,
                     int quality) {
  // Writes a size-prefixed block, with size 0 for an empty plane or a missing mask. Colour under
  // qcNonreversible is JPEG; otherwise position i holds row order[i] (key 0 keeps rows in place),
  // and the rows are zlib-compressed for qcDefault and for masks under qcNonreversible.
  if (plane.IsEmpty() || (mask && !plane.HasMask())) {
    WriteInt(s, 0);
    return;
  }
  std::vector<uint8_t> bytes;
  if (!mask && compression == qcNonreversible) {
    bytes = quil::EncodeJpegPlane(plane, quality);
  } else {
    const uint8_t* src = mask ? plane.MaskBits() : plane.Bits();
    const size_t row = static_cast<size_t>(mask ? plane.MaskStride() : plane.Stride());
    const int32_t h = plane.Height();
    std::vector<uint8_t> rows(row * static_cast<size_t>(h));
    const std::vector<int32_t> order = QuilShuffleOrder(key, h);
    for (int32_t i = 0; i < h; ++i)
      std::memcpy(rows.data() + static_cast<size_t>(i) * row, src + static_cast<size_t>(order[static_cast<size_t>(i)]) * row, row);
    if (compression == qcDefault || (mask && compression == qcNonreversible))
      bytes = quil::ZCompress(rows.data(), rows.size());
    else
      bytes = std::move(rows);
  }
  WriteInt(s, static_cast<int32_t>(bytes.size()));
  s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// Always 2^bits entries of 4 bytes (blue, green, red, zero), with entries past the palette written
// as zero, so the reader's fixed-size read lines up.
void WritePalette(TStream& s, const TDIBSurface& plane) {
  if (plane.BitCount() > 8) return;
  const size_t n = size_t{1} << plane.BitCount();
  std::vector<uint8_t> pal(n * 4, 0);
  for (size_t i = 0; i < n && i < plane.Palette.size(); ++i) {
    pal[i * 4] = static_cast<uint8_t>(plane.Palette[i]);
    pal[i * 4 + 1] = static_cast<uint8_t>(plane.Palette[i] >> 8);
    pal[i * 4 + 2] = static_cast<uint8_t>(plane.Palette[i] >> 16);
  }
  s.WriteBuffer(pal.data(), static_cast<int64_t>(pal.size()));
}

// Mirrors ReadLayer: two zero ints fill its 8 skipped bytes, and each plane block's length prefix
// is what ReadLayer reads as ColourBlockSize and MaskBlockSize.
void WriteLayerRecord(TStream& s, const TDIBSurface& plane, bool visible, int32_t tv, int32_t opacity, bool mask_in_effect,
                      const std::string& name, uint8_t compression, int32_t key, int quality) {
  WriteInt(s, 0);
  WriteInt(s, 0);
  WriteByte(s, visible ? 1 : 0);
  WriteInt(s, tv);
  WriteInt(s, opacity);
  WriteByte(s, mask_in_effect ? 1 : 0);
  WriteString(s, name);
  WritePlaneBlock(s, plane, false, compression, key, quality);
  WritePlaneBlock(s, plane, true, compression, key, quality);
}

}  // namespace

// ================================================================ TQuilFrameList

TQuilFrame* TQuilFrameList::GetFrame(int32_t index) const {
  // Any index outside 0..Count()-1 raises.
  if (index < 0 || index >= Count()) throw Exception("Error:TQuilFrameList.GetFrame");
  return frames_[static_cast<size_t>(index)].get();
}

// Each frame is created with a pointer back to this list.
TQuilFrame* TQuilFrameList::AddFrame() {
  frames_.push_back(std::make_unique<TQuilFrame>(this));
  return frames_.back().get();
}

// Keys masks for the composed surfaces only, not for layers.
void TQuilFrameList::BuildMasks() {
  for (auto& f : frames_) f->BuildMasks(false);
}

// The list is cleared first and again on any failure, so a failed load leaves it empty; an
// allocation failure is turned into RaiseReadOutOfMemory's error.
void TQuilFrameList::LoadFromStream(TStream& stream, bool first_frame_only) {
  Clear();
  try {
    QuilReader(stream, *this).Read(first_frame_only);
  } catch (const std::bad_alloc&) {
    Clear();
    RaiseReadOutOfMemory();
  } catch (...) {
    Clear();
    throw;
  }
}

namespace {

// Reads from the current position to the end; a negative remainder gives an empty vector.
std::vector<uint8_t> ReadRest(TStream& stream) {
  const int64_t n = stream.Size() - stream.Position();
  std::vector<uint8_t> data(static_cast<size_t>(std::max<int64_t>(n, 0)));
  if (!data.empty()) stream.ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
  return data;
}

}  // namespace

// Decodes the PNG into one new frame; on failure the list is cleared and the exception is passed
// on.
void TQuilFrameList::LoadPng(TStream& stream) {
  Clear();
  std::vector<uint8_t> data = ReadRest(stream);
  TQuilFrame* f = AddFrame();
  try {
    quil::DecodePng(data.data(), data.size(), *f);
  } catch (...) {
    Clear();
    throw;
  }
}

void TQuilFrameList::LoadBmp(TStream& stream) {
  Clear();
  std::vector<uint8_t> data = ReadRest(stream);
  TQuilFrame* f = AddFrame();
  try {
    quil::DecodeBmp(data.data(), data.size(), *f);
  } catch (...) {
    Clear();
    throw;
  }
}

// The extension is the text after the last '.', unless a slash comes later, compared in lower
// case: "dir.v2/file" has none. An unknown extension returns without loading, leaving the list as
// it was. Error messages get the path in Shift-JIS as a prefix.
void TQuilFrameList::LoadFromFile(const std::string& host_path, bool first_frame_only) {
  size_t dot = host_path.find_last_of("./\\");
  std::string ext = dot != std::string::npos && host_path[dot] == '.' ? AnsiLowerCase(host_path.substr(dot)) : "";
  if (ext != ".qil" && ext != ".png" && ext != ".bmp" && ext != ".dib") return;
  TMemoryStream m;
  m.LoadFromFile(host_path);
  try {
    if (ext == ".qil")
      LoadFromStream(m, first_frame_only);
    else if (ext == ".png")
      LoadPng(m);
    else
      LoadBmp(m);
  } catch (const Exception& e) {
    throw Exception(Format("%s:%s", Utf8ToSjis(host_path).c_str(), e.Message().c_str()));
  }
}

// A nonzero ImageKey forces qcNone with shuffled rows. The 40-byte record uses the offsets Read
// takes back: 4 width, 8 height, 12 bit count, 16 frame count, 21 scrambled, 22 compression, 24
// background, 36 base-layer opaque, 37 quality. Offsets 28 and 32 stay 0, so written files are
// never tiled.
void TQuilFrameList::SaveToStream(TStream& s, int compression, int jpeg_quality) {
  const uint8_t comp = ImageKey != 0 ? static_cast<uint8_t>(qcNone) : static_cast<uint8_t>(compression);
  // Key 0 leaves rows in place, because QuilShuffleOrder(0, n) is the identity.
  const int32_t key = ImageKey != 0 ? ImageKey : 0;
  s.WriteBuffer("Quil106", 7);
  WriteInt(s, 40);
  uint8_t rec[40] = {};
  auto put = [&](int at, int32_t v) {
    for (int i = 0; i < 4; ++i) rec[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
  };
  put(0, kWriteVersion);
  if (Count() > 0) {
    put(4, frames_[0]->Width());
    put(8, frames_[0]->Height());
    put(12, frames_[0]->BitCount());
  }
  put(16, Count());
  rec[20] = 1;
  rec[21] = ImageKey != 0 ? 1 : 0;
  rec[22] = comp;
  put(24, BackgroundColor);
  rec[36] = BaseLayerOpaque ? 1 : 0;
  rec[37] = static_cast<uint8_t>(std::clamp(jpeg_quality, 0, 100));
  s.WriteBuffer(rec, 40);
  for (auto& fp : frames_) {
    TQuilFrame& f = *fp;
    WriteString(s, f.Name);
    WriteInt(s, f.TransparentValue);
    WriteInt(s, f.Delay);
    WriteByte(s, f.Flag);
    WriteInt(s, 0);
    // A frame without layers is written as one visible, unkeyed, fully opaque layer named "Layer",
    // built from its composed surface.
    if (f.LayerCount() == 0) {
      WriteInt(s, 1);
      WriteInt(s, f.Surface.Width());
      WriteInt(s, f.Surface.Height());
      WriteInt(s, f.Surface.BitCount());
      WritePalette(s, f.Surface);
      WriteLayerRecord(s, f.Surface, true, -1, 255, f.Surface.HasMask(), "Layer", comp, key, jpeg_quality);
    } else {
      const TDIBSurface& first = f.GetLayer(0)->Surface;
      WriteInt(s, f.LayerCount());
      WriteInt(s, first.Width());
      WriteInt(s, first.Height());
      WriteInt(s, first.BitCount());
      // A first layer without a palette takes the frame surface's palette.
      WritePalette(s, first.Palette.empty() ? f.Surface : first);
      for (int32_t i = 0; i < f.LayerCount(); ++i) {
        TQuilLayer* l = f.GetLayer(i);
        // Every layer must match the first in size and bit count, as the record declares a single
        // shape for the frame.
        if (l->Surface.Width() != first.Width() || l->Surface.Height() != first.Height() ||
            l->Surface.BitCount() != first.BitCount())
          throw Exception("Error:TQuilFrame layers differ in size");
        WriteLayerRecord(s, l->Surface, l->Visible, l->TransparentValue, l->Opacity, l->MaskInEffect, l->Name, comp,
                         key, jpeg_quality);
      }
    }
    // The region lists are kept (a reader of version 104 on takes them back).
    for (auto* list : {&f.RegionsA, &f.RegionsB}) {
      WriteInt(s, static_cast<int32_t>(list->size()));
      for (const TQuilRect& r : *list) {
        WriteInt(s, r.Left);
        WriteInt(s, r.Top);
        WriteInt(s, r.Right);
        WriteInt(s, r.Bottom);
      }
    }
  }
}

// The whole file is built in memory, then written in one go.
void TQuilFrameList::SaveToFile(const std::string& host_path, int compression, int jpeg_quality) {
  TMemoryStream m;
  SaveToStream(m, compression, jpeg_quality);
  m.SaveToFile(host_path);
}

// Peeks at the header: true only for a version-103-or-later signature whose record byte 22 is
// qcNone. An Exception while parsing counts as false, and the position is restored in every case.
bool IsUncompressedQuil(TStream& stream) {
  const int64_t pos = stream.Position();
  bool result = false;
  try {
    char sig[7];
    if (stream.Read(sig, 7) == 7 && std::memcmp(sig, "Quil", 4) == 0 && ParseVersionDigits(sig + 4) >= 103) {
      int32_t len = ReadInt(stream);
      uint8_t rec[23];
      if (len >= 23 && stream.Read(rec, 23) == 23) result = rec[22] == qcNone;
    }
  } catch (const Exception&) {
    result = false;
  }
  stream.SetPosition(pos);
  return result;
}

// ================================================================ RGBA and PNG files

std::vector<uint8_t> FrameToRgba(const TQuilFrame& frame, bool key_alpha) {
  // RGBA bytes, row after row with no padding. Alpha comes from the mask when there is one;
  // otherwise, with key_alpha and a non-negative key, pixels equal to the key get 0, and all
  // others 255.
  const TDIBSurface& s = frame.Surface;
  const int32_t w = s.Width(), h = s.Height();
  std::vector<uint8_t> out(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  const uint32_t key = static_cast<uint32_t>(frame.TransparentValue) & PixelBitsMask(s.BitCount());
  const bool keyed = key_alpha && frame.TransparentValue >= 0 && !s.HasMask();
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* o = out.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 4;
    for (int32_t x = 0; x < w; ++x, o += 4) {
      uint32_t raw = s.GetPixel(x, y);
      COLORREF c = s.PixelToColour(raw);
      o[0] = static_cast<uint8_t>(c);
      o[1] = static_cast<uint8_t>(c >> 8);
      o[2] = static_cast<uint8_t>(c >> 16);
      o[3] = s.HasMask() ? s.MaskRow(y)[x] : (keyed && raw == key) ? 0 : 255;
    }
  }
  return out;
}

// Always builds a 24-bit surface, blue byte first per pixel. A mask is made only when some alpha
// is below 255, so fully opaque input gets none; the colour key is cleared.
void FrameFromRgba(TQuilFrame& frame, int32_t width, int32_t height, const uint8_t* rgba) {
  TDIBSurface& s = frame.Surface;
  s.SetSize(width, height, 24);
  bool alpha = false;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* p = rgba + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
    uint8_t* d = s.Row(y);
    for (int32_t x = 0; x < width; ++x, p += 4) {
      d[x * 3] = p[2];
      d[x * 3 + 1] = p[1];
      d[x * 3 + 2] = p[0];
      alpha = alpha || p[3] != 255;
    }
  }
  if (alpha) {
    s.CreateMask(255);
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* p = rgba + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
      uint8_t* m = s.MaskRow(y);
      for (int32_t x = 0; x < width; ++x) m[x] = p[x * 4 + 3];
    }
  }
  frame.TransparentValue = -1;
  frame.TransparentColor = -1;
}

// Uses libpng's simplified API; row stride 0 means packed rows of width * 4 bytes. On failure the
// message is copied out before png_image_free.
void SaveRgbaPng(const std::string& host_path, int32_t width, int32_t height, const uint8_t* rgba) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&image, host_path.c_str(), 0, rgba, 0, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    throw Exception(Format("%s: cannot write PNG (%s)", Utf8ToSjis(host_path).c_str(), why.c_str()));
  }
}

// Each PNG passes through RGBA, so every frame becomes 24-bit with a mask only where alpha is
// used. Frame names are file names without directory or extension. JpegQuality above 0 selects
// JPEG colour planes, otherwise zlib.
void ConvertPngsToQil(const std::vector<std::string>& png_paths, const std::string& qil_path,
                      const TPngToQilOptions& options) {
  TQuilFrameList out(options.ImageKey);
  for (const std::string& path : png_paths) {
    TQuilFrameList one;
    try {
      TMemoryStream m;
      m.LoadFromFile(path);
      one.LoadPng(m);
    } catch (const Exception& e) {
      // A message that already names the path is passed on unchanged, so the path is never
      // prefixed twice.
      if (e.Message().find(Utf8ToSjis(path)) != std::string::npos) throw;
      throw Exception(Format("%s:%s", Utf8ToSjis(path).c_str(), e.Message().c_str()));
    }
    const TQuilFrame& src = *one.GetFrame(0);
    std::vector<uint8_t> rgba = FrameToRgba(src, true);
    TQuilFrame* f = out.AddFrame();
    FrameFromRgba(*f, src.Surface.Width(), src.Surface.Height(), rgba.data());
    f->Delay = options.Delay;
    size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    f->Name = Utf8ToSjis(dot == std::string::npos ? base : base.substr(0, dot));
  }
  try {
    if (options.JpegQuality > 0)
      out.SaveToFile(qil_path, qcNonreversible, options.JpegQuality);
    else
      out.SaveToFile(qil_path, qcDefault, 70);
  } catch (const Exception& e) {
    if (e.Message().find(Utf8ToSjis(qil_path)) != std::string::npos) throw;
    throw Exception(Format("%s:%s", Utf8ToSjis(qil_path).c_str(), e.Message().c_str()));
  }
}

}  // namespace vell
