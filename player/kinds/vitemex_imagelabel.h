// The image caption: text drawn with glyphs cut from a picture. The picture is a grid of cells of
// the glyph size; the character map says which cell each character uses (its position in the
// map). An animated picture steps its frames.
#pragma once

#include <string>
#include <vector>

#include "player/kinds/vitemex_images.h"
#include "player/objects/vitems.h"

namespace vell {

class TVellCGLabel : public TVellControl {
 public:
  explicit TVellCGLabel(TVellBaseList* owner) : TVellControl(owner) {}
  uint8_t Kind() const override { return LT_CGLABEL; }
  bool GetProperty(int32_t id, TPropValue& v) override;
  bool SetProperty(int32_t id, const TPropValue& v) override;
  bool Tick() override;
  bool Playing() override { return Glyphs.Count() > 1 && !AniPausedFlag; }
  const std::string* IdleHandler() const override { return &OnIdle; }
  bool FlipH() const override { return FlipHFlag; }
  bool FlipV() const override { return FlipVFlag; }
  void PaintSelf(TCustomDIBX& surface) override;
  void SaveState(TStream& s) override;
  void LoadState(TStream& s, int32_t version) override;

  void SetSource(const std::string& file);
  // The text as glyph indexes again, and the size that follows from them.
  void Recompute();
  const std::vector<std::vector<int32_t>>& Indexes() const { return indexes_; }

  std::string Source, Text, MapText, OnIdle;
  int32_t GlyphWidth = 1, GlyphHeight = 1;
  int32_t LineSpace = 0;
  int32_t HAlign = 0;
  int32_t Alpha = 255;
  bool FlipHFlag = false, FlipVFlag = false;
  TVellImageList Glyphs;

 private:
  std::vector<std::vector<int32_t>> indexes_;
};

}  // namespace vell
