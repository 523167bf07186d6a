// Object kinds: what the kind property reports and saved states record before each object.
#pragma once

#include <cstdint>

namespace vell {

enum : uint8_t {
  LT_NONE = 0, LT_AUDIO = 1, LT_BOX = 2, LT_BUTTON = 3, LT_CINEMA = 4, LT_EDIT = 5, LT_FIRE = 6,
  LT_HTTP = 7, LT_IMAGES = 8, LT_LABEL = 9, LT_MAP = 10, LT_MEMO = 11, LT_MENU = 12, LT_MES = 13,
  LT_PARTICLE = 14, LT_TIMER = 15, LT_VIDEO = 16, LT_SOUND = 17, LT_MAPIMG = 18, LT_WAVE = 19,
  LT_TILE = 20, LT_SLIDER = 21, LT_SCROLLBAR = 22, LT_GAUGE = 23, LT_CGLABEL = 24,
  LT_PREVMENU = 25, LT_PROPMOTION = 26, LT_CABINET = 27,
};
constexpr int32_t kKindCount = 28;

constexpr uint32_t KindBit(uint8_t kind) { return 1u << kind; }
// Every visual kind, and every kind that exists.
constexpr uint32_t kControlKinds =
    KindBit(LT_BOX) | KindBit(LT_IMAGES) | KindBit(LT_TILE) | KindBit(LT_MAPIMG) | KindBit(LT_FIRE) |
    KindBit(LT_WAVE) | KindBit(LT_PARTICLE) | KindBit(LT_BUTTON) | KindBit(LT_CINEMA) |
    KindBit(LT_PREVMENU) | KindBit(LT_LABEL) | KindBit(LT_CGLABEL) | KindBit(LT_MES) | KindBit(LT_EDIT) |
    KindBit(LT_MEMO) | KindBit(LT_MENU) | KindBit(LT_SLIDER) | KindBit(LT_SCROLLBAR) | KindBit(LT_GAUGE) |
    KindBit(LT_VIDEO) | KindBit(LT_CABINET);
constexpr uint32_t kAllKinds =
    kControlKinds | KindBit(LT_SOUND) | KindBit(LT_TIMER) | KindBit(LT_PROPMOTION) | KindBit(LT_HTTP);

// True for the kinds whose objects are controls (with control fields and children).
constexpr bool IsControlKind(uint8_t kind) { return kind < kKindCount && (kControlKinds & KindBit(kind)) != 0; }
// True for the kinds a saved state may hold.
constexpr bool IsStoredKind(uint8_t kind) { return kind < kKindCount && (kAllKinds & KindBit(kind)) != 0; }

}  // namespace vell
