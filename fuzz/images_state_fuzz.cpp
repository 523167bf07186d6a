// Saved states holding picture, effect, timer and property-motion objects: the first byte picks
// the version (100-163), the rest is a saved screen list. Read, run a few ticks (animation,
// fire, particles, motions), paint and write again.
#include <cstddef>
#include <cstdint>

#include "common/bigstreams.h"
#include "common/vellbase.h"
#include "player/objects/vitems.h"
#include "player/core/globals.h"
#include "fuzz/reader_only.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  vell::Session().TickDelta = 16;
  vell::Session().FrameInterval = 16;
  int32_t version = 100 + (data[0] & 63);
  vell::TReadOnlyMemoryStream s(data + 1, static_cast<int64_t>(size - 1));
  vell::TVellBaseList list;
  list.SetSize(64, 48);
  try {
    list.LoadState(s, version);
  } catch (const vell::Exception&) {
    return 0;
  }
  if (FuzzReaderOnly()) return 0;
  for (int i = 0; i < 4; ++i) {
    list.PumpInput();
    list.Tick();
    list.PaintScreens();
  }
  vell::TMemoryStream out;
  list.SaveState(out);
  return 0;
}
