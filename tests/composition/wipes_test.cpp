// Every transition kind against golden pictures of its frames at 0, 25, 50 and 75 % of the
// duration (plain and reversed, default and chosen parameters); the rotating kinds against the
// surface's rotated draw; the end of a transition, the catalogue, the vector paths and vellc.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "common/dibx.h"
#include "player/composition/wipes.h"
#include "player/composition/wipes_kinds.h"

namespace vell {
namespace {

constexpr int W = 64, H = 48;

struct Img {
  int w = W, h = H;
  std::vector<uint32_t> px = std::vector<uint32_t>(size_t(W) * H, 0);
  uint32_t& at(int x, int y) { return px[size_t(y) * size_t(w) + size_t(x)]; }
  uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
  bool in(int64_t x, int64_t y) const { return x >= 0 && y >= 0 && x < w && y < h; }
};

int Rnd(double v) { return int(std::lround(v)); }

struct Case {
  int kind;
  int t, d;
  bool rev;
  int p1, p2;  // applied when set_params
  bool set_params;
};

// The mask picture of the mask kinds: a 16 x 8 tile of greys.
uint8_t TileGrey(int x, int y) { return uint8_t((x * 16 + y * 37) % 256); }

Img FromSurface(TCustomDIBX& s) {
  Img r;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) r.at(x, y) = s.GetPixel(x, y) & 0xFFFFFF;
  return r;
}
void ToSurface(const Img& i, TCustomDIBX& s) {
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) s.SetPixel(x, y, i.at(x, y));
}

Img OldPicture() {
  Img r;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) r.at(x, y) = uint32_t((x * 4) << 16 | (y * 5) << 8 | ((x + y) * 3 & 0xFF));
  return r;
}
Img NewPicture() {
  Img r;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) r.at(x, y) = uint32_t((255 - y * 5) << 16 | ((x * 7) & 0xFF) << 8 | (((x ^ y) * 9) & 0xFF));
  return r;
}

class WipesTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    SetWipeMaskLoader([](const std::string& name, TCustomDIBX& into) {
      if (name != "mask.png") return false;
      into.SetSize(16, 8, 32);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) into.SetPixel(x, y, TileGrey(x, y) * 0x010101u);
      return true;
    });
  }
  void TearDown() override {
    SetWipeMaskLoader(nullptr);
    SetDibxPath(DibxPath::Auto);
  }
};

// The frames a kind is checked on: 0, 25, 50 and 75 % plain and reversed with the default
// parameters, three points with each pair of chosen parameters, and two odd durations.
std::vector<Case> GoldenCases(int kind) {
  std::vector<Case> cases;
  for (int q = 0; q < 4; ++q)
    for (bool rev : {false, true}) cases.push_back(Case{kind, q * 25, 100, rev, 0, 0, false});
  const std::vector<std::pair<int, int>> chosen = {{10, -6}, {7, 5}, {1, 1}, {3, 9}, {33, 2}};
  for (auto [a, b] : chosen)
    for (int q = 1; q < 4; ++q) cases.push_back(Case{kind, q * 25, 100, q == 2, a, b, true});
  cases.push_back(Case{kind, 7, 30, false, 0, 0, false});
  cases.push_back(Case{kind, 29, 30, true, 0, 0, false});
  return cases;
}

constexpr int kSheetColumns = 5;

// Every golden frame of a kind, tiled row by row into one picture.
void RenderSheet(int kind, TDIBX& sheet) {
  const std::vector<Case> cases = GoldenCases(kind);
  const int rows = (int(cases.size()) + kSheetColumns - 1) / kSheetColumns;
  sheet.SetSize(W * kSheetColumns, H * rows, 32);
  sheet.Clear(0);
  const Img o = OldPicture(), n = NewPicture();
  // The random orders (block random, chips) from a generator of the test's own.
  uint32_t seed = 12345;
  SetWipeRandom([&seed](int32_t range) {
    seed = seed * 1103515245u + 12345u;
    return range > 0 ? int32_t((seed >> 8) % uint32_t(range)) : 0;
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    TDIBX out(W, H, 32), op(W, H, 32), np(W, H, 32);
    ToSurface(o, op);
    ToSurface(n, np);
    out.Clear(0x123456);
    auto w = CreateWipe(kind, &out, &op, &np);
    ASSERT_TRUE(w);
    w->Duration = c.d;
    w->SetReverse(c.rev);
    if (c.set_params) {
      w->SetParam(0, c.p1);
      w->SetParam(1, c.p2);
    }
    w->SetMaskFile("mask.png");
    w->Start();
    w->Elapsed = c.t;
    out.ResetClip();
    ASSERT_FALSE(w->Step());
    EXPECT_EQ(out.ClipRect, (TRect{0, 0, W, H}));
    const int x0 = int(i) % kSheetColumns * W, y0 = int(i) / kSheetColumns * H;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) sheet.SetPixel(x0 + x, y0 + y, out.GetPixel(x, y) & 0xFFFFFF);
  }
  SetWipeRandom(nullptr);
}

