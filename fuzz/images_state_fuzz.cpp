// Saved states holding picture, effect, timer and property-motion objects: the first byte picks
// the version (100-163), the rest is a saved screen list. Read, run a few ticks (animation,
// fire, particles, motions), paint and write again. A fire of more than a million cells is read
// and written but not run: one step of the largest (4096 square, about ten seconds instrumented)
// would take most of the fuzzing time; its bounded catch-up has a test of its own.
#include <cstddef>
#include <cstdint>

#include "common/bigstreams.h"
#include "common/vellbase.h"
#include "player/objects/vitems.h"
#include "player/core/globals.h"
#include "player/kinds/vitemex_particle.h"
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
  bool run = true;
  for (int32_t i = 0; i < list.RegistryCount(); ++i)
    if (const auto* f = dynamic_cast<const vell::TVellFire*>(list.RegistryItem(i)))
      run = run && int64_t{f->OrigWidth} * f->OrigHeight <= (int64_t{1} << 20);
  for (int i = 0; run && i < 4; ++i) {
    list.PumpInput();
    list.Tick();
    list.PaintScreens();
  }
  vell::TMemoryStream out;
  list.SaveState(out);
  return 0;
}
