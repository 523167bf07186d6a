#include "player/text/fontpixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/dibx_internal.h"
#include "common/vellbase.h"
#include "player/core/session.h"
#include "player/core/trace.h"
#include "player/text/fontspread.h"

namespace vell {
namespace {

// "ＭＳ ゴシック"
const std::string kDefaultFace = "\x82\x6C\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4E";

std::vector<uint8_t> MakeLevel3() {
  std::vector<uint8_t> t{0};
  for (int v = 18; v <= 36; v += 3) t.push_back(static_cast<uint8_t>(v));
  for (int v = 55; v <= 100; v += 3) t.push_back(static_cast<uint8_t>(v));
  for (int v = 119; v <= 164; v += 3) t.push_back(static_cast<uint8_t>(v));
  for (int v = 183; v <= 255; v += 3) t.push_back(static_cast<uint8_t>(v));
  return t;
}

bool Inside(const TRect& r, const TRect& outer) {
  return r.Left >= outer.Left && r.Top >= outer.Top && r.Right <= outer.Right && r.Bottom <= outer.Bottom;
}

TRect Union(const TRect& a, const TRect& b) {
  if (a.Empty()) return b;
  if (b.Empty()) return a;
  return Rect(std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
              std::max(a.Bottom, b.Bottom));
}

// Direct access to one locked surface; writes outside `clip` are dropped.
struct Pixels {
  uint8_t* base = nullptr;
  ptrdiff_t stride = 0;
  int bits = 0;
  TRect clip;
  uint32_t masks[3] = {0, 0, 0};

  explicit Pixels(TCustomDIBX& s) {
    bits = s.BitCount();
    if (s.Width() <= 0 || s.Height() <= 0) return;
    base = s.Lock(0, 0);
    stride = s.Stride();
    clip = s.DrawableRect();
    TRect whole = Bounds(0, 0, s.Width(), s.Height());
    clip = Rect(std::max(clip.Left, whole.Left), std::max(clip.Top, whole.Top),
                std::min(clip.Right, whole.Right), std::min(clip.Bottom, whole.Bottom));
    masks[0] = s.RedMask();
    masks[1] = s.GreenMask();
    masks[2] = s.BlueMask();
    if (bits != 8 && bits != 15 && bits != 16 && bits != 32) base = nullptr;
  }
  bool In(int x, int y) const {
    return base && x >= clip.Left && x < clip.Right && y >= clip.Top && y < clip.Bottom;
  }
  uint32_t Get(int x, int y) const {
    uint8_t* p = base + y * stride;
    switch (bits) {
      case 8: return p[x];
      case 15:
      case 16: return reinterpret_cast<uint16_t*>(p)[x];
      default: return reinterpret_cast<uint32_t*>(p)[x];
    }
  }
  void Set(int x, int y, uint32_t v) {
    uint8_t* p = base + y * stride;
    switch (bits) {
      case 8: p[x] = static_cast<uint8_t>(v); break;
      case 15:
      case 16: reinterpret_cast<uint16_t*>(p)[x] = static_cast<uint16_t>(v); break;
      default: reinterpret_cast<uint32_t*>(p)[x] = v; break;
    }
  }
  // Per channel: (a x p + (255 - a) x q) >> 8, masked to the channel.
  uint32_t Mix(uint32_t p, uint32_t q, uint32_t a) const {
    uint32_t out = 0;
    for (uint32_t m : masks) {
      uint64_t v = (uint64_t(a) * (p & m) + uint64_t(255 - a) * (q & m)) >> 8;
      out |= static_cast<uint32_t>(v) & m;
    }
    return out;
  }
};

// The composite rule: coverage k of colour c over what the colour and mask surfaces hold.
inline void Composite(Pixels& col, Pixels& msk, int x, int y, uint32_t k, uint32_t c) {
  bool has_col = col.In(x, y), has_msk = msk.In(x, y);
  if (k >= 255) {
    if (has_col) col.Set(x, y, c);
    if (has_msk) msk.Set(x, y, 255);
    return;
  }
  uint32_t m = has_msk ? msk.Get(x, y) : 0;
  uint32_t m2 = m + k * (255 - m) / 255;
  uint32_t s = m2 == 0 ? 255 : k * 255 / m2;
  if (has_msk) msk.Set(x, y, m2);
  if (has_col) col.Set(x, y, col.Mix(c, col.Get(x, y), s));
}

// n / d for n < 65536 and 1 <= d <= 255, exact, by multiplying with ceil(2^32 / d).
struct Reciprocals {
  uint64_t inv[256];
  Reciprocals() {
    inv[0] = 0;
    for (uint64_t d = 1; d < 256; ++d) inv[d] = ((uint64_t(1) << 32) + d - 1) / d;
  }
  uint32_t Div(uint32_t n, uint32_t d) const { return static_cast<uint32_t>((uint64_t(n) * inv[d]) >> 32); }
};
const Reciprocals kRecip;

// Mix for 8-bit channels at 0xFF0000, 0xFF00, 0xFF (32-bit surfaces): the same per-channel
// formula, red and blue in one multiply.
inline uint32_t Mix32(uint32_t p, uint32_t q, uint32_t a) {
  const uint32_t rb = ((a * (p & 0xFF00FF) + (255 - a) * (q & 0xFF00FF)) >> 8) & 0xFF00FF;
  const uint32_t g = ((a * (p & 0xFF00) + (255 - a) * (q & 0xFF00)) >> 8) & 0xFF00;
  return rb | g;
}

// The mask after a source of coverage k lands on mask m: m + k (255 - m) / 255.
inline uint32_t MaskOver(uint32_t m, uint32_t k) {
  const uint32_t t = k * (255 - m);
  return m + ((t + 1 + (t >> 8)) >> 8);
}

// Colour c over cc through the composite rule, for a source of coverage k under mask m (both
// updated).
inline void CompositeOver(uint32_t c, uint32_t k, uint32_t& m, uint32_t& cc) {
  uint32_t s = k;  // over m = 255: m' = 255, S = k
  if (m != 255) {
    const uint32_t m2 = MaskOver(m, k);
    s = m2 == 0 ? 255 : kRecip.Div(k * 255, m2);
    m = m2;
  }
  cc = Mix32(c, cc, s);
}

// The spread of one glyph's coverage on a 32-bit surface with 0xFF0000/0xFF00/0xFF channels and
// an 8-bit mask, for 1 <= w <= 31, where the whole box is drawable. Target (u, v) of the box
// (tw x th, tw = bw + 2w) reads the sources of rows v - 2w .. v, columns u - 2w .. u; its own
// source is (u - w, v - w).
//
// A target ends as c over its last full source in scan order other than its own (none: as it
// was), with the partial sources after that one composited on top in scan order. The maps below
// sort targets by word-wide bit operations: most have no source, or a full source and no partial
// one after it (set outright); only the rest go through the composite rule source by source.
// The maps depend on the coverage and w alone, so the shadow and the border pass share them.
class SpreadMaps {
 public:
  void Build(const TFontPixel& px, int w) {
    // Maps of an absurdly large glyph are not kept for the life of the thread.
    if (fwin_.capacity() > (size_t(1) << 18) && size_t(px.Width + 2 * w) * px.Height < (size_t(1) << 14))
      *this = SpreadMaps();
    bw_ = px.Width, bh_ = px.Height, w_ = w;
    tw_ = bw_ + 2 * w, th_ = bh_ + 2 * w;
    words_ = (tw_ + 63) / 64 + 1;  // one blank word past the end for shifted reads
    cov_ = px.Coverage.data();
    const size_t rows = static_cast<size_t>(bh_);
    if (w <= 3) {
      const int span = 2 * w + 1;
      offsets_.resize(static_cast<size_t>(span) * span);
      for (int i = 0; i < span; ++i)
        for (int j = 0; j < span; ++j) offsets_[static_cast<size_t>(i) * span + j] = i * bw_ + j;
    }
    fwin_.resize(rows * tw_);
    pwin_.resize(rows * tw_);
    for (auto* v : {&df_, &dp_, &pa_, &nz_}) v->assign(rows * words_, 0);
    // Per source row and target column u, the row's sources in columns u - 2w .. u as bits
    // (bit j: column u - 2w + j), full ones (fwin) and partial ones (pwin); whether there is a
    // full one (df) or a partial one (dp), and whether the last one is partial (pa: with a full
    // source in the row, a partial one follows it). A column is full or partial, never both, so
    // the last source is partial exactly when pwin > fwin.
    const int span2 = 2 * w;
    for (int y = 0; y < bh_; ++y) {
      const uint8_t* row = cov_ + static_cast<size_t>(y) * bw_;
      uint64_t* fw = &fwin_[static_cast<size_t>(y) * tw_];
      uint64_t* pw = &pwin_[static_cast<size_t>(y) * tw_];
      uint64_t *df = Row(df_, y), *dp = Row(dp_, y), *pa = Row(pa_, y), *nz = Row(nz_, y);
      uint64_t f = 0, p = 0;
      for (int u = 0; u < tw_; ++u) {
        f >>= 1, p >>= 1;
        if (u < bw_) {
          const uint8_t k = row[u];
          if (k != 0) {
            const int at = u + w;  // the target over this source
            nz[at >> 6] |= uint64_t(1) << (at & 63);
            (k == 255 ? f : p) |= uint64_t(1) << span2;
          }
        }
        fw[u] = f, pw[u] = p;
        const int q = u >> 6, b = u & 63;
        df[q] |= uint64_t(f != 0) << b;
        dp[q] |= uint64_t(p != 0) << b;
        pa[q] |= uint64_t(p > f) << b;
      }
    }
    // Per target row: targets with a full source in reach (det), with partial sources after the
    // last full one or partial sources alone (slow), and over a source of their own (own).
    for (auto* v : {&det_, &slow_, &own_}) v->assign(static_cast<size_t>(th_) * words_, 0);
    for (int v = 0; v < th_; ++v) {
      const int y_hi = std::min(v, bh_ - 1), y_lo = std::max(v - span2, 0), cy = v - w;
      for (int q = 0; q < words_; ++q) {
        uint64_t det = 0, slow = 0, below = 0;
        for (int y = y_hi; y >= y_lo; --y) {
          const size_t at = static_cast<size_t>(y) * words_ + q;
          const uint64_t f = df_[at];
          slow |= f & ~det & (pa_[at] | below);
          det |= f;
          below |= dp_[at];
        }
        slow |= ~det & below;
        const size_t at = static_cast<size_t>(v) * words_ + q;
        det_[at] = det;
        slow_[at] = slow;
        if (cy >= 0 && cy < bh_) own_[at] = nz_[static_cast<size_t>(cy) * words_ + q];
      }
    }
  }

