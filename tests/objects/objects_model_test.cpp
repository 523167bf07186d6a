/*
 * These tests cover the object model on a TVellBaseList held by a Scene: naming and automatic
 * names, name lookups and parent changes, draw order, painting with alpha, borders and dirty
 * rectangles, clipping, deferred deletion, motion films, afterimages, cabinets and anchored
 * geometry. Most tests build boxes with Scene::Box and read colours back with Scene::Pixel. Some
 * tests install a process-wide hook, such as the motion film factory, and reset it at the end so
 * that later tests start clean.
 */
#include <gtest/gtest.h>

#include <climits>

#include "objects_test_util.h"

namespace vell {
namespace {

using test::Rgb;
using test::Scene;

// A new object that asks for a taken name gets that name, and the earlier holder is renamed with
// the next free counter. For example, the second "a" renames the first to a_2. The third "a"
// renames the second to a_3, because a_2 is taken. An existing numeric suffix is counted on from,
// so b_7 becomes b_8.
TEST(Naming, YieldingNamesAndUniqueNames) {
  Scene s;
  TVellBox* first = s.Box("a", 0, 0, 1, 1, -1);
  TVellBox* second = s.Box("a", 0, 0, 1, 1, -1);
  EXPECT_EQ(first->Name(), "a_2");
  EXPECT_EQ(second->Name(), "a");
  TVellBox* third = s.Box("a", 0, 0, 1, 1, -1);
  EXPECT_EQ(second->Name(), "a_3");  // a_2 is taken
  EXPECT_EQ(third->Name(), "a");
  TVellBox* b7 = s.Box("b_7", 0, 0, 1, 1, -1);
  s.Box("b_7", 0, 0, 1, 1, -1);
  EXPECT_EQ(b7->Name(), "b_8");
  // "_1" and "_x" are no counters: the whole name is kept and counting starts at 2.
  TVellBox* c1 = s.Box("c_1", 0, 0, 1, 1, -1);
  s.Box("c_1", 0, 0, 1, 1, -1);
  EXPECT_EQ(c1->Name(), "c_1_2");
  // A trail byte equal to '_' inside a double-byte character is not a separator.
  std::string sj = "\x83\x5F" "5";
  TVellBox* d = s.Box(sj, 0, 0, 1, 1, -1);
  s.Box(sj, 0, 0, 1, 1, -1);
  EXPECT_EQ(d->Name(), sj + "_2");
  // A truncated lead byte at the end is handled as a character of its own.
  TVellBox* e = s.Box("e_\x83", 0, 0, 1, 1, -1);
  s.Box("e_\x83", 0, 0, 1, 1, -1);
  EXPECT_EQ(e->Name(), "e_\x83_2");
  EXPECT_EQ(s.list.FindObject("a"), third);
  EXPECT_EQ(s.list.FindObject("a_3"), second);

  // Automatic names are "object" plus a number in a fresh list. Deleting object0 frees its name
  // before the registry lets go of the object.
  TVellBaseList fresh;
  TVellObject* o0 = CreateByKind(&fresh, LT_BOX);
  CreateByKind(&fresh, LT_BOX);
  EXPECT_EQ(o0->Name(), "object0");
  o0->Delete();
  EXPECT_EQ(fresh.UniqueName("object"), "object0");  // its name is cleared at once
  EXPECT_EQ(fresh.FindObject("object0"), nullptr);
}

TEST(Registry, SystemNamesKindsWithoutClassAndCycles) {
  Scene s;
  // The empty name resolves to the current base, and the name made of the single byte 0x01
  // resolves to the other base.
  EXPECT_EQ(s.list.FindObject(""), s.list.CurrentBase());
  EXPECT_EQ(s.list.FindObject("\x01"), s.list.OtherBase());
  EXPECT_EQ(s.list.FindParent("\x01" "BASE1"), s.list.BaseAt(1));
  // These kind codes have no class, so creation returns null for each of them.
  for (uint8_t k : {0, 1, 10, 28, 127}) EXPECT_EQ(CreateByKind(&s.list, k), nullptr) << int(k);
  EXPECT_NE(CreateByKind(&s.list, 0x80 | LT_BOX), nullptr);  // masked with 0x7F
  TVellBox* a = s.Box("a", 0, 0, 5, 5, 1);
  TVellBox* b = s.Box("b", 0, 0, 5, 5, 1, a);
  TVellBox* c = s.Box("c", 0, 0, 5, 5, 1, b);
  // Making a descendant (c) or the object itself the parent would form a cycle, so the change is
  // ignored. A name that resolves to no object also leaves the parent as it was.
  SetProp(*a, PR_PARENT, TPropValue::OfStr("c"));  // a cycle: ignored
  EXPECT_EQ(a->Parent(), s.list.CurrentBase());
  SetProp(*a, PR_PARENT, TPropValue::OfStr("a"));
  EXPECT_EQ(a->Parent(), s.list.CurrentBase());
  SetProp(*c, PR_PARENT, TPropValue::OfStr("nobody"));
  EXPECT_EQ(c->Parent(), b);
  // Bases keep their place and name.
  SetProp(*s.list.CurrentBase(), PR_PARENT, TPropValue::OfStr("a"));
  SetProp(*s.list.CurrentBase(), PR_NAME, TPropValue::OfStr("x"));
  EXPECT_EQ(s.list.CurrentBase()->Parent(), nullptr);
  EXPECT_EQ(s.list.CurrentBase()->Name(), "\x01" "BASE0");
}

// After switching to base 1, a box on base 0 reports its parent as the other-base name. Setting
// the empty name now attaches the box to base 1, the base being shown.
TEST(Parents, ParentReadsAfterABaseSwitch) {
  Scene s;
  TVellBox* a = s.Box("a", 0, 0, 5, 5, 1);
  TVellBox* b = s.Box("b", 0, 0, 5, 5, 1, a);
  EXPECT_EQ(GetProp(*a, PR_PARENT).Str, "");
  EXPECT_EQ(GetProp(*b, PR_PARENT).Str, "a");
  s.list.SetCurrentIndex(1);
  EXPECT_EQ(GetProp(*a, PR_PARENT).Str, "\x01");
  SetProp(*b, PR_PARENT, TPropValue::OfStr(""));  // the base now shown
  EXPECT_EQ(b->Parent(), s.list.BaseAt(1));
  EXPECT_EQ(GetProp(*b, PR_PARENT).Str, "");
}

TEST(ZOrder, PriorityNameAndSystemNames) {
  Scene s;
  TVellBox* x = s.Box("x", 0, 0, 4, 4, 0x0000FF);
  TVellBox* y = s.Box("y", 0, 0, 4, 4, 0x00FF00);
  TVellBox* a = s.Box("a", 0, 0, 4, 4, 0xFF0000);
  // Lists the current base's children in draw order. Later children are painted over earlier ones.
  auto order = [&] {
    std::string o;
    for (TVellControl* c : s.list.CurrentBase()->Children()) o += c->Name() + ",";
    return o;
  };
  EXPECT_EQ(order(), "a,x,y,");  // equal priorities in name order
  // Equal priorities sort by name, so y is drawn last and its colour shows at the shared pixel.
  EXPECT_EQ(s.Pixel(1, 1), Rgb(0x00FF00));
  SetProp(*x, PR_PRIORITY, TPropValue::OfInt(5));  // re-sorted at once
  EXPECT_EQ(order(), "a,y,x,");
  EXPECT_EQ(s.Pixel(1, 1), Rgb(0x0000FF));
  // A name of two 0x01 bytes sorts after every ordinary child and is drawn on top. A single
  // leading 0x01 sorts first even with priority 1000.
  SetProp(*a, PR_NAME, TPropValue::OfStr(std::string("\x01\x01", 2)));
  EXPECT_EQ(s.Pixel(1, 1), Rgb(0xFF0000));  // above all
  SetProp(*y, PR_NAME, TPropValue::OfStr("\x01sys"));
  SetProp(*y, PR_PRIORITY, TPropValue::OfInt(1000));
  EXPECT_EQ(order().substr(0, 5), "\x01sys,");  // below every ordinary name
}

TEST(Painting, ColoursAlphaAdditiveAndBorders) {
  Scene s;
  SetProp(*s.list.CurrentBase(), PR_COLOR, TPropValue::OfInt(0x000000));
  TVellBox* b = s.Box("b", 2, 2, 10, 10, 0xFF0000);
  // The box colour 0xFF0000 reads back as pixel 0x0000FF, because colour values and surface pixels
  // order the red and blue bytes oppositely.
  EXPECT_EQ(s.Pixel(5, 5), 0x0000FFu);
  EXPECT_EQ(s.Pixel(1, 1), 0u);
  // Over the black base, an additive alpha of 300 gives blue 255 × 44 / 256 = 43.
  SetProp(*b, PR_ALPHA, TPropValue::OfInt(300));  // additive, blue scaled by 44/256
  EXPECT_EQ(s.Pixel(5, 5), uint32_t(255 * 44 / 256));
  SetProp(*b, PR_ALPHA, TPropValue::OfInt(512));
  EXPECT_EQ(s.Pixel(5, 5), 0u);
  SetProp(*b, PR_ALPHA, TPropValue::OfInt(128));
  uint32_t half = s.Pixel(5, 5);
  EXPECT_NEAR(int(half & 0xFF), 128, 2);
  SetProp(*b, PR_ALPHA, TPropValue::OfInt(255));
  SetProp(*b, PR_BORDERWIDTH, TPropValue::OfInt(2));
  SetProp(*b, PR_BORDERCOLOR, TPropValue::OfInt(0x00FF00));
  // A 2-pixel border covers the box's outer ring of 2..3 and 10..11. (2,2) and (3,11) are green,
  // while (4,4) is the interior.
  EXPECT_EQ(s.Pixel(2, 2), 0x00FF00u);
  EXPECT_EQ(s.Pixel(3, 11), 0x00FF00u);
  EXPECT_EQ(s.Pixel(4, 4), 0x0000FFu);
  SetProp(*b, PR_VISIBLE, TPropValue::OfBool(false));
  EXPECT_EQ(s.Pixel(5, 5), 0u);
}

TEST(Painting, OnlyDirtyRectanglesAreDrawn) {
  Scene s(200, 100);
  TVellBox* a = s.Box("a", 0, 0, 10, 10, 0xFF);
  s.Box("b", 150, 50, 10, 10, 0xFF00);
  // The first paint empties the dirty lists, so the next change is tracked on its own.
  s.Pixel(0, 0);  // first full paint, lists emptied
  // Paint a mark the base would not repaint unless told.
  s.list.Surface().SetPixel(155, 55, 0x123456);
  SetProp(*a, PR_LEFT, TPropValue::OfInt(20));
  const auto& dirty = s.list.CurrentBase()->Dirty().Items();
  ASSERT_EQ(dirty.size(), 1u);
  // Moving a from left 0 to left 20 yields one dirty rectangle: the union of its old (0..10) and
  // new (20..30) spans. Only that rectangle is repainted, so the mark inside b survives.
  EXPECT_EQ(dirty[0], (TRect{0, 0, 30, 10}));
  EXPECT_EQ(s.Pixel(155, 55), 0x123456u);
  EXPECT_EQ(s.Pixel(25, 5), 0xFF0000u);
  EXPECT_EQ(s.Pixel(5, 5), 0u);
}

TEST(Clip, ClipRectangleLimitsDrawingNotHitTesting) {
  Scene s;
  TVellBox* p = s.Box("p", 0, 0, 40, 40, 0x0000FF);
  TVellBox* c = s.Box("c", 0, 0, 40, 40, 0x00FF00, p);
  EXPECT_EQ(s.Pixel(30, 30), 0x00FF00u);  // ClipWidth 0: not clipped
  // The clip rectangle on p, from 5 to 15 on both axes, limits what p and its child draw. Hit
  // testing still finds c at (30,30). A clip width of 0 turns clipping off.
  SetProp(*p, PR_CLIPLEFT, TPropValue::OfInt(5));
  SetProp(*p, PR_CLIPTOP, TPropValue::OfInt(5));
  SetProp(*p, PR_CLIPWIDTH, TPropValue::OfInt(10));
  SetProp(*p, PR_CLIPHEIGHT, TPropValue::OfInt(10));
  EXPECT_EQ(s.Pixel(30, 30), 0u);         // outside the clip nothing of p or c
  EXPECT_EQ(s.Pixel(7, 7), 0x00FF00u);
  EXPECT_EQ(s.list.CurrentBase()->HitTest(30, 30, kAcceptHover), c);
  SetProp(*p, PR_CLIPWIDTH, TPropValue::OfInt(0));
  EXPECT_EQ(s.Pixel(30, 30), 0x00FF00u);
}

TEST(Deletion, DeferredFreeAndEvents) {
  Scene s;
  TVellBox* a = s.Box("a", 0, 0, 10, 10, 0xFF);
  a->Events[TVellControl::evMouseMove] = "x.vsb";
  s.list.Events().Post(a, "idle.vsb", {}, PR_ONIDLE);
  s.list.Events().Post(a, "run.vsb", {}, PR_ONLBTNUP);
  // Marks the second event as already running, so deletion treats it differently from the
  // unstarted first one.
  s.list.Events().Item(1).CallLevel = 3;  // already running
  EXPECT_EQ(s.Pixel(5, 5), 0xFF0000u);
  // Deletion removes the name and the drawing at once and drops the unstarted event. The registry
  // count falls only on the next tick, when the object is freed. The running event stays in the
  // queue with a null sender.
  a->Delete();
  EXPECT_EQ(s.list.FindObject("a"), nullptr);
  EXPECT_EQ(s.Pixel(5, 5), 0u);  // vanishes at once
  EXPECT_EQ(s.list.Events().Count(), 1);  // its unstarted event is dropped
  EXPECT_EQ(s.list.RegistryCount(), 1);
  s.Tick();
  EXPECT_EQ(s.list.RegistryCount(), 0);
  // The started event keeps running without its sender.
  ASSERT_EQ(s.list.Events().Count(), 1);
  EXPECT_EQ(s.list.Events().Item(0).Sender, nullptr);
  // Deleting a parent frees its children with it.
  TVellBox* p = s.Box("p", 0, 0, 10, 10, 1);
  TVellBox* q = s.Box("q", 0, 0, 10, 10, 1, p);
  s.Box("r", 0, 0, 10, 10, 1, q);
  // Deleting the child after its parent must not free it twice; one tick frees all three boxes.
  p->Delete();
  q->Delete();  // pending too, and freed with its parent first
  s.Tick();
  EXPECT_EQ(s.list.RegistryCount(), 0);
}

// A film of a few frames that moves the control one pixel per frame.
class TStepFilm : public IMotionFilm {
 public:
  TStepFilm(TVellControl& c, int32_t frames) : c_(&c), frames_(frames) {}
  void Attach(TVellControl& c) override { c_ = &c; }
  int32_t FrameCount() override { return frames_; }
  int32_t LoopStart() override { return 0; }
  bool HasPath() override { return true; }
  void SetOrigin(int32_t x, int32_t y) override { ox_ = x; oy_ = y; }
  void SetBasePriority(int32_t) override {}
  // Each frame f moves the control to the origin plus f pixels in x. The last of three frames (f =
  // 2) leaves MotionX at 2.
  void ShowFrame(int32_t f) override { c_->SetMotionPos(ox_ + f, oy_); }

