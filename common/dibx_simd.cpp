// Vector blending paths (SSE2 on every x86-64, AVX2 when the processor has it) and the choice
// between them and the per-pixel reference path. Other architectures use the reference path.
#include <atomic>
#include <vector>

#include "common/dibx.h"
#include "common/dibx_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#define VELL_DIBX_X86 1
#include <immintrin.h>
#endif

namespace vell {
namespace dibx {

namespace {
// Holds the requested path as a DibxPath value. Relaxed order suffices because each BlendRow call
// reads it afresh through ActiveLevel.
std::atomic<int> g_path{int(DibxPath::Auto)};

int CpuLevel() {
#ifdef VELL_DIBX_X86
  // The processor is probed once, on first use. Static local initialisation is thread-safe, so
  // concurrent first calls still probe only once.
  static const int level = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return 2;
    if (__builtin_cpu_supports("sse2")) return 1;
    return 0;
  }();
  return level;
#else
  return 0;
#endif
}
}  // namespace

int ActiveLevel() {
  const int cpu = CpuLevel();
  // A forced SSE2 setting falls back to reference on a processor without SSE2. Avx2 and Auto both
  // yield the best level the processor has, so asking for AVX2 on an SSE2-only processor gives
  // SSE2.
  switch (DibxPath(g_path.load(std::memory_order_relaxed))) {
    case DibxPath::Reference: return 0;
    case DibxPath::Sse2: return cpu >= 1 ? 1 : 0;
    case DibxPath::Avx2:
    case DibxPath::Auto: return cpu;
  }
  return 0;
}

#ifdef VELL_DIBX_X86
namespace sse2 {
// The kernels include file is compiled once per namespace against these same-named wrappers. V,
// kBytes and the helpers decide which instruction set it uses.
#define VELL_SIMD __attribute__((target("sse2")))
using V = __m128i;
constexpr int kBytes = 16;
static inline VELL_SIMD V Load(const void* p) { return _mm_loadu_si128(static_cast<const V*>(p)); }
static inline VELL_SIMD void Store(void* p, V v) { _mm_storeu_si128(static_cast<V*>(p), v); }
static inline VELL_SIMD V Zero() { return _mm_setzero_si128(); }
static inline VELL_SIMD V Set1_16(int16_t v) { return _mm_set1_epi16(v); }
static inline VELL_SIMD V Set1_32(uint32_t v) { return _mm_set1_epi32(int(v)); }
static inline VELL_SIMD V Mullo16(V a, V b) { return _mm_mullo_epi16(a, b); }
static inline VELL_SIMD V Add16(V a, V b) { return _mm_add_epi16(a, b); }
static inline VELL_SIMD V Sub16(V a, V b) { return _mm_sub_epi16(a, b); }
static inline VELL_SIMD V Min16(V a, V b) { return _mm_min_epi16(a, b); }
static inline VELL_SIMD V Subs16(V a, V b) { return _mm_subs_epu16(a, b); }
static inline VELL_SIMD V Adds8(V a, V b) { return _mm_adds_epu8(a, b); }
static inline VELL_SIMD V Subs8(V a, V b) { return _mm_subs_epu8(a, b); }
static inline VELL_SIMD V And(V a, V b) { return _mm_and_si128(a, b); }
static inline VELL_SIMD V Or(V a, V b) { return _mm_or_si128(a, b); }
static inline VELL_SIMD V Andnot(V a, V b) { return _mm_andnot_si128(a, b); }
static inline VELL_SIMD V Cmpeq16(V a, V b) { return _mm_cmpeq_epi16(a, b); }
static inline VELL_SIMD V Cmpeq32(V a, V b) { return _mm_cmpeq_epi32(a, b); }
#define Srli16(a, n) _mm_srli_epi16(a, n)
#define Slli16(a, n) _mm_slli_epi16(a, n)
#define Srli32(a, n) _mm_srli_epi32(a, n)
#define Slli32(a, n) _mm_slli_epi32(a, n)
// Widens four mask bytes to four 32-bit lanes, one per 32-bit pixel in the vector.
static inline VELL_SIMD V LoadMask32(const uint8_t* m) {
  uint32_t t;
  std::memcpy(&t, m, 4);
  const V z = Zero();
  return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(t)), z), z);
}
// Widens eight mask bytes to eight 16-bit lanes, one per 15- or 16-bit pixel.
static inline VELL_SIMD V LoadMask16(const uint8_t* m) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const V*>(m)), Zero());
}
#include "common/dibx_simd_kernels.inc"
#undef Srli16
#undef Slli16
#undef Srli32
#undef Slli32
#undef VELL_SIMD
}  // namespace sse2

