// The picture, effect, timer and property-motion kinds without the player: sizes and zoom,
// the selection image's keys and mouse, saved states of every kind (also written as the fuzz
// seeds with VELL_WRITE_SEEDS=dir), and the limits on absurd values.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/bigstreams.h"
#include "common/vrfiles.h"
#include "objects_test_util.h"
#include "player/kinds/vitemex_images.h"
#include "player/kinds/vitemex_mapimage.h"
#include "player/kinds/vitemex_particle.h"
#include "player/kinds/vitemex_tile.h"
#include "player/kinds/vitemex_timer.h"

namespace vell::test {
namespace {

namespace fs = std::filesystem;

void Set(TVellObject& o, int32_t id, int32_t v) { SetProp(o, id, TPropValue::OfInt(v)); }
void Set(TVellObject& o, int32_t id, const std::string& v) { SetProp(o, id, TPropValue::OfStr(v)); }
int32_t Get(TVellObject& o, int32_t id) { return GetProp(o, id).AsInt(); }

// A loose data folder with a region file (A: left half, B: right half of 100 x 50).
struct DataFolder {
  fs::path dir = fs::temp_directory_path() / ("vell_objimg_" + std::to_string(getpid()));
  DataFolder() {
    fs::create_directories(dir);
    std::string r;
    auto put = [&](int32_t v) {
      for (int i = 0; i < 4; ++i) r.push_back(static_cast<char>((uint32_t(v) >> (8 * i)) & 0xFF));
    };
    put(2);
    for (int i = 0; i < 2; ++i) {
      put(1);
      r.push_back(i == 0 ? 'A' : 'B');
      r.push_back(0);
      for (int32_t v : {i * 50, 0, i * 50 + 49, 49}) put(v);
    }
    std::ofstream(dir / "r.map", std::ios::binary) << r;
    VrFileManager().SetDataFolder(dir.string() + "/");
  }
  ~DataFolder() {
    VrFileManager().SetDataFolder("");
    fs::remove_all(dir);
  }
};

TEST(Images, ZoomSizesTheMissingPicturesPlaceholderAndAWrittenSizeStays) {
  Scene s;
  auto* im = static_cast<TVellImages*>(CreateByKind(&s.list, LT_IMAGES));
  EXPECT_EQ(Get(*im, PR_WIDTH), 0) << "no source, no size";
  Set(*im, PR_SOURCE, "missing.qil");  // the cache's 8 x 8 placeholder
  EXPECT_EQ(Get(*im, PR_WIDTH), 8);
  EXPECT_EQ(Get(*im, PR_COUNT), 1);
  Set(*im, PR_ZOOMX, 128);
  Set(*im, PR_ZOOMY, 0);
  EXPECT_EQ(Get(*im, PR_ZOOMY), 1) << "a zoom of 0 or less stores 1";
  s.Tick();
  EXPECT_EQ(Get(*im, PR_WIDTH), 4);
  EXPECT_EQ(Get(*im, PR_HEIGHT), 0);
  Set(*im, PR_WIDTH, 150);
  s.Tick();
  EXPECT_EQ(Get(*im, PR_WIDTH), 150) << "a written width stays";
}

TEST(Images, OpacityConventionOnAPicture) {
  // One red pixel drawn at each opacity over black: nothing, blend, plain, add, nothing.
  TDIBX pic(1, 1, 32);
  pic.SetPixel(0, 0, static_cast<uint32_t>(pic.ColourToPixel(0x0000FF)));
  struct Case { int32_t alpha; uint32_t want; } cases[] = {
      {0, 0}, {128, 0x7F0000}, {255, 0xFF0000}, {384, 0x7F0000}, {511, 0xFE0000}, {512, 0}};
  for (auto& c : cases) {
    TDIBX target(1, 1, 32);
    target.Clear(0);
    DrawPicture(target, &pic, nullptr, c.alpha, TRect{0, 0, 1, 1}, false, false);
    EXPECT_EQ(target.GetPixel(0, 0) & 0xFFFFFF, c.want) << "alpha " << c.alpha;
  }
}

TEST(SelectionImage, KeysMoveTheHoverAndEnterSelects) {
  DataFolder data;
  Scene s(200, 100);
  auto* m = static_cast<TVellMapImage*>(CreateByKind(&s.list, LT_MAPIMG));
  Set(*m, PR_NAME, "map");
  Set(*m, PR_MAPSOURCE, "r.map");
  Set(*m, PR_ONSELECT, "sel.vsb");
  Set(*m, PR_ONMAPIN, "in.vsb");
  ASSERT_EQ(m->Regions().size(), 2u);
  m->FireKey(PR_ONKEYREPEAT, {40});
  EXPECT_EQ(m->Hovered(), 0) << "Down from none hovers the first";
  m->FireKey(PR_ONKEYREPEAT, {38});
  EXPECT_EQ(m->Hovered(), 1) << "Up from the first wraps to the last";
  m->FireKey(PR_ONKEYDOWN, {13});
  TTimerList& ev = s.list.Events();
  int32_t sel = ev.FindPending(m, PR_ONSELECT);
  ASSERT_GE(sel, 0);
  EXPECT_EQ(ev.Item(sel).Args, (std::vector<std::string>{"B", "1"}));
  ASSERT_GE(ev.FindPending(m, PR_ONMAPIN), 0);
  EXPECT_EQ(ev.Item(ev.FindPending(m, PR_ONMAPIN)).Args, (std::vector<std::string>{"A", "0"}));
}

// A pointer that arrives over a region and presses before the next tick selects that region
// (the press is handled before the hover follows the pointer); over no region it selects none.
TEST(SelectionImage, APressSelectsTheRegionUnderThePointer) {
  DataFolder data;
  const struct {
    int x;
    const char* selected;  // nullptr: nothing
  } cases[] = {{75, "B"}, {10, "A"}, {150, nullptr}};
  for (auto& c : cases) {
    Scene s(200, 100);
    auto* m = static_cast<TVellMapImage*>(CreateByKind(&s.list, LT_MAPIMG));
    Set(*m, PR_NAME, "map");
    Set(*m, PR_WIDTH, 200);
    Set(*m, PR_HEIGHT, 50);
    Set(*m, PR_MAPSOURCE, "r.map");
    Set(*m, PR_ONSELECT, "sel.vsb");
    s.list.MouseMoveTo(c.x, 25);
    s.list.MouseButton(0, true);
    s.Tick();
    TTimerList& ev = s.list.Events();
    const int32_t sel = ev.FindPending(m, PR_ONSELECT);
    if (!c.selected) {
      EXPECT_LT(sel, 0) << c.x;
      continue;
    }
    ASSERT_GE(sel, 0) << c.x;
    EXPECT_EQ(ev.Item(sel).Args.at(0), c.selected) << c.x;
  }
}

TEST(SelectionImage, RegionsByShapeAndBadRegionFilesAreRefused) {
  TMapRegion ellipse{"e", 1, TRect{0, 0, 9, 9}, {}};
  EXPECT_TRUE(ellipse.Contains(5, 5));
  EXPECT_FALSE(ellipse.Contains(0, 0));
  TMapRegion tri{"t", 2, TRect{0, 0, 10, 10}, {{0, 0}, {10, 0}, {0, 10}}};
  EXPECT_TRUE(tri.Contains(2, 2));
  EXPECT_FALSE(tri.Contains(8, 8));
  // A count far beyond the bytes left, and a polygon claiming too many points.
  for (std::string bytes : {std::string("\xFF\xFF\xFF\x7F", 4),
                            std::string("\x01\0\0\0\x01\0\0\0x\x02\xFF\xFF\xFF\x7F", 14)}) {
    TReadOnlyMemoryStream st(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()));
    EXPECT_THROW(ReadMapRegions(st), EReadError);
  }
}

TEST(SelectionImage, RightClickCancelsAndTheObjectGoesTwoTicksLater) {
  Scene s(200, 100);
  auto* m = static_cast<TVellMapImage*>(CreateByKind(&s.list, LT_MAPIMG));
  Set(*m, PR_NAME, "map");
  Set(*m, PR_RCLICKSCRAP, 1);
  EXPECT_TRUE(m->CloseOnRightClick());
  s.Tick();
  EXPECT_TRUE(m->HandlesOwnInput());
  EXPECT_NE(s.list.FindObject("map"), nullptr);
  s.Tick();
  EXPECT_EQ(s.list.FindObject("map"), nullptr);
}

TEST(Fire, PowerIsClampedAndTheSimulationRunsAt25StepsASecond) {
  Scene s;
  auto* f = static_cast<TVellFire*>(CreateByKind(&s.list, LT_FIRE));
  Set(*f, PR_POWER, 1000);
  EXPECT_EQ(Get(*f, PR_POWER), 255);
  Set(*f, PR_ORIGWIDTH, 16);
  Set(*f, PR_ORIGHEIGHT, 16);
  s.Tick();  // starts: every cell at the floor value 16
  EXPECT_EQ(f->Cells().Width(), 16);
  TDIBX& cells = const_cast<TDIBX&>(f->Cells());
  EXPECT_EQ(cells.GetPixel(8, 0), 16u);
  // 15 ms ticks: the first step once 40 ms have passed, i.e. at the third tick.
  s.Tick();
  EXPECT_EQ(cells.GetPixel(8, 15), 16u);
  s.Tick();
  EXPECT_EQ(cells.GetPixel(8, 15), 254u) << "the bottom rows burn after one step";
}

// After a stall a small fire catches up (up to 25 steps), a fire of four million cells takes
// one step: the heat climbs two rows a step, so seven rows above the bottom it shows only
// after the second.
TEST(Fire, AHugeFireTakesOneStepATickAfterAStall) {
  for (const int side : {64, 2048}) {
    SCOPED_TRACE(side);
    Scene s;
    auto* f = static_cast<TVellFire*>(CreateByKind(&s.list, LT_FIRE));
    Set(*f, PR_ORIGWIDTH, side);
    Set(*f, PR_ORIGHEIGHT, side);
    s.Tick();  // starts
    Session().TickDelta = 1000;
    s.Tick();
    const uint32_t above = const_cast<TDIBX&>(f->Cells()).GetPixel(side / 2, side - 7);
    if (side == 2048) EXPECT_EQ(above, 16u) << "more than one step";
    else EXPECT_GT(above, 16u) << "a small fire catches up";
  }
}

TEST(Wave, RowOffsetsFollowTheSine) {
  Scene s;
  auto* w = static_cast<TVellWave*>(CreateByKind(&s.list, LT_WAVE));
  Set(*w, PR_HEIGHT, 100);
  Set(*w, PR_AMP, 10);
  Set(*w, PR_WAVELEN, 40);
  // Phase 0: row i is displaced by round(10 sin(2 pi i / 40)).
  ASSERT_EQ(w->Offsets().size(), 100u);
  EXPECT_EQ(w->Offsets()[0], 0);
  EXPECT_EQ(w->Offsets()[10], 10);
  EXPECT_EQ(w->Offsets()[30], -10);
}

TEST(Particles, SnowIsBornFallsAndEnds) {
  Scene s(64, 48);
  Session().FrameInterval = 16;
  auto* p = static_cast<TVellParticle*>(CreateByKind(&s.list, LT_PARTICLE));
  Set(*p, PR_NAME, "snow");
  Set(*p, PR_WIDTH, 64);
  Set(*p, PR_HEIGHT, 48);  // the particles move inside their emitter
  Set(*p, PR_PARTMOTION, PM_SNOW);
  SetProp(*p, PR_PARAM1, TPropValue::OfFloat(4));  // four pixels a step
  Set(*p, PR_DURATION, 32);
  s.Tick();
  s.Tick();  // 30 ms: one step of 16
  ASSERT_GE(p->ParticleCount(), 1);
  // Without an interval expression a particle is born every FrameInterval; the emission ends
  // after 32 ms, the last particle leaves the 48-pixel emitter after 12 steps and the emitter goes.
  for (int i = 0; i < 40 && s.list.FindObject("snow"); ++i) s.Tick();
  EXPECT_EQ(s.list.FindObject("snow"), nullptr);
}

TEST(Particles, AnEmitterWithATinyIntervalIsBounded) {
  Scene s;
  auto* p = static_cast<TVellParticle*>(CreateByKind(&s.list, LT_PARTICLE));
  Set(*p, PR_PARTMOTION, PM_SNOW);
  Set(*p, PR_INDEX, 1000000);  // an hour of warm-up is cut
  Session().FrameInterval = 16;
  s.Tick();
  EXPECT_LE(p->ParticleCount(), TVellParticle::kMaxParticles);
}

// A script or a saved state may give a motion any parameter: positions saturate at the edges of
// int32 (NaN stands still at 0) instead of wrapping to the far side.
TEST(Particles, AbsurdParametersSaturateThePositions) {
  const double nan = std::nan(""), huge = 1e300;
  struct Case {
    const char* what;
    uint8_t motion;
    double p1, p2, p3;
    int32_t left;  // of the first particle after a few steps
  } cases[] = {
      {"snow swaying right", PM_SNOW, 1, huge, huge, INT32_MAX},
      {"snow swaying left", PM_SNOW, 1, -huge, -huge, INT32_MIN},
      {"snow with a NaN sway", PM_SNOW, 1, nan, nan, 0},
      {"twister of a huge width", PM_TWISTER, -1, huge, 0.2, INT32_MAX},
      {"fluff at a NaN speed", PM_FLUFF, 1, nan, nan, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s(64, 48);
    Session().FrameInterval = 16;
    auto* p = static_cast<TVellParticle*>(CreateByKind(&s.list, LT_PARTICLE));
    Set(*p, PR_WIDTH, 64);
    Set(*p, PR_HEIGHT, 48);
    Set(*p, PR_PARTMOTION, c.motion);
    SetProp(*p, PR_PARAM1, TPropValue::OfFloat(c.p1));
    SetProp(*p, PR_PARAM2, TPropValue::OfFloat(c.p2));
    SetProp(*p, PR_PARAM3, TPropValue::OfFloat(c.p3));
    for (int i = 0; i < 4; ++i) s.Tick();
    ASSERT_GE(p->ParticleCount(), 1);
    EXPECT_EQ(p->Particles().front()->Left, c.left);
  }
  // A fall of 1e300 pixels a step saturates at the bottom, below the emitter: each particle
  // ends on its first step instead of wrapping to the top and staying.
  Scene s(64, 48);
  Session().FrameInterval = 16;
  auto* p = static_cast<TVellParticle*>(CreateByKind(&s.list, LT_PARTICLE));
  Set(*p, PR_WIDTH, 64);
  Set(*p, PR_HEIGHT, 48);
  Set(*p, PR_PARTMOTION, PM_SNOW);
  SetProp(*p, PR_PARAM1, TPropValue::OfFloat(huge));
  for (int i = 0; i < 20; ++i) s.Tick();
  EXPECT_LE(p->ParticleCount(), 2);
}

// Every new kind with its fields set, saved and read back.
TEST(SavedState, EveryNewKindRoundTrips) {
  TMemoryStream saved;
  {
    Scene s;
    auto* im = CreateByKind(&s.list, LT_IMAGES);
    Set(*im, PR_NAME, "img");
    Set(*im, PR_SOURCE, "a.qil");
    Set(*im, PR_ALPHA, 300);
    Set(*im, PR_ZOOMX, 512);
    Set(*im, PR_ANGLE, 32);
    Set(*im, PR_BRIGHTNESS, 20);
    Set(*im, PR_REPEAT, 1);
    auto* t = CreateByKind(&s.list, LT_TILE);
    Set(*t, PR_NAME, "tile");
    Set(*t, PR_SCROLLX, 7);
    Set(*t, PR_DISTANCEY, 30);
    auto* m = CreateByKind(&s.list, LT_MAPIMG);
    Set(*m, PR_NAME, "map");
    Set(*m, PR_ONMAPOUT, "out.vsb");
    auto* f = CreateByKind(&s.list, LT_FIRE);
    Set(*f, PR_NAME, "fire");
    Set(*f, PR_POWER, 77);
    Set(*f, PR_ZOOMY, 300);
    auto* w = CreateByKind(&s.list, LT_WAVE);
    Set(*w, PR_NAME, "wave");
    Set(*w, PR_AMP, 5);
    auto* p = CreateByKind(&s.list, LT_PARTICLE);
    Set(*p, PR_NAME, "part");
    SetProp(*p, PR_PARAM2, TPropValue::OfFloat(2.5));
    Set(*p, PR_DURATION, 900);
    auto* tm = CreateByKind(&s.list, LT_TIMER);
    Set(*tm, PR_NAME, "timer");
    Set(*tm, PR_DELAY, 250);
    Set(*tm, PR_AUTOSCRAP, 1);
    auto* pm = static_cast<TVellPropMotion*>(CreateByKind(&s.list, LT_PROPMOTION));
    Set(*pm, PR_NAME, "pm");
    pm->TargetName = "img";
    pm->PropId = PR_TOP;
    pm->Target = 40;
    pm->Duration = 500;
    pm->MotionType = MT_DEC;
    s.list.SaveState(saved);
  }
  if (const char* dir = std::getenv("VELL_WRITE_SEEDS")) {
    std::string bytes(1, static_cast<char>(163 - 100));  // the fuzz target's version byte
    bytes.append(reinterpret_cast<const char*>(saved.Memory()), static_cast<size_t>(saved.Size()));
    std::ofstream(std::string(dir) + "/every_kind", std::ios::binary) << bytes;
  }
  Scene s;
  saved.SetPosition(0);
  s.list.LoadState(saved, 163);
  struct Case { const char* name; int32_t id; int32_t want; } cases[] = {
      {"img", PR_ALPHA, 300}, {"img", PR_ZOOMX, 512}, {"img", PR_ANGLE, 32}, {"img", PR_BRIGHTNESS, 20},
      {"img", PR_REPEAT, 1}, {"img", PR_WIDTH, 16}, {"img", PR_COUNT, 1}, {"tile", PR_SCROLLX, 7},
      {"tile", PR_DISTANCEY, 30}, {"fire", PR_POWER, 77}, {"fire", PR_ZOOMY, 300}, {"wave", PR_AMP, 5},
      {"part", PR_DURATION, 900}, {"timer", PR_DELAY, 250}, {"timer", PR_AUTOSCRAP, 1}, {"pm", PR_PAUSED, 0},
  };
  for (auto& c : cases) {
    TVellObject* o = s.list.FindObject(c.name);
    ASSERT_NE(o, nullptr) << c.name;
    EXPECT_EQ(Get(*o, c.id), c.want) << c.name << " " << PropInfo(c.id)->Name;
  }
  EXPECT_EQ(GetProp(*s.list.FindObject("map"), PR_ONMAPOUT).Str, "out.vsb");
  EXPECT_DOUBLE_EQ(static_cast<double>(GetProp(*s.list.FindObject("part"), PR_PARAM2).Float), 2.5);
  auto* pm = dynamic_cast<TVellPropMotion*>(s.list.FindObject("pm"));
  ASSERT_NE(pm, nullptr);
  EXPECT_EQ(pm->PropId, PR_TOP);
  EXPECT_EQ(pm->Duration, 500);
  EXPECT_EQ(pm->MotionType, MT_DEC);
  // Every shorter prefix of the state is refused with a read error, never a crash.
  for (int64_t n = 0; n < saved.Size(); n += 37) {
    Scene bad;
    TReadOnlyMemoryStream st(saved.Memory(), n);
    EXPECT_THROW(bad.list.LoadState(st, 163), Exception) << n;
  }
}

}  // namespace
}  // namespace vell::test
