#include "player/text/fontspread.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__)
#define VELL_SPREAD_X86 1
#include <immintrin.h>
#endif

namespace vell {

#ifdef VELL_SPREAD_X86
namespace {

namespace sse2 {
using V = __m128i;
constexpr int kLanes = 8;
inline V Set16(int v) { return _mm_set1_epi16(static_cast<int16_t>(v)); }
inline V Add(V a, V b) { return _mm_add_epi16(a, b); }
inline V Sub(V a, V b) { return _mm_sub_epi16(a, b); }
inline V Mul(V a, V b) { return _mm_mullo_epi16(a, b); }
inline V Srl(V a, int n) { return _mm_srli_epi16(a, n); }
inline V Max(V a, V b) { return _mm_max_epi16(a, b); }
inline V Blend(V old, V now, V on) { return _mm_or_si128(_mm_and_si128(on, now), _mm_andnot_si128(on, old)); }
inline bool IsZero(V a) { return _mm_movemask_epi8(_mm_cmpeq_epi8(a, _mm_setzero_si128())) == 0xFFFF; }
inline V LoadK(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
inline V Lanes(uint32_t bits) {
  const V each = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
  return _mm_cmpeq_epi16(_mm_and_si128(Set16(static_cast<int>(bits)), each), each);
}
// n / d truncated for n <= 65025, 1 <= d <= 255 and n / d <= 255 (other lanes are thrown away):
// n times the reciprocal, refined by one Newton step, is within 2e-4 of n / d, and a quotient
// that is not whole lies at least 1 / d below the next whole one, so adding 1/512 before
// truncating gives n / d exactly (checked for every n and d on this path's processors).
inline __m128 Quotient(__m128 n, __m128 d) {
  const __m128 x0 = _mm_rcp_ps(d);
  const __m128 x1 = _mm_mul_ps(x0, _mm_sub_ps(_mm_set1_ps(2.0f), _mm_mul_ps(d, x0)));
  return _mm_add_ps(_mm_mul_ps(n, x1), _mm_set1_ps(1.0f / 512));
}
inline V DivS(V n, V d) {
  const V z = _mm_setzero_si128();
  const __m128i lo = _mm_cvttps_epi32(
      Quotient(_mm_cvtepi32_ps(_mm_unpacklo_epi16(n, z)), _mm_cvtepi32_ps(_mm_unpacklo_epi16(d, z))));
  const __m128i hi = _mm_cvttps_epi32(
      Quotient(_mm_cvtepi32_ps(_mm_unpackhi_epi16(n, z)), _mm_cvtepi32_ps(_mm_unpackhi_epi16(d, z))));
  return _mm_packs_epi32(lo, hi);
}
inline V LoadMask(const uint8_t* p) { return LoadK(p); }
inline void StoreMask(uint8_t* p, V m) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(m, m)); }
inline void LoadPlanes(const uint32_t* px, V& r, V& g, V& b) {
  const V p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
  const V p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 4));
  const V ff = _mm_set1_epi32(255);
  b = _mm_packs_epi32(_mm_and_si128(p0, ff), _mm_and_si128(p1, ff));
  g = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 8), ff), _mm_and_si128(_mm_srli_epi32(p1, 8), ff));
  r = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 16), ff), _mm_and_si128(_mm_srli_epi32(p1, 16), ff));
}
inline void StorePlanes(uint32_t* px, V r, V g, V b) {
  const V gb = _mm_or_si128(_mm_slli_epi16(g, 8), b);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(px), _mm_unpacklo_epi16(gb, r));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(px + 4), _mm_unpackhi_epi16(gb, r));
}
#include "player/text/fontspread_kernel.inc"
}  // namespace sse2

