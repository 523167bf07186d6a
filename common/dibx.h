// Drawing surfaces: every picture the player draws, caches or composes lives in one.
// TCustomDIBX declares every blend, key, mask, stretch, rotate, glyph and tile operation;
// TDIBX keeps its pixels in memory, TDxDIBX is the screen-side surface (a memory surface
// the presentation uploads from, with a colour-conversion cache), TDIBXWave forwards every
// operation to an inner surface with a horizontal displacement per row.
//
// Pixel formats (BitCount): 8 (palette index / mask, 0 transparent .. 255 opaque),
// 15 (5-5-5 in a 16-bit word), 16 (5-6-5), 24 (bytes B, G, R), 32 (B, G, R, X).
// 1- and 4-bit surfaces exist as sources of glyph and indexed drawing only.
// Raw pixel values are the pixel's bits as an integer. Blending works per channel on the
// masked bits (an 8-bit surface is one channel of mask 0xFF).
//
// Drawing level (operations taking one level): 0 nothing, 1..254 translucent, 255 opaque,
// 256 and above additive with strength level - 256 (capped at 255).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/rects.h"

namespace vell {

class TStream;

using COLORREF = int32_t;  // R | G << 8 | B << 16; -1 means none

// Palette entry of 8-, 4- and 1-bit surfaces (B, G, R, reserved as in a DIB colour table).
struct TPaletteEntry {
  uint8_t Blue = 0, Green = 0, Red = 0, Reserved = 0;
};

// Blending implementation in use. Reference: the per-pixel formulas, portable. The vector
// paths exist on x86-64 only; Auto picks AVX2 when the processor has it, else SSE2.
enum class DibxPath { Auto, Reference, Sse2, Avx2 };
// Forces a path for every surface (tests and benchmarks compare them). A vector path the
// processor lacks falls back to the next one down.
void SetDibxPath(DibxPath path);
DibxPath GetDibxPath();
// The path actually used for blending now ("reference", "sse2" or "avx2").
const char* DibxPathName();

class TCustomDIBX {
 public:
  TCustomDIBX() = default;
  TCustomDIBX(const TCustomDIBX&) = delete;
  TCustomDIBX& operator=(const TCustomDIBX&) = delete;
  virtual ~TCustomDIBX();

  // Clip rectangle: Right = 0 means no clip (the whole surface is drawable).
  TRect ClipRect{};
  // Raw pixel value skipped by colour-keyed drawing when this surface is the source; -1 none.
  int32_t TransparentValue = -1;
  // Rectangles carried over from the layered image frame.
  std::vector<TRect> RegionsA, RegionsB;

  virtual bool IsEmpty();
  virtual int BitCount() const = 0;
  virtual void SetBitCount(int n) = 0;
  virtual uint32_t RedMask() const;
  virtual uint32_t GreenMask() const;
  virtual uint32_t BlueMask() const;
  virtual ptrdiff_t Stride() const = 0;
  // Raw value; 0 outside the surface. SetPixel outside the surface does nothing.
  virtual uint32_t GetPixel(int x, int y);
  virtual void SetPixel(int x, int y, uint32_t v);
  // Bit position of each channel's lowest bit.
  virtual int RedShift() const;
  virtual int GreenShift() const;
  virtual int BlueShift() const;
  virtual int Height() const { return height_; }
  virtual int Width() const { return width_; }
  virtual TCustomDIBX* InnerSurface() { return nullptr; }
  virtual int StorageBitCount() const { return BitCount(); }

  // Reallocates; contents undefined (zeroed here). Negative sizes count as 0.
  virtual void SetSize(int width, int height, int bit_count) = 0;
  // Address of pixel (x, y) or nullptr when empty / not lockable. Every Lock is paired
  // with an Unlock.
  virtual uint8_t* Lock(int x, int y) = 0;
  virtual void Unlock() {}

  void ResetClip() { ClipRect = TRect{}; }
  // r cut to the surface; an empty result changes nothing; otherwise the clip becomes r
  // when there is none, else the bounding box of the clip and r.
  virtual void AddClipRect(const TRect& r);
  // The drawable area: the clip, or the whole surface when there is none.
  TRect DrawableRect() const;

