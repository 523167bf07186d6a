// Layered images: the ".qil" format (reader and writer), the in-memory picture a loaded file
// becomes (frames of flattened layers), and the PNG and BMP loaders that produce the same shape.
//
// Planes are DIB-like: rows top-down, each padded to 4 bytes; 24-bit pixels are B, G, R and
// 32-bit pixels B, G, R, X; a raw pixel value is the little-endian integer of a pixel's bytes
// (a palette index at 8 bits or fewer). Masks are 8-bit planes: 0 transparent .. 255 opaque.
// This header does not depend on the drawing surfaces: the cache (quils_cache.h) converts
// frames into them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vell {

class TStream;

using COLORREF = int32_t;  // R | G << 8 | B << 16; -1 means none

struct TQuilRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool Empty() const { return Right <= Left || Bottom <= Top; }
  bool operator==(const TQuilRect&) const = default;
};

// Compression codes of the header ("Default compression", "No compression",
// "Nonreversible compression").
enum TQuilCompression : uint8_t { qcDefault = 0, qcNone = 1, qcNonreversible = 2 };
const char* QuilCompressionName(int compression);

// A picture plane with an optional mask plane of the same size.
class TDIBSurface {
 public:
  // Largest accepted side and pixel count of one plane; larger sizes raise an Exception
  // before anything is allocated. MaxPixels may be lowered (the fuzzer does).
  static constexpr int32_t kMaxSide = 32767;
  static int64_t MaxPixels;

  TDIBSurface() = default;
  TDIBSurface(const TDIBSurface& other) { *this = other; }
  TDIBSurface& operator=(const TDIBSurface& other);

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  int32_t BitCount() const { return bits_; }
  int32_t Stride() const { return stride_; }
  bool IsEmpty() const { return width_ == 0 || height_ == 0; }
  // Bits a pixel occupies in memory (15-bit pixels take a 16-bit word).
  static int32_t StorageBits(int32_t bit_count) { return bit_count == 15 ? 16 : bit_count; }
  // Bytes of one padded row.
  static int64_t RowBytes(int64_t width, int32_t bit_count) {
    return (width * StorageBits(bit_count) + 31) / 32 * 4;
  }
  static bool ValidBitCount(int32_t bit_count);
  // Raises for an unsupported bit count, a negative size or one beyond the limits.
  static void CheckSize(int64_t width, int64_t height, int32_t bit_count);

  // Reallocates (drops the mask); pixels are zeroed unless zero is false. A palette of
  // (1 << B) black entries is made for B <= 8, none otherwise.
  void SetSize(int32_t width, int32_t height, int32_t bit_count, bool zero = true);
  uint8_t* Bits() { return pixels_.get(); }
  const uint8_t* Bits() const { return pixels_.get(); }
  uint8_t* Row(int32_t y) { return pixels_.get() + static_cast<int64_t>(y) * stride_; }
  const uint8_t* Row(int32_t y) const { return pixels_.get() + static_cast<int64_t>(y) * stride_; }
  int64_t ByteSize() const { return static_cast<int64_t>(stride_) * height_; }

  // Palette entries as B | G << 8 | R << 16 (the DIB colour table order); (1 << B) entries.
  std::vector<uint32_t> Palette;

  // Raw values; 0 outside the plane, writes outside do nothing.
  uint32_t GetPixel(int32_t x, int32_t y) const;
  void SetPixel(int32_t x, int32_t y, uint32_t v);
  // The colour of a raw value (channels keep their top bits; palette lookup at 8 bits or fewer).
  COLORREF PixelToColour(uint32_t raw) const;
  // The raw value of a colour: nearest palette entry at 8 bits or fewer, the top bits of each
  // channel at 15 and 16 bits. -1 stays -1.
  int32_t ColourToPixel(COLORREF c) const;
  void Fill(uint32_t raw);

  bool HasMask() const { return mask_ != nullptr; }
  int32_t MaskStride() const { return mask_stride_; }
  uint8_t* MaskBits() { return mask_.get(); }
  const uint8_t* MaskBits() const { return mask_.get(); }
  uint8_t* MaskRow(int32_t y) { return mask_.get() + static_cast<int64_t>(y) * mask_stride_; }
  const uint8_t* MaskRow(int32_t y) const { return mask_.get() + static_cast<int64_t>(y) * mask_stride_; }
  // A mask filled with the value (replaces any mask).
  void CreateMask(uint8_t fill);
  void DropMask() { mask_.reset(); mask_stride_ = 0; }
  void CopyMaskFrom(const TDIBSurface& other);

  // Keeps only the rectangle (already inside the plane), mask included.
  void Crop(const TQuilRect& r);
  // Exchanges the pixel memory with a plane of the same size and bit count (palettes and
  // masks stay).
  void SwapPixels(TDIBSurface& other) noexcept;

 private:
  int32_t width_ = 0, height_ = 0, bits_ = 32, stride_ = 0;
  std::unique_ptr<uint8_t[]> pixels_;
  std::unique_ptr<uint8_t[]> mask_;
  int32_t mask_stride_ = 0;
};

class TQuilFrame;
class TQuilFrameList;

class TQuilLayer {
 public:
  explicit TQuilLayer(TQuilFrame* owner) : Frame(owner) {}
  TQuilFrame* Frame;
  std::string Name;
  TDIBSurface Surface;  // colour plane (frame size), optional mask plane
  bool Visible = true;
  int32_t TransparentValue = -1;  // raw pixel value, -1 none
  int32_t Opacity = 255;
  bool MaskInEffect = false;
  // Stored sizes of the plane blocks of the file the layer was read from (information).
  int32_t ColourBlockSize = 0, MaskBlockSize = 0;
};

