// The media managers and their items: one manager per family of playable media (WMA/ASF/WMV
// sound, Ogg and WAV, CD audio, MIDI, movies), each a list of items behind one interface,
// created at "MediaInit", freed at "MediaFinal", suspended while the application is inactive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "common/rects.h"
#include "player/media/wavouts.h"

namespace vell {

// A playable item. Volumes in hundredths of a decibel (-10000 silent .. 0 full), pan
// -10000..10000, times in milliseconds.
class TDMediaItem {
 public:
  virtual ~TDMediaItem() = default;
  virtual bool GetRepeat() = 0;
  virtual void SetRepeat(bool on) = 0;
  virtual int32_t GetRepeatPos() { return 0; }
  virtual void SetRepeatPos(int32_t) {}
  virtual int32_t GetPan() = 0;
  virtual int32_t GetVolume() = 0;
  virtual void SetPan(int32_t pan) = 0;
  virtual void SetVolume(int32_t v) = 0;
  virtual int32_t GetPosition() = 0;
  virtual void SetPosition(int32_t ms) = 0;
  virtual int32_t GetLength() = 0;
  virtual bool IsEnd() = 0;
  virtual bool IsPlaying() = 0;
  virtual bool IsPaused() = 0;
  virtual void Play() = 0;
  virtual void Pause() = 0;
  // MIDI items take their volume on another scale and fade in a straight line.
  virtual bool IsMidi() const { return false; }
  // An end that the owner has acted on is not reported again until the item plays anew.
  bool EndReported() { return !end_cleared_ && IsEnd(); }
  void ClearEnd() { end_cleared_ = true; }
  uint8_t Resume = 0;

 protected:
  bool end_cleared_ = false;
};

// Movie items add the picture.
class TVideoItem : public TDMediaItem {
 public:
  virtual int32_t SourceHeight() = 0;
  virtual int32_t SourceWidth() = 0;
  virtual bool GetVisible() = 0;
  virtual void SetVisible(bool v) = 0;
  virtual bool NeedsPaint() = 0;
  // The window's source rectangle (movie pixels) and destination (presented picture pixels).
  virtual void SetRect(const TRect& source, const TRect& dest) = 0;
  // Copies the current frame into a 32-bit 0x00RRGGBB picture of the source size (movies that
  // grab frames only).
  virtual bool GetFrame(uint32_t* pixels, int32_t pitch, int32_t width, int32_t height) = 0;
  // A movie without frame grabbing draws its shown window into the presented picture
  // (0x00RRGGBB); true with the drawn rectangle.
  virtual bool PaintWindow(uint32_t* pixels, int32_t pitch, int32_t width, int32_t height, TRect& painted) {
    (void)pixels, (void)pitch, (void)width, (void)height, (void)painted;
    return false;
  }
  virtual void ReleaseDC() {}
};

class TMediaManager {
 public:
  virtual ~TMediaManager();
  // Creates the item for a file or source name; nullptr when it cannot be played.
  TDMediaItem* Add(const std::string& name);
  void Remove(TDMediaItem* item);
  void Suspend();
  void Resume();
  void SetEnabled(bool on);
  bool Enabled() const { return enabled_; }
  bool Suspended() const { return suspended_; }
  virtual void Restore() {}
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TDMediaItem* Item(int32_t i) const { return items_[static_cast<size_t>(i)].get(); }

 protected:
  virtual std::unique_ptr<TDMediaItem> MakeItem(const std::string& name) = 0;
  std::vector<std::unique_ptr<TDMediaItem>> items_;
  bool enabled_ = true;
  bool suspended_ = false;
};

class TWmpManager : public TMediaManager {
 public:
  void Restore() override;

 protected:
  std::unique_ptr<TDMediaItem> MakeItem(const std::string& name) override;
};

class TOggManager : public TMediaManager {
 public:
  explicit TOggManager(bool direct_sound) : direct_sound_(direct_sound) {}
  ~TOggManager() override;
  void Restore() override;
  TWavOut* WavOut() { return wavout_.get(); }
  void AdoptWavOut(std::unique_ptr<TWavOut> out) { wavout_ = std::move(out); }