  // One pass with its box's top-left at (bx, by) of the surfaces. The shadow pass leaves alone
  // the targets that the border pass (its box d pixels up and left) or the body overwrite; the
  // border pass leaves those under the body.
  void Draw(uint8_t* cbase, ptrdiff_t cstride, uint8_t* mbase, ptrdiff_t mstride, int bx, int by, uint32_t c,
            bool shadow_pass, int d) const {
    for (int v = 0; v < th_; ++v) {
      uint32_t* crow = reinterpret_cast<uint32_t*>(cbase + (by + v) * cstride) + bx;
      uint8_t* mrow = mbase + (by + v) * mstride + bx;
      const int vb = v + d;  // the border pass's row over this one
      for (int q = 0; q + 1 < words_; ++q) {
        const size_t at = static_cast<size_t>(v) * words_ + q;
        const uint64_t det = det_[at], slow = slow_[at], own = own_[at];
        uint64_t fill = det & ~slow & ~own, chain = slow & ~own;
        if (shadow_pass) {
          uint64_t over = 0;
          if (vb < th_) {
            const size_t row = static_cast<size_t>(vb) * words_;
            over = Bits(&own_[row], q * 64 + d) | Bits(&det_[row], q * 64 + d);
          }
          fill &= ~over;
          chain = (slow | own) & ~over;  // over a source of its own: that one left out
        }
        // In black, c over a full source stays black and opaque whatever partial sources follow.
        if (c == 0) fill |= chain & det & ~own, chain &= ~det | own;
        const int u0 = q * 64;
        while (fill) {
          const int u = u0 + __builtin_ctzll(fill);
          fill &= fill - 1;
          crow[u] = c;
          mrow[u] = 255;
        }
        while (chain) {
          const int u = u0 + __builtin_ctzll(chain);
          chain &= chain - 1;
          Chain(u, v, c, crow[u], mrow[u]);
        }
      }
    }
  }

 private:
  uint64_t* Row(std::vector<uint64_t>& v, int y) { return &v[static_cast<size_t>(y) * words_]; }
  // 64 bits of a row of words starting at bit `from`; blank past the row's last word.
  uint64_t Bits(const uint64_t* row, int from) const {
    const int q = from >> 6, off = from & 63;
    if (q >= words_) return 0;
    const uint64_t lo = row[q] >> off;
    if (off == 0 || q + 1 >= words_) return lo;
    return lo | row[q + 1] << (64 - off);
  }

