// time! and date!: text forms, construction, fields by path and pick, the
// calendar and the arithmetic of both.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datatypes/date.h"
#include "datatypes/time.h"
#include "literal_helpers.h"
#include "runtime/upcalls.h"

namespace kel {
namespace {

using namespace literal_testing;

class TimeTest : public LiteralTest {};
class DateTest : public LiteralTest {};

Cell Tm(double seconds) { return time_type::make(seconds); }

// Builds a date! with no time: set_cell fills the unset cell with time 0.0, zone 0:00 and false as
// its last argument, and the cell it points to is copied out. Such dates read none for their time
// and zone fields.
Cell D(int32_t year, int32_t month, int32_t day) {
  Cell cell = make_cell(TYPE_UNSET);
  return *date::set_cell(&cell, year, month, day, 0.0, 0, 0, false);
}
// Builds a date! with a time in seconds and a zone given as hours and minutes; the last argument
// is true. The minutes may be negative on their own, as -45 molds to -00:45.
Cell DT(int32_t year, int32_t month, int32_t day, double time, int32_t zone_hours = 0, int32_t zone_minutes = 0) {
  Cell cell = make_cell(TYPE_UNSET);
  return *date::set_cell(&cell, year, month, day, time, zone_hours, zone_minutes, true);
}
// Seconds in an hour, so 10.5 * H is 10:30:00 and 23 * H + 59 * 60 + 59.5 is 23:59:59.5.
constexpr double H = 3600.0;

// --- time! ------------------------------------------------------------------------------

TEST_F(TimeTest, MoldWritesHoursMinutesAndSeconds) {
  // Hours are not wrapped at 24 (90061 s is 25:01:01, and 360000 s is 100:00:00). A fraction is
  // written only when present (59.25). A negative value below a second keeps its sign
  // (-0:00:00.5). A fraction as small as 1e-7 is not written.
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {
      {3600, "1:00:00"},       {0, "0:00:00"},          {-3660, "-1:01:00"},   {3723, "1:02:03"},
      {3727.5, "1:02:07.5"},   {0.5, "0:00:00.5"},      {-0.5, "-0:00:00.5"},  {90061, "25:01:01"},
      {1e-7, "0:00:00"},       {59.25, "0:00:59.25"},   {360000, "100:00:00"},
  };
  // mold and form must give the same text for every time; the seconds are streamed so a failing
  // case names itself.
  for (const Case& c : cases) {
    EXPECT_EQ(mold(Tm(c.seconds)), c.text) << c.seconds;
    EXPECT_EQ(form(Tm(c.seconds)), c.text) << c.seconds;
  }
}

// The values include a negative time, fractions, and an hour count above 24; each must mold the
// same after reloading as it did before.
TEST_F(TimeTest, MoldLoadsBackThroughTheLexer) {
  for (double seconds : {3600.0, 0.0, -3660.0, 3727.5, 0.25, 90061.0, -0.5})
    EXPECT_EQ(reloaded(Tm(seconds)), typed_mold(Tm(seconds)));
}

// to and make agree for time!. A block gives hours, minutes and an optional seconds value; only
// the last place may be a float. A negative minute, a fourth element, or a float in the minute
// place is bad-to-arg. A bare integer or float counts as seconds, so 90 gives 0:01:30. A string is
// parsed, and "-0:30" reads as hours and minutes.
TEST_F(TimeTest, ConversionFromNumbersAndBlocks) {
  struct Case {
    Cell spec;
    const char* expected;
  } cases[] = {
      {Blk({I(1), I(30)}), "time! 1:30:00"},
      {Blk({I(-1), I(30), I(0)}), "time! -1:30:00"},
      {Blk({I(1), I(2), F(3.5)}), "time! 1:02:03.5"},
      {Blk({I(1), I(-30)}), "error bad-to-arg"},
      {Blk({I(1), I(2), I(3), I(4)}), "error bad-to-arg"},
      {Blk({I(1), F(2.0)}), "error bad-to-arg"},
      {I(90), "time! 0:01:30"},
      {F(1.5), "time! 0:00:01.5"},
      {None(), "error bad-to-arg"},
      {S("1:30:15.5"), "time! 1:30:15.5"},
      {S("-0:30"), "time! -0:30:00"},
      {S("not a time"), "error bad-to-arg"},
      {S("1x2"), "error bad-to-arg"},
  };
  // Each spec is checked under both actions; the molded spec labels a failure.
  for (const Case& c : cases) {
    EXPECT_EQ(converted<Action::to>(TYPE_TIME, c.spec), c.expected) << mold(c.spec);
    EXPECT_EQ(converted<Action::make>(TYPE_TIME, c.spec), c.expected) << mold(c.spec);
  }
}

// 3723.5 s is 1 hour, 2 minutes and 3.5 seconds. Field words match whatever their case (MINUTE),
// and index 2 is the minute. There are only three fields, so day and index 4 raise invalid-path.
TEST_F(TimeTest, PathReadsFieldsByWordAndNumber) {
  Cell t = Tm(3723.5);
  EXPECT_EQ(mold(path_get(t, W("hour"))), "1");
  EXPECT_EQ(mold(path_get(t, W("MINUTE"))), "2");
  EXPECT_EQ(mold(path_get(t, W("second"))), "3.5");
  EXPECT_EQ(mold(path_get(t, I(2))), "2");
  EXPECT_EQ(error_of([&] { path_get(t, W("day")); }), "invalid-path");
  EXPECT_EQ(error_of([&] { path_get(t, I(4)); }), "invalid-path");
}

// A set value carries: minute 75 on 1:02:03 gives 3600 + 75*60 + 3 = 8103 s, which is 2:15:03. A
// negative hour makes the whole time negative. On a negative time the sign stays: setting hour 2
// on -1:01:00 gives -2:01:00, and hour 0 on -0:30:00 keeps -0:30:00.
TEST_F(TimeTest, PathSetsFields) {
  struct Case {
    double seconds;
    const char* field;
    Cell value;
    const char* expected;
  } cases[] = {
      {3723, "hour", I(5), "5:02:03"},
      {3723, "second", F(7.5), "1:02:07.5"},
      {3723, "minute", I(45), "1:45:03"},
      {3723, "minute", I(75), "2:15:03"},
      {3723, "hour", I(-2), "-2:02:03"},
      // Negative times: the fields are those of the absolute value.
      {-3660, "hour", I(-1), "-1:01:00"},
      {-3660, "minute", I(1), "-1:01:00"},
      {-3660, "hour", I(2), "-2:01:00"},
      {-3660, "minute", I(30), "-1:30:00"},
      {-1800, "hour", I(0), "-0:30:00"},
  };
  // path_set answers a new cell, which is molded and compared with the expected text.
  for (const Case& c : cases) {
    Cell result = path_set(Tm(c.seconds), W(c.field), c.value);
    EXPECT_EQ(mold(result), c.expected) << c.seconds << " " << c.field;
  }
  // An hour must be an integer and a second a number; a float hour or a string second raises
  // invalid-arg.
  EXPECT_EQ(error_of([&] { path_set(Tm(0), W("hour"), F(1.5)); }), "invalid-arg");
  EXPECT_EQ(error_of([&] { path_set(Tm(0), W("second"), S("1")); }), "invalid-arg");
}

// Reading a field and writing it back must give the exact same seconds for every field. The values
// cover negatives with fractions (-7322.25), zero, and a value just under a day (86399.5).
TEST_F(TimeTest, SettingAFieldToItsOwnValueLeavesTheTimeUnchanged) {
  for (double seconds : {3723.0, -3723.0, -59.0, -7322.25, 0.0, 86399.5}) {
    for (const char* field : {"hour", "minute", "second"}) {
      Cell t = Tm(seconds);
      Cell same = path_set(t, W(field), path_get(t, W(field)));
      EXPECT_DOUBLE_EQ(time_type::get(same), seconds) << seconds << " " << field;
    }
  }
}

// pick reads the same fields as a path, by index or word. Index 0 and an unknown word raise
// out-of-range here, where a path raises invalid-path.
TEST_F(TimeTest, PickGivesFieldsAndRefusesOtherIndexes) {
  Cell t = Tm(3723);
  EXPECT_EQ(mold(pick(t, I(1))), "1");
  EXPECT_EQ(mold(pick(t, W("minute"))), "2");
  EXPECT_EQ(error_of([&] { pick(t, I(0)); }), "out-of-range");
  EXPECT_EQ(error_of([&] { pick(t, W("year")); }), "out-of-range");
}

// Calls the even? handler straight on a pushed time. data1 of the answered cell is read as the
// logic value, with non-zero meaning true.
TEST_F(TimeTest, EvenAndOddLookAtTheWholeSeconds) {
  auto even = [](double s) {
    // The guard scopes the pushes of each call, and the mark gives the handler a native frame to
    // run in.
    stack::Guard guard;
    stack::mark_native(nullptr);
    Cell* t = stack::push(Tm(s));
    return action_handler<Action::even_q>(TYPE_TIME)(t)->data1 != 0;
  };
  EXPECT_TRUE(even(2));
  EXPECT_FALSE(even(3));
  EXPECT_TRUE(even(62));
  // A hair below a whole second counts as that second.
  EXPECT_TRUE(even(1.9999999));
}

// time + time and time * integer stay times. time / time is a float ratio (3600 / 1800 = 2.0),
// while time / integer stays a time. time * time and time - date are not-related. time + date is
// turned round: 23:00 on 31-Dec-2020 plus 2 hours is 1:00 on 1-Jan-2021.
TEST_F(TimeTest, ArithmeticFollowsTheTimeRules) {
  EXPECT_EQ(math(Action::add, Tm(H), Tm(1800)), "time! 1:30:00");
  EXPECT_EQ(math(Action::multiply, Tm(H), I(2)), "time! 2:00:00");
  EXPECT_EQ(math(Action::divide, Tm(H), Tm(1800)), "float! 2.0");
  EXPECT_EQ(math(Action::divide, Tm(H), I(2)), "time! 0:30:00");
  EXPECT_EQ(math(Action::multiply, Tm(H), Tm(2)), "error not-related");
  EXPECT_EQ(math(Action::subtract, Tm(H), D(2021, 1, 1)), "error not-related");
  // time + date is date + time.
  EXPECT_EQ(math(Action::add, Tm(2 * H), DT(2020, 12, 31, 23 * H)), "date! 1-Jan-2021/1:00:00");
}

// 1:30:45 rounded to a 60-second scale becomes 1:31:00.
TEST_F(TimeTest, RoundToAMinuteGivesATime) {
  stack::Guard guard;
  stack::mark_native(nullptr);
  Cell* t = stack::push(Tm(H + 30 * 60 + 45));
  Cell* scale = stack::push(I(60));
  // The handler takes the scale by its offset from stack::arguments(), not by pointer; the six
  // trailing arguments are passed as -1.
  int to = static_cast<int>(scale - stack::arguments());
  Cell* result = action_handler<Action::round>(TYPE_TIME)(t, to, -1, -1, -1, -1, -1, -1);
  EXPECT_EQ(mold(*result), "1:31:00");
}

// --- date!: calendar ---------------------------------------------------------------------

TEST_F(DateTest, DayNumbersStartInMarchOfYearZero) {
  // Days count from 1-Mar-0000 as day 0, which puts 1-Jan-1970 at day 719468; weekday maps that
  // day to 4. The leap rule is shown by 2000 (leap), 1900 (not leap) and 2024 (leap).
  EXPECT_EQ(date::date_to_days(1970, 1, 1), 719468);
  EXPECT_EQ(date::date_to_days(0, 3, 1), 0);
  EXPECT_EQ(date::weekday(date::date_to_days(1970, 1, 1)), 4);  // Thursday
  EXPECT_TRUE(date::leap_year_q(2000));
  EXPECT_FALSE(date::leap_year_q(1900));
  EXPECT_TRUE(date::leap_year_q(2024));
}

// Steps 9973 days at a time across 32000 years, into negative years, checking that each day number
// unpacks and packs back to itself with a valid day and month.
TEST_F(DateTest, DayNumbersRoundTripAcrossTheWholeRangeOfYears) {
  // Negative years included: the calendar uses floor division throughout.
  for (int32_t days = date::date_to_days(-16000, 1, 1); days < date::date_to_days(16000, 1, 1); days += 9973) {
    // Zone 0 and false give a packed word with no time, like pack(..., 0, false).
    uint32_t packed = date::days_to_date(days, 0, false);
    ASSERT_EQ(date::days_of(packed), days) << days;
    ASSERT_GE(date::day_of(packed), 1);
    ASSERT_LE(date::month_of(packed), 12);
  }
}

TEST_F(DateTest, EveryDayOfTheFieldStepsByOneAndOrdersByItsWord) {
  // Each day the field holds is a calendar day one step from the day
  // before: the next day of its month, or the first of the next month.
  // Its word, less the time flag and zone, orders as its day number.
  constexpr uint32_t kDayWord = ~(date::kTimeFlag | date::kZoneMask);
  // Walks every day number from the first day of kMinYear to the last day of kMaxYear.
  const int32_t first = date::date_to_days(date::kMinYear, 1, 1);
  const int32_t last = date::date_to_days(date::kMaxYear, 12, 31);
  // The first day is packed without time or zone; every later day is packed with zone 5 and the
  // time flag, which kDayWord then masks away.
  uint32_t previous = date::days_to_date(first, 0, false);
  ASSERT_EQ(previous, date::pack(date::kMinYear, 1, 1, 0, false));
  for (int32_t days = first + 1; days <= last; ++days) {
    const uint32_t packed = date::days_to_date(days, 5, true);
    ASSERT_TRUE(date::calendar_day(packed)) << days;
    ASSERT_EQ(date::days_of(packed), days) << days;
    // Same year and month, with the day one higher.
    const bool next_day = date::year_of(packed) == date::year_of(previous) &&
                          date::month_of(packed) == date::month_of(previous) &&
                          date::day_of(packed) == date::day_of(previous) + 1;
    // The first of a month, whose month follows the one before; month % 12 + 1 turns 12 into 1.
    // The year grows only then, as from 31-Dec-2020 to 1-Jan-2021.
    const bool next_month = date::day_of(packed) == 1 &&
                            (date::month_of(packed) == date::month_of(previous) % 12 + 1) &&
                            date::year_of(packed) == date::year_of(previous) + (date::month_of(packed) == 1 ? 1 : 0);
    ASSERT_TRUE(next_day || next_month) << days;
    // As signed integers, the masked words must rise strictly with the day number, so comparing
    // the words orders the days.
    ASSERT_LT(static_cast<int32_t>(previous & kDayWord), static_cast<int32_t>(packed & kDayWord)) << days;
    previous = packed;
  }
  // The walk ends exactly on 31-Dec of kMaxYear.
  ASSERT_EQ(previous & kDayWord, date::pack(date::kMaxYear, 12, 31, 0, false));
  // Day numbers one past either end, and the int32 extremes, must be refused by
  // days_to_date_within, which returns false.
  uint32_t outside;
  EXPECT_FALSE(date::days_to_date_within(first - 1, 0, false, &outside));
  EXPECT_FALSE(date::days_to_date_within(last + 1, 0, false, &outside));
  EXPECT_FALSE(date::days_to_date_within(INT32_MIN, 0, false, &outside));
  EXPECT_FALSE(date::days_to_date_within(INT32_MAX, 0, false, &outside));
}

// Months and days outside their range carry over. Month 13 is January of the next year. Month -11
// of 2020 is -11 + 12 = 1 in 2019. Day 0 is the last day of the month before: 29 Feb in 2020, 28
// Feb in 2021. Day -5 of January is five days before 31 Dec, which is 26 Dec.
TEST_F(DateTest, CarriedMonthsAndDaysCountAsTheDaysTheyBecome) {
  EXPECT_EQ(date::date_to_days(2020, 13, 1), date::date_to_days(2021, 1, 1));
  EXPECT_EQ(date::date_to_days(2020, 0, 31), date::date_to_days(2019, 12, 31));
  EXPECT_EQ(date::date_to_days(2020, -11, 1), date::date_to_days(2019, 1, 1));
  EXPECT_EQ(date::date_to_days(2020, 3, 0), date::date_to_days(2020, 2, 29));
  EXPECT_EQ(date::date_to_days(2021, 3, 0), date::date_to_days(2021, 2, 28));
  EXPECT_EQ(date::date_to_days(2021, 1, 400), date::date_to_days(2021, 1, 1) + 399);
  EXPECT_EQ(date::date_to_days(2021, 1, -5), date::date_to_days(2020, 12, 26));
  // Years far past the field: 1000 cycles of 400 years either way.
  EXPECT_EQ(date::date_to_days(3000000, 3, 1) - date::date_to_days(2600000, 3, 1), 1000 * 146097);
  EXPECT_EQ(date::date_to_days(-2600000, 3, 1) - date::date_to_days(-3000000, 3, 1), 1000 * 146097);
  EXPECT_EQ(date::date_to_days(-999999, 1, 1), date::date_to_days(-1000000, 13, 1));
  // A day or a year at INT32_MAX raises overflow, not a wrapped day number.
  EXPECT_EQ(error_of([] { date::date_to_days(2000, 1, INT32_MAX); }), "overflow");
  EXPECT_EQ(error_of([] { date::date_to_days(INT32_MAX, 12, 31); }), "overflow");
  // From 31-Dec of year -1 to 31-Dec-1999 is 2000 years, which is five 400-year cycles. Since
  // 146097 = 7 * 20871, the weekday is the same.
  EXPECT_EQ(date::weekday(date::date_to_days(-1, 12, 31)), date::weekday(date::date_to_days(1999, 12, 31)));
  // -7 * 2^27 - 5 is congruent to 2 modulo 7, so weekday has to use a non-negative remainder for
  // negative days.
  EXPECT_EQ(date::weekday(-7 * (1 << 27) - 5), date::weekday(2));
}

TEST_F(DateTest, YearsOutsideTheFieldRaiseOverflow) {
  // The day after 31-Dec-16383 raises overflow in days_to_date, and so does adding two billion
  // days through the add action.
  EXPECT_EQ(error_of([] { date::days_to_date(date::date_to_days(16383, 12, 31) + 1, 0, false); }), "overflow");
  EXPECT_EQ(math(Action::add, D(2021, 1, 1), I(2000000000)), "error overflow");
}

// --- date!: text ---------------------------------------------------------------------------

TEST_F(DateTest, MoldWritesDayMonthYearTimeAndZone) {
  // The cases show years 45 and 0 written with four digits, year 100 as 100, and the negative year
  // -45 written with slashes. A zone is written as a signed hours:minutes pair, so a zone of 0
  // hours and -45 minutes reads -00:45.
  struct Case {
    Cell date;
    const char* text;
  } cases[] = {
      {D(2021, 1, 1), "1-Jan-2021"},
      {D(45, 1, 5), "5-Jan-0045"},
      {D(0, 3, 9), "9-Mar-0000"},
      {D(100, 12, 25), "25-Dec-100"},
      {D(-45, 6, 1), "1/Jun/-45"},
      {DT(2021, 1, 1, 10.5 * H), "1-Jan-2021/10:30:00"},
      {DT(2021, 1, 1, 0), "1-Jan-2021/0:00:00"},
      {DT(2021, 7, 4, 10.5 * H, 5, 30), "4-Jul-2021/10:30:00+05:30"},
      {DT(2021, 7, 4, 23 * H + 59 * 60 + 59.5, -8, 0), "4-Jul-2021/23:59:59.5-08:00"},
      {DT(2021, 7, 4, 12 * H, 0, -45), "4-Jul-2021/12:00:00-00:45"},
  };
  // mold and form agree for every date as well.
  for (const Case& c : cases) {
    EXPECT_EQ(mold(c.date), c.text);
    EXPECT_EQ(form(c.date), c.text);
  }
}

// The month_names upcall supplies the names. With the block "Janvier" "F", January molds as Jan
// and February as F. A month past the list, or a list holding an integer, raises invalid-months. A
// null upcall falls back to Jan.
TEST_F(DateTest, MonthNamesComeFromTheInstalledList) {
  // The installed upcall is saved here and put back at the end, so later tests see the usual
  // names.
  upcalls::MonthNames installed = upcalls::table.month_names;
  upcalls::table.month_names = [] {
    Cell names = Blk({S("Janvier"), S("F")});
    return names;
  };
  EXPECT_EQ(mold(D(2021, 1, 3)), "3-Jan-2021");
  EXPECT_EQ(mold(D(2021, 2, 3)), "3-F-2021");
  EXPECT_EQ(error_of([] { mold(D(2021, 3, 3)); }), "invalid-months");
  upcalls::table.month_names = [] { return Blk({I(1)}); };
  EXPECT_EQ(error_of([] { mold(D(2021, 1, 3)); }), "invalid-months");
  upcalls::table.month_names = nullptr;
  EXPECT_EQ(mold(D(2021, 1, 3)), "3-Jan-2021");
  upcalls::table.month_names = installed;
}

// Each date must also scan back from its molded text to a value that compares equal (0) under
// kCmpEqual, zone and fractional seconds included.
TEST_F(DateTest, MoldLoadsBackThroughTheLexer) {
  for (const Cell& d : {D(2021, 1, 1), D(45, 1, 5), DT(2021, 7, 4, 10.5 * H, 5, 30),
                        DT(2021, 7, 4, 23 * H + 59 * 60 + 59.5, -8, 0), DT(1999, 12, 31, 0)}) {
    EXPECT_EQ(reloaded(d), typed_mold(d));
    Cell loaded = make_cell(TYPE_UNSET);
    word::scan_text(mold(d), &loaded);
    EXPECT_EQ(compare(loaded, d, kCmpEqual), 0) << mold(d);
  }
}

// --- date!: conversion --------------------------------------------------------------------------

TEST_F(DateTest, EpochSecondsConvertBothWays) {
  // 1-Jan-2000 is 946684800 epoch seconds. 2:00 at +02:00 on 1-Jan-1970 is midnight UTC, so its
  // epoch seconds are 0. An integer converts the other way with a time: 86400 is 2-Jan-1970 and -1
  // is 23:59:59 the day before.
  EXPECT_EQ(date::to_epoch_seconds(DT(1970, 1, 1, 0)), 0);
  EXPECT_EQ(date::to_epoch_seconds(DT(2000, 1, 1, 0)), 946684800);
  EXPECT_EQ(date::to_epoch_seconds(DT(1970, 1, 1, 2 * H, 2, 0)), 0);  // midnight UTC
  EXPECT_EQ(converted<Action::to>(TYPE_DATE, I(86400)), "date! 2-Jan-1970/0:00:00");
  EXPECT_EQ(converted<Action::to>(TYPE_DATE, I(-1)), "date! 31-Dec-1969/23:59:59");
  EXPECT_EQ(converted<Action::to>(TYPE_DATE, I(946684800)), "date! 1-Jan-2000/0:00:00");
}

// 2040 and 1900 fall outside a signed 32-bit count and raise out-of-range. 19-Jan-2038 at 03:14:07
// is exactly 2147483647, the top of that range.
TEST_F(DateTest, EpochSecondsPast2038AreOutOfRangeNotWrapped) {
  EXPECT_EQ(error_of([] { date::to_epoch_seconds(DT(2040, 1, 1, 0)); }), "out-of-range");
  EXPECT_EQ(error_of([] { date::to_epoch_seconds(DT(1900, 1, 1, 0)); }), "out-of-range");
  EXPECT_EQ(date::to_epoch_seconds(DT(2038, 1, 19, 3 * H + 14 * 60 + 7)), 2147483647);
}

// make refuses a date that does not exist, while to carries it over: 29-Feb-2021 becomes
// 1-Mar-2021, hour 24 becomes the next midnight, and 75 minutes adds an hour. Both [1 2 2021] and
// [2021 2 1] give 1-Feb-2021. Eight integers give the date, time and zone; time! values can give
// the time and the zone. A float day, a five-element block, three time values, or a string fail
// under both actions.
TEST_F(DateTest, MakeChecksTheDateWhileToCarriesOver) {
  struct Case {
    Cell spec;
    const char* made;
    const char* converted;
  } cases[] = {
      {Blk({I(2021), I(2), I(29)}), "error bad-to-arg", "date! 1-Mar-2021"},
      {Blk({I(1), I(2), I(2021)}), "date! 1-Feb-2021", "date! 1-Feb-2021"},
      {Blk({I(2021), I(2), I(1)}), "date! 1-Feb-2021", "date! 1-Feb-2021"},
      {Blk({I(2021), I(1), I(1), Tm(10 * H)}), "date! 1-Jan-2021/10:00:00", "date! 1-Jan-2021/10:00:00"},
      {Blk({I(2021), I(1), I(1), I(10), I(30), I(0), I(2), I(0)}), "date! 1-Jan-2021/10:30:00+02:00",
       "date! 1-Jan-2021/10:30:00+02:00"},
      {Blk({I(2021), I(1), I(1), Tm(10 * H), Tm(-5.5 * H)}), "date! 1-Jan-2021/10:00:00-05:30",
       "date! 1-Jan-2021/10:00:00-05:30"},
      {Blk({I(2021), I(1), I(1), I(24), I(0), I(0)}), "error bad-to-arg", "date! 2-Jan-2021/0:00:00"},
      {Blk({I(2021), I(1), I(1), I(10), I(75), I(0)}), "error bad-to-arg", "date! 1-Jan-2021/11:15:00"},
      {Blk({I(2021), I(1)}), "error bad-to-arg", "error bad-to-arg"},
      {Blk({I(2021), I(1), F(1.0)}), "error bad-to-arg", "error bad-to-arg"},
      {Blk({I(2021), I(1), I(1), I(10), I(30)}), "error bad-to-arg", "error bad-to-arg"},
      {Blk({I(2021), I(1), I(1), Tm(0), Tm(0), Tm(0)}), "error bad-to-arg", "error bad-to-arg"},
      {S("1-Jan-2021"), "error bad-to-arg", "error bad-to-arg"},
  };
  // Each spec is checked under make and under to, against its own expected text.
  for (const Case& c : cases) {
    EXPECT_EQ(converted<Action::make>(TYPE_DATE, c.spec), c.made) << mold(c.spec);
    EXPECT_EQ(converted<Action::to>(TYPE_DATE, c.spec), c.converted) << mold(c.spec);
  }
}

// --- date!: fields ---------------------------------------------------------------------------

TEST_F(DateTest, PathReadsEveryField) {
  // 15-Mar-2021 at 10:20:30.5, +02:00. It is a Monday (weekday 1). Its yearday is 31 + 28 + 15 =
  // 74, and julian reads the same. Its week is 12 and its isoweek is 11.
  Cell d = DT(2021, 3, 15, 10 * H + 20 * 60 + 30.5, 2, 0);
  struct Case {
    const char* field;
    const char* value;
  } cases[] = {
      {"date", "15-Mar-2021"}, {"year", "2021"},        {"month", "3"},          {"day", "15"},
      {"zone", "2:00:00"},     {"time", "10:20:30.5"},  {"hour", "10"},          {"minute", "20"},
      {"second", "30.5"},      {"weekday", "1"},        {"yearday", "74"},       {"julian", "74"},
      {"timezone", "2:00:00"}, {"week", "12"},          {"isoweek", "11"},
  };
  for (const Case& c : cases) EXPECT_EQ(mold(path_get(d, W(c.field))), c.value) << c.field;
  // Indexes 1 to 14 through a path must give the same values as pick does.
  for (int32_t n = 1; n <= 14; ++n) EXPECT_EQ(mold(path_get(d, I(n))), mold(pick(d, I(n)))) << n;
  // A date without a time answers none for its time and zone.
  EXPECT_EQ(mold(path_get(D(2021, 3, 15), W("time"))), "none");
  EXPECT_EQ(mold(path_get(D(2021, 3, 15), W("zone"))), "none");
  EXPECT_EQ(error_of([&] { path_get(d, W("era")); }), "invalid-path");
  EXPECT_EQ(error_of([&] { path_get(d, I(15)); }), "invalid-path");
  EXPECT_EQ(error_of([&] { pick(d, I(0)); }), "out-of-range");
}

// week starts at 1 on 1 January and turns over on Sundays: Friday 1-Jan-2021 is week 1 and Monday
// 4-Jan-2021 is week 2. isoweek puts 1-Jan-2021 in week 53 of 2020, and Monday 30-Dec-2019 in week
// 1 of 2020.
TEST_F(DateTest, WeeksFollowIsoAndSundayRules) {
  struct Case {
    Cell date;
    int32_t isoweek;
    int32_t week;
  } cases[] = {
      {D(2021, 1, 1), 53, 1},  // Friday
      {D(2021, 1, 4), 1, 2},   // Monday
      {D(2016, 1, 1), 53, 1},  // Friday after a leap year
      {D(2017, 1, 1), 52, 1},  // Sunday
      {D(2021, 1, 2), 53, 1},  // Saturday, 2020 a leap year
      {D(2022, 1, 1), 52, 1},  // Saturday, 2021 common
      {D(2020, 12, 31), 53, 53},
      {D(2019, 12, 30), 1, 53},  // the Monday of 2020's first ISO week
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mold(path_get(c.date, W("isoweek"))), std::to_string(c.isoweek)) << mold(c.date);
    EXPECT_EQ(mold(path_get(c.date, W("week"))), std::to_string(c.week)) << mold(c.date);
  }
}

// Writes carry like date_to_days: day 0 of March 2021 is 28-Feb, and month 4 on 31-Jan is 31-Apr,
// which is 1-May. weekday 7 moves Monday 15-Mar to Sunday 21-Mar. time none drops the time, and
// hour 25 moves to 1:00 the next day. timezone keeps the instant: 01:00 at +02:00 is 23:00 UTC,
// which at -01:30 is 21:30 on 31-Dec.
TEST_F(DateTest, PathSetsFieldsAndCarriesOver) {
  struct Case {
    Cell date;
    const char* field;
    Cell value;
    const char* expected;
  } cases[] = {
      {D(2021, 3, 15), "day", I(0), "28-Feb-2021"},
      {D(2021, 3, 15), "day", I(32), "1-Apr-2021"},
      {D(2021, 3, 15), "month", I(13), "15-Jan-2022"},
      {D(2021, 3, 15), "month", I(0), "15-Dec-2020"},
      {D(2021, 1, 31), "month", I(4), "1-May-2021"},
      {D(2020, 2, 29), "year", I(2021), "1-Mar-2021"},
      {D(2021, 3, 15), "weekday", I(7), "21-Mar-2021"},
      {D(2021, 3, 15), "yearday", I(1), "1-Jan-2021"},
      {D(2021, 3, 15), "isoweek", I(1), "4-Jan-2021"},
      {D(2021, 3, 15), "week", I(2), "3-Jan-2021"},
      {D(2021, 3, 15), "date", D(2000, 2, 2), "2-Feb-2000"},
      {D(2021, 3, 15), "time", Tm(10 * H), "15-Mar-2021/10:00:00"},
      {DT(2021, 3, 15, 10 * H), "time", None(), "15-Mar-2021"},
      {DT(2021, 3, 15, 10 * H), "hour", I(25), "16-Mar-2021/1:00:00"},
      {DT(2021, 3, 15, 10 * H), "minute", I(-30), "15-Mar-2021/9:30:00"},
      {DT(2021, 3, 15, 10 * H), "second", F(1.5), "15-Mar-2021/10:00:01.5"},
      // zone keeps the clock time, timezone keeps the instant.
      {DT(2021, 1, 1, 10 * H), "zone", I(2), "1-Jan-2021/10:00:00+02:00"},
      {DT(2021, 1, 1, 23 * H), "timezone", I(2), "2-Jan-2021/1:00:00+02:00"},
      {DT(2021, 1, 1, 1 * H, 2, 0), "timezone", Tm(-1.5 * H), "31-Dec-2020/21:30:00-01:30"},
  };
  // Each case is molded after the set and labelled by its date and field.
  for (const Case& c : cases) {
    EXPECT_EQ(mold(path_set(c.date, W(c.field), c.value)), c.expected) << mold(c.date) << " " << c.field;
  }
  // A float day, a string zone, or an integer date raises invalid-arg.
  EXPECT_EQ(error_of([] { path_set(D(2021, 1, 1), W("day"), F(1.0)); }), "invalid-arg");
  EXPECT_EQ(error_of([] { path_set(D(2021, 1, 1), W("zone"), S("x")); }), "invalid-arg");
  EXPECT_EQ(error_of([] { path_set(D(2021, 1, 1), W("date"), I(1)); }), "invalid-arg");
}

// 23:00 at -05:00 is 04:00 UTC on 2 Jan, and at +09:00 that is 13:00 on 2 Jan. The epoch seconds
// stay equal, yet compare answers -1, because the local dates differ.
TEST_F(DateTest, TimezoneChangeKeepsTheInstant) {
  Cell before = DT(2021, 1, 1, 23 * H, -5, 0);
  Cell after = path_set(before, W("timezone"), I(9));
  EXPECT_EQ(date::to_epoch_seconds(before), date::to_epoch_seconds(after));
  // The local date moved from 1 to 2 January, and dates compare by it.
  EXPECT_EQ(compare(before, after, kCmpEqual), -1);
}

// Week 10, day 3 of 2021 is 10-Mar-2021, and day 366 of the leap year 2020 is 31-Dec.
TEST_F(DateTest, LexerConstructorsForWeekAndOrdinalDates) {
  Cell d = D(2021, 1, 1);
  date::set_week(&d, 10);
  date::set_week_day(&d, 3);
  EXPECT_EQ(mold(d), "10-Mar-2021");  // 2021-W10-3
  Cell o = D(2020, 1, 1);
  date::set_year_day(&o, 366);
  EXPECT_EQ(mold(o), "31-Dec-2020");
}

// --- date!: comparison and arithmetic -----------------------------------------------------

// The local dates decide first, then the stored times; the zone takes no
// part (dates used to compare as instants).
TEST_F(DateTest, ComparisonIsByLocalDateThenStoredTime) {
  // 10:00 at +02:00 and 08:00 with no zone both store 08:00 on the same date, so they compare
  // equal.
  EXPECT_EQ(compare(DT(2021, 1, 1, 10 * H, 2, 0), DT(2021, 1, 1, 8 * H), kCmpEqual), 0);
  // 23:00 five hours west of UTC is 04:00 UTC the next day, but its date is
  // the earlier one.
  EXPECT_EQ(compare(DT(2021, 1, 1, 23 * H, -5, 0), DT(2021, 1, 2, 1 * H), kCmpGreater), -1);
  // Both of these are 04:00 UTC, but 1 Jan comes before 2 Jan, so compare answers -1.
  EXPECT_EQ(compare(DT(2021, 1, 1, 23 * H, -5, 0), DT(2021, 1, 2, 13 * H, 9, 0), kCmpEqual), -1);
  // One date: the stored times (local time less the zone) decide.
  EXPECT_EQ(compare(DT(2021, 1, 1, 10 * H, 5, 0), DT(2021, 1, 1, 6 * H), kCmpLesser), -1);
  EXPECT_EQ(compare(D(2021, 1, 1), D(2021, 1, 2), kCmpLesser), -1);
  // A date one second after midnight is greater than the same date with no time, and comparing a
  // date with an integer gives kNotComparable.
  EXPECT_EQ(compare(DT(2021, 1, 1, 1), D(2021, 1, 1), kCmpGreater), 1);
  EXPECT_EQ(compare(D(2021, 1, 1), I(1), kCmpEqual), kNotComparable);
}

// Integers add whole days; a time added past midnight carries into the next day; a time added to a
// date with no time gives that date a time; the zone of a date stays through the sum. date - date
// gives a signed day count. date + date is not-related, and a string or float operand is
// invalid-type.
TEST_F(DateTest, ArithmeticWithDaysTimesAndDates) {
  struct Case {
    Action action;
    Cell left;
    Cell right;
    const char* expected;
  } cases[] = {
      {Action::subtract, D(2020, 3, 1), I(1), "date! 29-Feb-2020"},
      {Action::subtract, D(2021, 3, 1), I(1), "date! 28-Feb-2021"},
      {Action::add, D(2020, 12, 31), I(1), "date! 1-Jan-2021"},
      {Action::add, DT(2020, 12, 31, 23 * H), Tm(2 * H), "date! 1-Jan-2021/1:00:00"},
      {Action::add, D(2020, 12, 31), Tm(2 * H), "date! 31-Dec-2020/2:00:00"},
      {Action::subtract, DT(2021, 1, 1, 1 * H, 3, 0), Tm(5 * H), "date! 31-Dec-2020/20:00:00+03:00"},
      {Action::subtract, D(2000, 1, 1), D(1999, 1, 1), "integer! 365"},
      {Action::subtract, D(1999, 1, 1), D(2000, 1, 1), "integer! -365"},
      // Both operands carry the zone in their stored times: no day is lost.
      {Action::subtract, DT(2000, 1, 1, 0, -5, 0), DT(1999, 1, 1, 0, -5, 0), "integer! 365"},
      {Action::subtract, DT(2000, 1, 2, 1 * H), DT(2000, 1, 1, 23 * H), "integer! 0"},
      // Three hours before: the time difference (-27 hours) carries a day back.
      {Action::subtract, DT(2000, 1, 2, 1 * H, 5, 0), DT(2000, 1, 1, 23 * H), "integer! -1"},
      {Action::add, D(2000, 1, 1), D(1999, 1, 1), "error not-related"},
      {Action::add, D(2000, 1, 1), S("1"), "error invalid-type"},
      {Action::add, D(2000, 1, 1), F(1.5), "error invalid-type"},
  };
  // A failing case is labelled with both operands molded.
  for (const Case& c : cases) EXPECT_EQ(math(c.action, c.left, c.right), c.expected) << mold(c.left) << " " << mold(c.right);
}

// For every case that quick_math answers, its result must match the full action in its text and in
// every word of the cell.
TEST_F(DateTest, QuickSumsAnswerAsTheActionOrDecline) {
  // date::quick_math answers with no frame: as the action does, or not at
  // all where the action raises or works on a time.
  const Cell last = D(date::kMaxYear, 12, 31);
  const Cell first = D(date::kMinYear, 1, 1);
  struct Case {
    int32_t op;
    Cell left;
    Cell right;
    bool answered;
  } cases[] = {
      {kOpAdd, D(2024, 2, 28), I(1), true},
      {kOpAdd, D(2023, 2, 28), I(1), true},
      {kOpAdd, D(2024, 1, 31), I(29), true},
      {kOpSubtract, D(2024, 3, 1), I(1), true},
      {kOpSubtract, D(2000, 1, 1), I(-366), true},
      {kOpAdd, D(-44, 3, 15), I(400), true},
      {kOpAdd, D(0, 3, 1), I(-1), true},
      {kOpAdd, DT(2020, 12, 31, 23 * H + 59 * 60, -8, 0), I(1), true},
      {kOpAdd, DT(2020, 12, 31, 1 * H, 5, 30), I(-400), true},
      {kOpSubtract, D(2000, 1, 5), D(2000, 1, 1), true},
      {kOpSubtract, D(1900, 1, 1), D(2000, 1, 1), true},
      {kOpSubtract, DT(2000, 1, 2, 1 * H, 5, 0), DT(2000, 1, 1, 23 * H), true},
      {kOpSubtract, DT(2000, 1, 5, 10 * H), D(2000, 1, 1), true},
      {kOpSubtract, last, first, true},
      {kOpAdd, last, I(1), false},
      {kOpSubtract, first, I(1), false},
      {kOpAdd, D(2000, 1, 1), I(2147483647), false},
      {kOpSubtract, D(2000, 1, 1), I(INT32_MIN), false},
      {kOpAdd, DT(2000, 1, 1, 0), I(2000000000), false},
      {kOpAdd, D(2000, 1, 1), D(2000, 1, 2), false},
      {kOpAdd, D(2000, 1, 1), Tm(2 * H), false},
      {kOpAdd, D(2000, 1, 1), F(1.5), false},
  };
  // (A literal's line break stays with the sum, as the handler keeps it.)
  cases[0].left.set_new_line(true);
  // Each case starts from an unset cell and is run both through quick_math and through the add or
  // subtract action.
  for (const Case& c : cases) {
    Cell quick = make_cell(TYPE_UNSET);
    const bool answered = date::quick_math(c.op, c.left, c.right, &quick);
    const std::string handled = math(c.op == kOpAdd ? Action::add : Action::subtract, c.left, c.right);
    ASSERT_EQ(answered, c.answered) << mold(c.left) << " " << mold(c.right);
    // A declined case has no quick result to compare, so the loop moves on.
    if (!answered) continue;
    EXPECT_EQ(typed_mold(quick), handled) << mold(c.left) << " " << mold(c.right);
    // The very cell: the stored time's bits too.
    const Cell full = testing::call_frame_action(c.op == kOpAdd ? Action::add : Action::subtract, {c.left, c.right});
    EXPECT_EQ(quick.header, full.header);
    EXPECT_EQ(quick.data1, full.data1);
    EXPECT_EQ(quick.data2, full.data2);
    EXPECT_EQ(quick.data3, full.data3);
  }
}

// integer + date answers as date + integer, adding days.
TEST_F(DateTest, IntegerPlusDateIsDatePlusDays) {
  EXPECT_EQ(math(Action::add, I(1), D(2020, 12, 31)), "date! 1-Jan-2021");
}

// 01:00 on 2 Jan less 23:00 on 1 Jan is 2 hours. to_time_value writes that difference into the
// later cell as a time.
TEST_F(DateTest, DifferenceAsTimeValue) {
  Cell later = DT(2021, 1, 2, 1 * H);
  date::to_time_value(&later, DT(2021, 1, 1, 23 * H));
  EXPECT_EQ(mold(later), "2:00:00");
}

// Each of 50 draws from random on a date must be a date whose day number is not above the limit's,
// and whose local time (stored time plus zone seconds) lies in [0, kSecondsPerDay).
TEST_F(DateTest, RandomDatesStayBelowTheGivenDate) {
  Cell limit = DT(2021, 6, 15, 12 * H);
  for (int i = 0; i < 50; ++i) {
    stack::Guard guard;
    stack::mark_native(nullptr);
    Cell* d = stack::push(limit);
    Cell drawn = *action_handler<Action::random>(TYPE_DATE)(d, -1, -1, -1);
    ASSERT_TRUE(drawn.is(TYPE_DATE));
    ASSERT_LE(date::days_of(drawn.data1), date::days_of(limit.data1));
    double local = date::time_of(drawn) + date::zone_seconds(date::zone_of(drawn.data1));
    ASSERT_GE(local, 0.0);
    ASSERT_LT(local, date::kSecondsPerDay);
  }
}

// now(false) answers a date with a time whose local time lies within one day, with a year of at
// least 2020.
TEST_F(DateTest, NowIsANormalisedDateWithTime) {
  Cell today = date::now(false);
  ASSERT_TRUE(date::has_time(today.data1));
  double local = date::time_of(today) + date::zone_seconds(date::zone_of(today.data1));
  EXPECT_GE(local, 0.0);
  EXPECT_LT(local, date::kSecondsPerDay);
  EXPECT_GE(date::year_of(today.data1), 2020);
}

}  // namespace
}  // namespace kel