 protected:
  std::unique_ptr<TDMediaItem> MakeItem(const std::string& name) override;
  bool direct_sound_;
  std::unique_ptr<TWavOut> wavout_;
};

class TCddaManager : public TMediaManager {
 public:
  // The ripped file of a track in the game folder ("" when there is none).
  static std::string TrackFile(const std::string& data_folder, int32_t track);
  TDMediaItem* Current = nullptr;

 protected:
  std::unique_ptr<TDMediaItem> MakeItem(const std::string& name) override;
};

// The sequencer a MIDI item plays through (the MIDI module provides it).
class IMidiSequencer {
 public:
  virtual ~IMidiSequencer() = default;
  virtual bool Load(TStream& smf) = 0;
  virtual void PlayFrom(int32_t ms) = 0;
  virtual void Stop() = 0;
  virtual bool IsPlaying() = 0;
  virtual int32_t PositionMs() = 0;
  virtual int32_t LengthMs() = 0;
  virtual void SetRepeat(bool on) = 0;
  virtual void SetVolume(int32_t device_volume) = 0;  // -10000..0
  virtual bool SelectDevice(int32_t index) = 0;       // index into the port list minus one
  // The output ports after the mapper.
  virtual std::vector<std::string> PortNames() { return {}; }
  // Played to the end without repeating.
  virtual bool Finished() { return !IsPlaying(); }
};
using TMidiSequencerFactory = std::function<std::unique_ptr<IMidiSequencer>()>;
// The player's own sequencer when the MIDI module is built in (else no sequencer: MIDI items
// stay silent).
TMidiSequencerFactory DefaultMidiSequencerFactory();

class TMidiManager : public TMediaManager {
 public:
  TMidiManager();
  ~TMidiManager() override;
  // "MIDIマッパー" followed by the output ports.
  const std::vector<std::string>& Devices() const { return devices_; }
  void SetDeviceNames(std::vector<std::string> ports);
  int32_t SelectedDevice() const { return selected_; }
  void SelectDevice(int32_t index);
  bool SelectDeviceByName(const std::string& name);
  IMidiSequencer* Sequencer() { return sequencer_.get(); }
  TDMediaItem* Current = nullptr;

 protected:
  std::unique_ptr<TDMediaItem> MakeItem(const std::string& name) override;
  std::vector<std::string> devices_;
  int32_t selected_ = 0;
  std::unique_ptr<IMidiSequencer> sequencer_;
};

class TVideoManager : public TMediaManager {
 public:
  void SuspendAll();
  void ResumeAll();
  // Once per presented frame: the movie windows draw themselves over the presented picture
  // (0x00RRGGBB); returns the rectangles drawn.
  std::vector<TRect> PaintAll(uint32_t* pixels, int32_t pitch, int32_t width, int32_t height);
  // grab_frames: the movie's frames are copied out by its object; without it the movie shows
  // itself in its own window.
  TVideoItem* AddVideo(const std::string& name, bool grab_frames);

 protected:
  std::unique_ptr<TDMediaItem> MakeItem(const std::string& name) override;
  bool grab_next_ = true;
};

// The managers of one session (each nullptr outside MediaInit..MediaFinal).
struct TMediaManagers {
  std::unique_ptr<TVideoManager> Video;
  std::unique_ptr<TWmpManager> Wmp;
  std::unique_ptr<TOggManager> Ogg;
  std::unique_ptr<TCddaManager> Cdda;
  std::unique_ptr<TMidiManager> Midi;
  // What makes the MIDI manager's sequencer (empty: the default one).
  TMidiSequencerFactory MidiFactory;
  // Takes every source when set (tests).
  TMediaManager* TestManager = nullptr;
};
// The managers of the session of this thread.
TMediaManagers& MediaManagers();

// "MediaInit" (after the screen manager): creates the managers in order; "MediaFinal" frees
// them in reverse and finalises the media library. step names each step.
void MediaInitManagers(const std::function<void(const char*)>& step = nullptr);
void MediaFinalManagers(const std::function<void(const char*)>& step = nullptr);
void SuspendAllMedia();
void ResumeAllMedia();

// The manager a sound object's source goes to (by extension, or "CD_"); nullptr for none.
TMediaManager* ManagerForSource(const std::string& name);
// Tests: one manager for every source (nullptr: the rules above again).
void SetManagerForTests(TMediaManager* manager);

// Volume of PR_VOLUME (0..1000) on the device scale.
int32_t DeviceVolume(int32_t v, bool midi);

}  // namespace vell