  // The same for w <= 3, where the whole window fits one word: bit i * (2w + 1) + j is row
  // v - 2w + i, column u - 2w + j, so scan order is bit order and one loop does.
  void SmallChain(int u, int v, uint32_t c, uint32_t& colour, uint8_t& mask) const {
    const int span = 2 * w_ + 1, span2 = 2 * w_;
    const int y_hi = std::min(v, bh_ - 1), y_lo = std::max(v - span2, 0);
    uint64_t f = 0, p = 0;
    for (int y = y_lo; y <= y_hi; ++y) {
      const size_t at = static_cast<size_t>(y) * tw_ + u;
      const int shift = (y - (v - span2)) * span;
      f |= fwin_[at] << shift;
      p |= pwin_[at] << shift;
    }
    const uint64_t own = ~(uint64_t(1) << (w_ * span + w_));
    f &= own, p &= own;
    uint32_t m = mask, cc = colour;
    if (f) {
      m = 255, cc = c;
      p &= ~uint64_t(1) << (63 - __builtin_clzll(f));  // the window's last bit is 48 at most
    } else if (!p) {
      return;
    }
    const ptrdiff_t base = static_cast<ptrdiff_t>(v - span2) * bw_ + (u - span2);
    const int32_t* at = offsets_.data();
    if ((c | cc) == 0) {  // black over black stays black: only the mask changes
      for (; p; p &= p - 1) m = MaskOver(m, cov_[base + at[__builtin_ctzll(p)]]);
      mask = static_cast<uint8_t>(m), colour = 0;
      return;
    }
    for (; p; p &= p - 1) CompositeOver(c, cov_[base + at[__builtin_ctzll(p)]], m, cc);
    mask = static_cast<uint8_t>(m), colour = cc;
  }

  // Target (u, v) source by source: c over the last full source but its own, then the partial
  // sources after it but its own, each through the composite rule.
  void Chain(int u, int v, uint32_t c, uint32_t& colour, uint8_t& mask) const {
    if (w_ <= 3) return SmallChain(u, v, c, colour, mask);
    const int span2 = 2 * w_, cy = v - w_;
    const int y_hi = std::min(v, bh_ - 1), y_lo = std::max(v - span2, 0);
    const size_t stride = static_cast<size_t>(tw_);
    const uint64_t* fw = fwin_.data() + u;  // column u of the window maps, rows `stride` apart
    const uint64_t* pw = pwin_.data() + u;
    const uint64_t centre = uint64_t(1) << w_;
    int y = y_hi;
    uint64_t f = 0;
    for (; y >= y_lo; --y) {
      f = fw[y * stride];
      if (y == cy) f &= ~centre;
      if (f) break;
    }
    uint32_t m, cc;
    uint64_t after;  // the bits of the first row that count
    bool touched = y >= y_lo;
    if (touched) {
      m = 255, cc = c;
      after = ~uint64_t(1) << (63 - __builtin_clzll(f));  // 2w <= 62: the shift stays in range
    } else {
      m = mask, cc = colour;
      after = ~uint64_t(0);
      y = y_lo;
    }
    if ((c | cc) == 0) {  // black over black stays black: only the mask changes
      for (; y <= y_hi; ++y) {
        uint64_t p = pw[y * stride] & after;
        after = ~uint64_t(0);
        if (y == cy) p &= ~centre;
        if (!p) continue;
        touched = true;
        const ptrdiff_t first = static_cast<ptrdiff_t>(y) * bw_ + (u - span2);
        do {
          m = MaskOver(m, cov_[first + __builtin_ctzll(p)]);
          p &= p - 1;
        } while (p);
      }
      if (touched) mask = static_cast<uint8_t>(m), colour = 0;
      return;
    }
    for (; y <= y_hi; ++y) {
      uint64_t p = pw[y * stride] & after;
      after = ~uint64_t(0);
      if (y == cy) p &= ~centre;
      if (!p) continue;
      touched = true;
      const ptrdiff_t first = static_cast<ptrdiff_t>(y) * bw_ + (u - span2);  // bit j: column u - 2w + j
      do {
        CompositeOver(c, cov_[first + __builtin_ctzll(p)], m, cc);
        p &= p - 1;
      } while (p);
    }
    if (touched) mask = static_cast<uint8_t>(m), colour = cc;
  }

