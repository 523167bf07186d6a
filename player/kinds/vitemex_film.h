// Motion films: a film that moves one existing control (its motion position and motion
// priority) instead of creating objects of its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "player/composition/frms.h"
#include "player/objects/vitems.h"

namespace vell {

// Per track, the size of each frame of its picture (empty for tracks without one).
using TFilmFrameSizes = std::vector<std::vector<TFilmPoint>>;

class TFilmMotion : public IMotionFilm {
 public:
  // film in the current version; lengths and sizes: its picture tracks' frames, as
  // PrepareFilmPictures gives them.
  TFilmMotion(TVellControl& control, TFilm film, std::vector<std::vector<int32_t>> lengths = {},
              TFilmFrameSizes sizes = {});
  void Attach(TVellControl& control) override { control_ = &control; }
  int32_t FrameCount() override { return length_; }
  int32_t LoopStart() override { return film_.LoopFrame; }
  bool HasPath() override { return film_.OffsetPositions != 0; }
  void SetOrigin(int32_t x, int32_t y) override {
    origin_x_ = x;
    origin_y_ = y;
  }
  void SetBasePriority(int32_t priority) override { priority_offset_ = priority; }
  // Every active track that shows something places the control; the last one wins. A picture
  // track also sizes it: its picture frame's size times the zoom. A frame where none is active
  // leaves the control where it was.
  void ShowFrame(int32_t frame) override;
  const TFilm& Film() const { return film_; }

 private:
  TVellControl* control_;
  TFilm film_;
  std::vector<std::vector<int32_t>> lengths_;
  TFilmFrameSizes sizes_;
  int32_t length_ = 0;
  int32_t origin_x_ = 0, origin_y_ = 0;
  int32_t priority_offset_ = 0;
};

// Reads the pictures of the film's picture tracks (names joined to folder) and gives their
// frame lengths in film frames, one list per track (empty for the others); a picture track
// without a duration is given one round of its picture's frames. sizes (when given) receives
// every frame's size.
std::vector<std::vector<int32_t>> PrepareFilmPictures(TFilm& film, const std::string& folder,
                                                      TFilmFrameSizes* sizes = nullptr);

// The motion of a file read through the file manager; nullptr, with a warning naming the file
// and the cause, when it is missing or is no film this player reads.
std::unique_ptr<IMotionFilm> OpenFilmMotion(TVellControl& control, const std::string& file);

}  // namespace vell
