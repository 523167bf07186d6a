// Film files in bytes: the reader (bounded by the bytes there are), the writer, the checks
// that keep playback safe, and the upgrade to the current version.
#include "player/composition/frms.h"

#include <cstring>
#include <limits>
#include <new>

#include "common/bigstreams.h"
#include "common/vellbase.h"
#include "player/composition/frms_records.h"

namespace vell {

namespace {

// ReadFilm starts the body reader at this offset, and ParseVersion reads bytes 10 to 12, so both
// depend on a signature exactly 10 bytes long.
constexpr size_t kHeaderBytes = 13;  // signature and three version digits

// The reader's track_ starts at -1, so errors raised before the first BeginTrack name the header;
// 3 gives "track 3".
std::string TrackWord(int32_t track) { return track < 0 ? std::string("the header") : "track " + std::to_string(track); }

// Archiver for TransferBody that decodes little-endian values at a moving position. Every read
// passes through Take, which throws EReadError naming the field and the track instead of reading
// past the end. It holds a reference to the caller's string, which must outlive it.
class ByteReader {
 public:
  explicit ByteReader(const std::string& bytes) : b_(bytes) {}

  void I32(const char* name, int32_t& v) {
    uint8_t d[4];
    Take(name, d, 4);
    // Low byte first: the bytes 01 00 00 80 give 0x80000001, which the cast turns into a negative
    // value.
    v = static_cast<int32_t>(uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24);
  }
  void U8(const char* name, uint8_t& v) { Take(name, &v, 1); }
  void F64(const char* name, double& v) {
    uint8_t d[8];
    Take(name, d, 8);
    uint64_t bits = 0;
    // Builds the bit pattern from the last byte down, so d[0] lands lowest; memcpy reinterprets
    // those bits as a double rather than converting a number.
    for (int i = 7; i >= 0; --i) bits = bits << 8 | d[i];
    std::memcpy(&v, &bits, 8);
  }
  void Str(const char* name, std::string& v) {
    int32_t n = 0;
    I32(name, n);
    // A negative length is refused before it is compared with the bytes left, and both checks come
    // before assign, so pos_ never passes the end.
    if (n < 0) Fail(Format("%s: '%s' has a negative length (%d)", Where().c_str(), name, n));
    if (!CountFitsIn(n, static_cast<int64_t>(Left())))
      Fail(Format("%s: '%s' of %d bytes runs past the end of the file (%zu bytes left)", Where().c_str(), name, n, Left()));
    v.assign(b_, pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
  }
  void Pt(const char* name, TFilmPoint& p) {
    I32(name, p.X);
    I32(name, p.Y);
  }
  void Tracks(int32_t& count) {
    I32("track count", count);
    if (count < 0) Fail(Format("a negative track count (%d)", count));
    // This runs before TransferBody resizes Tracks to count. Each track needs at least
    // kMinTrackBytes (28), so with 100 bytes left at most 3 tracks can pass.
    if (!CountFitsIn(count, static_cast<int64_t>(Left()), frms::kMinTrackBytes))
      Fail(Format("a track count of %d cannot fit in the %zu bytes that follow", count, Left()));
  }
  void BeginTrack(int32_t i) { track_ = i; }
  void Kind(uint8_t& kind) {
    U8("kind", kind);
    // Only the low 7 bits are checked; the top bit stays in KindByte. 0x85 is a tile with the flag
    // set, while 0x08 fails.
    if ((kind & 0x7F) >= kFilmKindCount) Fail(Format("%s: unknown track kind %d", Where().c_str(), kind & 0x7F));
  }

  // This relies on pos_ never exceeding the size, which Take and Str keep; Seek does not check it.
  size_t Left() const { return b_.size() - pos_; }
  size_t Pos() const { return pos_; }
  void Seek(size_t pos) { pos_ = pos; }

 private:
  std::string Where() const { return TrackWord(track_); }
  [[noreturn]] void Fail(const std::string& why) { throw EReadError(why); }
  // Every fixed-size read funnels through here; the message reports the file's total size, not the
  // position reached.
  void Take(const char* name, void* out, size_t n) {
    if (Left() < n)
      Fail(Format("the file ends at byte %zu inside '%s' of %s", b_.size(), name, Where().c_str()));
    std::memcpy(out, b_.data() + pos_, n);
    pos_ += n;
  }

  const std::string& b_;
  size_t pos_ = 0;
  int32_t track_ = -1;
};

// The mirror of ByteReader: it appends each value little-endian to out in the order TransferBody
// visits the fields. Names are ignored, and Tracks and Kind write without checks.
class ByteWriter {
 public:
  void I32(const char*, int32_t& v) {
    const auto u = static_cast<uint32_t>(v);
    const char d[4] = {char(u), char(u >> 8), char(u >> 16), char(u >> 24)};
    out.append(d, 4);
  }
  void U8(const char*, uint8_t& v) { out.push_back(static_cast<char>(v)); }
  void F64(const char*, double& v) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(bits >> (8 * i)));
  }
  void Str(const char* name, std::string& v) {
    int32_t n = static_cast<int32_t>(v.size());
    I32(name, n);
    // The length prefix is followed by the raw bytes, with no terminator, matching
    // ByteReader::Str.
    out += v;
  }
  void Pt(const char* name, TFilmPoint& p) {
    I32(name, p.X);
    I32(name, p.Y);
  }
  void Tracks(int32_t& count) { I32("track count", count); }
  void BeginTrack(int32_t) {}
  void Kind(uint8_t& kind) { U8("kind", kind); }

