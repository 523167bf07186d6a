// JLength and JCopy over mixed Japanese text: the time per byte must stay flat as the
// string grows (the walk is linear, never quadratic).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/dibx.h"
#include "common/jconvert.h"
#include "common/vellbase.h"
#include "player/text/fontpixels.h"
#include "player/text/rkwords.h"

namespace {

// Mostly double-byte text with some ASCII, as message text looks.
std::string JapaneseText(size_t bytes) {
  static const std::string kPiece =
      "\x82\xB1\x82\xEA\x82\xCD\x83\x65\x83\x58\x83\x67\x82\xC5\x82\xB7\x81\x42" "abc "
      "\x8A\xBF\x8E\x9A\x82\xC6\x82\xA9\x82\xC8\x81\x41";
  std::string s;
  while (s.size() < bytes) s += kPiece;
  s.resize(bytes);
  return s;
}

void BM_JLength(benchmark::State& state) {
  const std::string s = JapaneseText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vell::JLength(s));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_JLength)->Arg(1024)->Arg(4096)->Arg(16384);

// Copy of the second half of the string: walks to the middle, then to the end.
void BM_JCopy(benchmark::State& state) {
  const std::string s = JapaneseText(static_cast<size_t>(state.range(0)));
  const int half = vell::JLength(s) / 2;
  for (auto _ : state) benchmark::DoNotOptimize(vell::JCopy(s, half, half + 1));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_JCopy)->Arg(1024)->Arg(4096)->Arg(16384);

// A page of 300 Japanese characters (kanji, kana, punctuation) with border and shadow, laid out
// and rendered into the object's surfaces, then drawn onto a screen; the glyphs are cached.
void LayoutRenderPage(benchmark::State& state, bool decorated) {
  const std::string piece = vell::Utf8ToSjis("吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。");
  std::string text = decorated ? "<FONT BORDER=2 SHADOW=2 BCOLOR=#000080 SCOLOR=#000000>" : "<FONT>";
  int n = 0;
  for (size_t i = 0; n < 300; n++) {
    const size_t len = vell::JCharSize(piece, i);
    text.append(piece, i, len);
    i = (i + len) % piece.size();
  }
  text += "</FONT>";
  vell::TRkWord w;
  w.DefaultSize = 20;
  w.ViewWidth = 640;
  w.ViewHeight = 480;
  w.DefaultColor = 0xFFFFFF;
  w.SetText({text});
  vell::TDIBX screen(640, 480, 32);
  for (auto _ : state) {
    std::vector<std::unique_ptr<vell::TWdPage>> pages;
    w.Layout(pages, 0, -1);
    w.RenderPage(*pages[0]);
    w.DrawPage(*pages[0], screen, 0, 0);
    benchmark::DoNotOptimize(screen.GetPixel(10, 10));
  }
}
void BM_LayoutRenderPage300(benchmark::State& state) { LayoutRenderPage(state, true); }
BENCHMARK(BM_LayoutRenderPage300)->Name("layout_render_page_300")->Unit(benchmark::kMicrosecond);
// The same page without border and shadow: what layout and plain glyphs cost.
void BM_LayoutRenderPage300Plain(benchmark::State& state) { LayoutRenderPage(state, false); }
BENCHMARK(BM_LayoutRenderPage300Plain)->Name("layout_render_page_300_plain")->Unit(benchmark::kMicrosecond);

// The decorated page in a border colour it was not drawn in before (twelve colours in turn,
// more than the finished cells a glyph keeps): the first cell of each distinct character is
// drawn step by step, as when a page shows characters for the first time; its repeats are copied.
void BM_LayoutRenderPage300NewColours(benchmark::State& state) {
  const std::string piece = vell::Utf8ToSjis("吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。");
  std::vector<std::unique_ptr<vell::TRkWord>> words;
  for (int c = 0; c < 12; ++c) {
    char head[80];
    std::snprintf(head, sizeof head, "<FONT BORDER=2 SHADOW=2 BCOLOR=#0000%02X SCOLOR=#000000>", 0x40 + c);
    std::string text = head;
    for (size_t i = 0, n = 0; n < 300; n++) {
      const size_t len = vell::JCharSize(piece, i);
      text.append(piece, i, len);
      i = (i + len) % piece.size();
    }
    text += "</FONT>";
    auto w = std::make_unique<vell::TRkWord>();
    w->DefaultSize = 20;
    w->ViewWidth = 640;
    w->ViewHeight = 480;
    w->DefaultColor = 0xFFFFFF;
    w->SetText({text});
    words.push_back(std::move(w));
  }
  vell::TDIBX screen(640, 480, 32);
  size_t turn = 0;
  for (auto _ : state) {
    vell::TRkWord& w = *words[turn++ % words.size()];
    std::vector<std::unique_ptr<vell::TWdPage>> pages;
    w.Layout(pages, 0, -1);
    w.RenderPage(*pages[0]);
    w.DrawPage(*pages[0], screen, 0, 0);
    benchmark::DoNotOptimize(screen.GetPixel(10, 10));
  }
}
BENCHMARK(BM_LayoutRenderPage300NewColours)->Name("layout_render_page_300_new_colours")->Unit(benchmark::kMicrosecond);

