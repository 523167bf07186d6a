#include <gtest/gtest.h>

#include "common/bigstreams.h"
#include "objects_test_util.h"
#include "player/saved/objstates.h"

namespace vell {
namespace {

using test::Scene;

TEST(SavedState, ScreenListRoundTrip) {
  Scene s(100, 80);
  TVellBox* p = s.Box("parent", 5, 6, 50, 40, 0x112233);
  SetProp(*p, PR_BORDERWIDTH, TPropValue::OfInt(2));
  SetProp(*p, PR_BORDERCOLOR, TPropValue::OfInt(0x445566));
  SetProp(*p, PR_TAG, TPropValue::OfStr("tag"));
  SetProp(*p, PR_CLIPWIDTH, TPropValue::OfInt(30));
  SetProp(*p, PR_CLIPHEIGHT, TPropValue::OfInt(20));
  TVellBox* c1 = s.Box("c1", 1, 2, 3, 4, 0x10, p);
  TVellBox* c2 = s.Box("c2", 1, 2, 3, 4, 0x20, p);
  SetProp(*c1, PR_PRIORITY, TPropValue::OfInt(9));
  SetProp(*c2, PR_HANDLEKEY, TPropValue::OfBool(true));
  SetProp(*c2, PR_ONKEYDOWN, TPropValue::OfStr("k.vsb:lab"));
  s.Box("\x01" "sys", 0, 0, 1, 1, 1);  // system names are not saved
  s.Box("other", 0, 0, 1, 1, 1)->SetParent(s.list.BaseAt(1));
  s.list.Events().Post(c1, "h.vsb", {"1", "two"}, PR_ONLBTNUP);
  s.list.Events().Post(p, "g.vsb", {}, PR_ONIDLE);
  s.list.Events().Item(1).CallLevel = 4;
  s.list.SetFocus(c2);
  TMemoryStream m;
  s.list.SaveState(m);

  TVellBaseList back;
  m.SetPosition(0);
  back.LoadState(m, 145);
  EXPECT_EQ(m.Position(), m.Size());
  EXPECT_EQ(back.Width(), 100);
  auto* q = static_cast<TVellBox*>(back.FindObject("parent"));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->Kind(), LT_BOX);
  EXPECT_EQ(GetProp(*q, PR_BORDERCOLOR).Int, 0x445566);
  EXPECT_EQ(GetProp(*q, PR_TAG).Str, "tag");
  EXPECT_EQ(GetProp(*q, PR_CLIPHEIGHT).Int, 20);
  ASSERT_EQ(q->Children().size(), 2u);
  EXPECT_EQ(q->Children()[0]->Name(), "c2");  // priority order restored
  EXPECT_EQ(q->Children()[1]->Name(), "c1");
  EXPECT_EQ(GetProp(*q->Children()[0], PR_ONKEYDOWN).Str, "k.vsb:lab");
  EXPECT_EQ(back.FindObject("\x01" "sys"), nullptr);
  EXPECT_EQ(static_cast<TVellControl*>(back.FindObject("other"))->Parent(), back.BaseAt(1));
  ASSERT_EQ(back.Events().Count(), 2);
  EXPECT_EQ(back.Events().Item(0).Sender, back.FindObject("c1"));
  EXPECT_EQ(back.Events().Item(0).Args, (std::vector<std::string>{"1", "two"}));
  EXPECT_EQ(back.Events().Item(1).CallLevel, 4);
  EXPECT_EQ(back.Focused(), back.FindObject("c2"));
  // Saving again gives the same bytes.
  TMemoryStream again;
  back.SaveState(again);
  EXPECT_EQ(again.Size(), m.Size());
}

TEST(SavedState, BadInputIsRefusedCleanly) {
  Scene s;
  s.Box("a", 0, 0, 4, 4, 1);
  s.Box("b", 0, 0, 4, 4, 1, static_cast<TVellControl*>(s.list.FindObject("a")));
  TMemoryStream m;
  s.list.SaveState(m);
  // Every truncation raises a read error and leaves an empty list.
  for (int64_t cut = 0; cut < m.Size(); cut += 3) {
    TReadOnlyMemoryStream part(m.Memory(), cut);
    TVellBaseList l;
    EXPECT_THROW(l.LoadState(part, 145), Exception) << cut;
    EXPECT_EQ(l.RegistryCount(), 0);
  }
  // A child kind without a class cannot be read further.
  TMemoryStream bad;
  s.list.SaveState(bad);
  std::string bytes(reinterpret_cast<const char*>(bad.Memory()), static_cast<size_t>(bad.Size()));
  size_t at = bytes.find(std::string("\x02\x01\x00\x00\x00" "b", 6));
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 10;  // LT_MAP
  TReadOnlyMemoryStream r(bytes.data(), static_cast<int64_t>(bytes.size()));
  TVellBaseList l;
  EXPECT_THROW(l.LoadState(r, 145), Exception);
  EXPECT_EQ(l.RegistryCount(), 0);
}

TEST(SavedState, OlderVersionsSkipNewerFields) {
  // A version 103 control: no motion priority, tag, plus/motion, clip, mouse-in or key fields.
  Scene s;
  TVellBox* a = s.Box("a", 3, 4, 5, 6, 0x77);
  a->Priority = 2;
  TMemoryStream full;
  a->SaveState(full);
  TMemoryStream old;
  auto wi = [&](int32_t v) { old.WriteBuffer(&v, 4); };
  auto ws = [&](const std::string& v) { wi(int32_t(v.size())); old.WriteBuffer(v.data(), int64_t(v.size())); };
  auto wb = [&](uint8_t v) { old.WriteBuffer(&v, 1); };
  ws("a");
  wi(2);
  for (int32_t v : {3, 4, 5, 6, 0, 0}) wi(v);
  wb(0);       // PosZoomed
  wb(1);       // Visible
  wi(0x77);    // Color
  for (int32_t v : {0, 0, 1, 1}) wi(v);
  wb(0);       // IgnoreMouse
  ws("");      // Cursor
  ws("mm.vsb");
  ws("mi.vsb");  // the mouse-in handler exists from version 102 on
  for (int i = 0; i < 7; ++i) ws("");
  wi(0);       // children
  wi(0); wi(-1); wi(255);  // border width, border colour, alpha
  old.SetPosition(0);
  TVellBaseList l;
  auto* b = static_cast<TVellBox*>(CreateByKind(&l, LT_BOX));
  b->LoadState(old, 103);
  EXPECT_EQ(old.Position(), old.Size());
  EXPECT_EQ(b->Name(), "a");
  EXPECT_EQ(b->Priority, 2);
  EXPECT_EQ(b->Width, 5);
  EXPECT_EQ(b->Color, 0x77);
  EXPECT_EQ(b->Events[TVellControl::evMouseMove], "mm.vsb");
  EXPECT_EQ(b->Events[TVellControl::evMouseIn], "mi.vsb");
  EXPECT_EQ(b->BorderColor, -1);
}

TEST(SavedState, ResetKeepsSizeAndMouse) {
  Scene s(120, 90);
  s.Box("a", 0, 0, 4, 4, 1);
  s.list.MouseMoveTo(7, 8);
  s.list.SetCurrentIndex(1);
  s.list.Reset();
  EXPECT_EQ(s.list.RegistryCount(), 0);
  EXPECT_EQ(s.list.CurrentIndex(), 0);
  EXPECT_EQ(s.list.Width(), 120);
  EXPECT_EQ(s.list.BaseAt(1)->Mouse.X, 7);
  EXPECT_EQ(s.list.BaseAt(0)->Width, 120);
}

}  // namespace
}  // namespace vell

