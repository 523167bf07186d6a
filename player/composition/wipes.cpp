// The transition base, the catalogue and factory, and the shared pixel helpers.
#include "player/composition/wipes.h"

#include <algorithm>
#include <cmath>

#include "common/bigstreams.h"
#include "common/numconv.h"
#include "common/vellbase.h"
#include "common/vrfiles.h"
#include "player/core/session.h"
#include "player/core/trace.h"
#include "player/composition/wipes_kinds.h"

namespace vell {

namespace {

// The row index is the kind number, matching CreateWipe's switch, and row 0 is "no transition".
// Param1 and Param2 are the defaults CreateWipe applies, except for kind 30, whose row values are
// replaced by the screen centre. Labels are UTF-8 here and converted by WipeLabel.
const TWipeInfo kCatalogue[kWipeKindCount + 1] = {
    {"WP_NONE", "なし", "", 0, 0},
    {"WP_FADE", "フェード", "TWipeFade", 0, 0},
    {"WP_BLINDH", "ブラインド横", "TWipeBlindH", 20, 1},
    {"WP_BLINDV", "ブラインド縦", "TWipeBlindV", 20, 1},
    {"WP_CURTAINH", "カーテン横", "TWipeCurtainH", 30, 1},
    {"WP_CURTAINV", "カーテン縦", "TWipeCurtainV", 30, 1},
    {"WP_SCROLLH", "スクロール横", "TWipeScrollH", 0, 0},
    {"WP_SCROLLV", "スクロール縦", "TWipeScrollV", 0, 0},
    {"WP_GRID", "格子", "TWipeGrid", 80, 30},
    {"WP_GRIDH", "格子(横)", "TWipeGridH", 80, 30},
    {"WP_GRIDV", "格子(縦)", "TWipeGridV", 80, 30},
    {"WP_DITHER", "ディザ", "TWipeDither", 0, 0},
    {"WP_WHITE", "ホワイト", "TWipeWhite", 0, 0},
    {"WP_BLACK", "ブラック", "TWipeBlack", 0, 0},
    {"WP_FLASH", "フラッシュ", "TWipeFlash", 0, 0},
    {"WP_MOSAIC", "モザイク", "TWipeMosaic", 0, 0},
    {"WP_SUDAREH", "すだれ横", "TWipeSudareH", 0, 0},
    {"WP_SUDAREV", "すだれ縦", "TWipeSudareV", 0, 0},
    {"WP_SPOT", "スポットライト", "TWipeSpot", 0, 0},
    {"WP_MASKFADE", "マスクフェード", "TWipeShadow", 0, 0},
    {"WP_MASKWHITE", "マスクホワイト", "TWipeShadowWhite", 0, 0},
    {"WP_MASKBLACK", "マスクブラック", "TWipeShadowBlack", 0, 0},
    {"WP_SMALL", "表画面縮小", "TWipeSmall", 0, 0},
    {"WP_BIG", "裏画面拡大", "TWipeBig", 0, 0},
    {"WP_RIPPLE", "波紋", "TWipeRipple", 5, 0},
    {"WP_BLURWHITE", "白ぼかし", "TWipeBlurWhite", 0, 0},
    {"WP_BLURBLACK", "黒ぼかし", "TWipeBlurBlack", 0, 0},
    {"WP_TWISTH", "ひねり横", "TWipeTwistH", 0, 0},
    {"WP_TWISTV", "ひねり縦", "TWipeTwistV", 0, 0},
    {"WP_CRACK", "チップ落下", "TWipeCrack", 64, 3},
    {"WP_ZOOMIN", "ズームイン", "TWipeZoomin", 0, 0},
    {"WP_CLOCKHAND", "時計の針", "TWipeClockhand", 0, 0},
    {"WP_RUBBERH", "ゴム(横)", "TWipeRubberH", 0, 0},
    {"WP_RUBBERV", "ゴム(縦)", "TWipeRubberV", 0, 0},
    {"WP_FAN", "扇", "TWipeFan", 0, 0},
    {"WP_WFAN", "扇(両側)", "TWipeWFan", 0, 0},
    {"WP_CIRCLE", "円", "TWipeCircle", 0, 0},
    {"WP_BLOCKCOIL", "ブロック(とぐろ)", "TWipeBlockCoil", 60, 0},
    {"WP_BLOCKRANDOM", "ブロック(ランダム)", "TWipeBlockRandom", 60, 0},
};

// The file is read whole through the file manager, rewound, and loaded after into is set to 32
// bits. A file that is not a picture and any exception, such as a missing file, both end in a
// warning and false, so the transition runs without a mask.
bool DefaultMaskLoader(const std::string& name, TCustomDIBX& into) {
  try {
    TMemoryStream m;
    VrFileManager().Read(name, m);
    m.SetPosition(0);
    into.SetSize(1, 1, 32);
    if (into.LoadFromStream(m, std::string())) return true;
    Warn(name, "not a picture; the transition goes on without its mask");
    return false;
  } catch (const std::exception& e) {
    Warn(std::string(), Format("%s; the transition goes on without its mask", e.what()));
    return false;
  }
}

// A linear congruential generator with a fixed start, so that headless runs repeat.
struct DefaultRandom {
  uint32_t state = 0;
  // The state wraps modulo 2^32 through unsigned arithmetic. The result is the top 32 bits of
  // state * n, which lies in 0..n-1; from state 0 with n = 10 the first call sets state to 1 and
  // returns 0.
  int32_t operator()(int32_t n) {
    state = state * 134775813u + 1u;
    return n <= 0 ? 0 : int32_t((uint64_t(state) * uint32_t(n)) >> 32);
  }
};

// The session's parts, with the defaults until something else is set.
TWipeParts& Parts() {
  // The factory gives new parts with both defaults set, so the mask loader and random are usable
  // before any setter is called.
  return Session().Wipes.Ensure([] {
    auto* parts = new TWipeParts();
    parts->MaskLoader = DefaultMaskLoader;
    parts->Random = DefaultRandom{};
    return parts;
  });
}

// Copy of a picture at the output's size and depth (black where the picture does not reach).
std::unique_ptr<TDIBX> Fitted(TCustomDIBX* pic, int w, int h, int bits) {
  // The copy is output-sized and cleared to 0. A picture of the same bit depth is drawn at the
  // top-left and cropped to the output; a null picture or one of another depth leaves the copy all
  // black.
  auto copy = std::make_unique<TDIBX>(w, h, bits);
  copy->Clear(0);
  if (pic && pic->BitCount() == bits)
    copy->Draw(0, 0, false, false, false, TRect{0, 0, pic->Width(), pic->Height()}, pic);
  return copy;
}

}  // namespace

const TWipeInfo* WipeInfo(int kind) {
  // The upper bound is inclusive because the catalogue has kWipeKindCount + 1 rows, row 0
  // included.
  if (kind < 0 || kind > kWipeKindCount) return nullptr;
  return &kCatalogue[kind];
}

std::string WipeLabel(int kind) {
  const TWipeInfo* info = WipeInfo(kind);
  return info ? Utf8ToSjis(info->Label) : std::string();
}

void SetWipeMaskLoader(TWipeMaskLoader loader) {
  // An empty function restores the default, so the loader can never be left empty.
  Parts().MaskLoader = loader ? std::move(loader) : TWipeMaskLoader(DefaultMaskLoader);
}

void SetWipeRandom(TWipeRandom random) {
  Parts().Random = random ? std::move(random) : TWipeRandom(DefaultRandom{});
}

// n <= 0 returns 0 without calling the generator, so the state does not advance and a custom
// generator never sees n <= 0.
int32_t WipeRandom(int32_t n) { return n <= 0 ? 0 : Parts().Random(n); }

namespace wipes {

bool LoadMaskPicture(const std::string& name, TCustomDIBX& into) {
  // An empty mask name fails before the loader is called.
  if (name.empty()) return false;
  return Parts().MaskLoader(name, into);
}

// An empty or null surface is never locked, and base stays null when Lock fails. The destructor
// unlocks only when base was set, and callers test base before using the rows. Depths 8, 24 and 32
// map to 1, 3 and 4 bytes; any other depth counts as 2.
Pixels::Pixels(TCustomDIBX* s) : surface(s) {
  if (!s || s->Width() <= 0 || s->Height() <= 0) return;
  base = s->Lock(0, 0);
  if (!base) return;
  stride = s->Stride();
  const int bits = s->BitCount();
  bytes = bits == 8 ? 1 : bits == 24 ? 3 : bits == 32 ? 4 : 2;
}
Pixels::~Pixels() {
  if (base) surface->Unlock();
}

// An 8-bit surface gets the single mask 0xFF, so Add and Sub treat the palette index as one
// channel. grey[v] is the pixel value of the colour with red, green and blue all v in this format,
// or just v at 8 bits.
Format::Format(TCustomDIBX* s) {
  const int bits = s->BitCount();
  bytes = bits == 8 ? 1 : bits == 24 ? 3 : bits == 32 ? 4 : 2;
  if (bits == 8) {
    mask[0] = 0xFF;
    mask[1] = mask[2] = 0;
  } else {
    mask[0] = s->RedMask();
    mask[1] = s->GreenMask();
    mask[2] = s->BlueMask();
  }
  for (int v = 0; v < 256; ++v)
    grey[v] = bits == 8 ? uint32_t(v) : uint32_t(s->ColourToPixel(v | (v << 8) | (v << 16)));
}

// Three-byte pixels are assembled low byte first; 2- and 4-byte pixels are copied in native order.
uint32_t Format::Read(const uint8_t* p) const {
  switch (bytes) {
    case 1: return p[0];
    case 2: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    case 3: return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
    default: { uint32_t v; std::memcpy(&v, p, 4); return v; }
  }
}

void Format::Write(uint8_t* p, uint32_t v) const {
  switch (bytes) {
    case 1: p[0] = uint8_t(v); break;
    case 2: { uint16_t w = uint16_t(v); std::memcpy(p, &w, 2); break; }
    case 3: p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); break;
    default: std::memcpy(p, &v, 4); break;
  }
}

// Each channel is added separately and capped at its mask, and the 64-bit sum keeps a top channel
// from overflowing. With mask 0xFF00, 0xC000 + 0x6000 = 0x12000 exceeds the mask and gives 0xFF00.
// Bits outside every mask, alpha among them, come out 0.
uint32_t Format::Add(uint32_t d, uint32_t v) const {
  uint32_t r = 0;
  for (uint32_t m : mask) {
    if (!m) continue;
    const uint64_t t = uint64_t(d & m) + (v & m);
    r |= t < m ? uint32_t(t) : m;
  }
  return r;
}

// Each channel is subtracted separately and floored at 0; bits outside the masks come out 0, as in
// Add.
uint32_t Format::Sub(uint32_t d, uint32_t v) const {
  uint32_t r = 0;
  for (uint32_t m : mask) {
    if (!m) continue;
    const uint32_t dm = d & m, vm = v & m;
    r |= dm > vm ? dm - vm : 0;
  }
  return r;
}

// std::round sends halves away from zero (2.5 to 3, -2.5 to -3) before SaturateCast<int32_t>.
int32_t RoundHalfAway(double v) { return SaturateCast<int32_t>(std::round(v)); }

}  // namespace wipes