// Every function of this namespace is compiled for AVX2 (called only where the processor has it).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace avx2 {
using V = __m256i;
constexpr int kLanes = 16;
inline V Set16(int v) { return _mm256_set1_epi16(static_cast<int16_t>(v)); }
inline V Add(V a, V b) { return _mm256_add_epi16(a, b); }
inline V Sub(V a, V b) { return _mm256_sub_epi16(a, b); }
inline V Mul(V a, V b) { return _mm256_mullo_epi16(a, b); }
inline V Srl(V a, int n) { return _mm256_srli_epi16(a, n); }
inline V Max(V a, V b) { return _mm256_max_epi16(a, b); }
inline V Blend(V old, V now, V on) { return _mm256_blendv_epi8(old, now, on); }
inline bool IsZero(V a) { return _mm256_testz_si256(a, a) != 0; }
inline V LoadK(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
inline V Lanes(uint32_t bits) {
  const V each = _mm256_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384,
                                    static_cast<int16_t>(0x8000));
  return _mm256_cmpeq_epi16(_mm256_and_si256(Set16(static_cast<int>(bits)), each), each);
}
// As the SSE2 one. Unpacking and packing both work within 128-bit halves, so the lanes come
// back in order.
inline __m256 Quotient(__m256 n, __m256 d) {
  const __m256 x0 = _mm256_rcp_ps(d);
  const __m256 x1 = _mm256_mul_ps(x0, _mm256_sub_ps(_mm256_set1_ps(2.0f), _mm256_mul_ps(d, x0)));
  return _mm256_add_ps(_mm256_mul_ps(n, x1), _mm256_set1_ps(1.0f / 512));
}
inline V DivS(V n, V d) {
  const V z = _mm256_setzero_si256();
  const V lo = _mm256_cvttps_epi32(
      Quotient(_mm256_cvtepi32_ps(_mm256_unpacklo_epi16(n, z)), _mm256_cvtepi32_ps(_mm256_unpacklo_epi16(d, z))));
  const V hi = _mm256_cvttps_epi32(
      Quotient(_mm256_cvtepi32_ps(_mm256_unpackhi_epi16(n, z)), _mm256_cvtepi32_ps(_mm256_unpackhi_epi16(d, z))));
  return _mm256_packs_epi32(lo, hi);
}
inline V LoadMask(const uint8_t* p) { return LoadK(p); }
inline void StoreMask(uint8_t* p, V m) {
  const V packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(m, m), 0xD8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
}
inline void LoadPlanes(const uint32_t* px, V& r, V& g, V& b) {
  const V p0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px));
  const V p1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + 8));
  const V ff = _mm256_set1_epi32(255);
  auto pack = [&](V a, V c) { return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, c), 0xD8); };
  b = pack(_mm256_and_si256(p0, ff), _mm256_and_si256(p1, ff));
  g = pack(_mm256_and_si256(_mm256_srli_epi32(p0, 8), ff), _mm256_and_si256(_mm256_srli_epi32(p1, 8), ff));
  r = pack(_mm256_and_si256(_mm256_srli_epi32(p0, 16), ff), _mm256_and_si256(_mm256_srli_epi32(p1, 16), ff));
}
inline void StorePlanes(uint32_t* px, V r, V g, V b) {
  const V gb = _mm256_or_si256(_mm256_slli_epi16(g, 8), b);
  const V lo = _mm256_unpacklo_epi16(gb, r), hi = _mm256_unpackhi_epi16(gb, r);  // pixels 0-3, 8-11 | 4-7, 12-15
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(px), _mm256_permute2x128_si256(lo, hi, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(px + 8), _mm256_permute2x128_si256(lo, hi, 0x31));
}
#include "player/text/fontspread_kernel.inc"

