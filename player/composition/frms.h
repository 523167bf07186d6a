// Film files: the timelines of tracks that cinema surfaces play and motions move controls by.
// A film is kept exactly as stored (its version, times in the version's unit, an alpha of 0,
// the start values of a continuing track): writing it back gives the same bytes. Playback asks
// the helpers below for the values in film frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vell {

enum TFilmTrackKind : uint8_t {
  fkImage = 0, fkLabel = 1, fkBox = 2, fkWipe = 3, fkSound = 4, fkTile = 5, fkParticle = 6, fkFire = 7,
};
constexpr uint8_t kFilmKindCount = 8;
// The kind's name in the text form ("image", "caption", ...); nullptr above 7.
const char* FilmKindName(uint8_t kind);

struct TFilmPoint {
  int32_t X = 0, Y = 0;
  bool operator==(const TFilmPoint&) const = default;
};

// A clip moving from a start rectangle (origin, size) to an end one.
struct TFilmClip {
  TFilmPoint StartOrigin, StartSize, EndOrigin, EndSize;
  uint8_t EaseX = 0, EaseY = 0;
  bool operator==(const TFilmClip&) const = default;
};

// One track; the fields its kind does not store keep their defaults.
struct TFilmTrack {
  uint8_t KindByte = fkImage;  // as stored: the kind in the low 7 bits, the top bit a flag kept
  uint8_t Kind() const { return KindByte & 0x7F; }

  // Every kind.
  int32_t Parent = -1;  // index of the track this one continues, -1 none
  int32_t Duration = 0, EditorWord = 0, Start = 0, Cycle = 0, Priority = 0;
  uint8_t FlipH = 0, FlipV = 0, OtherBase = 0;

  // Position and size (image, caption, tile, box, particle, fire).
  TFilmPoint Centre, StartPos, EndPos;
  uint8_t EaseX = 0, EaseY = 0;
  int32_t StartWidth = 0, StartHeight = 0, EndWidth = 0, EndHeight = 0;
  int32_t StartAngle = 0, EndAngle = 0;  // degrees
  uint8_t AngleEase = 0;
  // Zooms (1.0 = 100 %); a fire track's flame zooms.
  double StartZoomX = 1, EndZoomX = 1, StartZoomY = 1, EndZoomY = 1;
  uint8_t ZoomXEase = 0, ZoomYEase = 0;
  int32_t StartAlpha = 255, EndAlpha = 255;  // 0 plays as 255
  TFilmClip Clip;
  int32_t StartBlurSpan = 0, StartBlurDelay = 0, EndBlurSpan = 0, EndBlurDelay = 0;  // after-images

  // Picture (image, tile, particle), sound file, or wipe mask.
  std::string File;

  // Tile: size and scrolling, and the clip stored again after them (it replaces Clip).
  int32_t StartScrollX = 0, StartScrollY = 0, EndScrollX = 0, EndScrollY = 0;
  uint8_t ScrollEaseX = 0, ScrollEaseY = 0;
  int32_t DistanceX = 0, DistanceY = 0;
  TFilmClip TileClip;

  // Caption.
  std::string Text, FontName;
  uint8_t AntiAlias = 0, FontStyle = 0, HAlign = 0;
  int32_t FontHeight = 0, LineSpacing = 0, FontColor = 0;

  // Box.
  int32_t StartColor = 0, EndColor = 0, StartBorderWidth = 0, EndBorderWidth = 0;
  int32_t StartBorderColor = 0, EndBorderColor = 0;

  // Particle: motion, picture index, the emitter's twelve fields in file order (start centre,
  // end centre, start width, end width, start P4, start P5, end P4, end P5, start P6, start P7,
  // end P6, end P7), and the three parameters (start 1-3, end 1-3).
  uint8_t PartMotion = 0;
  int32_t Index = 0;
  int32_t Emitter[12] = {};
  uint8_t P4Ease = 0, P5Ease = 0;
  double Params[6] = {};

  // Fire.
  int32_t Power = 100;

  // Wipe.
  uint8_t WipeKind = 1;
  int32_t Param1 = 0, Param2 = 0;
  uint8_t Reverse = 0;

  // Sound.
  int32_t StartVolume = 0, EndVolume = 0, StartBalance = 0, EndBalance = 0;
  uint8_t VolumeEase = 0, BalanceEase = 0;

  bool operator==(const TFilmTrack&) const = default;
};

struct TFilm {
  static constexpr int32_t kVersion = 109;  // what the writer of the current version writes
  std::string Signature = "VellCinema";     // or "VellMotion"
  int32_t Version = kVersion;
  TFilmPoint Size;
  int32_t Background = -1;  // colour, -1 none
  uint8_t OffsetPositions = 0;
  TFilmPoint Origin;
  int32_t LoopFrame = 0;
  std::vector<TFilmTrack> Tracks;
  std::string Trailing;  // bytes after the last track, kept

  bool IsMotion() const { return Signature == "VellMotion"; }
  bool operator==(const TFilm&) const = default;
};

// The stored file. A file that is not a film, a version that is not three digits or is newer
// than the current one, a damaged or truncated file raise Exception naming the cause (the
// version's messages are those of the other versioned formats).
TFilm ReadFilm(const std::string& bytes);
// The same without raising: false, an empty film and the cause in why.
bool LoadFilm(const std::string& bytes, TFilm& film, std::string& why);
// The film in the layout of its own version (byte for byte what ReadFilm read).
std::string WriteFilm(const TFilm& film);
// The film in the current version: times in film frames, volumes on the current scale, the
// fields older versions lack filled as playback takes them.
TFilm UpgradeFilm(const TFilm& film);
// Raises Exception when the film cannot be played: a kind above 7, a negative duration, a
// parent index that is not another track or forms a loop, times beyond an int32 of frames.
void CheckFilm(const TFilm& film);

// Playback values (film frames of 1/60 second, whatever the version counted in).
int32_t FilmTime(const TFilm& film, int32_t stored);
// A track's first frame: its own start, or where the track it continues ends.
int32_t FilmTrackStart(const TFilm& film, size_t track);
// The largest start + duration over all tracks.
int32_t FilmLength(const TFilm& film);

// The readable text form (UTF-8): one header block, then one block per track, every stored
// field on a line of its own. FilmFromText(FilmToText(f)) == f.
std::string FilmToText(const TFilm& film);
// Raises Exception "NAME:LINE: cause" for text that is not a film's.
TFilm FilmFromText(const std::string& text, const std::string& name);

}  // namespace vell
