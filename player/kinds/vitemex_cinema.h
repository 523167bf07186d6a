// The cinema surface and the film manager in cinema mode: a film's tracks create display
// objects of their own (named from the byte 0x01, so that scripts never meet them and saved
// games leave them out) under the cinema and bring them to the film's frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "player/composition/frms.h"
#include "player/objects/vitems.h"

namespace vell {

class TFilmManager {
 public:
  // Objects are created on list, as children of host.
  TFilmManager(TVellBaseList* list, TVellControl* host);
  ~TFilmManager();
  TFilmManager(const TFilmManager&) = delete;
  TFilmManager& operator=(const TFilmManager&) = delete;

  // Reads a film through the file manager; false (an empty film) with a warning naming the
  // file and the cause when it cannot.
  bool LoadFromFile(const std::string& name);
  // Takes a film (any version); files are looked for in folder ("" or ending in "\").
  void Load(const TFilm& film, const std::string& folder);
  // Brings every track and its object to the frame (any frame, in any order).
  void Tick(int32_t frame);
  // Frees every object the tracks created.
  void Clear();
  // Where the objects go from now on: on list under host, or (host nullptr) on the bases of a
  // list of the film's own, where wipe tracks run their transitions between the two bases.
  void SetScreenList(TVellBaseList* list, TVellControl* host);

  const TFilm& Film() const { return film_; }
  int32_t Length() const { return length_; }
  int32_t CurrentFrame() const { return current_; }
  bool HasWipes() const;
  void SetVolume(int32_t v) { volume_ = v; }
  int32_t Volume() const { return volume_; }
  void SetSoundEnabled(bool on);
  // Holds the tracks' own animation (particles, fire) while the film is paused.
  void SetTrackFlag(bool paused);
  // The object a track shows now, nullptr when it shows none. Sound and particle tracks that
  // continue one of their kind share its object: it is the first track's.
  TVellObject* TrackObject(size_t track) const;

 private:
  struct TTrackRun {
    std::string object;           // the created object's name, empty when none
    std::vector<int32_t> lengths; // picture frame lengths in film frames, once known
    bool measured = false;
  };
  void TickTrack(size_t i, int32_t frame);
  bool TrackActive(size_t i, int32_t frame) const;
  // Ended wipes flip the current base; the active one runs its transition.
  int32_t WipeParity(int32_t frame) const;
  void RunWipes(int32_t frame);
  TVellObject* CreateObject(size_t i);
  void FreeObject(size_t i);
  std::string FilePath(const std::string& stored) const;

  TVellBaseList* list_;
  TVellControl* host_;
  TFilm film_;  // in the current version
  std::string folder_;
  std::vector<TTrackRun> runs_;
  std::vector<size_t> shared_;  // the track whose object a track uses (itself, or its chain's first)
  int32_t length_ = 0;
  int32_t current_ = -1;
  int32_t volume_ = 1000;
  bool sound_enabled_ = true;
  bool track_flag_ = false;
  int32_t parity_ = 0;       // base of the film's own list shown at the last tick
  int32_t wipe_track_ = -1;  // the wipe track active at the last tick
};

// The cinema surface (LT_CINEMA): plays its PR_SOURCE film from the game clock. A film with a
// background colour or with wipes plays on a screen list of its own, which the cinema paints;
// any other film's objects are the cinema's children on the cinema's list.
class TVellCinema : public TVellControl {
 public:
  explicit TVellCinema(TVellBaseList* owner);
  ~TVellCinema() override;
  uint8_t Kind() const override { return LT_CINEMA; }
  bool GetProperty(int32_t id, TPropValue& v) override;
  bool SetProperty(int32_t id, const TPropValue& v) override;
  bool Tick() override;
  bool Playing() override;
  bool Stopped() const override { return Paused; }
  const std::string* IdleHandler() const override { return &OnIdle; }
  bool AutoScrap() const override { return AutoScrapFlag; }
  bool Repeat() const override { return RepeatFlag; }
  std::string PlayEndHandler() const override { return OnPlayEnd; }
  void PaintSelf(TCustomDIBX& surface) override;
  void BeforeDestroy() override;
  void SaveState(TStream& s) override;
  void LoadState(TStream& s, int32_t version) override;

  TFilmManager* Manager() const { return film_.get(); }

  std::string Source, OnPlayEnd, OnIdle;
  bool RepeatFlag = false, Paused = false, AutoScrapFlag = false;
  bool RewindOnLoad = false, MuteOnLoad = false;
  int32_t Volume = 1000;

 private:
  void SetSource(const std::string& file);
  void SetFrame(int32_t frame);

  std::unique_ptr<TVellBaseList> nested_;
  std::unique_ptr<TFilmManager> film_;
  bool on_nested_ = false;
  int32_t elapsed_ = 0;
  bool ended_ = false;
  int32_t countdown_ = 0;
};

}  // namespace vell
