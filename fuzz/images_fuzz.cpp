// Fuzz target of the picture readers: layered images (with and without a key), PNG and BMP,
// and the writer on whatever was read.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/bigstreams.h"
#include "common/quils.h"
#include "common/vellbase.h"

namespace {

void Exercise(vell::TQuilFrameList& list) {
  for (int32_t i = 0; i < list.Count(); ++i) {
    vell::TQuilFrame* f = list.GetFrame(i);
    (void)vell::FrameToRgba(*f, true);
    f->BuildMasks(true);
    vell::TQuilRect r;
    f->TrimToContent(r);
  }
  vell::TMemoryStream out;
  list.SaveToStream(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Small pictures keep every run fast; sizes beyond are refused before allocation anyway.
  vell::TDIBSurface::MaxPixels = 1 << 20;
  vell::TReadOnlyMemoryStream m(data, static_cast<int64_t>(size));
  try {
    if (size >= 4 && std::memcmp(data + 1, "PNG", 3) == 0) {
      vell::TQuilFrameList list;
      list.LoadPng(m);
      Exercise(list);
    } else if (size >= 2 && data[0] == 'B' && data[1] == 'M') {
      vell::TQuilFrameList list;
      list.LoadBmp(m);
      Exercise(list);
    } else {
      for (int32_t key : {0, 31337}) {
        vell::TQuilFrameList list(key);
        list.KeepLayers = key != 0;
        m.SetPosition(0);
        try {
          list.LoadFromStream(m);
          Exercise(list);
        } catch (const vell::Exception&) {
        }
      }
      m.SetPosition(0);
      (void)vell::IsUncompressedQuil(m);
    }
  } catch (const vell::Exception&) {
  }
  return 0;
}