  // Raw value of a COLORREF in this format; -1 stays -1; 8-bit returns the value unchanged.
  virtual int32_t ColourToPixel(COLORREF c);

  // Fills (v is a raw pixel value; a is 0..255).
  virtual void Clear(uint32_t v);
  virtual void FillRect(const TRect& r, uint32_t v);
  virtual void FillRectAlpha(const TRect& r, uint32_t v, int a);
  virtual void AddRect(const TRect& r, uint32_t v);
  virtual void SubRect(const TRect& r, uint32_t v);
  virtual void FrameRect(const TRect& r, int w, uint32_t v);
  virtual void FrameRectAlpha(const TRect& r, int w, int a, uint32_t v);
  virtual void FrameRectAdd(const TRect& r, int w, uint32_t v);

  virtual void Assign(TCustomDIBX* source);

  // Unscaled draws of source rectangle sr at (x, y). a is 0..255 (values above count as
  // 255, 0 draws nothing). key: skip source pixels equal to the source's TransparentValue.
  // A mask is an 8-bit surface of the source's size.
  virtual void Draw(int x, int y, bool mirror_v, bool mirror_h, bool key, const TRect& sr,
                    TCustomDIBX* source);
  virtual void DrawMask(int x, int y, TCustomDIBX* mask, bool mirror_v, bool mirror_h,
                        const TRect& sr, TCustomDIBX* source);
  virtual void DrawAlpha(int x, int y, int a, bool mirror_v, bool mirror_h, bool key,
                         const TRect& sr, TCustomDIBX* source);
  virtual void DrawMaskAlpha(int x, int y, int a, TCustomDIBX* mask, bool mirror_v,
                             bool mirror_h, const TRect& sr, TCustomDIBX* source);
  virtual void DrawAdd(int x, int y, int a, bool mirror_v, bool mirror_h, bool key,
                       const TRect& sr, TCustomDIBX* source);
  virtual void DrawMaskAdd(int x, int y, int a, TCustomDIBX* mask, bool mirror_v,
                           bool mirror_h, const TRect& sr, TCustomDIBX* source);

  // Rotation about (centre_x, centre_y) of the unscaled source rectangle (relative to its
  // top-left), placed at (x, y); angle in 1/256 turns (positive turns clockwise on screen),
  // zooms in 1/256.
  virtual void DrawRotate(int x, int y, int level, bool mirror_v, bool mirror_h, bool key,
                          int angle, int centre_y, int centre_x, const TRect& sr,
                          TCustomDIBX* source, int zoom_y, int zoom_x);
  virtual void DrawRotateMask(int x, int y, int level, TCustomDIBX* mask, bool mirror_v,
                              bool mirror_h, int angle, int centre_y, int centre_x,
                              const TRect& sr, TCustomDIBX* source, int zoom_y, int zoom_x);

  // Nearest-neighbour stretch of sr onto dr. StretchDraw: a < 255 blends, else copies.
  virtual void StretchDraw(const TRect& dr, TCustomDIBX* source, int a, bool mirror_v,
                           bool mirror_h, bool key, const TRect& sr);
  virtual void StretchDrawMask(const TRect& dr, TCustomDIBX* source, int a, TCustomDIBX* mask,
                               bool mirror_v, bool mirror_h, const TRect& sr);
  virtual void StretchDrawAdd(const TRect& dr, TCustomDIBX* source, int a, bool mirror_v,
                              bool mirror_h, bool key, const TRect& sr);
  virtual void StretchDrawMaskAdd(const TRect& dr, TCustomDIBX* source, int a,
                                  TCustomDIBX* mask, bool mirror_v, bool mirror_h,
                                  const TRect& sr);

  // Glyphs from a 1-bit source drawn at `scale` times the output size (bit 0 = ink);
  // colour is a raw pixel value of this surface.
  virtual void DrawGlyph(int x, int y, int scale, int a, bool mirror_v, bool mirror_h,
                         uint32_t colour, const TRect& sr, TCustomDIBX* source);
  virtual void DrawGlyphShaded(int x, int y, int scale, int a, bool mirror_v, bool mirror_h,
                               uint32_t colour, const TRect& sr, TCustomDIBX* source);

