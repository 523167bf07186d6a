// Fuzz target of the film reader: any bytes give a film or a clean error; a film read comes
// back through its text form and its writer unchanged, its upgrade reads back, and its tracks
// give values at any frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/vellbase.h"
#include "player/composition/frms.h"
#include "player/composition/frms_play.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  vell::TFilm film;
  std::string why;
  if (!vell::LoadFilm(bytes, film, why)) {
    if (why.empty() || !film.Tracks.empty()) std::abort();
    return 0;
  }
  if (vell::WriteFilm(film) != bytes) std::abort();
  if (!(vell::FilmFromText(vell::FilmToText(film), "fuzz") == film)) {
    // NaN doubles compare unequal to themselves: compare the bytes instead.
    if (vell::WriteFilm(vell::FilmFromText(vell::FilmToText(film), "fuzz")) != bytes) std::abort();
  }
  const vell::TFilm current = vell::UpgradeFilm(film);
  if (vell::WriteFilm(vell::ReadFilm(vell::WriteFilm(current))) != vell::WriteFilm(current)) std::abort();
  // Every track's values at frames around and far beyond its length.
  const int32_t length = vell::FilmLength(current);
  for (size_t i = 0; i < current.Tracks.size() && i < 64; ++i)
    for (int32_t frame : {-5, 0, length / 2, length - 1, length, 2147483647})
      (void)vell::FilmTrackAt(current, i, frame);
  return 0;
}
