// A small screen list with helpers to make boxes and read pixels.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "player/kinds/vitemex_box.h"
#include "player/objects/vitems.h"
#include "player/core/globals.h"

namespace vell::test {

struct Scene {
  TVellBaseList list;
  Scene(int w = 64, int h = 48) {
    Session().TickDelta = 15;
    list.SetSize(w, h);
  }
  TVellBox* Box(const std::string& name, int l, int t, int w, int h, int colour, TVellControl* parent = nullptr) {
    auto* b = static_cast<TVellBox*>(CreateByKind(&list, LT_BOX));
    if (!name.empty()) SetProp(*b, PR_NAME, TPropValue::OfStr(name));
    if (parent) b->SetParent(parent);
    SetProp(*b, PR_WIDTH, TPropValue::OfInt(w));
    SetProp(*b, PR_HEIGHT, TPropValue::OfInt(h));
    SetProp(*b, PR_LEFT, TPropValue::OfInt(l));
    SetProp(*b, PR_TOP, TPropValue::OfInt(t));
    SetProp(*b, PR_COLOR, TPropValue::OfInt(colour));
    return b;
  }
  // Paints and returns the pixel (0x00RRGGBB) of the current base.
  uint32_t Pixel(int x, int y) {
    list.PaintScreens();
    list.BaseAt(0)->Dirty().Clear();
    list.BaseAt(1)->Dirty().Clear();
    return list.Surface().GetPixel(x, y) & 0xFFFFFF;
  }
  void Tick() {
    list.PumpInput();
    list.Tick();
  }
};

// COLORREF (R | G << 8 | B << 16) to 0x00RRGGBB.
inline uint32_t Rgb(int32_t c) { return uint32_t((c & 0xFF) << 16 | (c & 0xFF00) | ((c >> 16) & 0xFF)); }

}  // namespace vell::test