std::string GoldenPath(int kind) {
  char name[32];
  std::snprintf(name, sizeof name, "/wipe_%02d.png", kind);
  return std::string(VELL_WIPES_GOLDEN_DIR) + name;
}

// Every kind's frames against its golden picture (tests/composition/golden/wipe_NN.png, one tile
// a frame in the order of GoldenCases). VELL_UPDATE_GOLDEN=1 writes the pictures instead; a
// mismatch leaves the frames drawn now beside the test as wipe_NN.actual.png.
TEST_P(WipesTest, FramesMatchTheGoldenPictures) {
  const int kind = GetParam();
  TDIBX sheet(1, 1, 32);
  RenderSheet(kind, sheet);
  if (HasFailure()) return;
  if (const char* update = std::getenv("VELL_UPDATE_GOLDEN"); update && *update == '1') {
    ASSERT_TRUE(SaveSurfaceToPng(sheet, GoldenPath(kind)));
    return;
  }
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(GoldenPath(kind).c_str(), "rb")) {
    int ch;
    while ((ch = std::fgetc(f)) != EOF) bytes.push_back(uint8_t(ch));
    std::fclose(f);
  }
  TDIBX golden(1, 1, 32);
  ASSERT_TRUE(DecodePngIntoSurface(bytes.data(), bytes.size(), golden)) << GoldenPath(kind);
  ASSERT_EQ(golden.Width(), sheet.Width());
  ASSERT_EQ(golden.Height(), sheet.Height());
  int bad = 0, first_x = -1, first_y = -1;
  for (int y = 0; y < sheet.Height(); ++y)
    for (int x = 0; x < sheet.Width(); ++x)
      if ((golden.GetPixel(x, y) & 0xFFFFFF) != (sheet.GetPixel(x, y) & 0xFFFFFF)) {
        if (bad++ == 0) first_x = x, first_y = y;
      }
  if (bad) {
    char actual[32];
    std::snprintf(actual, sizeof actual, "wipe_%02d.actual.png", kind);
    SaveSurfaceToPng(sheet, actual);
    const Case c = GoldenCases(kind)[size_t(first_y / H * kSheetColumns + first_x / W)];
    ADD_FAILURE() << bad << " pixels differ; first in the frame t=" << c.t << "/" << c.d << " rev=" << c.rev
                  << (c.set_params ? " with parameters " + std::to_string(c.p1) + "," + std::to_string(c.p2) : "")
                  << " at (" << first_x % W << "," << first_y % H << "); the frames drawn now are in " << actual;
  }
}

INSTANTIATE_TEST_SUITE_P(AllKinds, WipesTest, ::testing::Range(1, kWipeKindCount + 1));

// Small and big: the other picture underneath, the moving one drawn rotated about the centre
// with the zoom and angle of the rules.
TEST(WipesRotate, SmallAndBig) {
  const Img o = OldPicture(), n = NewPicture();
  for (int kind : {22, 23})
    for (int t : {0, 25, 50, 75})
      for (bool rev : {false, true}) {
        TDIBX out(W, H, 32), op(W, H, 32), np(W, H, 32), want(W, H, 32);
        ToSurface(o, op);
        ToSurface(n, np);
        auto w = CreateWipe(kind, &out, &op, &np);
        w->Duration = 100;
        w->SetReverse(rev);
        w->SetParam(0, 64);
        w->Start();
        w->Elapsed = t;
        w->Step();
        const double p = t / 100.0;
        int zoom, angle;
        if (kind == 22) {
          zoom = Rnd((100 - t - 1) / 100.0 * 255);
          angle = Rnd((rev ? -64 : 64) * p);
          want.Assign(&np);
        } else {
          zoom = Rnd(p * 255);
          angle = Rnd((rev ? -64 : 64) * ((100 - t - 1) / 100.0));
          want.Assign(&op);
        }
        want.DrawRotate(W / 2, H / 2, 255, false, false, false, angle, H / 2, W / 2, TRect{0, 0, W, H},
                        kind == 22 ? &op : &np, zoom, zoom);
        EXPECT_EQ(FromSurface(out).px, FromSurface(want).px) << kind << " t=" << t;
      }
}

