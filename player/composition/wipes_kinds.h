// The transition classes and the pixel helpers they share (inside the composition library).
#pragma once

#include <cstring>
#include <vector>

#include "player/composition/wipes.h"

namespace vell {

namespace wipes {

// Lock(0, 0) .. Unlock of a surface for one operation.
struct Pixels {
  explicit Pixels(TCustomDIBX* s);
  ~Pixels();
  Pixels(const Pixels&) = delete;
  Pixels& operator=(const Pixels&) = delete;
  uint8_t* Row(int y) const { return base + ptrdiff_t(y) * stride; }
  TCustomDIBX* surface;
  uint8_t* base = nullptr;
  ptrdiff_t stride = 0;
  int bytes = 0;
};

// Channel layout of a surface depth, with saturating grey arithmetic on raw values.
struct Format {
  explicit Format(TCustomDIBX* s);
  int bytes = 4;
  uint32_t mask[3] = {0xFF0000, 0xFF00, 0xFF};
  uint32_t grey[256] = {};  // raw value of grey (v, v, v)
  uint32_t Read(const uint8_t* p) const;
  void Write(uint8_t* p, uint32_t v) const;
  uint32_t Add(uint32_t d, uint32_t v) const;
  uint32_t Sub(uint32_t d, uint32_t v) const;
};

int32_t RoundHalfAway(double v);
// Reads a mask picture through the loader; false for an empty name or a failure.
bool LoadMaskPicture(const std::string& name, TCustomDIBX& into);
// Grey level (0..255) of every pixel of a picture tiled over w x h (255 everywhere when the
// picture is missing), inverted when `invert`.
std::vector<uint8_t> TiledGrey(const std::string& mask_file, int w, int h, bool invert);

}  // namespace wipes

// ---------------------------------------------------------------- mask family

class TWipeMask : public TCustomWipe {
 public:
  using TCustomWipe::TCustomWipe;
  void SetParam(int index, int32_t value) override;
  void Start() override;
  // Rebuilds the mask for Elapsed; true when it changed.
  virtual bool UpdateMask() = 0;
  virtual int MaskHeight() const { return Height(); }
  TDIBX& Mask() { return mask_; }

 protected:
  void Compose() override;
  // Soft value of a cell with level l and threshold e.
  uint8_t SoftValue(int64_t l, int64_t e) const;
  TDIBX mask_{0, 0, 8};
  int64_t last_level_ = -1;
};

class TWipeBlindH : public TWipeMask {
 public:
  using TWipeMask::TWipeMask;
  bool UpdateMask() override;
  int MaskHeight() const override { return 1; }
};
class TWipeBlindV : public TWipeMask {
 public:
  using TWipeMask::TWipeMask;
  bool UpdateMask() override;
  int MaskHeight() const override { return std::max(param_[0], 2); }
};

// Curtain family: both parameters at least 1.
class TWipeOrderHMask : public TWipeMask {
 public:
  using TWipeMask::TWipeMask;
  void SetParam(int index, int32_t value) override;
  bool UpdateMask() override;
  int MaskHeight() const override { return 1; }

 protected:
  // Level and per-position thresholds along one axis of length n.
  bool BuildAlong(int n, std::vector<uint8_t>& values);
};
class TWipeOrderVMask : public TWipeOrderHMask {
 public:
  using TWipeOrderHMask::TWipeOrderHMask;
  bool UpdateMask() override;
  int MaskHeight() const override { return Height(); }
};
class TWipeCurtainH : public TWipeOrderHMask {
 public:
  using TWipeOrderHMask::TWipeOrderHMask;
};
class TWipeCurtainV : public TWipeOrderVMask {
 public:
  using TWipeOrderVMask::TWipeOrderVMask;
};

class TWipeGrid : public TWipeMask {
 public:
  using TWipeMask::TWipeMask;
  bool UpdateMask() override;

 protected:
  // Distance of cell (row, column) and the maximum M.
  virtual int CellDistance(int row, int col, int rows, int cols) const;
  virtual int MaxDistance(int rows, int cols) const;
};
class TWipeGridH : public TWipeGrid {
 public:
  using TWipeGrid::TWipeGrid;
  int MaskHeight() const override { return std::min(std::max(param_[0], 2), Height()); }