// ---------------------------------------------------------------- base

TCustomWipe::TCustomWipe(TCustomDIBX* output, TCustomDIBX* old_picture, TCustomDIBX* new_picture)
    : out_(output), old_(old_picture), new_(new_picture) {
  // A null output gives a 0x0 wipe, and the depth then defaults to 32. A picture that does not
  // match the output in size and depth is replaced by a Fitted copy owned by the wipe, so Old()
  // and New() are never null and always have the output's shape.
  w_ = output ? output->Width() : 0;
  h_ = output ? output->Height() : 0;
  OutputRect = TRect{0, 0, w_, h_};
  const int bits = output ? output->BitCount() : 32;
  auto fits = [&](TCustomDIBX* p) {
    return p && p->Width() == w_ && p->Height() == h_ && p->BitCount() == bits;
  };
  if (!fits(old_)) {
    old_copy_ = Fitted(old_, w_, h_, bits);
    old_ = old_copy_.get();
  }
  if (!fits(new_)) {
    new_copy_ = Fitted(new_, w_, h_, bits);
    new_ = new_copy_.get();
  }
}

TCustomWipe::~TCustomWipe() = default;

// Only indices 0 and 1 are stored; other indices read 0 and writes to them are ignored.
int32_t TCustomWipe::GetParam(int index) const { return index == 0 || index == 1 ? param_[index] : 0; }