// A page of 300 distinct kanji with border and shadow, drawn the first time: every iteration
// starts with an empty pixel cache (over the same rasteriser, whose fonts stay open), so each
// character is rasterised and drawn step by step.
void LayoutRenderPageCold(benchmark::State& state, bool decorated) {
  std::string text = decorated ? "<FONT BORDER=2 SHADOW=2 BCOLOR=#000080 SCOLOR=#000000>" : "<FONT>";
  int n = 0;
  for (unsigned lead = 0x88; n < 300; ++lead)
    for (unsigned trail = lead == 0x88 ? 0x9F : 0x40; trail <= 0xFC && n < 300; ++trail) {
      if (trail == 0x7F) continue;
      text.push_back(static_cast<char>(lead));
      text.push_back(static_cast<char>(trail));
      ++n;
    }
  text += "</FONT>";
  auto rasteriser = vell::platform::CreateGlyphRasteriser();
  vell::TRkWord w;
  w.DefaultSize = 20;
  w.ViewWidth = 640;
  w.ViewHeight = 480;
  w.DefaultColor = 0xFFFFFF;
  w.SetText({text});
  vell::TDIBX screen(640, 480, 32);
  for (auto _ : state) {
    state.PauseTiming();
    auto cache = std::make_unique<vell::TFontPixelManager>(*rasteriser);
    w.Pixels = cache.get();
    state.ResumeTiming();
    std::vector<std::unique_ptr<vell::TWdPage>> pages;
    w.Layout(pages, 0, -1);
    w.RenderPage(*pages[0]);
    w.DrawPage(*pages[0], screen, 0, 0);
    benchmark::DoNotOptimize(screen.GetPixel(10, 10));
    state.PauseTiming();
    if (cache->Rasterisations() < 300) state.SkipWithError("characters were not drawn the first time");
    w.Pixels = nullptr;
    cache.reset();
    state.ResumeTiming();
  }
}
void BM_LayoutRenderPage300Cold(benchmark::State& state) { LayoutRenderPageCold(state, true); }
BENCHMARK(BM_LayoutRenderPage300Cold)->Name("layout_render_page_300_cold")->Unit(benchmark::kMicrosecond);
// The same without border and shadow: what rasterising 300 characters costs.
void BM_LayoutRenderPage300ColdPlain(benchmark::State& state) { LayoutRenderPageCold(state, false); }
BENCHMARK(BM_LayoutRenderPage300ColdPlain)->Name("layout_render_page_300_cold_plain")->Unit(benchmark::kMicrosecond);

// A page of 300 half-width letters and blanks, cached: each letter is centred in its square cell
// by its ABC widths, which the cache asks of the rasteriser once per character.
void BM_LayoutRenderPage300Latin(benchmark::State& state) {
  std::string text = "<FONT>";
  while (text.size() < 306) text += "Abc def ghi ";
  text.resize(306);
  text += "</FONT>";
  vell::TRkWord w;
  w.DefaultSize = 20;
  w.ViewWidth = 640;
  w.ViewHeight = 480;
  w.DefaultColor = 0xFFFFFF;
  w.SetText({text});
  vell::TDIBX screen(640, 480, 32);
  for (auto _ : state) {
    std::vector<std::unique_ptr<vell::TWdPage>> pages;
    w.Layout(pages, 0, -1);
    w.RenderPage(*pages[0]);
    w.DrawPage(*pages[0], screen, 0, 0);
    benchmark::DoNotOptimize(screen.GetPixel(10, 10));
  }
}
BENCHMARK(BM_LayoutRenderPage300Latin)->Name("layout_render_page_300_latin")->Unit(benchmark::kMicrosecond);

// A cached glyph: a lookup that costs no rasterisation.
void BM_GlyphCacheHit(benchmark::State& state) {
  vell::TFontPixelManager& m = vell::FontPixels();
  const std::string face = vell::Utf8ToSjis("ＭＳ ゴシック");
  const uint16_t code = 0x8ABF;  // a kanji
  m.GetPixel(code, face, 0, 20);
  const uint64_t before = m.Rasterisations();
  for (auto _ : state) benchmark::DoNotOptimize(m.GetPixel(code, face, 0, 20));
  if (m.Rasterisations() != before) state.SkipWithError("a cached glyph was rasterised again");
}
BENCHMARK(BM_GlyphCacheHit)->Name("glyph_cache_hit");

}  // namespace

BENCHMARK_MAIN();
