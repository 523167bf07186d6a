// The value controls: the slider and the scroll bar (a thumb dragged along a track, arrow
// buttons and page steps for the scroll bar) and the gauge (a bar with a trail that shrinks
// or grows toward a written value).
#pragma once

#include <string>

#include "player/kinds/vitemex_images.h"

namespace vell {

class TVellSlider : public TVellControl {
 public:
  explicit TVellSlider(TVellBaseList* owner);
  ~TVellSlider() override;
  uint8_t Kind() const override { return LT_SLIDER; }
  bool GetProperty(int32_t id, TPropValue& v) override;
  bool SetProperty(int32_t id, const TPropValue& v) override;
  bool Tick() override;
  bool Stopped() const override { return Paused; }
  const std::string* IdleHandler() const override { return &OnIdle; }
  void PaintSelf(TCustomDIBX& surface) override;
  void LeftButtonDown() override;
  void LeftButtonUp() override;
  void MouseMove() override;
  void MouseOut() override;
  bool MouseWheel(bool up) override;
  void FireKey(uint8_t id, const std::vector<int32_t>& codes) override;
  void SaveState(TStream& s) override;
  void LoadState(TStream& s, int32_t version) override;

  // Clamped into the range; user changes notify, scenario writes do not.
  void SetValue(int32_t v, bool by_user);
  int32_t Lo() const { return std::min(Min, Max); }
  int32_t Hi() const { return std::max(Min, Max); }

  int32_t Min = 0, Max = 0, Value = 0;
  int32_t Orientation = 0;  // OT_HORIZONTAL 0, OT_VERTICAL 1
  int32_t SmallChange = 1, LargeChange = 1, BarSize = 0;
  bool Paused = false;
  std::string Source, ThumbSource, ButtonSource;
  std::string OnNotify, OnHold, OnRelease, OnIdle;

 protected:
  virtual bool IsScrollbar() const { return false; }
  int64_t Along(int64_t x, int64_t y) const { return Orientation == 1 ? y : x; }
  int32_t Length() const { return Orientation == 1 ? Height : Width; }
  int32_t ButtonLength();
  int32_t ThumbLength();
  int32_t TrackStart();  // relative to the control, along the orientation
  int32_t TrackLength();  // the room the thumb's start moves in
  int32_t ThumbPos();     // relative start of the thumb
  TRect PartRect(int32_t start, int32_t length) const;
  // The part under a point: 0 none, 1 thumb, 2 first arrow, 3 second arrow, 4 track before, 5 after.
  int32_t PartAt(int32_t x, int32_t y);
  void Step(int32_t part);

 private:
  void DrawPart(TCustomDIBX& surface, TVellImageList& pics, int32_t frame, const TRect& r, uint32_t fallback);
  TVellImageList track_, thumb_, button_;
  int32_t drag_ = 0;      // 0 none, 1 thumb, 2/3 arrows, 4/5 track
  int32_t offset_ = 0;    // press position inside the thumb
  int32_t hot_ = 0;       // the part under the mouse
  int32_t repeat_ = 0;    // milliseconds to the next repeated step
};

class TVellScrollbar : public TVellSlider {
 public:
  using TVellSlider::TVellSlider;
  uint8_t Kind() const override { return LT_SCROLLBAR; }

 protected:
  bool IsScrollbar() const override { return true; }
};

class TVellGauge : public TVellControl {
 public:
  explicit TVellGauge(TVellBaseList* owner);
  ~TVellGauge() override;
  uint8_t Kind() const override { return LT_GAUGE; }
  bool GetProperty(int32_t id, TPropValue& v) override;
  bool SetProperty(int32_t id, const TPropValue& v) override;
  bool Tick() override;
  bool Stopped() const override { return Paused; }
  const std::string* IdleHandler() const override { return &OnIdle; }
  void PaintSelf(TCustomDIBX& surface) override;
  void SaveState(TStream& s) override;
  void LoadState(TStream& s, int32_t version) override;

  void SetValue(int32_t v);
  double Shown() const { return shown_; }
  int32_t Mode() const { return mode_; }

  std::string Source, OnIdle;
  int32_t Min = 0, Max = 0, Value = 0;
  bool Paused = false, Reverse = false;
  int32_t Orientation = 0, Duration = 0, Delay = 0, BarSize = 0;

 private:
  void Resize();
  TVellImageList pic_;
  double shown_ = 0;
  int32_t mode_ = 0;  // 0 none, 100 shrinking, 200 growing
  int32_t delay_left_ = 0;
};

}  // namespace vell