  std::string out;
};

bool Fits(int64_t v) { return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max(); }

// Versions up to 106 count times in two-frame units, so a stored 30 gives 60 frames; widening to
// int64 first keeps the doubling from overflowing.
int64_t Time64(const TFilm& f, int32_t stored) { return f.Version <= 106 ? int64_t(stored) * 2 : stored; }

// The caller has already ensured at least 13 bytes; "109" gives 109, and any non-digit throws.
int32_t ParseVersion(const std::string& bytes) {
  const std::string digits = bytes.substr(10, 3);
  for (char c : digits)
    if (c < '0' || c > '9') throw Exception(Format("'%s' is not a valid integer value", digits.c_str()));
  return (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
}

}  // namespace

const char* FilmKindName(uint8_t kind) {
  static const char* const kNames[kFilmKindCount] = {"image", "caption", "box", "wipe", "sound", "tile", "particle", "fire"};
  return kind < kFilmKindCount ? kNames[kind] : nullptr;
}

// Steps: signature, size, version (newer ones refused), body from byte 13, trailing bytes, then
// CheckFilm, so only films that pass it are returned.
TFilm ReadFilm(const std::string& bytes) {
  TFilm f;
  if (bytes.size() < 10 || (bytes.compare(0, 10, "VellCinema") != 0 && bytes.compare(0, 10, "VellMotion") != 0))
    throw Exception("it begins with neither \"VellCinema\" nor \"VellMotion\"");
  if (bytes.size() < kHeaderBytes) throw EReadError(Format("the file ends at byte %zu inside the version", bytes.size()));
  f.Signature = bytes.substr(0, 10);
  f.Version = ParseVersion(bytes);
  if (f.Version > TFilm::kVersion) throw Exception(SJ("このバージョンには対応していません"));
  ByteReader r(bytes);
  r.Seek(kHeaderBytes);
  f.Tracks.clear();
  try {
    frms::TransferBody(r, f);
  } catch (const std::bad_alloc&) {
    RaiseReadOutOfMemory();
  }
  // Whatever TransferBody did not consume is kept, so WriteFilm can append it and reproduce the
  // input.
  f.Trailing = bytes.substr(r.Pos());
  CheckFilm(f);
  return f;
}

// On failure the film is reset to a default TFilm rather than left half-read.
bool LoadFilm(const std::string& bytes, TFilm& film, std::string& why) {
  try {
    film = ReadFilm(bytes);
    why.clear();
    return true;
  } catch (const Exception& e) {
    film = TFilm();
    why = e.Message();
    return false;
  }
}

std::string WriteFilm(const TFilm& film) {
  TFilm f = film;  // the transfer functions take their records by reference
  ByteWriter w;
  w.out = f.Signature.substr(0, 10);
  w.out.resize(10, ' ');
  // The signature is truncated or space-padded to 10 bytes; the version is written as three digits
  // modulo 1000, so 7 gives "007" and a negative version gives "000".
  w.out += Format("%03d", f.Version < 0 ? 0 : f.Version % 1000);
  frms::TransferBody(w, f);
  w.out += f.Trailing;
  return w.out;
}

// Two passes: the first checks each track on its own, so that the second walks parent chains only
// through valid indices. Times are scaled by the stored version through Time64.
void CheckFilm(const TFilm& f) {
  const auto n = static_cast<int64_t>(f.Tracks.size());
  if (!Fits(Time64(f, f.LoopFrame))) throw Exception("the loop frame lies beyond the range of a film");
  for (int64_t i = 0; i < n; ++i) {
    const TFilmTrack& t = f.Tracks[static_cast<size_t>(i)];
    const std::string who = TrackWord(static_cast<int32_t>(i));
    if (t.Kind() >= kFilmKindCount) throw Exception(Format("%s: unknown track kind %d", who.c_str(), t.Kind()));
    if (t.Duration < 0) throw Exception(Format("%s: a negative duration (%d)", who.c_str(), t.Duration));
    if (t.Parent == i) throw Exception(Format("%s continues itself", who.c_str()));
    if (t.Parent < -1 || t.Parent >= n)
      throw Exception(Format("%s: parent index %d is not a track of the film", who.c_str(), t.Parent));
    if (!Fits(Time64(f, t.Start)) || !Fits(Time64(f, t.Duration)) || !Fits(Time64(f, t.Cycle)))
      throw Exception(Format("%s: a time beyond the range of a film", who.c_str()));
  }
  // Walk every chain once it is known to consist of valid indices: a chain longer than the
  // track count loops; its start and end must stay within range.
  for (int64_t i = 0; i < n; ++i) {
    int64_t start = 0;
    int64_t steps = 0;
    size_t k = static_cast<size_t>(i);
    // Without a loop a chain takes at most n - 1 steps, so step n + 1 proves one.
    while (f.Tracks[k].Parent >= 0) {
      if (++steps > n) throw Exception(Format("%s: its parent indices form a loop", TrackWord(static_cast<int32_t>(i)).c_str()));
      k = static_cast<size_t>(f.Tracks[k].Parent);
      start += Time64(f, f.Tracks[k].Duration);
    }
    // For 2 -> 1 -> 0 this gives D1 + D0 + S0: every ancestor's duration, plus the root's Start.
    start += Time64(f, f.Tracks[k].Start);
    if (!Fits(start) || !Fits(start + Time64(f, f.Tracks[static_cast<size_t>(i)].Duration)))
      throw Exception(Format("%s: it ends beyond the range of a film", TrackWord(static_cast<int32_t>(i)).c_str()));
  }
}

TFilm UpgradeFilm(const TFilm& film) {
  TFilm f = film;
  const int32_t v = film.Version;
  if (v >= TFilm::kVersion) return f;
  f.Version = TFilm::kVersion;
  // Time64 is given film, whose Version is still the old one; passing f would see kVersion and
  // leave old times undoubled.
  const auto time = [&](int32_t& t) { t = static_cast<int32_t>(Time64(film, t)); };
  time(f.LoopFrame);
  for (TFilmTrack& t : f.Tracks) {
    time(t.Start);
    time(t.Duration);
    time(t.Cycle);
    const uint8_t k = t.Kind();
    // Before 105 only the X zoom was stored (see TransferPicturePlacement), so Y takes X's values.
    if (v < 105 && (k == fkImage || k == fkLabel || k == fkTile)) {
      t.StartZoomY = t.StartZoomX;
      t.EndZoomY = t.EndZoomX;
      t.ZoomYEase = t.ZoomXEase;
    }
    if (v < 103 && k == fkLabel) t.LineSpacing = 0;  // the stored bytes were never taken
    if (v <= 107 && k == fkSound) {
      // Integer division truncates: a stored 5000 becomes 1500, and 0 or -5 becomes 1000.
      t.StartVolume = t.StartVolume / 10 + 1000;
      t.EndVolume = t.EndVolume / 10 + 1000;
    }
  }
  return f;
}

int32_t FilmTime(const TFilm& film, int32_t stored) {
  const int64_t t = Time64(film, stored);
  // Saturates instead of wrapping: a stored 2000000000 in version 106 doubles to 4e9 and gives
  // INT32_MAX.
  return Fits(t) ? static_cast<int32_t>(t) : (t < 0 ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max());
}

// The same walk as CheckFilm, but it stops at an out-of-range parent or after size + 1 steps, so
// it also returns on a film that has not been checked; a start outside int32 gives 0.
int32_t FilmTrackStart(const TFilm& film, size_t track) {
  int64_t start = 0;
  size_t k = track;
  for (size_t steps = 0; film.Tracks[k].Parent >= 0 && steps <= film.Tracks.size(); ++steps) {
    const auto p = static_cast<size_t>(film.Tracks[k].Parent);
    if (p >= film.Tracks.size()) break;
    k = p;
    start += Time64(film, film.Tracks[k].Duration);
  }
  start += Time64(film, film.Tracks[k].Start);
  return Fits(start) ? static_cast<int32_t>(start) : 0;
}

int32_t FilmLength(const TFilm& film) {
  // Starting at 0 makes an empty film, or one whose ends are all negative, 0 frames long.
  int64_t length = 0;
  for (size_t i = 0; i < film.Tracks.size(); ++i) {
    const int64_t end = int64_t(FilmTrackStart(film, i)) + Time64(film, film.Tracks[i].Duration);
    if (end > length) length = end;
  }
  return Fits(length) ? static_cast<int32_t>(length) : std::numeric_limits<int32_t>::max();
}

}  // namespace vell
