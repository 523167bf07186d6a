// Track values at a frame: pure functions of the film and the frame.
#include "player/composition/frms_play.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "common/numconv.h"

namespace vell {

namespace {

// Saturates an int64 to the int32 range.
int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// std::round sends halves away from zero before SaturateCast converts.
int32_t Round32(double v) { return SaturateCast<int32_t>(std::round(v)); }

// Colours (0x00BBGGRR) eased channel by channel, linearly; equal or missing ones are not mixed.
int32_t EaseColor(int32_t b, int32_t e, int32_t c, int32_t d) {
  if (b == e) return b;
  // A negative colour cannot be mixed, so b holds until frame c - 1 shows e: with c = 10, frames 0
  // to 8 give b.
  if (b < 0 || e < 0) return d < c - 1 ? b : e;
  int32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8)
    out |= (FilmEaseInt(feLinear, (b >> shift) & 0xFF, (e >> shift) & 0xFF, c, d) & 0xFF) << shift;
  return out;
}

// A linear scan over all tracks, done on every FilmTrackAt call.
bool Continued(const TFilm& film, size_t track) {
  for (const TFilmTrack& t : film.Tracks)
    if (t.Parent == static_cast<int32_t>(track)) return true;
  return false;
}

}  // namespace

// Linear divides by c - 1 with truncation: b = 0, e = 100, c = 11, d = 5 gives 50. The sine modes
// divide by c: slow end with c = 10, d = 5 gives round(100 * sin(pi/4)) = 71.
int32_t FilmEaseInt(uint8_t mode, int32_t b, int32_t e, int32_t c, int32_t d) {
  if (d <= 0) return b;
  if (int64_t(d) >= int64_t(c) - 1) return e;  // from here on 0 < d < c - 1
  const int64_t span = int64_t(e) - b;
  switch (mode) {
    case feSlowStart:
      return Clamp32(int64_t(e) - int64_t(std::llround(double(span) * std::sin(double(c - d - 1) / c * std::numbers::pi / 2))));
    case feSlowEnd:
      return Clamp32(int64_t(b) + int64_t(std::llround(std::sin(double(d) / c * std::numbers::pi / 2) * double(span))));
    default: return Clamp32(int64_t(b) + int64_t(d) * span / (c - 1));
  }
}

double FilmEaseDouble(uint8_t mode, double b, double e, int32_t c, int32_t d) {
  if (d <= 0) return b;
  if (int64_t(d) >= int64_t(c) - 1) return e;
  switch (mode) {
    case feSlowStart: return e - (e - b) * std::sin(double(c - d - 1) / c * std::numbers::pi / 2);
    case feSlowEnd: return b + std::sin(double(d) / c * std::numbers::pi / 2) * (e - b);
    // Unlike FilmEaseInt, the linear case here divides by c: b = 0, e = 1, c = 10, d = 5 gives
    // 0.5.
    default: return b + d * (e - b) / c;
  }
}

int32_t FilmAngle(double degrees) {
  // 90 degrees gives 64 and -1 gives llround(-0.71) = -1. Non-finite input gives 0, and the clamp
  // keeps the product inside int64.
  const int64_t a = std::isfinite(degrees) ? std::llround(std::clamp(degrees, -1e15, 1e15) * 256 / 360) : 0;
  if (a >= 0) return static_cast<int32_t>(a % 256);
  // The outer % 256 maps exact multiples to 0: a = -256 gives 0, not 256.
  return static_cast<int32_t>((256 - (-a) % 256) % 256);
}

int32_t FilmAlpha(int32_t b, int32_t e, int32_t c, int32_t d) {
  return FilmEaseInt(feLinear, b == 0 ? 255 : b, e == 0 ? 255 : e, c, d);
}

// 100 ms gives round(6.0) = 6; 5 ms rounds to 0 and is raised to 1.
int32_t FilmFrameLength(int32_t delay_ms) { return std::max(1, Round32(delay_ms / (1000.0 / 60))); }

int32_t FilmPictureFrame(const std::vector<int32_t>& lengths, int32_t cycle, int32_t t) {
  if (lengths.empty()) return 0;
  const int32_t m = std::max(1, cycle);
  // A cycle of 0 or less makes m 1, so tt is always 0 and the first frame shows.
  int32_t tt = t % m;
  if (tt < 0) tt += m;
  int64_t sum = 0;
  for (size_t i = 0; i < lengths.size(); ++i) {
    sum += lengths[i];
    // Lengths {3, 2} with cycle 5: t = 7 wraps to 2 and gives frame 0; t = 8 wraps to 3, where 3
    // is not > 3 but 5 is, so it gives frame 1.
    if (sum > tt) return static_cast<int32_t>(i);
  }
  return static_cast<int32_t>(lengths.size() - 1);
}

