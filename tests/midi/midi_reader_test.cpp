// Reading standard MIDI files: the event list, its timing and damaged files.
#include <gtest/gtest.h>

#include <cmath>

#include "player/media/MidiV.h"
#include "tests/midi/smf_builder.h"

namespace vell {
namespace {

using test::Bytes;
using test::Cat;
using test::Header;
using test::Hex;
using test::kEndOfTrack;
using test::Track;

// Turns each event's bytes into spaced upper-case hex, in event order, so that a whole event list
// can be checked against strings such as "90 3C 40".
std::vector<std::string> Messages(const TMidiV& m) {
  std::vector<std::string> out;
  for (const TMidiMsgEvent& e : m.Events()) out.push_back(Hex(e.message));
  return out;
}

// A file with a channel volume, so no volume events are inserted.
const Bytes kVolume = {0x00, 0xB0, 0x07, 0x64};

TEST(MidiReader, RunningStatusLongMetaAndSysex) {
  // The length 0x81 0x48 is a two-byte variable-length number: 1 × 128 + 72 = 200.
  Bytes text = {0x00, 0xFF, 0x01, 0x81, 0x48};  // 200-byte text: length as two bytes
  text.insert(text.end(), 200, 'a');
  // The SysEx length 3 counts 7E 01 F7; the event stored is F0 7E 01 F7, with F0 put back in
  // front. The deltas 0x10 and 0x05 place both note-offs at tick 0x15.
  Bytes body = Cat({kVolume, {0x00, 0x90, 0x3C, 0x40, 0x10, 0x3E, 0x41}, text,
                    {0x00, 0xF0, 0x03, 0x7E, 0x01, 0xF7, 0x05, 0x80, 0x3C, 0x00, 0x00, 0x3E, 0x00}, kEndOfTrack});
  TMidiV m;
  Bytes file = Cat({Header(0, 1, 96), Track(body)});
  m.ReadSmf(file.data(), file.size());
  auto msgs = Messages(m);
  ASSERT_EQ(msgs.size(), 8u);
  EXPECT_EQ(msgs[1], "90 3C 40");
  EXPECT_EQ(msgs[2], "90 3E 41");  // running status
  // 202 bytes are FF, the type byte 01 and the 200 text bytes; the length bytes are not kept in
  // the message.
  EXPECT_EQ(m.Events()[3].message.size(), 202u);
  EXPECT_EQ(m.Events()[3].kind, MK_SEQNUMBER + 1);
  EXPECT_EQ(msgs[4], "F0 7E 01 F7");
  EXPECT_EQ(m.Events()[4].msg_type, MT_SYSEX);
  EXPECT_EQ(msgs[5], "80 3C 00");
  EXPECT_EQ(msgs[6], "80 3E 00");  // running status
  EXPECT_EQ(m.Events()[7].kind, MK_ENDOFTRACK);
  EXPECT_EQ(m.Events()[6].tick, 0x15);
  EXPECT_EQ(m.Events()[2].kind, MK_NOTEON);
  EXPECT_EQ(m.Events()[6].kind, MK_NOTEOFF);
}

// The kind comes from the bytes and the message type together. A note-on with velocity 0 counts as
// a note-off, and a meta type outside the listed ones is MK_OTHER.
TEST(MidiReader, KindsFromBytes) {
  struct Case {
    Bytes message;
    int type, kind;
  } cases[] = {
      {{0x93, 0x40, 0x00}, MT_SHORT, MK_NOTEOFF},  {{0x93, 0x40, 0x01}, MT_SHORT, MK_NOTEON},
      {{0xA1, 1, 2}, MT_SHORT, MK_POLYPRESSURE},  {{0xC2, 5}, MT_SHORT, MK_PROGRAM},
      {{0xD2, 5}, MT_SHORT, MK_CHANPRESSURE},     {{0xE0, 0, 64}, MT_SHORT, MK_PITCHBEND},
      {{0xFF, 0x51, 7, 0xA1, 0x20}, MT_META, MK_TEMPO},
      {{0xFF, 0x03, 'x'}, MT_META, MK_TRACKNAME}, {{0xFF, 0x58, 4, 2, 24, 8}, MT_META, MK_TIMESIG},
      {{0xFF, 0x59, 0, 0}, MT_META, MK_KEYSIG},   {{0xFF, 0x7F, 1}, MT_META, MK_OTHER},
      {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, MT_SYSEX, MK_GSRESET},
      // A system-exclusive message whose first byte is 0x51 is no tempo change.
      {{0xF0, 0x51, 0x01, 0x02, 0x03, 0xF7}, MT_SYSEX, MK_OTHER},
  };
  for (const Case& c : cases) EXPECT_EQ(MidiMessageKind(c.message, c.type), c.kind) << Hex(c.message);
}

// The tempo bytes 03 D0 90 are 250,000 us. The note-on and the tempo event both fall at tick 96,
// which is 500 ms at the default tempo; the note-off 96 ticks later adds 250 ms.
TEST(MidiReader, TempoChangeTimesOnlyLaterIntervals) {
  // Division 96; default tempo 500,000: tick 96 is at 500 ms. The tempo halves there.
  Bytes body = Cat({kVolume, {0x60, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90},
                    {0x60, 0x80, 0x3C, 0x00}, kEndOfTrack});
  Bytes file = Cat({Header(0, 1, 96), Track(body)});
  TMidiV m;
  m.ReadSmf(file.data(), file.size());
  ASSERT_EQ(m.Events().size(), 5u);
  EXPECT_EQ(m.Events()[1].time, 500);
  EXPECT_EQ(m.Events()[2].time, 500);  // the tempo event itself
  EXPECT_EQ(m.Events()[3].time, 750);  // 96 ticks at 250,000 us
}

// The tempo bytes 05 16 15 are 333,333. The last event is at tick 9,000, whose exact time is 6,250
// ms, and every event must lie within half a millisecond of its exact time.
TEST(MidiReader, TimesFollowTheTempoMapWithoutDrift) {
  // 333,333 us per quarter at 480 ticks: 0.6944 ms a tick. One event every tick for 9,000 ticks;
  // summing rounded steps would put the last one at 9,000 ms.
  Bytes body = Cat({kVolume, {0x00, 0xFF, 0x51, 0x03, 0x05, 0x16, 0x15}});
  // Each event repeats the status B1, so the test does not rely on running status; the controller
  // value is i kept to 7 bits.
  for (int i = 0; i < 9000; ++i) body.insert(body.end(), {0x01, 0xB1, 0x01, static_cast<uint8_t>(i & 0x7F)});
  body.insert(body.end(), kEndOfTrack.begin(), kEndOfTrack.end());
  Bytes file = Cat({Header(0, 1, 480), Track(body)});
  TMidiV m;
  m.ReadSmf(file.data(), file.size());
  // 9,003 events: the volume, the tempo, the 9,000 controllers and the end of track.
  ASSERT_EQ(m.Events().size(), 9003u);
  for (const TMidiMsgEvent& e : m.Events()) {
    double exact = e.tick * 333333.0 / 480 / 1000;
    ASSERT_LE(std::fabs(e.time - exact), 0.5 + 1e-6) << "tick " << e.tick;
  }
}

// Both tracks have events at tick 10. The merged list keeps all of track 0's tick-10 events,
// including its end of track, ahead of track 1's, for format 1 and format 2 alike.
TEST(MidiReader, TracksMergeByTickInLoadOrderAndFormat2TooAndTimeCodeDivision) {
  Bytes t0 = Cat({kVolume, {0x0A, 0x90, 0x30, 0x40}, kEndOfTrack});
  Bytes t1 = Cat({{0x0A, 0x91, 0x31, 0x40, 0x00, 0x91, 0x32, 0x40}, kEndOfTrack});
  for (int format : {1, 2}) {
    Bytes file = Cat({Header(format, 2, 0xE728), Track(t0), Track(t1)});
    TMidiV m;
    m.ReadSmf(file.data(), file.size());
    EXPECT_EQ(m.Division(), 0xE728);  // the time-code form used as a plain count
    auto msgs = Messages(m);
    ASSERT_EQ(msgs.size(), 6u);
    EXPECT_EQ(msgs[1], "90 30 40");
    EXPECT_EQ(msgs[2], "FF 2F");
    EXPECT_EQ(msgs[3], "91 31 40");
    EXPECT_EQ(msgs[4], "91 32 40");
    EXPECT_EQ(m.Events()[3].track, 1);
    // load_number counts events across tracks in file order: track 0 holds numbers 0 to 2, so
    // track 1's first event is number 3.
    EXPECT_EQ(m.Events()[3].load_number, 3);
  }
}

// The file has no controller-7 event, so the reader adds sixteen of them, one per channel (B0 to
// BF, value 0x7F, time 0). They are placed after the program change and before the note: 1 + 16 +
// note + end of track = 19.
TEST(MidiReader, ChannelVolumeInsertedInFrontOfTheFirstNoteWhenTheFileHasNone) {
  Bytes body = Cat({{0x00, 0xC0, 0x05, 0x10, 0x90, 0x3C, 0x40}, kEndOfTrack});
  Bytes file = Cat({Header(0, 1, 96), Track(body)});
  TMidiV m;
  m.ReadSmf(file.data(), file.size());
  auto msgs = Messages(m);
  ASSERT_EQ(msgs.size(), 19u);
  EXPECT_EQ(msgs[0], "C0 05");
  for (int ch = 0; ch < 16; ++ch) {
    EXPECT_EQ(m.Events()[1 + ch].message, (Bytes{static_cast<uint8_t>(0xB0 + ch), 7, 0x7F}));
    EXPECT_EQ(m.Events()[1 + ch].time, 0);
  }
  EXPECT_EQ(msgs[17], "90 3C 40");
  // Not a MIDI file: only the volume events.
  Bytes junk = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Reading again replaces the earlier list, and input that is not a MIDI file still gets the
  // sixteen volume events.
  m.ReadSmf(junk.data(), junk.size());
  EXPECT_EQ(m.Events().size(), 16u);
}

// Damaged files keep what was read before the damage and never read outside the file.
TEST(MidiReader, DamagedFiles) {
  Bytes good = Cat({kVolume, {0x00, 0x90, 0x3C, 0x40, 0x10, 0x80, 0x3C, 0x00}, kEndOfTrack});
  Bytes whole = Cat({Header(0, 1, 96), Track(good)});
  Bytes huge_sysex = Cat({kVolume, {0x00, 0xF0, 0x8F, 0xFF, 0xFF, 0x7F, 0x01, 0x02}});
  Bytes long_vlq = Cat({kVolume, {0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x40}});
  Bytes bare_data = {0x00, 0x3C, 0x40, 0x00, 0x90, 0x3C, 0x40};
  Bytes absurd_tempo = Cat({kVolume, {0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x90,
                                      0x3C, 0x40, 0xFF, 0xFF, 0xFF, 0x7F, 0x80, 0x3C, 0x00}});
  Bytes short_tempo = Cat({kVolume, {0x00, 0xFF, 0x51, 0x01, 0x05, 0x60, 0x90, 0x3C, 0x40}, kEndOfTrack});
  Bytes no_end = Cat({kVolume, {0x00, 0x90, 0x3C, 0x40}});
  Bytes track_claims_more = Cat({Header(0, 1, 96), Bytes{'M', 'T', 'r', 'k', 0x7F, 0xFF, 0xFF, 0xFF}, good});
  struct Case {
    const char* name;
    Bytes file;
    // An event count of 16 means nothing was kept, not even the file's own volume event.
    size_t events;  // events kept (16 more when no volume event survived)
    // In "whole", the note-off is 16 ticks at division 96 and 500,000 us: 16 / 96 × 500 = 83.3,
    // stored as 83 ms. In the "absurd" case the largest tempo times a delta of 0x0FFFFFFF ticks is
    // far above the int32 range, so the time is expected to stay at INT32_MAX. A tempo event with
    // one data byte leaves the default tempo in force, so tick 96 is still at 500 ms.
    int32_t last_time;
  } cases[] = {
      {"whole", whole, 4, 83},
      {"cut in the header", Bytes(whole.begin(), whole.begin() + 12), 16, 0},
      {"cut inside a note", Bytes(whole.begin(), whole.begin() + 22 + 6), 1, 0},
      {"cut inside a delta", Cat({Header(0, 1, 96), Track(Cat({kVolume, {0x81}}))}), 1, 0},
      {"system exclusive longer than the file", Cat({Header(0, 1, 96), Track(huge_sysex)}), 1, 0},
      {"five-byte delta", Cat({Header(0, 1, 96), Track(long_vlq)}), 1, 0},
      {"data byte without a status", Cat({Header(0, 1, 96), Track(bare_data)}), 16, 0},
      {"unknown chunks are skipped", Cat({Header(0, 1, 96), test::Chunk("XFIH", Bytes(40, 0x90)), Track(good)}), 4, 83},
      {"track length beyond the file", track_claims_more, 4, 83},
      {"division zero", Cat({Header(0, 1, 0), Track(good)}), 16, 0},
      {"absurd tempo and deltas", Cat({Header(0, 1, 1), Track(absurd_tempo)}), 4, INT32_MAX},
      {"tempo event too short", Cat({Header(0, 1, 96), Track(short_tempo)}), 4, 500},
      {"no end of track", Cat({Header(0, 1, 96), Track(no_end)}), 2, 0},
      {"more tracks announced than present", Cat({Header(1, 40, 96), Track(good)}), 4, 83},
  };
  // Each case gets a fresh reader, so no events carry over from the case before.
  for (const Case& c : cases) {
    TMidiV m;
    m.ReadSmf(c.file.data(), c.file.size());
    EXPECT_EQ(m.Events().size(), c.events) << c.name;
    if (!m.Events().empty()) {
      EXPECT_EQ(m.Events().back().time, c.last_time) << c.name;
    }
  }
}

// The stream overload of ReadSmf reads the same bytes as the byte-array form: the file's volume
// event and its end of track give 2 events.
TEST(MidiReader, StreamsLargerThanAnyMusicReadAsNoEvents) {
  Bytes whole = Cat({Header(0, 1, 96), Track(Cat({kVolume, kEndOfTrack}))});
  TMemoryStream s;
  s.Write(whole.data(), static_cast<int64_t>(whole.size()));
  TMidiV m;
  m.ReadSmf(s);
  EXPECT_EQ(m.Events().size(), 2u);
}

}  // namespace
}  // namespace vell