  int bw_ = 0, bh_ = 0, w_ = 0, tw_ = 0, th_ = 0, words_ = 0;
  const uint8_t* cov_ = nullptr;
  std::vector<int32_t> offsets_;  // w <= 3: bit i * (2w + 1) + j of a window at i * bw + j
  std::vector<uint64_t> fwin_, pwin_;
  std::vector<uint64_t> df_, dp_, pa_, nz_, det_, slow_, own_;
};

}  // namespace

const std::vector<uint8_t>& FontLevelTable(int quality) {
  static const std::vector<uint8_t> kMono{0, 255};
  static const std::vector<uint8_t> kL1{0, 79, 127, 207, 255};
  static const std::vector<uint8_t> kL2{0,   43,  55,  67,  79,  91,  103, 115, 159,
                                        171, 183, 195, 207, 219, 231, 243, 255};
  static const std::vector<uint8_t> kL3 = MakeLevel3();
  switch (quality) {
    case 1: return kL1;
    case 2: return kL2;
    case 3: return kL3;
    default: return kMono;
  }
}

namespace {

// Every byte a rasteriser may give, to coverage, per quality (levels past the table clamp).
const uint8_t* CoverageOfLevels(int quality) {
  static const auto kOf = [] {
    std::array<std::array<uint8_t, 256>, 4> of{};
    for (int q = 0; q < 4; ++q) {
      const std::vector<uint8_t>& table = FontLevelTable(q);
      for (size_t level = 0; level < 256; ++level) of[q][level] = table[std::min(level, table.size() - 1)];
    }
    return of;
  }();
  return kOf[static_cast<size_t>(std::clamp(quality, 0, 3))].data();
}

}  // namespace

TFontPixelManager::TFontPixelManager(platform::IGlyphRasteriser& rasteriser) : r_(rasteriser) {}
TFontPixelManager::~TFontPixelManager() = default;

bool TFontPixelManager::IsCached(const TFontPixel* px) const {
  for (const auto& e : mru_)
    if (e.get() == px) return true;
  return false;
}

bool TFontPixelManager::Select(const std::string& font_name, uint8_t flags, int32_t size) {
  if (selected_ && sel_name_ == font_name && sel_size_ == size && sel_flags_ == flags) return true;
  selected_ = false;
  platform::FontRequest req;
  req.face_sjis = font_name;
  if (r_.ResolvedFace(font_name) != font_name) {
    req.face_sjis = kDefaultFace;
    Warn(std::string(), Format("the font \"%s\" is not installed; the default face draws its text", font_name.c_str()));
  }
  req.height = size;
  req.weight = (flags & FS_BOLD) ? 700 : 400;
  req.italic = (flags & FS_ITALIC) != 0;
  req.underline = (flags & FS_UNDERLINE) != 0;
  req.strike_out = (flags & FS_STRIKEOUT) != 0;
  platform::FontMetrics m;
  if (!r_.SelectFont(req) || !r_.Metrics(m)) {
    // The callers draw nothing for a font that cannot be made; it is told here once.
    Warn(std::string(), Format("the font \"%s\" of size %d cannot be made", font_name.c_str(), size));
    throw Exception("Error:GetOutlineTextMetrics");
  }
  metrics_ = m;
  selected_ = true;
  sel_name_ = font_name;
  sel_size_ = size;
  sel_flags_ = flags;
  return true;
}

int32_t TFontPixelManager::FaceAdvance(uint16_t code, const std::string& font_name, uint8_t flags, int32_t size) {
  try {
    Select(font_name, flags, size);
  } catch (const Exception&) {
    return -1;
  }
  std::string ch;
  if (code > 0xFF) ch.push_back(static_cast<char>(code >> 8));
  ch.push_back(static_cast<char>(code & 0xFF));
  return std::max(0, r_.TextWidth(ch));
}

int32_t TFontPixelManager::FaceKerning(uint16_t left, uint16_t right, const std::string& font_name, uint8_t flags,
                                       int32_t size) {
  try {
    Select(font_name, flags, size);
  } catch (const Exception&) {
    return 0;
  }
  return r_.Kerning(left, right);
}

TFontPixel* TFontPixelManager::GetPixel(uint16_t code, const std::string& font_name, uint8_t flags,
                                        int32_t size) {
  auto& bucket = buckets_[code & 0xFF];
  for (TFontPixel* p : bucket) {
    if (p->Code == code && p->Size == size && p->Flags == flags && p->Quality == quality_ &&
        p->FontName == font_name) {
      if (mru_.front().get() != p) {
        auto it = std::find_if(mru_.begin(), mru_.end(), [p](const auto& e) { return e.get() == p; });
        mru_.splice(mru_.begin(), mru_, it);
      }
      return p;
    }
  }
  auto px = std::make_unique<TFontPixel>();
  px->Code = code;
  px->FontName = font_name;
  px->Size = size;
  px->Flags = flags;
  Create(*px);  // may raise: nothing is cached then
  px->Quality = quality_;
  // The quality may have dropped to 0 while creating; the entry is keyed by what it holds.
  TFontPixel* raw = px.get();
  mru_.push_front(std::move(px));
  buckets_[code & 0xFF].push_back(raw);
  if (mru_.size() > kCapacity) {
    TFontPixel* old = mru_.back().get();
    auto& b = buckets_[old->Code & 0xFF];
    b.erase(std::remove(b.begin(), b.end(), old), b.end());
    mru_.pop_back();
  }
  return raw;
}

void TFontPixelManager::Create(TFontPixel& px) {
  Select(px.FontName, px.Flags, px.Size);
  ++rasterisations_;
  static const platform::GlyphFormat kFormats[] = {
      platform::GlyphFormat::Mono, platform::GlyphFormat::Gray2, platform::GlyphFormat::Gray4,
      platform::GlyphFormat::Gray8};
  platform::GlyphBitmap bm;
  bool ok = r_.Glyph(px.Code, kFormats[quality_], bm);
  if (!ok) {
    quality_ = 0;
    bm = platform::GlyphBitmap();
    ok = r_.Glyph(px.Code, platform::GlyphFormat::Mono, bm);
  }
  if (ok && bm.width > 0 && bm.height > 0 &&
      bm.levels.size() >= static_cast<size_t>(bm.width) * static_cast<size_t>(bm.height)) {
    px.Width = bm.width;
    px.Height = bm.height;
    const uint8_t* of = CoverageOfLevels(quality_);
    const size_t n = static_cast<size_t>(bm.width) * bm.height;
    px.Coverage.resize(n);
    uint8_t* out = px.Coverage.data();
    const uint8_t* in = bm.levels.data();
    for (size_t i = 0; i < n; ++i) out[i] = of[in[i]];
    px.OffsetX = std::max(0, bm.origin_x);
    px.OffsetY = std::max(0, metrics_.ascent - bm.origin_y);
    px.ExtraAdvance = std::max(0, bm.advance - bm.width - px.OffsetX);
  } else {
    std::string ch;
    if (px.Code > 0xFF) ch.push_back(static_cast<char>(px.Code >> 8));
    ch.push_back(static_cast<char>(px.Code & 0xFF));
    px.ExtraAdvance = ok ? std::max(0, bm.advance) : r_.TextWidth(ch);
    if (ok && px.ExtraAdvance == 0) px.ExtraAdvance = r_.TextWidth(ch);
  }
  if (px.Flags & FS_UNDERLINE) px.UnderlineThickness = std::max(1, metrics_.underline_thickness);
  if (px.Flags & FS_STRIKEOUT) {
    px.StrikePosition = metrics_.ascent - metrics_.strikeout_position;
    px.StrikeThickness = std::max(1, metrics_.strikeout_thickness);
  }
}

int32_t TFontPixelManager::AbcShift(const TFontPixel& px, int32_t free) {
  Select(px.FontName, px.Flags, px.Size);
  if (!px.AbcKnown) {
    px.AbcOk = r_.Abc(px.Code, px.Abc);
    px.AbcKnown = true;
  }
  const platform::AbcWidths abc = px.AbcOk ? px.Abc : platform::AbcWidths();
  int32_t shift;
  if (abc.a + abc.c == 0) {
    shift = free / 2;
  } else {
    int32_t total = abc.a + abc.b + abc.c;
    shift = total == 0 ? free / 2
                       : static_cast<int32_t>(std::lround((abc.a + abc.b / 2.0) * free / total));
  }
  return std::max(0, shift - px.OffsetX);
}

TRect TFontPixelManager::DrawPixelReference(const TFontPixel& px, TCustomDIBX& colour, TCustomDIBX& mask,
                                            uint32_t shadow_colour, uint32_t border_colour,
                                            uint32_t text_colour, bool last_of_run, bool first_of_run,
                                            int32_t shadow_width, int32_t border_width,
                                            const TRect& cell) {
  const int w = std::max(0, border_width), d = std::max(0, shadow_width);
  const int L = cell.Left, T = cell.Top, Wc = cell.Width(), Hc = cell.Height();
  const int bw = px.Width, bh = px.Height, xo = px.OffsetX, yo = px.OffsetY;
  int shift = 0;
  int free = std::min(Wc, px.Size) - bw;
  if (xo + px.ExtraAdvance < free) shift = AbcShift(px, free);
  const int gx = L + w + xo + shift, gy = T + w + yo;
  TRect drawn = Bounds(L + xo + shift, T + yo, bw + 2 * w + d, bh + 2 * w + d);

  Pixels col(colour), msk(mask);
  // Only pixels inside a clip are written, so the loops over the coverage run over the rows and
  // columns that land there (a one-line caption of huge characters runs far past its surface).
  TRect reach;
  if (col.base) reach = col.clip;
  if (msk.base) reach = Union(reach, msk.clip);
  struct Range {
    int from, to;
  };
  auto cut = [](int64_t origin, int size, int64_t lo, int64_t hi) {
    return Range{static_cast<int>(std::clamp<int64_t>(lo - origin, 0, size)),
                 static_cast<int>(std::clamp<int64_t>(hi - origin, 0, size))};
  };
  auto cols_at = [&](int ox) { return cut(ox, bw, reach.Left, reach.Right); };
  auto rows_at = [&](int oy) { return cut(oy, bh, reach.Top, reach.Bottom); };
  auto band = [&](int left, int top, int width, int height, uint32_t c, bool with_colour) {
    TRect r = Bounds(left, top, width, height);
    if (r.Empty()) return;
    if (with_colour) colour.FillRect(r, c);
    mask.FillRect(r, 255);
    drawn = Union(drawn, r);
  };
  const bool ul = (px.Flags & FS_UNDERLINE) != 0, so = (px.Flags & FS_STRIKEOUT) != 0;
  const int ut = px.UnderlineThickness, sp = px.StrikePosition, st = px.StrikeThickness;

  if (w == 0 && d == 0) {
    const Range xr = cols_at(gx), yr = rows_at(gy);
    for (int y = yr.from; y < yr.to; ++y)
      for (int x = xr.from; x < xr.to; ++x) {
        uint8_t k = px.At(x, y);
        if (k == 0) continue;
        int tx = gx + x, ty = gy + y;
        if (col.In(tx, ty)) col.Set(tx, ty, text_colour);
        if (msk.In(tx, ty) && msk.Get(tx, ty) < k) msk.Set(tx, ty, k);
      }
    if (ul) band(L, T + Hc - ut, Wc, ut, 0, false);
    if (so) band(L, T + sp, Wc, st, 0, false);
    colour.Unlock();
    mask.Unlock();
    return drawn;
  }

  // Spread of the coverage around (ox, oy) in colour c: every pixel with K > 0 composites c into
  // each pixel within w of it but itself, in scan order of the source pixels.
  //
  // Where the whole box is drawable on a 32-bit surface, boxes up to 64 targets wide run in
  // vector lanes (LaneSpread) on the SSE2 and AVX2 paths. Elsewhere, and on the reference path,
  // the spread runs target by target (SpreadMaps): a target meets its sources in scan order (the
  // rows of its window top to bottom, each left to right), so its mask and colour stay in
  // registers while they go through the composite rule; a full source sets them outright. Targets that later steps overwrite are left
  // alone: the body sets colour and mask wherever K > 0, and the border spread, drawn after the
  // shadow at (gx, gy), sets every target with a full source within reach.
  thread_local SpreadMaps maps;
  thread_local LaneSpread lanes;
  bool maps_built = false, lanes_built = false;
  auto spread = [&](int ox, int oy, uint32_t c, bool shadow_pass) {
    if (bw <= 0 || bh <= 0) return;
    const int tw = bw + 2 * w, th = bh + 2 * w, span = 2 * w + 1;
    const int bx = ox - w, by = oy - w;
    const TRect box = Bounds(bx, by, tw, th);
    if (box.Right <= reach.Left || box.Left >= reach.Right || box.Bottom <= reach.Top || box.Top >= reach.Bottom) return;
    const bool fast = span <= 64 && col.bits == 32 && msk.bits == 8 && col.masks[0] == 0xFF0000 && col.masks[1] == 0xFF00 &&
                      col.masks[2] == 0xFF && col.base && msk.base && box.Left >= col.clip.Left &&
                      box.Top >= col.clip.Top && box.Right <= col.clip.Right && box.Bottom <= col.clip.Bottom &&
                      box.Left >= msk.clip.Left && box.Top >= msk.clip.Top && box.Right <= msk.clip.Right &&
                      box.Bottom <= msk.clip.Bottom;
    if (!fast) {
      // Elsewhere (other depths, clipped boxes, wide borders) target by target as well, with work
      // that grows with the box and the partial sources each target composites, not with
      // (2w + 1)^2. Targets are independent: each ends as c over its last full source in scan
      // order other than its own (none: as it was), with the partial sources after that one
      // composited on top in scan order.
      const int span2 = 2 * w;
      // hl: the last full source of source row y in columns u - 2w .. u, as a scan index, or -1.
      thread_local std::vector<int32_t> hl, latest, before, rowstart, partcols, rank, area;
      hl.assign(static_cast<size_t>(bh) * tw, -1);
      for (int y = 0; y < bh; ++y) {
        int32_t* row = &hl[static_cast<size_t>(y) * tw];
        int full = -1;
        for (int u = 0; u < tw; ++u) {
          if (u < bw && px.At(u, y) == 255) full = u;
          if (full >= 0 && full >= u - span2) row[u] = y * bw + full;
        }
      }
      // The partial sources of each row in column order; rank[y][x]: how many lie left of x;
      // area: their count in rows < y, columns < x, to pass over targets with none in reach.
      const size_t rw1 = static_cast<size_t>(bw) + 1;
      rowstart.assign(static_cast<size_t>(bh) + 1, 0);
      partcols.clear();
      rank.assign(rw1 * bh, 0);
      area.assign(rw1 * (static_cast<size_t>(bh) + 1), 0);
      for (int y = 0; y < bh; ++y) {
        rowstart[y] = static_cast<int32_t>(partcols.size());
        int32_t* rk = &rank[y * rw1];
        const int32_t* above = &area[y * rw1];
        int32_t* ar = &area[(y + 1) * rw1];
        for (int x = 0; x < bw; ++x) {
          const uint8_t k = px.At(x, y);
          const bool part = k != 0 && k != 255;
          rk[x + 1] = rk[x] + part;
          ar[x + 1] = above[x + 1] + rk[x + 1];
          if (part) partcols.push_back(x);
        }
      }
      rowstart[bh] = static_cast<int32_t>(partcols.size());
      auto parts_in = [&](int y0, int y1, int x0, int x1) {  // rows y0..y1, columns x0..x1
        if (y0 > y1 || x0 > x1) return 0;
        return area[(y1 + 1) * rw1 + x1 + 1] - area[y0 * rw1 + x1 + 1] - area[(y1 + 1) * rw1 + x0] +
               area[y0 * rw1 + x0];
      };
      // latest[u]: the lowest source row so far with a full source in reach of column u; before[u]
      // the same over the rows above the current target's own.
      latest.assign(tw, -1);
      before.assign(tw, -1);
      for (int v = 0; v < th; ++v) {
        const int cy = v - w;  // the row of the targets' own sources
        if (v < bh)
          for (int u = 0; u < tw; ++u)
            if (hl[static_cast<size_t>(v) * tw + u] >= 0) latest[u] = v;
        if (cy - 1 >= 0 && cy - 1 < bh)
          for (int u = 0; u < tw; ++u)
            if (hl[static_cast<size_t>(cy - 1) * tw + u] >= 0) before[u] = cy - 1;
        const bool own_row = cy >= 0 && cy < bh;
        int left_full = -1;  // the last full source of row cy left of the current target's own
        const int y_first = std::max(0, v - span2), y_last = std::min(v, bh - 1);
        for (int u = 0; u < tw; ++u) {
          const int cx = u - w;
          if (own_row && cx - 1 >= 0 && cx - 1 < bw && px.At(cx - 1, cy) == 255) left_full = cx - 1;
          const int tx = bx + u, ty = by + v;
          if (!col.In(tx, ty)) continue;
          int32_t l = latest[u] >= y_first ? hl[static_cast<size_t>(latest[u]) * tw + u] : -1;
          if (l >= 0 && own_row && cx >= 0 && cx < bw && l == cy * bw + cx) {
            if (left_full >= 0 && left_full >= cx - w) l = cy * bw + left_full;
            else l = before[u] >= y_first ? hl[static_cast<size_t>(before[u]) * tw + u] : -1;
          }
          if (l >= 0) {
            col.Set(tx, ty, c);
            if (msk.In(tx, ty)) msk.Set(tx, ty, 255);
          }
          const int x0 = std::max(0, u - span2), x1 = std::min(bw - 1, u);
          int y = l >= 0 ? l / bw : y_first;
          if (x0 > x1 || y > y_last) continue;
          // The row of the last full source counts only right of it.
          const int first_x0 = l >= 0 ? std::max(x0, l % bw + 1) : x0;
          if (parts_in(y, y, first_x0, x1) == 0 && parts_in(y + 1, y_last, x0, x1) == 0) continue;
          for (; y <= y_last; ++y) {
            const int lo = y == (l >= 0 ? l / bw : -1) ? first_x0 : x0;
            if (lo > x1) continue;
            const int32_t* rk = &rank[y * rw1];
            const int32_t from = rowstart[y] + rk[lo], to = rowstart[y] + rk[x1 + 1];
            for (int32_t i = from; i < to; ++i) {
              const int x = partcols[i];
              if (x == cx && y == cy) continue;
              Composite(col, msk, tx, ty, px.At(x, y), c);
            }
          }
        }
      }
      // Buffers of an absurdly large glyph are not kept for the life of the thread.
      if (hl.capacity() > (size_t(1) << 20)) {
        for (auto* b : {&hl, &latest, &before, &rowstart, &partcols, &rank, &area}) std::vector<int32_t>().swap(*b);
      }
      return;
    }
    const int level = dibx::ActiveLevel();
    if (level >= 1 && LaneSpread::Fits(bw, bh, w)) {
      if (!lanes_built) {
        lanes.Build(px.Coverage.data(), bw, bh, w);
        lanes_built = true;
      }
      lanes.Draw(level, col.base, col.stride, msk.base, msk.stride, bx, by, std::min(colour.Width(), mask.Width()) - bx, c,
                 shadow_pass, d);
      return;
    }
    if (!maps_built) {
      maps.Build(px, w);
      maps_built = true;
    }
    maps.Draw(col.base, col.stride, msk.base, msk.stride, bx, by, c, shadow_pass, d);
  };
  const int first_cut = first_of_run ? d : 0, last_cut = last_of_run ? d : 0;

  if (d > 0) {
    if (ul) band(L + first_cut, T + Hc - 2 * w - ut, Wc - first_cut, 2 * w + ut, shadow_colour, true);
    if (w == 0) {
      const Range xr = cols_at(gx + d), yr = rows_at(gy + d);
      for (int y = yr.from; y < yr.to; ++y)
        for (int x = xr.from; x < xr.to; ++x) {
          uint8_t k = px.At(x, y);
          if (k == 0) continue;
          int tx = gx + d + x, ty = gy + d + y;
          if (msk.In(tx, ty) && msk.Get(tx, ty) < k) msk.Set(tx, ty, k);
          if (col.In(tx, ty)) col.Set(tx, ty, shadow_colour);
        }
    } else {
      spread(gx + d, gy + d, shadow_colour, true);
    }
    if (so) band(L + first_cut, T + d + sp, Wc - first_cut, 2 * w + st, shadow_colour, true);
  }
  if (ul) {
    int top = T + Hc - d - w - ut;
    band(L, top, Wc - last_cut, ut, text_colour, true);
    if (w > 0) {
      band(L, top - w, Wc - last_cut, w, border_colour, true);
      band(L, top + ut, Wc - last_cut, w, border_colour, true);
    }
  }
  const Range body_x = cols_at(gx), body_y = rows_at(gy);
  if (w == 0) {
    for (int y = body_y.from; y < body_y.to; ++y)
      for (int x = body_x.from; x < body_x.to; ++x) {
        uint8_t k = px.At(x, y);
        if (k != 0) Composite(col, msk, gx + x, gy + y, k, text_colour);
      }
  } else {
    spread(gx, gy, border_colour, false);
    const TRect body = Bounds(gx, gy, bw, bh);
    const bool direct = col.bits == 32 && msk.bits == 8 && col.masks[0] == 0xFF0000 && col.masks[1] == 0xFF00 &&
                        col.masks[2] == 0xFF && col.base && msk.base && Inside(body, col.clip) && Inside(body, msk.clip);
    // The body's colours by coverage, kept while the colours stay (a page has few).
    thread_local struct {
      bool made = false;
      uint32_t text = 0, border = 0;
      uint32_t of[256];
    } body_mix;
    if (direct && (!body_mix.made || body_mix.text != text_colour || body_mix.border != border_colour)) {
      for (uint32_t k = 0; k < 255; ++k) body_mix.of[k] = Mix32(text_colour, border_colour, k);
      body_mix.of[255] = text_colour;
      body_mix.made = true, body_mix.text = text_colour, body_mix.border = border_colour;
    }
    if (direct && bw > 0 && bh > 0)
      DrawBody(dibx::ActiveLevel(), px.Coverage.data(), bw, bh, col.base + gy * col.stride + 4 * static_cast<ptrdiff_t>(gx),
               col.stride, msk.base + gy * msk.stride + gx, msk.stride, body_mix.of);
    for (int y = body_y.from; !direct && y < body_y.to; ++y)
      for (int x = body_x.from; x < body_x.to; ++x) {
        uint8_t k = px.At(x, y);
        if (k == 0) continue;
        int tx = gx + x, ty = gy + y;
        if (msk.In(tx, ty)) msk.Set(tx, ty, 255);
        if (col.In(tx, ty)) col.Set(tx, ty, k == 255 ? text_colour : col.Mix(text_colour, border_colour, k));
      }
  }
  if (so) {
    band(L, T + w + sp, Wc - last_cut, st, text_colour, true);
    if (w > 0) {
      band(L, T + sp, Wc - last_cut, w, border_colour, true);
      band(L, T + sp + w + st, Wc - last_cut, w, border_colour, true);
    }
  }
  colour.Unlock();
  mask.Unlock();
  return drawn;
}

namespace {

bool Standard32(const TCustomDIBX& s) {
  return s.BitCount() == 32 && s.RedMask() == 0xFF0000 && s.GreenMask() == 0xFF00 && s.BlueMask() == 0xFF;
}

TRect DrawableArea(const TCustomDIBX& s) {
  const TRect c = s.DrawableRect();
  return Rect(std::max(c.Left, 0), std::max(c.Top, 0), std::min(c.Right, s.Width()), std::min(c.Bottom, s.Height()));
}

constexpr size_t kFinishedVariants = 8;

}  // namespace

// A decorated cell (border or shadow) drawn over a clear mask never shows the old colour: every
// pixel it touches is first set outright or composited over mask 0, where the old colour's
// weight is 255 - 255 = 0, and every band carries a colour. So the finished cell, drawn once,
// can be copied wherever the mask under it is clear and the whole of it is drawable. Anything
// else (plain text, other pixel formats, clipping, text already there) is drawn step by step.
TRect TFontPixelManager::DrawPixel(const TFontPixel& px, TCustomDIBX& colour, TCustomDIBX& mask,
                                   uint32_t shadow_colour, uint32_t border_colour,
                                   uint32_t text_colour, bool last_of_run, bool first_of_run,
                                   int32_t shadow_width, int32_t border_width, const TRect& cell) {
  const int w = std::max(0, border_width), d = std::max(0, shadow_width);
  auto reference = [&] {
    return DrawPixelReference(px, colour, mask, shadow_colour, border_colour, text_colour, last_of_run,
                              first_of_run, shadow_width, border_width, cell);
  };
  if ((w == 0 && d == 0) || !Standard32(colour) || mask.BitCount() != 8) return reference();
  const int Wc = cell.Width(), Hc = cell.Height();
  if (Wc <= 0 || Hc <= 0 || Wc > 1024 || Hc > 1024) return reference();

  // Whether the rectangle is drawable on both surfaces and the mask under it is clear.
  auto clear_at = [&](const TRect& r) {
    if (!Inside(r, DrawableArea(colour)) || !Inside(r, DrawableArea(mask))) return false;
    const uint8_t* cbase = colour.Lock(0, 0);
    const uint8_t* mbase = mask.Lock(0, 0);
    const ptrdiff_t mstride = mask.Stride();
    const int rw = r.Width();
    bool clear = cbase && mbase;
    for (int y = 0; clear && y < r.Height(); ++y) {
      const uint8_t* mrow = mbase + (r.Top + y) * mstride + r.Left;
      uint64_t any = 0;
      int x = 0;
      for (; x + 8 <= rw; x += 8) {
        uint64_t eight;
        std::memcpy(&eight, mrow + x, 8);
        any |= eight;
      }
      for (; x < rw; ++x) any |= mrow[x];
      clear = any == 0;
    }
    colour.Unlock();
    mask.Unlock();
    return clear;
  };

  TFontPixel::FinishedCell* f = nullptr;
  for (auto& e : px.Finished)
    if (e.border_width == w && e.shadow_width == d && e.cell_width == Wc && e.cell_height == Hc &&
        e.shadow_colour == shadow_colour && e.border_colour == border_colour && e.text_colour == text_colour &&
        e.last_of_run == last_of_run && e.first_of_run == first_of_run) {
      f = &e;
      break;
    }
  if (f) {
    // The step-by-step drawing selects the glyph's font when it centres the glyph.
    if (px.OffsetX + px.ExtraAdvance < std::min(Wc, px.Size) - px.Width) Select(px.FontName, px.Flags, px.Size);
  } else {
    // A new variant over a clear mask is drawn straight into the surfaces and kept from there,
    // which spares drawing it apart, copying it in and wiping the scratch. Without bands the
    // rectangle it covers is known before drawing.
    if (!(px.Flags & (FS_UNDERLINE | FS_STRIKEOUT))) {
      const int free = std::min(Wc, px.Size) - px.Width;
      const int shift = px.OffsetX + px.ExtraAdvance < free ? AbcShift(px, free) : 0;
      const TRect r = Bounds(cell.Left + px.OffsetX + shift, cell.Top + px.OffsetY, px.Width + 2 * w + d,
                             px.Height + 2 * w + d);
      if (clear_at(r)) {
        const TRect drawn = reference();
        if (drawn.Left == r.Left && drawn.Top == r.Top && drawn.Right == r.Right && drawn.Bottom == r.Bottom)
          Keep(px, Taken(colour, mask, drawn, shadow_colour, border_colour, text_colour, last_of_run,
                         first_of_run, d, w, cell));
        ++direct_draws_;
        return drawn;
      }
    }
    f = Finish(px, shadow_colour, border_colour, text_colour, last_of_run, first_of_run, d, w, Wc, Hc);
  }
  if (!f->usable) return reference();
  const TRect r = Bounds(cell.Left + f->rect.Left, cell.Top + f->rect.Top, f->rect.Width(), f->rect.Height());
  if (!clear_at(r)) return reference();
  uint8_t* cbase = colour.Lock(0, 0);
  uint8_t* mbase = mask.Lock(0, 0);
  const ptrdiff_t cstride = colour.Stride(), mstride = mask.Stride();
  const int rw = r.Width(), rh = r.Height();
  for (int y = 0; y < rh; ++y) {
    uint32_t* crow = reinterpret_cast<uint32_t*>(cbase + (r.Top + y) * cstride) + r.Left;
    uint8_t* mrow = mbase + (r.Top + y) * mstride + r.Left;
    const uint32_t* fc = &f->colour[static_cast<size_t>(y) * rw];
    const uint8_t* fm = &f->mask[static_cast<size_t>(y) * rw];
    std::memcpy(mrow, fm, static_cast<size_t>(rw));  // the mask under it is clear
    int x = 0;
#if defined(__SSE2__)
    // Four pixels at a time: the cell's colour where its mask is set, the surface's elsewhere.
    const __m128i zero = _mm_setzero_si128();
    for (; x + 4 <= rw; x += 4) {
      uint32_t four;
      std::memcpy(&four, fm + x, 4);
      const __m128i keep = _mm_cmpeq_epi32(
          _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(four)), zero), zero), zero);
      const __m128i dst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(crow + x));
      const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fc + x));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(crow + x), _mm_or_si128(_mm_and_si128(keep, dst), _mm_andnot_si128(keep, src)));
    }
