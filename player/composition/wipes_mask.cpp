// The mask transitions: an 8-bit mask rebuilt when its level changes, through which the new
// picture is drawn over the old one (binary masks select, soft masks blend).
#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/rands.h"
#include "player/composition/wipes_kinds.h"

namespace vell {

namespace wipes {

std::vector<uint8_t> TiledGrey(const std::string& mask_file, int w, int h, bool invert) {
  std::vector<uint8_t> out(size_t(std::max(0, w)) * size_t(std::max(0, h)), 255);
  TDIBX pic(1, 1, 32);
  if (LoadMaskPicture(mask_file, pic) && pic.Width() > 0 && pic.Height() > 0) {
    const int pw = pic.Width(), ph = pic.Height();
    std::vector<uint8_t> tile(size_t(pw) * size_t(ph));
    const uint32_t rm = pic.RedMask(), gm = pic.GreenMask(), bm = pic.BlueMask();
    auto channel = [](uint32_t v, uint32_t m) -> uint32_t {
      if (!m) return 0;
      const int shift = __builtin_ctz(m);
      const uint32_t top = m >> shift;
      return ((v & m) >> shift) * 255 / top;
    };
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < pw; ++x) {
        const uint32_t v = pic.GetPixel(x, y);
        const uint32_t g = pic.BitCount() == 8
                               ? v
                               : (channel(v, rm) * 77 + channel(v, gm) * 151 + channel(v, bm) * 28) >> 8;
        tile[size_t(y) * size_t(pw) + size_t(x)] = uint8_t(g);
      }
    for (int y = 0; y < h; ++y) {
      const uint8_t* src = &tile[size_t(y % ph) * size_t(pw)];
      uint8_t* dst = &out[size_t(y) * size_t(w)];
      for (int x = 0; x < w; ++x) dst[x] = src[x % pw];
    }
  }
  if (invert)
    for (uint8_t& g : out) g = uint8_t(255 - g);
  return out;
}

}  // namespace wipes

using wipes::Pixels;

// ---------------------------------------------------------------- TWipeMask

void TWipeMask::SetParam(int index, int32_t value) {
  if (index == 0) value = std::max(value, 2);
  if (index == 1) value = std::max(value, 1);
  TCustomWipe::SetParam(index, value);
}

// Sizes the mask to the output width and the kind's mask height (at least one row), cleared to 0.
// Setting last_level_ to -1 makes the next UpdateMask rebuild, since every level derived from a
// non-negative Elapsed is at least 0.
void TWipeMask::Start() {
  mask_.SetSize(Width(), std::max(1, MaskHeight()), 8);
  mask_.Clear(0);
  last_level_ = -1;
}

// Ramps from 0 at l == e to 255 once l - e reaches param 1. For example, with param 1 = 8 and l -
// e = 4 the value is 4 * 255 / 8 = 127.
uint8_t TWipeMask::SoftValue(int64_t l, int64_t e) const {
  if (l < e) return 0;
  const int64_t s = std::max<int32_t>(1, param_[1]);
  return uint8_t(std::min<int64_t>(255, (l - e) * 255 / s));
}

// A size change rebuilds the mask through Start. When UpdateMask reports no change, nothing is
// drawn and the output keeps the previous frame.
void TWipeMask::Compose() {
  if (mask_.Width() != Width() || mask_.Height() != std::max(1, MaskHeight())) Start();
  if (!UpdateMask()) return;
  Out()->Assign(Old());
  const int w = Width(), h = Height(), mh = mask_.Height();
  if (mh >= h) {
    Out()->DrawMask(0, 0, &mask_, false, false, Whole(), New());
    return;
  }
  // A shorter mask repeats downwards: each band of the new picture is drawn through it.
  Pixels np(New());
  // Each band is a bitmap built over rows of the locked new picture, with its stride. The mask's
  // first rows therefore meet rows y0 .. y0 + rows - 1 of the new picture.
  if (!np.base) return;
  for (int y0 = 0; y0 < h; y0 += mh) {
    const int rows = std::min(mh, h - y0);
    TDIBX band(np.Row(y0), w, rows, New()->BitCount(), np.stride);
    Out()->DrawMask(0, y0, &mask_, false, false, TRect{0, 0, w, rows}, &band);
  }
}