// A script may give any parameter. Reversing the most negative angle turns the other way (it
// is not negated in int), and a zoom centre at an end of int zooms toward that side, as one
// merely far off the picture does.
TEST(WipesRotate, ParametersAtTheEndsOfInt) {
  const Img o = OldPicture(), n = NewPicture();
  auto frame = [&](int kind, int t, bool rev, int p1, int p2) {
    TDIBX out(W, H, 32), op(W, H, 32), np(W, H, 32);
    ToSurface(o, op);
    ToSurface(n, np);
    auto w = CreateWipe(kind, &out, &op, &np);
    w->Duration = 100;
    w->SetReverse(rev);
    w->SetParam(0, p1);
    w->SetParam(1, p2);
    w->Start();
    w->Elapsed = t;
    w->Step();
    return FromSurface(out).px;
  };
  for (int t : {33, 67}) {
    // Small, reversed: the angle of +2^31 * t / 100.
    TDIBX want(W, H, 32), op(W, H, 32), np(W, H, 32);
    ToSurface(o, op);
    ToSurface(n, np);
    want.Assign(&np);
    const int angle = Rnd(2147483648.0 * (t / 100.0));
    want.DrawRotate(W / 2, H / 2, 255, false, false, false, angle, H / 2, W / 2, TRect{0, 0, W, H}, &op,
                    Rnd((100 - t - 1) / 100.0 * 255), Rnd((100 - t - 1) / 100.0 * 255));
    EXPECT_EQ(frame(22, t, true, INT32_MIN, 0), FromSurface(want).px) << "t=" << t;
  }
  struct Centre {
    int p1, p2, far1, far2;
  } centres[] = {
      {INT32_MIN, INT32_MIN, -1000000, -1000000},
      {INT32_MIN, INT32_MAX, -1000000, 1000000},
      {INT32_MAX, INT32_MIN, 1000000, -1000000},
  };
  for (const Centre& c : centres)
    for (int t : {10, 25, 75, 90})
      EXPECT_EQ(frame(30, t, false, c.p1, c.p2), frame(30, t, false, c.far1, c.far2)) << c.p1 << "," << c.p2 << " t=" << t;
}

// The end: a step at or after the duration draws nothing and reports it.
TEST(Wipes, StepAtTheEndDrawsNothing) {
  for (int kind = 1; kind <= kWipeKindCount; ++kind) {
    TDIBX out(W, H, 32), op(W, H, 32), np(W, H, 32);
    op.Clear(0x102030);
    np.Clear(0x405060);
    out.Clear(0x777777);
    auto w = CreateWipe(kind, &out, &op, &np);
    w->Duration = 50;
    w->Start();
    for (int t : {50, 51, 1000}) {
      w->Elapsed = t;
      EXPECT_TRUE(w->Step()) << kind;
    }
    EXPECT_EQ(out.GetPixel(5, 5), 0x777777u) << kind;
    EXPECT_EQ(out.ClipRect, TRect{}) << kind;
  }
}

TEST(Wipes, CatalogueAndFactory) {
  TDIBX out(W, H, 32), op(W, H, 32), np(W, H, 32);
  EXPECT_EQ(CreateWipe(0, &out, &op, &np), nullptr);
  EXPECT_EQ(CreateWipe(39, &out, &op, &np), nullptr);
  EXPECT_EQ(CreateWipe(-1, &out, &op, &np), nullptr);
  EXPECT_STREQ(WipeInfo(38)->Identifier, "WP_BLOCKRANDOM");
  EXPECT_EQ(WipeLabel(1), "\x83\x74\x83\x46\x81\x5B\x83\x68");  // "フェード"
  // Defaults and clamps.
  auto blind = CreateWipe(2, &out, &op, &np);
  EXPECT_EQ(blind->GetParam(0), 20);
  EXPECT_EQ(blind->GetParam(1), 1);
  blind->SetParam(0, 0);
  blind->SetParam(1, -5);
  EXPECT_EQ(blind->GetParam(0), 2);
  EXPECT_EQ(blind->GetParam(1), 1);
  auto curtain = CreateWipe(4, &out, &op, &np);
  curtain->SetParam(0, 0);
  EXPECT_EQ(curtain->GetParam(0), 1);
  auto zoom = CreateWipe(30, &out, &op, &np);
  EXPECT_EQ(zoom->GetParam(0), W / 2);
  EXPECT_EQ(zoom->GetParam(1), H / 2);
  auto crack = CreateWipe(29, &out, &op, &np);
  crack->SetParam(0, 3);  // chips are at least 16 pixels
  EXPECT_EQ(static_cast<TWipeCrack*>(crack.get())->ChipSide(), 16);
  crack->SetParam(1, -4);
  EXPECT_EQ(crack->GetParam(1), 0);
}