// The steps of the sixteen targets from u0: at[k] = the step's offset + u0 and bits[k] = its
// counting targets among them, for the steps with some, in order; eight steps a round, packed by
// a permutation looked up from which of them count. at and bits hold 8 entries past the count;
// the step arrays are readable 8 entries past n.
int GatherSteps(const int32_t* step_at, const uint64_t* step_lanes, int n, uint64_t mixed, int u0, int32_t* at,
                uint32_t* bits) {
  static const auto kPack = [] {
    std::array<uint64_t, 256> t{};
    for (int m = 0; m < 256; ++m) {
      uint64_t idx = 0;
      int k = 0;
      for (int j = 0; j < 8; ++j)
        if (m >> j & 1) idx |= uint64_t(j) << (8 * k++);
      t[m] = idx;
    }
    return t;
  }();
  const __m256i keep = _mm256_set1_epi64x(static_cast<long long>(mixed));
  const __m128i shift = _mm_cvtsi32_si128(u0);
  const __m256i low16 = _mm256_set1_epi64x(0xFFFF);
  const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  const __m256i base = _mm256_set1_epi32(u0);
  int count = 0;
  for (int i = 0; i < n; i += 8) {
    const __m256i l0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(step_lanes + i));
    const __m256i l1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(step_lanes + i + 4));
    const __m256i b0 = _mm256_and_si256(_mm256_srl_epi64(_mm256_and_si256(l0, keep), shift), low16);
    const __m256i b1 = _mm256_and_si256(_mm256_srl_epi64(_mm256_and_si256(l1, keep), shift), low16);
    const __m256i b = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(b0, evens),
                                         _mm256_permutevar8x32_epi32(b1, evens), 0xF0);
    const __m256i o = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(step_at + i)), base);
    unsigned m = ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(b, _mm256_setzero_si256())))) & 255;
    if (n - i < 8) m &= (1u << (n - i)) - 1;
    const __m256i perm = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(kPack[m])));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bits + count), _mm256_permutevar8x32_epi32(b, perm));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + count), _mm256_permutevar8x32_epi32(o, perm));
    count += __builtin_popcount(m);
  }
  return count;
}

// A row's results for targets 0 .. n8 - 1 (n8 a multiple of 8 that the row holds): the targets in
// `active` take cout/mout where `mixed` (colour 0 without `colour`), c and 255 elsewhere; the
// rest keep what they hold. cout/mout are read only in blocks of 8 with a lane in `mixed`, which
// lie in a vector of 16 lanes that was worked out.
void WriteRow(uint32_t* crow, uint8_t* mrow, const uint32_t* cout, const uint8_t* mout, uint64_t active, uint64_t mixed,
              uint32_t c, bool colour, int n8) {
  const __m256i each32 = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  const __m128i each8 = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i cv = _mm256_set1_epi32(static_cast<int>(c));
  for (int u = 0; u < n8; u += 8) {
    const int a = static_cast<int>(active >> u & 255), x = static_cast<int>(mixed >> u & 255);
    if (!a) continue;
    const __m256i on = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(a), each32), each32);
    const __m256i mix = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(x), each32), each32);
    __m256i now = cv;
    __m128i mnow = _mm_set1_epi8(-1);
    if (x) {  // these eight lie in a vector of lanes that was worked out
      const __m256i got = colour ? _mm256_load_si256(reinterpret_cast<const __m256i*>(cout + u)) : _mm256_setzero_si256();
      now = _mm256_blendv_epi8(cv, got, mix);
      const __m128i mix8 = _mm_cmpeq_epi8(_mm_and_si128(_mm_set1_epi8(static_cast<char>(x)), each8), each8);
      mnow = _mm_blendv_epi8(mnow, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(mout + u)), mix8);
    }
    __m256i* cp = reinterpret_cast<__m256i*>(crow + u);
    _mm256_storeu_si256(cp, _mm256_blendv_epi8(_mm256_loadu_si256(cp), now, on));
    const __m128i on8 = _mm_cmpeq_epi8(_mm_and_si128(_mm_set1_epi8(static_cast<char>(a)), each8), each8);
    __m128i* mp = reinterpret_cast<__m128i*>(mrow + u);
    _mm_storel_epi64(mp, _mm_blendv_epi8(_mm_loadl_epi64(mp), mnow, on8));
  }
}
// Eight pixels of a body row at a time; the row's tail is left to the caller.
int BodyRow(const uint8_t* k, int bw, uint32_t* crow, uint8_t* mrow, const uint32_t* of) {
  int x = 0;
  for (; x + 8 <= bw; x += 8) {
    const __m128i k8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k + x));
    const __m256i k32 = _mm256_cvtepu8_epi32(k8);
    const __m256i ink = _mm256_xor_si256(_mm256_cmpeq_epi32(k32, _mm256_setzero_si256()), _mm256_set1_epi32(-1));
    const __m256i now = _mm256_i32gather_epi32(reinterpret_cast<const int*>(of), k32, 4);
    __m256i* cp = reinterpret_cast<__m256i*>(crow + x);
    _mm256_storeu_si256(cp, _mm256_blendv_epi8(_mm256_loadu_si256(cp), now, ink));
    const __m128i ink8 = _mm_xor_si128(_mm_cmpeq_epi8(k8, _mm_setzero_si128()), _mm_set1_epi8(-1));
    __m128i* mp = reinterpret_cast<__m128i*>(mrow + x);
    _mm_storel_epi64(mp, _mm_or_si128(_mm_loadl_epi64(mp), ink8));
  }
  return x;
}
}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

}  // namespace
#endif

