// The media objects: the sound (a component that plays one media item), the movie (an image
// object that shows a movie item's frames) and the volume faders both use.
#pragma once

#include <memory>
#include <vector>

#include "player/saved/objstates.h"
#include "player/media/dshows.h"
#include "player/kinds/vitemex_images.h"
#include "player/objects/vitems.h"

namespace vell {

// One fade of an item's volume over game time. A fader never owns its item.
class TVellMixer {
 public:
  TVellMixer(TDMediaItem* item, int32_t target, int32_t duration)
      : Item(item), TargetVolume(target), Duration(duration) {}
  virtual ~TVellMixer() = default;
  // One step per owner tick; true when the fade is done.
  bool Step();
  virtual bool IsFadeOut() const { return false; }

  int32_t StartTime = 0;
  int32_t StartVolume = 0;
  bool Started = false;
  TDMediaItem* Item;
  int32_t TargetVolume;
  int32_t Duration;

 protected:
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
  TVellMixerFadeout(TDMediaItem* item, int32_t duration) : TVellMixer(item, -10000, duration) {}
  bool IsFadeOut() const override { return true; }

 protected:
  void Init() override;
  void Apply(int32_t t, bool done) override;
};

// What the sound and the movie share: the settings of their media item, the fade of its volume
// and the restart of the play operation.
class TVellMediaPlayback {
 public:
  virtual ~TVellMediaPlayback() = default;

  std::string Source;
  uint8_t State = 2;
  bool RepeatOn = false;
  bool Paused = false;
  int32_t Volume = 1000;
  int32_t Balance = 0;
  std::unique_ptr<TVellMixer> Fader;
  int32_t Delay = 0;
  int32_t Position = 0;  // remembered position
  bool AutoScrapOn = false;
  std::string OnPlayEnd;
  bool RewindOnLoad = false, MuteOnLoad = false;

 protected:
  // The item the settings and fades act on (nullptr without one).
  virtual TDMediaItem* PlaybackItem() const = 0;
  virtual void RunMedia(int32_t code) = 0;
  virtual void PlayFromStart() = 0;
  // PR_SOURCE set to a different name.
  virtual void SetSource(const std::string& name) = 0;
  virtual bool PlaybackPlaying() = 0;
  // PR_VOLUME as the item's device volume.
  int32_t ItemVolume() const;
  void StartFadeIn();
  // Fades out over PR_DELAY; the remembered position is forgotten.
  void StartFadeOut();
  // One fader step per tick; true when a fade-out has ended (its owner is then destroyed).
  bool StepFader();
  // The play operation once its media command ran: from the start, faded in when PR_DELAY > 0.
  void Restart();
  // After a pause: a new fade-in while fading in, else the item plays (at its device volume
  // when set_volume).
  void Resume(bool set_volume);
  // PR_REPEAT: passed on; a repeating item that stands at its end starts again when running.
  // True when it did.
  bool ApplyRepeat(bool on, bool running);
  // PR_VOLUME; a running fade-in ends at the new volume.
  void ApplyVolume(int32_t v);
  // The properties both kinds keep alike; false for the others.
  bool GetPlaybackProperty(int32_t id, TPropValue& v);
  bool SetPlaybackProperty(int32_t id, const TPropValue& v);
  // The volume, balance, fade time and position of the saved state.
  TLevelsState StoredLevels();
  // Loading: the levels without a fade, muted when asked, the remembered position unless rewound.
  void RestoreLevels(const TLevelsState& l);
};

// The object operations of the media commands, the same for both kinds.
template <class Base>
class TVellMediaObject : public Base, public TVellMediaPlayback {
 public:
  using Base::Base;
  bool Stopped() const override { return Paused; }
  bool Playing() override { return PlaybackPlaying(); }
  int32_t MediaState() const override { return State; }
  bool MediaCommand(int32_t code) override {
    RunMedia(code);
    return true;
  }
  bool Play() override {
    PlayFromStart();
    return true;
  }
};

class TVellSound : public TVellMediaObject<TVellComponent> {
 public:
  explicit TVellSound(TVellBaseList* owner);
  ~TVellSound() override;
  uint8_t Kind() const override { return LT_SOUND; }
  bool GetProperty(int32_t id, TPropValue& v) override;
  bool SetProperty(int32_t id, const TPropValue& v) override;
  bool Tick() override;
  bool AniPaused() const override { return AniPausedFlag; }
  void BeforeDestroy() override;
  void RunMedia(int32_t code) override;
  void PlayFromStart() override;
  void SaveState(TStream& s) override;
  void LoadState(TStream& s, int32_t version) override;

  TDMediaItem* MediaItem = nullptr;
  TMediaManager* Manager = nullptr;
  int32_t RepeatPos = 0;
  bool AniPausedFlag = false;
  bool Finished = false;

 protected:
  TDMediaItem* PlaybackItem() const override { return MediaItem; }
  void SetSource(const std::string& name) override;
  bool PlaybackPlaying() override;

 private:
  void ApplyPause();
  void RemoveItem();
  int32_t Length();
};

// A movie: an image object whose picture is the frame surface. With PR_OVERLAY the movie shows
// itself in its own window over the game picture (clipped like the object, hidden off the
// current base); without it the frames are copied into the frame surface and drawn as the
// object's picture in its place among the other objects.
class TVellVideo : public TVellMediaObject<TVellCustomImage> {
 public:
  explicit TVellVideo(TVellBaseList* owner);
  ~TVellVideo() override;
  uint8_t Kind() const override { return LT_VIDEO; }
  bool GetProperty(int32_t id, TPropValue& v) override;
  bool SetProperty(int32_t id, const TPropValue& v) override;
  bool Tick() override;
  void BeforeDestroy() override;
  const std::string* IdleHandler() const override { return &OnIdle; }
  bool AutoScrap() const override { return AutoScrapOn; }
  bool Repeat() const override { return RepeatOn; }
  std::string PlayEndHandler() const override { return OnPlayEnd; }
  void RunMedia(int32_t code) override;
  void PlayFromStart() override;
  void PaintSelf(TCustomDIBX& surface) override;
  void PositionChanged() override;
  void PutIntoCabinet() override;
  void TakenOutOfCabinet() override;
  void SaveState(TStream& s) override;
  void LoadState(TStream& s, int32_t version) override;

  TVideoItem* MediaItem = nullptr;
  std::unique_ptr<TDIBX> FrameSurface;
  std::string OnIdle;
  int32_t CreatedAt = 0;
  bool Overlay = true;
  int32_t LastFrameCheck = 0;

 protected:
  TDMediaItem* PlaybackItem() const override { return MediaItem; }
  void SetSource(const std::string& name) override;
  bool PlaybackPlaying() override;

 private:
  bool Running() const { return !Paused && !AniPausedFlag; }
  void RemoveItem();
  void CopyFrame();
  void MakeFrameSurface(int bits);
  // Places the movie's window (PR_OVERLAY): the object's rectangle clipped by its parents and
  // its own clip, in display pixels; hidden when nothing of it is shown on the current base.
  void UpdateOverlay();
  bool ShownOnCurrentBase() const;
  std::vector<uint32_t> frame_;
  bool end_posted_ = false;
};

}  // namespace vell