#endif
    for (; x < rw; ++x) crow[x] = fm[x] ? fc[x] : crow[x];
  }
  colour.Unlock();
  mask.Unlock();
  ++finished_copies_;
  return r;
}

// The cell drawn at `drawn` (a 32-bit colour and 8-bit mask pair) as a finished cell relative
// to `cell`; the colours where the mask stays clear are whatever lay there (never copied in).
TFontPixel::FinishedCell TFontPixelManager::Taken(TCustomDIBX& colour, TCustomDIBX& mask, const TRect& drawn,
                                                   uint32_t shadow_colour, uint32_t border_colour, uint32_t text_colour, bool last_of_run, bool first_of_run, int32_t d,
                                                   int32_t w, const TRect& cell) {
  TFontPixel::FinishedCell e{d, w, cell.Width(), cell.Height(), shadow_colour, border_colour, text_colour, last_of_run,
                             first_of_run, true, Bounds(drawn.Left - cell.Left, drawn.Top - cell.Top, drawn.Width(),
                             drawn.Height()), {}, {}};
  const size_t n = static_cast<size_t>(drawn.Width()) * drawn.Height();
  // Appended row by row: sized and zeroed first, every byte would be written twice.
  e.colour.reserve(n);
  e.mask.reserve(n);
  const uint8_t* cbase = colour.Lock(0, 0);
  const uint8_t* mbase = mask.Lock(0, 0);
  const size_t rw = static_cast<size_t>(drawn.Width());
  const ptrdiff_t cstride = colour.Stride(), mstride = mask.Stride();
  for (int y = 0; y < drawn.Height(); ++y) {
    const auto* crow = reinterpret_cast<const uint32_t*>(cbase + (drawn.Top + y) * cstride) + drawn.Left;
    const uint8_t* mrow = mbase + (drawn.Top + y) * mstride + drawn.Left;
    e.colour.insert(e.colour.end(), crow, crow + rw);
    e.mask.insert(e.mask.end(), mrow, mrow + rw);
  }
  colour.Unlock();
  mask.Unlock();
  return e;
}

