// What a film shows at a frame: the easings, and every track's values at any frame computed
// from the frame alone (so jumping to a frame, forward or backward, gives what playing up to it
// gives). Films are taken in the current version (UpgradeFilm).
#pragma once

#include <cstdint>
#include <vector>

#include "player/composition/frms.h"

namespace vell {

// Easing modes.
enum : uint8_t { feLinear = 0, feSlowStart = 1, feSlowEnd = 2 };

// From b (relative frame d = 0) to e (d = c - 1) over c frames.
int32_t FilmEaseInt(uint8_t mode, int32_t b, int32_t e, int32_t c, int32_t d);
double FilmEaseDouble(uint8_t mode, double b, double e, int32_t c, int32_t d);
// Degrees as 1/256 turns, 0..255 (-1 degree gives 255).
int32_t FilmAngle(double degrees);
// Linear opacity where a stored 0 means 255.
int32_t FilmAlpha(int32_t b, int32_t e, int32_t c, int32_t d);
// The picture frame shown at relative frame t: frame lengths in film frames, looping every
// cycle frames; the last frame when none is reached.
int32_t FilmPictureFrame(const std::vector<int32_t>& lengths, int32_t cycle, int32_t t);
// A picture frame's length in film frames: its delay in milliseconds, at least 1.
int32_t FilmFrameLength(int32_t delay_ms);

// One track's values at a frame.
struct TFilmTrackState {
  bool Active = false;
  int32_t Start = 0, Rel = 0;  // its first frame and the frame relative to it
  int32_t Left = 0, Top = 0;   // film coordinates
  int32_t Width = 0, Height = 0;
  int32_t Angle = 0;                  // 1/256 turns
  int32_t ZoomX = 256, ZoomY = 256;   // 256 = 100 %
  int32_t Alpha = 255;
  int32_t ClipLeft = 0, ClipTop = 0, ClipWidth = 0, ClipHeight = 0;  // all 0: no clip
  int32_t BlurSpan = 0, BlurDelay = 0;
  int32_t Color = 0, BorderColor = 0, BorderWidth = 0;
  int32_t ScrollX = 0, ScrollY = 0;
  int32_t Volume = 0, Balance = 0;
  int32_t AreaLeft = 0, AreaWidth = 0, P4 = 0, P5 = 0, P6 = 0, P7 = 0;  // particle emitter
  double Params[3] = {};
};

// The track as playback takes it: a continuing track's start values are its parent's end values.
TFilmTrack FilmEffectiveTrack(const TFilm& film, size_t track);
// The values of a track at a frame (Active false outside its frames).
TFilmTrackState FilmTrackAt(const TFilm& film, size_t track, int32_t frame);

}  // namespace vell
