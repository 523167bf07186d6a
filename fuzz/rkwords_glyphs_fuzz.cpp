// The stored glyph list reader on any bytes: a clear error or glyphs that lay out and write back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "player/text/rkwords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vell;
  TMemoryStream m;
  if (size) m.WriteBuffer(data, static_cast<int64_t>(size));
  m.SetPosition(0);
  TRkWord w;
  w.ViewWidth = 200;
  w.ViewHeight = 120;
  try {
    w.LoadGlyphs(m);
  } catch (const std::exception&) {
  }
  std::vector<std::unique_ptr<TWdPage>> pages;
  w.Layout(pages, 0, -1);
  TMemoryStream out;
  w.SaveGlyphs(out);
  out.SetPosition(0);
  TRkWord back;
  back.LoadGlyphs(out);
  return 0;
}
