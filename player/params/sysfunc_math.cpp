// Number rows, date and time rows, and the date-time arithmetic (days since 1899-12-30).
#include <cmath>
#include <cstdint>

#include "player/params/sysfunc_internal.h"

namespace vell {
namespace {

constexpr int64_t kDateDelta = 693594;   // days from 0001-01-01 (day 1) to 1899-12-30
constexpr int64_t kMaxDay = 3652059;     // 9999-12-31 counted the same way
constexpr int64_t kMSecsPerDay = 86400000;

// This is the Gregorian rule, so 1900 is not a leap year but 2000 is.
bool IsLeapYear(int32_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int32_t DaysInMonth(int32_t y, int32_t m) {
  static const int32_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must lie in 1..12. EncodeDate checks the month before calling, and the month loops stay
  // within that range.
  return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

// Day number counted from 0001-01-01 = 1, or 0 when outside years 1..9999.
int64_t DayNumber(double date) {
  // Non-finite input and anything outside the bounds below return 0, which every caller reads as
  // "no such date".
  if (!std::isfinite(date)) return 0;
  // Truncation goes toward zero, so both -0.5 and 0.9 count as day 693594 (1899-12-30). The bounds
  // keep the result within 1..kMaxDay, so the decoders only ever see years 1..9999.
  const double t = std::trunc(date);
  if (t < static_cast<double>(1 - kDateDelta) || t > static_cast<double>(kMaxDay - kDateDelta)) return 0;
  return kDateDelta + static_cast<int64_t>(t);
}

// A float result that is not a number ends the evaluation like a platform float error.
Extended Checked(Extended x) {
  // For example, asin(2) or the sine of an infinite argument gives NaN, and a result that
  // overflows gives infinity.
  if (std::isnan(x)) throw Exception("Invalid floating point operation");
  if (std::isinf(x)) throw Exception("Floating point overflow");
  return x;
}

const char* const kWeekNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

}  // namespace

// EncodeDate(1900, 1, 1) gives days = 1, then y = 1899 adds 693135 + 474 - 18 + 4 = 693595, for a
// total of 693596. Subtracting kDateDelta leaves 2, two days after 1899-12-30.
double EncodeDate(int32_t year, int32_t month, int32_t day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    throw Exception("Invalid argument to date encode");
  int64_t days = day;
  for (int32_t m = 1; m < month; ++m) days += DaysInMonth(year, m);
  const int64_t y = year - 1;
  days += y * 365 + y / 4 - y / 100 + y / 400;
  return static_cast<double>(days - kDateDelta);
}

double EncodeTime(int32_t hour, int32_t min, int32_t sec, int32_t msec) {
  if (hour < 0 || hour >= 24 || min < 0 || min >= 60 || sec < 0 || sec >= 60 || msec < 0 || msec >= 1000)
    throw Exception("Invalid argument to time encode");
  // The millisecond count peaks at 86399999, which fits in int32_t. For example, 12:00:00.000
  // gives 43200000 / 86400000 = 0.5.
  return static_cast<double>(((hour * 60 + min) * 60 + sec) * 1000 + msec) / kMSecsPerDay;
}

void DecodeDate(double date, int32_t& year, int32_t& month, int32_t& day) {
  year = month = day = 0;
  int64_t t = DayNumber(date);
  if (t <= 0) return;
  // Whole 400-, 100-, 4- and 1-year periods, then months.
  t -= 1;
  int64_t y = 1;
  y += 400 * (t / 146097);
  t %= 146097;
  int64_t c = t / 36524;
  // The last day of a 400-year period (t = 146096) gives c = 4. The clamp makes it December 31 of
  // the leap year that ends the period, instead of a fifth century.
  if (c == 4) c = 3;
  y += 100 * c;
  t -= c * 36524;
  y += 4 * (t / 1461);
  t %= 1461;
  int64_t k = t / 365;
  // In the same way, the last day of a 4-year block (t = 1460) stays December 31 of its leap year.
  if (k == 4) k = 3;
  y += k;
  t -= k * 365;
  year = static_cast<int32_t>(y);
  int32_t m = 1;
  while (t >= DaysInMonth(year, m)) t -= DaysInMonth(year, m++);
  month = m;
  day = static_cast<int32_t>(t + 1);
}

void DecodeTime(double time, int32_t& hour, int32_t& min, int32_t& sec, int32_t& msec) {
  hour = min = sec = msec = 0;
  if (!std::isfinite(time)) return;
  // Only the fractional part counts and its sign is dropped, so -1.25 and 1.25 both decode as
  // 06:00:00.000.
  double frac = std::fabs(time - std::trunc(time));
  int64_t ms = static_cast<int64_t>(std::nearbyint(frac * kMSecsPerDay));
  if (ms >= kMSecsPerDay) ms = kMSecsPerDay - 1;  // a fraction rounding up to a whole day
  hour = static_cast<int32_t>(ms / 3600000);
  min = static_cast<int32_t>(ms / 60000 % 60);
  sec = static_cast<int32_t>(ms / 1000 % 60);
  msec = static_cast<int32_t>(ms % 1000);
}

int32_t DayOfWeek(double date) {
  const int64_t t = DayNumber(date);
  // Day 1 (0001-01-01) gives 2, which is Monday, so the results run from 1 = Sunday to 7 =
  // Saturday. Date 0 gives 693594 % 7 + 1 = 7, a Saturday, and out-of-range dates give 0.
  return t <= 0 ? 0 : static_cast<int32_t>(t % 7 + 1);
}

void TSysFuncMan::CallNumber(Ctx& c) {
  TCustomParam& d = c.dest;
  switch (c.number) {
    case SF_Random: d.SetInt(random_->Next(c.Int(0))); return;
    case SF_Int: d.SetInt(ParamFloatToInt(c.Float(0))); return;
    case SF_Float: d.SetFloat(c.Float(0)); return;
    case SF_Sin: d.SetFloat(Checked(std::sin(c.Float(0)))); return;
    case SF_Cos: d.SetFloat(Checked(std::cos(c.Float(0)))); return;
    case SF_Tan: d.SetFloat(Checked(std::tan(c.Float(0)))); return;
    case SF_ArcSin: d.SetFloat(Checked(std::asin(c.Float(0)))); return;
    case SF_ArcCos: d.SetFloat(Checked(std::acos(c.Float(0)))); return;
    case SF_ArcTan: d.SetFloat(Checked(std::atan(c.Float(0)))); return;
    case SF_ArcTan2: d.SetFloat(Checked(std::atan2(c.Float(0), c.Float(1)))); return;
    case SF_Hypot: d.SetFloat(Checked(std::hypot(c.Float(0), c.Float(1)))); return;
    case SF_Abs: {
      const int32_t v = c.Int(0);
      // Wraps like the 32-bit machine operation: the most negative value stays as it is.
      d.SetInt(v < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(v)) : v);
      return;
    }
    case SF_Fabs: d.SetFloat(std::fabs(c.Float(0))); return;
    case SF_Min: d.SetInt(std::min(c.Int(0), c.Int(1))); return;
    case SF_Max: d.SetInt(std::max(c.Int(0), c.Int(1))); return;
    case SF_Fmin: d.SetFloat(std::fmin(c.Float(0), c.Float(1))); return;
    case SF_Fmax: d.SetFloat(std::fmax(c.Float(0), c.Float(1))); return;
    default: return;
  }
}

void TSysFuncMan::CallDate(Ctx& c) {
  TCustomParam& d = c.dest;
  switch (c.number) {
    case SF_EncodeDate: d.SetFloat(EncodeDate(c.Int(0), c.Int(1), c.Int(2))); return;
    case SF_EncodeTime: d.SetFloat(EncodeTime(c.Int(0), c.Int(1), c.Int(2))); return;
    case SF_DecodeDate:
    case SF_DecodeTime: {
      const double v = static_cast<double>(c.Float(0));
      int32_t part[4];
      if (c.number == SF_DecodeDate) {
        DecodeDate(v, part[0], part[1], part[2]);
      } else {
        DecodeTime(v, part[0], part[1], part[2], part[3]);
      }
      // Only three parts reach arguments 1..3, so the milliseconds from DecodeTime are never
      // stored. A constant argument gets no value, and an out-of-range date stores zeros.
      for (int i = 0; i < 3; ++i) {
        TCustomParam* var = c.Writable(i + 1);
        if (var) var->SetInt(part[i]);
      }
      return;
    }
    case SF_GetYear:
    case SF_GetMonth:
    case SF_GetDay: {
      int32_t part[3];
      DecodeDate(static_cast<double>(c.Float(0)), part[0], part[1], part[2]);
      // The index relies on SF_GetYear, SF_GetMonth and SF_GetDay being consecutive in that order.
      // A date outside years 1..9999 yields 0.
      d.SetInt(part[c.number - SF_GetYear]);
      return;
    }
    case SF_GetHour:
    case SF_GetMin:
    case SF_GetSec: {
      int32_t part[4];
      DecodeTime(static_cast<double>(c.Float(0)), part[0], part[1], part[2], part[3]);
      // The index relies on SF_GetHour, SF_GetMin and SF_GetSec being consecutive in that order.
      d.SetInt(part[c.number - SF_GetHour]);
      return;
    }
    case SF_GetWeek: d.SetInt(DayOfWeek(static_cast<double>(c.Float(0)))); return;
    case SF_GetWeekStr:
    case SF_GetWeekJStr: {
      static const std::string* const kJNames[7] = {&SJ("日"), &SJ("月"), &SJ("火"), &SJ("水"),
                                                    &SJ("木"), &SJ("金"), &SJ("土")};
      const int32_t w = DayOfWeek(static_cast<double>(c.Float(0)));
      if (w < 1) return;  // no such date: the result stays empty
      // Here w lies in 1..7 and indexes both name tables at w - 1.
      d.SetStr(c.number == SF_GetWeekStr ? AnsiString(kWeekNames[w - 1]) : *kJNames[w - 1]);
      return;
    }
    default: return;
  }
}

}  // namespace vell
