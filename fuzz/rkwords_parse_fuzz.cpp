// Tagged text: any bytes tokenize, parse, lay out, draw (the first page, with whatever border,
// shadow and sizes the tags ask, onto a small screen) and store; the stored list reads back to
// the same number of stored glyphs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "common/dibx.h"
#include "player/text/rkwords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vell;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i)
    if (i == text.size() || text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  TRkWord w;
  w.ViewWidth = 200;
  w.ViewHeight = 120;
  w.DefaultSize = 16;
  try {
    w.SetText(lines);
  } catch (const std::exception&) {
  }
  std::vector<std::unique_ptr<TWdPage>> pages;
  w.Layout(pages, 0, -1);
  if (!pages.empty()) {
    TDIBX screen(200, 120, 32);
    w.RenderPage(*pages[0]);
    w.DrawPage(*pages[0], screen, 0, 0);
  }
  for (auto& p : pages) {
    std::string out;
    for (int i = 0; i < 4; ++i) w.RevealStep(*p, 16, out);
    (void)w.GlyphAt(*p, 10, 10);
  }
  TMemoryStream m;
  w.SaveGlyphs(m);
  m.SetPosition(0);
  TRkWord back;
  back.LoadGlyphs(m);
  if (back.Count() != w.Count()) __builtin_trap();
  return 0;
}
