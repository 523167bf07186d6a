/*
 * Loads a motion film file, reads the pictures its image and tile tracks name, and plays the film
 * onto one existing control. OpenFilmMotion reads, parses and upgrades the file, then
 * PrepareFilmPictures gives per-track frame lengths and sizes that go with the film into a
 * TFilmMotion. ShowFrame then takes each track's state at a frame and moves, reorders and resizes
 * the control.
 */
#include "player/kinds/vitemex_film.h"

#include <algorithm>
#include <cstdint>

#include "common/vrfiles.h"
#include "player/composition/frms_play.h"
#include "player/core/trace.h"
#include "player/kinds/vitemex_images.h"

namespace vell {

// length_ is computed from film_ after the move; this works because film_ is declared before
// length_ and is therefore built first.
TFilmMotion::TFilmMotion(TVellControl& control, TFilm film, std::vector<std::vector<int32_t>> lengths,
                         TFilmFrameSizes sizes)
    : control_(&control),
      film_(std::move(film)),
      lengths_(std::move(lengths)),
      sizes_(std::move(sizes)),
      length_(FilmLength(film_)) {}

void TFilmMotion::ShowFrame(int32_t frame) {
  for (size_t i = 0; i < film_.Tracks.size(); ++i) {
    const uint8_t kind = film_.Tracks[i].Kind();
    if (kind == fkWipe || kind == fkSound) continue;
    const TFilmTrackState s = FilmTrackAt(film_, i, frame);
    if (!s.Active) continue;
    int64_t x = s.Left, y = s.Top;
    // With offset positions the path is relative, so the film's origin maps to the origin
    // SetOrigin gave. For example, origin 50 with film origin 10 puts a track at 30 on 70; sums
    // are made in 64 bits and clamped to int32.
    if (film_.OffsetPositions) {
      x += int64_t(origin_x_) - film_.Origin.X;
      y += int64_t(origin_y_) - film_.Origin.Y;
    }
    const auto clamp = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    control_->SetMotionPos(clamp(x), clamp(y));
    control_->SetMotionPriority(clamp(int64_t(film_.Tracks[i].Priority) + priority_offset_));
    // The control is resized only when PrepareFilmPictures loaded frames for this track; otherwise
    // it keeps its size.
    if ((kind == fkImage || kind == fkTile) && i < sizes_.size() && !sizes_[i].empty() && i < lengths_.size()) {
      const int32_t k = FilmPictureFrame(lengths_[i], film_.Tracks[i].Cycle, s.Rel);
      const TFilmPoint& size = sizes_[i][static_cast<size_t>(std::clamp<int32_t>(k, 0, int32_t(sizes_[i].size()) - 1))];
      // Zoom is in 256ths: a 100 by 40 frame at ZoomX 512 and ZoomY 128 gives 200 by 20, and
      // negative results become 0.
      control_->SetWidth(clamp(std::max<int64_t>(0, int64_t(size.X) * s.ZoomX / 256)));
      control_->SetHeight(clamp(std::max<int64_t>(0, int64_t(size.Y) * s.ZoomY / 256)));
    }
  }
}

std::vector<std::vector<int32_t>> PrepareFilmPictures(TFilm& film, const std::string& folder,
                                                      TFilmFrameSizes* sizes) {
  std::vector<std::vector<int32_t>> lengths(film.Tracks.size());
  if (sizes) sizes->assign(film.Tracks.size(), {});
  for (size_t i = 0; i < film.Tracks.size(); ++i) {
    TFilmTrack& t = film.Tracks[i];
    if ((t.Kind() != fkImage && t.Kind() != fkTile) || t.File.empty()) continue;
    const bool absolute = t.File[0] == '\\' || (t.File.size() > 1 && t.File[1] == ':');
    TVellImageList pictures;
    // A picture that fails to load leaves this track's lengths and sizes empty, so ShowFrame never
    // sizes the control from it.
    if (!pictures.Load(absolute ? t.File : folder + t.File)) continue;
    int32_t sum = 0;
    for (int32_t k = 0; k < pictures.Count(); ++k) {
      lengths[i].push_back(FilmFrameLength(pictures.Frame(k)->Delay));
      if (sizes) {
        const TCustomDIBX* surface = pictures.Frame(k)->Surface.get();
        (*sizes)[i].push_back(surface ? TFilmPoint{surface->Width(), surface->Height()} : TFilmPoint{});
      }
      sum = static_cast<int32_t>(std::min<int64_t>(int64_t(sum) + lengths[i].back(), INT32_MAX / 4));
    }
    // Only a track without a duration takes the picture's total as both duration and cycle, so it
    // plays one round.
    if (t.Duration == 0) {
      t.Duration = sum;
      t.Cycle = sum;
    }
  }
  return lengths;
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
  film = UpgradeFilm(film);
  // Relative picture names are joined to the file's path up to and including its last backslash,
  // or to nothing when it has none.
  const size_t slash = file.find_last_of('\\');
  TFilmFrameSizes sizes;
  std::vector<std::vector<int32_t>> lengths =
      PrepareFilmPictures(film, slash == std::string::npos ? std::string() : file.substr(0, slash + 1), &sizes);
  return std::make_unique<TFilmMotion>(control, std::move(film), std::move(lengths), std::move(sizes));
}

}  // namespace vell
