// Standard MIDI files read into one time-ordered event list (TMidiV), the base of the sequencer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/bigstreams.h"

namespace vell {

// Message types.
enum : int { MT_SHORT = 0, MT_SYSEX = 1, MT_META = 2 };

// Event kinds, from the message bytes.
enum : int {
  MK_OTHER = 0,
  MK_NOTEON = 1,
  MK_NOTEOFF = 2,
  MK_POLYPRESSURE = 3,
  MK_CONTROL = 4,
  MK_PROGRAM = 5,
  MK_CHANPRESSURE = 6,
  MK_PITCHBEND = 7,
  MK_GSRESET = 8,
  MK_TEMPO = 9,
  MK_SEQNUMBER = 10,  // 10..17: meta types 0x00..0x07 (0x03 the track name = 13)
  MK_TRACKNAME = 13,
  MK_ENDOFTRACK = 18,
  MK_META52 = 19,
  MK_TIMESIG = 20,
  MK_KEYSIG = 21,
};

struct TMidiMsgEvent {
  int32_t tick = 0;         // absolute ticks
  int32_t time = 0;         // absolute milliseconds
  int32_t delta = 0;        // delta ticks as read
  int32_t load_number = 0;  // reading order over the whole file
  int32_t track = 0;
  std::vector<uint8_t> message;  // status and data; 0xF0 + data; 0xFF, type, data
  int msg_type = MT_SHORT;
  int kind = MK_OTHER;
};

// The kind of a message (see the MK_ constants).
int MidiMessageKind(const std::vector<uint8_t>& message, int msg_type);

class TMidiV {
 public:
  // Largest file read: a standard MIDI file of background music is a few hundred kilobytes.
  static constexpr int64_t kMaxFileSize = 64 << 20;

  virtual ~TMidiV() = default;

  // Replaces the event list with the file's events, sorted and timed, then makes sure every
  // channel has a volume. Bytes that do not begin with "MThd" give no events of their own.
  // A damaged track keeps the events read before the damage.
  void ReadSmf(const uint8_t* data, size_t size);
  // The whole stream from its start; a stream larger than kMaxFileSize reads as no events.
  void ReadSmf(TStream& stream);

  const std::vector<TMidiMsgEvent>& Events() const { return events_; }
  int Division() const { return division_; }
  int Format() const { return format_; }

 protected:
  // Times every event from the tempo map (see MidiV.cpp).
  void ComputeTimes();
  // Inserts default volume events when the file sets no channel volume.
  void EnsureChannelVolume();
  // Called when controller 7 is set to 127 on every channel by EnsureChannelVolume.
  virtual void ResetVolumeTable() {}

  std::vector<TMidiMsgEvent> events_;
  int division_ = 480;
  int format_ = 0;
};

}  // namespace vell