  // Tiling: copies of sr laid out from dr's top-left with the start phase (start mod size;
  // negative starts count from the right), gap pixels between copies.
  virtual void TileDraw(const TRect& dr, int gap_x, int start_y, int start_x, bool key,
                        const TRect& sr, TCustomDIBX* source, int gap_y);
  virtual void TileDrawAlpha(const TRect& dr, int gap_x, int start_y, int start_x, int a,
                             bool key, const TRect& sr, TCustomDIBX* source, int gap_y);
  virtual void TileDrawAdd(const TRect& dr, int gap_x, int start_y, int start_x, int a,
                           bool key, const TRect& sr, TCustomDIBX* source, int gap_y);
  virtual void TileDrawMask(const TRect& dr, int gap_x, int start_y, int start_x,
                            TCustomDIBX* mask, const TRect& sr, TCustomDIBX* source, int gap_y);
  virtual void TileDrawMaskAlpha(const TRect& dr, int gap_x, int start_y, int start_x, int a,
                                 TCustomDIBX* mask, const TRect& sr, TCustomDIBX* source,
                                 int gap_y);
  virtual void TileDrawMaskAdd(const TRect& dr, int gap_x, int start_y, int start_x, int a,
                               TCustomDIBX* mask, const TRect& sr, TCustomDIBX* source,
                               int gap_y);
  // Tiles of sr stretched to tile_w x tile_h; the start phase is in tile pixels.
  virtual void TileStretchDraw(const TRect& dr, int gap_x, int start_y, int start_x,
                               int tile_w, int tile_h, int level, bool key, const TRect& sr,
                               TCustomDIBX* source, int gap_y, bool mirror_v = false,
                               bool mirror_h = false);
  virtual void TileStretchDrawMask(const TRect& dr, int gap_x, int start_y, int start_x,
                                   int tile_w, int tile_h, int level, TCustomDIBX* mask,
                                   const TRect& sr, TCustomDIBX* source, int gap_y,
                                   bool mirror_v = false, bool mirror_h = false);
  virtual void FrameTile(const TRect& r, int w, int start_y, int start_x, TCustomDIBX* source);

  // Indexed sources: table entries are raw pixel values of this surface (16 entries for
  // the 4-bit source, 256 for the 8-bit ones).
  virtual void DrawIndexed4(int x, int y, const uint32_t* table, int level, bool mirror_v,
                            bool mirror_h, const TRect& sr, TCustomDIBX* source);
  virtual void DrawIndexedAdd(int x, int y, const uint32_t* table, int a, bool mirror_v,
                              bool mirror_h, int threshold, const TRect& sr,
                              TCustomDIBX* source);
  virtual void StretchDrawIndexed(const TRect& dr, TCustomDIBX* source, const uint32_t* table,
                                  int a, bool mirror_v, bool mirror_h, int threshold,
                                  const TRect& sr);

  // Whole-source wrapping fills; ZoomTile samples with 16.16 steps of 256 / zoom.
  virtual void ZoomTile(const TRect& dr, int zoom_x, int level, bool mirror_v, bool mirror_h,
                        bool key, int start_y, int start_x, TCustomDIBX* source, int zoom_y);
  virtual void ZoomTileMask(const TRect& dr, int zoom_x, int level, TCustomDIBX* mask,
                            bool mirror_v, bool mirror_h, int start_y, int start_x,
                            TCustomDIBX* source, int zoom_y);
  virtual void TileFill(const TRect& dr, TCustomDIBX* source, bool mirror_v, bool mirror_h,
                        int start_y, int start_x);