// A missing mask picture is white: mask fade switches the whole picture at once.
TEST(Wipes, MissingMaskIsWhite) {
  TDIBX out(W, H, 32), op(W, H, 32), np(W, H, 32);
  op.Clear(0x000000);
  np.Clear(0xFFFFFF);
  auto w = CreateWipe(19, &out, &op, &np);
  w->Duration = 100;
  w->SetMaskFile("absent.qil");
  w->Start();
  w->Elapsed = 25;  // level 128 + 255 - 256 = 127 everywhere
  w->Step();
  EXPECT_EQ(out.GetPixel(0, 0), out.GetPixel(W - 1, H - 1));
  EXPECT_EQ(out.GetPixel(3, 7), 0x7E7E7Eu);
}

// The vector blending paths and the plain path give the same frames; 16-bit surfaces work.
TEST(Wipes, VectorPathsMatchThePlainPath) {
  for (int bits : {32, 16}) {
    TDIBX op(800 / 4, 600 / 4, bits), np(800 / 4, 600 / 4, bits);
    const Img o = OldPicture(), n = NewPicture();
    for (int y = 0; y < op.Height(); ++y)
      for (int x = 0; x < op.Width(); ++x) {
        op.SetPixel(x, y, uint32_t(op.ColourToPixel(COLORREF(o.at(x % W, y % H)))));
        np.SetPixel(x, y, uint32_t(np.ColourToPixel(COLORREF(n.at(x % W, y % H)))));
      }
    for (int kind = 1; kind <= kWipeKindCount; ++kind)
      for (int t : {13, 40, 77}) {
        std::vector<uint32_t> frames[2];
        for (int path = 0; path < 2; ++path) {
          SetDibxPath(path == 0 ? DibxPath::Reference : DibxPath::Auto);
          SetWipeRandom(nullptr);
          TDIBX out(op.Width(), op.Height(), bits);
          auto w = CreateWipe(kind, &out, &op, &np);
          w->Duration = 100;
          w->Start();
          w->Elapsed = t;
          w->Step();
          for (int y = 0; y < out.Height(); ++y)
            for (int x = 0; x < out.Width(); ++x) frames[path].push_back(out.GetPixel(x, y));
        }
        EXPECT_EQ(frames[0], frames[1]) << "kind " << kind << " bits " << bits << " t " << t;
      }
  }
  SetDibxPath(DibxPath::Auto);
}

}  // namespace
}  // namespace vell