class TQuilFrame {
 public:
  explicit TQuilFrame(TQuilFrameList* list) : List(list) { Surface.SetSize(0, 0, 32); }
  TQuilFrame(const TQuilFrame&) = delete;
  TQuilFrame& operator=(const TQuilFrame&) = delete;

  TQuilFrameList* List;
  std::string Name;
  TDIBSurface Surface;            // the composed picture
  int32_t TransparentValue = -1;  // raw value as stored in the file; -1 none
  COLORREF TransparentColor = -1;
  int32_t Delay = 100;
  uint8_t Flag = 0;
  std::vector<TQuilRect> RegionsA, RegionsB;

  int32_t LayerCount() const { return static_cast<int32_t>(layers_.size()); }
  // Raises "Error:TQuilFrame.GetLayer" outside the list.
  TQuilLayer* GetLayer(int32_t index) const;
  TQuilLayer* AddLayer();
  void ClearLayers() { layers_.clear(); }

  bool HasMask() const { return Surface.HasMask(); }
  // Of the first layer when there are layers, else of the composed picture.
  int32_t Width() const;
  int32_t Height() const;
  int32_t BitCount() const;

  // A mask for a frame without one: 255, and 0 where the raw value equals the transparent
  // value (when >= 0). With also_layers, each layer without a mask gets one the same way from
  // its own transparent value, or the frame's when it has none.
  void BuildMasks(bool also_layers);
  // Crops the picture (and mask and regions) to its content: the non-zero mask pixels, or the
  // pixels other than the transparent value. Returns false, leaving everything as it is, when
  // there is nothing to trim (no mask and no transparent colour, empty or full content).
  bool TrimToContent(TQuilRect& content);

 private:
  std::vector<std::unique_ptr<TQuilLayer>> layers_;
};

// Facts of the header the list was read from (for tools and tests).
struct TQuilHeaderInfo {
  int32_t FrameCount = 0;
  uint8_t Compression = 0;
  bool Scrambled = false;
  int32_t TileWidth = 0, TileHeight = 0;
  uint8_t JpegQuality = 0;
  int32_t Width = 0, Height = 0, BitCount = 0;  // informative fields
};

class TQuilFrameList {
 public:
  static constexpr int32_t kWriteVersion = 106;

  explicit TQuilFrameList(int32_t image_key = 0) : ImageKey(image_key) {}
  TQuilFrameList(const TQuilFrameList&) = delete;
  TQuilFrameList& operator=(const TQuilFrameList&) = delete;

  COLORREF BackgroundColor = 0;
  int32_t Version = 0;
  int32_t ImageKey;
  bool BaseLayerOpaque = false;
  TQuilHeaderInfo Header;
  // Keep the layers after reading (they are normally freed once the frames are composed).
  bool KeepLayers = false;

  // By the extension (lower-cased): ".qil" layered image, ".png", ".bmp"/".dib"; any other
  // extension leaves the list as it is. host_path is UTF-8.
  void LoadFromFile(const std::string& host_path, bool first_frame_only = false);
  void LoadFromStream(TStream& stream, bool first_frame_only = false);
  // One frame from a PNG or BMP/DIB file at the stream's position.
  void LoadPng(TStream& stream);
  void LoadBmp(TStream& stream);
  void BuildMasks();

  int32_t Count() const { return static_cast<int32_t>(frames_.size()); }
  // Raises "Error:TQuilFrameList.GetFrame" outside the list.
  TQuilFrame* GetFrame(int32_t index) const;
  TQuilFrame* AddFrame();
  void Clear() { frames_.clear(); }

  // Writes version 106 (zlib, JPEG quality 70 unless given). A non-zero image key stores
  // the planes uncompressed with their rows permuted.
  void SaveToFile(const std::string& host_path, int compression = qcDefault, int jpeg_quality = 70);
  void SaveToStream(TStream& stream, int compression = qcDefault, int jpeg_quality = 70);

 private:
  std::vector<std::unique_ptr<TQuilFrame>> frames_;
};

// True when the stream holds "Quil" with a version of 103 or more and the header says
// "No compression". The stream's position is left where it was.
bool IsUncompressedQuil(TStream& stream);

// The permutation of n elements drawn with the scrambling generator (shuffle-init(n), then n
// shuffle-draws with the seed): result[i] is the i-th draw. O(n log n).
std::vector<int32_t> QuilShuffleOrder(int32_t seed, int32_t n);

// The frame as 8-bit RGBA rows (width * 4 bytes each, top-down): alpha from the mask; without
// one, 0 for pixels equal to the transparent value when key_alpha is set, else 255.
std::vector<uint8_t> FrameToRgba(const TQuilFrame& frame, bool key_alpha);
// Makes a 24-bit frame (with a mask when some alpha is below 255) from RGBA rows.
void FrameFromRgba(TQuilFrame& frame, int32_t width, int32_t height, const uint8_t* rgba);
// Writes 8-bit RGBA rows as a PNG file (host path, UTF-8); raises on failure.
void SaveRgbaPng(const std::string& host_path, int32_t width, int32_t height, const uint8_t* rgba);

// Builds a layered image from PNG files, one frame each (alpha into the mask), and writes
// it. jpeg_quality > 0 stores the colour planes as JPEG. Errors name the file at fault.
struct TPngToQilOptions {
  int32_t JpegQuality = 0;  // 0: zlib
  int32_t ImageKey = 0;
  int32_t Delay = 100;      // of every frame
};
void ConvertPngsToQil(const std::vector<std::string>& png_paths, const std::string& qil_path,
                      const TPngToQilOptions& options = {});

}  // namespace vell