  // ".bmp" only (case-insensitive); other names load nothing. Returns true when loaded.
  virtual bool LoadFromFile(const std::string& host_path);
  // "BM" at 0: BMP; "PNG" at 1: PNG; "Quil" at 0: first frame of a layered image
  // (LoadQuilSurface). Anything else leaves the surface as it is. The surface keeps its bit depth. Returns true when a picture was loaded.
  virtual bool LoadFromStream(TStream& stream, const std::string& image_key);
  // ".bmp" only, written as 24-bit. Returns false for other names or write errors.
  virtual bool SaveToFile(const std::string& host_path);
  virtual void Reset();
  virtual void Restore() {}
  virtual std::array<TPaletteEntry, 256> GetPalette();
  virtual void GetPaletteRange(TPaletteEntry* entries, int first, int count);
  virtual void SetPalette(const std::array<TPaletteEntry, 256>& palette);
  virtual void SetPaletteRange(const TPaletteEntry* entries, int first, int count);

  // 8-bit alpha source tinted with `colour` (a raw pixel value of this surface).
  virtual void DrawColourMask(int x, int y, int a, uint32_t colour, bool mirror_v,
                              bool mirror_h, const TRect& sr, TCustomDIBX* source);
  // The pixels were changed behind the surface's back.
  virtual void Changed() {}

 protected:
  int width_ = 0;
  int height_ = 0;
  std::array<TPaletteEntry, 256> palette_{};

 private:
  struct Ops;
  friend struct Ops;
};

// Memory surface: rows top-down, each padded to 4 bytes. A new TDIBX is 1 x 1 at 15 bits.
class TDIBX : public TCustomDIBX {
 public:
  TDIBX();
  TDIBX(int width, int height, int bit_count);
  // Wraps existing pixels without owning them (rows of `stride` bytes, top-down when
  // stride > 0). SetSize turns it into an owning surface.
  TDIBX(uint8_t* pixels, int width, int height, int bit_count, ptrdiff_t stride);

  int BitCount() const override { return bits_; }
  void SetBitCount(int n) override;
  ptrdiff_t Stride() const override { return stride_; }
  void SetSize(int width, int height, int bit_count) override;
  uint8_t* Lock(int x, int y) override;
  void Reset() override;
  bool OwnsPixels() const { return !not_owner_; }

  // Largest accepted width or height and pixel count; larger sizes raise an Exception and
  // pictures claiming more are not loaded. MaxPixels can be lowered (fuzzing, tools).
  static constexpr int kMaxSide = 32767;
  static inline int64_t MaxPixels = 64ll * 1024 * 1024;

 protected:
  struct FreeStorage {
    void operator()(uint8_t* p) const;
  };
  // Zeroed by the allocator: large blocks arrive from the system already zero, so rows that
  // are never drawn on are never touched.
  std::unique_ptr<uint8_t, FreeStorage> storage_;
  uint8_t* pixels_ = nullptr;
  ptrdiff_t stride_ = 0;
  int bits_ = 15;
  bool not_owner_ = false;
};

// The screen-side surface: pixels in memory that the presentation uploads; it draws exactly
// like TDIBX. Colour conversion goes through a 16-entry (COLORREF, pixel) cache.
class TDxDIBX : public TDIBX {
 public:
  TDxDIBX();
  TDxDIBX(int width, int height, int bit_count);
  bool IsEmpty() override;
  int32_t ColourToPixel(COLORREF c) override;
  void SetSize(int width, int height, int bit_count) override;
  void Reset() override;

 private:
  struct CacheEntry {
    COLORREF colour = -1;
    int32_t pixel = -1;
  };
  std::array<CacheEntry, 16> colour_cache_{};
  int cache_index_ = 0;
};

// Forwards drawing to an inner surface (not owned), each row displaced horizontally by its
// entry in Offsets (one per row of the wave area; the owner fills them). The wave area starts
// at (OriginX, OriginY) in inner-surface coordinates; drawing coordinates are the inner
// surface's.
class TDIBXWave : public TCustomDIBX {
 public:
  explicit TDIBXWave(TCustomDIBX* inner = nullptr) : inner_(inner) {}
  void SetInner(TCustomDIBX* inner) { inner_ = inner; }
  std::vector<int32_t> Offsets;
  int OriginX = 0, OriginY = 0;

