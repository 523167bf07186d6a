// Films on an 800x600 screen list, outside painting.
// tick_film_40_tracks: one frame of a film whose 40 picture tracks all move, fade and zoom
// (goal: under 1 ms of CPU).
// seek_film_frame_3000: a jump to frame 3000 of a film of 200 tracks over 6000 frames, and one
// back to frame 1500 (goal: under 5 ms each).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "common/quils.h"
#include "player/composition/frms.h"
#include "player/core/globals.h"
#include "player/kinds/vitemex_cinema.h"
#include "player/kinds/vitemex_images.h"
#include "player/objects/vitems.h"

using namespace vell;

namespace {

std::vector<uint8_t> SpriteQil() {
  TQuilFrameList list;
  for (int k = 0; k < 2; ++k) {
    TQuilFrame& f = *list.AddFrame();
    f.Delay = 100;
    f.Surface.SetSize(64, 64, 32);
    for (int y = 0; y < 64; ++y) {
      uint8_t* row = f.Surface.Row(y);
      for (int x = 0; x < 64; ++x) row[x * 4 + k] = static_cast<uint8_t>(x * 4);
    }
  }
  TMemoryStream out;
  list.SaveToStream(out, qcDefault);
  return out.Bytes();
}

void ServePictures() {
  static const std::vector<uint8_t> sprite = SpriteQil();
  QuilMan().Environment.FileExists = [](const std::string&) { return true; };
  QuilMan().Environment.ReadFile = [](const std::string&, TMemoryStream& m) {
    m.Clear();
    m.WriteBuffer(sprite.data(), static_cast<int64_t>(sprite.size()));
    m.SetPosition(0);
  };
}

TFilmTrack Sprite(int i, int32_t start, int32_t duration) {
  TFilmTrack t;
  t.File = "sprite.qil";
  t.Start = start;
  t.Duration = duration;
  t.StartPos = {(i % 10) * 70, (i / 10) * 100};
  t.EndPos = {(i % 10) * 70 + 40, (i / 10) * 100 + 60};
  t.EaseX = static_cast<uint8_t>(i % 3);
  t.StartAlpha = 40;
  t.EndAlpha = 255;
  t.StartZoomX = t.StartZoomY = 0.5;
  t.EndZoomX = t.EndZoomY = 1.5;
  t.EndAngle = i % 4 == 0 ? 90 : 0;
  return t;
}

void tick_film_40_tracks(benchmark::State& state) {
  ServePictures();
  Session().TickDelta = 16;
  TVellBaseList list;
  list.SetSize(800, 600);
  TFilm film;
  film.Size = {800, 600};
  for (int i = 0; i < 40; ++i) film.Tracks.push_back(Sprite(i, 0, 600));
  TFilmManager m(&list, list.CurrentBase());
  m.Load(film, "");
  int32_t frame = 0;
  for (auto _ : state) {
    m.Tick(frame);
    frame = (frame + 1) % 600;
  }
}
BENCHMARK(tick_film_40_tracks)->Unit(benchmark::kMicrosecond);

void seek_film_frame_3000(benchmark::State& state) {
  ServePictures();
  Session().TickDelta = 16;
  TVellBaseList list;
  list.SetSize(800, 600);
  TFilm film;
  film.Size = {800, 600};
  // Twenty lanes of ten tracks each, every one continuing the one before: 6000 frames.
  for (int lane = 0; lane < 20; ++lane)
    for (int k = 0; k < 10; ++k) {
      TFilmTrack t = Sprite(lane, 0, 600);
      if (k > 0) t.Parent = static_cast<int32_t>(film.Tracks.size()) - 1;
      film.Tracks.push_back(t);
    }
  TFilmManager m(&list, list.CurrentBase());
  m.Load(film, "");
  bool far = true;
  for (auto _ : state) {
    m.Tick(far ? 3000 : 1500);
    far = !far;
    state.PauseTiming();
    list.Tick();  // the deferred deletions of the objects left behind
    state.ResumeTiming();
  }
}
BENCHMARK(seek_film_frame_3000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
