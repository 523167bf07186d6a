#include <gtest/gtest.h>

#include "platform/common/internal.h"

namespace vell::platform::detail {
namespace {

TEST(FitPicture, IntegerWhereItFitsSmoothOtherwise) {
  const struct {
    int w, h, ow, oh;
    FitRect want;
  } cases[] = {
      {640, 480, 640, 480, {0, 0, 640, 480, true}},
      {640, 480, 1280, 960, {0, 0, 1280, 960, true}},
      {640, 480, 1920, 1080, {320, 60, 1280, 960, true}},     // 2x fills 89 % of 2.25x
      {800, 600, 1920, 1080, {240, 0, 1440, 1080, false}},    // 1x would leave most unused
      {640, 480, 700, 500, {30, 10, 640, 480, true}},         // 1x fills 96 %: stays crisp
      {640, 480, 1000, 480, {180, 0, 640, 480, true}},        // wider window: bars left and right
      {640, 480, 320, 240, {0, 0, 320, 240, false}},          // smaller than the picture
      {640, 480, 0, 0, {0, 0, 0, 0, true}},
  };
  for (const auto& c : cases) {
    FitRect r = FitPicture(c.w, c.h, c.ow, c.oh);
    SCOPED_TRACE(std::to_string(c.ow) + "x" + std::to_string(c.oh));
    EXPECT_EQ(c.want.x, r.x);
    EXPECT_EQ(c.want.y, r.y);
    EXPECT_EQ(c.want.w, r.w);
    EXPECT_EQ(c.want.h, r.h);
    EXPECT_EQ(c.want.integer, r.integer);
  }
}

}  // namespace
}  // namespace vell::platform::detail