  bool IsEmpty() override;
  int BitCount() const override;
  void SetBitCount(int) override {}
  uint32_t RedMask() const override;
  uint32_t GreenMask() const override;
  uint32_t BlueMask() const override;
  ptrdiff_t Stride() const override;
  uint32_t GetPixel(int x, int y) override;
  void SetPixel(int x, int y, uint32_t v) override;
  TCustomDIBX* InnerSurface() override { return inner_; }
  int StorageBitCount() const override;
  void SetSize(int width, int height, int bit_count) override;
  uint8_t* Lock(int, int) override { return nullptr; }
  void AddClipRect(const TRect& r) override;
  int32_t ColourToPixel(COLORREF c) override;

  void FillRect(const TRect& r, uint32_t v) override;
  void FillRectAlpha(const TRect& r, uint32_t v, int a) override;
  void AddRect(const TRect& r, uint32_t v) override;
  void SubRect(const TRect& r, uint32_t v) override;
  void Assign(TCustomDIBX* source) override;
  void Draw(int x, int y, bool mirror_v, bool mirror_h, bool key, const TRect& sr,
            TCustomDIBX* source) override;
  void DrawMask(int x, int y, TCustomDIBX* mask, bool mirror_v, bool mirror_h, const TRect& sr,
                TCustomDIBX* source) override;
  void DrawAlpha(int x, int y, int a, bool mirror_v, bool mirror_h, bool key, const TRect& sr,
                 TCustomDIBX* source) override;
  void DrawMaskAlpha(int x, int y, int a, TCustomDIBX* mask, bool mirror_v, bool mirror_h,
                     const TRect& sr, TCustomDIBX* source) override;
  void DrawAdd(int x, int y, int a, bool mirror_v, bool mirror_h, bool key, const TRect& sr,
               TCustomDIBX* source) override;
  void DrawMaskAdd(int x, int y, int a, TCustomDIBX* mask, bool mirror_v, bool mirror_h,
                   const TRect& sr, TCustomDIBX* source) override;
  void DrawColourMask(int x, int y, int a, uint32_t colour, bool mirror_v, bool mirror_h,
                      const TRect& sr, TCustomDIBX* source) override;
  void DrawIndexed4(int x, int y, const uint32_t* table, int level, bool mirror_v,
                    bool mirror_h, const TRect& sr, TCustomDIBX* source) override;
  void DrawIndexedAdd(int x, int y, const uint32_t* table, int a, bool mirror_v, bool mirror_h,
                      int threshold, const TRect& sr, TCustomDIBX* source) override;
  void DrawGlyph(int x, int y, int scale, int a, bool mirror_v, bool mirror_h, uint32_t colour,
                 const TRect& sr, TCustomDIBX* source) override;
  void DrawGlyphShaded(int x, int y, int scale, int a, bool mirror_v, bool mirror_h,
                       uint32_t colour, const TRect& sr, TCustomDIBX* source) override;