void DrawBody(int level, const uint8_t* coverage, int bw, int bh, uint8_t* colour, ptrdiff_t cstride, uint8_t* mask,
              ptrdiff_t mstride, const uint32_t* of) {
  for (int y = 0; y < bh; ++y) {
    uint32_t* crow = reinterpret_cast<uint32_t*>(colour + y * cstride);
    uint8_t* mrow = mask + y * mstride;
    const uint8_t* krow = coverage + static_cast<size_t>(y) * bw;
    int x = 0;
#ifdef VELL_SPREAD_X86
    if (level >= 2) x = avx2::BodyRow(krow, bw, crow, mrow, of);
#else
    (void)level;
#endif
    // Without branches (by masks: the compiler made a branch of the selections): coverage
    // levels follow no pattern a branch predictor could learn.
    for (; x < bw; ++x) {
      const uint32_t k = krow[x];
      const uint32_t ink = 0u - (k != 0);
      mrow[x] = static_cast<uint8_t>(mrow[x] | ink);
      crow[x] = (crow[x] & ~ink) | (of[k] & ink);
    }
  }
}

void LaneSpread::Build(const uint8_t* coverage, int bw, int bh, int w) {
  bw_ = bw, bh_ = bh, w_ = w, tw_ = bw + 2 * w, th_ = bh + 2 * w;
  const int span = 2 * w + 1, span2 = 2 * w;
  // A vector reads up to 16 bytes from column u0 + j <= 56 + 8 of a padded row; columns past
  // the row's coverage stay blank.
  pitch_ = 96;
  padded_.assign(static_cast<size_t>(bh) * pitch_ + 32, 0);
  // Per source row: full sources (full) and nonzero ones (any), bit x for column x.
  full_.resize(bh);
  any_.resize(bh);
  wide_.resize(bh);
  uint64_t* full = full_.data();
  uint64_t* any = any_.data();
  uint64_t* wide = wide_.data();
  // All rows copied before any is read back: a vector read of a row just written in pieces
  // waits for the pieces to reach the cache.
  for (int y = 0; y < bh; ++y)
    std::memcpy(padded_.data() + static_cast<size_t>(y) * pitch_ + span2, coverage + static_cast<size_t>(y) * bw,
                static_cast<size_t>(bw));
  for (int y = 0; y < bh; ++y) {
    const uint8_t* row = padded_.data() + static_cast<size_t>(y) * pitch_ + span2;
    uint64_t f = 0, a = 0;
#ifdef VELL_SPREAD_X86
    // The padding past the row is blank, so whole blocks of 16 can be read.
    for (int x = 0; x < bw; x += 16) {
      const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
      f |= uint64_t(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(k, _mm_set1_epi8(-1))))) << x;
      a |= uint64_t(static_cast<uint16_t>(~_mm_movemask_epi8(_mm_cmpeq_epi8(k, _mm_setzero_si128())))) << x;
    }
