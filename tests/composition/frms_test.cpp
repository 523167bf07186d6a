// Film files: films built byte by byte for the versions around every gate are read field by
// field and written back to the same bytes; the upgrade to the current version doubles old
// times and converts old volumes; damaged films (absurd counts, negative durations, parent loops,
// unknown kinds, every truncation) give an empty film and the cause; the text form comes back
// to the same film.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/vellbase.h"
#include "player/composition/frms.h"
#include "player/composition/frms_play.h"

namespace vell {
namespace {

// Little-endian bytes in the order the file stores them.
struct B {
  // The bytes built so far; each writer below appends to it and returns *this, so fields chain in
  // file order.
  std::string s;
  B& i32(int32_t v) {
    // Casting to uint32_t before shifting keeps the shift defined for negative values, so -1 gives
    // four 0xFF bytes and 0x102030 gives 30 20 10 00, low byte first.
    for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>(static_cast<uint32_t>(v) >> (8 * k)));
    return *this;
  }
  B& u8(uint8_t v) {
    s.push_back(static_cast<char>(v));
    return *this;
  }
  B& f64(double d) {
    uint64_t bits;
    // memcpy copies the double's bit pattern; its eight bytes then go out low byte first, like
    // i32.
    std::memcpy(&bits, &d, 8);
    for (int k = 0; k < 8; ++k) s.push_back(static_cast<char>(bits >> (8 * k)));
    return *this;
  }
  B& str(const std::string& t) {
    // The length prefix counts bytes, not characters, and no terminator follows, so an empty text
    // is just four zero bytes.
    i32(static_cast<int32_t>(t.size()));
    s += t;
    return *this;
  }
  // A point is x then y, eight bytes.
  B& pt(int32_t x, int32_t y) { return i32(x).i32(y); }
  // Appends with no length prefix; used for the signature and version digits, which the file
  // stores as plain characters.
  B& raw(const std::string& t) {
    s += t;
    return *this;
  }
};

// Base record: parent, duration, editor word, start, cycle, priority, flips, other base.
void Base(B& b, uint8_t kind, int32_t parent, int32_t duration, int32_t start) {
  // 28 bytes in all: the kind byte, six words and three bytes. The damage tests rely on the parent
  // at +1, the duration at +5 and the start at +13 from the kind byte.
  b.u8(kind).i32(parent).i32(duration).i32(77).i32(start).i32(4).i32(9).u8(1).u8(0).u8(1);
}

// 34 bytes: four points counting up from seed, then two bytes. The tests read the fourth point as
// the end size and the second byte as the y easing, so seed 30 gives an end size of 36, 37.
void Clip(B& b, int32_t seed) { b.pt(seed, seed + 1).pt(seed + 2, seed + 3).pt(seed + 4, seed + 5).pt(seed + 6, seed + 7).u8(1).u8(2); }

// The fields of image, tile and caption tracks up to the version-dependent ones.
void Placement(B& b, int v) {
  // Centre, start and end position, then two bytes: 26 bytes that every version stores.
  b.pt(5, 6).pt(10, 20).pt(110, 220).u8(1).u8(2);
  // Angles -1 and 90, x zooms 1.5 and 0.5, and easing byte 2. For films before 105 the upgrade
  // copies these zooms and this easing into zoom y.
  b.i32(-1).i32(90).f64(1.5).f64(0.5).u8(2);
  b.i32(0).i32(128).u8(1);  // alpha 0 kept as stored
  // The gated fields are what make the six test versions differ: the clip from 101, zoom y from
  // 105 and four blur words from 109. At 109 that gives 26 + 25 + 9 + 34 + 17 + 16 = 127 bytes.
  if (v > 100) Clip(b, 30);
  if (v >= 105) b.f64(2.0).f64(0.25).u8(1);
  if (v >= 109) b.i32(3).i32(40).i32(5).i32(60);
}

// Two points, two bytes, four words and a clip, shared by the particle and the fire. Unlike the
// tracks' own clips, this one is present in every version.
void RectBlock(B& b) {
  b.pt(1, 2).pt(3, 4).u8(0).u8(1);
  b.i32(100).i32(50).i32(200).i32(60);
  Clip(b, 70);
}

// One track of every kind; the caption continues the image and the tile continues the caption.
std::string FilmBytes(int v, const std::string& sig = "VellCinema") {
  B b;
  b.raw(sig + std::to_string(v)).pt(640, 480).i32(0x102030);
  // Each header field after the background exists only past its version, so everything after it
  // shifts by version. From 106 on, the header is 13 + 8 + 4 + 1 + 8 + 4 = 38 bytes.
  if (v > 101) b.u8(1);
  if (v > 103) b.pt(320, 240);
  if (v > 105) b.i32(15);
  b.i32(8);
  // The image has no parent (-1), starts at 10 and lasts 30 frames, so it ends at 40.
  Base(b, fkImage, -1, 30, 10);
  Placement(b, v);
  b.str("pic\\a.qil");
  // The caption continues track 0. Its stored start 999 stays in the file, but playback starts it
  // at 40.
  Base(b, fkLabel, 0, 20, 999);
  Placement(b, v);
  // Text, byte 1, font name, height 24, line spacing 6, byte 2 and colour. The spacing is stored
  // in every version, but the upgrade keeps it only from 103.
  b.str(SJ("星降る")).u8(1).str("Font").i32(24).i32(6).u8(2).i32(0xFFFFFF);
  // The caption's alignment byte exists from 103.
  if (v >= 103) b.u8(1);
  Base(b, fkBox, -1, 12, 0);
  // Box fields: two points, two bytes, alpha 0, 200, then the four words 10 to 13, of which the
  // test expects 12 as the end width.
  b.pt(1, 2).pt(3, 4).u8(1).u8(0).i32(0).i32(200).i32(10).i32(11).i32(12).i32(13);
  // Colours and border colours; the final -1 is the end border colour.
  b.i32(0xFF0000).i32(0x00FF00).i32(1).i32(3).i32(0x0000FF).i32(-1);
  if (v > 100) Clip(b, 90);
  if (v >= 109) b.i32(1).i32(2).i32(3).i32(4);
  // In version 100 the wipe has only its kind byte 5; the mask file and its three values come from
  // 101.
  Base(b, fkWipe, -1, 8, 2);
  b.u8(5);
  if (v > 100) b.str("mask.qil").i32(11).i32(12).u8(1);
  Base(b, fkSound, -1, 40, 0);
  // Volumes -5000 and 0, balances -100 and 100, then two bytes; the second is the balance easing
  // 2.
  b.str("se.ogg").i32(-5000).i32(0).i32(-100).i32(100).u8(1).u8(2);
  // The high bit is set in the kind byte: KindByte keeps 0x80 | fkTile while Kind() strips it, and
  // the text form calls the track flagged. Parent 1 chains the tile after the caption, so it
  // starts at 60 and the film ends at 66.
  Base(b, 0x80 | fkTile, 1, 6, 0);
  Placement(b, v);
  // Tile fields after the placement, ending in distance y 8; the tile clip below starts at 110,
  // 111.
  b.str("tile.qil").i32(64).i32(32).i32(128).i32(16).i32(1).i32(2).i32(3).i32(4).u8(1).u8(2).i32(7).i32(8);
  if (v > 100) Clip(b, 110);
  Base(b, fkParticle, -1, 9, 1);
  // Empty file name, motion 3, index 2, then twelve emitter words 100 to 111.
  b.str("").u8(3).i32(2);
  for (int i = 0; i < 12; ++i) b.i32(100 + i);
  b.u8(1).u8(2);
  // The six doubles 0.125 to 0.75 are exact in binary, so the exact comparisons on them hold.
  for (int i = 0; i < 6; ++i) b.f64(0.125 * (i + 1));
  RectBlock(b);
  // Start alpha 255 and end alpha 0 for the particle.
  b.i32(255).i32(0);
  Base(b, fkFire, -1, 5, 3);
  RectBlock(b);
  // The fire stores its four zooms in every version, with zoom y 3.0 among them, then two bytes
  // and power 100. No version gate touches it.
  b.f64(4.0).f64(3.0).f64(2.0).f64(1.0).u8(1).u8(0).i32(100);
  return b.s;
}

// One version on each side of every gate in FilmBytes and Placement: >100, >101, >=103, >103,
// >=105, >105 and >=109.
const int kVersions[] = {100, 101, 103, 105, 106, 109};

TEST(FilmFile, EveryVersionReadsItsFieldsAndWritesTheSameBytes) {
  for (int v : kVersions) {
    SCOPED_TRACE("version " + std::to_string(v));
    const std::string bytes = FilmBytes(v);
    TFilm f;
    std::string why;
    // LoadFilm returns false and puts the reason in why; the reason is printed only on failure.
    ASSERT_TRUE(LoadFilm(bytes, f, why)) << why;
    EXPECT_EQ(f.Version, v);
    EXPECT_FALSE(f.IsMotion());
    EXPECT_EQ(f.Size, (TFilmPoint{640, 480}));
    EXPECT_EQ(f.Background, 0x102030);
    // Header fields that an older version lacks read as zero or a default point.
    EXPECT_EQ(f.OffsetPositions, v > 101 ? 1 : 0);
    EXPECT_EQ(f.Origin, v > 103 ? (TFilmPoint{320, 240}) : TFilmPoint{});
    EXPECT_EQ(f.LoopFrame, v > 105 ? 15 : 0);
    ASSERT_EQ(f.Tracks.size(), 8u);
    // Nothing follows the eighth track, so there are no trailing bytes.
    EXPECT_TRUE(f.Trailing.empty());

    const TFilmTrack& img = f.Tracks[0];
    EXPECT_EQ(img.Kind(), fkImage);
    EXPECT_EQ(img.Duration, 30);
    EXPECT_EQ(img.EditorWord, 77);
    EXPECT_EQ(img.Start, 10);
    EXPECT_EQ(img.Cycle, 4);
    EXPECT_EQ(img.Priority, 9);
    EXPECT_EQ(img.FlipH, 1);
    EXPECT_EQ(img.OtherBase, 1);
    EXPECT_EQ(img.Centre, (TFilmPoint{5, 6}));
    EXPECT_EQ(img.EndPos, (TFilmPoint{110, 220}));
    EXPECT_EQ(img.StartAngle, -1);
    EXPECT_EQ(img.EndZoomX, 0.5);
    EXPECT_EQ(img.StartAlpha, 0);  // kept as stored
    EXPECT_EQ(img.EndAlpha, 128);
    EXPECT_EQ(img.Clip.EndSize, v > 100 ? (TFilmPoint{36, 37}) : TFilmPoint{});
    // Before 105 the stored film keeps the default zoom y of 1.0; only UpgradeFilm copies zoom x
    // into it.
    EXPECT_EQ(img.StartZoomY, v >= 105 ? 2.0 : 1.0);
    EXPECT_EQ(img.EndBlurDelay, v >= 109 ? 60 : 0);
    EXPECT_EQ(img.File, "pic\\a.qil");

    const TFilmTrack& cap = f.Tracks[1];
    EXPECT_EQ(cap.Kind(), fkLabel);
    EXPECT_EQ(cap.Parent, 0);
    EXPECT_EQ(cap.Start, 999);  // stored, ignored by playback
    EXPECT_EQ(cap.Text, SJ("星降る"));
    EXPECT_EQ(cap.FontName, "Font");
    EXPECT_EQ(cap.FontHeight, 24);
    EXPECT_EQ(cap.LineSpacing, 6);
    EXPECT_EQ(cap.FontColor, 0xFFFFFF);
    EXPECT_EQ(cap.HAlign, v >= 103 ? 1 : 0);

    const TFilmTrack& box = f.Tracks[2];
    EXPECT_EQ(box.StartAlpha, 0);
    EXPECT_EQ(box.EndWidth, 12);
    EXPECT_EQ(box.EndBorderColor, -1);
    EXPECT_EQ(box.Clip.EaseY, v > 100 ? 2 : 0);
    EXPECT_EQ(box.EndBlurDelay, v >= 109 ? 4 : 0);

    const TFilmTrack& wipe = f.Tracks[3];
    EXPECT_EQ(wipe.WipeKind, 5);
    EXPECT_EQ(wipe.File, v > 100 ? "mask.qil" : "");
    EXPECT_EQ(wipe.Param2, v > 100 ? 12 : 0);
    EXPECT_EQ(wipe.Reverse, v > 100 ? 1 : 0);

    const TFilmTrack& snd = f.Tracks[4];
    EXPECT_EQ(snd.File, "se.ogg");
    EXPECT_EQ(snd.StartVolume, -5000);
    EXPECT_EQ(snd.EndBalance, 100);
    EXPECT_EQ(snd.BalanceEase, 2);

    const TFilmTrack& tile = f.Tracks[5];
    EXPECT_EQ(tile.KindByte, 0x80 | fkTile);
    EXPECT_EQ(tile.Kind(), fkTile);
    EXPECT_EQ(tile.File, "tile.qil");
    EXPECT_EQ(tile.EndHeight, 16);
    EXPECT_EQ(tile.EndScrollY, 4);
    EXPECT_EQ(tile.DistanceY, 8);
    EXPECT_EQ(tile.TileClip.StartOrigin, v > 100 ? (TFilmPoint{110, 111}) : TFilmPoint{});

    const TFilmTrack& part = f.Tracks[6];
    EXPECT_EQ(part.File, "");
    EXPECT_EQ(part.PartMotion, 3);
    EXPECT_EQ(part.Index, 2);
    // Index 11 is the last of the twelve words 100 to 111.
    EXPECT_EQ(part.Emitter[11], 111);
    EXPECT_EQ(part.Params[5], 0.75);
    EXPECT_EQ(part.EndHeight, 60);
    EXPECT_EQ(part.Clip.EndSize, (TFilmPoint{76, 77}));  // in every version
    EXPECT_EQ(part.EndAlpha, 0);

    const TFilmTrack& fire = f.Tracks[7];
    EXPECT_EQ(fire.StartZoomY, 3.0);
    EXPECT_EQ(fire.EndZoomX, 2.0);
    EXPECT_EQ(fire.Power, 100);

    // The writer emits exactly the fields of the film's own Version, so each old layout comes back
    // byte for byte.
    EXPECT_EQ(WriteFilm(f), bytes);
  }
}

TEST(FilmFile, MotionSignatureIsKept) {
  // The same bytes as the cinema film under the other signature; both signatures are 13 characters
  // with the version.
  const std::string bytes = FilmBytes(109, "VellMotion");
  TFilm f = ReadFilm(bytes);
  EXPECT_TRUE(f.IsMotion());
  EXPECT_EQ(WriteFilm(f), bytes);
  // The upgrade keeps the motion signature while rewriting the version.
  EXPECT_EQ(WriteFilm(UpgradeFilm(f)).substr(0, 13), "VellMotion109");
}

TEST(FilmFile, UpgradeDoublesOldTimesAndConvertsOldVolumes) {
  for (int v : kVersions) {
    SCOPED_TRACE("version " + std::to_string(v));
    const TFilm old = ReadFilm(FilmBytes(v));
    const TFilm f = UpgradeFilm(old);
    // k is the factor the upgrade applies to times: 2 up to 106, and 1 for 109.
    const int k = v <= 106 ? 2 : 1;
    EXPECT_EQ(f.Version, 109);
    EXPECT_EQ(f.LoopFrame, (v > 105 ? 15 : 0) * k);
    EXPECT_EQ(f.Tracks[0].Start, 10 * k);
    EXPECT_EQ(f.Tracks[0].Duration, 30 * k);
    EXPECT_EQ(f.Tracks[0].Cycle, 4 * k);
    // Playback values agree between the stored film and its upgrade.
    EXPECT_EQ(FilmLength(old), FilmLength(f));
    EXPECT_EQ(FilmLength(f), 66 * k);  // the tile, continuing the caption that continues the image
    // Each track's start matches too, including the continuing ones. At 106 the tile starts at 120
    // in both films.
    for (size_t i = 0; i < f.Tracks.size(); ++i) EXPECT_EQ(FilmTrackStart(old, i), FilmTrackStart(f, i)) << i;
    // The sound's volumes: before 108 v / 10 + 1000.
    EXPECT_EQ(f.Tracks[4].StartVolume, v <= 107 ? 500 : -5000);
    EXPECT_EQ(f.Tracks[4].EndVolume, v <= 107 ? 1000 : 0);
    // Zoom y takes zoom x before 105 (image, caption, tile; the fire stores its own).
    EXPECT_EQ(f.Tracks[0].StartZoomY, v < 105 ? 1.5 : 2.0);
    // Before 105 the tile's zoom y easing is the copied zoom x easing 2; from 105 it is its own
    // stored 1.
    EXPECT_EQ(f.Tracks[5].ZoomYEase, v < 105 ? 2 : 1);
    EXPECT_EQ(f.Tracks[7].StartZoomY, 3.0);
    // Caption line spacing is taken from 103 on.
    EXPECT_EQ(f.Tracks[1].LineSpacing, v < 103 ? 0 : 6);
    // The current version's writer round trip.
    const std::string out = WriteFilm(f);
    EXPECT_EQ(out.substr(0, 13), "VellCinema109");
    const TFilm again = ReadFilm(out);
    // Equality on the whole film shows that the upgraded film survives a write and a read
    // unchanged.
    EXPECT_EQ(again, f);
    EXPECT_EQ(WriteFilm(again), out);
  }
}

TEST(FilmFile, ContinuingTrackStartsWhereItsParentEnds) {
  const TFilm f = ReadFilm(FilmBytes(109));
  EXPECT_EQ(FilmTrackStart(f, 0), 10);
  EXPECT_EQ(FilmTrackStart(f, 1), 40);  // image 10 + 30; its own stored start 999 is ignored
  EXPECT_EQ(FilmTrackStart(f, 5), 60);  // caption 40 + 20
  EXPECT_EQ(FilmLength(f), 66);
  const TFilm old = ReadFilm(FilmBytes(106));
  // At 106 playback doubles the stored times: the image runs from 20 for 60 frames and the caption
  // from 80 for 40. The tile therefore starts at 120 and the film ends at 120 + 12 = 132.
  EXPECT_EQ(FilmTrackStart(old, 5), 120);
  EXPECT_EQ(FilmLength(old), 132);
}

// The film of version 109 with one stored value replaced (at a byte offset found by search).
std::string Patched(const std::string& bytes, size_t at, const std::string& with) {
  std::string s = bytes;
  // Replacing with.size() bytes by as many keeps the length, so offsets worked out on the good
  // film still hold after each patch.
  s.replace(at, with.size(), with);
  return s;
}

TEST(FilmFile, DamagedFilmsAreEmptyAndSayWhy) {
  const std::string good = FilmBytes(109);
  // 13 signature and version characters, size 8, background 4, offset flag 1, origin 8 and loop
  // frame 4 make 38. FilmBytes(106) has the same header, so these offsets fit it too.
  const size_t count_at = 13 + 8 + 4 + 1 + 8 + 4;  // the track count
  const size_t first = count_at + 4;               // the first track's kind byte
  // Built from the same calls as the image track of FilmBytes(109): 28 + 127 + 13 = 168 bytes, so
  // the caption starts at 42 + 168 = 210.
  const size_t second = [&] {                      // the caption's kind byte
    B b;
    Base(b, fkImage, -1, 30, 10);
    Placement(b, 109);
    b.str("pic\\a.qil");
    return first + b.s.size();
  }();
  struct Case {
    const char* name;
    std::string bytes;
    const char* why;
  };
  // The caption offset adds its 28-byte base and 127-byte placement to reach the text's length
  // prefix. 'parents loop' makes track 0 continue track 1, which already continues track 0.
  // 0x7FFFFFF0 plus the 30-frame duration passes the int32 range. At 106, 0x40000000 fits as
  // stored but doubles to 0x80000000. 0x8F is 15 once the flag bit is removed.
  const Case cases[] = {
      {"empty", "", "neither"},
      {"other signature", "VellMovies109" + good.substr(13), "neither"},
      {"letters for a version", "VellCinema1a9" + good.substr(13), "'1a9' is not a valid integer value"},
      {"a sign in the version", "VellCinema-09" + good.substr(13), "is not a valid integer value"},
      {"newer version", "VellCinema110" + good.substr(13), "\x82\xb1\x82\xcc"},  // この…
      {"only the signature", "VellCinema10", "ends at byte 12"},
      {"negative count", Patched(good, count_at, B().i32(-1).s), "negative track count"},
      {"absurd count", Patched(good, count_at, B().i32(0x7FFFFFFF).s), "cannot fit"},
      {"kind above 7", Patched(good, first, B().u8(8).s), "track 0: unknown track kind 8"},
      {"kind above 7 with the flag", Patched(good, first, B().u8(0x8F).s), "unknown track kind 15"},
      {"negative duration", Patched(good, first + 5, B().i32(-2).s), "track 0: a negative duration"},
      {"parent is itself", Patched(good, first + 1, B().i32(0).s), "track 0 continues itself"},
      {"parent out of range", Patched(good, first + 1, B().i32(8).s), "parent index 8"},
      {"parent below -1", Patched(good, first + 1, B().i32(-2).s), "parent index -2"},
      {"parents loop", Patched(good, first + 1, B().i32(1).s), "form a loop"},
      {"negative text length", Patched(good, second + 28 + 8 * 3 + 2 + 8 + 16 + 1 + 8 + 1 + 34 + 17 + 16, B().i32(-7).s),
       "negative length"},
      {"text past the end", Patched(good, second + 28 + 8 * 3 + 2 + 8 + 16 + 1 + 8 + 1 + 34 + 17 + 16, B().i32(1 << 30).s),
       "runs past the end"},
      {"start beyond the range", Patched(good, first + 13, B().i32(0x7FFFFFF0).s), "beyond the range"},
      {"doubled times beyond the range", Patched(FilmBytes(106), first + 13, B().i32(0x40000000).s), "beyond the range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFilm f;
    // Filling the output first checks that a failed load also clears what was already there, as
    // the comparison with TFilm() below shows.
    f.Tracks.resize(3);
    std::string why;
    EXPECT_FALSE(LoadFilm(c.bytes, f, why));
    EXPECT_EQ(f, TFilm());
    // Only a fragment of the reason is required, so the wording around it may change.
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

TEST(FilmFile, EveryTruncationFailsCleanly) {
  for (int v : {100, 109}) {
    const std::string good = FilmBytes(v);
    // Every proper prefix of the oldest and the newest layout, including the empty one, must be
    // refused.
    for (size_t n = 0; n < good.size(); ++n) {
      TFilm f;
      std::string why;
      ASSERT_FALSE(LoadFilm(good.substr(0, n), f, why)) << "version " << v << ", " << n << " bytes";
      ASSERT_FALSE(why.empty());
      ASSERT_TRUE(f.Tracks.empty());
    }
  }
}

TEST(FilmFile, BytesAfterTheLastTrackAreKept) {
  // Four bytes after the last track are not an error: they are kept in Trailing and written back
  // after the tracks.
  const std::string bytes = FilmBytes(103) + "tail";
  const TFilm f = ReadFilm(bytes);
  EXPECT_EQ(f.Trailing, "tail");
  EXPECT_EQ(WriteFilm(f), bytes);
}

TEST(FilmText, EveryVersionComesBackToTheSameFilm) {
  for (int v : kVersions) {
    SCOPED_TRACE("version " + std::to_string(v));
    // A zero byte and 0x01 as trailing data, which the text form shows in hex as <0001>.
    const std::string bytes = FilmBytes(v) + std::string("\0\x01", 2);
    const TFilm f = ReadFilm(bytes);
    const std::string text = FilmToText(f);
    EXPECT_NE(text.find("track caption\n"), std::string::npos);
    EXPECT_NE(text.find("track tile flagged\n"), std::string::npos);
    // The caption text, stored in the file through SJ, appears in the text form as this quoted
    // literal.
    EXPECT_NE(text.find("text \"星降る\"\n"), std::string::npos);
    EXPECT_NE(text.find("trailing <0001>\n"), std::string::npos);
    size_t zoom_y = 0;  // the fire's in every version; image, caption and tile from 105
    for (size_t at = text.find("start_zoom_y"); at != std::string::npos; at = text.find("start_zoom_y", at + 1)) ++zoom_y;
    // From 105 there are four (image, caption, tile and fire); before that only the fire's is
    // written, because the others store no zoom y.
    EXPECT_EQ(zoom_y, v >= 105 ? 4u : 1u);
    const TFilm back = FilmFromText(text, "f.txt");
    EXPECT_EQ(back, f);
    // Turning the text back into bytes restores the trailing data as well.
    EXPECT_EQ(WriteFilm(back), bytes);
  }
}

TEST(FilmText, OddTextsAndDoublesComeBackByteForByte) {
  TFilm f;
  f.Tracks.resize(3);
  f.Tracks[0].File = std::string("\x82\xa0\xff\x81", 4);  // a lone lead byte, 0xFF: no UTF-8 form
  // A NaN with a payload, negative zero and infinity: the text form must keep their exact bits.
  f.Tracks[0].StartZoomX = std::nan("7");
  f.Tracks[0].EndZoomX = -0.0;
  f.Tracks[0].StartZoomY = std::numeric_limits<double>::infinity();
  f.Tracks[0].EndZoomY = 0.1;
  f.Tracks[1].KindByte = fkLabel;
  f.Tracks[1].Text = "say \"hi\"\\\n\ttab\x01";
  f.Tracks[2].KindByte = fkSound;
  f.Tracks[2].File = "";
  const std::string bytes = WriteFilm(f);
  const TFilm back = FilmFromText(FilmToText(f), "f.txt");
  // Comparing written bytes checks the exact bits of -0.0 and of the NaN. == on doubles cannot
  // tell -0.0 from 0.0, and it finds no NaN equal to anything.
  EXPECT_EQ(WriteFilm(back), bytes);
  // A quote, a backslash, a newline, a tab and a control byte must all survive the escaping.
  EXPECT_EQ(back.Tracks[1].Text, f.Tracks[1].Text);
}

TEST(FilmText, MistakesNameTheLine) {
  const std::string good = FilmToText(ReadFilm(FilmBytes(109)));
  const auto with = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    // Only the first occurrence is replaced. The check below makes a mistyped pattern fail the
    // test instead of leaving the text valid.
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  const auto line_of = [&](const std::string& key) {
    // The key's 1-based line number is one more than the count of newlines before its first
    // occurrence, matching the 'f.txt:N: ' prefix of the messages.
    return "f.txt:" + std::to_string(1 + std::count(good.begin(), good.begin() + static_cast<long>(good.find(key)), '\n')) + ": ";
  };
  struct Case {
    std::string text, why;
  };
  const Case cases[] = {
      {with("signature VellCinema", "signature VellCinemaX"), "f.txt:2: the signature"},
      {with("version 109", "version 110"), "f.txt:3: 'version' takes a whole number from 0 to 109"},
      {with("size 640 480", "size 640"), "f.txt:4: 'size' takes two whole numbers"},
      {with("background 1056816", "colour 1"), "f.txt:5: 'colour' where 'background' was expected"},
      {with("tracks 8", "tracks 9"), "'tracks 9' but 8 track blocks follow"},
      {with("track wipe", "track swipe"), line_of("track wipe") + "unknown track kind 'swipe'"},
      {with("flip_h 1", "flip_h 256"), line_of("flip_h 1") + "'flip_h' takes a whole number from 0 to 255"},
      {with("duration 30", "duration 2147483648"), line_of("duration 30") + "'duration' takes a whole number"},
      {with("start_zoom_x 1.5", "start_zoom_x big"), line_of("start_zoom_x 1.5") + "'start_zoom_x' takes a number"},
      {with("picture \"pic\\\\a.qil\"", "picture pic"), line_of("picture \"pic") + "'picture' takes a text in quotes"},
      {with("picture \"pic\\\\a.qil\"", "picture \"a\\q\""), line_of("picture \"pic") + "'picture' takes a text"},
      {good + "extra 1\n", "'extra' after the last track"},
      {good.substr(0, good.size() - 10), "the text ends where 'power' was expected"},
  };
  for (const Case& c : cases) {
    try {
      FilmFromText(c.text, "f.txt");
      // Reaching this line means the text was accepted, which no case may allow.
      ADD_FAILURE() << "accepted: " << c.why;
    } catch (const Exception& e) {
      // The message carries the name passed as the second argument and the line number.
      EXPECT_NE(e.Message().find(c.why), std::string::npos) << e.Message() << "\nwanted: " << c.why;
    }
  }
}

}  // namespace
}  // namespace vell

namespace vell {
namespace {

TEST(FilmPlay, Easings) {
  struct Case {
    uint8_t mode;
    int32_t b, e, c, d, want;
  };
  // Linear 0 to 100 over 4 frames at frame 1 is 100 div 3 = 33, and 100 to 0 gives 67, so division
  // truncates toward zero. Slow start at frame 5 of 10 takes sin(0.4 pi/2) = 0.588, which rounds
  // to 59. Slow end takes sin(pi/4) = 0.707, giving 71. The full int32 range over 3 frames gives
  // INT32_MIN + 4294967295 div 2 = -1, which needs a wider intermediate.
  const Case cases[] = {
      {feLinear, 10, 20, 2, 0, 10},    // two frames: the start value, then the end value
      {feLinear, 10, 20, 2, 1, 20},
      {feLinear, 0, 100, 11, 5, 50},   // b + d (e - b) div (c - 1)
      {feLinear, 0, 100, 4, 1, 33},
      {feLinear, 100, 0, 4, 1, 67},
      {feLinear, 0, 100, 11, 20, 100}, // past the end stays at the end
      {feLinear, 7, 9, 1, 0, 7},       // one frame: the start value
      {feLinear, 7, 9, 0, 3, 9},
      {feSlowStart, 0, 100, 10, 0, 0},
      {feSlowStart, 0, 100, 10, 9, 100},
      {feSlowStart, 0, 100, 10, 5, 100 - 59},  // e - round((e - b) sin((c - d - 1) / c pi/2))
      {feSlowEnd, 0, 100, 10, 5, 71},          // b + round(sin(d / c pi/2) (e - b))
      {feSlowEnd, 0, 100, 10, 1, 16},
      {feLinear, INT32_MIN, INT32_MAX, 3, 1, -1},  // no overflow across the whole range
  };
  for (const Case& c : cases)
    EXPECT_EQ(FilmEaseInt(c.mode, c.b, c.e, c.c, c.d), c.want) << int(c.mode) << " " << c.b << ".." << c.e << " c=" << c.c << " d=" << c.d;
  // With c = 4 the double form steps by 10 / 4, yet the last frame, d = 3, still gives the end
  // value 10, not 7.5.
  EXPECT_DOUBLE_EQ(FilmEaseDouble(feLinear, 0, 10, 4, 1), 2.5);  // divides by c, not c - 1
  EXPECT_DOUBLE_EQ(FilmEaseDouble(feLinear, 0, 10, 4, 3), 10);
  EXPECT_NEAR(FilmEaseDouble(feSlowEnd, 0, 10, 10, 5), 10 * std::sin(M_PI / 4), 1e-12);
}

TEST(FilmPlay, AnglesAlphasAndPictureFrames) {
  // Degrees become 256 steps per turn, wrapped into 0 to 255 and rounded to nearest. -90 gives
  // 192; 1 degree is 0.71 steps, so 1; 720.7 wraps to 0.7 degrees, or 0.498 steps, so 0.
  const std::pair<double, int32_t> angles[] = {{0, 0}, {-1, 255}, {1, 1}, {90, 64}, {180, 128}, {360, 0}, {-360, 0}, {-90, 192}, {720.7, 0}};
  for (auto [deg, want] : angles) EXPECT_EQ(FilmAngle(deg), want) << deg;
  EXPECT_EQ(FilmAngle(std::nan("")), 0);
  // The alpha cases fit a stored 0 playing as 255: 0 to 55 over three frames at frame 1 is 255 +
  // (55 - 255) div 2 = 155, and 55 to 0 ends at 255.
  EXPECT_EQ(FilmAlpha(0, 0, 5, 2), 255);
  EXPECT_EQ(FilmAlpha(0, 55, 3, 1), 155);
  EXPECT_EQ(FilmAlpha(55, 0, 3, 2), 255);
  // A frame length never falls below 1; 25 gives 2 where 100 gives 6.
  EXPECT_EQ(FilmFrameLength(0), 1);
  EXPECT_EQ(FilmFrameLength(100), 6);
  EXPECT_EQ(FilmFrameLength(25), 2);
  // Lengths 2, 3 and 1 fill the cycle of 6, so t wraps: frames 0-1 show picture 0, 2-4 show
  // picture 1, 5 shows picture 2, and frame 6 starts over.
  const std::vector<int32_t> lengths = {2, 3, 1};  // cycle 6
  const int32_t want[] = {0, 0, 1, 1, 1, 2, 0, 0, 1};
  for (int32_t t = 0; t < 9; ++t) EXPECT_EQ(FilmPictureFrame(lengths, 6, t), want[t]) << t;
  // With a cycle of 100, t = 50 is past the 6 frames of pictures, so the last picture stays. A
  // zero cycle and an empty list both give picture 0.
  EXPECT_EQ(FilmPictureFrame(lengths, 100, 50), 2);  // past the frames: the last one
  EXPECT_EQ(FilmPictureFrame(lengths, 0, 1), 0);
  EXPECT_EQ(FilmPictureFrame({}, 5, 3), 0);
}

// A film of an image moving right while fading, continued by a second image moving down.
TFilm MovingFilm() {
  // Track a is active from 10 to 14 and b, which continues it, from 15 to 17, so the film lasts 18
  // frames.
  TFilm f;
  f.Size = {200, 100};
  TFilmTrack a;
  a.Start = 10;
  a.Duration = 5;
  a.StartPos = {0, 0};
  a.EndPos = {50, 0};
  a.StartAlpha = 255;
  a.EndAlpha = 55;
  a.StartAngle = 0;
  a.EndAngle = 90;
  a.EndZoomX = 2.0;
  // The clip goes from position 1, 2 at size 10, 10 to position 1, 2 at size 0, 10. The width
  // eases 10 to 0 in five steps, so it is 8 at frame 11.
  a.Clip = TFilmClip{{1, 2}, {10, 10}, {1, 2}, {0, 10}};
  TFilmTrack b;
  b.Parent = 0;
  b.Start = 500;  // ignored: it starts where its parent ends
  b.Duration = 3;
  b.StartPos = {999, 999};  // ignored: it starts from its parent's end values
  b.EndPos = {50, 40};
  b.EndAlpha = 155;
  f.Tracks = {a, b};
  return f;
}

TEST(FilmPlay, TracksAtAFrame) {
  const TFilm f = MovingFilm();
  EXPECT_EQ(FilmLength(f), 18);
  // Frame 9 is before a starts, and frame 15 is its start plus its duration, where b takes over.
  EXPECT_FALSE(FilmTrackAt(f, 0, 9).Active);
  EXPECT_FALSE(FilmTrackAt(f, 0, 15).Active);
  EXPECT_FALSE(FilmTrackAt(f, 1, 14).Active);
  EXPECT_FALSE(FilmTrackAt(f, 1, 18).Active);
  // The parent's easings run over its duration + 1 frames: it never shows its end values itself.
  struct Case {
    size_t track;
    int32_t frame, left, top, alpha, angle, zoom_x, clip_w;
  };
  // For a, over five steps: frame 11 moves 50 / 5 = 10 right, alpha is 255 - 40 = 215, and zoom is
  // 1.2 × 256 = 307. Frame 14's 1.8 × 256 = 460.8 truncates to 460. b has no continuation, so it
  // eases over its own 3 frames: at 16, alpha is 55 + 100 div 2 = 105, top is 20, zoom is 1.5 =
  // 384, and the angle is 60 degrees = 43 steps.
  const Case cases[] = {
      {0, 10, 0, 0, 255, 0, 256, 10},
      {0, 11, 10, 0, 215, 11, 307, 8},   // angle: 15 degrees (divided by c); zoom by c - 1
      {0, 14, 40, 0, 95, 43, 460, 2},
      {1, 15, 50, 0, 55, 64, 512, 0},    // from the parent's end values; no stored clip
      {1, 16, 50, 20, 105, 43, 384, 0},
      {1, 17, 50, 40, 155, 0, 256, 0},   // its own end values (zoom 1.0, angle 0)
  };
  for (const Case& c : cases) {
    const TFilmTrackState s = FilmTrackAt(f, c.track, c.frame);
    SCOPED_TRACE("track " + std::to_string(c.track) + " frame " + std::to_string(c.frame));
    EXPECT_TRUE(s.Active);
    EXPECT_EQ(s.Left, c.left);
    EXPECT_EQ(s.Top, c.top);
    EXPECT_EQ(s.Alpha, c.alpha);
    EXPECT_EQ(s.Angle, c.angle);
    EXPECT_EQ(s.ZoomX, c.zoom_x);
    EXPECT_EQ(s.ClipWidth, c.clip_w);
    // The clip's left edge is 1 while a's clip applies, and 0 for b, which stores none.
    EXPECT_EQ(s.ClipLeft, c.clip_w ? 1 : 0);
  }
}

TEST(FilmPlay, BoxColoursEaseByChannelAndEdgesByThemselves) {
  TFilm f;
  TFilmTrack t;
  t.KindByte = fkBox;
  t.Duration = 3;
  t.StartPos = {10, 10};
  t.EndPos = {20, 10};
  t.StartWidth = 5;
  t.EndWidth = 11;
  t.StartHeight = t.EndHeight = 4;
  t.StartColor = 0x0000FF;
  t.EndColor = 0xFF0000;
  t.StartBorderColor = t.EndBorderColor = -1;
  f.Tracks = {t};
  // With no continuation, the 3 frames run from 0 to 2, so frame 1 is halfway and frame 2 shows
  // the end colour.
  const TFilmTrackState mid = FilmTrackAt(f, 0, 1);
  EXPECT_EQ(mid.Left, 15);
  EXPECT_EQ(mid.Width, 8);  // right edge 14 -> 30: 22, left 15
  EXPECT_EQ(mid.Height, 4);
  EXPECT_EQ(mid.Color, 0x7F0080);  // red 255 + (-255) div 2, blue 0 + 255 div 2
  EXPECT_EQ(mid.BorderColor, -1);
  EXPECT_EQ(FilmTrackAt(f, 0, 2).Color, 0xFF0000);
}

}  // namespace
}  // namespace vell