  void DrawRotate(int x, int y, int level, bool mirror_v, bool mirror_h, bool key, int angle,
                  int centre_y, int centre_x, const TRect& sr, TCustomDIBX* source, int zoom_y,
                  int zoom_x) override;
  void DrawRotateMask(int x, int y, int level, TCustomDIBX* mask, bool mirror_v, bool mirror_h,
                      int angle, int centre_y, int centre_x, const TRect& sr,
                      TCustomDIBX* source, int zoom_y, int zoom_x) override;
  void StretchDraw(const TRect& dr, TCustomDIBX* source, int a, bool mirror_v, bool mirror_h,
                   bool key, const TRect& sr) override;
  void StretchDrawMask(const TRect& dr, TCustomDIBX* source, int a, TCustomDIBX* mask,
                       bool mirror_v, bool mirror_h, const TRect& sr) override;
  void StretchDrawAdd(const TRect& dr, TCustomDIBX* source, int a, bool mirror_v, bool mirror_h,
                      bool key, const TRect& sr) override;
  void StretchDrawMaskAdd(const TRect& dr, TCustomDIBX* source, int a, TCustomDIBX* mask,
                          bool mirror_v, bool mirror_h, const TRect& sr) override;
  void StretchDrawIndexed(const TRect& dr, TCustomDIBX* source, const uint32_t* table, int a,
                          bool mirror_v, bool mirror_h, int threshold, const TRect& sr) override;
  void TileDraw(const TRect& dr, int gap_x, int start_y, int start_x, bool key, const TRect& sr,
                TCustomDIBX* source, int gap_y) override;
  void TileDrawAlpha(const TRect& dr, int gap_x, int start_y, int start_x, int a, bool key,
                     const TRect& sr, TCustomDIBX* source, int gap_y) override;
  void TileDrawAdd(const TRect& dr, int gap_x, int start_y, int start_x, int a, bool key,
                   const TRect& sr, TCustomDIBX* source, int gap_y) override;
  void TileDrawMask(const TRect& dr, int gap_x, int start_y, int start_x, TCustomDIBX* mask,
                    const TRect& sr, TCustomDIBX* source, int gap_y) override;
  void TileDrawMaskAlpha(const TRect& dr, int gap_x, int start_y, int start_x, int a,
                         TCustomDIBX* mask, const TRect& sr, TCustomDIBX* source,
                         int gap_y) override;
  void TileDrawMaskAdd(const TRect& dr, int gap_x, int start_y, int start_x, int a,
                       TCustomDIBX* mask, const TRect& sr, TCustomDIBX* source,
                       int gap_y) override;
  void TileStretchDraw(const TRect& dr, int gap_x, int start_y, int start_x, int tile_w,
                       int tile_h, int level, bool key, const TRect& sr, TCustomDIBX* source,
                       int gap_y, bool mirror_v, bool mirror_h) override;
  void TileStretchDrawMask(const TRect& dr, int gap_x, int start_y, int start_x, int tile_w,
                           int tile_h, int level, TCustomDIBX* mask, const TRect& sr,
                           TCustomDIBX* source, int gap_y, bool mirror_v,
                           bool mirror_h) override;
  void FrameTile(const TRect& r, int w, int start_y, int start_x, TCustomDIBX* source) override;
  void ZoomTile(const TRect& dr, int zoom_x, int level, bool mirror_v, bool mirror_h, bool key,
                int start_y, int start_x, TCustomDIBX* source, int zoom_y) override;
  void ZoomTileMask(const TRect& dr, int zoom_x, int level, TCustomDIBX* mask, bool mirror_v,
                    bool mirror_h, int start_y, int start_x, TCustomDIBX* source,
                    int zoom_y) override;
  void TileFill(const TRect& dr, TCustomDIBX* source, bool mirror_v, bool mirror_h, int start_y,
                int start_x) override;
  bool LoadFromStream(TStream&, const std::string&) override { return false; }
  void Reset() override { SetSize(0, 0, 0); }

 private:
  // Row offset of inner row y, or false when y is outside the wave area.
  bool RowOffset(int y, int& offset) const;
  // Runs of equal offsets over inner rows [top, top + rows): fn(run_top, run_rows, offset).
  template <class Fn>
  void ForRuns(int64_t top, int64_t rows, Fn fn);
  // One call per wave row with the inner clip narrowed to that row: fn(offset).
  template <class Fn>
  void ForEachRow(Fn fn);

  TCustomDIBX* inner_;
  TRect saved_inner_clip_{};
};

// PNG output (8-bit surfaces as grey, the others as RGB). Returns false on failure.
bool SaveSurfaceToPng(TCustomDIBX& surface, const std::string& host_path);
bool EncodeSurfacePng(TCustomDIBX& surface, std::vector<uint8_t>& out);
// Decodes a PNG picture into `surface`, keeping its bit depth (32 when it is empty).
bool DecodePngIntoSurface(const uint8_t* data, size_t size, TCustomDIBX& surface);

// Reads the first frame of a "Quil" stream (a layered image; image_key the game's key as decimal
// text) into surface; false when it holds no frame. Defined with the layered-image reader.
bool LoadQuilSurface(TStream& stream, const std::string& image_key, TCustomDIBX& surface);

}  // namespace vell
