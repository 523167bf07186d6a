/*
 * Exercises the shared containers: a bounds-checked int list, a long-double list sort, a splitter
 * of separated text, a clip-rectangle list that merges near neighbours, an owning object list, the
 * memory stream's string writer and the TRkRandom generator with its shuffle. Each test builds
 * fresh objects and checks values, counts, flags and exception messages.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "common/header.h"
#include "common/rands.h"

namespace vell {
namespace {

TEST(IntList, GetSetErrors) {
  TIntList l;
  EXPECT_THROW(
      {
        try {
          l.Get(0);
        } catch (const Exception& e) {
          // The inner catch checks the message and then rethrows, so EXPECT_THROW still sees the
          // Exception type.
          EXPECT_STREQ(e.what(), "Error:TIntList.GetInt");
          throw;
        }
      },
      Exception);
  l.Set(3, 7);  // grows with zeros
  ASSERT_EQ(l.Count(), 4);
  EXPECT_EQ(l.Get(0), 0);
  EXPECT_EQ(l.Get(3), 7);
  EXPECT_EQ(l.IndexOf(7), 3);
  EXPECT_EQ(l.IndexOf(8), -1);
  try {
    // A negative index throws instead of growing the list; FAIL runs only if Set returns.
    l.Set(-1, 1);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Error:TIntList.SetInt");
  }
  EXPECT_THROW(l.Get(4), Exception);
  EXPECT_THROW(l.Get(-1), Exception);
}

TEST(ExtendedList, SortBothWaysAndWithNan) {
  TExtendedList l;
  for (Extended v : {3.0L, -1.5L, 2.0L, 3.0L, 0.0L}) l.Add(v);
  l.Sort(false);
  std::vector<Extended> got;
  for (int i = 0; i < l.Count(); ++i) got.push_back(l.Get(i));
  EXPECT_EQ(got, (std::vector<Extended>{-1.5L, 0.0L, 2.0L, 3.0L, 3.0L}));
  l.Sort(true);
  EXPECT_EQ(l.Get(0), 3.0L);
  EXPECT_EQ(l.Get(4), -1.5L);
  // NaN compares equal to everything: the sort must stay in bounds and keep every value.
  TExtendedList n;
  // i % 3 == 0 for i in 0..99 gives 34 NaNs; the other 66 values are 100 - i.
  for (int i = 0; i < 100; ++i) n.Add(i % 3 == 0 ? NAN : static_cast<Extended>(100 - i));
  n.Sort(false);
  int nans = 0;
  for (int i = 0; i < n.Count(); ++i) nans += std::isnan(n.Get(i));
  EXPECT_EQ(nans, 34);
  EXPECT_EQ(n.Count(), 100);
}

TEST(TabStrings, SplitCases) {
  struct Case {
    std::string in;
    std::vector<std::string> out;
  };
  // A trailing separator adds no empty field, a leading or doubled one does, and empty text gives
  // none. A lead byte takes the byte after it, so a 9 there is not a separator.
  const std::vector<Case> cases = {
      {"a\tb\t", {"a", "b"}},
      {"\ta", {"", "a"}},
      {"a\t\tb", {"a", "", "b"}},
      {"", {}},
      {"\x81\x09x\tb", {"\x81\x09x", "b"}},  // trail byte 9 does not split
      {"x\x81", {"x\x81"}},                  // lone lead byte at the end
  };
  for (const auto& c : cases) {
    TTabStrings t;
    // Preset so that the check below shows SetText resets Counter to 0.
    t.Counter = 5;
    t.SetText(c.in);
    EXPECT_EQ(t.Items(), c.out) << c.in;
    EXPECT_EQ(t.Counter, 0);
    // Reading one past the end gives an empty string rather than throwing.
    EXPECT_EQ(t.Get(t.Count()), "");
  }
  TTabStrings comma;
  comma.Separator = ',';
  comma.SetText("1,2");
  EXPECT_EQ(comma.Items(), (std::vector<std::string>{"1", "2"}));
}

TEST(ClipList, MergeRule) {
  struct Case {
    std::vector<TRect> add;
    std::vector<TRect> out;
  };
  // In these cases a horizontal gap of 15 merges two rectangles into their union, while a gap of
  // 21, across or down, keeps them apart. Zero-width rectangles are dropped.
  const std::vector<Case> cases = {
      {{{0, 0, 10, 10}, {25, 0, 35, 10}}, {{0, 0, 35, 10}}},
      {{{0, 0, 10, 10}, {31, 0, 41, 10}}, {{0, 0, 10, 10}, {31, 0, 41, 10}}},
      {{{0, 0, 10, 10}, {2, 2, 5, 5}}, {{0, 0, 10, 10}}},   // inside: nothing changes
      {{{0, 0, 10, 10}, {5, 5, 5, 9}}, {{0, 0, 10, 10}}},   // empty: ignored
      {{{5, 5, 5, 9}}, {}},
      // The union swallows a further rectangle.
      {{{0, 0, 10, 10}, {100, 0, 110, 10}, {25, 0, 85, 10}}, {{0, 0, 110, 10}}},
      {{{0, 0, 10, 10}, {0, 31, 10, 41}}, {{0, 0, 10, 10}, {0, 31, 10, 41}}},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    TClipList c;
    for (auto& r : cases[k].add) c.Add(r);
    EXPECT_EQ(c.Items(), cases[k].out) << "case " << k;
    // Changed turns on only when something was kept; the lone empty rectangle leaves it false.
    EXPECT_EQ(c.Changed, !cases[k].out.empty()) << "case " << k;
  }
  TClipList c;
  c.Add({0, 0, 1, 1});
  c.Changed = false;
  c.Delete(0);
  EXPECT_TRUE(c.Changed);
  EXPECT_EQ(c.Count(), 0);
}

TEST(ObjList, OwnsAndFrees) {
  static int alive = 0;
  struct Obj {
    Obj() { ++alive; }
    ~Obj() { --alive; }
  };
  {
    TObjList<Obj> l;
    for (int i = 0; i < 3; ++i) l.Add(std::make_unique<Obj>());
    // Delete destroys the owned object at once, leaving 2 alive.
    l.Delete(1);
    EXPECT_EQ(alive, 2);
    EXPECT_EQ(l.Count(), 2);
  }
  EXPECT_EQ(alive, 0);
}

TEST(StreamPrimitives, EmptyStringIsFourZeroBytes) {
  TMemoryStream m;
  WriteString(m, "");
  ASSERT_EQ(m.Size(), 4);
  EXPECT_EQ(m.Bytes(), std::vector<uint8_t>(4, 0));
}

TEST(RkRandom, SequenceAndShuffle) {
  // The values fit state = state * 5 + seed, starting from zero: 0, 3, 18, 93.
  TRkRandom r(3);
  EXPECT_EQ(r.Next(), 3);
  EXPECT_EQ(r.Next(), 18);
  EXPECT_EQ(r.Next(), 93);
  TRkRandom wrap(2094731865);
  wrap.Next();
  // The product is formed in uint32_t, so the second draw must wrap modulo 2^32.
  EXPECT_EQ(wrap.Next(), static_cast<int32_t>(2094731865u * 5u + 2094731865u));

  // Seed 0: every draw takes the first remaining index.
  TRkRandom zero(0);
  zero.ShuffleInit(5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(zero.ShuffleDraw(), i);
  // Once all 5 indices are drawn, the pool is empty and ShuffleDraw returns -1.
  EXPECT_EQ(zero.ShuffleDraw(), -1);

  TRkRandom s(12341);
  s.ShuffleInit(4096);
  std::set<int32_t> seen;
  for (int i = 0; i < 4096; ++i) seen.insert(s.ShuffleDraw());
  // The draws are distinct and none exceeds 4095.
  EXPECT_EQ(seen.size(), 4096u);
  EXPECT_EQ(*seen.rbegin(), 4095);
}

}  // namespace
}  // namespace vell
