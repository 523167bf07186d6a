// The media objects: the sound (a component that plays one media item), the movie (a control
// that shows a movie item's frames) and the volume faders both use.
#pragma once

#include <memory>
#include <vector>

#include "player/media/dshows.h"
#include "player/objects/vitems.h"

namespace vell {

// One fade of an item's volume over game time. A fader never owns its item.
class TVellMixer {
 public:
  // A fader only points at its item, so the owning sound or movie must keep the item alive for as
  // long as the fader exists.
  TVellMixer(TDMediaItem* item, int32_t target, int32_t duration)
      : Item(item), TargetVolume(target), Duration(duration) {}
  virtual ~TVellMixer() = default;
  // One step per owner tick; true when the fade is done.
  bool Step();
  // Lets an owner tell a fade-out from a fade-in through the base pointer it holds; only
  // TVellMixerFadeout answers true.
  virtual bool IsFadeOut() const { return false; }

  // The start time and start volume of the fade, with Started marking whether they have been
  // recorded.
  int32_t StartTime = 0;
  int32_t StartVolume = 0;
  bool Started = false;
  TDMediaItem* Item;
  int32_t TargetVolume;
  int32_t Duration;

 protected:
  // Each subclass supplies the step that prepares the fade and the step that sets the item's
  // volume at time t, with done marking the final call.
  virtual void Init() = 0;
  virtual void Apply(int32_t t, bool done) = 0;
  int32_t Interpolate(int32_t t, bool fade_in) const;
};

class TVellMixerFadein : public TVellMixer {
 public:
  using TVellMixer::TVellMixer;

 protected:
  void Init() override;
  void Apply(int32_t t, bool done) override;
};

class TVellMixerFadeout : public TVellMixer {
 public:
  // A fade-out always aims at -10000, whatever volume the item has when the fade begins.
  TVellMixerFadeout(TDMediaItem* item, int32_t duration) : TVellMixer(item, -10000, duration) {}
  bool IsFadeOut() const override { return true; }

 protected:
  void Init() override;
  void Apply(int32_t t, bool done) override;
};

class TVellSound : public TVellComponent {
 public:
  explicit TVellSound(TVellBaseList* owner);
  ~TVellSound() override;
  uint8_t Kind() const override { return LT_SOUND; }
  bool GetProperty(int32_t id, TPropValue& v) override;
  bool SetProperty(int32_t id, const TPropValue& v) override;
  bool Tick() override;
  // Stopped reports the Paused flag (PR_PAUSED), not whether the item is at its end.
  bool Stopped() const override { return Paused; }
  bool AniPaused() const override { return AniPausedFlag; }
  bool Playing() override;
  void BeforeDestroy() override;
  int32_t MediaState() const override { return State; }
  // Every code is passed to RunMedia and the answer is always true, so callers cannot use the
  // return value to reject a code.
  bool MediaCommand(int32_t code) override {
    RunMedia(code);
    return true;
  }
  // Restarts from the beginning and always reports that the kind supports play.
  bool Play() override {
    PlayFromStart();
    return true;
  }
  void RunMedia(int32_t code);
  void PlayFromStart();
  void SaveState(TStream& s) override;
  void LoadState(TStream& s, int32_t version) override;

  std::string Source;
  // Uses the base media-state codes, so the starting value 2 means stopped.
  uint8_t State = 2;
  TDMediaItem* MediaItem = nullptr;
  TMediaManager* Manager = nullptr;
  bool Repeat = false;
  int32_t RepeatPos = 0;
  bool Paused = false;
  int32_t Volume = 1000;
  int32_t Balance = 0;
  // The one fade of this sound, owned here; assigning a new fader frees the previous one.
  std::unique_ptr<TVellMixer> Fader;
  int32_t Delay = 0;
  int32_t Position = 0;  // remembered position
  bool AutoScrap = false;
  std::string OnPlayEnd;
  bool AniPausedFlag = false;
  bool Finished = false;
  bool RewindOnLoad = false, MuteOnLoad = false;

 private:
  int32_t ItemVolume() const;
  void SetSource(const std::string& name);
  void ApplyPause();
  void RemoveItem();
  int32_t Length();
};

// Shows the frames of a movie item as a control, and shares the sound's fields for source, state,
// volume, fading and saved state.
class TVellVideo : public TVellControl {
 public:
  explicit TVellVideo(TVellBaseList* owner);
  ~TVellVideo() override;
  uint8_t Kind() const override { return LT_VIDEO; }
  bool GetProperty(int32_t id, TPropValue& v) override;
  bool SetProperty(int32_t id, const TPropValue& v) override;
  bool Tick() override;
  bool Stopped() const override { return Paused; }
  bool Playing() override;
  void BeforeDestroy() override;
  // Returns the address of OnIdle, which stays valid only while this movie exists.
  const std::string* IdleHandler() const override { return &OnIdle; }
  bool AutoScrap() const override { return AutoScrapFlag; }
  bool Repeat() const override { return RepeatFlag; }
  std::string PlayEndHandler() const override { return OnPlayEnd; }
  int32_t ZoomX() const override { return ZoomXValue; }
  int32_t ZoomY() const override { return ZoomYValue; }
  int32_t MediaState() const override { return State; }
  bool MediaCommand(int32_t code) override {
    RunMedia(code);
    return true;
  }
  bool Play() override {
    PlayFromStart();
    return true;
  }
  void RunMedia(int32_t code);
  void PlayFromStart();
  void PaintSelf(TCustomDIBX& surface) override;
  void PutIntoCabinet() override;
  void TakenOutOfCabinet() override;
  void SaveState(TStream& s) override;
  void LoadState(TStream& s, int32_t version) override;

  std::string Source;
  uint8_t State = 2;
  TVideoItem* MediaItem = nullptr;
  std::unique_ptr<TDIBX> FrameSurface;
  bool RepeatFlag = false, Paused = false;
  int32_t Volume = 1000, Balance = 0;
  std::unique_ptr<TVellMixer> Fader;
  int32_t Delay = 0;
  int32_t Position = 0;
  bool AutoScrapFlag = false;
  std::string OnPlayEnd, OnIdle;
  int32_t CreatedAt = 0;
  bool RewindOnLoad = false, MuteOnLoad = false, Overlay = true;
  int32_t LastFrameCheck = 0;
  // 256 means unscaled, which matches the default of TVellControl::ZoomX and ZoomY.
  int32_t ZoomXValue = 256, ZoomYValue = 256;

 private:
  // Frames advance only when neither the script pause nor the animation pause is set.
  bool Running() const { return !Paused && !AniPausedFlag; }
  void SetSource(const std::string& name);
  void RemoveItem();
  void CopyFrame();
  std::vector<uint32_t> frame_;
  bool end_posted_ = false;
};

// Registers the sound and movie kinds with the object model.
void RegisterMediaKinds();

}  // namespace vell