// Every function here carries the target attribute (both compilers honour it per function),
// so the file builds for the baseline processor and AVX2 code runs only when chosen.
namespace avx2 {
// The interface matches the SSE2 block but with 256-bit vectors, so each kernel step covers twice
// as many pixels.
#define VELL_SIMD __attribute__((target("avx2")))
using V = __m256i;
constexpr int kBytes = 32;
static inline VELL_SIMD V Load(const void* p) { return _mm256_loadu_si256(static_cast<const V*>(p)); }
static inline VELL_SIMD void Store(void* p, V v) { _mm256_storeu_si256(static_cast<V*>(p), v); }
static inline VELL_SIMD V Zero() { return _mm256_setzero_si256(); }
static inline VELL_SIMD V Set1_16(int16_t v) { return _mm256_set1_epi16(v); }
static inline VELL_SIMD V Set1_32(uint32_t v) { return _mm256_set1_epi32(int(v)); }
static inline VELL_SIMD V Mullo16(V a, V b) { return _mm256_mullo_epi16(a, b); }
static inline VELL_SIMD V Add16(V a, V b) { return _mm256_add_epi16(a, b); }
static inline VELL_SIMD V Sub16(V a, V b) { return _mm256_sub_epi16(a, b); }
static inline VELL_SIMD V Min16(V a, V b) { return _mm256_min_epi16(a, b); }
static inline VELL_SIMD V Subs16(V a, V b) { return _mm256_subs_epu16(a, b); }
static inline VELL_SIMD V Adds8(V a, V b) { return _mm256_adds_epu8(a, b); }
static inline VELL_SIMD V Subs8(V a, V b) { return _mm256_subs_epu8(a, b); }
static inline VELL_SIMD V And(V a, V b) { return _mm256_and_si256(a, b); }
static inline VELL_SIMD V Or(V a, V b) { return _mm256_or_si256(a, b); }
static inline VELL_SIMD V Andnot(V a, V b) { return _mm256_andnot_si256(a, b); }
static inline VELL_SIMD V Cmpeq16(V a, V b) { return _mm256_cmpeq_epi16(a, b); }
static inline VELL_SIMD V Cmpeq32(V a, V b) { return _mm256_cmpeq_epi32(a, b); }
#define Srli16(a, n) _mm256_srli_epi16(a, n)
#define Slli16(a, n) _mm256_slli_epi16(a, n)
#define Srli32(a, n) _mm256_srli_epi32(a, n)
#define Slli32(a, n) _mm256_slli_epi32(a, n)
// Widens eight mask bytes to eight 32-bit lanes.
static inline VELL_SIMD V LoadMask32(const uint8_t* m) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(m)));
}
// Widens sixteen mask bytes to sixteen 16-bit lanes.
static inline VELL_SIMD V LoadMask16(const uint8_t* m) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m)));
}
#include "common/dibx_simd_kernels.inc"
#undef Srli16
#undef Slli16
#undef Srli32
#undef Slli32
#undef VELL_SIMD
}  // namespace avx2
#endif  // VELL_DIBX_X86