 private:
  TVellControl* c_;
  int32_t frames_;
  int32_t ox_ = 0, oy_ = 0;
};

TEST(Motion, AutoScrapAndPlayEnd) {
  // The factory gives every source a three-frame TStepFilm, whatever the case of the extension.
  SetMotionFilmFactory([](TVellControl& c, const std::string&) { return std::make_unique<TStepFilm>(c, 3); });
  Scene s;
  TVellBox* keep = s.Box("keep", 0, 0, 4, 4, 1);
  SetProp(*keep, PR_ONPLAYEND, TPropValue::OfStr("end.vsb"));
  SetProp(*keep, PR_SOURCE, TPropValue::OfStr("m.VMQ"));
  TVellBox* gone = s.Box("gone", 0, 0, 4, 4, 1);
  SetProp(*gone, PR_AUTOSCRAP, TPropValue::OfBool(true));
  SetProp(*gone, PR_SOURCE, TPropValue::OfStr("m.vmq"));
  ASSERT_NE(keep->Motion(), nullptr);
  EXPECT_TRUE(GetProp(*keep, PR_PLAYING).AsBool());
  int ends = 0;
  // Over 12 ticks the film on keep plays through once and posts exactly one PR_ONPLAYEND. The box
  // marked with PR_AUTOSCRAP removes itself when its film ends, which leaves one registered
  // object.
  for (int i = 0; i < 12; ++i) {
    s.Tick();
    for (int32_t k = 0; k < s.list.Events().Count(); ++k)
      if (s.list.Events().Item(k).EventId == PR_ONPLAYEND) ++ends;
    s.list.Events().Clear();
  }
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(s.list.FindObject("gone"), nullptr);
  EXPECT_EQ(s.list.RegistryCount(), 1);
  EXPECT_FALSE(GetProp(*keep, PR_PLAYING).AsBool());
  EXPECT_EQ(keep->MotionX, 2);
  SetMotionFilmFactory(nullptr);
}

TEST(Afterimages, MovingBoxLeavesFadingCopies) {
  Scene s;
  TVellBox* b = s.Box("b", 0, 0, 4, 4, 0xFF);
  // Moving the box every tick with these blur settings spawns copies, and each copy counts in the
  // registry. Subtracting one for the box gives the number of copies alive.
  SetProp(*b, PR_BLURSPAN, TPropValue::OfInt(50));
  SetProp(*b, PR_BLURDELAY, TPropValue::OfInt(500));
  int most = 0;
  for (int i = 0; i < 20; ++i) {
    SetProp(*b, PR_LEFT, TPropValue::OfInt(i));
    s.Tick();
    most = std::max(most, s.list.RegistryCount() - 1);
  }
  EXPECT_GE(most, 5);
  // Copies sort below their source and are not saved.
  EXPECT_EQ(s.list.CurrentBase()->Children().back(), b);
  // Sixty more ticks let every copy fade out, leaving only the box.
  for (int i = 0; i < 60; ++i) s.Tick();
  EXPECT_EQ(s.list.RegistryCount(), 1);
}

TEST(Cabinets, ObjectsInsideAreFrozen) {
  Scene s;
  TVellObject* cab = CreateByKind(&s.list, LT_CABINET);
  SetProp(*cab, PR_NAME, TPropValue::OfStr("cab"));
  TVellBox* b = s.Box("b", 0, 0, 4, 4, 0xFF);
  // The box's idle handler is posted once per tick while the box sits on the base.
  SetProp(*b, PR_ONIDLE, TPropValue::OfStr("idle.vsb"));
  s.Tick();
  EXPECT_EQ(s.list.Events().Count(), 1);
  s.list.Events().Clear();
  // Once inside the cabinet, the box posts no events. The cabinet's PR_VISIBLE reads false, even
  // after it is set to true.
  SetProp(*b, PR_PARENT, TPropValue::OfStr("cab"));
  EXPECT_TRUE(b->InCabinet());
  s.Tick();
  EXPECT_EQ(s.list.Events().Count(), 0);
  EXPECT_FALSE(GetProp(*cab, PR_VISIBLE).AsBool());
  SetProp(*cab, PR_VISIBLE, TPropValue::OfBool(true));
  EXPECT_FALSE(GetProp(*cab, PR_VISIBLE).AsBool());
}

}  // namespace
}  // namespace vell

