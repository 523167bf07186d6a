// The tile surface: its picture repeated over its rectangle, scrolled and mirrored, with
// gaps between the copies; and its fading afterimage copy.
#pragma once

#include "player/kinds/vitemex_images.h"

namespace vell {

class TVellTile : public TVellSourcedImages {
 public:
  explicit TVellTile(TVellBaseList* owner);
  uint8_t Kind() const override { return LT_TILE; }
  bool GetProperty(int32_t id, TPropValue& v) override;
  bool SetProperty(int32_t id, const TPropValue& v) override;
  bool Tick() override;
  bool Repeat() const override { return true; }
  int32_t ScrollX() const override { return ScrollXv; }
  int32_t ScrollY() const override { return ScrollYv; }
  // Tiles are placed without zoom or anchor.
  int32_t ZoomX() const override { return 256; }
  int32_t ZoomY() const override { return 256; }
  bool FlipH() const override { return false; }
  bool FlipV() const override { return false; }
  // Nor do they take part in the parent-scale placement of zoomed pictures.
  TCustomDIBX* PaintPicture() const override { return nullptr; }
  void RecomputeSize() override {}
  void SaveState(TStream& s) override;
  void LoadState(TStream& s, int32_t version) override;

  int32_t ScrollXv = 0, ScrollYv = 0;
  int32_t DistanceX = 0, DistanceY = 0;

 protected:
  void DrawPictureSelf(TCustomDIBX& surface) override;
  TVellCustomImage* NewAfterimage(int32_t start_alpha) override;
};

// A fading copy of a tile (its scroll and distances as they were).
class TVellBlurTile : public TVellTile {
 public:
  TVellBlurTile(TVellBaseList* owner, TVellTile& source, int32_t delay, int32_t start_alpha);
  uint64_t AfterimageSource() const override { return fade_.Source; }
  bool Tick() override;
  void PaintSelf(TCustomDIBX& surface) override;

 private:
  TAfterimageFade fade_;
};

// Draws a picture tiled over dest with the tile rules (tests and other kinds).
void DrawTiled(TCustomDIBX& target, TCustomDIBX* pic, TCustomDIBX* mask, int32_t alpha, const TRect& dest,
               int32_t scroll_x, int32_t scroll_y, int32_t dist_x, int32_t dist_y, int32_t zoom_x, int32_t zoom_y,
               bool flip_h, bool flip_v);

}  // namespace vell
