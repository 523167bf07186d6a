// Internals shared by the surface implementation files: pixel format descriptions, the
// per-pixel reference formulas and the row kernels (reference and vector).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vell::dibx {

struct Format {
  int bits = 0;       // 1, 4, 8, 15, 16, 24, 32
  int bytes = 0;      // bytes per pixel (0 for 1- and 4-bit)
  int channels = 0;   // 1 for 8-bit, 3 for colour formats, 0 for 1/4-bit
  uint32_t mask[3] = {0, 0, 0};
};
Format FormatOf(int bits);

inline uint32_t ReadRaw(const uint8_t* p, int bytes) {
  switch (bytes) {
    case 1: return p[0];
    case 2: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    case 3: return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
    default: { uint32_t v; std::memcpy(&v, p, 4); return v; }
  }
}
inline void WriteRaw(uint8_t* p, int bytes, uint32_t v) {
  switch (bytes) {
    case 1: p[0] = uint8_t(v); break;
    case 2: { uint16_t w = uint16_t(v); std::memcpy(p, &w, 2); break; }
    case 3: p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); break;
    default: std::memcpy(p, &v, 4); break;
  }
}

enum class Op : uint8_t {
  Copy,        // d = s
  Alpha,       // ((d&M)(255-a) + a(s&M)) >> 8 & M
  Add,         // min(M, (d&M) + ((a(s&M)) >> 8 & M))
  Mask,        // m 0: keep, m 255: s, else ((255-m)(d&M) + m(s&M)) >> 8 & M
  MaskAlpha,   // m 0: keep; b = (a m) >> 8; blend with b
  MaskAdd,     // m 0: keep; b = (a m) >> 8; add with b
  ColourMask,  // m 0: keep; b = a >= 255 ? m : (a m) >> 8; blend v with b
  Fill,        // d = v
  FillAlpha,   // d == v: keep; else blend v with a
  AddRect,     // min(M, (d&M) + (v&M))
  SubRect,     // max(0, (d&M) - (v&M))
};

struct RowParams {
  Op op = Op::Copy;
  uint32_t a = 255;      // 0..255 (ColourMask: 0..256, >= 255 meaning "use m")
  bool keyed = false;    // skip source pixels equal to key
  uint32_t key = 0;
  uint32_t v = 0;        // fill value / colour
};

inline bool OpHasSource(Op op) {
  return op != Op::Fill && op != Op::FillAlpha && op != Op::AddRect && op != Op::SubRect &&
         op != Op::ColourMask;
}
inline bool OpHasMask(Op op) {
  return op == Op::Mask || op == Op::MaskAlpha || op == Op::MaskAdd || op == Op::ColourMask;
}

// The formulas, literally, on raw values with 64-bit intermediates. Returns false when the
// pixel is left unchanged.
inline bool RefPixel(const Format& f, const RowParams& p, uint32_t d, uint32_t s, uint32_t m,
                     uint32_t& out) {
  auto blend = [&](uint64_t w, uint32_t src) {
    uint32_t r = 0;
    for (int c = 0; c < f.channels; ++c) {
      const uint64_t M = f.mask[c];
      r |= uint32_t(((((d & M) * (255 - w)) + w * (src & M)) >> 8) & M);
    }
    return r;
  };
  auto add = [&](uint64_t w, uint32_t src) {
    uint32_t r = 0;
    for (int c = 0; c < f.channels; ++c) {
      const uint64_t M = f.mask[c];
      uint64_t t = (d & M) + (((w * (src & M)) >> 8) & M);
      r |= uint32_t(t < M ? t : M);
    }
    return r;
  };
  switch (p.op) {
    case Op::Copy:
      if (p.keyed && s == p.key) return false;
      out = s;
      return true;
    case Op::Alpha:
      if (p.keyed && s == p.key) return false;
      out = blend(p.a, s);
      return true;
    case Op::Add:
      if (p.keyed && s == p.key) return false;
      out = add(p.a, s);
      return true;
    case Op::Mask:
      if (m == 0) return false;
      out = m == 255 ? s : blend(m, s);
      return true;
    case Op::MaskAlpha:
      if (m == 0) return false;
      out = blend((uint64_t(p.a) * m) >> 8, s);
      return true;
    case Op::MaskAdd:
      if (m == 0) return false;
      out = add((uint64_t(p.a) * m) >> 8, s);
      return true;
    case Op::ColourMask:
      if (m == 0) return false;
      out = blend(p.a >= 255 ? m : (uint64_t(p.a) * m) >> 8, p.v);
      return true;
    case Op::Fill:
      out = p.v;
      return true;
    case Op::FillAlpha:
      if (d == p.v) return false;
      out = blend(p.a, p.v);
      return true;
    case Op::AddRect: {
      uint32_t r = 0;
      for (int c = 0; c < f.channels; ++c) {
        const uint64_t M = f.mask[c];
        uint64_t t = uint64_t(d & M) + (p.v & M);
        r |= uint32_t(t < M ? t : M);
      }
      out = r;
      return true;
    }
    case Op::SubRect: {
      uint32_t r = 0;
      for (int c = 0; c < f.channels; ++c) {
        const uint32_t M = f.mask[c];
        uint32_t dm = d & M, vm = p.v & M;
        r |= dm > vm ? dm - vm : 0;
      }
      out = r;
      return true;
    }
  }
  return false;
}

// Reference row: n pixels; the source advances by sstep bytes per pixel (negative when
// mirrored), the mask by mstep.
void RefRow(const Format& f, const RowParams& p, uint8_t* d, const uint8_t* s, ptrdiff_t sstep,
            const uint8_t* m, ptrdiff_t mstep, int n);

// Vector row (forward source and mask). Returns false when this format/op/path has no vector
// kernel; the caller then uses RefRow. level: 1 SSE2, 2 AVX2.
bool FastRow(int level, const Format& f, const RowParams& p, uint8_t* d, const uint8_t* s,
             const uint8_t* m, int n);

// 0 reference, 1 SSE2, 2 AVX2: the path in effect for the current setting and processor.
int ActiveLevel();

// Picks the path: reversed sources and masks are copied forwards into scratch rows first.
void BlendRow(const Format& f, const RowParams& p, uint8_t* d, const uint8_t* s,
              ptrdiff_t sstep, const uint8_t* m, ptrdiff_t mstep, int n);

}  // namespace vell::dibx
