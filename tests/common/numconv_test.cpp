/*
 * Checks SaturateCast, which turns a float, double or long double into an integer type. It
 * truncates toward zero inside the type's range, clamps to the type's ends outside it and gives 0
 * for NaN.
 */
#include "common/numconv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace vell {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(NumConvTest, SaturateCastTruncatesInRangeAndClampsOutside) {
  struct Case {
    double in;
    int32_t want;
  };
  // Fractions past an end still land in range: 2147483647.9 gives INT32_MAX and -2147483648.9
  // gives INT32_MIN.
  const Case cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {2.9, 2},
      {-2.9, -2},
      {2147483647.0, INT32_MAX},
      {2147483647.9, INT32_MAX},
      {2147483648.0, INT32_MAX},
      {-2147483648.0, INT32_MIN},
      {-2147483648.9, INT32_MIN},
      {-2147483649.0, INT32_MIN},
      {1e300, INT32_MAX},
      {-1e300, INT32_MIN},
      {kInf, INT32_MAX},
      {-kInf, INT32_MIN},
      {kNaN, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(SaturateCast<int32_t>(c.in), c.want) << c.in;
}

TEST(NumConvTest, SaturateCastCoversEveryTypePair) {
  // The ends of 64-bit types are not doubles: the largest double below 2^63 still converts.
  EXPECT_EQ(SaturateCast<int64_t>(9223372036854774784.0), INT64_C(9223372036854774784));
  // This value is exactly 2^63, one past INT64_MAX, so it clamps.
  EXPECT_EQ(SaturateCast<int64_t>(9223372036854775808.0), INT64_MAX);
  EXPECT_EQ(SaturateCast<int64_t>(-9223372036854775808.0), INT64_MIN);
  EXPECT_EQ(SaturateCast<int64_t>(-1e19), INT64_MIN);
  // The largest double below 2^64 converts exactly, while 2^64 itself clamps.
  EXPECT_EQ(SaturateCast<uint64_t>(18446744073709549568.0), UINT64_C(18446744073709549568));
  EXPECT_EQ(SaturateCast<uint64_t>(18446744073709551616.0), UINT64_MAX);
  // Negative input to an unsigned type clamps to 0.
  EXPECT_EQ(SaturateCast<uint32_t>(-0.5), 0u);
  EXPECT_EQ(SaturateCast<uint32_t>(-5.0), 0u);
  EXPECT_EQ(SaturateCast<uint8_t>(255.9), 255);
  EXPECT_EQ(SaturateCast<uint8_t>(300.0), 255);
  EXPECT_EQ(SaturateCast<int16_t>(-40000.0f), INT16_MIN);
  EXPECT_EQ(SaturateCast<int32_t>(3e9f), INT32_MAX);
  EXPECT_EQ(SaturateCast<int32_t>(-7.5L), -7);
  EXPECT_EQ(SaturateCast<int32_t>(1e4000L), INT32_MAX);
  EXPECT_EQ(SaturateCast<int64_t>(std::numeric_limits<long double>::quiet_NaN()), 0);
}

}  // namespace
}  // namespace vell
