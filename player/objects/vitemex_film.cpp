/*
 * Drives a control's position and motion priority from a film read from the project files.
 * OpenFilmMotion checks that the file exists, reads it into memory, parses it with LoadFilm and
 * upgrades it; each failure is warned about and gives nullptr. ShowFrame walks the tracks in order
 * and, for each active track at that frame other than wipe and sound tracks, sets the control's
 * position and priority, so the values of the last such track remain.
 */
#include "player/objects/vitemex_film.h"

#include <algorithm>
#include <cstdint>

#include "common/vrfiles.h"
#include "player/composition/frms_play.h"
#include "player/core/trace.h"

namespace vell {

TFilmMotion::TFilmMotion(TVellControl& control, TFilm film)
    : control_(&control), film_(std::move(film)), length_(FilmLength(film_)) {}

void TFilmMotion::ShowFrame(int32_t frame) {
  for (size_t i = 0; i < film_.Tracks.size(); ++i) {
    const uint8_t kind = film_.Tracks[i].Kind();
    if (kind == fkWipe || kind == fkSound) continue;
    const TFilmTrackState s = FilmTrackAt(film_, i, frame);
    if (!s.Active) continue;
    int64_t x = s.Left, y = s.Top;
    if (film_.OffsetPositions) {
      // With offset positions, the film's origin moves to origin_x_/origin_y_: a track at 100,
      // with film origin 40 and origin_x_ 10, lands at 70. The sums are in 64 bits and clamped to
      // int32.
      x += int64_t(origin_x_) - film_.Origin.X;
      y += int64_t(origin_y_) - film_.Origin.Y;
    }
    const auto clamp = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    control_->SetMotionPos(clamp(x), clamp(y));
    control_->SetMotionPriority(clamp(int64_t(film_.Tracks[i].Priority) + priority_offset_));
  }
}

std::unique_ptr<IMotionFilm> OpenFilmMotion(TVellControl& control, const std::string& file) {
  if (!VrFileManager().Exists(file)) {
    Warn(file, FileMissingCause());
    return nullptr;
  }
  std::string bytes;
  try {
    TMemoryStream m;
    VrFileManager().Read(file, m);
    bytes.assign(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
  } catch (const Exception& e) {
    Warn(file, e.Message());
    return nullptr;
  }
  TFilm film;
  std::string why;
  if (!LoadFilm(bytes, film, why)) {
    Warn(file, why);
    return nullptr;
  }
  return std::make_unique<TFilmMotion>(control, UpgradeFilm(film));
}

}  // namespace vell