 protected:
  int CellDistance(int row, int col, int rows, int cols) const override;
  int MaxDistance(int rows, int cols) const override;
};
class TWipeGridV : public TWipeGrid {
 public:
  using TWipeGrid::TWipeGrid;

 protected:
  int CellDistance(int row, int col, int rows, int cols) const override;
  int MaxDistance(int rows, int cols) const override;
};

class TWipeDither : public TWipeMask {
 public:
  using TWipeMask::TWipeMask;
  void Start() override;
  bool UpdateMask() override;
  int MaskHeight() const override { return std::min(64, Height()); }

 private:
  std::vector<int32_t> order_;
  std::vector<int32_t> rank_;  // position -> index in the order
};

// Mask fade: grey levels of the mask picture over the output.
class TWipeShadow : public TWipeMask {
 public:
  using TWipeMask::TWipeMask;
  void Start() override;
  bool UpdateMask() override;

 private:
  std::vector<uint8_t> grey_;
};

// Pies: directions are measured in 1/2^24 turns (0 up, clockwise); a pixel's direction is
// floor(atan2 / 2pi * 2^24) of its offset from the centre.
constexpr int64_t kTurn = int64_t(1) << 24;
class TWipeClockhand : public TWipeMask {
 public:
  using TWipeMask::TWipeMask;
  void Start() override;
  bool UpdateMask() override;

 protected:
  // Fills one row of the mask from the row's directions; start and the opening (p of a
  // turn) in turn units.
  virtual void FillRow(uint8_t* row, const uint32_t* turns, int n, int64_t start, int64_t opening) const;
  std::vector<uint32_t> turns_;
};
class TWipeFan : public TWipeClockhand {
 public:
  using TWipeClockhand::TWipeClockhand;

 protected:
  void FillRow(uint8_t* row, const uint32_t* turns, int n, int64_t start, int64_t opening) const override;
};
class TWipeWFan : public TWipeClockhand {
 public:
  using TWipeClockhand::TWipeClockhand;

 protected:
  void FillRow(uint8_t* row, const uint32_t* turns, int n, int64_t start, int64_t opening) const override;
};
class TWipeCircle : public TWipeMask {
 public:
  using TWipeMask::TWipeMask;
  bool UpdateMask() override;
};

class TWipeBlockCoil : public TWipeMask {
 public:
  using TWipeMask::TWipeMask;
  void Start() override;
  bool UpdateMask() override;
  const std::vector<int32_t>& Order() const { return order_; }
  int BlockSide() const;

 protected:
  virtual void MakeOrder(int cols, int rows);
  std::vector<int32_t> order_;  // block indexes (row * cols + col) in switching order
  int cols_ = 0, rows_ = 0;
};
class TWipeBlockRandom : public TWipeBlockCoil {
 public:
  using TWipeBlockCoil::TWipeBlockCoil;

 protected:
  void MakeOrder(int cols, int rows) override;
};

// ---------------------------------------------------------------- blends

class TWipeFade : public TCustomWipe {
 public:
  using TCustomWipe::TCustomWipe;

 protected:
  void Compose() override;
};
class TWipeWhite : public TCustomWipe {
 public:
  using TCustomWipe::TCustomWipe;

 protected:
  void Compose() override;
  virtual bool Darken() const { return false; }
};
class TWipeBlack : public TWipeWhite {
 public:
  using TWipeWhite::TWipeWhite;

 protected:
  bool Darken() const override { return true; }
};
class TWipeFlash : public TCustomWipe {
 public:
  using TCustomWipe::TCustomWipe;

 protected:
  void Compose() override;
};
class TWipeMosaic : public TCustomWipe {
 public:
  using TCustomWipe::TCustomWipe;

 protected:
  void Compose() override;
  TDIBX buffer_{0, 0, 32};
};
class TWipeSpot : public TCustomWipe {
 public:
  using TCustomWipe::TCustomWipe;
  void Start() override;

 protected:
  void Compose() override;
  std::vector<uint16_t> n_;  // rounded distance of every pixel (at most full_ + 1)
  std::vector<uint8_t> spot_src_, spot_grey_;
  int32_t full_ = 0;  // rounded half diagonal
};
class TWipeShadowWhite : public TCustomWipe {
 public:
  using TCustomWipe::TCustomWipe;
  void Start() override;