bool FastRow(int level, const Format& f, const RowParams& p, uint8_t* d, const uint8_t* s,
             const uint8_t* m, int n) {
#ifdef VELL_DIBX_X86
  // An empty row counts as handled when a vector level is active. At level 0 the false answer
  // sends the caller to RefRow.
  if (level <= 0 || n <= 0) return level > 0;
  // An unkeyed copy is a plain byte move for any whole-byte format, 24-bit included. memmove also
  // tolerates overlapping ranges.
  if (p.op == Op::Copy && !p.keyed && f.bytes > 0) {
    std::memmove(d, s, size_t(n) * size_t(f.bytes));
    return true;
  }
  // An 8-bit fill is one byte per pixel, so memset does it.
  if (p.op == Op::Fill && f.bytes == 1) {
    std::memset(d, int(p.v & 0xFF), size_t(n));
    return true;
  }
  // Only 15-, 16- and 32-bit pixels have vector kernels. Other blends return false and go to the
  // reference path.
  if (f.bits != 32 && f.bits != 16 && f.bits != 15) return false;
  // Row returns how many leading pixels it handled. The remaining pixels, from done to n, are
  // finished below.
  const int done = level >= 2 ? avx2::Row(f, p, d, s, m, n) : sse2::Row(f, p, d, s, m, n);
  // The tail goes through the formulas one pixel at a time. A masked copy of 32-bit pixels (a
  // glyph cell's rows are rarely whole vectors) computes them in place: red and blue in one
  // multiply, each channel ((255 - m) d + m s) >> 8 as the formula has it, the fourth byte 0.
  const int bytes = f.bytes;
  if (f.bits == 32 && p.op == Op::Mask) {
    for (int i = done; i < n; ++i) {
      const uint32_t mv = m[i];
      if (mv == 0) continue;
      uint32_t sv, dv;
      std::memcpy(&sv, s + ptrdiff_t(i) * 4, 4);
      if (mv != 255) {
        std::memcpy(&dv, d + ptrdiff_t(i) * 4, 4);
        // Red and blue sit 16 bits apart, so their products stay separate in 32 bits. For example,
        // mask 128 over source red 255 and destination red 0 gives (128 * 255) >> 8 = 127.
        const uint32_t rb = ((mv * (sv & 0xFF00FF) + (255 - mv) * (dv & 0xFF00FF)) >> 8) & 0xFF00FF;
        const uint32_t g = ((mv * (sv & 0xFF00) + (255 - mv) * (dv & 0xFF00)) >> 8) & 0xFF00;
        sv = rb | g;
      }
      std::memcpy(d + ptrdiff_t(i) * 4, &sv, 4);
    }
    return true;
  }
  for (int i = done; i < n; ++i) {
    uint8_t* dp = d + ptrdiff_t(i) * bytes;
    // Fill-type ops read no source, and a null mask pointer is seen as a mask byte of 0.
    uint32_t sv = OpHasSource(p.op) ? ReadRaw(s + ptrdiff_t(i) * bytes, bytes) : 0;
    uint32_t out;
    if (RefPixel(f, p, ReadRaw(dp, bytes), sv, m ? m[i] : 0, out)) WriteRaw(dp, bytes, out);
  }
  return true;
#else
  (void)level; (void)f; (void)p; (void)d; (void)s; (void)m; (void)n;
  return false;
#endif
}

void RefRow(const Format& f, const RowParams& p, uint8_t* d, const uint8_t* s, ptrdiff_t sstep,
            const uint8_t* m, ptrdiff_t mstep, int n) {
  const int bytes = f.bytes;
  const bool has_src = OpHasSource(p.op), has_mask = OpHasMask(p.op);
  // The destination always moves forward one pixel, while source and mask move by their own steps,
  // so mirrored reads need only a negative step. A pointer whose input the op lacks is never read
  // or stepped, so it may be null.
  for (int i = 0; i < n; ++i, d += bytes) {
    uint32_t sv = has_src ? ReadRaw(s, bytes) : 0;
    uint32_t mv = has_mask ? *m : 0;
    uint32_t out;
    if (RefPixel(f, p, ReadRaw(d, bytes), sv, mv, out)) WriteRaw(d, bytes, out);
    if (has_src) s += sstep;
    if (has_mask) m += mstep;
  }
}