// ---------------------------------------------------------------- blinds

bool TWipeBlindH::UpdateMask() {
  // l runs from 0 to s + 2b - 2. Column offset m within a blind has threshold 2m, and the largest
  // threshold 2(b - 1) still gets l - e = s at the end, so every column is fully new. For example,
  // with b = 4 and s = 8, l ends at 14 and column m = 3 (threshold 6) reaches 255 exactly then.
  const int64_t b = param_[0], s = param_[1];
  const int64_t l = (s + 2 * b - 2) * Elapsed / Duration;
  if (l == last_level_) return false;
  last_level_ = l;
  uint8_t* row = mask_.Lock(0, 0);
  for (int x = 0; x < Width(); ++x) {
    const int64_t m = x % b;
    row[x] = SoftValue(l, Reverse ? 2 * (b - m - 1) : 2 * m);
  }
  return true;
}

bool TWipeBlindV::UpdateMask() {
  const int64_t b = param_[0], s = param_[1];
  const int64_t l = (s + 2 * b - 2) * Elapsed / Duration;
  if (l == last_level_) return false;
  last_level_ = l;
  // The mask is b rows tall, and row y gets threshold 2y. Compose repeats it downwards, so every b
  // output rows form one blind.
  for (int y = 0; y < mask_.Height(); ++y)
    mask_.FillRect(TRect{0, y, Width(), y + 1}, SoftValue(l, Reverse ? 2 * (b - y - 1) : 2 * int64_t(y)));
  return true;
}

// ---------------------------------------------------------------- curtains

void TWipeOrderHMask::SetParam(int index, int32_t value) {
  TCustomWipe::SetParam(index, std::max(value, 1));
}

// Position k has threshold 16 * (k / b + k % b), which staggers each b-wide cell by one step per
// cell and per position inside it. The final level, 16 * (cells + b - 2) + s, lies s above the
// largest possible threshold, so all positions end at 255. For example, with n = 10 and b = 4
// there are 3 cells, and k = 9 has threshold 16 * (2 + 1) = 48.
bool TWipeOrderHMask::BuildAlong(int n, std::vector<uint8_t>& values) {
  const int64_t b = param_[0], s = param_[1];
  const int64_t cells = (n + b - 1) / b;
  const int64_t l = ((cells + b - 2) * 16 + s) * Elapsed / Duration;
  if (l == last_level_) return false;
  last_level_ = l;
  values.resize(size_t(n));
  for (int i = 0; i < n; ++i) {
    const int64_t k = Reverse ? n - i - 1 : i;
    values[size_t(i)] = SoftValue(l, (k / b + k % b) * 16);
  }
  return true;
}

bool TWipeOrderHMask::UpdateMask() {
  std::vector<uint8_t> v;
  if (!BuildAlong(Width(), v)) return false;
  std::copy(v.begin(), v.end(), mask_.Lock(0, 0));
  return true;
}

bool TWipeOrderVMask::UpdateMask() {
  std::vector<uint8_t> v;
  if (!BuildAlong(Height(), v)) return false;
  // This mask is Height() rows tall, so row y takes values[y] directly.
  for (int y = 0; y < mask_.Height(); ++y) mask_.FillRect(TRect{0, y, Width(), y + 1}, v[size_t(y)]);
  return true;
}

// ---------------------------------------------------------------- grids

int TWipeGrid::CellDistance(int row, int col, int rows, int cols) const {
  if (Reverse) {
    row = rows - row - 1;
    col = cols - col - 1;
  }
  // Reverse measures from the opposite corner, so cells start at the bottom right.
  return wipes::RoundHalfAway(std::sqrt(double(row) * row + double(col) * col));
}
int TWipeGrid::MaxDistance(int rows, int cols) const {
  return 4 * wipes::RoundHalfAway(std::sqrt(double(rows - 1) * (rows - 1) + double(cols - 1) * (cols - 1)));
}
int TWipeGridH::CellDistance(int, int col, int, int cols) const { return Reverse ? cols - col - 1 : col; }
int TWipeGridH::MaxDistance(int, int cols) const { return 4 * cols; }
int TWipeGridV::CellDistance(int row, int, int rows, int) const { return Reverse ? rows - row - 1 : row; }
int TWipeGridV::MaxDistance(int rows, int) const { return 4 * rows; }

