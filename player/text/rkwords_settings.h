// The stored settings of a text engine (a message box's, in saved games): one transfer function
// (see common/archiver.h) for the engine, the saved-game reader and the tools.
#pragma once

#include <cstdint>
#include <string>

#include "common/archiver.h"

namespace vell {

// The revision the engine writes its settings in (every field stored).
constexpr int32_t kRkWordSettingsRevision = 111;

struct TWordSettingsState {
  int32_t ViewX = 0, ViewY = 0, DefaultSize = 0;
  std::string DefaultFont;
  int32_t DefaultColor = 0, ViewHeight = 0, ViewWidth = 0, Quality = 0, LineSpacing = 0;
  uint8_t Paging = 0;
  int32_t LinkColor = 0, HoverColor = 0, FadeTime = 0, DefaultBorderColor = 0, Opacity = 0;
  uint8_t Paused = 0;
  int32_t CaretX = 0, CaretY = 0, Speed = 0;
  uint8_t EventsOn = 0;
  int32_t DefaultShadowColor = 0, DefaultBorderWidth = 0, DefaultShadowWidth = 0;
};
template <class A>
void Transfer(A& a, TWordSettingsState& w) {
  a.I32(w.ViewX);
  a.I32(w.ViewY);
  a.I32(w.DefaultSize);
  a.Str(w.DefaultFont);
  for (int32_t* v : {&w.DefaultColor, &w.ViewHeight, &w.ViewWidth, &w.Quality, &w.LineSpacing}) a.I32(*v);
  a.U8(w.Paging);
  for (int32_t* v : {&w.LinkColor, &w.HoverColor, &w.FadeTime, &w.DefaultBorderColor, &w.Opacity}) a.I32(*v);
  a.U8(w.Paused);
  a.I32(w.CaretX);
  a.I32(w.CaretY);
  a.I32(w.Speed);
  a.U8(w.EventsOn);
  a.I32(w.DefaultShadowColor, 110);
  a.I32(w.DefaultBorderWidth, 111);
  a.I32(w.DefaultShadowWidth, 111);
}

}  // namespace vell
