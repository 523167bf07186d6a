// The selection image: a picture with named regions the player picks with the mouse or the
// keys (the image-map form of a choice), with a hover picture shown inside the hovered region.
#pragma once

#include "player/kinds/vitemex_images.h"

namespace vell {

struct TMapRegion {
  std::string Name;
  uint8_t Shape = 0;  // 0 rectangle, 1 ellipse, other: polygon
  TRect Box{};        // inclusive bounds as stored (rectangle, ellipse); bounding box of a polygon
  std::vector<std::pair<int32_t, int32_t>> Points;
  bool Contains(int32_t x, int32_t y) const;
};

// Reads a region file; raises EReadError on a truncated or absurd file.
std::vector<TMapRegion> ReadMapRegions(TStream& s);

class TVellMapImage : public TVellCustomImage {
 public:
  explicit TVellMapImage(TVellBaseList* owner);
  ~TVellMapImage() override;
  uint8_t Kind() const override { return LT_MAPIMG; }
  bool GetProperty(int32_t id, TPropValue& v) override;
  bool SetProperty(int32_t id, const TPropValue& v) override;
  bool Tick() override;
  bool Stopped() const override { return Paused; }
  bool HandlesOwnInput() const override { return closing_flag_; }
  const std::string* IdleHandler() const override { return &OnIdle; }
  bool AutoScrap() const override { return AutoScrapFlag; }
  bool RightClickScrap() const override { return RClickScrapFlag; }
  bool CloseOnRightClick() override;
  void MouseMove() override;
  void MouseOut() override;
  void LeftButtonDown() override;
  void FireKey(uint8_t id, const std::vector<int32_t>& codes) override;
  void BeforeDestroy() override;
  void SaveState(TStream& s) override;
  void LoadState(TStream& s, int32_t version) override;

  int32_t Hovered() const { return hovered_; }
  const std::vector<TMapRegion>& Regions() const { return regions_; }
  void SetHovered(int32_t i);

  std::string Source, HoverSource, MapSource;
  int32_t Brightness = 0;
  std::string OnSelect, OnMapIn, OnMapOut, OnIdle;
  bool AutoScrapFlag = false, RClickScrapFlag = false, Paused = false;

 protected:
  void AfterDraw(TCustomDIBX& surface) override;

 private:
  // The region under the pointer (-1 for none).
  int32_t RegionAtMouse() const;
  void LoadPicture();
  void LoadHover();
  void LoadRegions();
  void Select();
  void Cancel();
  void ShowFrame();
  TRect RegionScreenBox(int32_t i) const;
  TVellImageList frames_, hover_;
  std::vector<TMapRegion> regions_;
  int32_t hovered_ = -1;
  int32_t closing_ = 0;
  bool closing_flag_ = false;
  // The hover frame's mask limited to the hovered region.
  std::unique_ptr<TDIBX> hover_mask_;
  int32_t mask_region_ = -1, mask_frame_ = -1;
};

}  // namespace vell