#else
    for (int x = 0; x < bw; ++x) {
      f |= uint64_t(row[x] == 255) << x;
      a |= uint64_t(row[x] != 0) << x;
    }
#endif
    full[y] = f, any[y] = a;
    uint64_t spread = 0;  // the targets with a full source of this row in reach
    for (int sh = 0; sh <= span2; ++sh) spread |= f << sh;
    wide[y] = spread;
  }
  const uint64_t box = tw_ == 64 ? ~uint64_t(0) : (uint64_t(1) << tw_) - 1;
  for (auto* v : {&hasfull_, &own_, &det_, &counted_}) v->assign(th_, 0);
  begin_.resize(th_);
  end_.resize(th_);
  step_at_.resize(static_cast<size_t>(th_) * span * span + 8);
  step_lanes_.resize(step_at_.size());
  int32_t* step_at = step_at_.data();
  uint64_t* step_lanes = step_lanes_.data();
  const int32_t pitch = static_cast<int32_t>(pitch_);  // locals: the steps written could alias members
  int32_t n = 0;
  // Target u of a row meets column x of a source row at window column j = x - u + 2w, so the
  // targets over a row's sources at window column j are the row's bits shifted up by 2w - j.
  // A row's steps are found last first. They are laid backwards from the end of a block as
  // large as the row's window positions, so they come out in scan order where the block ends;
  // its start stays unused (laid in a local array and copied, the copy waited on the stores).
  for (int v = 0; v < th_; ++v) {
    int positions = 0;
    for (int i = 0; i < span; ++i) {
      const int y = v - span2 + i;
      if (y >= 0 && y < bh && (full[y] | any[y])) positions += i == w ? span - 1 : span;
    }
    int at_later = n + positions;
    uint64_t nofull = ~uint64_t(0), det = 0, counted = 0;
    // Backwards through the window: a partial source counts for the targets with no full one
    // after it (their own source left out).
    for (int i = span - 1; i >= 0; --i) {
      const int y = v - span2 + i;
      if (y < 0 || y >= bh) continue;
      const uint64_t f = full[y], p = any[y] & ~f;
      if (!(f | p)) continue;
      const int32_t at = y * pitch + span2;
      det |= wide[y];
      // Window column j = 2w - sh: the row's bits shifted by sh. In the targets' own row the
      // column of their own source (sh = w) is left out.
      auto step = [&](int sh) {
        const uint64_t counts = (p << sh) & nofull;
        step_at[at_later - 1] = at - sh, step_lanes[at_later - 1] = counts;
        at_later -= counts != 0;
        counted |= counts;
        nofull &= ~(f << sh);
      };
      if (i != w) {
        for (int sh = 0; sh <= span2; ++sh) step(sh);
      } else {
        for (int sh = 0; sh < w; ++sh) step(sh);
        for (int sh = w + 1; sh <= span2; ++sh) step(sh);
      }
    }
    begin_[v] = at_later;
    end_[v] = n + positions;
    n += positions;
    hasfull_[v] = ~nofull & box;
    det_[v] = det & box;
    counted_[v] = counted;
    const int cy = v - w;
    if (cy >= 0 && cy < bh) own_[v] = any[cy] << w;
  }
}