namespace vell {
namespace {

TEST(Naming, AutomaticNamesReuseTheLowestFreeNumber) {
  TVellBaseList l;
  std::vector<TVellObject*> objs;
  for (int i = 0; i < 6; ++i) objs.push_back(CreateByKind(&l, LT_BOX));
  EXPECT_EQ(objs[5]->Name(), "object5");
  // Renaming object2 and deleting object4 free those numbers. New objects take the lowest free
  // number first, 2 and then 4, before the next unused one, 6.
  SetProp(*objs[2], PR_NAME, TPropValue::OfStr("renamed"));
  objs[4]->Delete();
  EXPECT_EQ(CreateByKind(&l, LT_BOX)->Name(), "object2");
  EXPECT_EQ(CreateByKind(&l, LT_BOX)->Name(), "object4");
  EXPECT_EQ(CreateByKind(&l, LT_BOX)->Name(), "object6");
  // Names that only look like automatic ones do not count.
  SetProp(*objs[0], PR_NAME, TPropValue::OfStr("object07"));
  EXPECT_EQ(CreateByKind(&l, LT_BOX)->Name(), "object0");
  l.Reset();
  EXPECT_EQ(CreateByKind(&l, LT_BOX)->Name(), "object0");
}

}  // namespace
}  // namespace vell

