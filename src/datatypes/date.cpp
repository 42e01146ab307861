// date!: the calendar, the zone arithmetic, the fields reached through paths
// and pick, construction from blocks and integers, and the text form (see
// date.h for the cell layout and the day numbers).
#include "datatypes/date.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "datatypes/block.h"
#include "datatypes/datatype.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/none.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/time.h"
#include "datatypes/unset.h"
#include "datatypes/word.h"
#include "runtime/random.h"
#include "runtime/stack.h"
#include "runtime/checked_math.h"
#include "runtime/datatype_registry.h"
#include "runtime/errors.h"
#include "runtime/platform.h"
#include "runtime/series_tail.h"
#include "runtime/upcalls.h"

namespace kel::date {

namespace {

// Rounds the quotient toward minus infinity, e.g. (-7, 2) gives -4 where C++ division gives -3;
// floor_modulo then gives 1, never a negative remainder for a positive divisor.
constexpr int64_t floor_divide(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
constexpr int64_t floor_modulo(int64_t a, int64_t b) { return a - floor_divide(a, b) * b; }

// Days from day 0 to 1 March of the March-based year y.
constexpr int64_t days_before_year(int64_t y) {
  // Counts years from March, so each leap day falls at the end of its year: e.g. y 1 gives 365,
  // since year 0's February 29 only lands in the next year's count.
  return 365 * y + floor_divide(y, 4) - floor_divide(y, 100) + floor_divide(y, 400);
}

void check_year(int64_t year) {
  if (year < kMinYear || year > kMaxYear) checked_math::overflow();
}

// Raises through checked_math when a day count does not fit 32 bits.
int32_t narrow_days(int64_t days) { return checked_math::narrow(days); }

[[noreturn]] void bad_to_arg(const Cell* spec) {
  Cell type = datatype::make(TYPE_DATE);
  fire_bad_to_arg(&type, spec);
}

// A word's name compared with an ASCII name, ignoring letter case.
bool word_named(const Cell& word, std::string_view name) {
  // Only A to Z are folded, so the names compared against must be given in lower case.
  std::string_view text = symbol::name(word::symbol_of(word));
  if (text.size() != name.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char a = text[i], b = name[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    if (a != b) return false;
  }
  return true;
}

// Repacks the cell from a day number and a stored time, keeping its zone
// and setting the time flag as given.
void repack(Cell* cell, int32_t days, double time, bool time_present) {
  // Only the day number and time flag change; the stored time is put back as it is, so the caller
  // must pass one that is still right for the new day.
  uint32_t zone = zone_of(cell->data1);
  cell->data1 = days_to_date(days, zone, time_present);
  cell->set_double(time_present ? time : 0.0);
}

// Normalises the stored time of a date with a time and repacks it.
void renormalize(Cell* cell, int32_t days, double time) {
  // Carries whole days out of the time so that the local time lies within one day, moving the day
  // number to match before packing.
  days = normalize_time(days, &time, zone_of(cell->data1));
  repack(cell, days, time, true);
}

}  // namespace

// --- Calendar ---------------------------------------------------------------------

uint32_t pack(int32_t year, int32_t month, int32_t day, uint32_t zone, bool time_present) {
  // Year in the bits from 17 up (its sign in the top bit), then the time flag, month in 4 bits
  // from 12, day in 5 bits from 7, and the zone below; higher month or day bits are dropped.
  return (static_cast<uint32_t>(year) << 17) | (time_present ? kTimeFlag : 0) |
         ((static_cast<uint32_t>(month) & 0x0F) << 12) | ((static_cast<uint32_t>(day) & 0x1F) << 7) |
         (zone & kZoneMask);
}

int32_t date_to_days_carried(int32_t year, int32_t month, int32_t day) {
  int64_t y = year;
  int64_t m = month;
  // Months outside 1..12 carry into whole years first.
  y += floor_divide(m - 1, 12);
  // Example: month 14 of 2023 becomes month 2 of 2024, and month 0 becomes December of the year
  // before.
  m = floor_modulo(m - 1, 12) + 1;
  int64_t shifted = (m + 9) % 12;  // March 0 .. February 11
  y -= shifted / 10;
  // Day offsets from 1 March: March gives 0, January (shifted 10, in the year before) gives (3060
  // + 5) / 10 = 306, the days of March to December; day - 1 is added unchecked, so day 31 of
  // February runs into March.
  return narrow_days(days_before_year(y) + (shifted * 306 + 5) / 10 + (static_cast<int64_t>(day) - 1));
}

bool days_to_date_within(int32_t days, uint32_t zone, bool time_present, uint32_t* packed) {
  // Whole 400-year cycles (146097 days) first, then the year of the cycle,
  // the day of that March-based year and its month, all in integers.
  constexpr int64_t kCycle = 146097;
  const int64_t n = days;
  // Floors the cycle for negative days, so day_of_cycle is never negative.
  const int64_t cycle = (n >= 0 ? n : n - (kCycle - 1)) / kCycle;
  const auto day_of_cycle = static_cast<uint32_t>(n - cycle * kCycle);  // 0 .. 146096
  const uint32_t year_of_cycle =
      (day_of_cycle - day_of_cycle / 1460 + day_of_cycle / 36524 - day_of_cycle / 146096) / 365;  // 0 .. 399
  const uint32_t day_of_year = day_of_cycle - (365 * year_of_cycle + year_of_cycle / 4 - year_of_cycle / 100);
  // From March: day_of_year 0 gives mi 0 (1 March); day_of_year 306 gives mi 10, month 1, day 1,
  // and adds 1 to the year, since January and February end the March-based year.
  const uint32_t mi = (5 * day_of_year + 2) / 153;  // March 0 .. February 11
  const auto day = static_cast<int32_t>(day_of_year - (153 * mi + 2) / 5 + 1);
  const auto month = static_cast<int32_t>(mi < 10 ? mi + 3 : mi - 9);
  const int64_t year = cycle * 400 + year_of_cycle + (mi >= 10 ? 1 : 0);
  // Out-of-range years answer false and leave *packed unwritten; days_to_date turns that into an
  // overflow error.
  if (year < kMinYear || year > kMaxYear) return false;
  *packed = pack(static_cast<int32_t>(year), month, day, zone, time_present);
  return true;
}

uint32_t days_to_date(int32_t days, uint32_t zone, bool time_present) {
  uint32_t packed;
  if (!days_to_date_within(days, zone, time_present, &packed)) checked_math::overflow();
  return packed;
}

int32_t year_day_1(uint32_t packed) { return date_to_days(year_of(packed), 1, 1); }

int32_t year_day(uint32_t packed) { return days_of(packed) - year_day_1(packed) + 1; }

int32_t weekday(int32_t days) {
  // (Moved up by whole weeks so that the remainder needs no floor.)
  constexpr int32_t kWeeks = 7 << 27;
  // kWeeks is a multiple of 7, so the shift leaves the remainder unchanged. Weekday 1 is Monday, 7
  // Sunday, and day 0 gives 3.
  if (days > -kWeeks) [[likely]] return static_cast<int32_t>((static_cast<uint32_t>(days + kWeeks) + 2) % 7) + 1;
  return static_cast<int32_t>(floor_modulo(static_cast<int64_t>(days) + 2, 7)) + 1;
}

int32_t week_one_monday(int32_t year) {
  int32_t january_1 = date_to_days(year, 1, 1);
  // Example: a Friday January 1 has offset 4, so week 1 starts the Monday three days later; a
  // Thursday (offset 3) puts it three days before.
  int32_t offset = weekday(january_1) - 1;  // Monday 0
  // Week 1 holds the year's first Thursday.
  return offset <= 3 ? january_1 - offset : january_1 + 7 - offset;
}

// --- Zones and time -----------------------------------------------------------------

double zone_seconds(uint32_t zone) {
  // Hours sit in bits 2 to 5 and quarter hours in bits 0 and 1: bits 22 with the sign bit give -(5
  // * 3600 + 2 * 900) = -19800.
  double seconds = static_cast<double>(((zone >> 2) & 0x0F) * 3600 + (zone & 3) * 900);
  return (zone & kZoneSign) != 0 ? -seconds : seconds;
}

namespace {
uint32_t zone_bits(bool negative, int64_t hours, int64_t minutes) {
  // Hours above 15 wrap modulo 16 and minutes are rounded down to quarters; a zero zone never gets
  // the sign bit, so -0:00 is stored as 0.
  uint32_t bits = static_cast<uint32_t>((hours % 16) << 2) | static_cast<uint32_t>((minutes / 15) & 3);
  return (negative && bits != 0) ? (bits | kZoneSign) : bits;
}
}  // namespace

uint32_t make_zone(int32_t hours, int32_t minutes) {
  // Minutes carry the sign only when hours is zero, so (0, -30) gives -0:30 and (-5, 30) gives
  // -5:30.
  bool negative = hours < 0 || (hours == 0 && minutes < 0);
  int64_t h = hours, m = minutes;
  return zone_bits(negative, h < 0 ? -h : h, m < 0 ? -m : m);
}

int32_t normalize_time(int32_t days, double* time, uint32_t zone) {
  double zone_hours = zone_seconds(zone) / 3600.0;
  // The stored time plus the zone is the local time; whole local days carry into the day count.
  // Example: stored -10000 in zone 0 carries 0, then the step below adds 86400 and takes one day
  // off.
  double carried = std::trunc((*time / 3600.0 + zone_hours) / 24.0);
  if (!checked_math::truncates_to_integer(carried)) checked_math::overflow();
  *time -= carried * kSecondsPerDay;
  int64_t result = static_cast<int64_t>(days) + static_cast<int64_t>(carried);
  // After this, stored time plus zone lies in 0 to 86400 seconds, so the day number is the local
  // date and day * 86400 + stored time is the instant.
  if (zone_hours * 3600.0 + *time < 0) {
    *time += kSecondsPerDay;
    --result;
  }
  return narrow_days(result);
}

int32_t to_epoch_seconds(const Cell& date) {
  int64_t days = days_of(date.data1);
  // The stored time is rounded to whole seconds; a total that fails truncates_to_integer raises
  // out-of-range for the date.
  double seconds = static_cast<double>(days - kEpochDays) * kSecondsPerDay + std::trunc(time_of(date) + 0.5);
  if (!checked_math::truncates_to_integer(seconds)) fire(ErrorId::script_out_of_range, &date);
  return static_cast<int32_t>(seconds);
}

Cell* to_time_value(Cell* cell, const Cell& other) {
  // Whole days times kSecondsPerDay plus the difference of the stored times give the span between
  // the two instants, which make_at writes into cell.
  double days = static_cast<double>(days_of(cell->data1)) - static_cast<double>(days_of(other.data1));
  double seconds = days * kSecondsPerDay + time_of(*cell) - time_of(other);
  return time_type::make_at(cell, seconds);
}

Cell now(bool utc) {
  uint32_t packed = platform::now_local(utc);
  uint32_t zone = zone_of(packed);
  // The time of day comes from now_utc shifted by the zone of the packed local date and wrapped
  // into one day, then stored less the zone as every date stores it.
  double local = std::fmod(platform::now_utc(true) + zone_seconds(zone), kSecondsPerDay);
  if (local < 0) local += kSecondsPerDay;
  Cell cell = make_cell(TYPE_DATE, packed | kTimeFlag);
  cell.set_double(local - zone_seconds(zone));
  return cell;
}

// --- Constructors -------------------------------------------------------------------

Cell* set_cell(Cell* cell, int32_t year, int32_t month, int32_t day, double time, int32_t zone_hours,
               int32_t zone_minutes, bool time_present) {
  // Only the year is checked; month and day are packed as given, masked to their bit widths, and
  // time is taken as a local time of day.
  check_year(year);
  uint32_t zone = make_zone(zone_hours, zone_minutes);
  cell->set_type(TYPE_DATE);
  cell->data1 = pack(year, month, day, zone, time_present);
  cell->set_double(time_present ? time - zone_seconds(zone) : 0.0);
  return cell;
}

Cell* set_cell_from_fields(Cell* cell, int32_t year, int32_t month, int32_t day, int32_t hours, int32_t minutes,
                           int32_t seconds, int32_t nanoseconds) {
  double time = 3600.0 * hours + 60.0 * minutes + seconds + 1e-9 * nanoseconds;
  return set_cell(cell, year, month, day, time, 0, 0, true);
}

Cell* push(uint32_t packed, double time) {
  Cell cell = make_cell(TYPE_DATE, packed);
  cell.set_double(time);
  return stack::push(cell);
}

Cell* set_week(Cell* cell, int32_t week) {
  int64_t days = static_cast<int64_t>(week_one_monday(year_of(cell->data1))) + 7 * static_cast<int64_t>(week) - 7;
  // Moves to the Monday of ISO week week of the date's year: week 1 is week_one_monday itself,
  // week 0 the Monday before it.
  repack(cell, narrow_days(days), time_of(*cell), has_time(cell->data1));
  return cell;
}

Cell* set_week_day(Cell* cell, int32_t day) {
  int32_t days = days_of(cell->data1);
  // Monday of the date's week, so day 1 is Monday and 7 Sunday; values outside 1 to 7 run into
  // other weeks with no check.
  int64_t monday = static_cast<int64_t>(days) - (weekday(days) - 1);
  repack(cell, narrow_days(monday + day - 1), time_of(*cell), has_time(cell->data1));
  return cell;
}

Cell* set_year_day(Cell* cell, int32_t day) {
  // Day 1 is January 1; 0 gives December 31 of the year before.
  int64_t days = static_cast<int64_t>(year_day_1(cell->data1)) + day - 1;
  repack(cell, narrow_days(days), time_of(*cell), has_time(cell->data1));
  return cell;
}

Cell* set_month(Cell* cell, int32_t month) {
  uint32_t packed = cell->data1;
  int64_t months = static_cast<int64_t>(month) - 1;
  // Months outside 1 to 12 move the year: month 13 is January of the next year and month 0
  // December of the year before, the new year checked.
  int64_t year = static_cast<int64_t>(year_of(packed)) + floor_divide(months, 12);
  check_year(year);
  int32_t new_month = static_cast<int32_t>(floor_modulo(months, 12)) + 1;
  // The day of the month is kept, and date_to_days turns it into a day number in the new month.
  int32_t days = date_to_days(static_cast<int32_t>(year), new_month, day_of(packed));
  repack(cell, days, time_of(*cell), has_time(packed));
  return cell;
}

// --- Fields --------------------------------------------------------------------------

namespace {
// The field a word names, by its name's text; 0 for none.
int32_t named_field(const Cell& selector) {
  // The names and kFields line up by position, so both lists must change together.
  static constexpr std::string_view kNames[] = {"date",    "year",    "month",   "day",      "zone",
                                                "time",    "hour",    "minute",  "second",   "weekday",
                                                "yearday", "timezone", "week",   "isoweek",  "julian"};
  static constexpr int32_t kFields[] = {kFieldDate,    kFieldYear,    kFieldMonth,   kFieldDay,
                                        kFieldZone,    kFieldTime,    kFieldHour,    kFieldMinute,
                                        kFieldSecond,  kFieldWeekday, kFieldYearday, kFieldTimezone,
                                        kFieldWeek,    kFieldIsoweek, kFieldYearday};
  for (size_t i = 0; i < std::size(kNames); ++i)
    if (word_named(selector, kNames[i])) return kFields[i];
  return 0;
}
}  // namespace

namespace {
// The field a word last named, by its symbol id (ids never change once
// interned): a path's selector is mostly the very word it was the time
// before, found with no look at its name.
struct Named {
  uint32_t symbol;
  int32_t field;
};
// Zero-filled, so an empty slot looks like symbol 0 naming no field; field_of refuses a match on
// symbol 0 for that reason.
Named named_fields[64] = {};
// The top six bits of the product give slots 0 to 63; two symbols that share a slot overwrite each
// other, and the loser is simply read again by name.
inline uint32_t named_slot(uint32_t symbol) { return (symbol * 0x9E3779B1u) >> 26; }

// field_of's word not in the memo: its name read, and the memo's entry
// filled. (Apart, so that a word found in the memo saves no registers.)
[[gnu::noinline]] int32_t remember_field(const Cell& selector) {
  const uint32_t symbol = word::symbol_of(selector);
  Named& known = named_fields[named_slot(symbol)];
  // Words naming no field are remembered with field 0 too, so a wrong selector also skips the name
  // compare the next time.
  known = {symbol, named_field(selector)};
  return known.field;
}
}  // namespace

int32_t field_of(const Cell& selector) {
  if (selector.is(TYPE_INTEGER)) {
    int32_t n = integer::get(selector);
    // An integer names the field of that number, so pick can use numbers; numbers outside
    // kFieldDate to kFieldIsoweek name none.
    return n >= kFieldDate && n <= kFieldIsoweek ? n : 0;
  }
  if (!word::is_any_word(selector.type())) return 0;
  const uint32_t symbol = word::symbol_of(selector);
  const Named& known = named_fields[named_slot(symbol)];
  if (known.symbol == symbol && symbol != 0) [[likely]] return known.field;
  return remember_field(selector);
}


namespace {

int32_t iso_week(int32_t days, int32_t year) {
  int32_t monday = week_one_monday(year);
  // Days before Monday of week 1 belong to the last week of the year before.
  if (days < monday) {
    // The last week of the previous year: 53 when that year had 53 weeks.
    int32_t january_1 = weekday(date_to_days(year, 1, 1));
    // January 1 on a Friday (weekday 5) means the year before ended on a Thursday; a Saturday
    // means a Friday end, which gives 53 weeks only when that year was a leap year.
    if (january_1 == 5) return 53;
    if (january_1 == 6 && leap_year_q(year - 1)) return 53;
    return 52;
  }
  // Days from the Monday of the next year's week 1 on are already in its week 1, e.g. a December
  // 30 that is a Monday.
  if (days >= week_one_monday(year + 1)) return 1;
  return (days - monday) / 7 + 1;
}

int32_t sunday_week(uint32_t packed) {
  // The offset counts days from the Sunday before January 1, Sunday giving 0. Week 1 runs to the
  // first Saturday and later weeks start on Sundays: a Monday January 1 (offset 1) puts January 7
  // in week 2.
  int32_t offset = static_cast<int32_t>(floor_modulo(static_cast<int64_t>(year_day_1(packed)) + 3, 7));
  int32_t day = year_day(packed);
  return day <= 7 - offset ? 1 : (day + offset - 1) / 7 + 1;
}

Cell zone_value(uint32_t packed) {
  if (!has_time(packed)) return make_cell(TYPE_NONE);
  return time_type::make(zone_seconds(zone_of(packed)));
}

}  // namespace

Cell get_field(const Cell& date, int32_t field) {
  uint32_t packed = date.data1;
  // (The calendar's fields first, with no look at the time.)
  switch (field) {
    case kFieldYear: return integer::make(year_of(packed));
    case kFieldMonth: return integer::make(month_of(packed));
    case kFieldDay: return integer::make(day_of(packed));
    case kFieldWeekday: return integer::make(weekday(days_of(packed)));
    default: break;
  }
  // The local time of day: the stored time plus the zone.
  double local = time_of(date) + zone_seconds(zone_of(packed));
  switch (field) {
    // The date part alone: zone 0 and no time flag.
    case kFieldDate: return make_cell(TYPE_DATE, pack(year_of(packed), month_of(packed), day_of(packed), 0, false));
    case kFieldYear: return integer::make(year_of(packed));
    case kFieldMonth: return integer::make(month_of(packed));
    case kFieldDay: return integer::make(day_of(packed));
    case kFieldZone:
    case kFieldTimezone: return zone_value(packed);
    case kFieldTime: return has_time(packed) ? time_type::make(local) : make_cell(TYPE_NONE);
    case kFieldHour: return integer::make(time_type::get_hours(local));
    case kFieldMinute: return integer::make(time_type::get_minutes(local));
    // Seconds, fractions included, as a float!, where hour and minute are integers.
    case kFieldSecond: return float_type::make(std::fmod(local, 60.0));
    case kFieldWeekday: return integer::make(weekday(days_of(packed)));
    case kFieldYearday: return integer::make(year_day(packed));
    case kFieldWeek: return integer::make(sunday_week(packed));
    default: return integer::make(iso_week(days_of(packed), year_of(packed)));
  }
}

namespace {

// The zone bits a zone field value asks for: integer! hours or a time!.
uint32_t zone_from_value(const Cell& value) {
  // Integer hours give a zone of whole hours; a time! gives its hours and quarter hours, its sign
  // kept.
  if (value.is(TYPE_INTEGER)) return make_zone(integer::get(value), 0);
  if (value.is(TYPE_TIME)) {
    double seconds = time_type::get(value);
    int64_t hours = std::llabs(static_cast<int64_t>(time_type::get_hours(seconds)));
    return zone_bits(seconds < 0, hours, time_type::get_minutes(seconds));
  }
  fire(ErrorId::script_invalid_arg, &value);
}

}  // namespace

void set_field(Cell* date, int32_t field, const Cell& value) {
  uint32_t packed = date->data1;
  bool time_present = has_time(packed);
  double time = time_of(*date);
  int32_t days = days_of(packed);
  switch (field) {
    case kFieldYear:
    case kFieldMonth:
    case kFieldDay:
    case kFieldWeekday:
    case kFieldYearday:
    case kFieldWeek:
    case kFieldIsoweek:
      // These fields take only integers; the others check their own types below.
      if (!value.is(TYPE_INTEGER)) fire(ErrorId::script_invalid_arg, &value);
      break;
    default: break;
  }
  int64_t n = value.is(TYPE_INTEGER) ? integer::get(value) : 0;
  switch (field) {
    case kFieldDate: {
      if (!value.is(TYPE_DATE)) fire(ErrorId::script_invalid_arg, &value);
      bool other_time = has_time(value.data1);
      // Takes the other date's year, month, day and time flag but keeps this date's zone.
      date->data1 = (value.data1 & ~kZoneMask) | zone_of(packed);
      // With a time in the other date, this date's stored time (0 when it had none) is carried
      // over to the new day; otherwise the stored time is cleared.
      if (other_time) renormalize(date, days_of(date->data1), time_present ? time : 0.0);
      else date->set_double(0.0);
      return;
    }
    case kFieldYear: {
      check_year(n);
      // The year is checked first; a February 29 moved to a year that is not a leap year lands
      // where date_to_days puts it.
      repack(date, date_to_days(static_cast<int32_t>(n), month_of(packed), day_of(packed)), time, time_present);
      return;
    }
    case kFieldMonth: set_month(date, static_cast<int32_t>(n)); return;
    case kFieldDay: {
      int64_t first = date_to_days(year_of(packed), month_of(packed), 1);
      // Counted from the month's first day, so 0 gives the last day of the month before, and 32
      // runs into the next month.
      repack(date, narrow_days(first - 1 + n), time, time_present);
      return;
    }
    case kFieldWeekday: set_week_day(date, static_cast<int32_t>(n)); return;
    case kFieldYearday: set_year_day(date, static_cast<int32_t>(n)); return;
    case kFieldWeek: {
      int64_t january_1 = year_day_1(packed);
      // Week 1 moves to January 1 itself, week 0 a week earlier. Later weeks start on Sundays: a
      // Monday January 1 (offset 1) with n 2 gives January 1 + 14 - 1 - 7, the Sunday January 7.
      int64_t target = n <= 1 ? january_1 + 7 * (n - 1) : january_1 + 7 * n - floor_modulo(january_1 + 3, 7) - 7;
      repack(date, narrow_days(target), time, time_present);
      return;
    }
    case kFieldIsoweek: set_week(date, static_cast<int32_t>(n)); return;
    case kFieldZone: {
      // The clock time stays, the instant moves.
      uint32_t zone = zone_from_value(value);
      double local = time + zone_seconds(zone_of(packed));
      date->data1 = (packed & ~kZoneMask) | zone;
      // Local time is kept, so no renormalising is needed; without a time the stored time stays as
      // it was.
      if (time_present) date->set_double(local - zone_seconds(zone));
      return;
    }
    case kFieldTimezone: {
      // The instant stays, the clock time moves.
      uint32_t zone = zone_from_value(value);
      date->data1 = (packed & ~kZoneMask) | zone;
      // Example: 23:00 on January 1 in zone +0 set to +2 becomes 01:00 on January 2, as
      // renormalize carries the day.
      if (time_present) renormalize(date, days, time);
      return;
    }
    case kFieldTime: {
      if (value.is(TYPE_NONE)) {
        date->data1 = packed & ~kTimeFlag;
        date->set_double(0.0);
        return;
      }
      if (!value.is(TYPE_TIME)) fire(ErrorId::script_invalid_arg, &value);
      // The time! is a local time of day; less the zone it becomes the stored time, and times past
      // a day carry into the date.
      renormalize(date, days, time_type::get(value) - zone_seconds(zone_of(packed)));
      return;
    }
    default: {  // hour, minute, second
      double zone = zone_seconds(zone_of(packed));
      double local = time_present ? time + zone : 0.0;
      // Hour, minute and second must be in one order in both types, since the field is mapped by
      // its distance from hour; a date without a time starts at 00:00 local.
      local = time_type::set_field(local, field - kFieldHour + time_type::kFieldHour, value);
      renormalize(date, days, local - zone);
      return;
    }
  }
}

// --- Arithmetic ------------------------------------------------------------------------

Cell* do_math(int32_t op) {
  Cell* left = stack::arguments();
  Cell* right = left + 1;
  uint32_t packed = left->data1;
  int64_t days = days_of(packed);
  double time = time_of(*left);
  bool time_present = has_time(packed);
  int64_t sign = op == kOpSubtract ? -1 : 1;
  switch (right->type()) {
    // Integers are days; the stored time is not touched, so the local time of day stays.
    case TYPE_INTEGER: days += sign * integer::get(*right); break;
    case TYPE_TIME:
      time += static_cast<double>(sign) * time_type::get(*right);
      // Adding a time! to a date without one gives it a time, counted from a stored time of 0.
      time_present = true;
      break;
    case TYPE_DATE: {
      if (op != kOpSubtract) {
        Cell action = word::make_value(symbol::make("add"), 0, -1);
        Cell type = datatype::make(TYPE_DATE);
        fire(ErrorId::script_not_related, &action, &type);
      }
      // Whole days between the two instants. Both zones are already in the
      // stored times, so the time difference is carried without a zone:
      // carried with the left's zone, two dates a year apart at one local
      // time in a zone west of UTC would be 364 days apart.
      double difference = time - time_of(*right);
      // Normalising with zone 0 leaves the whole-day count, so the answer is an integer! of days,
      // not a date.
      int32_t whole = normalize_time(narrow_days(days - days_of(right->data1)), &difference, 0);
      *left = integer::make(whole);
      return left;
    }
    default: {
      Cell type = datatype::make(right->type());
      fire(ErrorId::script_invalid_type, &type);
    }
  }
  int32_t day_number = narrow_days(days);
  // Carries the time across days in the left date's zone so that its local time stays within one
  // day before it is repacked.
  if (time_present) day_number = normalize_time(day_number, &time, zone_of(packed));
  // Raises overflow when the result leaves the year range.
  left->data1 = days_to_date(day_number, zone_of(packed), time_present);
  left->set_double(time_present ? time : 0.0);
  return left;
}

Cell* add() { return do_math(kOpAdd); }
Cell* subtract() { return do_math(kOpSubtract); }

namespace {
// A stored time and a day number normalize_time can carry between without
// raising: a finite time well inside the 32-bit count of days.
bool carries_quietly(int64_t days, double time) {
  return std::fabs(time) < 1e9 && days > -(int64_t{1} << 30) && days < (int64_t{1} << 30);
}
}  // namespace

// A fast path that never raises: it answers false, with result untouched, whenever the handler
// might raise or the sum is not simple, so the caller can fall back to do_math.
bool quick_math(int32_t op, const Cell& left, const Cell& right, Cell* result) {
  const uint32_t packed = left.data1;
  // A date with no time moved within its month (a walk day by day, a
  // week on): its day field changed, as days_to_date would pack it.
  if (!has_time(packed) && right.is(TYPE_INTEGER) && calendar_day(packed)) {
    const int64_t n = integer::get(right);
    const int64_t day = day_of(packed) + (op == kOpSubtract ? -n : n);
    // Example: day 10 plus 5 packs day 15 straight into the day bits; day 30 plus 5 gives 35, out
    // of range, and goes the long way through day numbers.
    const uint32_t moved = (packed & ~(0x1Fu << 7)) | (static_cast<uint32_t>(day & 0x1F) << 7);
    if (day >= 1 && day <= 31 && calendar_day(moved)) {
      *result = left;  // its flags kept, as the handler keeps them
      result->data1 = moved;
      result->set_double(0.0);
      return true;
    }
  }
  int64_t days = days_of(packed);
  double time = time_of(left);
  const bool time_present = has_time(packed);
  if (right.is(TYPE_INTEGER)) {
    const int64_t n = integer::get(right);
    days += op == kOpSubtract ? -n : n;
    if (time_present) {
      // Only sums that normalize_time cannot overflow on are carried here; others go to do_math,
      // which raises.
      if (!carries_quietly(days, time)) return false;
      days = normalize_time(static_cast<int32_t>(days), &time, zone_of(packed));
    } else if (days != static_cast<int32_t>(days)) {
      return false;
    }
    uint32_t word;
    // A year out of range answers false, so do_math raises the overflow.
    if (!days_to_date_within(static_cast<int32_t>(days), zone_of(packed), time_present, &word)) return false;
    *result = left;
    result->data1 = word;
    result->set_double(time_present ? time : 0.0);
    return true;
  }
  if (!right.is(TYPE_DATE) || op != kOpSubtract) return false;
  // As do_math: the whole days between the two instants, the times'
  // difference carried with no zone.
  days -= days_of(right.data1);
  double difference = time - time_of(right);
  if (!carries_quietly(days, difference)) return false;
  *result = integer::make(normalize_time(static_cast<int32_t>(days), &difference, 0));
  return true;
}

namespace {
template <int32_t kOp>
Cell math_leaf(const Cell* arguments) {
  Cell result;
  // A default-made Cell stands for a declined sum.
  return quick_math(kOp, arguments[0], arguments[1], &result) ? result : Cell{};
}
}  // namespace

// --- Construction ----------------------------------------------------------------------

namespace {

struct BlockDate {
  int32_t year = 0, month = 0, day = 0;
  bool time_present = false;
  // The fields are read from the block as given; the checks and the zone come later.
  double time = 0.0;       // local time of day
  bool minute_given = false;
  int32_t minute = 0;
  int32_t zone_hours = 0, zone_minutes = 0;
  bool zone_negative = false;
};

// Reads the accepted sequences: three integers, then nothing, or a time!
// or hour minute second, each optionally followed by a zone (a time! or
// two integers).
BlockDate read_block(const Cell* spec) {
  SeriesBuffer* buffer = block::buffer_of(spec);
  // Zero cells when the block's index lies past its tail, so every index read goes through a count
  // check.
  uint32_t count = buffer->cell_count() > spec->data1 ? buffer->cell_count() - spec->data1 : 0;
  const Cell* values = buffer->cells() + spec->data1;
  auto integer_at = [&](uint32_t i) {
    if (i >= count || !values[i].is(TYPE_INTEGER)) bad_to_arg(spec);
    return integer::get(values[i]);
  };
  BlockDate result;
  int32_t first = integer_at(0), second = integer_at(1), third = integer_at(2);
  // Day-first order is taken when the third integer is above 99 and above the first: [15 3 2024]
  // is 15 March 2024, while [5 3 99] is year 5, day 99.
  if (third > 99 && third > first) {
    result.day = first;
    result.year = third;
  } else {
    result.year = first;
    result.day = third;
  }
  result.month = second;
  uint32_t i = 3;
  if (i == count) return result;
  result.time_present = true;
  if (values[i].is(TYPE_TIME)) {
    result.time = time_type::get(values[i]);
    ++i;
  } else {
    int32_t hour = integer_at(i);
    int32_t minute = integer_at(i + 1);
    // The seconds may be an integer or a float; anything else, or a block too short, is a bad
    // to-argument.
    if (i + 2 >= count || !(values[i + 2].is(TYPE_INTEGER) || values[i + 2].is(TYPE_FLOAT))) bad_to_arg(spec);
    double second_value = values[i + 2].is(TYPE_INTEGER) ? integer::get(values[i + 2]) : values[i + 2].as_double();
    result.time = 3600.0 * hour + 60.0 * minute + second_value;
    // The minute is kept so that make can reject a minute that the total time would roll into the
    // hour.
    result.minute_given = true;
    result.minute = minute;
    i += 3;
  }
  if (i == count) return result;
  if (values[i].is(TYPE_TIME)) {
    double zone = time_type::get(values[i]);
    result.zone_negative = zone < 0;
    result.zone_hours = std::abs(time_type::get_hours(zone));
    result.zone_minutes = time_type::get_minutes(zone);
    ++i;
  } else {
    int32_t hours = integer_at(i);
    int32_t minutes = integer_at(i + 1);
    // Like make_zone: minutes give the sign only with zero hours, and the magnitudes are kept
    // apart.
    result.zone_negative = hours < 0 || (hours == 0 && minutes < 0);
    result.zone_hours = std::abs(hours);
    result.zone_minutes = std::abs(minutes);
    i += 2;
  }
  // Extra values after the zone make the whole block a bad to-argument.
  if (i != count) bad_to_arg(spec);
  return result;
}

// make: the fields must name a real date and a time of day as given.
Cell from_block_checked(const Cell* spec) {
  BlockDate d = read_block(spec);
  if (d.year < kMinYear || d.year > kMaxYear || d.month < 1 || d.month > 12 || d.day < 1) bad_to_arg(spec);
  uint32_t zone = zone_bits(d.zone_negative, d.zone_hours, d.zone_minutes);
  // Zones keep hours in four bits, so make rejects more than 15 hours instead of letting them
  // wrap.
  if (d.zone_hours > 15) bad_to_arg(spec);
  int32_t days = date_to_days(d.year, d.month, d.day);
  uint32_t packed = days_to_date(days, zone, d.time_present);
  // Day numbers carry days past a month's end, so a round trip that changes the date shows a day
  // that does not exist, such as 31 April, which comes back as 1 May.
  if (year_of(packed) != d.year || month_of(packed) != d.month || day_of(packed) != d.day) bad_to_arg(spec);
  Cell cell = make_cell(TYPE_DATE, packed);
  if (d.time_present) {
    double hour = std::floor(d.time / 3600.0);
    if (!(hour >= 0 && hour <= 23)) bad_to_arg(spec);
    // Example: hour 1 and minute 75 sum to 8100 seconds, whose minute is 15, so the block is
    // rejected.
    if (d.minute_given && time_type::get_minutes(d.time) != d.minute) bad_to_arg(spec);
    // The local time is already within one day, so it is stored less the zone with no carrying.
    cell.set_double(d.time - zone_seconds(zone));
  }
  return cell;
}

// to: out-of-range fields carry over.
Cell from_block(const Cell* spec) {
  BlockDate d = read_block(spec);
  if (d.year < kMinYear || d.year > kMaxYear) bad_to_arg(spec);
  uint32_t zone = zone_bits(d.zone_negative, d.zone_hours, d.zone_minutes);
  int32_t days = date_to_days(d.year, d.month, d.day);
  Cell cell = make_cell(TYPE_DATE, days_to_date(days, zone, d.time_present));
  // Unlike make, a time past 24 hours or below zero carries into the day.
  if (d.time_present) renormalize(&cell, days, d.time - zone_seconds(zone));
  return cell;
}

Cell from_epoch(int32_t seconds) {
  // Floored so that times before the epoch work: -1 gives the day before kEpochDays at 86399
  // seconds, zone 0, with a time.
  int64_t days = kEpochDays + floor_divide(seconds, 86400);
  double time = static_cast<double>(floor_modulo(seconds, 86400));
  Cell cell = make_cell(TYPE_DATE, days_to_date(static_cast<int32_t>(days), 0, true));
  cell.set_double(time);
  return cell;
}

}  // namespace

Cell* make(Cell*, Cell* spec, TypeId) {
  switch (spec->type()) {
    // make checks the fields strictly; to below lets them carry and also reads an integer! as
    // epoch seconds.
    case TYPE_DATE: return stack::set_result(*spec);
    case TYPE_BLOCK:
    case TYPE_PAREN:
    case TYPE_HASH: return stack::set_result(from_block_checked(spec));
    default: bad_to_arg(spec);
  }
}

Cell* to(Cell*, Cell* spec, TypeId) {
  switch (spec->type()) {
    case TYPE_DATE: return stack::set_result(*spec);
    case TYPE_INTEGER: return stack::set_result(from_epoch(integer::get(*spec)));
    case TYPE_BLOCK:
    case TYPE_PAREN:
    case TYPE_HASH: return stack::set_result(from_block(spec));
    default: bad_to_arg(spec);
  }
}

Cell* random(Cell* value, int seed, int secure, int) {
  uint32_t packed = value->data1;
  if (seed >= 0) {
    // A seed from the packed word plus the stored time's whole seconds; the answer is unset.
    kel::random::seed(static_cast<int32_t>(packed + static_cast<uint32_t>(static_cast<int64_t>(time_of(*value)))));
    return stack::set_result(make_cell(TYPE_UNSET));
  }
  bool from_secure = secure >= 0;
  int32_t days = days_of(packed);
  // A day number from 0 to days - 1, or day 0 when the date's day number is not positive.
  int32_t drawn = days > 0 ? kel::random::int_uniform(from_secure, days) - 1 : 0;
  Cell result = make_cell(TYPE_DATE, days_to_date(drawn, zone_of(packed), has_time(packed)));
  if (has_time(packed)) {
    // A time is drawn as a zone from 0 to 127 put in the zone bits, and a stored time from 0 to
    // 86376 in steps of 24 seconds, then renormalised into the new zone.
    uint32_t zone = static_cast<uint32_t>(kel::random::int_uniform(from_secure, 128) - 1);
    result.data1 = (result.data1 & ~kZoneMask) | zone;
    double time = 24.0 * (kel::random::int_uniform(from_secure, 3600) - 1);
    renormalize(&result, drawn, time);
  }
  return stack::set_result(result);
}

// --- Text -------------------------------------------------------------------------------

namespace {

constexpr const char* kEnglishMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};

void append_ascii(Cell* buffer, const char* text, size_t length) {
  string::concatenate_literal_part(buffer, text, static_cast<uint32_t>(length));
}

// Appends the first three characters of the month's name; answers how many
// were written.
int32_t write_month(Cell* buffer, int32_t month) {
  // Without a month_names upcall, English abbreviations are used.
  if (upcalls::table.month_names == nullptr) {
    append_ascii(buffer, kEnglishMonths[month - 1], 3);
    return 3;
  }
  Cell list = upcalls::table.month_names();
  if (!list.is(TYPE_BLOCK)) fire(ErrorId::script_invalid_months);
  SeriesBuffer* b = block::buffer_of(&list);
  uint32_t count = b->cell_count() > list.data1 ? b->cell_count() - list.data1 : 0;
  // The months block must hold at least month entries from its index, each a string!; else script
  // invalid-months is raised.
  if (static_cast<uint32_t>(month) > count) fire(ErrorId::script_invalid_months);
  Cell name = b->cells()[list.data1 + static_cast<uint32_t>(month) - 1];
  if (!name.is(TYPE_STRING)) fire(ErrorId::script_invalid_months);
  uint32_t length = string::rs_length(&name);
  // Names shorter than three characters are written whole.
  uint32_t taken = length < 3 ? length : 3;
  string::concatenate_part(buffer, &name, static_cast<int32_t>(taken));
  return static_cast<int32_t>(taken);
}

}  // namespace


int32_t mold(Cell* value, Cell* buffer, bool, bool, bool, Cell*, int32_t part, int32_t) {
  uint32_t packed = value->data1;
  int32_t year = year_of(packed);
  // Years below zero use "/" as the separator, since their own "-" would clash with it.
  const char* separator = year < 0 ? "/" : "-";
  char text[32];
  int32_t length = std::snprintf(text, sizeof text, "%d%s", day_of(packed), separator);
  append_ascii(buffer, text, static_cast<size_t>(length));
  int32_t written = length;
  written += write_month(buffer, month_of(packed));
  // Example: year 5 gives "15-Mar-0005" and year -44 gives "15/Mar/-44"; years from 100 up are
  // written as they are.
  if (year < 0) length = std::snprintf(text, sizeof text, "%s-%d", separator, -year);
  else if (year < 100) length = std::snprintf(text, sizeof text, "%s%04d", separator, year);
  else length = std::snprintf(text, sizeof text, "%s%d", separator, year);
  append_ascii(buffer, text, static_cast<size_t>(length));
  written += length;
  part -= written;
  // part falls by every character written; a date without a time ends after the year.
  if (!has_time(packed)) return part;

  uint32_t zone = zone_of(packed);
  append_ascii(buffer, "/", 1);
  // The local time (stored time plus zone) follows a "/", which takes one from part.
  part = time_type::form_text(buffer, time_of(*value) + zone_seconds(zone), part - 1);
  // Only a zone with hours or quarters is written, e.g. bits 22 with the sign as "-05:30"; zone 0
  // writes nothing.
  if ((zone & ~kZoneSign) != 0) {
    length = std::snprintf(text, sizeof text, "%c%02u:%02u", (zone & kZoneSign) != 0 ? '-' : '+',
                           (zone >> 2) & 0x0F, (zone & 3) * 15);
    append_ascii(buffer, text, static_cast<size_t>(length));
    part -= length;
  }
  return part;
}

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  return mold(value, buffer, false, false, false, arg, part, 0);
}

// --- Comparison and access -----------------------------------------------------------------

namespace {
// order's way for a date word that is not a calendar day, or two dates of
// one day: by the day numbers, then by the stored times.
[[gnu::noinline]] int32_t order_by_days(const Cell& date1, const Cell& date2, int32_t op) {
  int32_t days1 = days_of(date1.data1), days2 = days_of(date2.data1);
  if (days1 != days2) return days1 < days2 ? -1 : 1;
  double time1 = time_of(date1), time2 = time_of(date2);
  // kCmpSame asks for an exact match of the stored times; other comparisons accept
  // float_type::near_equal times.
  if (op == kCmpSame ? time1 == time2 : float_type::near_equal(time1, time2)) return 0;
  return time1 < time2 ? -1 : 1;
}
}  // namespace

int32_t order(const Cell& date1, const Cell& date2, int32_t op) {
  // The local dates first, then the stored times; the zones take no part.
  // Two calendar days of two date words are two days in the words' order;
  // the same word is the same day, and one time equal to the other is
  // the same by either comparison. (Anything else apart, so that these
  // save no registers.)
  const uint32_t word1 = date1.data1 & ~(kTimeFlag | kZoneMask);
  const uint32_t word2 = date2.data1 & ~(kTimeFlag | kZoneMask);
  if (word1 != word2) {
    if (calendar_day(word1) && calendar_day(word2)) [[likely]]
      return static_cast<int32_t>(word1) < static_cast<int32_t>(word2) ? -1 : 1;
  } else if (time_of(date1) == time_of(date2)) {
    return 0;
  }
  return order_by_days(date1, date2, op);
}

int32_t compare(Cell* value1, Cell* value2, int32_t op) {
  // Only another date! is comparable; anything else gives kNotComparable.
  if (!value2->is(TYPE_DATE)) return kNotComparable;
  return order(*value1, *value2, op);
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, int32_t, bool, bool, bool) {
  int32_t field = field_of(*element);
  // A selector that names no field raises invalid-path with the path and the selector.
  if (field == 0) fire(ErrorId::script_invalid_path, path, element);
  // A null value reads: the field is pushed. Otherwise the field is set in the parent and the
  // value given is pushed.
  if (value == nullptr) return stack::push(get_field(*parent, field));
  // The owner of the cell is told of the change once ownership exists.
  set_field(parent, field, *value);
  return stack::push(*value);
}

Cell* pick(Cell* value, int32_t index, Cell* boxed) {
  // Without a boxed selector the index is used as a field number, so pick 1 reads the same field
  // as the integer 1 in a path.
  Cell selector = boxed != nullptr ? *boxed : integer::make(index);
  int32_t field = field_of(selector);
  if (field == 0) fire(ErrorId::script_out_of_range, &selector);
  return stack::set_result(get_field(*value, field));
}

void init() {
  DatatypeRecord record(TYPE_DATE, 0, "date!");
  record.handle<Action::make>(make)
      .handle<Action::random>(random)
      .handle<Action::to>(to)
      .handle<Action::form>(form)
      .handle<Action::mold>(mold)
      .handle<Action::eval_path>(eval_path)
      .handle<Action::compare>(compare)
      .handle<Action::add>(add)
      .leaf<Action::add>(math_leaf<kOpAdd>)
      .handle<Action::subtract>(subtract)
      .leaf<Action::subtract>(math_leaf<kOpSubtract>)
      .handle<Action::pick>(pick);
  register_datatype(record);
}

}  // namespace kel::date
