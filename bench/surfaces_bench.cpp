// Surface speed against a plain memcpy of one 800 x 600 x 32-bit frame. Each benchmark is
// one call per iteration; the "_ref" forms run the per-pixel reference path and the
// "_sse2" forms the 128-bit path, for fast/reference ratios within one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "common/dibx.h"

namespace {

using namespace vell;

// Fills every byte of the surface, row padding included (Stride() * h), from a seeded Mersenne
// Twister, so each seed gives the same picture on every run.
std::unique_ptr<TDIBX> Noise(int w, int h, int bits, uint32_t seed, bool mask = false) {
  auto s = std::make_unique<TDIBX>(w, h, bits);
  std::mt19937 rng(seed);
  // Writes go through the locked pointer, and the surface is unlocked before it is returned.
  uint8_t* p = s->Lock(0, 0);
  for (ptrdiff_t i = 0; i < s->Stride() * h; ++i) p[i] = uint8_t(rng());
  if (mask)  // masks mostly opaque or transparent with soft edges, like real pictures
    for (ptrdiff_t i = 0; i < s->Stride() * h; ++i) p[i] = p[i] < 96 ? 0 : p[i] > 160 ? 255 : p[i];
  s->Unlock();
  return s;
}

// Forces one drawing path for its lifetime and restores Auto, not any earlier setting, when it
// goes out of scope.
struct PathScope {
  explicit PathScope(DibxPath p) { SetDibxPath(p); }
  ~PathScope() { SetDibxPath(DibxPath::Auto); }
};

void memcpy_800x600(benchmark::State& state) {
  std::vector<uint8_t> a(800 * 600 * 4, 1), b(800 * 600 * 4, 2);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
    // Keeps the copy from being dropped as a dead store.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(memcpy_800x600);

// Instantiated once per path, each registration below fixing one DibxPath for the whole benchmark.
template <DibxPath P>
void Draw32_800x600(benchmark::State& state) {
  PathScope scope(P);
  auto src = Noise(800, 600, 32, 1), dst = Noise(800, 600, 32, 2);
  for (auto _ : state) {
    // Copies the whole 800x600 source onto the destination at the origin.
    dst->Draw(0, 0, false, false, false, TRect{0, 0, 800, 600}, src.get());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Draw32_800x600<DibxPath::Auto>)->Name("Draw32_800x600");
BENCHMARK(Draw32_800x600<DibxPath::Reference>)->Name("Draw32_800x600_ref");

template <DibxPath P>
void DrawAlpha32_800x600(benchmark::State& state) {
  PathScope scope(P);
  auto src = Noise(800, 600, 32, 1), dst = Noise(800, 600, 32, 2);
  for (auto _ : state) {
    dst->DrawAlpha(0, 0, 128, false, false, false, TRect{0, 0, 800, 600}, src.get());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(DrawAlpha32_800x600<DibxPath::Auto>)->Name("DrawAlpha32_800x600");
BENCHMARK(DrawAlpha32_800x600<DibxPath::Sse2>)->Name("DrawAlpha32_800x600_sse2");
// The same call under each of the three paths, for fast/reference ratios within one run.
BENCHMARK(DrawAlpha32_800x600<DibxPath::Reference>)->Name("DrawAlpha32_800x600_ref");

// A picture's mask: an opaque ellipse over about 60 % of the frame with a soft 8-pixel edge,
// transparent around it.
std::unique_ptr<TDIBX> SpriteMask(int w, int h) {
  // An 8-bit surface holds one mask value per pixel.
  auto m = std::make_unique<TDIBX>(w, h, 8);
  // For 800x600 the radii are 352 and 264, so the ellipse covers π * 0.44² ≈ 61 % of the frame.
  const double cx = w / 2.0, cy = h / 2.0, rx = w * 0.44, ry = h * 0.44;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double dx = (x - cx) / rx, dy = (y - cy) / ry;
      // Edge is (1 - normalised distance) scaled by rx / 8: at the centre it is 44 and clamps to
      // 255, on the ellipse it is 0, and 4 pixels inside along the horizontal axis it is 0.5,
      // giving 127.
      const double edge = (1.0 - std::sqrt(dx * dx + dy * dy)) * rx / 8.0;  // pixels inside / 8
      m->SetPixel(x, y, uint32_t(std::clamp(edge, 0.0, 1.0) * 255.0));
    }
  return m;
}

template <DibxPath P, bool kNoise>
void DrawMaskAlpha32_800x600(benchmark::State& state) {
  PathScope scope(P);
  auto src = Noise(800, 600, 32, 1), dst = Noise(800, 600, 32, 2);
  // kNoise picks the per-pixel noise mask instead of the ellipse.
  auto mask = kNoise ? Noise(800, 600, 8, 3, true) : SpriteMask(800, 600);
  for (auto _ : state) {
    dst->DrawMaskAlpha(0, 0, 128, mask.get(), false, false, TRect{0, 0, 800, 600}, src.get());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(DrawMaskAlpha32_800x600<DibxPath::Auto, false>)->Name("DrawMaskAlpha32_800x600");
BENCHMARK(DrawMaskAlpha32_800x600<DibxPath::Sse2, false>)->Name("DrawMaskAlpha32_800x600_sse2");
BENCHMARK(DrawMaskAlpha32_800x600<DibxPath::Reference, false>)->Name("DrawMaskAlpha32_800x600_ref");
// Per-pixel noise in the mask: no run of 0 to skip.
BENCHMARK(DrawMaskAlpha32_800x600<DibxPath::Auto, true>)->Name("DrawMaskAlpha32_800x600_noise");
// No Sse2 variant is registered for the noise mask.
BENCHMARK(DrawMaskAlpha32_800x600<DibxPath::Reference, true>)->Name("DrawMaskAlpha32_800x600_noise_ref");

template <DibxPath P>
void DrawAlpha16_800x600(benchmark::State& state) {
  PathScope scope(P);
  // The 16-bit form of the alpha draw, with 16-bit noise on both surfaces.
  auto src = Noise(800, 600, 16, 1), dst = Noise(800, 600, 16, 2);
  for (auto _ : state) {
    dst->DrawAlpha(0, 0, 128, false, false, false, TRect{0, 0, 800, 600}, src.get());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(DrawAlpha16_800x600<DibxPath::Auto>)->Name("DrawAlpha16_800x600");
BENCHMARK(DrawAlpha16_800x600<DibxPath::Reference>)->Name("DrawAlpha16_800x600_ref");

template <DibxPath P>
void StretchDraw32_640x480_to_1280x960(benchmark::State& state) {
  PathScope scope(P);
  // A 640x480 source stretched to twice its size on each axis, 1280x960.
  auto src = Noise(640, 480, 32, 1), dst = Noise(1280, 960, 32, 2);
  for (auto _ : state) {
    dst->StretchDraw(TRect{0, 0, 1280, 960}, src.get(), 255, false, false, false, TRect{0, 0, 640, 480});
    benchmark::ClobberMemory();
  }
}
BENCHMARK(StretchDraw32_640x480_to_1280x960<DibxPath::Auto>)->Name("StretchDraw32_640x480_to_1280x960");
BENCHMARK(StretchDraw32_640x480_to_1280x960<DibxPath::Reference>)->Name("StretchDraw32_640x480_to_1280x960_ref");

template <DibxPath P>
void DrawRotate32_256(benchmark::State& state) {
  PathScope scope(P);
  auto src = Noise(256, 256, 32, 1), dst = Noise(800, 600, 32, 2);
  for (auto _ : state) {
    // Rotates the 256x256 source about its centre (128, 128) onto the middle (400, 300) of the
    // 800x600 destination.
    dst->DrawRotate(400, 300, 255, false, false, false, 21, 128, 128, TRect{0, 0, 256, 256}, src.get(), 256, 256);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(DrawRotate32_256<DibxPath::Auto>)->Name("DrawRotate32_256");
BENCHMARK(DrawRotate32_256<DibxPath::Reference>)->Name("DrawRotate32_256_ref");

template <DibxPath P>
void DrawRotateAlpha32_256(benchmark::State& state) {
  PathScope scope(P);
  auto src = Noise(256, 256, 32, 1), dst = Noise(800, 600, 32, 2);
  for (auto _ : state) {
    // Differs from DrawRotate32_256 only in 128 in place of 255 and in 300, 300 in place of 256,
    // 256 for the last two arguments.
    dst->DrawRotate(400, 300, 128, false, false, false, 21, 128, 128, TRect{0, 0, 256, 256}, src.get(), 300, 300);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(DrawRotateAlpha32_256<DibxPath::Auto>)->Name("DrawRotateAlpha32_256");
BENCHMARK(DrawRotateAlpha32_256<DibxPath::Reference>)->Name("DrawRotateAlpha32_256_ref");

}  // namespace

BENCHMARK_MAIN();
