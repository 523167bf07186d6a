// Fuzz target of the preview-menu reader: any bytes give a menu or a clean error.
#include <cstddef>
#include <cstdint>

#include "common/bigstreams.h"
#include "common/prevmenus.h"
#include "common/vellbase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vell::TReadOnlyMemoryStream m(data, static_cast<int64_t>(size));
  try {
    vell::TPrevMenuFile f = vell::ReadPrevMenu(m);
    (void)vell::DumpPrevMenu(f);
  } catch (const vell::Exception&) {
  }
  return 0;
}
