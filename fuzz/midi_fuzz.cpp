// Fuzz target of the standard MIDI file reader and of the sequencer over what it read: load,
// seek to a position taken from the input, play two seconds of game clock with repeat, stop.
#include <cstddef>
#include <cstdint>

#include "player/core/session.h"
#include "player/media/MidiPlayV.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vell::Session().MidiGameClock = true;
  vell::MidiClockTick(0);
  vell::TMidiPlayV seq;  // no port open: the events go nowhere
  seq.Load(data, size);
  for (const vell::TMidiMsgEvent& e : seq.Events())
    if (e.message.empty()) __builtin_trap();
  int32_t from = size >= 2 ? (data[size - 1] << 8 | data[size - 2]) * 10 : 0;
  seq.SetRepeat(size & 1);
  seq.PlayFrom(from);
  for (int64_t t = 0; t <= 2000; t += 50) vell::MidiClockTick(t);
  (void)seq.Position();
  (void)seq.Finished();
  seq.Stop();
  return 0;
}
