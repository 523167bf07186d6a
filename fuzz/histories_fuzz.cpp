// The first byte picks the revision (100-163) and the form: bit 6 clear, a registry of history
// formats; set, one old-revision history record; with bit 7 set, a box's message data. What
// was read is then recalled, written and read back.
#include <cstddef>
#include <cstdint>

#include "common/bigstreams.h"
#include "common/vellbase.h"
#include "player/saved/histories.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t revision = 100 + (data[0] & 63);
  vell::TReadOnlyMemoryStream s(data + 1, static_cast<int64_t>(size - 1));
  vell::TVellHistoryFormatManager m;
  try {
    if (data[0] & 128) {
      vell::TVellNewMesData d;
      d.Load(s, revision);
      vell::TMemoryStream out;
      d.Save(out);
      return 0;
    }
    if (data[0] & 64) m.LoadOldHistory(s, revision);
    else m.LoadFormats(s, revision);
  } catch (const vell::Exception&) {
    return 0;
  }
  for (int32_t i = 0; i < m.Count(); ++i) {
    vell::TVellNewHistory& h = m.At(i)->History;
    const int32_t n = h.HistoryLength();
    vell::TVellNewMesData target;
    int32_t offset = 0;
    if (n > 0) h.Recall(n / 3, n - n / 3, target, offset);
    h.EndCapture(h.PendBox);
  }
  vell::TMemoryStream out;
  m.SaveFormats(out);
  out.SetPosition(0);
  vell::TVellHistoryFormatManager back;
  back.LoadFormats(out, vell::kHistoryRevision);
  return 0;
}