TFilmTrack FilmEffectiveTrack(const TFilm& film, size_t track) {
  TFilmTrack t = film.Tracks[track];
  // Without a valid parent the stored start values stand; the times, end values and easings are
  // never replaced.
  if (t.Parent < 0 || static_cast<size_t>(t.Parent) >= film.Tracks.size()) return t;
  const TFilmTrack& p = film.Tracks[static_cast<size_t>(t.Parent)];
  t.StartPos = p.EndPos;
  t.StartWidth = p.EndWidth;
  t.StartHeight = p.EndHeight;
  t.StartAngle = p.EndAngle;
  t.StartZoomX = p.EndZoomX;
  t.StartZoomY = p.EndZoomY;
  t.StartAlpha = p.EndAlpha;
  t.Clip.StartOrigin = p.Clip.EndOrigin;
  t.Clip.StartSize = p.Clip.EndSize;
  t.TileClip.StartOrigin = p.TileClip.EndOrigin;
  t.TileClip.StartSize = p.TileClip.EndSize;
  t.StartBlurSpan = p.EndBlurSpan;
  t.StartBlurDelay = p.EndBlurDelay;
  t.StartScrollX = p.EndScrollX;
  t.StartScrollY = p.EndScrollY;
  t.StartColor = p.EndColor;
  t.StartBorderWidth = p.EndBorderWidth;
  t.StartBorderColor = p.EndBorderColor;
  t.StartVolume = p.EndVolume;
  t.StartBalance = p.EndBalance;
  // Emitter pairs (start, end) at (0, 1), (2, 3), (4, 6), (5, 7), (8, 10), (9, 11).
  static const int kPairs[6][2] = {{0, 1}, {2, 3}, {4, 6}, {5, 7}, {8, 10}, {9, 11}};
  // This follows TFilmTrack's file order: start P4 sits at 4 and end P4 at 6, and so on.
  for (const auto& pair : kPairs) t.Emitter[pair[0]] = p.Emitter[pair[1]];
  for (int i = 0; i < 3; ++i) t.Params[i] = p.Params[i + 3];
  return t;
}

