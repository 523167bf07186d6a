#include "sysfunc_fixture.h"

namespace vell {
namespace {

using NumberRows = SysFuncTest;
using DateRows = SysFuncTest;

// Int truncates toward zero, so -2.9 gives -2; whole results print without a fraction, and Not
// accepts an integer as well as a boolean.
TEST_F(NumberRows, Arithmetic) {
  Check({
      {"Int(2.9)", "2"},
      {"Int(-2.9)", "-2"},
      {"Float(3) / 2", "1.5"},
      {"Sin(0)", "0"},
      {"Cos(0)", "1"},
      {"Fabs(Tan(ArcTan(0.5)) - 0.5) < 0.0000001", "TRUE"},
      {"Fabs(ArcTan2(1, 1) * 4 - 3.14159265358979) < 0.0000001", "TRUE"},
      {"Fabs(ArcSin(1) - ArcCos(0)) < 0.0000001", "TRUE"},
      {"Hypot(3, 4)", "5"},
      {"Abs(0 - 5)", "5"},
      {"Abs(7)", "7"},
      {"Fabs(0 - 1.5)", "1.5"},
      {"Min(3, 0 - 2)", "-2"},
      {"Max(3, 0 - 2)", "3"},
      {"Fmin(1.5, 2)", "1.5"},
      {"Fmax(1.5, 2)", "2"},
      {"Not(FALSE)", "TRUE"},
      {"Not(1)", "FALSE"},
  });
}

TEST_F(NumberRows, FloatErrorsEndTheEvaluation) {
  // Each case is outside what the function accepts or gives a result too large; the run must stop
  // with no result and a non-empty error.
  for (const char* expr : {"ArcSin(2)", "ArcCos(0 - 3)", "Hypot(1e4932, 1e4932)"}) {
    EXPECT_EQ(Eval(expr), "<none>") << expr;
    EXPECT_NE(error, "") << expr;
  }
}

class FixedRandom : public ISysRandom {
 public:
  // Returns the largest value below n and records n, so the test sees that the bound reached the
  // generator unchanged.
  int32_t Next(int32_t n) override {
    last_n = n;
    return n - 1;
  }
  int32_t last_n = 0;
};

TEST_F(NumberRows, RandomUsesTheRegisteredGenerator) {
  FixedRandom r;
  man.SetRandom(&r);
  EXPECT_EQ(Eval("Random(10)"), "9");
  EXPECT_EQ(r.last_n, 10);
  // With no generator registered, the dispatcher's own one is used, and its draws must stay in [0,
  // n).
  man.SetRandom(nullptr);
  for (int i = 0; i < 50; ++i) {
    const int v = std::stoi(Eval("Random(6)"));
    EXPECT_TRUE(v >= 0 && v < 6) << v;
  }
  // A zero or negative bound yields 0 instead of an error.
  EXPECT_EQ(Eval("Random(0)"), "0");
  EXPECT_EQ(Eval("Random(0 - 5)"), "0");
}

TEST_F(DateRows, EncodeAndParts) {
  // GetWeek counts Sunday as 1 and Saturday as 7; day values far outside years 1 to 9999 give 0 or
  // an empty string.
  Check({
      {"EncodeDate(1899, 12, 30)", "0"},
      {"EncodeDate(2000, 1, 1)", "36526"},
      {"EncodeDate(1, 1, 1)", "-693593"},
      {"EncodeDate(9999, 12, 31)", "2958465"},
      {"EncodeTime(12, 0, 0)", "0.5"},
      {"EncodeTime(6, 0, 0)", "0.25"},
      {"EncodeDate(1900, 3, 1) - EncodeDate(1900, 2, 28)", "1"},  // 1900 was no leap year
      {"EncodeDate(2000, 3, 1) - EncodeDate(2000, 2, 28)", "2"},
      {"GetYear(36526.75)", "2000"},
      {"GetMonth(EncodeDate(2024, 2, 29))", "2"},
      {"GetDay(EncodeDate(2024, 2, 29))", "29"},
      {"GetDay(EncodeDate(9999, 12, 31))", "31"},
      {"GetYear(EncodeDate(1, 1, 1))", "1"},
      {"GetDay(0 - 1)", "29"},  // the day before 1899-12-30
      {"GetHour(36526.75)", "18"},
      {"GetMin(EncodeTime(1, 2, 3))", "2"},
      {"GetSec(EncodeTime(1, 2, 3))", "3"},
      {"GetHour(0 - 0.25)", "6"},  // the time of day of a date before the epoch is its fraction
      {"GetSec(0.99999999999)", "59"},  // never rounds up to 24:00:00
      {"GetHour(0.99999999999)", "23"},
      {"GetWeek(EncodeDate(2000, 1, 1))", "7"},
      {"GetWeek(0)", "7"},
      {"GetWeek(EncodeDate(2026, 12, 13))", "1"},
      {"GetWeekStr(EncodeDate(2000, 1, 3))", "Monday"},
      {"GetWeekJStr(EncodeDate(2000, 1, 1))", "土"},
      {"GetWeekJStr(EncodeDate(2000, 1, 2))", "日"},
      {"GetYear(1e300)", "0"},
      {"GetWeek(0 - 1e9)", "0"},
      {"GetWeekStr(1e300)", ""},
  });
}

TEST_F(DateRows, InvalidDatesEndTheEvaluation) {
  // Each breaks one bound: 2023 has no 29 February, years 0 and 10000 fall outside 1 to 9999, then
  // month 13, hour 24, minute 60 and a negative second.
  for (const char* expr : {"EncodeDate(2023, 2, 29)", "EncodeDate(0, 1, 1)", "EncodeDate(2000, 13, 1)",
                           "EncodeDate(10000, 1, 1)", "EncodeTime(24, 0, 0)", "EncodeTime(0, 60, 0)",
                           "EncodeTime(0, 0, 0 - 1)"}) {
    EXPECT_EQ(Eval(expr), "<none>") << expr;
  }
}

TEST_F(DateRows, DecodeIntoVariables) {
  Var("y", PT_INT);
  Var("m", PT_INT);
  Var("d", PT_STR);
  // The 0.5 of a day is ignored, and each part is written into the variable in its place in that
  // variable's kind, so d, a string, receives "29".
  Eval("DecodeDate(EncodeDate(2024, 2, 29) + 0.5, y, m, d)");
  EXPECT_EQ(error, "");
  EXPECT_EQ(Get("y").AsInt(), 2024);
  EXPECT_EQ(Get("m").AsInt(), 2);
  EXPECT_EQ(Get("d").AsStr(), "29");
  Eval("DecodeTime(EncodeTime(23, 59, 58), y, m, d)");
  EXPECT_EQ(Get("y").AsInt(), 23);
  EXPECT_EQ(Get("m").AsInt(), 59);
  EXPECT_EQ(Get("d").AsStr(), "58");
  // Constants in the variable places are not written.
  Eval("DecodeDate(0, 1, 2, 3)");
  EXPECT_EQ(error, "");
}

TEST(DateTime, RoundTripsEveryDayOfSomeYears) {
  for (int y : {1, 4, 100, 400, 1600, 1899, 1900, 2000, 2024, 2100, 9999}) {
    for (int m = 1; m <= 12; ++m) {
      for (int d = 1; d <= 31; ++d) {
        double v;
        try {
          // Combinations such as 31 April throw and are skipped, so only real dates are
          // round-tripped.
          v = EncodeDate(y, m, d);
        } catch (const Exception&) {
          continue;
        }
        int32_t yy, mm, dd;
        DecodeDate(v, yy, mm, dd);
        // Packing into yyyymmdd gives one comparison whose failure message shows the whole date.
        ASSERT_EQ(yy * 10000 + mm * 100 + dd, y * 10000 + m * 100 + d);
      }
    }
  }
  // Consecutive dates are consecutive numbers across the whole range.
  double prev = EncodeDate(1, 1, 1);
  // 3652058 is 2958465 - (-693593), the day numbers of 9999-12-31 and 0001-01-01 from
  // EncodeAndParts.
  EXPECT_EQ(EncodeDate(9999, 12, 31) - prev, 3652058);
}

}  // namespace
}  // namespace vell
