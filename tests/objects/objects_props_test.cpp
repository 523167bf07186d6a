/*
 * Tests the static property table and the GetProp/SetProp dispatch on a box in a test scene. The
 * table covers ids, names, creation order, types, defaults, grid indexes, which kinds implement
 * which property, and fallback values. Dispatch ignores unimplemented or read-only properties
 * without error and converts values to the property's type. Ids outside the table, and the two
 * appear ids on set, raise an Exception.
 */
#include <gtest/gtest.h>

#include <set>

#include "common/vellbase.h"
#include "objects_test_util.h"
#include "player/objects/vitems_props.h"

namespace vell {
namespace {

TEST(PropertyTable, IdsNamesAndCreationOrder) {
  std::set<std::string> names;
  // The test holds only if kPropCount is 165: each id below it has info and a unique name that
  // maps back to the id, and id 165 is already past the table.
  for (int32_t id = 0; id < kPropCount; ++id) {
    ASSERT_NE(PropInfo(id), nullptr) << id;
    names.insert(PropInfo(id)->Name);
    EXPECT_EQ(PropByName(PropInfo(id)->Name), id);
  }
  EXPECT_EQ(names.size(), 165u);
  EXPECT_EQ(PropInfo(165), nullptr);
  EXPECT_EQ(PropInfo(-1), nullptr);
  // 165 distinct entries make CreationOrder an ordering of every id exactly once.
  std::set<int> order(CreationOrder, CreationOrder + kPropCount);
  EXPECT_EQ(order.size(), 165u);
  // Size, zoom and PR_POSZOOMED before the position; the parent right after name and source.
  auto pos = [](int id) { return std::find(CreationOrder, CreationOrder + kPropCount, id) - CreationOrder; };
  EXPECT_EQ(pos(PR_PARENT), 1);
  EXPECT_LT(pos(PR_WIDTH), pos(PR_LEFT));
  EXPECT_LT(pos(PR_POSZOOMED), pos(PR_LEFT));
  EXPECT_LT(pos(PR_ZOOMY), pos(PR_TOP));
  // Display names are compared through SJ, while KindName gives the plain enumerator spelling.
  EXPECT_EQ(PropDisplayName(PR_LEFT), SJ("X座標"));
  EXPECT_EQ(KindDisplayName(LT_BOX), SJ("矩形サーフェス"));
  EXPECT_STREQ(KindName(LT_CABINET), "LT_CABINET");
}

TEST(PropertyTable, TypesDefaultsAndIndexes) {
  struct Case { int id; uint8_t type; int32_t def; };
  // Each case pairs a property with its stored type and the integer default it gets at creation,
  // e.g. PR_ZOOMX is an int starting at 256.
  for (const Case& c : {Case{PR_ZOOMX, kPropInt, 256}, Case{PR_COLOR, kPropInt, -1}, Case{PR_ALPHA, kPropInt, 255},
                        Case{PR_VISIBLE, kPropBool, 1}, Case{PR_OVERLAY, kPropBool, 1}, Case{PR_TEXTDELAY, kPropInt, 256},
                        Case{PR_AMP, kPropInt, 1}, Case{PR_WAVELEN, kPropInt, 100}, Case{PR_VOLUME, kPropInt, 1000}}) {
    EXPECT_EQ(PropType(c.id), c.type) << c.id;
    EXPECT_EQ(PropCreationDefault(c.id).Int, c.def) << c.id;
  }
  EXPECT_EQ(PropType(PR_PARAM2), kPropFloat);
  EXPECT_EQ(PropType(PR_NAME), kPropStr);
  // A property may have no creation default at all.
  EXPECT_FALSE(PropInfo(PR_PLUSX)->HasDefault);
  // The alignment ids address grid cells; the two centre ids the same cell.
  EXPECT_EQ(PropIndex(PR_BORDERHALIGNT), 1);
  EXPECT_EQ(PropIndex(PR_BORDERHALIGNC), 4);
  EXPECT_EQ(PropIndex(PR_BORDERHALIGNB), 7);
  EXPECT_EQ(PropIndex(PR_BORDERVALIGNL), 3);
  EXPECT_EQ(PropIndex(PR_BORDERVALIGNC), 4);
  EXPECT_EQ(PropIndex(PR_BORDERSOURCEBR), 8);
  EXPECT_EQ(PropIndex(PR_PARAM3), 2);
  // A box implements blur span but not zoom; a timer has no position.
  EXPECT_TRUE(KindImplements(LT_BOX, PR_BLURSPAN));
  EXPECT_FALSE(KindImplements(LT_BOX, PR_ZOOMX));
  EXPECT_TRUE(KindImplements(LT_SOUND, PR_ANIPAUSED));
  EXPECT_FALSE(KindImplements(LT_TIMER, PR_LEFT));
  EXPECT_FALSE(KindImplements(LT_MENU, PR_COLCOUNT));
}

TEST(PropertyTable, FallbacksOfKindsThatLackAProperty) {
  // A fallback can differ from the creation default: PR_COLOR is created as -1 but falls back to
  // 0xFFFFFF.
  EXPECT_EQ(PropFallback(PR_ZOOMX, false, 0, 0).Int, 256);
  EXPECT_EQ(PropFallback(PR_COLOR, false, 0, 0).Int, 0xFFFFFF);
  EXPECT_EQ(PropFallback(PR_INDEX, true, 0, 0).Int, -1);
  EXPECT_EQ(PropFallback(PR_BRIGHTNESS, true, 0, 0).Int, 255);
  EXPECT_EQ(PropFallback(PR_PARTMOTION, true, 0, 0).Int, 1);
  EXPECT_TRUE(PropFallback(PR_REWINDONLOAD, true, 0, 0).AsBool());
  // The last two arguments feed the original-size fallbacks, 33 for width and 44 for height.
  EXPECT_EQ(PropFallback(PR_ORIGWIDTH, true, 33, 44).Int, 33);
  EXPECT_EQ(PropFallback(PR_ORIGHEIGHT, true, 33, 44).Int, 44);
  EXPECT_EQ(PropFallback(PR_COLCOUNT, true, 0, 0).Int, 0);
  EXPECT_EQ(PropFallback(PR_TEXT, true, 0, 0).Type, kPropStr);
}

TEST(PropertyDispatch, ReadsWritesAndErrors) {
  test::Scene s;
  TVellBox* b = s.Box("b", 1, 2, 3, 4, 0x123456);
  // Reading a property the kind lacks gives its fallback, as tested above.
  EXPECT_EQ(GetProp(*b, PR_ZOOMX).Int, 256);   // a box has no zoom
  SetProp(*b, PR_ZOOMX, TPropValue::OfInt(99));  // does nothing, raises nothing
  EXPECT_EQ(GetProp(*b, PR_ZOOMX).Int, 256);
  EXPECT_EQ(GetProp(*b, PR_COMPOTYPE).Int, LT_BOX);
  // PR_COMPOTYPE keeps reporting the kind, so a set on a read-only property is dropped silently.
  SetProp(*b, PR_COMPOTYPE, TPropValue::OfInt(3));  // read only
  EXPECT_EQ(GetProp(*b, PR_COMPOTYPE).Int, LT_BOX);
  // The original width is the width 3 the box was made with; the appear offset reads as 0.
  EXPECT_EQ(GetProp(*b, PR_ORIGWIDTH).Int, 3);
  EXPECT_EQ(GetProp(*b, PR_APPEARX).Int, 0);
  // Values of another type are converted to the property's type.
  SetProp(*b, PR_LEFT, TPropValue::OfStr("17"));
  EXPECT_EQ(GetProp(*b, PR_LEFT).Int, 17);
  SetProp(*b, PR_VISIBLE, TPropValue::OfInt(0));
  EXPECT_EQ(GetProp(*b, PR_VISIBLE).Type, kPropBool);
  EXPECT_FALSE(GetProp(*b, PR_VISIBLE).AsBool());
  SetProp(*b, PR_TAG, TPropValue::OfStr("t"));
  EXPECT_EQ(GetProp(*b, PR_TAG).Str, "t");
  // Ids past the table and negative ids both raise the GetProp message.
  for (int id : {165, 200, -1}) {
    try {
      GetProp(*b, id);
      ADD_FAILURE() << id;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), SJ("GetPropエラー"));
    }
  }
  // Unlike zoom or PR_COMPOTYPE, setting PR_APPEARX or PR_APPEARY raises an error instead of being
  // ignored.
  for (int id : {165, int(PR_APPEARX), int(PR_APPEARY)}) {
    try {
      SetProp(*b, id, TPropValue::OfInt(1));
      ADD_FAILURE() << id;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), SJ("SetPropエラー"));
    }
  }
}

}  // namespace
}  // namespace vell