namespace vell {
namespace {

// vellc wipe: single frames from two PNG pictures, the mask from a PNG, and refusals.
TEST(VellcWipe, RendersFramesAndRefusesBadInput) {
  const std::string dir = ::testing::TempDir() + "vellc_wipe_" + std::to_string(::getpid());
  ASSERT_EQ(std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str()), 0);
  TDIBX a(W, H, 32), b(W, H, 32), small(8, 8, 32), mask(16, 8, 32);
  const Img o = OldPicture(), n = NewPicture();
  ToSurface(o, a);
  ToSurface(n, b);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) mask.SetPixel(x, y, TileGrey(x, y) * 0x010101u);
  ASSERT_TRUE(SaveSurfaceToPng(a, dir + "/old.png"));
  ASSERT_TRUE(SaveSurfaceToPng(b, dir + "/new.png"));
  ASSERT_TRUE(SaveSurfaceToPng(small, dir + "/small.png"));
  ASSERT_TRUE(SaveSurfaceToPng(mask, dir + "/mask.png"));
  const std::string vellc = std::string(VELL_BIN_DIR) + "/vellc wipe ";
  auto run = [&](const std::string& args) {
    const int rc = std::system((vellc + args + " >/dev/null 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  };
  auto read = [&](const std::string& file) {
    FILE* f = std::fopen(file.c_str(), "rb");
    std::vector<uint8_t> bytes;
    if (f) {
      int c;
      while ((c = std::fgetc(f)) != EOF) bytes.push_back(uint8_t(c));
      std::fclose(f);
    }
    TDIBX s(1, 1, 32);
    EXPECT_TRUE(DecodePngIntoSurface(bytes.data(), bytes.size(), s)) << file;
    return FromSurface(s);
  };
  const std::string pics = dir + "/old.png " + dir + "/new.png ";
  // The frame the transition itself draws in this process (the mask tile as the PNG's).
  auto frame = [&](int kind, int t, bool rev) {
    TDIBX out(W, H, 32), op(W, H, 32), np(W, H, 32);
    ToSurface(o, op);
    ToSurface(n, np);
    SetWipeMaskLoader([](const std::string&, TCustomDIBX& into) {
      into.SetSize(16, 8, 32);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) into.SetPixel(x, y, TileGrey(x, y) * 0x010101u);
      return true;
    });
    auto w = CreateWipe(kind, &out, &op, &np);
    w->Duration = 100;
    w->SetReverse(rev);
    w->SetMaskFile("m");
    w->Start();
    w->Elapsed = t;
    w->Step();
    SetWipeMaskLoader(nullptr);
    return FromSurface(out);
  };
  // White at a quarter: old brightened by grey 127 (its first channel gains 127).
  ASSERT_EQ(run("12 " + pics + "--at 25 --duration 100 -o " + dir + "/w.png"), 0);
  const Img white = read(dir + "/w.png");
  EXPECT_EQ(white.px, frame(12, 25, false).px);
  EXPECT_EQ(white.at(0, 0) & 0xFF, std::min<uint32_t>(255, (o.at(0, 0) & 0xFF) + 127));
  // Mask fade, reversed, with the PNG mask.
  ASSERT_EQ(run("19 " + pics + "--at 40 --duration 100 --reverse --mask " + dir + "/mask.png -o " + dir + "/m.png"), 0);
  EXPECT_EQ(read(dir + "/m.png").px, frame(19, 40, true).px);
  // At the end: the new picture. A parameter given: fade sliding in from (10, 0).
  ASSERT_EQ(run("1 " + pics + "--at 100 --duration 100 -o " + dir + "/e.png"), 0);
  EXPECT_EQ(read(dir + "/e.png").px, n.px);
  ASSERT_EQ(run("1 " + pics + "--at 50 --duration 100 --param1 10 -o " + dir + "/f.png"), 0);
  EXPECT_EQ(read(dir + "/f.png").px[size_t(10 * W + 2)], o.at(2, 10)) << "left of the sliding picture";
  ASSERT_EQ(run("36 " + pics + "--at 10 --duration 20 --frames 4 --gif " + dir + "/c.gif"), 0);
  FILE* gif = std::fopen((dir + "/c.gif").c_str(), "rb");
  ASSERT_NE(gif, nullptr);
  char sig[6] = {};
  EXPECT_EQ(std::fread(sig, 1, 6, gif), 6u);
  std::fclose(gif);
  EXPECT_EQ(std::string(sig, 6), "GIF89a");
  // Refusals.
  EXPECT_EQ(run("0 " + pics + "--at 1 --duration 2 -o " + dir + "/x.png"), 2);
  EXPECT_EQ(run("39 " + pics + "--at 1 --duration 2 -o " + dir + "/x.png"), 2);
  EXPECT_EQ(run("1 " + pics + "--at 1 --duration 0 -o " + dir + "/x.png"), 2);
  EXPECT_EQ(run("1 " + pics + "--duration 5 -o " + dir + "/x.png"), 2);
  EXPECT_EQ(run("1 " + dir + "/old.png " + dir + "/small.png --at 1 --duration 2 -o " + dir + "/x.png"), 1);
  EXPECT_EQ(run("1 " + dir + "/old.png " + dir + "/absent.png --at 1 --duration 2 -o " + dir + "/x.png"), 1);
  EXPECT_EQ(run("19 " + pics + "--at 1 --duration 2 --mask " + dir + "/absent.png -o " + dir + "/x.png"), 1);
  EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

}  // namespace
}  // namespace vell
