// The rectangle surface: a filled and bordered rectangle with opacity and additive modes,
// moved by a motion file, leaving fading afterimages when asked.
#pragma once

#include "player/objects/vitems.h"

namespace vell {

class TVellBox : public TVellControl {
 public:
  explicit TVellBox(TVellBaseList* owner);
  uint8_t Kind() const override { return LT_BOX; }
  bool GetProperty(int32_t id, TPropValue& v) override;
  bool SetProperty(int32_t id, const TPropValue& v) override;
  bool Tick() override;
  void PaintSelf(TCustomDIBX& surface) override;
  bool Stopped() const override { return Paused; }
  const std::string* IdleHandler() const override { return &OnIdle; }
  bool AutoScrap() const override { return AutoScrapFlag; }
  bool Repeat() const override { return RepeatFlag; }
  std::string PlayEndHandler() const override { return OnPlayEnd; }
  void SaveState(TStream& s) override;
  void LoadState(TStream& s, int32_t version) override;

  int32_t BorderWidth = 0;
  int32_t BorderColor = -1;
  int32_t Alpha = 255;
  std::string OnIdle;
  std::string Source;
  bool RepeatFlag = false;
  bool AutoScrapFlag = false;
  std::string OnPlayEnd;
  bool Paused = false;
  int32_t BlurSpan = 0, BlurDelay = 0;

 protected:
  void SetSource(const std::string& s);
  void StepAfterimage();
  int32_t blur_clock_ = 0;
  std::array<int32_t, 5> snapshot_{};  // Left, Top, Width, Height, BorderWidth
};

// A fading copy of a box.
class TVellBlurBox : public TVellBox {
 public:
  TVellBlurBox(TVellBaseList* owner, uint64_t source, int32_t delay, int32_t start_alpha);
  uint64_t AfterimageSource() const override { return fade_.Source; }
  bool Tick() override;

 private:
  TAfterimageFade fade_;
};

// Draws a filled, bordered rectangle with the box's opacity rules (tests and other kinds).
void DrawBoxRect(TCustomDIBX& surface, const TRect& r, int32_t color, int32_t border_width,
                 int32_t border_color, int32_t alpha);

}  // namespace vell