TFilmTrackState FilmTrackAt(const TFilm& film, size_t track, int32_t frame) {
  TFilmTrackState s;
  const TFilmTrack t = FilmEffectiveTrack(film, track);
  // The start comes from the stored chain; FilmEffectiveTrack changes values, not times.
  s.Start = FilmTrackStart(film, track);
  s.Rel = Clamp32(int64_t(frame) - s.Start);
  s.Active = frame >= s.Start && int64_t(frame) < int64_t(s.Start) + t.Duration;
  // A continued track gets one extra frame, so its last frame (d = Duration - 1 = c - 2) stops
  // short of e, and the child begins at e. With duration 10, c is 11 and frame 9 gives b + 9 *
  // span / 10.
  const int32_t c = Clamp32(int64_t(t.Duration) + (Continued(film, track) ? 1 : 0));
  // d may be negative or past the duration; the easings then return b or e, so an inactive track
  // still gets values.
  const int32_t d = s.Rel;
  const auto lin = [&](int32_t b, int32_t e) { return FilmEaseInt(feLinear, b, e, c, d); };
  // 1.5 scales to 384, matching 256 = 100 %.
  const auto zoom = [&](uint8_t mode, double b, double e) { return FilmEaseInt(mode, Round32(b * 256), Round32(e * 256), c, d); };
  const auto clip = [&](const TFilmClip& k) {
    const int32_t w = FilmEaseInt(k.EaseX, k.StartSize.X, k.EndSize.X, c, d);
    const int32_t h = FilmEaseInt(k.EaseY, k.StartSize.Y, k.EndSize.Y, c, d);
    // Below 1x1 the clip fields stay 0, which means no clip.
    if (w < 1 || h < 1) return;
    s.ClipLeft = FilmEaseInt(k.EaseX, k.StartOrigin.X, k.EndOrigin.X, c, d);
    s.ClipTop = FilmEaseInt(k.EaseY, k.StartOrigin.Y, k.EndOrigin.Y, c, d);
    s.ClipWidth = w;
    s.ClipHeight = h;
  };
  s.Left = FilmEaseInt(t.EaseX, t.StartPos.X, t.EndPos.X, c, d);
  s.Top = FilmEaseInt(t.EaseY, t.StartPos.Y, t.EndPos.Y, c, d);
  // Bounds of the rectangle kinds: the far edges eased on their own.
  const auto bounds = [&] {
    // The far edge is pos + size - 1, eased apart from the origin; width is then right - left + 1,
    // so a start of 0 with width 10 gives a right edge of 9.
    const int32_t right = FilmEaseInt(t.EaseX, Clamp32(int64_t(t.StartPos.X) + t.StartWidth - 1),
                                      Clamp32(int64_t(t.EndPos.X) + t.EndWidth - 1), c, d);
    const int32_t bottom = FilmEaseInt(t.EaseY, Clamp32(int64_t(t.StartPos.Y) + t.StartHeight - 1),
                                       Clamp32(int64_t(t.EndPos.Y) + t.EndHeight - 1), c, d);
    s.Width = Clamp32(int64_t(right) - s.Left + 1);
    s.Height = Clamp32(int64_t(bottom) - s.Top + 1);
  };
  switch (t.Kind()) {
    case fkImage: case fkLabel: case fkTile:
      // The angle is eased in degrees before conversion, so 0 to 360 passes through every angle
      // and ends at 0.
      s.Angle = FilmAngle(FilmEaseDouble(t.AngleEase, t.StartAngle, t.EndAngle, c, d));
      s.ZoomX = zoom(t.ZoomXEase, t.StartZoomX, t.EndZoomX);
      s.ZoomY = zoom(t.ZoomYEase, t.StartZoomY, t.EndZoomY);
      s.Alpha = FilmAlpha(t.StartAlpha, t.EndAlpha, c, d);
      s.BlurSpan = lin(t.StartBlurSpan, t.EndBlurSpan);
      s.BlurDelay = lin(t.StartBlurDelay, t.EndBlurDelay);
      if (t.Kind() == fkTile) {
        // Tile size is always linear, whatever EaseX and EaseY hold.
        s.Width = lin(t.StartWidth, t.EndWidth);
        s.Height = lin(t.StartHeight, t.EndHeight);
        s.ScrollX = FilmEaseInt(t.ScrollEaseX, t.StartScrollX, t.EndScrollX, c, d);
        s.ScrollY = FilmEaseInt(t.ScrollEaseY, t.StartScrollY, t.EndScrollY, c, d);
        clip(t.TileClip);
      } else {
        clip(t.Clip);
      }
      break;
    case fkBox:
      bounds();
      s.Alpha = FilmAlpha(t.StartAlpha, t.EndAlpha, c, d);
      s.Color = EaseColor(t.StartColor, t.EndColor, c, d);
      s.BorderColor = EaseColor(t.StartBorderColor, t.EndBorderColor, c, d);
      s.BorderWidth = lin(t.StartBorderWidth, t.EndBorderWidth);
      s.BlurSpan = lin(t.StartBlurSpan, t.EndBlurSpan);
      s.BlurDelay = lin(t.StartBlurDelay, t.EndBlurDelay);
      clip(t.Clip);
      break;
    case fkParticle: {
      bounds();
      s.Alpha = FilmAlpha(t.StartAlpha, t.EndAlpha, c, d);
      const int32_t centre = lin(t.Emitter[0], t.Emitter[1]);
      s.AreaWidth = lin(t.Emitter[2], t.Emitter[3]);
      // Centre 50 with width 100 gives a left edge of 0.
      s.AreaLeft = Clamp32(int64_t(centre) - s.AreaWidth / 2);
      s.P4 = FilmEaseInt(t.P4Ease, t.Emitter[4], t.Emitter[6], c, d);
      s.P5 = FilmEaseInt(t.P5Ease, t.Emitter[5], t.Emitter[7], c, d);
      s.P6 = lin(t.Emitter[8], t.Emitter[10]);
      s.P7 = lin(t.Emitter[9], t.Emitter[11]);
      for (int i = 0; i < 3; ++i) s.Params[i] = FilmEaseDouble(feLinear, t.Params[i], t.Params[i + 3], c, d);
      clip(t.Clip);
      break;
    }
    case fkFire:
      bounds();
      s.ZoomX = zoom(t.ZoomXEase, t.StartZoomX, t.EndZoomX);
      s.ZoomY = zoom(t.ZoomYEase, t.StartZoomY, t.EndZoomY);
      clip(t.Clip);
      break;
    case fkSound:
      s.Volume = FilmEaseInt(t.VolumeEase, t.StartVolume, t.EndVolume, c, d);
      s.Balance = FilmEaseInt(t.BalanceEase, t.StartBalance, t.EndBalance, c, d);
      break;
    // Wipe tracks fall here and get only the timing and the position computed above.
    default: break;
  }
  return s;
}

}  // namespace vell