namespace vell {
namespace {

TEST(Geometry, AnchorsOffsetsAndParents) {
  test::Scene s(100, 100);
  TVellBox* p = s.Box("p", 50, 40, 20, 20, 0xFF);
  // The absolute corner is the anchor minus the offset: 50 − 10 = 40 and 40 − 5 = 35. The child
  // sits at 40 + 3 = 43 and 35 + 4 = 39.
  SetProp(*p, PR_OFFSETX, TPropValue::OfInt(10));  // Left places the anchor, not the corner
  SetProp(*p, PR_OFFSETY, TPropValue::OfInt(5));
  EXPECT_EQ(p->AbsLeft(), 40);
  EXPECT_EQ(p->AbsTop(), 35);
  TVellBox* c = s.Box("c", 3, 4, 2, 2, 0xFF00, p);
  EXPECT_EQ(c->AbsLeft(), 43);
  EXPECT_EQ(c->AbsTop(), 39);
  // PLUSX moves p's drawn position by 7, and the child follows it to 43 + 7 = 50.
  SetProp(*p, PR_PLUSX, TPropValue::OfInt(7));
  EXPECT_EQ(c->AbsLeft(), 50);  // children follow their parent's drawn position
  EXPECT_EQ(s.Pixel(50, 39), 0x00FF00u);
  EXPECT_EQ(s.Pixel(43, 39), 0u);
  // Absurd positions saturate.
  SetProp(*p, PR_LEFT, TPropValue::OfInt(INT32_MIN));
  SetProp(*c, PR_LEFT, TPropValue::OfInt(INT32_MIN));
  EXPECT_LT(c->AbsLeft(), -1000000);
  EXPECT_EQ(s.Pixel(50, 39), 0u);
}

}  // namespace
}  // namespace vell
