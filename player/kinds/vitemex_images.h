// The picture objects: the base of every object that draws a cached picture (opacity
// convention, zoom, rotation, mirrors, afterimages, mask hit test), the frame lists taken from
// the loaded-image cache, the multi-frame image surface and its fading afterimage copy.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/quils_cache.h"
#include "player/core/trace.h"
#include "player/objects/vitems.h"

namespace vell {

class TVellParser;

class TParamCollection;

// The process's loaded-image cache (created on first use, freed at "QuilMan.Free"). The
// player's wiring gives it the project's file check and image key.
TQuilCollection& QuilMan();
// The cache forgets the project's file check and key (when it exists).
void DetachImageCache();
// The scenario variables the picture kinds use (selection results, the expressions their
// creation commands hand them); nullptr while there are none.
void SetImageVariables(TParamCollection* vars);
TParamCollection* ImageVariables();
// An expression of a saved state compiled again from its stored form (its operations are moved
// out); nullptr for none.
struct TStoredExpr;
std::unique_ptr<TVellParser> ExpressionOf(TStoredExpr& stored);

// The frames of one cache entry, with a private brightness copy per frame and a running
// index and time for the kinds that step a list by themselves.
class TVellImageList {
 public:
  TVellImageList() = default;
  ~TVellImageList() { Clear(); }
  TVellImageList(const TVellImageList&) = delete;
  TVellImageList& operator=(const TVellImageList&) = delete;

  // Acquires the entry of the file (the cache's placeholder when it is missing); false when
  // the file could not be read (the list stays empty). Trimmed frames carry their hot-spots.
  bool Load(const std::string& file, bool mask = false, bool trim = false);
  void Clear();
  int32_t Count() const { return item_ ? item_->FrameCount() : 0; }
  TQuilItemFrame* Frame(int32_t i) const { return item_ ? item_->Frame(i) : nullptr; }
  // The surface of frame i with brightness b applied (the cached frame itself for 0).
  TCustomDIBX* Surface(int32_t i, int32_t b);
  // Own stepping: subtracts delta and advances with wrap-around; true when the frame changed.
  bool Step(int32_t delta);
  void Restart() { Index = 0; Time = Count() > 0 ? Frame(0)->Delay : 0; }
  int32_t Index = 0;
  int32_t Time = 0;

 private:
  TQuilItem* item_ = nullptr;
  std::vector<std::unique_ptr<TCustomDIBX>> copies_;
  std::vector<int32_t> copy_b_;
};

// Draws a picture by the opacity convention: 1-254 blended, 255 plain, 256-511 additive with
// intensity alpha - 256; through the mask when there is one, else colour-keyed when the picture
// has a transparent value. sub: the non-empty parts worth drawing of an unscaled picture.
void DrawPicture(TCustomDIBX& target, TCustomDIBX* pic, TCustomDIBX* mask, int32_t alpha, const TRect& dest,
                 bool flip_h, bool flip_v, const std::vector<TRect>* sub = nullptr);

class TVellCustomImage : public TVellControl {
 public:
  explicit TVellCustomImage(TVellBaseList* owner);
  ~TVellCustomImage() override;
  bool GetProperty(int32_t id, TPropValue& v) override;
  bool SetProperty(int32_t id, const TPropValue& v) override;
  bool Tick() override;
  void PaintSelf(TCustomDIBX& surface) override;
  TVellControl* HitTest(int32_t x, int32_t y, uint32_t accepted) override;
  TRect DrawBounds() const override;
  TCustomDIBX* PaintPicture() const override { return picture_; }
  void RecomputeSizeIfMarked() override;
  int32_t ZoomX() const override { return ZoomXv; }
  int32_t ZoomY() const override { return ZoomYv; }
  bool FlipH() const override { return FlipHv; }
  bool FlipV() const override { return FlipVv; }
  void SaveState(TStream& s) override;
  void LoadState(TStream& s, int32_t version) override;

  // The picture in use and its mask (not owned).
  TCustomDIBX* Picture() const { return picture_; }
  TCustomDIBX* PictureMask() const { return mask_; }
  // The cached frame the picture comes from (sub-rectangles), or nullptr.
  TQuilItemFrame* PictureFrame() const { return frame_; }
  virtual int32_t CurrentIndex() const { return -1; }
  // Width and Height from the picture and the zooms (the axes that size themselves).
  virtual void RecomputeSize();
  void MarkSize();
  // The drawn origin: the position before the anchor is taken off.
  int32_t OriginX() const;
  int32_t OriginY() const;