void TCustomWipe::SetParam(int index, int32_t value) {
  if (index == 0 || index == 1) param_[index] = value;
}

bool TCustomWipe::Step() {
  // The finished test comes first, so a Duration of zero or less ends at once without drawing.
  // Without an output or with an empty size, Step returns false and draws nothing until Elapsed
  // reaches Duration.
  if (Elapsed >= Duration || Duration <= 0) return true;
  if (!out_ || w_ <= 0 || h_ <= 0) return false;
  Compose();
  out_->AddClipRect(OutputRect);
  return false;
}

std::unique_ptr<TCustomWipe> CreateWipe(int kind, TCustomDIBX* output, TCustomDIBX* old_picture,
                                        TCustomDIBX* new_picture) {
  std::unique_ptr<TCustomWipe> w;
  TCustomDIBX* o = output;
  TCustomDIBX* a = old_picture;
  TCustomDIBX* b = new_picture;
  // The case numbers must match the kCatalogue rows. The default returns before the catalogue is
  // read, so kCatalogue[kind] below is always in range.
  switch (kind) {
    case 1: w = std::make_unique<TWipeFade>(o, a, b); break;
    case 2: w = std::make_unique<TWipeBlindH>(o, a, b); break;
    case 3: w = std::make_unique<TWipeBlindV>(o, a, b); break;
    case 4: w = std::make_unique<TWipeCurtainH>(o, a, b); break;
    case 5: w = std::make_unique<TWipeCurtainV>(o, a, b); break;
    case 6: w = std::make_unique<TWipeScrollH>(o, a, b); break;
    case 7: w = std::make_unique<TWipeScrollV>(o, a, b); break;
    case 8: w = std::make_unique<TWipeGrid>(o, a, b); break;
    case 9: w = std::make_unique<TWipeGridH>(o, a, b); break;
    case 10: w = std::make_unique<TWipeGridV>(o, a, b); break;
    case 11: w = std::make_unique<TWipeDither>(o, a, b); break;
    case 12: w = std::make_unique<TWipeWhite>(o, a, b); break;
    case 13: w = std::make_unique<TWipeBlack>(o, a, b); break;
    case 14: w = std::make_unique<TWipeFlash>(o, a, b); break;
    case 15: w = std::make_unique<TWipeMosaic>(o, a, b); break;
    case 16: w = std::make_unique<TWipeSudareH>(o, a, b); break;
    case 17: w = std::make_unique<TWipeSudareV>(o, a, b); break;
    case 18: w = std::make_unique<TWipeSpot>(o, a, b); break;
    case 19: w = std::make_unique<TWipeShadow>(o, a, b); break;
    case 20: w = std::make_unique<TWipeShadowWhite>(o, a, b); break;
    case 21: w = std::make_unique<TWipeShadowBlack>(o, a, b); break;
    case 22: w = std::make_unique<TWipeSmall>(o, a, b); break;
    case 23: w = std::make_unique<TWipeBig>(o, a, b); break;
    case 24: w = std::make_unique<TWipeRipple>(o, a, b); break;
    case 25: w = std::make_unique<TWipeBlurWhite>(o, a, b); break;
    case 26: w = std::make_unique<TWipeBlurBlack>(o, a, b); break;
    case 27: w = std::make_unique<TWipeTwistH>(o, a, b); break;
    case 28: w = std::make_unique<TWipeTwistV>(o, a, b); break;
    case 29: w = std::make_unique<TWipeCrack>(o, a, b); break;
    case 30: w = std::make_unique<TWipeZoomin>(o, a, b); break;
    case 31: w = std::make_unique<TWipeClockhand>(o, a, b); break;
    case 32: w = std::make_unique<TWipeRubberH>(o, a, b); break;
    case 33: w = std::make_unique<TWipeRubberV>(o, a, b); break;
    case 34: w = std::make_unique<TWipeFan>(o, a, b); break;
    case 35: w = std::make_unique<TWipeWFan>(o, a, b); break;
    case 36: w = std::make_unique<TWipeCircle>(o, a, b); break;
    case 37: w = std::make_unique<TWipeBlockCoil>(o, a, b); break;
    case 38: w = std::make_unique<TWipeBlockRandom>(o, a, b); break;
    default: return nullptr;
  }
  // The defaults are set after construction, and the caller may override them later. Kind 8
  // (WP_GRID), for example, gets 80 and 30.
  const TWipeInfo& info = kCatalogue[kind];
  if (kind == 30) {
    // The zoom centre defaults to the middle of the screen.
    w->SetParam(0, w->Width() / 2);
    w->SetParam(1, w->Height() / 2);
  } else {
    w->SetParam(0, info.Param1);
    w->SetParam(1, info.Param2);
  }
  return w;
}

}  // namespace vell