 protected:
  void Compose() override;
  virtual bool Darken() const { return false; }
  std::vector<uint8_t> grey_;
};
class TWipeShadowBlack : public TWipeShadowWhite {
 public:
  using TWipeShadowWhite::TWipeShadowWhite;

 protected:
  bool Darken() const override { return true; }
};
class TWipeBlurWhite : public TCustomWipe {
 public:
  using TCustomWipe::TCustomWipe;

 protected:
  void Compose() override;
  virtual bool Darken() const { return false; }
  std::unique_ptr<TDIBX> blur_old_, blur_new_;
};
class TWipeBlurBlack : public TWipeBlurWhite {
 public:
  using TWipeBlurWhite::TWipeBlurWhite;

 protected:
  bool Darken() const override { return true; }
};

// ---------------------------------------------------------------- movements

class TWipeScrollH : public TCustomWipe {
 public:
  using TCustomWipe::TCustomWipe;

 protected:
  void Compose() override;
};
class TWipeScrollV : public TCustomWipe {
 public:
  using TCustomWipe::TCustomWipe;

 protected:
  void Compose() override;
};
class TWipeSudareH : public TCustomWipe {
 public:
  using TCustomWipe::TCustomWipe;

 protected:
  void Compose() override;
  // Source columns [strip_lo, strip_hi) stretched over the stretched destination range.
  virtual void StripOf(int q, int& lo, int& hi) const;
};
class TWipeSudareV : public TCustomWipe {
 public:
  using TCustomWipe::TCustomWipe;

 protected:
  void Compose() override;
  virtual void StripOf(int q, int& lo, int& hi) const;
};
class TWipeRubberH : public TWipeSudareH {
 public:
  using TWipeSudareH::TWipeSudareH;

 protected:
  void StripOf(int q, int& lo, int& hi) const override;
};
class TWipeRubberV : public TWipeSudareV {
 public:
  using TWipeSudareV::TWipeSudareV;

 protected:
  void StripOf(int q, int& lo, int& hi) const override;
};
class TWipeSmall : public TCustomWipe {
 public:
  using TCustomWipe::TCustomWipe;

 protected:
  void Compose() override;
};
class TWipeBig : public TCustomWipe {
 public:
  using TCustomWipe::TCustomWipe;

 protected:
  void Compose() override;
};
class TWipeRipple : public TCustomWipe {
 public:
  TWipeRipple(TCustomDIBX* output, TCustomDIBX* old_picture, TCustomDIBX* new_picture);
  void SetParam(int index, int32_t value) override;

 protected:
  void Compose() override;
  void BuildProfile();
  int qw_ = 0, qh_ = 0;  // quadrant size
  std::vector<int32_t> r_, cos_, sin_;  // per quadrant pixel; 16.16 direction
  std::vector<int32_t> profile_;
  int32_t ring_ = 0;
};
class TWipeTwistH : public TCustomWipe {
 public:
  using TCustomWipe::TCustomWipe;

 protected:
  void Compose() override;
};
class TWipeTwistV : public TCustomWipe {
 public:
  using TCustomWipe::TCustomWipe;

 protected:
  void Compose() override;
};

struct TWipeCrackDraw {
  int32_t X = 0, Y = 0;      // place in the picture
  int32_t Drift = 0;         // -100..99
};
class TWipeCrack : public TCustomWipe {
 public:
  using TCustomWipe::TCustomWipe;
  void SetParam(int index, int32_t value) override;
  const std::vector<TWipeCrackDraw>& Chips() const { return chips_; }
  int ChipSide() const { return side_; }
  int32_t FallTime() const { return fall_; }

 protected:
  void Compose() override;
  void MakeChips();
  std::vector<TWipeCrackDraw> chips_;  // in starting order: chip j starts at j * parameter 2
  int side_ = 16;
  int32_t fall_ = 0;
};
class TWipeZoomin : public TCustomWipe {
 public:
  using TCustomWipe::TCustomWipe;

 protected:
  void Compose() override;
};

}  // namespace vell