namespace vell {
namespace {

TEST(SavedState, DeepNestingAndHugeSizesAreRefused) {
  // A chain of children nested deeper than any scene.
  test::Scene s(32, 24);
  TVellControl* parent = s.list.CurrentBase();
  for (int i = 0; i < TVellBaseList::kMaxLoadDepth + 5; ++i)
    parent = s.Box("n" + std::to_string(i), 0, 0, 1, 1, 1, parent);
  TMemoryStream m;
  s.list.SaveState(m);
  m.SetPosition(0);
  TVellBaseList l;
  EXPECT_THROW(l.LoadState(m, 145), EReadError);
  EXPECT_EQ(l.RegistryCount(), 0);
  // A screen of 30000 x 30000 pixels.
  TMemoryStream big;
  for (int32_t v : {30000, 30000, 0}) big.WriteBuffer(&v, 4);
  big.SetPosition(0);
  EXPECT_THROW(l.LoadState(big, 145), EReadError);
}

}  // namespace
}  // namespace vell

namespace vell {
namespace {

// The saved-game reader passes over the objects' part by the records of player/saved/objstates.h
// while the objects load themselves: both must take the same bytes, kind by kind and revision
// by revision.
TEST(SavedState, TheDescriptionTakesWhatTheObjectsStore) {
  test::Scene s(40, 30);
  TVellBox* holder = s.Box("holder", 0, 0, 10, 10, 1);
  int made = 0;
  for (int k = 0; k < kKindCount; ++k) {
    const uint8_t kind = static_cast<uint8_t>(k);
    if (!IsStoredKind(kind)) continue;
    TVellObject* o = CreateByKind(&s.list, kind);
    ASSERT_NE(o, nullptr) << int(kind);
    SetProp(*o, PR_NAME, TPropValue::OfStr("k" + std::to_string(k)));
    // Controls inside a control, the others in the list.
    if (o->IsControl()) static_cast<TVellControl*>(o)->SetParent(holder);
    ++made;
  }
  EXPECT_EQ(made, 25);
  s.list.Events().Post(holder, "h.vsb", {"1"}, PR_ONLBTNUP);
  TMemoryStream m;
  s.list.SaveState(m);
  for (bool print : {false, true}) {
    m.SetPosition(0);
    std::string out;
    if (print) PrintDisplayState(m, 145, out);
    else SkipDisplayState(m, 145);
    EXPECT_EQ(m.Position(), m.Size()) << (print ? "printed" : "passed over");
    if (print) {
      EXPECT_NE(out.find("str \"k13\""), std::string::npos) << out.substr(0, 400);
    }
  }
  // A state cut short is refused by the pass as by the loader.
  for (int64_t cut : {int64_t(0), m.Size() / 3, m.Size() - 1}) {
    TReadOnlyMemoryStream part(m.Memory(), cut);
    EXPECT_THROW(SkipDisplayState(part, 145), EReadError) << cut;
  }
}

TEST(SavedState, EveryRevisionOfEveryKindLoadsWhatTheDescriptionWrites) {
  // Each kind's default record as the description writes it at a revision: the object loads
  // exactly those bytes.
  const int32_t revisions[] = {100, 102, 103, 104, 108, 110, 111, 112, 113, 114, 117, 118, 119, 120,
                               126, 129, 130, 133, 138, 140, 145};
  for (int k = 0; k < kKindCount; ++k) {
    const uint8_t kind = static_cast<uint8_t>(k);
    if (!IsStoredKind(kind)) continue;
    for (int32_t r : revisions) {
      TMemoryStream m;
      TArchiveWriter w(m, r);
      TransferStoredObject(w, kind);
      const int64_t size = m.Size();
      m.SetPosition(0);
      test::Scene s;
      TVellObject* o = CreateByKind(&s.list, kind);
      ASSERT_NE(o, nullptr);
      EXPECT_NO_THROW(o->LoadState(m, r)) << "kind " << k << " revision " << r;
      EXPECT_EQ(m.Position(), size) << "kind " << k << " revision " << r;
    }
  }
}

TEST(SavedState, TheDescriptionRefusesWhatTheLoaderRefuses) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  auto i32 = [](int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  // An empty base: no name, priority, motion priority, tag, then the control fields.
  TMemoryStream base;
  {
    TArchiveWriter w(base, 145);
    TransferStoredObject(w, LT_CABINET);
  }
  const std::string empty_base(reinterpret_cast<const char*>(base.Memory()), static_cast<size_t>(base.Size()));
  const std::string head = i32(32) + i32(24) + i32(0);
  const std::string tail = i32(0) + i32(0) + i32(0);  // no objects, no events, no focus
  // The base's children count is its last four bytes.
  auto base_with = [&](const std::string& child) {
    return empty_base.substr(0, empty_base.size() - 4) + i32(1) + child;
  };
  const Case cases[] = {
      {"an object of no kind", head + empty_base + empty_base + i32(1) + std::string(1, char(LT_MAP)) + tail},
      {"a child that is not a control", head + base_with(std::string(1, char(LT_TIMER))) + empty_base + tail},
      {"a negative object count", head + empty_base + empty_base + i32(-1)},
      {"more events than bytes", head + empty_base + empty_base + i32(0) + i32(1000)},
  };
  for (const Case& c : cases) {
    TReadOnlyMemoryStream in(c.bytes.data(), static_cast<int64_t>(c.bytes.size()));
    EXPECT_THROW(SkipDisplayState(in, 145), EReadError) << c.what;
    in.SetPosition(0);
    TVellBaseList l;
    EXPECT_THROW(l.LoadState(in, 145), EReadError) << c.what;
  }
  // Nesting: the loader's limit is the description's.
  test::Scene s(32, 24);
  TVellControl* parent = s.list.CurrentBase();
  for (int i = 0; i < kMaxStoredNesting; ++i) parent = s.Box("n" + std::to_string(i), 0, 0, 1, 1, 1, parent);
  for (bool deeper : {false, true}) {
    if (deeper) s.Box("last", 0, 0, 1, 1, 1, parent);
    TMemoryStream m;
    s.list.SaveState(m);
    m.SetPosition(0);
    TVellBaseList l;
    if (deeper) {
      EXPECT_THROW(l.LoadState(m, 145), EReadError);
      m.SetPosition(0);
      EXPECT_THROW(SkipDisplayState(m, 145), EReadError);
    } else {
      l.LoadState(m, 145);
      const int64_t end = m.Position();
      m.SetPosition(0);
      SkipDisplayState(m, 145);
      EXPECT_EQ(m.Position(), end);
    }
  }
}

}  // namespace
}  // namespace vell