bool TWipeGrid::UpdateMask() {
  const int64_t b = param_[0], s = param_[1];
  const int cols = int((Width() + b - 1) / b), rows = int((Height() + b - 1) / b);
  // s is at least 1 after SetParam, so the division in the side computation below is defined.
  const int64_t l = (s + MaxDistance(rows, cols) - 4) * Elapsed / Duration;
  if (l == last_level_) return false;
  last_level_ = l;
  mask_.Clear(0);
  // Only cells overlapping the mask's height are drawn. For TWipeGridH the mask is one b-row band
  // that Compose repeats down the output.
  const int mask_rows = int((mask_.Height() + b - 1) / b);
  for (int r = 0; r < mask_rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const int64_t e = 4 * int64_t(CellDistance(r, c, rows, cols));
      const uint8_t v = SoftValue(l, e);
      if (!v) continue;
      // A lit cell is a square that grows with l - e, is capped at b and is centred in the cell.
      // For example, with b = 16, s = 32 and l - e = 8, the side is 4 and the offset is 6.
      const int64_t side = std::min<int64_t>(b, b * (l - e) / s);
      const int64_t off = (b - side) / 2;
      const int64_t x = c * b + off, y = r * b + off;
      mask_.FillRect(TRect{int32_t(x), int32_t(y), int32_t(x + side), int32_t(y + side)}, v);
    }
  return true;
}

// ---------------------------------------------------------------- dither

void TWipeDither::Start() {
  TWipeMask::Start();
  // The fixed seed gives the same 64 x 64 order on every Start.
  TRkRandom rnd(12341);
  rnd.ShuffleInit(4096);
  order_.resize(4096);
  rank_.assign(4096, 0);
  for (int i = 0; i < 4096; ++i) {
    order_[size_t(i)] = rnd.ShuffleDraw();
    rank_[size_t(order_[size_t(i)])] = i;
  }
}

bool TWipeDither::UpdateMask() {
  if (rank_.empty()) Start();
  // n runs from 0 to 4096. Tile position v is on once its rank is below n, so all 4096 are on when
  // Elapsed == Duration.
  const int64_t n = int64_t(Elapsed) * 4096 / Duration;
  if (n == last_level_) return false;
  last_level_ = n;
  uint8_t tile[64 * 64];
  for (int v = 0; v < 4096; ++v) tile[v] = rank_[size_t(v)] < n ? 255 : 0;
  Pixels m(&mask_);
  for (int y = 0; y < mask_.Height(); ++y) {
    uint8_t* row = m.Row(y);
    const uint8_t* src = tile + (y % 64) * 64;
    // The last chunk of each row is cut to the width left, and rows repeat the tile every 64
    // lines.
    for (int x = 0; x < Width(); x += 64) std::memcpy(row + x, src, size_t(std::min(64, Width() - x)));
  }
  return true;
}

// ---------------------------------------------------------------- mask picture

void TWipeShadow::Start() {
  TWipeMask::Start();
  grey_ = wipes::TiledGrey(MaskFile, Width(), Height(), Reverse != 0);
}

bool TWipeShadow::UpdateMask() {
  if (grey_.size() != size_t(Width()) * size_t(Height())) Start();
  // level runs from 0 to 512. A pixel of grey g starts at level 256 - g and is full at 511 - g, so
  // every pixel is 0 at level 0 and 255 at level 512.
  const int64_t level = int64_t(Elapsed) * 512 / Duration;
  if (level == last_level_) return false;
  last_level_ = level;
  // value = clamp(level + g - 256): one lookup table per level.
  uint8_t lut[256];
  for (int g = 0; g < 256; ++g) lut[g] = uint8_t(std::clamp<int64_t>(level + g - 256, 0, 255));
  Pixels m(&mask_);
  for (int y = 0; y < Height(); ++y) {
    uint8_t* row = m.Row(y);
    const uint8_t* g = &grey_[size_t(y) * size_t(Width())];
    for (int x = 0; x < Width(); ++x) row[x] = lut[g[x]];
  }
  return true;
}

// ---------------------------------------------------------------- pies and the disc

