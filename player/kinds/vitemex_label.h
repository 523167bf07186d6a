// The caption: multi-line text drawn like a picture. Plain text is measured character by
// character through the font pixel cache; text with tags is laid out and rendered by the text
// engine (every decoration, ruby, alignment and inline picture, animated ones stepping with
// the game clock), fully revealed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/dibx.h"
#include "player/objects/vitems.h"

namespace vell {

class TRkWord;
class TWdPage;

class TVellLabel : public TVellControl {
 public:
  explicit TVellLabel(TVellBaseList* owner);
  ~TVellLabel() override;
  uint8_t Kind() const override { return LT_LABEL; }
  bool GetProperty(int32_t id, TPropValue& v) override;
  bool SetProperty(int32_t id, const TPropValue& v) override;
  void PaintSelf(TCustomDIBX& surface) override;
  bool Tick() override;
  const std::string* IdleHandler() const override { return &OnIdle; }
  void SaveState(TStream& s) override;
  void LoadState(TStream& s, int32_t version) override;
  int32_t ZoomX() const override { return ZoomXValue; }
  int32_t ZoomY() const override { return ZoomYValue; }
  bool FlipH() const override { return FlipHFlag; }
  bool FlipV() const override { return FlipVFlag; }

  // Stores the lines (a trailing empty line dropped) and renders them.
  void SetText(const std::string& text);
  std::string Text() const;
  void Render();
  int32_t TextWidth() const { return text_width_; }
  int32_t TextHeight() const { return text_height_; }
  TDIBX& ColorSurface() { return color_; }
  TDIBX& MaskSurface() { return mask_; }

  std::vector<std::string> Lines;
  std::string FontName;  // "ＭＳ Ｐゴシック"
  int32_t FontHeight = 12;
  int32_t FontStyle = 0;
  int32_t FontColor = 0;
  int32_t LineSpace = 0;
  int32_t HAlign = 0;  // HA_LEFT 0, HA_CENTER 1, HA_RIGHT 2
  int32_t Alpha = 255;
  int32_t ZoomXValue = 256, ZoomYValue = 256;
  int32_t Angle = 0;
  bool FlipHFlag = false, FlipVFlag = false;
  bool AntiAlias = true;
  std::string OnIdle;

 private:
  bool Tagged() const;
  void RenderPlain();
  void RenderTagged();
  // The engine's text with the inline pictures' current frames over it.
  void ComposeTagged();
  TDIBX color_, mask_;
  // Tagged text keeps its engine and page while they have animated pictures to step.
  std::unique_ptr<TRkWord> word_;
  std::unique_ptr<TWdPage> page_;
  int32_t last_clock_ = 0;
  int32_t text_width_ = 0, text_height_ = 0;
};

}  // namespace vell