  int32_t Alpha = 255;
  int32_t ZoomXv = 256, ZoomYv = 256;
  int32_t Angle = 0;
  bool FlipHv = false, FlipVv = false;
  bool AutoW = true, AutoH = true;
  bool CaptureMask = false;
  int32_t BlurSpan = 0, BlurDelay = 0;

 protected:
  void SetPicture(TCustomDIBX* pic, TCustomDIBX* mask, TQuilItemFrame* frame);
  void SetAlpha(int32_t a);
  void StepAfterimage();
  // Hooks around the picture's drawing.
  virtual void BeforeDraw(TCustomDIBX&) {}
  virtual void AfterDraw(TCustomDIBX&) {}
  virtual void DrawPictureSelf(TCustomDIBX& surface);
  // The afterimage copy of this kind (a blur image by default).
  virtual TVellCustomImage* NewAfterimage(int32_t start_alpha);

  TCustomDIBX* picture_ = nullptr;
  TCustomDIBX* mask_ = nullptr;
  TQuilItemFrame* frame_ = nullptr;
  bool size_dirty_ = false;
  int32_t blur_clock_ = 0;
  std::array<int32_t, 8> snapshot_{-2, 0, 0, 0, 0, 0, 0, 0};
};

// A fading copy of a picture object; shares the source's picture while the source lives.
class TVellBlurImage : public TVellCustomImage {
 public:
  TVellBlurImage(TVellBaseList* owner, TVellCustomImage& source, int32_t delay, int32_t start_alpha);
  uint64_t AfterimageSource() const override { return fade_.Source; }
  bool Tick() override;
  void PaintSelf(TCustomDIBX& surface) override;

 private:
  TAfterimageFade fade_;
};

// Multi-frame pictures: frame time, current frame, brightness, pause, extra pause at the end.
class TVellCustomImages : public TVellCustomImage {
 public:
  explicit TVellCustomImages(TVellBaseList* owner);
  ~TVellCustomImages() override;
  bool GetProperty(int32_t id, TPropValue& v) override;
  bool SetProperty(int32_t id, const TPropValue& v) override;
  bool Stopped() const override { return Paused; }
  int32_t CurrentIndex() const override { return index_; }
  void SaveState(TStream& s) override;
  void LoadState(TStream& s, int32_t version) override;

  virtual TVellImageList& Frames() { return frames_; }
  void SetIndex(int32_t i);
  void SetBrightness(int32_t b);
  // The extra pause after the last frame (a copy of the creation command's expression).
  void SetEndPause(const TVellParser* e);
  int32_t Brightness = 0;
  bool Paused = false;

 protected:
  // One animation step inside Tick; true asks to be destroyed.
  bool StepFrames();
  int32_t EndPause();
  TVellImageList frames_;
  int32_t time_ = 0;
  int32_t index_ = -1;
  std::unique_ptr<TVellParser> end_pause_;
  TWarnPlace end_pause_place_;
  std::string end_pause_bytes_;
};

// A multi-frame picture with one source: a picture file (".qil") or a motion (".vmq").
class TVellSourcedImages : public TVellCustomImages {
 public:
  explicit TVellSourcedImages(TVellBaseList* owner);
  void SetSource(const std::string& s);
  std::string Source;

 protected:
  // Re-applies a saved source and then restores the saved frame and its time.
  void RestoreSource(const std::string& src);
};

class TVellImages : public TVellSourcedImages {
 public:
  explicit TVellImages(TVellBaseList* owner);
  uint8_t Kind() const override { return LT_IMAGES; }
  bool GetProperty(int32_t id, TPropValue& v) override;
  bool SetProperty(int32_t id, const TPropValue& v) override;
  bool Tick() override;
  bool Playing() override;
  const std::string* IdleHandler() const override { return &OnIdle; }
  bool AutoScrap() const override { return AutoScrapFlag; }
  bool Repeat() const override { return RepeatFlag; }
  std::string PlayEndHandler() const override { return OnPlayEnd; }
  void SaveState(TStream& s) override;
  void LoadState(TStream& s, int32_t version) override;

  bool RepeatFlag = false;
  bool AutoScrapFlag = false;
  std::string OnPlayEnd, OnIdle;
};

}  // namespace vell
