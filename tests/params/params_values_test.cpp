// Values, conversions, the collection's lookup and scopes, save formats and the variable stack.
#include <gtest/gtest.h>

#include <functional>

#include "common/bigstreams.h"
#include "common/header.h"
#include "common/vellbase.h"
#include "player/params/params.h"

namespace vell {
namespace {

// Runs f and returns the Exception's message, or "(no error)" when nothing is thrown. Tests
// compare messages from operations that must fail and confirm ones that must not.
std::string Msg(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

// ---- conversions ----

TEST(ParamConvert, FloatText) {
  // Worked cases: up to 15 significant digits with trailing zeros dropped, so 2/3 rounds to
  // ...667. 0.0001 stays plain but 0.00001 switches to "1E-5". The 15-digit 123456789012345 stays
  // plain but 1e15 becomes "1E15". The exponent has no plus sign and no leading zeros.
  struct Case {
    Extended v;
    const char* text;
  } cases[] = {
      {0.0L, "0"},          {3.5L, "3.5"},          {-2.25L, "-2.25"},       {1.0L, "1"},
      {100.0L, "100"},      {0.1L, "0.1"},          {1.0L / 3, "0.333333333333333"},
      {2.0L / 3, "0.666666666666667"}, {0.0001L, "0.0001"}, {0.00001L, "1E-5"}, {1.5e-6L, "1.5E-6"},
      {123456789012345.0L, "123456789012345"},  {1e15L, "1E15"},  {1.25e20L, "1.25E20"},
      {3.14159265358979323846L, "3.14159265358979"}, {-1e100L, "-1E100"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParamFloatToStr(c.v), c.text) << static_cast<double>(c.v);
}

// Leading spaces are accepted but trailing ones are not. "$" marks hex, with an optional sign
// before it. Up to 8 hex digits wrap to signed, so $FFFFFFFF is -1, while 9 digits fail. Decimal
// must fit int32, so 2147483648 fails and -2147483648 succeeds.
TEST(ParamConvert, StringToInt) {
  struct Case {
    const char* text;
    bool ok;
    int32_t v;
  } cases[] = {
      {"0", true, 0},           {"42", true, 42},          {"-7", true, -7},        {"+7", true, 7},
      {"  12", true, 12},       {"12 ", false, 0},         {"", false, 0},          {"-", false, 0},
      {"$1F", true, 31},        {"$ff", true, 255},        {"-$10", true, -16},     {"$FFFFFFFF", true, -1},
      {"$100000000", false, 0}, {"$", false, 0},           {"2147483647", true, 2147483647},
      {"2147483648", false, 0}, {"-2147483648", true, INT32_MIN},                   {"1.5", false, 0},
      {"1e3", false, 0},        {"abc", false, 0},         {"0x10", false, 0},
  };
  for (const auto& c : cases) {
    // v starts at 99, and its value is checked only after a success. ParamStrToInt gives 0 for
    // every failing text.
    int32_t v = 99;
    EXPECT_EQ(ParamTryStrToInt(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.v) << c.text;
    }
    EXPECT_EQ(ParamStrToInt(c.text), c.ok ? c.v : 0) << c.text;
  }
}

// Unlike integers, spaces on both sides are accepted. An exponent needs digits, 1e99999 is out of
// range, and "$" hex is not a float.
TEST(ParamConvert, StringToFloat) {
  struct Case {
    const char* text;
    bool ok;
    Extended v;
  } cases[] = {
      {"1.5", true, 1.5L}, {"-0.25", true, -0.25L}, {" 2 ", true, 2.0L}, {"1e3", true, 1000.0L},
      {"1.5E-2", true, 0.015L}, {".5", true, 0.5L}, {"1.", true, 1.0L}, {"1e", false, 0},
      {"e3", false, 0}, {"", false, 0}, {"abc", false, 0}, {"1e99999", false, 0}, {"$10", false, 0},
  };
  for (const auto& c : cases) {
    Extended v = 99;
    EXPECT_EQ(ParamTryStrToFloat(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.v) << c.text;
    }
  }
}

// The conversion table: each kind read as each other kind.
TEST(ParamConvert, Table) {
  TParamInt i;
  TParamFloat f;
  TParamFlag b;
  TParamStr s;
  i.SetInt(-12);
  EXPECT_EQ(i.AsFloat(), -12.0L);
  EXPECT_TRUE(i.AsFlag());
  EXPECT_EQ(i.AsStr(), "-12");
  i.SetInt(0);
  EXPECT_FALSE(i.AsFlag());

  struct FloatCase {
    Extended x;
    int32_t as_int;
  } fc[] = {{2.9L, 2}, {-2.9L, -2}, {0.5L, 0}, {1e30L, 0}};
  for (auto c : fc) {
    f.SetFloat(c.x);
    EXPECT_EQ(f.AsInt(), c.as_int) << static_cast<double>(c.x);
  }
  // Storing a float into an integer value truncates the same way.
  i.SetFloat(2.9L);
  EXPECT_EQ(i.AsInt(), 2);
  i.SetFloat(-2.9L);
  EXPECT_EQ(i.AsInt(), -2);
  f.SetFloat(0.0L);
  EXPECT_FALSE(f.AsFlag());
  f.SetFloat(3.5L);
  EXPECT_EQ(f.AsStr(), "3.5");

  b.SetFlag(true);
  EXPECT_EQ(b.AsInt(), 1);
  EXPECT_EQ(b.AsFloat(), 1.0L);
  EXPECT_EQ(b.AsStr(), "TRUE");
  b.SetFlag(false);
  EXPECT_EQ(b.AsStr(), "FALSE");

  // As a flag, a string is true only for the exact text "TRUE", so "true" and even "1" are false.
  // As an integer, "$10" gives 16 but "2.5" gives 0. As a float, "$10" gives 0. A flag value
  // holding a stored string reads it the same way.
  struct StrCase {
    const char* s;
    int32_t as_int;
    Extended as_float;
    bool as_flag;
  } sc[] = {{"TRUE", 0, 0, true}, {"true", 0, 0, false}, {"1", 1, 1, false}, {"$10", 16, 0, false},
            {"2.5", 0, 2.5L, false}, {"x", 0, 0, false}};
  for (auto c : sc) {
    s.SetStr(c.s);
    EXPECT_EQ(s.AsInt(), c.as_int) << c.s;
    EXPECT_EQ(s.AsFloat(), c.as_float) << c.s;
    EXPECT_EQ(s.AsFlag(), c.as_flag) << c.s;
    b.SetStr(c.s);
    EXPECT_EQ(b.AsFlag(), c.as_flag) << c.s;
  }
}

// ---- shapes and elements ----

TEST(ParamShape, RowMajorAndScalarStore) {
  // Row-major with 3 rows of 4 elements gives 12 in all. DimSize past the last dimension reports
  // 1.
  TParamInt v;
  v.SetShape({3, 4});
  EXPECT_EQ(v.Count(), 12);
  EXPECT_EQ(v.DimCount(), 2);
  EXPECT_EQ(v.DimSize(0), 3);
  EXPECT_EQ(v.DimSize(1), 4);
  EXPECT_EQ(v.DimSize(2), 1);
  v.SetIntAt(1 * 4 + 2, 5);  // a[1,2]
  EXPECT_EQ(v.IntAt(6), 5);
  EXPECT_EQ(v.Count(), 12);
  v.SetInt(9);  // a scalar store makes the value scalar
  EXPECT_EQ(v.Count(), 1);
  EXPECT_FALSE(v.HasShape());
  EXPECT_EQ(v.AsInt(), 9);
}

TEST(ParamShape, CountWithoutShapeKeepsCount) {
  // SetCount makes a list without a shape. A scalar store then writes element 0 and keeps the
  // other four elements, unlike a shaped value, which a scalar store collapses.
  TParamStr v;
  v.SetCount(5);
  v.SetStrAt(4, "x");
  v.SetStr("first");
  EXPECT_EQ(v.Count(), 5);
  EXPECT_EQ(v.StrAt(0), "first");
  EXPECT_EQ(v.StrAt(4), "x");
}

TEST(ParamShape, Errors) {
  // Zero, negative and overflowing sizes throw a message listing the sizes. A failed SetShape
  // leaves the value at one element.
  TParamInt v;
  EXPECT_EQ(Msg([&] { v.SetShape({3, 0}); }), SJ("配列の要素数[3,0]が不正です"));
  EXPECT_EQ(Msg([&] { v.SetShape({-1}); }), SJ("配列の要素数[-1]が不正です"));
  // A product that overflows 32 bits or asks for absurd memory fails the same way.
  EXPECT_EQ(Msg([&] { v.SetShape({65536, 65536}); }), SJ("配列の要素数[65536,65536]が不正です"));
  EXPECT_EQ(Msg([&] { v.SetShape({100000, 100000, 100000}); }), SJ("配列の要素数[100000,100000,100000]が不正です"));
  EXPECT_EQ(v.Count(), 1);
  v.SetShape({3});
  // Element access outside 0..Count-1 throws with the index in brackets.
  EXPECT_EQ(Msg([&] { v.IntAt(3); }), "[3]:" + SJ("配列の添字が不正です"));
  EXPECT_EQ(Msg([&] { v.SetIntAt(-1, 0); }), "[-1]:" + SJ("配列の添字が不正です"));
  TParamFloat f;
  // Copying elements between values of different kinds throws.
  EXPECT_EQ(Msg([&] { f.CopyElements(v); }), SJ("CopyMem:変数の型があいません"));
}

TEST(ParamShape, EmptyListScalarReads) {
  // An empty list reads as "" and 0, and a scalar store gives it one element again.
  TParamStr s;
  s.SetCount(0);
  EXPECT_EQ(s.AsStr(), "");
  EXPECT_EQ(s.AsInt(), 0);
  s.SetStr("a");
  EXPECT_EQ(s.Count(), 1);
  EXPECT_EQ(s.AsStr(), "a");
}

// The shape is kept and each element is converted, so 2.5 becomes "2.5". A list without a shape
// keeps its count.
TEST(ParamShape, ConvertFromKeepsShapeAndConverts) {
  TParamFloat src;
  src.SetShape({2, 2});
  src.SetFloatAt(3, 2.5L);
  TParamStr dst;
  dst.ConvertFrom(src);
  EXPECT_EQ(dst.Shape(), (std::vector<int32_t>{2, 2}));
  EXPECT_EQ(dst.StrAt(3), "2.5");
  TParamInt list;
  list.SetCount(3);
  list.SetIntAt(2, 7);
  TParamInt copy;
  copy.ConvertFrom(list);
  EXPECT_EQ(copy.Count(), 3);
  EXPECT_EQ(copy.IntAt(2), 7);
}

TEST(ParamShape, StreamRoundTripAndTruncation) {
  TParamFloat f;
  f.SetShape({2});
  f.SetFloatAt(1, -0.5L);
  TMemoryStream m;
  f.SaveToStream(m);
  // shape count, 1 size, element count, 2 x 10 bytes
  EXPECT_EQ(m.Size(), 4 + 4 + 4 + 20);
  m.SetPosition(0);
  TParamFloat g;
  g.LoadFromStream(m);
  EXPECT_EQ(g.Shape(), f.Shape());
  EXPECT_EQ(g.FloatAt(1), -0.5L);
  // A huge count in a short stream fails without allocating.
  TMemoryStream bad;
  // A shape count of 0, then an element count of 0x7FFFFFFF with no data, must throw on load.
  WriteInt(bad, 0);
  WriteInt(bad, 0x7FFFFFFF);
  bad.SetPosition(0);
  TParamStr s;
  EXPECT_THROW(s.LoadFromStream(bad), Exception);
}

// ---- collection ----

class Vars : public ::testing::Test {
 protected:
  TParamCollectionItem* Make(const std::string& name, uint8_t kind) {
    TParamCollectionItem* p = vars.Add(kind);
    p->SetName(name);
    return p;
  }
  TParamCollection vars;
};

// System variables fill the first kSystemVarCount slots in a fixed order: @Result at 0, @Pi at 30,
// @StackCount at 50. Lookup ignores case, so "@textdelay" finds @TextDelay.
TEST_F(Vars, SystemVariablesComeFirst) {
  ASSERT_GE(vars.Count(), kSystemVarCount);
  EXPECT_EQ(vars.Item(0)->Name(), "@Result");
  EXPECT_EQ(vars.Item(50)->Name(), "@StackCount");
  EXPECT_EQ(vars.Find("@textdelay")->Value()->AsInt(), 50);
  EXPECT_EQ(vars.Find("@Pi")->Kind(), PT_FLOAT);
  EXPECT_EQ(vars.Find("@Pi")->Value()->AsStr(), "3.14159265358979");
  EXPECT_EQ(vars.Find("@1Hour")->Value()->AsFloat(), 1.0L / 24);
  EXPECT_EQ(vars.Find("@KeyPush")->Value()->Count(), 258);
  EXPECT_EQ(vars.Find("@Result")->Kind(), PT_NONE);
  EXPECT_EQ(vars.Find("@Result")->Value()->Count(), 1);
  vars.Remove(vars.Find("@Pi"));  // a delete command naming a system variable changes nothing
  EXPECT_EQ(vars.Item(30)->Name(), "@Pi");
}

TEST_F(Vars, SystemFlagReadsStringsAsIntegers) {
  TParamCollectionItem* click = vars.Find("@LClick");
  struct State : ISystemState {
    bool clicked = false;
    bool MouseClicked(int b) override { return b == 0 && clicked; }
    void SetMouseClicked(int b, bool v) override {
      if (b == 0) clicked = v;
    }
  } st;
  vars.SetSystemState(&st);
  // A system flag reads a string as an integer, so "1" sets the click and "TRUE", which parses to
  // 0, clears it. Ordinary flags do the opposite.
  click->Value()->SetStr("1");
  EXPECT_TRUE(st.clicked);
  click->Value()->SetStr("TRUE");
  EXPECT_FALSE(st.clicked);
  // An integer system variable ignores a string that does not parse.
  TCustomParam* delay = vars.Find("@TextDelay")->Value();
  // "abc" does not parse, so @TextDelay keeps 50.
  delay->SetStr("abc");
  EXPECT_EQ(delay->AsInt(), 50);
  delay->SetStr("20");
  EXPECT_EQ(vars.TextDelay(), 20);
  // Read-only ones ignore stores.
  vars.Find("@Pi")->Value()->SetFloat(1);
  EXPECT_NE(vars.Find("@Pi")->Value()->AsFloat(), 1.0L);
  vars.SetSystemState(nullptr);
}

// The system state backs several variables, and each read below goes through one of its overrides.
TEST_F(Vars, SystemStateViews) {
  struct State : ISystemState {
    TParamStr holder;
    bool call = false;
    int32_t tick = 0, samples = 0;
    TCustomParam* ResultHolder() override { return call ? &holder : nullptr; }
    int32_t ParamCount() override { return 2; }
    std::string ParamStr(int32_t i) override { return i == 0 ? "first" : "second"; }
    bool KeyPush(int key) override { return key == 0 || key == 257; }
    int32_t TickCount() override { return tick; }
    void LocalTime(int32_t out[7]) override {
      ++samples;
      for (int k = 0; k < 7; ++k) out[k] = k + 1;
    }
  } st;
  vars.SetSystemState(&st);
  TCustomParam* result = vars.Find("@Result")->Value();
  result->SetStr("ignored");  // no call running
  st.call = true;
  // While a call runs, @Result takes the kind of the holder returned by ResultHolder, and stores
  // go into that holder.
  EXPECT_EQ(result->Kind(), PT_STR);
  result->SetStr("back");
  EXPECT_EQ(st.holder.AsStr(), "back");
  TCustomParam* params = vars.Find("@ParamStr")->Value();
  // The count comes from ParamCount. A scalar read gives "" while element 1 gives "second", and
  // element 2 is out of range.
  EXPECT_EQ(params->Count(), 2);
  EXPECT_EQ(params->AsStr(), "");
  EXPECT_EQ(params->StrAt(1), "second");
  EXPECT_EQ(Msg([&] { params->StrAt(2); }), "[2]:" + SJ("配列の添字が不正です"));
  TCustomParam* keys = vars.Find("@KeyPush")->Value();
  // The scalar read is false even though KeyPush reports key 0 down. FlagAt(0) and FlagAt(257)
  // read the keys themselves.
  EXPECT_FALSE(keys->AsFlag());
  EXPECT_TRUE(keys->FlagAt(0));
  EXPECT_TRUE(keys->FlagAt(257));
  EXPECT_FALSE(keys->FlagAt(13));
  // The date is sampled once per game-clock value.
  EXPECT_EQ(vars.Find("@Year")->Value()->AsInt(), 1);
  EXPECT_EQ(vars.Find("@Sec")->Value()->AsInt(), 7);
  EXPECT_EQ(st.samples, 1);
  st.tick = 15;
  EXPECT_EQ(vars.Find("@Week")->Value()->AsInt(), 4);
  EXPECT_EQ(st.samples, 2);
  vars.SetCurrentDepth(3);
  EXPECT_EQ(vars.Find("@StackCount")->Value()->AsInt(), 3);
  vars.SetSystemState(nullptr);
}

// With no name set, @Temp reads as PT_NONE and 0. Once named, it forwards kind, count and element
// stores to that variable.
TEST_F(Vars, TempForwardsToNamedVariable) {
  TCustomParam* temp = vars.Find("@Temp")->Value();
  EXPECT_EQ(temp->Kind(), PT_NONE);
  EXPECT_EQ(temp->AsInt(), 0);
  TParamCollectionItem* x = Make("x", PT_INT);
  x->Value()->SetShape({3});
  vars.SetTempName("x");
  EXPECT_EQ(temp->Kind(), PT_INT);
  temp->SetIntAt(2, 8);
  EXPECT_EQ(x->Value()->IntAt(2), 8);
  EXPECT_EQ(temp->Count(), 3);
  // A @Temp that names itself reads as none instead of recursing.
  vars.SetTempName("@Temp");
  EXPECT_EQ(temp->AsInt(), 0);
}

// Empty names, names containing a space, and names starting with a digit are rejected. Leading "@"
// or "_" and later digits are accepted.
TEST_F(Vars, NameRules) {
  TParamCollectionItem* p = vars.Add(PT_INT);
  for (const char* bad : {"", "a b", "1abc"})
    EXPECT_EQ(Msg([&] { p->SetName(bad); }), "\"" + std::string(bad) + "\"" + SJ("：変数名が不正です")) << bad;
  for (const char* good : {"@x", "____x", "a1", "_"}) EXPECT_EQ(Msg([&] { p->SetName(good); }), "(no error)");
}

// Lookup ignores case. A local owned by the current depth wins over the global, and at any other
// depth the global is found again.
TEST_F(Vars, LookupRules) {
  TParamCollectionItem* global = Make("Score", PT_INT);
  EXPECT_EQ(vars.Find("score"), global);
  EXPECT_EQ(vars.Find("SCORE"), global);
  vars.SetCurrentDepth(2);
  TParamCollectionItem* local = Make("score", PT_STR);
  local->SetOwnerDepth(2);
  local->SetLocal(true);
  EXPECT_EQ(vars.Find("Score"), local);
  vars.SetCurrentDepth(1);
  EXPECT_EQ(vars.Find("Score"), global);
  // With two globals of one name the earliest created wins.
  TParamCollectionItem* second = Make("SCORE", PT_INT);
  // Find returns the earliest-created match, while FindScoped walks newest first. With true,
  // FindScoped finds only a local of the current depth, so depth 3 gives nullptr.
  EXPECT_EQ(vars.Find("score"), global);
  EXPECT_EQ(vars.FindScoped("score", false), second);  // first in chain order (newest)
  vars.SetCurrentDepth(2);
  EXPECT_EQ(vars.FindScoped("score", true), local);
  vars.SetCurrentDepth(3);
  EXPECT_EQ(vars.FindScoped("score", true), nullptr);
}

TEST_F(Vars, DeclareScopes) {
  vars.SetCurrentDepth(1);
  // An empty name throws.
  EXPECT_EQ(Msg([&] { vars.Declare("", PT_INT, PS_GLOBAL); }), SJ("変数名がありません"));
  TParamCollectionItem* st = vars.Declare("st", PT_INT, PS_STATUS);
  ASSERT_TRUE(st);
  st->Value()->SetInt(5);
  // A second PS_STATUS declaration of the same name gives nullptr.
  EXPECT_EQ(vars.Declare("st", PT_INT, PS_STATUS), nullptr);  // keeps its value
  EXPECT_EQ(st->Value()->AsInt(), 5);
  TParamCollectionItem* g = vars.Declare("g", PT_INT, PS_GLOBAL);
  // A second PS_GLOBAL declaration returns the existing item and keeps its kind.
  EXPECT_EQ(vars.Declare("g", PT_STR, PS_GLOBAL), g);  // re-initialised, kind kept
  EXPECT_EQ(g->Kind(), PT_INT);
  // PS_AUTO records the current depth as owner without marking the item local. PS_LOCAL creates a
  // new item beside the global of the same name.
  TParamCollectionItem* a = vars.Declare("a", PT_INT, PS_AUTO);
  EXPECT_EQ(a->OwnerDepth(), 1);
  EXPECT_FALSE(a->Local());
  TParamCollectionItem* l = vars.Declare("g", PT_FLOAT, PS_LOCAL);
  EXPECT_NE(l, g);
  EXPECT_TRUE(l->Local());
  // Dropping level 1 removes the auto a and the local g, so g finds the global again. Reset then
  // removes ordinary globals but keeps status and system variables.
  vars.DropLevel(1);
  EXPECT_EQ(vars.Find("a"), nullptr);
  EXPECT_EQ(vars.Find("g"), g);
  vars.Reset();
  EXPECT_EQ(vars.Find("g"), nullptr);
  EXPECT_EQ(vars.Find("st"), st);
  EXPECT_EQ(vars.Find("@Pi")->Kind(), PT_FLOAT);
}

TEST_F(Vars, Snapshot) {
  TParamCollectionItem* a = Make("a", PT_STR);
  a->Value()->SetShape({2});
  a->Value()->SetStrAt(1, "z");
  // Lookup ignores case, and the copy is separate: changing it leaves a unchanged. An unknown name
  // gives nullptr, and an unbound reference throws.
  auto s = vars.Snapshot("A");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Kind(), PT_STR);
  EXPECT_EQ(s->StrAt(1), "z");
  s->SetStrAt(1, "changed");
  EXPECT_EQ(a->Value()->StrAt(1), "z");
  EXPECT_EQ(vars.Snapshot("none"), nullptr);
  Make("r", PT_NONE);
  EXPECT_EQ(Msg([&] { vars.Snapshot("r"); }), "r" + SJ(":不正な変数です"));
}

TEST_F(Vars, SaveGameWritesReferencesAfterTargets) {
  // The reference is created before its target, so collection order has it first.
  TParamCollectionItem* ref = Make("r", PT_NONE);
  TParamCollectionItem* target = Make("t", PT_INT);
  target->Value()->SetShape({4});
  target->Value()->SetIntAt(2, 33);
  static_cast<TParamVar*>(ref->Value())->BindElement(target, 2);
  Make("st", PT_INT)->SetStatus(true);
  vars.SetSelStr("sel");
  vars.SetTempName("t");
  vars.PushVar({"t"});
  TMemoryStream m;
  vars.SaveGame(m);

  TParamCollection other;
  m.SetPosition(0);
  // Revision 139 reads every saved field, so the whole stream is consumed. r rebinds to the new
  // collection's t and reads 33, status variables are left out, and the selection string, temp
  // name and one stacked entry come back.
  other.LoadGame(m, 139);
  EXPECT_EQ(m.Position(), m.Size());
  TParamCollectionItem* r2 = other.Find("r");
  ASSERT_TRUE(r2);
  auto* rv = dynamic_cast<TParamVar*>(r2->Value());
  ASSERT_TRUE(rv);
  ASSERT_EQ(rv->Target(), other.Find("t"));
  EXPECT_EQ(rv->AsInt(), 33);
  EXPECT_EQ(other.Find("st"), nullptr);  // status variables are not in the game
  EXPECT_EQ(other.SelStr(), "sel");
  EXPECT_EQ(other.TempName(), "t");
  EXPECT_EQ(other.VarStackSize(), 1u);
}

TEST_F(Vars, ReferenceToLaterItemInStreamStillBinds) {
  // Written by hand with the reference first: it binds once the whole list is read.
  TMemoryStream m;
  // Two items are written, r before t. r names "t[1]" before t exists. The trailing 50 and "" are
  // the text delay and cursor, as in LoadGameRevisionGates.
  WriteInt(m, 2);
  WriteByte(m, PT_NONE);
  WriteString(m, "r");
  WriteInt(m, 0);  // no shape
  WriteString(m, "t[1]");
  WriteString(m, "t");
  WriteByte(m, 0);
  WriteInt(m, 1);
  WriteByte(m, 0);
  WriteByte(m, 0);
  WriteInt(m, -1);
  WriteByte(m, 0);
  WriteByte(m, PT_STR);
  WriteString(m, "t");
  WriteInt(m, 0);
  WriteInt(m, 2);
  WriteString(m, "a");
  WriteString(m, "b");
  WriteByte(m, 0);
  WriteByte(m, 0);
  WriteInt(m, -1);
  WriteByte(m, 0);
  WriteInt(m, 50);
  WriteString(m, "");
  m.SetPosition(0);
  vars.LoadGame(m, 100);
  // Element 1 of t holds "b", so r bound once both items were read.
  EXPECT_EQ(vars.Find("r")->Value()->AsStr(), "b");
}

// After the text delay and cursor, each field depends on the revision. The selection string and
// integer appear from 103. The six history values appear from 113 through 134 only. The temp name
// appears from 121 and the variable stack count from 139. Each case also requires the stream to be
// fully consumed.
TEST_F(Vars, LoadGameRevisionGates) {
  struct Case {
    int32_t revision;
    bool sel, history, temp, stack;
  } cases[] = {
      {102, false, false, false, false}, {103, true, false, false, false}, {113, true, true, false, false},
      {121, true, true, true, false},    {134, true, true, true, false},   {135, true, false, true, false},
      {139, true, false, true, true},
  };
  for (const auto& c : cases) {
    TMemoryStream m;
    WriteInt(m, 0);  // no variables
    WriteInt(m, 70);
    WriteString(m, "cur");
    if (c.sel) {
      WriteString(m, "s");
      WriteInt(m, 4);
    }
    if (c.history)
      for (int i = 0; i < 6; ++i) WriteInt(m, i + 1);
    if (c.temp) WriteString(m, "tmp");
    if (c.stack) WriteInt(m, 0);
    struct State : ISystemState {
      int32_t got[6] = {};
      // got[5] becoming 6 shows that all six history values reached the state.
      void LoadHistoryPairs(const int32_t p[6]) override { std::copy(p, p + 6, got); }
    } st;
    TParamCollection v;
    v.SetSystemState(&st);
    m.SetPosition(0);
    v.LoadGame(m, c.revision);
    EXPECT_EQ(m.Position(), m.Size()) << c.revision;
    EXPECT_EQ(v.TextDelay(), 70);
    EXPECT_EQ(v.Cursor(), "cur");
    EXPECT_EQ(v.SelStr(), c.sel ? "s" : "") << c.revision;
    EXPECT_EQ(st.got[5], c.history ? 6 : 0) << c.revision;
    EXPECT_EQ(v.TempName(), c.temp ? "tmp" : "") << c.revision;
    v.SetSystemState(nullptr);
  }
}

TEST_F(Vars, StatusSaveAndLoad) {
  TParamCollectionItem* st = Make("st", PT_STR);
  st->SetStatus(true);
  st->Value()->SetStr("kept");
  Make("plain", PT_INT);
  TMemoryStream m;
  // Only variables marked as status are saved, so plain is absent after loading.
  vars.SaveStatus(m);
  TParamCollection other;
  m.SetPosition(0);
  other.LoadStatus(m);
  ASSERT_TRUE(other.Find("st"));
  EXPECT_TRUE(other.Find("st")->Status());
  EXPECT_EQ(other.Find("st")->Value()->AsStr(), "kept");
  EXPECT_EQ(other.Find("plain"), nullptr);
  // Declaring it afterwards keeps the loaded value; loading twice does not duplicate it.
  other.DeclareStatus("st", PT_STR, "init");
  EXPECT_EQ(other.Find("st")->Value()->AsStr(), "kept");
  m.SetPosition(0);
  other.LoadStatus(m);
  // Loading the same stream twice leaves one st beside the system variables.
  EXPECT_EQ(other.Count(), kSystemVarCount + 1);
}

TEST_F(Vars, VariableStack) {
  vars.PopVar();  // empty: nothing happens
  EXPECT_EQ(vars.VarStackSize(), 0u);
  // Pushing a name that does not exist is accepted.
  vars.PushVar({"nothing"});
  EXPECT_EQ(vars.VarStackSize(), 1u);
  vars.PopVar();
  TParamCollectionItem* a = Make("a", PT_INT);
  a->Value()->SetShape({2});
  a->Value()->SetIntAt(1, 4);
  Make("b", PT_STR)->Value()->SetStr("bee");
  // The pushed entry saves a and b and skips missing. Popping restores a's shape and elements, and
  // it replaces the new integer b with the saved string b.
  vars.PushVar({"a", "b", "missing"});
  a->Value()->SetInt(0);
  vars.Remove(vars.Find("b"));
  Make("b", PT_INT);  // another kind: replaced by the popped one
  vars.PopVar();
  EXPECT_EQ(vars.Find("a")->Value()->IntAt(1), 4);
  EXPECT_EQ(vars.Find("b")->Kind(), PT_STR);
  EXPECT_EQ(vars.Find("b")->Value()->AsStr(), "bee");
  EXPECT_EQ(vars.VarStackSize(), 0u);
}

TEST_F(Vars, CorruptGameDoesNotAllocateOrCrash) {
  TMemoryStream m;
  WriteInt(m, 1);
  WriteByte(m, PT_INT);
  WriteString(m, "x");
  WriteInt(m, 0);
  // The element count is far larger than the remaining data, so loading throws, and x is not added
  // to the collection.
  WriteInt(m, 0x40000000);  // element count far beyond the data
  m.SetPosition(0);
  EXPECT_THROW(vars.LoadGame(m, 139), Exception);
  EXPECT_EQ(vars.Find("x"), nullptr);
}

TEST_F(Vars, ReferenceCycleFromCorruptSaveIsRefused) {
  TParamCollectionItem* r = Make("r", PT_NONE);
  TParamCollectionItem* s = Make("s", PT_NONE);
  // r and s refer to each other, so reading either one must throw instead of recursing.
  static_cast<TParamVar*>(r->Value())->BindElement(s, 0);
  static_cast<TParamVar*>(s->Value())->BindElement(r, 0);
  EXPECT_THROW(r->Value()->AsInt(), Exception);
}

TEST_F(Vars, DumpFormat) {
  Make("b", PT_STR)->Value()->SetStr("x|y\tz\r\n\\");
  TParamCollectionItem* a = Make("a", PT_INT);
  a->Value()->SetShape({2, 2});
  a->Value()->SetIntAt(3, -1);
  Make("f", PT_FLOAT)->Value()->SetFloat(2.5L);
  Make("g", PT_BOOL)->Value()->SetFlag(true);
  TParamCollectionItem* l = Make("l", PT_STR);
  l->Value()->SetCount(2);
  l->Value()->SetStrAt(1, SJ("日本"));
  TParamCollectionItem* r = Make("r", PT_NONE);
  static_cast<TParamVar*>(r->Value())->BindElement(a, 3);
  std::string out;
  // Lines come sorted by name (a before b, though b was made first) as name, kind and value
  // separated by tabs. A shaped value is prefixed by its sizes and its elements are joined by "|".
  // Strings escape "|", tab, CR LF as \n, and backslash. A reference shows its target element's
  // value.
  DumpVariables(vars, out);
  EXPECT_EQ(out,
            "a\tint\t[2,2]0|0|0|-1\n"
            "b\tstr\tx\\|y\\tz\\n\\\\\n"
            "f\tfloat\t2.5\n"
            "g\tflag\tTRUE\n"
            "l\tstr\t|日本\n"
            "r\tref\t-1\n");
}

}  // namespace
}  // namespace vell
