// The first byte picks the version (100-163), the rest is a saved screen list. A state the
// objects load is passed over by its description to the same end.
#include <cstddef>
#include <cstdint>

#include "common/bigstreams.h"
#include "common/vellbase.h"
#include "player/objects/vitems.h"
#include "player/core/globals.h"
#include "fuzz/reader_only.h"
#include "player/saved/objstates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  vell::Session().TickDelta = 16;
  int32_t version = 100 + (data[0] & 63);
  vell::TReadOnlyMemoryStream s(data + 1, static_cast<int64_t>(size - 1));
  vell::TVellBaseList list;
  try {
    list.LoadState(s, version);
  } catch (const vell::Exception&) {
    return 0;
  }
  const int64_t loaded = s.Position();
  s.SetPosition(0);
  try {
    vell::SkipDisplayState(s, version);
  } catch (const vell::Exception&) {
    __builtin_trap();
  }
  if (s.Position() != loaded) __builtin_trap();
  if (FuzzReaderOnly()) return 0;
  list.PumpInput();
  list.Tick();
  list.PaintScreens();
  vell::TMemoryStream out;
  list.SaveState(out);
  return 0;
}
