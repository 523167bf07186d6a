// Fuzz target of the drawing surfaces. Input starting with "BM" or "?PNG" is read as a
// picture into surfaces of every depth; anything else is a script: a header choosing the
// depth and sizes, then operations with their arguments taken from the following bytes.
// Each script runs on the reference and the vector path, which must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/bigstreams.h"
#include "common/dibx.h"

namespace {

using namespace vell;

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  int Int() {  // small values mostly, sometimes extreme ones
    const uint8_t k = Byte();
    if (k == 0xFF) return INT32_MAX - Byte();
    if (k == 0xFE) return INT32_MIN + Byte();
    return int(int8_t(Byte())) * (k & 3 ? 1 : 4);
  }
  bool Bool() { return Byte() & 1; }
  TRect Rect() { return TRect{Int(), Int(), Int(), Int()}; }
};

const int kDepths[] = {8, 15, 16, 24, 32};

// One step's arguments, read in a fixed order before the call: the order in which a call's
// arguments are evaluated differs between compilers, and an input found with one must replay
// the same with the other.
struct Args {
  int i[9];
  bool b[3];
  TRect q[2];
  uint8_t k;
  explicit Args(Reader& r) {
    for (int& v : i) v = r.Int();
    for (bool& v : b) v = r.Bool();
    for (TRect& v : q) v = r.Rect();
    k = r.Byte();
  }
};

void RunScript(const uint8_t* data, size_t size, DibxPath path, std::vector<uint8_t>& out) {
  SetDibxPath(path);
  Reader r{data, size};
  const int bits = kDepths[r.Byte() % 5];
  int side[8];
  for (int& v : side) v = r.Byte();
  TDIBX d(1 + side[0] % 48, 1 + side[1] % 32, bits);
  TDIBX s(1 + side[2] % 40, 1 + side[3] % 24, bits);
  TDIBX m(s.Width(), s.Height(), 8), g(1 + side[4] % 64, 1 + side[5] % 32, 1);
  TDIBX i4(1 + side[6] % 16, 1 + side[7] % 16, 4);
  for (TDIBX* t : {&d, &s, &m, &g, &i4}) {
    uint8_t* px = t->Lock(0, 0);
    for (ptrdiff_t k = 0; k < t->Stride() * t->Height(); ++k) px[k] = uint8_t(k * 37 + r.Byte());
    t->Unlock();
  }
  s.TransparentValue = int32_t(s.GetPixel(0, 0));
  std::vector<uint32_t> table(256);
  for (size_t k = 0; k < table.size(); ++k) table[k] = uint32_t(k * 0x010203);
  TDIBXWave wave(&d);
  wave.SetSize(d.Width(), d.Height(), 0);
  for (auto& o : wave.Offsets) o = r.Byte() % 9 - 4;
  for (int steps = 0; steps < 64 && r.n; ++steps) {
    TCustomDIBX* t = r.Byte() % 5 == 0 ? static_cast<TCustomDIBX*>(&wave) : &d;
    const int op = r.Byte() % 24;
    const Args a(r);
    const int* i = a.i;
    const bool* b = a.b;
    const TRect* q = a.q;
    switch (op) {
      case 0: t->AddClipRect(q[0]); break;
      case 1: t->ResetClip(); break;
      case 2: t->FillRectAlpha(q[0], uint32_t(i[0]), i[1]); break;
      case 3: t->AddRect(q[0], uint32_t(i[0])); break;
      case 4: t->SubRect(q[0], uint32_t(i[0])); break;
      case 5: t->Draw(i[0], i[1], b[0], b[1], b[2], q[0], &s); break;
      case 6: t->DrawAlpha(i[0], i[1], i[2], b[0], b[1], b[2], q[0], &s); break;
      case 7: t->DrawAdd(i[0], i[1], i[2], b[0], b[1], b[2], q[0], &s); break;
      case 8: t->DrawMask(i[0], i[1], &m, b[0], b[1], q[0], &s); break;
      case 9: t->DrawMaskAlpha(i[0], i[1], i[2], &m, b[0], b[1], q[0], &s); break;
      case 10: t->DrawMaskAdd(i[0], i[1], i[2], &m, b[0], b[1], q[0], &s); break;
      case 11: t->DrawColourMask(i[0], i[1], i[2], uint32_t(i[3]), b[0], b[1], q[0], &m); break;
      case 12: t->StretchDraw(q[0], &s, i[0], b[0], b[1], b[2], q[1]); break;
      case 13: t->StretchDrawMaskAdd(q[0], &s, i[0], &m, b[0], b[1], q[1]); break;
      case 14: t->DrawRotate(i[0], i[1], i[2], b[0], b[1], b[2], i[3], i[4], i[5], q[0], &s, i[6], i[7]); break;
      case 15: t->DrawRotateMask(i[0], i[1], i[2], &m, b[0], b[1], i[3], i[4], i[5], q[0], &s, i[6], i[7]); break;
      case 16: t->ZoomTile(q[0], i[0], i[1], b[0], b[1], b[2], i[2], i[3], &s, i[4]); break;
      case 17: t->TileDrawMaskAlpha(q[0], i[0], i[1], i[2], i[3], &m, q[1], &s, i[4]); break;
      case 18: t->TileStretchDraw(q[0], i[0], i[1], i[2], i[3], i[4], i[5], b[0], q[1], &s, i[6], b[1], b[2]); break;
      case 19: t->FrameTile(q[0], i[0], i[1], i[2], &s); break;
      case 20: t->DrawGlyph(i[0], i[1], a.k % 6, i[2], b[0], b[1], uint32_t(i[3]), q[0], &g); break;
      case 21: t->DrawIndexed4(i[0], i[1], table.data(), i[2], b[0], b[1], q[0], &i4); break;
      case 22: t->StretchDrawIndexed(q[0], &m, table.data(), i[0], b[0], b[1], i[1], q[1]); break;
      default: t->DrawAlpha(i[0], i[1], i[2], b[0], b[1], false, q[0], &d); break;
    }
  }
  const uint8_t* px = d.Lock(0, 0);
  out.assign(px, px + d.Stride() * d.Height());
  d.Unlock();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TDIBX::MaxPixels = 1 << 20;
  const bool bmp = size >= 2 && data[0] == 'B' && data[1] == 'M';
  const bool png = size >= 4 && std::memcmp(data + 1, "PNG", 3) == 0;
  if (bmp || png) {
    for (int bits : kDepths) {
      TReadOnlyMemoryStream m(data, static_cast<int64_t>(size));
      TDIBX s(1, 1, bits);
      try {
        if (s.LoadFromStream(m, "")) {
          std::vector<uint8_t> out;
          EncodeSurfacePng(s, out);
        }
      } catch (const Exception&) {
      }
    }
    return 0;
  }
  std::vector<uint8_t> ref, fast;
  RunScript(data, size, DibxPath::Reference, ref);
  RunScript(data, size, DibxPath::Auto, fast);
  SetDibxPath(DibxPath::Auto);
  if (ref != fast) std::abort();
  return 0;
}
