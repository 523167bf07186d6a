// The first byte picks the version (90-153), the rest is a stored read-mark table.
#include <cstddef>
#include <cstdint>

#include "common/bigstreams.h"
#include "common/vellbase.h"
#include "player/kinds/vitemex_messagebox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The low six bits give 90-153: a first byte of 0x45 gives 90 + 5 = 95.
  const int32_t version = 90 + (data[0] & 63);
  vell::TReadOnlyMemoryStream s(data + 1, static_cast<int64_t>(size - 1));
  vell::TVellReadList r;
  try {
    r.Load(s, version);
  } catch (const vell::Exception&) {
    return 0;
  }
  (void)r.IsRead("a.vsb", 0, 0);
  r.CommitMark("mes");
  vell::TMemoryStream out;
  r.Save(out);
  vell::TVellReadList back;
  out.SetPosition(0);
  // Read back at the fixed version 135, outside any try, whatever version the input used.
  back.Load(out, 135);
  return 0;
}