void TWipeClockhand::Start() {
  TWipeMask::Start();
  const int w = Width(), h = Height(), cx = w / 2, cy = h / 2;
  turns_.resize(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int dx = x - cx, dy = y - cy;
      // atan2(dx, -dy) is 0 straight above the centre and grows clockwise because y points down.
      // For example, a pixel right of the centre gives pi/2, which is 1/4 turn, or 4194304 units.
      double t = std::atan2(double(dx), double(-dy)) / (2 * std::numbers::pi);
      if (t < 0) t += 1.0;
      // The clamp keeps a t that rounds up to exactly 1.0 inside the turn.
      const int64_t u = int64_t(std::floor(t * double(kTurn)));
      turns_[size_t(y) * size_t(w) + size_t(x)] = uint32_t(std::clamp<int64_t>(u, 0, kTurn - 1));
    }
}

// Clockwise from the start through the opening (counter-clockwise with reverse).
void TWipeClockhand::FillRow(uint8_t* row, const uint32_t* turns, int n, int64_t start, int64_t opening) const {
  // The masked difference is the pixel's clockwise offset from the start, wrapped into one turn.
  // Once opening reaches kTurn, every offset (at most kTurn - 1) is inside.
  const uint32_t m = uint32_t(kTurn - 1), s = uint32_t(start), o = uint32_t(opening);
  if (Reverse)
    for (int x = 0; x < n; ++x) row[x] = ((s - turns[x]) & m) < o ? 255 : 0;
  else
    for (int x = 0; x < n; ++x) row[x] = ((turns[x] - s) & m) < o ? 255 : 0;
}

// Within half the opening on either side of the start.
void TWipeFan::FillRow(uint8_t* row, const uint32_t* turns, int n, int64_t start, int64_t opening) const {
  const int32_t m = int32_t(kTurn - 1), half = int32_t(kTurn / 2);
  const int32_t s = int32_t(start), o = int32_t(opening);
  for (int x = 0; x < n; ++x) {
    // d is the signed offset from the start, folded into [-half, half).
    const int32_t d = ((int32_t(turns[x]) - s + half) & m) - half;
    row[x] = 2 * std::abs(d) < o ? 255 : 0;
  }
}

// Two fans of half the opening around start - 1/4 and start + 1/4 turn.
void TWipeWFan::FillRow(uint8_t* row, const uint32_t* turns, int n, int64_t start, int64_t opening) const {
  const int32_t m = int32_t(kTurn - 1), half = int32_t(kTurn / 2);
  const int32_t s1 = int32_t((start - kTurn / 4) & m), s2 = int32_t((start + kTurn / 4) & m);
  const int32_t o = int32_t(opening);
  for (int x = 0; x < n; ++x) {
    const int32_t d1 = ((int32_t(turns[x]) - s1 + half) & m) - half;
    const int32_t d2 = ((int32_t(turns[x]) - s2 + half) & m) - half;
    // 4|d| < o keeps o/4 on each side of each centre, so each fan is half the opening wide.
    row[x] = ((4 * std::abs(d1) < o) | (4 * std::abs(d2) < o)) ? 255 : 0;
  }
}

bool TWipeClockhand::UpdateMask() {
  if (turns_.size() != size_t(Width()) * size_t(Height())) Start();
  // Degrees in param 0 become turn units with floor division, so a negative angle wraps correctly.
  // For example, -1 degree gives -46603 truncated, lowered to -46604 because the remainder is
  // negative, then masked into the turn.
  const int64_t opening = int64_t(Elapsed) * kTurn / Duration;
  if (opening == last_level_) return false;
  last_level_ = opening;
  // Start in turn units, floor-wrapped into one turn.
  int64_t start = int64_t(param_[0]) * kTurn / 360;
  if (int64_t(param_[0]) * kTurn % 360 < 0) --start;
  start &= kTurn - 1;
  Pixels m(&mask_);
  for (int y = 0; y < Height(); ++y)
    FillRow(m.Row(y), &turns_[size_t(y) * size_t(Width())], Width(), start, opening);
  return true;
}

