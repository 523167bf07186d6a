// Picture objects against their placement and saved-state rules: records built byte by byte
// for every version gate, trimmed frames placed by their hot-spots, zoomed children sized in
// their parent's picture scale, children of a wave clipped to it, particles moved by a motion.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

#include "common/bigstreams.h"
#include "common/quils.h"
#include "objects_test_util.h"
#include "player/kinds/vitemex_box.h"
#include "player/kinds/vitemex_images.h"
#include "player/kinds/vitemex_particle.h"
#include "player/params/params.h"

namespace vell::test {
namespace {

void Set(TVellObject& o, int32_t id, int32_t v) { SetProp(o, id, TPropValue::OfInt(v)); }
void Set(TVellObject& o, int32_t id, const std::string& v) { SetProp(o, id, TPropValue::OfStr(v)); }
int32_t Get(TVellObject& o, int32_t id) { return GetProp(o, id).AsInt(); }

// ---------------------------------------------------------------- saved records

// A saved record written field by field.
struct Rec {
  std::string b;
  Rec& I(int32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((uint32_t(v) >> (8 * i)) & 0xFF));
    return *this;
  }
  Rec& B(int v) {
    b.push_back(static_cast<char>(v));
    return *this;
  }
  Rec& S(const std::string& s) {
    I(static_cast<int32_t>(s.size()));
    b += s;
    return *this;
  }
  Rec& Raw(std::initializer_list<uint8_t> bytes) {
    for (uint8_t c : bytes) b.push_back(static_cast<char>(c));
    return *this;
  }
  // The object and control parts as a game of version v wrote them: named, at (5, 6), no
  // children.
  Rec& Control(int v, const std::string& name) {
    S(name).I(0);
    if (v > 103) I(0);  // motion priority
    if (v >= 120) S("");  // tag
    I(5).I(6).I(0).I(0).I(0).I(0).B(0);
    if (v >= 130) I(0).I(0).I(0).I(0);
    if (v > 103) I(0).I(0).I(0).I(0).B(0);
    B(1).I(-1).I(0).I(0).I(1).I(1).B(0).S("").S("");
    if (v > 101) S("");
    for (int i = 0; i < 7; ++i) S("");
    if (v > 117) {
      B(0);
      for (int i = 0; i < 5; ++i) S("");
    }
    return I(0);
  }
};

// The stored expression "7": one assignment of the integer 7 to the result.
Rec& Seven(Rec& r) { return r.I(1).B(1).S("____arg").I(1).B(1).I(7); }
// 2.5 as an 80-bit extended float: mantissa 0xA000000000000000, exponent 0x4000.
Rec& TwoAndAHalf(Rec& r) { return r.Raw({0, 0, 0, 0, 0, 0, 0, 0xA0, 0x00, 0x40}); }

struct GateCase {
  const char* what;
  uint8_t kind;
  int version;
  std::function<void(Rec&)> fields;
  std::vector<std::pair<int32_t, std::string>> want;
};

TEST(SavedStateGates, RecordsOfEveryVersionGateReadExactly) {
  const GateCase cases[] = {
      {"box before the handlers", LT_BOX, 103, [](Rec& r) { r.I(2).I(0xFF).I(200); },
       {{PR_BORDERWIDTH, "2"}, {PR_ALPHA, "200"}, {PR_REPEAT, "FALSE"}}},
      {"box with handlers, before afterimages", LT_BOX, 139,
       [](Rec& r) { r.I(2).I(0xFF).I(200).S("idle.vsb").S("").B(1).B(0).S("end.vsb").B(1).B(1); },
       {{PR_ONIDLE, "idle.vsb"}, {PR_REPEAT, "TRUE"}, {PR_ONPLAYEND, "end.vsb"}, {PR_PAUSED, "TRUE"},
        {PR_ANIPAUSED, "TRUE"}, {PR_BLURSPAN, "0"}}},
      {"box with afterimages", LT_BOX, 140,
       [](Rec& r) { r.I(2).I(0xFF).I(200).S("").S("").B(0).B(0).S("").B(0).B(0).I(50).I(500); },
       {{PR_BLURSPAN, "50"}, {PR_BLURDELAY, "500"}}},
      // The picture fields have no gate: an old record holds them all.
      {"image of an old game", LT_IMAGES, 100,
       [](Rec& r) {
         r.I(300).I(512).I(128).I(32).B(1).B(0).I(40).I(400);  // alpha, zooms, angle, flips, afterimages
         r.I(0).I(-1).I(20).B(1).I(0);                           // frame time, index, brightness, paused, no pause
         r.B(1).B(0).S("").S("end.vsb");                         // repeat, auto-scrap, source, play-end
       },
       {{PR_ALPHA, "300"}, {PR_ZOOMX, "512"}, {PR_ZOOMY, "128"}, {PR_ANGLE, "32"}, {PR_FLIPH, "TRUE"},
        {PR_FLIPV, "FALSE"}, {PR_BLURSPAN, "40"}, {PR_BLURDELAY, "400"}, {PR_BRIGHTNESS, "20"},
        {PR_PAUSED, "TRUE"}, {PR_REPEAT, "TRUE"}, {PR_ONPLAYEND, "end.vsb"}, {PR_ONIDLE, ""}}},
      {"image with its idle handler", LT_IMAGES, 104,
       [](Rec& r) {
         r.I(255).I(256).I(256).I(0).B(0).B(1).I(0).I(0);
         Seven(r.I(0).I(-1).I(0).B(0));
         r.B(0).B(1).S("").S("").S("idle.vsb");
       },
       {{PR_FLIPV, "TRUE"}, {PR_AUTOSCRAP, "TRUE"}, {PR_ONIDLE, "idle.vsb"}}},
      {"fire before its handler", LT_FIRE, 103, [](Rec& r) { r.I(77).I(16).I(8).I(512); },
       {{PR_POWER, "77"}, {PR_ORIGWIDTH, "16"}, {PR_ZOOMX, "512"}, {PR_ZOOMY, "256"}}},
      {"fire with handler and vertical zoom", LT_FIRE, 104,
       [](Rec& r) { r.I(300).I(16).I(8).I(512).S("idle.vsb").B(1).I(300); },
       {{PR_POWER, "255"}, {PR_ZOOMY, "300"}, {PR_PAUSED, "TRUE"}, {PR_ONIDLE, "idle.vsb"}}},
      {"wave before its handler", LT_WAVE, 103, [](Rec& r) { r.I(5).I(40).I(1000); },
       {{PR_AMP, "5"}, {PR_WAVELEN, "40"}, {PR_DELAY, "1000"}, {PR_PAUSED, "FALSE"}}},
      {"wave with its handler", LT_WAVE, 104, [](Rec& r) { r.I(5).I(40).I(1000).S("idle.vsb").B(1); },
       {{PR_PAUSED, "TRUE"}, {PR_ONIDLE, "idle.vsb"}}},
      {"emitter before warm-up and duration", LT_PARTICLE, 103,
       [](Rec& r) {
         Seven(r).I(0).I(0);  // emission X "7", no Y, no interval
         TwoAndAHalf(r.S("").B(PM_SNOW));
         r.Raw({0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Raw({0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).I(128);
       },
       {{PR_PARTMOTION, "1"}, {PR_PARAM1, "2.5"}, {PR_PARAM2, "0"}, {PR_ALPHA, "128"}, {PR_DURATION, "0"}}},
      {"emitter with warm-up and duration", LT_PARTICLE, 104,
       [](Rec& r) {
         r.I(0).I(0).I(0).S("").B(PM_STAR);
         TwoAndAHalf(TwoAndAHalf(TwoAndAHalf(r)));
         r.I(255).I(500).S("idle.vsb").B(1).I(900);
       },
       {{PR_PARTMOTION, "2"}, {PR_PARAM3, "2.5"}, {PR_INDEX, "500"}, {PR_ONIDLE, "idle.vsb"}, {PR_PAUSED, "TRUE"},
        {PR_DURATION, "900"}}},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.what);
    Rec r;
    r.Control(c.version, "obj");
    c.fields(r);
    Scene s;
    TVellObject* o = CreateByKind(&s.list, c.kind);
    ASSERT_NE(o, nullptr);
    TReadOnlyMemoryStream st(r.b.data(), static_cast<int64_t>(r.b.size()));
    o->LoadState(st, c.version);
    EXPECT_EQ(st.Position(), st.Size()) << "every field of the record is read, and no more";
    EXPECT_EQ(o->Name(), "obj");
    EXPECT_EQ(static_cast<TVellControl*>(o)->Left, 5);
    for (const auto& [id, want] : c.want) EXPECT_EQ(GetProp(*o, id).AsStr(), want) << PropInfo(id)->Name;
    // One byte short is refused.
    Scene bad;
    TVellObject* b = CreateByKind(&bad.list, c.kind);
    TReadOnlyMemoryStream cut(r.b.data(), static_cast<int64_t>(r.b.size()) - 1);
    EXPECT_THROW(b->LoadState(cut, c.version), Exception);
  }
}

// The expressions come back in their stored form and still evaluate.
TEST(SavedStateGates, EmitterExpressionsEvaluateAfterReading) {
  Rec r;
  r.Control(104, "snow");
  Seven(r).I(0).I(0).S("").B(PM_SNOW);
  TwoAndAHalf(r).Raw({0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Raw({0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  r.I(255).I(0).S("").B(0).I(0);
  TParamCollection vars;
  SetImageVariables(&vars);
  Scene s;
  Session().FrameInterval = 16;
  auto* p = static_cast<TVellParticle*>(CreateByKind(&s.list, LT_PARTICLE));
  TReadOnlyMemoryStream st(r.b.data(), static_cast<int64_t>(r.b.size()));
  p->LoadState(st, 104);
  Set(*p, PR_WIDTH, 64);
  Set(*p, PR_HEIGHT, 48);
  s.Tick();
  s.Tick();
  ASSERT_GE(p->ParticleCount(), 1);
  // No sway (P2 = 0): the particle stays on its emission X.
  EXPECT_EQ(p->Children()[0]->Left, 7);
  // Written again, the emitter's own fields are the same bytes.
  TMemoryStream again;
  p->SaveState(again);
  const size_t own = r.b.size() - Rec().Control(104, "snow").b.size();
  std::string written(reinterpret_cast<const char*>(again.Memory()), static_cast<size_t>(again.Size()));
  ASSERT_GE(written.size(), own);
  EXPECT_EQ(written.substr(written.size() - own), r.b.substr(r.b.size() - own));
  SetImageVariables(nullptr);
  // The whole screen list with this emitter is a fuzz seed (VELL_WRITE_SEEDS=dir).
  if (const char* dir = std::getenv("VELL_WRITE_SEEDS")) {
    TMemoryStream list;
    s.list.SaveState(list);
    std::string bytes(1, static_cast<char>(163 - 100));  // the fuzz target's version byte
    bytes.append(reinterpret_cast<const char*>(list.Memory()), static_cast<size_t>(list.Size()));
    std::ofstream(std::string(dir) + "/emitter_expressions", std::ios::binary) << bytes;
  }
}

// ---------------------------------------------------------------- pictures in memory

// Pictures served to the image cache from memory.
class Pictures : public ::testing::Test {
 protected:
  void SetUp() override {
    // t.qil: 8 x 6 keyed on green with a red 2 x 2 block at (3, 2).
    TQuilFrameList t;
    TQuilFrame* f = t.AddFrame();
    f->Surface.SetSize(8, 6, 24);
    f->Surface.Fill(0x00FF00);
    for (int y = 2; y < 4; ++y)
      for (int x = 3; x < 5; ++x) f->Surface.SetPixel(x, y, 0xFF0000);
    f->TransparentValue = 0x00FF00;
    files_["t.qil"] = Save(t);
    files_["p.qil"] = Plain(20, 10, 0x0000FF);  // blue parent picture
    files_["c.qil"] = Plain(5, 3, 0xFF0000);    // red child picture
    QuilMan().Environment.FileExists = [this](const std::string& n) { return files_.count(n) > 0; };
    QuilMan().Environment.ReadFile = [this](const std::string& n, TMemoryStream& m) {
      m.Clear();
      const std::string& b = files_.at(n);
      m.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
      m.SetPosition(0);
    };
  }
  void TearDown() override {
    QuilMan().Environment.FileExists = nullptr;
    QuilMan().Environment.ReadFile = nullptr;
  }
  static std::string Save(TQuilFrameList& l) {
    TMemoryStream m;
    l.SaveToStream(m);
    return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
  }
  static std::string Plain(int w, int h, uint32_t colour) {
    TQuilFrameList l;
    TQuilFrame* f = l.AddFrame();
    f->Surface.SetSize(w, h, 24);
    f->Surface.Fill(colour);
    return Save(l);
  }
  // A named picture object showing the file, optionally a child of parent.
  static TVellImages* Picture(Scene& s, const std::string& name, const std::string& file,
                              TVellControl* parent = nullptr) {
    auto* im = static_cast<TVellImages*>(CreateByKind(&s.list, LT_IMAGES));
    Set(*im, PR_NAME, name);
    if (parent) im->SetParent(parent);
    Set(*im, PR_SOURCE, file);
    return im;
  }
  std::map<std::string, std::string> files_;
};

// A trimmed frame keeps only its red block and carries where the block lay; placed by that
// hot-spot it lands on the pixels of the untrimmed frame, mirrored and zoomed alike.
TEST_F(Pictures, TrimmedFramesArePlacedByTheirHotSpots) {
  struct Case {
    const char* what;
    bool flip;
    int zoom;
    int x0, x1, y0, y1;  // the red block on screen, inclusive
  } cases[] = {
      // Anchor (4, 3) at (20, 20): the frame's corner at (16, 17), the block 3 and 2 further.
      {"plain", false, 256, 19, 20, 19, 20},
      // Mirrored about the anchor: corner 20 - (8 - 4 - 1) = 17, block columns 7-4 and 7-3.
      {"mirrored", true, 256, 20, 21, 19, 20},
      // Doubled: corner 20 - 8 = 12 and 20 - 6 = 14, the block from 12 + 6 and 14 + 4, 4 wide.
      {"zoomed", false, 512, 18, 21, 18, 21},
  };
  for (const Case& c : cases) {
    for (bool trim : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (trim ? " trimmed" : " whole"));
      Scene s;
      auto* im = static_cast<TVellImages*>(CreateByKind(&s.list, LT_IMAGES));
      Set(*im, PR_NAME, "im");
      im->Frames().Load("t.qil", false, trim);
      im->SetIndex(0);
      EXPECT_EQ(im->HotX, trim ? 3 : 0);
      EXPECT_EQ(im->HotY, trim ? 2 : 0);
      Set(*im, PR_ZOOMX, c.zoom);
      Set(*im, PR_ZOOMY, c.zoom);
      Set(*im, PR_FLIPH, c.flip ? 1 : 0);
      Set(*im, PR_OFFSETX, 4);
      Set(*im, PR_OFFSETY, 3);
      Set(*im, PR_LEFT, 20);
      Set(*im, PR_TOP, 20);
      s.Tick();
      for (int y = c.y0 - 1; y <= c.y1 + 1; ++y)
        for (int x = c.x0 - 1; x <= c.x1 + 1; ++x) {
          bool inside = x >= c.x0 && x <= c.x1 && y >= c.y0 && y <= c.y1;
          EXPECT_EQ(s.Pixel(x, y), inside ? 0xFF0000u : 0u) << x << "," << y;
        }
    }
  }
}

// A PR_POSZOOMED child of a picture with the same zoom covers its part of the parent's picture
// in the parent's scale: parent 20 x 10 zoomed 1.5 to 30 x 15, r = round(65536 * 20 / 30) = 43691.
TEST_F(Pictures, ZoomedChildrenFollowTheirParentsPictureScale) {
  struct Case {
    const char* what;
    int child_zoom;
    bool flip;
    int left, top;
    int abs_left, abs_top, width, height;
  } cases[] = {
      // Left 3: 196608 / 43691 = 4 r 21844 (kept); right (5 + 3) * 65536 / 43691 = 11 r 43687,
      // rounded up to 12: 8 wide where the plain rule gives 7. Top 2: 131072 / 43691 = 2
      // r 43690 (above 32767, so 3); bottom 5 * 65536 / 43691 = 7 r 21843 -> 8: 5 high, not 4.
      {"same zoom", 384, false, 3, 2, 10 + 4, 10 + 3, 8, 5},
      // Mirrored: from the parent's right edge, 20 - 3 - 5 = 12: 786432 / 43691 = 17 r 43685
      // -> 18; end 17 * 65536 / 43691 = 25 r 21837 -> 26: at 28, 8 wide (14..21 mirrored in 10..39).
      {"same zoom mirrored", 384, true, 3, 2, 10 + 18, 10 + 3, 8, 5},
      // Another zoom: the plain rule, Left * 256 / 256 and 5 x 3.
      {"other zoom", 256, false, 3, 2, 10 + 3, 10 + 2, 5, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s(80, 40);
    TVellImages* p = Picture(s, "parent", "p.qil");
    Set(*p, PR_ZOOMX, 384);
    Set(*p, PR_ZOOMY, 384);
    Set(*p, PR_LEFT, 10);
    Set(*p, PR_TOP, 10);
    TVellImages* ch = Picture(s, "child", "c.qil", p);
    Set(*ch, PR_POSZOOMED, 1);
    Set(*ch, PR_ZOOMX, c.child_zoom);
    Set(*ch, PR_ZOOMY, c.child_zoom);
    Set(*ch, PR_FLIPH, c.flip ? 1 : 0);
    Set(*ch, PR_LEFT, c.left);
    Set(*ch, PR_TOP, c.top);
    s.Tick();
    ASSERT_EQ(Get(*p, PR_WIDTH), 30);
    EXPECT_EQ(ch->AbsLeft(), c.abs_left);
    EXPECT_EQ(ch->AbsTop(), c.abs_top);
    EXPECT_EQ(Get(*ch, PR_WIDTH), c.width);
    EXPECT_EQ(Get(*ch, PR_HEIGHT), c.height);
    // The child's picture covers exactly that span of the row.
    int y = c.abs_top;
    EXPECT_EQ(s.Pixel(c.abs_left - 1, y), 0xFFu) << "parent left of the child";
    EXPECT_EQ(s.Pixel(c.abs_left, y), 0xFF0000u);
    EXPECT_EQ(s.Pixel(c.abs_left + c.width - 1, y), 0xFF0000u);
    EXPECT_EQ(s.Pixel(c.abs_left + c.width, y), 0xFFu) << "parent right of the child";
  }
  // A parent written to width 0 has no picture scale (its picture width over 0): the child is
  // placed by the plain rule instead of dividing by zero.
  Scene s;
  TVellImages* p = Picture(s, "parent", "p.qil");
  Set(*p, PR_WIDTH, 0);
  TVellImages* ch = Picture(s, "child", "c.qil", p);
  Set(*ch, PR_POSZOOMED, 1);
  Set(*ch, PR_LEFT, 3);
  s.Tick();
  EXPECT_EQ(ch->AbsLeft(), 3);
  EXPECT_EQ(Get(*ch, PR_WIDTH), 5);
}

// ---------------------------------------------------------------- wave children

// A wave of 20 x 4 at (10, 10) with amplitude 4 and wave length 4 at phase 0 shifts its rows
// by 0, +4, 0, -4. What its children draw is cut to the wave's area and to their own clips, in
// the displaced picture.
TEST(Wave, ChildrenAreCutToTheWaveAndToTheirClips) {
  struct Probe {
    int x, y;
    bool red;
  };
  struct Case {
    const char* what;
    int left, width;
    bool clip;  // a clip of 10 x 4 at the child's corner
    std::vector<Probe> probes;
  } cases[] = {
      // 30 wide from x 5: every row is cut to 10..29, wherever it is shifted to.
      {"wider than the wave", -5, 30, false,
       {{9, 10, false}, {10, 10, true}, {29, 10, true}, {30, 10, false}, {30, 11, false}, {29, 11, true},
        {9, 13, false}, {10, 13, true}}},
      // 20 wide, clipped to 10..19: row 11 drawn from 14 and cut at 20; row 13 drawn from 6,
      // cut at 10.
      {"clipped child", 0, 20, true,
       {{13, 11, false}, {14, 11, true}, {19, 11, true}, {20, 11, false}, {9, 13, false}, {10, 13, true},
        {19, 13, true}, {20, 13, false}, {19, 10, true}, {20, 10, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    auto* w = static_cast<TVellWave*>(CreateByKind(&s.list, LT_WAVE));
    Set(*w, PR_NAME, "wave");
    Set(*w, PR_WIDTH, 20);
    Set(*w, PR_HEIGHT, 4);
    Set(*w, PR_LEFT, 10);
    Set(*w, PR_TOP, 10);
    Set(*w, PR_AMP, 4);
    Set(*w, PR_WAVELEN, 4);
    ASSERT_EQ(w->Offsets(), (std::vector<int32_t>{0, 4, 0, -4}));
    TVellBox* b = s.Box("child", c.left, 0, c.width, 4, 0x0000FF, w);
    if (c.clip) {
      Set(*b, PR_CLIPWIDTH, 10);
      Set(*b, PR_CLIPHEIGHT, 4);
    }
    for (const Probe& p : c.probes) EXPECT_EQ(s.Pixel(p.x, p.y), p.red ? 0xFF0000u : 0u) << p.x << "," << p.y;
  }
}

// ---------------------------------------------------------------- particles with a motion

// A film that records what it is asked to do.
struct Recorded {
  int priorities = 0;
  std::map<std::string, std::vector<std::string>> frames;  // per particle: "frame at +dx"
};
class TRecordingFilm : public IMotionFilm {
 public:
  TRecordingFilm(TVellControl& c, Recorded& log) : c_(&c), log_(log) {}
  void Attach(TVellControl& c) override { c_ = &c; }
  int32_t FrameCount() override { return 3; }
  int32_t LoopStart() override { return 0; }
  bool HasPath() override { return true; }
  void SetOrigin(int32_t x, int32_t y) override {
    ox_ = x;
    oy_ = y;
  }
  void SetBasePriority(int32_t) override { ++log_.priorities; }
  void ShowFrame(int32_t f) override {
    c_->SetMotionPos(ox_ + 10 * f, oy_);
    // Where the particle is drawn now, from its own position.
    log_.frames[c_->Name()].push_back(std::to_string(f) + " at +" + std::to_string(c_->AbsLeft() - c_->Left));
  }

 private:
  TVellControl* c_;
  Recorded& log_;
  int32_t ox_ = 0, oy_ = 0;
};

TEST(Particles, AMotionSourceIsPlayedByEveryParticleInTurn) {
  Recorded log;
  SetMotionFilmFactory([&log](TVellControl& c, const std::string& file) -> std::unique_ptr<IMotionFilm> {
    if (file != "m.vmq") return nullptr;
    return std::make_unique<TRecordingFilm>(c, log);
  });
  Scene s;
  Session().TickDelta = 15;
  Session().FrameInterval = 16;  // a particle every step; the emission stops after 32 ms
  auto* p = static_cast<TVellParticle*>(CreateByKind(&s.list, LT_PARTICLE));
  Set(*p, PR_NAME, "em");
  Set(*p, PR_WIDTH, 64);
  Set(*p, PR_HEIGHT, 48);
  Set(*p, PR_PARTMOTION, PM_SNOW);
  SetProp(*p, PR_PARAM1, TPropValue::OfFloat(0.01));
  Set(*p, PR_DURATION, 32);
  Set(*p, PR_SOURCE, "m.vmq");
  // A stopped emitter goes once its last particle has ended.
  for (int i = 0; i < 20 && s.list.FindObject("em"); ++i) s.Tick();
  EXPECT_EQ(s.list.FindObject("em"), nullptr) << "the particles end at the film's length";
  ASSERT_GE(log.frames.size(), 1u);
  EXPECT_EQ(log.priorities, static_cast<int>(log.frames.size())) << "once per particle, at its start";
  // Frames round(0 / 16.7), round(15 / 16.7), round(30 / 16.7); round(45 / 16.7) = 3 ends it. Each
  // frame moves the particle 10 pixels from its own position (the film's origin).
  for (const auto& [name, frames] : log.frames)
    EXPECT_EQ(frames, (std::vector<std::string>{"0 at +0", "1 at +10", "2 at +20"})) << name;
  // A motion file the film manager cannot play gives no motion and no frames.
  auto* other = static_cast<TVellParticle*>(CreateByKind(&s.list, LT_PARTICLE));
  EXPECT_NO_THROW(Set(*other, PR_SOURCE, "other.vmq"));
  SetMotionFilmFactory(nullptr);
}

TEST(Particles, AMotionSourceWithoutAFilmManagerIsAnError) {
  SetMotionFilmFactory(nullptr);
  Scene s;
  auto* p = CreateByKind(&s.list, LT_PARTICLE);
  try {
    Set(*p, PR_SOURCE, "m.vmq");
    ADD_FAILURE() << "a motion without films must not pass for played";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("m.vmq"), std::string::npos) << e.what();
  }
  EXPECT_NO_THROW(Set(*p, PR_SOURCE, "pic.qil")) << "pictures need no film manager";
}

}  // namespace
}  // namespace vell::test
