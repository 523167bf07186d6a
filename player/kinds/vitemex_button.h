// The button: a picture object with four picture states (normal, hover, pressed, clicked),
// radio groups among the buttons of one parent, a one-line caption and a click notification.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "player/kinds/vitemex_images.h"

namespace vell {

class TRkLabelList;

class TVellButton : public TVellCustomImages {
 public:
  enum { bsNormal = 0, bsHover = 1, bsPressed = 2, bsClicked = 3 };
  explicit TVellButton(TVellBaseList* owner);
  ~TVellButton() override;
  uint8_t Kind() const override { return LT_BUTTON; }
  bool GetProperty(int32_t id, TPropValue& v) override;
  bool SetProperty(int32_t id, const TPropValue& v) override;
  bool Tick() override;
  bool Playing() override;
  // Only the clicked state ends: the others loop.
  bool Repeat() const override { return state_ != bsClicked || RepeatFlag; }
  bool AutoScrap() const override { return state_ == bsClicked && AutoScrapFlag; }
  std::string PlayEndHandler() const override { return OnPlayEnd; }
  const std::string* IdleHandler() const override { return &OnIdle; }
  TVellImageList& Frames() override { return states_[static_cast<size_t>(state_)]; }
  void LeftButtonDown() override;
  void LeftButtonUp() override;
  void MouseMove() override;
  void MouseOut() override;
  void FireKey(uint8_t id, const std::vector<int32_t>& codes) override;
  void SaveState(TStream& s) override;
  void LoadState(TStream& s, int32_t version) override;

  int32_t State() const { return state_; }
  // False when the state was refused (no picture and no motion) or only recorded.
  bool SetState(int32_t s);
  void SetSource(int32_t state, const std::string& file);
  void Click();
  // Group rules apply unless only this member's own flag is being set by its group.
  void SetSelected(bool on);
  void SetGroupIndex(int32_t g);
  void SetAllowAllUp(bool on);
  void SetCaption(const std::string& text);

  std::array<std::string, 4> Sources;
  int32_t GroupIndex = 0;
  bool Selected = false, AllowAllUp = false;
  bool RepeatFlag = false, AutoScrapFlag = false;
  std::string Caption;
  std::string FontName;
  int32_t FontHeight = 16, FontStyle = 0, FontColor = 0;
  bool AntiAlias = false;
  std::string OnNotify, OnPlayEnd, OnIdle;

 protected:
  void AfterDraw(TCustomDIBX& surface) override;

 private:
  bool HasMotionSource(int32_t s) const;
  bool HitAtMouse();
  void Regroup(TVellButton* changed);
  void LayoutCaption();
  std::array<TVellImageList, 4> states_;
  int32_t state_ = bsNormal;
  int32_t requested_ = -1;
  int32_t tracking_ = 0;  // 0 idle, 1 pressed and tracking, -1 destroy at the next tick
  bool grouping_ = false;
  bool regroup_pending_ = false;
  std::unique_ptr<TRkLabelList> caption_;
  bool caption_dirty_ = true;
};

}  // namespace vell
