/*
 * Tests case-folding string helpers and THashCollection. The helpers lower only single-byte ASCII
 * letters and skip the byte that follows a double-byte lead byte. THashCollection keeps named
 * items in list order and finds them by name, ignoring case, through buckets that BucketOf numbers
 * from 0 to 255. The tests check the bucket rule, then lookups after renaming, deleting, moving
 * and clearing, along with duplicate names, a derived item type and 5000 names.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/hash.h"
#include "common/vellbase.h"

namespace vell {
namespace {

TEST(AnsiCase, LowersAsciiOnlyOutsideDoubleByteCharacters) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"ABC.Txt", "abc.txt"},
      {"\x83\x41Z", "\x83\x41z"},      // trail byte 0x41 ('A') stays
      {"\x95\x5CX", "\x95\x5Cx"},      // trail 0x5C
      {"A\x81", "a\x81"},              // lone lead byte at the end
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(AnsiLowerCase(c.in), c.out) << c.in;
}

TEST(AnsiCase, SameTextAndCompare) {
  EXPECT_TRUE(AnsiSameText("Data\\BG.qil", "data\\bg.QIL"));
  EXPECT_FALSE(AnsiSameText("\x83\x41", "\x83\x61"));  // different characters, not a case pair
  EXPECT_FALSE(AnsiSameText("ab", "abc"));
  // Results are -1 or 0 as checked, and a shorter prefix sorts first.
  EXPECT_EQ(AnsiCompareText("ABC", "abd"), -1);
  EXPECT_EQ(AnsiCompareText("abc", "ABC"), 0);
  EXPECT_EQ(AnsiCompareText("ab", "ABC"), -1);
}

TEST(HashCollection, BucketRule) {
  EXPECT_EQ(THashCollection::BucketOf(""), 0);
  // A one-byte name gives only its length times 16, so lower and upper case agree.
  EXPECT_EQ(THashCollection::BucketOf("A"), 16);
  EXPECT_EQ(THashCollection::BucketOf("a"), 16);
  // b[L-2] of a two-byte name is its first byte.
  EXPECT_EQ(THashCollection::BucketOf("ab"), (2 * 16 + 'a' + 'a') & 255);
  // The expected values follow (L * 16 + b[L-2] + b[0]) & 255 with ASCII letters lowered, giving
  // 48 + 'y' + 'x' for "xyz".
  EXPECT_EQ(THashCollection::BucketOf("xyz"), (3 * 16 + 'y' + 'x') & 255);
  EXPECT_EQ(THashCollection::BucketOf("AB"), THashCollection::BucketOf("ab"));
  // b[L-2] is a trail byte 0x41: not lowered.
  EXPECT_EQ(THashCollection::BucketOf("\x83\x41x"), (3 * 16 + 0x41 + 0x83) & 255);
  // b[L-2] is a lead byte.
  EXPECT_EQ(THashCollection::BucketOf("Q\x83\x41"), (3 * 16 + 0x83 + 'q') & 255);
}

TEST(HashCollection, FindRenameDelete) {
  THashCollection c;
  c.AddNamed("ab");
  c.AddNamed("ac");  // same bucket as "ab": they chain
  c.AddNamed("A");
  // Both names have length 2 and 'a' at b[0] and b[L-2], so the last letter never enters the
  // bucket.
  EXPECT_EQ(c.Item(0)->Bucket(), c.Item(1)->Bucket());
  EXPECT_EQ(c.FindByName("AB"), 0);
  EXPECT_EQ(c.FindByName("AC"), 1);
  EXPECT_EQ(c.FindByName("a"), 2);
  EXPECT_EQ(c.FindByName("abc"), -1);

  c.Item(0)->SetName("AB");  // case-only change re-links
  EXPECT_EQ(c.Item(0)->Name(), "AB");
  EXPECT_EQ(c.FindByName("ab"), 0);
  // The new name lands in another bucket, and the old name is no longer found.
  c.Item(0)->SetName("xyz");
  EXPECT_EQ(c.FindByName("ab"), -1);
  EXPECT_EQ(c.FindByName("XYZ"), 0);

  // Deleting renumbers Index on the items after it, and their lookups follow.
  c.Delete(0);
  ASSERT_EQ(c.Count(), 2);
  EXPECT_EQ(c.Item(0)->Index(), 0);
  EXPECT_EQ(c.Item(1)->Index(), 1);
  EXPECT_EQ(c.FindByName("ac"), 0);
  EXPECT_EQ(c.FindByName("a"), 1);
  EXPECT_EQ(c.FindByName("xyz"), -1);
}

TEST(HashCollection, ChainOrderAndMove) {
  THashCollection c;
  // Duplicate names: find-by-name returns the most recently linked one (chain head).
  c.AddNamed("dup");
  c.AddNamed("DUP");
  EXPECT_EQ(c.FindByName("dup"), 1);
  c.AddNamed("z");
  // Item 2 moves to the front, so the newer "DUP" item shifts from 1 to 2 and is still the one
  // found.
  c.Move(2, 0);
  EXPECT_EQ(c.Item(0)->Name(), "z");
  for (int i = 0; i < c.Count(); ++i) EXPECT_EQ(c.Item(i)->Index(), i);
  EXPECT_EQ(c.FindByName("z"), 0);
  EXPECT_EQ(c.FindByName("dup"), 2);
}

struct TNamed : THashCollectionItem {
  int value = 0;
  // Copies the base fields, then copies value only when the source is also a TNamed.
  void Assign(const THashCollectionItem& src) override {
    THashCollectionItem::Assign(src);
    if (auto* n = dynamic_cast<const TNamed*>(&src)) value = n->value;
  }
};

TEST(HashCollection, DerivedCollectionAndManyNames) {
  THashCollectionOf<TNamed> c;
  for (int i = 0; i < 5000; ++i) c.AddNamed(Format("Var%05d", i))->value = i;
  for (int i = 0; i < 5000; i += 97) {
    TNamed* p = c.Find(Format("VAR%05d", i));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->value, i);
  }
  TNamed copy;
  copy.Assign(*c.Item(3));
  EXPECT_EQ(copy.Name(), "Var00003");
  EXPECT_EQ(copy.value, 3);
  c.Clear();
  EXPECT_EQ(c.Count(), 0);
  EXPECT_EQ(c.FindByName("var00003"), -1);
}

}  // namespace
}  // namespace vell
