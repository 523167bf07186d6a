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

void RunScript(const uint8_t* data, size_t size, DibxPath path, std::vector<uint8_t>& out) {
  SetDibxPath(path);
  Reader r{data, size};
  const int bits = kDepths[r.Byte() % 5];
  TDIBX d(1 + r.Byte() % 48, 1 + r.Byte() % 32, bits);
  TDIBX s(1 + r.Byte() % 40, 1 + r.Byte() % 24, bits);
  TDIBX m(s.Width(), s.Height(), 8), g(1 + r.Byte() % 64, 1 + r.Byte() % 32, 1);
  TDIBX i4(1 + r.Byte() % 16, 1 + r.Byte() % 16, 4);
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
    switch (r.Byte() % 24) {
      case 0: t->AddClipRect(r.Rect()); break;
      case 1: t->ResetClip(); break;
      case 2: t->FillRectAlpha(r.Rect(), uint32_t(r.Int()), r.Int()); break;
      case 3: t->AddRect(r.Rect(), uint32_t(r.Int())); break;
      case 4: t->SubRect(r.Rect(), uint32_t(r.Int())); break;
      case 5: t->Draw(r.Int(), r.Int(), r.Bool(), r.Bool(), r.Bool(), r.Rect(), &s); break;
      case 6: t->DrawAlpha(r.Int(), r.Int(), r.Int(), r.Bool(), r.Bool(), r.Bool(), r.Rect(), &s); break;
      case 7: t->DrawAdd(r.Int(), r.Int(), r.Int(), r.Bool(), r.Bool(), r.Bool(), r.Rect(), &s); break;
      case 8: t->DrawMask(r.Int(), r.Int(), &m, r.Bool(), r.Bool(), r.Rect(), &s); break;
      case 9: t->DrawMaskAlpha(r.Int(), r.Int(), r.Int(), &m, r.Bool(), r.Bool(), r.Rect(), &s); break;
      case 10: t->DrawMaskAdd(r.Int(), r.Int(), r.Int(), &m, r.Bool(), r.Bool(), r.Rect(), &s); break;
      case 11: t->DrawColourMask(r.Int(), r.Int(), r.Int(), uint32_t(r.Int()), r.Bool(), r.Bool(), r.Rect(), &m); break;
      case 12: t->StretchDraw(r.Rect(), &s, r.Int(), r.Bool(), r.Bool(), r.Bool(), r.Rect()); break;
      case 13: t->StretchDrawMaskAdd(r.Rect(), &s, r.Int(), &m, r.Bool(), r.Bool(), r.Rect()); break;
      case 14: t->DrawRotate(r.Int(), r.Int(), r.Int(), r.Bool(), r.Bool(), r.Bool(), r.Int(), r.Int(), r.Int(), r.Rect(), &s, r.Int(), r.Int()); break;
      case 15: t->DrawRotateMask(r.Int(), r.Int(), r.Int(), &m, r.Bool(), r.Bool(), r.Int(), r.Int(), r.Int(), r.Rect(), &s, r.Int(), r.Int()); break;
      case 16: t->ZoomTile(r.Rect(), r.Int(), r.Int(), r.Bool(), r.Bool(), r.Bool(), r.Int(), r.Int(), &s, r.Int()); break;
      case 17: t->TileDrawMaskAlpha(r.Rect(), r.Int(), r.Int(), r.Int(), r.Int(), &m, r.Rect(), &s, r.Int()); break;
      case 18: t->TileStretchDraw(r.Rect(), r.Int(), r.Int(), r.Int(), r.Int(), r.Int(), r.Int(), r.Bool(), r.Rect(), &s, r.Int(), r.Bool(), r.Bool()); break;
      case 19: t->FrameTile(r.Rect(), r.Int(), r.Int(), r.Int(), &s); break;
      case 20: t->DrawGlyph(r.Int(), r.Int(), r.Byte() % 6, r.Int(), r.Bool(), r.Bool(), uint32_t(r.Int()), r.Rect(), &g); break;
      case 21: t->DrawIndexed4(r.Int(), r.Int(), table.data(), r.Int(), r.Bool(), r.Bool(), r.Rect(), &i4); break;
      case 22: t->StretchDrawIndexed(r.Rect(), &m, table.data(), r.Int(), r.Bool(), r.Bool(), r.Int(), r.Rect()); break;
      default: t->DrawAlpha(r.Int(), r.Int(), r.Int(), r.Bool(), r.Bool(), false, r.Rect(), &d); break;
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
