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

TEST(FitPicture, TheChosenModeDecides) {
  const struct {
    ScaleMode mode;
    int w, h, ow, oh;
    FitRect want;
  } cases[] = {
      // Aspect: smooth even where a whole step would be crisp, whole steps only when exact.
      {ScaleMode::Aspect, 640, 480, 1920, 1080, {240, 0, 1440, 1080, false}},
      {ScaleMode::Aspect, 640, 480, 700, 500, {16, 0, 667, 500, false}},
      {ScaleMode::Aspect, 640, 480, 1280, 960, {0, 0, 1280, 960, true}},
      {ScaleMode::Aspect, 640, 480, 1280, 1000, {0, 20, 1280, 960, true}},
      // Stretch: the whole output, crisp only for one whole factor on both sides.
      {ScaleMode::Stretch, 640, 480, 1920, 1080, {0, 0, 1920, 1080, false}},
      {ScaleMode::Stretch, 640, 480, 1280, 960, {0, 0, 1280, 960, true}},
      {ScaleMode::Stretch, 640, 480, 1280, 480, {0, 0, 1280, 480, false}},
      {ScaleMode::Stretch, 640, 480, 0, 480, {0, 0, 0, 0, true}},
      // Integer: as before (the default).
      {ScaleMode::Integer, 640, 480, 700, 500, {30, 10, 640, 480, true}},
  };
  for (const auto& c : cases) {
    FitRect r = FitPicture(c.w, c.h, c.ow, c.oh, c.mode);
    SCOPED_TRACE(std::to_string(static_cast<int>(c.mode)) + ": " + std::to_string(c.ow) + "x" + std::to_string(c.oh));
    EXPECT_EQ(c.want.x, r.x);
    EXPECT_EQ(c.want.y, r.y);
    EXPECT_EQ(c.want.w, r.w);
    EXPECT_EQ(c.want.h, r.h);
    EXPECT_EQ(c.want.integer, r.integer);
  }
}

TEST(ScaleCursor, SizeAndHotSpotFollowThePicture) {
  CursorImage img;
  img.width = 2;
  img.height = 2;
  img.hot_x = 1;
  img.hot_y = 1;
  // Red, green / blue, white.
  img.rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  const struct {
    double factor;
    int w, h, hx, hy;
  } cases[] = {{1.0, 2, 2, 1, 1}, {2.0, 4, 4, 2, 2}, {1.5, 3, 3, 1, 1}, {0.25, 1, 1, 0, 0}, {100.0, 16, 16, 8, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.factor);
    CursorImage out = ScaleCursor(img, c.factor);
    EXPECT_EQ(out.width, c.w);
    EXPECT_EQ(out.height, c.h);
    EXPECT_EQ(out.hot_x, c.hx);
    EXPECT_EQ(out.hot_y, c.hy);
    ASSERT_EQ(out.rgba.size(), static_cast<size_t>(c.w) * c.h * 4);
    if (c.factor < 1) continue;
    // The bottom-right pixel is the white one at any larger size.
    EXPECT_EQ(out.rgba[out.rgba.size() - 4], 255);
    EXPECT_EQ(out.rgba[out.rgba.size() - 3], 255);
  }
  CursorImage at2 = ScaleCursor(img, 2.0);
  EXPECT_EQ(at2.rgba[(1 * 4 + 1) * 4 + 0], 255) << "nearest neighbour: the red corner is 2 x 2";
  EXPECT_EQ(at2.rgba[(1 * 4 + 1) * 4 + 1], 0);
  // A picture shorter than its size says is left as it is rather than read past its end.
  CursorImage cut = img;
  cut.rgba.resize(8);
  EXPECT_EQ(ScaleCursor(cut, 2.0).width, 2);
  EXPECT_EQ(ScaleCursor(img, 0.0).width, 2);
}

}  // namespace
}  // namespace vell::platform::detail