bool TWipeCircle::UpdateMask() {
  const int w = Width(), h = Height(), cx = w / 2, cy = h / 2;
  const double full = std::sqrt((w / 2.0) * (w / 2.0) + (h / 2.0) * (h / 2.0));
  const double f = Reverse ? double(Duration - Elapsed) / double(Duration) : double(Elapsed) / double(Duration);
  // With Reverse the radius shrinks from the half diagonal to 0, and the inside/outside values
  // below are swapped.
  const int64_t r = wipes::RoundHalfAway(full * f);
  if (r == last_level_) return false;
  last_level_ = r;
  const uint8_t in = Reverse ? 0 : 255, out = Reverse ? 255 : 0;
  Pixels m(&mask_);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = m.Row(y);
    const int64_t dy = y - cy;
    // The span of the row inside the disc.
    std::memset(row, out, size_t(w));
    const int64_t rest = r * r - dy * dy;
    if (rest <= 0) continue;
    // The two loops settle half on the largest integer with half² < rest, correcting any
    // floating-point error. For example, with r = 5 and dy = 3, rest = 16 and half = 3.
    int64_t half = int64_t(std::sqrt(double(rest)));
    while (half * half >= rest) --half;
    while ((half + 1) * (half + 1) < rest) ++half;
    // The span is clipped to the row's columns.
    const int64_t lo = std::max<int64_t>(0, cx - half), hi = std::min<int64_t>(w - 1, cx + half);
    if (lo <= hi) std::memset(row + lo, in, size_t(hi - lo + 1));
  }
  return true;
}

// ---------------------------------------------------------------- blocks

int TWipeBlockCoil::BlockSide() const {
  // The side is param 0 but at least 10, then capped by the width and height, and never below 1.
  return std::max(1, std::min({std::max(10, param_[0]), Width(), Height()}));
}

// Builds a clockwise spiral from the top-left block inwards. The top < bottom and left < right
// checks keep a last single row or column from being added twice. For example, with 3 columns and
// 2 rows the order is 0, 1, 2, 5, 4, 3.
void TWipeBlockCoil::MakeOrder(int cols, int rows) {
  order_.clear();
  int top = 0, left = 0, bottom = rows - 1, right = cols - 1;
  while (top <= bottom && left <= right) {
    for (int c = left; c <= right; ++c) order_.push_back(top * cols + c);
    for (int r = top + 1; r <= bottom; ++r) order_.push_back(r * cols + right);
    if (top < bottom)
      for (int c = right - 1; c >= left; --c) order_.push_back(bottom * cols + c);
    if (left < right)
      for (int r = bottom - 1; r > top; --r) order_.push_back(r * cols + left);
    ++top;
    ++left;
    --bottom;
    --right;
  }
  if (Reverse) std::reverse(order_.begin(), order_.end());
}

void TWipeBlockRandom::MakeOrder(int cols, int rows) {
  order_.resize(size_t(cols) * size_t(rows));
  for (size_t i = 0; i < order_.size(); ++i) order_[i] = int32_t(i);
  // Walks from the end, swapping slot i - 1 with slot WipeRandom(i).
  for (size_t i = order_.size(); i > 1; --i) std::swap(order_[i - 1], order_[size_t(WipeRandom(int32_t(i)))]);
}

void TWipeBlockCoil::Start() {
  TWipeMask::Start();
  const int s = BlockSide();
  cols_ = (Width() + s - 1) / s;
  rows_ = (Height() + s - 1) / s;
  MakeOrder(cols_, rows_);
}

bool TWipeBlockCoil::UpdateMask() {
  if (order_.empty()) Start();
  // Blocks 0 .. n inclusive are lit, so the first block is on from the start and all blocks are on
  // at the end. For example, with 12 blocks halfway through, n = 5 and 6 blocks are lit.
  const int64_t n = (int64_t(order_.size()) - 1) * Elapsed / Duration;
  if (n == last_level_) return false;
  last_level_ = n;
  const int s = BlockSide();
  mask_.Clear(0);
  for (int64_t i = 0; i <= n && i < int64_t(order_.size()); ++i) {
    const int b = order_[size_t(i)];
    // Block index b maps to column b % cols_ and row b / cols_, each step being one block side.
    const int x = (b % cols_) * s, y = (b / cols_) * s;
    mask_.FillRect(TRect{x, y, x + s, y + s}, 255);
  }
  return true;
}

}  // namespace vell