TFontPixel::FinishedCell* TFontPixelManager::Keep(const TFontPixel& px, TFontPixel::FinishedCell&& e) {
  if (px.Finished.size() < kFinishedVariants) {
    px.Finished.push_back(std::move(e));
    return &px.Finished.back();
  }
  TFontPixel::FinishedCell& slot = px.Finished[px.FinishedNext];
  px.FinishedNext = (px.FinishedNext + 1) % kFinishedVariants;
  slot = std::move(e);
  return &slot;
}

TFontPixel::FinishedCell* TFontPixelManager::Finish(const TFontPixel& px, uint32_t shadow_colour,
                                                    uint32_t border_colour, uint32_t text_colour,
                                                    bool last_of_run, bool first_of_run, int32_t d, int32_t w,
                                                    int32_t Wc, int32_t Hc) {
  TFontPixel::FinishedCell e{d, w, Wc, Hc, shadow_colour, border_colour, text_colour, last_of_run, first_of_run,
                             false, TRect{}, {}, {}};
  // Room around the cell for the glyph box, the spread and the bands; a cell reaching beyond it
  // is not kept.
  const int64_t ox = 2 * int64_t(w) + d + 16;
  const int64_t oy = ox + std::abs(int64_t(px.StrikePosition)) + px.StrikeThickness + px.UnderlineThickness;
  const int64_t sw = 2 * ox + Wc + px.OffsetX + px.Width + px.Size;
  const int64_t sh = 2 * oy + Hc + px.OffsetY + px.Height;
  // The scratch pair is kept clear between uses: only what the last cell drew is wiped.
  thread_local TDIBX scolour, smask;
  if (sw * sh <= (int64_t(1) << 20)) {
    if (scolour.Width() < sw || scolour.Height() < sh) {
      scolour.SetSize(static_cast<int>(std::max<int64_t>(sw, scolour.Width())),
                      static_cast<int>(std::max<int64_t>(sh, scolour.Height())), 32);
      smask.SetSize(scolour.Width(), scolour.Height(), 8);
      scolour.Clear(0);
      smask.Clear(0);
    }
    const TRect at = Bounds(static_cast<int>(ox), static_cast<int>(oy), Wc, Hc);
    const TRect drawn = DrawPixelReference(px, scolour, smask, shadow_colour, border_colour, text_colour, last_of_run,
                                           first_of_run, d, w, at);
    if (!drawn.Empty() && Inside(drawn, Bounds(0, 0, scolour.Width(), scolour.Height())))
      e = Taken(scolour, smask, drawn, shadow_colour, border_colour, text_colour, last_of_run, first_of_run, d, w,
                at);
    const TRect dirty = Rect(std::max(drawn.Left, 0), std::max(drawn.Top, 0), std::min(drawn.Right, scolour.Width()),
                             std::min(drawn.Bottom, scolour.Height()));
    if (!dirty.Empty()) {
      uint8_t* cb = scolour.Lock(0, 0);
      uint8_t* mb = smask.Lock(0, 0);
      for (int y = dirty.Top; y < dirty.Bottom; ++y) {
        std::memset(cb + y * scolour.Stride() + 4 * dirty.Left, 0, 4 * static_cast<size_t>(dirty.Width()));
        std::memset(mb + y * smask.Stride() + dirty.Left, 0, static_cast<size_t>(dirty.Width()));
      }
      scolour.Unlock();
      smask.Unlock();
    }
  }
  return Keep(px, std::move(e));
}

TFontPixelManager& FontPixels() {
  return *Session()
              .FontPixels
              .Ensure([] {
                auto parts = std::make_unique<TFontPixelParts>();
                if (Trace().Active()) Trace().Write("TFontPixelManager.Create");
                parts->Rasteriser = platform::CreateGlyphRasteriser();
                parts->Manager = std::make_unique<TFontPixelManager>(*parts->Rasteriser);
                if (Trace().Active()) Trace().Write("TFontPixelManager.Create.done");
                return parts.release();
              })
              .Manager;
}

void FreeFontPixels() { Session().FontPixels.Reset(); }

}  // namespace vell