void BlendRow(const Format& f, const RowParams& p, uint8_t* d, const uint8_t* s,
              ptrdiff_t sstep, const uint8_t* m, ptrdiff_t mstep, int n) {
  if (n <= 0) return;
  const int level = ActiveLevel();
  // A key wider than the pixel can never match. For 16-bit pixels, key 0x10000 never equals any
  // two-byte value, so the row is drawn unkeyed. The bytes < 4 condition also keeps the shift
  // below 32.
  if (level > 0 && f.bytes > 0 && f.bytes < 4 && p.keyed && (p.key >> (8 * f.bytes)) != 0) {
    // A key wider than the pixel matches no pixel: the vector compares (of truncated lanes)
    // must not find it either.
    RowParams unkeyed = p;
    unkeyed.keyed = false;
    BlendRow(f, unkeyed, d, s, sstep, m, mstep, n);
    return;
  }
  if (level > 0 && f.bytes > 0) {
    // The scratch rows are per thread, so rows blended on different threads never share buffers.
    // They keep their capacity between calls.
    thread_local std::vector<uint8_t> src_scratch, mask_scratch;
    const bool has_src = OpHasSource(p.op), has_mask = OpHasMask(p.op);
    const uint8_t* fs = s;
    const uint8_t* fm = m;
    // A source step other than one pixel forward is first copied into forward order, because
    // FastRow takes only forward rows. An example is a mirrored 32-bit row with sstep = -4.
    if (has_src && sstep != f.bytes) {
      src_scratch.resize(size_t(n) * size_t(f.bytes));
      for (int i = 0; i < n; ++i)
        std::memcpy(&src_scratch[size_t(i) * size_t(f.bytes)], s + ptrdiff_t(i) * sstep,
                    size_t(f.bytes));
      fs = src_scratch.data();
    }
    if (has_mask && mstep != 1) {
      mask_scratch.resize(size_t(n));
      for (int i = 0; i < n; ++i) mask_scratch[size_t(i)] = m[ptrdiff_t(i) * mstep];
      fm = mask_scratch.data();
    }
    // When FastRow declines, RefRow runs on the original pointers and steps, not on the scratch
    // copies.
    if (FastRow(level, f, p, d, fs, fm, n)) return;
  }
  RefRow(f, p, d, s, sstep, m, mstep, n);
}

// 1- and 4-bit formats keep bytes and channels at 0, which the drawing code's destination checks
// refuse. In 15-bit pixels red occupies bits 10..14 (0x7C00).
Format FormatOf(int bits) {
  Format f;
  f.bits = bits;
  switch (bits) {
    case 8: f.bytes = 1; f.channels = 1; f.mask[0] = 0xFF; break;
    case 15: f.bytes = 2; f.channels = 3; f.mask[0] = 0x7C00; f.mask[1] = 0x03E0; f.mask[2] = 0x001F; break;
    case 16: f.bytes = 2; f.channels = 3; f.mask[0] = 0xF800; f.mask[1] = 0x07E0; f.mask[2] = 0x001F; break;
    case 24: f.bytes = 3; f.channels = 3; f.mask[0] = 0xFF0000; f.mask[1] = 0xFF00; f.mask[2] = 0xFF; break;
    case 32: f.bytes = 4; f.channels = 3; f.mask[0] = 0xFF0000; f.mask[1] = 0xFF00; f.mask[2] = 0xFF; break;
    default: break;  // 1- and 4-bit: sources only
  }
  return f;
}

}  // namespace dibx

void SetDibxPath(DibxPath path) { dibx::g_path.store(int(path), std::memory_order_relaxed); }
DibxPath GetDibxPath() { return DibxPath(dibx::g_path.load(std::memory_order_relaxed)); }
// Names the level actually in effect, which can differ from the requested path when the processor
// lacks it.
const char* DibxPathName() {
  switch (dibx::ActiveLevel()) {
    case 2: return "avx2";
    case 1: return "sse2";
    default: return "reference";
  }
}

}  // namespace vell