void LaneSpread::Draw(int level, uint8_t* cbase, ptrdiff_t cstride, uint8_t* mbase, ptrdiff_t mstride, int bx,
                      int by, int room, uint32_t c, bool shadow_pass, int d) const {
#ifdef VELL_SPREAD_X86
  const int lanes = level >= 2 ? 16 : 8;
  const bool black = c == 0;
  for (int v = 0; v < th_; ++v) {
    uint64_t skip = own_[v];
    if (shadow_pass) {
      const int vb = v + d;  // the border pass's row over this one
      skip = vb < th_ && d < 64 ? (own_[vb] | det_[vb]) >> d : 0;
    }
    const uint64_t hasfull = hasfull_[v];
    // In black, c over a full source stays black and opaque whatever partial sources follow.
    const uint64_t active = (hasfull | (black ? counted_[v] & ~hasfull : counted_[v])) & ~skip;
    if (!active) continue;
    const uint64_t mixed = (black ? counted_[v] & ~hasfull : counted_[v]) & active;
    uint32_t* crow = reinterpret_cast<uint32_t*>(cbase + (by + v) * cstride) + bx;
    uint8_t* mrow = mbase + (by + v) * mstride + bx;
    alignas(32) uint32_t cout[64];
    alignas(32) uint8_t mout[64];
    bool colour = true;
    if (mixed) {
      if (black) {
        // Black over black stays black, and the first source over a clear mask sets the colour
        // outright (to black): only the mask changes unless some target has colour under a mask.
        uint32_t under = 0;
        for (uint64_t l = mixed; l; l &= l - 1) {
          const int u = __builtin_ctzll(l);
          if (mrow[u]) under |= crow[u] & 0xFFFFFF;
        }
        colour = under != 0;
      }
      const int n = 64 - __builtin_clzll(active);
      const int whole = (n + lanes - 1) & -lanes;  // what the vectors read (lanes: 8 or 16)
      const uint32_t* cin = crow;
      const uint8_t* min = mrow;
      alignas(32) uint32_t ccopy[64];
      alignas(32) uint8_t mcopy[64];
      if (whole > room) {  // the row ends before the last vector does
        std::memcpy(ccopy, crow, sizeof(uint32_t) * n);
        std::memcpy(mcopy, mrow, static_cast<size_t>(n));
        std::memset(ccopy + n, 0, sizeof(uint32_t) * (whole - n));
        std::memset(mcopy + n, 0, static_cast<size_t>(whole - n));
        cin = ccopy, min = mcopy;
      }
      const int32_t* step_at = step_at_.data() + begin_[v];
      const uint64_t* step_lanes = step_lanes_.data() + begin_[v];
      const int nsteps = end_[v] - begin_[v];
      // The vectors with a counting target (the others are set outright alone), each with the
      // steps that change it, gathered without branches: which steps leave a vector alone
      // follows no pattern.
      const uint32_t group_bits = (uint32_t(1) << lanes) - 1;  // lanes <= 16
      const uint8_t* cov = padded_.data();
      for (int u0 = 0; u0 < n; u0 += lanes) {
        if (!(mixed >> u0 & group_bits)) continue;
        alignas(32) int32_t at[kMaxSteps + 8];
        alignas(32) uint32_t bits[kMaxSteps + 8];
        if (level >= 2) {
          const int count = avx2::GatherSteps(step_at, step_lanes, nsteps, mixed, u0, at, bits);
          avx2::Group(cin, min, cout, mout, u0, hasfull, at, bits, count, cov, c, colour);
        } else {
          int count = 0;
          for (int i = 0; i < nsteps; ++i) {
            const uint32_t b = static_cast<uint32_t>((step_lanes[i] & mixed) >> u0) & group_bits;
            at[count] = step_at[i] + u0, bits[count] = b, count += b != 0;
          }
          sse2::Group(cin, min, cout, mout, u0, hasfull, at, bits, count, cov, c, colour);
        }
      }
    }
    const int n8 = (64 - __builtin_clzll(active) + 7) / 8 * 8;
    if (level >= 2 && n8 <= room) {
      avx2::WriteRow(crow, mrow, cout, mout, active, mixed, c, colour, n8);
      continue;
    }
    for (uint64_t l = active; l; l &= l - 1) {
      const int u = __builtin_ctzll(l);
      if (mixed >> u & 1) {
        crow[u] = colour ? cout[u] : 0;
        mrow[u] = mout[u];
      } else {
        crow[u] = c;
        mrow[u] = 255;
      }
    }
  }
#else
  (void)level, (void)cbase, (void)cstride, (void)mbase, (void)mstride, (void)bx, (void)by, (void)room, (void)c;
  (void)shadow_pass, (void)d;
#endif
}

}  // namespace vell
