/*
 * Implements the script-callable date functions and the two alarm functions, and lists them in
 * tables of name, handler and argument count. A date is a real counted in days, so spans and
 * comparisons work on the number directly, while calendar work goes through DateTime_Breakdown
 * into a std::tm and back through DateTime_Build and DateTime_FromSeconds. Handlers that need a
 * breakdown mostly store their failure answer first and overwrite it on success. The timezone
 * setting is one global flag shared by all scripts.
 */
#include "instance/date_builtins.h"

#include "core/arguments.h"
#include "core/date_time.h"
#include "core/error.h"
#include "core/ref_string.h"
#include "instance/instance.h"

#include <cmath>
#include <cstring>
#include <ctime>

namespace {

// Sets value, flags and kind together, so nothing of the slot's earlier content remains in those
// fields. The old content is overwritten without being freed.
void SetReal(RValue& result, double value) {
    result.val = value;
    result.flags = 0;
    result.kind = VALUE_REAL;
}

// ---- construction and validation ----

void F_DateCurrentDateTime(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, DateTime_FromSeconds(static_cast<int64_t>(std::time(nullptr))));
}

// Builds a date from year, month, day, hour, minute and second. Only the year is limited here; the
// other fields go to DateTime_Build as the script gave them.
void F_DateCreateDateTime(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result.flags = 0;
    result.kind = VALUE_REAL;
    std::tm fields{};
    const int32_t year = ZZGetInt32(args, 0);
    // std::tm counts years from 1900, so 2024 becomes 124; a year below 1900, such as 1850, is
    // taken as 1900 itself.
    fields.tm_year = year < 1900 ? 0 : year - 1900;
    // Scripts count months from 1 and std::tm from 0, so March arrives as 3 and is stored as 2.
    fields.tm_mon = ZZGetInt32(args, 1) - 1;
    fields.tm_mday = ZZGetInt32(args, 2);
    fields.tm_hour = ZZGetInt32(args, 3);
    fields.tm_min = ZZGetInt32(args, 4);
    fields.tm_sec = ZZGetInt32(args, 5);
    const int64_t t = DateTime_Build(&fields);
    // A build result of -1 is treated as failure and raises the error instead of being converted
    // to a date.
    if (t == -1) {
        ZZError("invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
        return;
    }
    result.val = DateTime_FromSeconds(t);
}

void F_DateValidDateTime(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t year = ZZGetInt32(args, 0);
    const int32_t month = ZZGetInt32(args, 1);
    const int32_t day = ZZGetInt32(args, 2);
    const int32_t hour = ZZGetInt32(args, 3);
    const int32_t minute = ZZGetInt32(args, 4);
    const int32_t second = ZZGetInt32(args, 5);
    // The month range is tested before DateTime_DaysInMonth is called, so that call only sees
    // months 1 to 12. Years before 1970 are refused, and so is second 60.
    const bool valid = year >= 1970 && month >= 1 && month <= 12 && day >= 1 &&
                       day <= DateTime_DaysInMonth(year, month) && hour >= 0 && hour <= 23 && minute >= 0 &&
                       minute <= 59 && second >= 0 && second <= 59;
    SetReal(result, valid ? 1.0 : 0.0);
}

// ---- increments ----

enum class Field { Year, Month, Week, Day, Hour, Minute, Second };

// Shifts one calendar field by a signed amount and rebuilds the date. The field is a template
// argument, so each table row gets its own function with a fixed switch case.
template <Field F>
void F_DateInc(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Stored first, so a date that cannot be broken down answers -1 through the early return.
    SetReal(result, -1.0);
    const double date = ZZGetReal(args, 0);
    const int32_t amount = ZZGetInt32(args, 1);
    std::tm fields{};
    if (!DateTime_Breakdown(date, &fields)) return;
    // The sum is not brought back into range here: November (tm_mon 10) plus 3 months is passed on
    // as tm_mon 13, and 31 January plus one month as day 31 of tm_mon 1. Carrying into the
    // neighbouring fields is left to DateTime_Build.
    switch (F) {
        case Field::Year: fields.tm_year += amount; break;
        case Field::Month: fields.tm_mon += amount; break;
        case Field::Week: fields.tm_mday += 7 * amount; break;
        case Field::Day: fields.tm_mday += amount; break;
        case Field::Hour: fields.tm_hour += amount; break;
        case Field::Minute: fields.tm_min += amount; break;
        case Field::Second: fields.tm_sec += amount; break;
    }
    SetReal(result, DateTime_FromSeconds(DateTime_Build(&fields)));
}

// ---- parts of a date ----

enum class Part { Year, Month, Week, Day, Hour, Minute, Second, Weekday, DayOfYear, HourOfYear, MinuteOfYear, SecondOfYear };

// Day of year counted from 1 and seconds since 1 January 00:00, by the calendar
// rule; both 0 for a year below 0.
void YearPosition(const std::tm& fields, int32_t* day, int32_t* seconds) {
    *day = 0;
    *seconds = 0;
    // A tm_year of -1900 is year 0, the lowest year that gets a position.
    if (fields.tm_year < -1900) return;
    const int year = fields.tm_year + 1900;
    int32_t d = fields.tm_mday;
    // Adds the full months before the current one. For 10 March tm_mon is 2, so January and
    // February are added: 10 + 31 + 28 = 69 in a common year.
    for (int m = 1; m <= fields.tm_mon; ++m) d += DateTime_DaysInMonth(year, m);
    *day = d;
    *seconds = (d - 1) * 86400 + fields.tm_hour * 3600 + fields.tm_min * 60 + fields.tm_sec;
}

// Reads one part of a date. The position within the year is worked out for every part, though only
// the week and the of-year parts use it.
template <Part P>
void F_DateGet(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    constexpr bool ofYear = P == Part::DayOfYear || P == Part::HourOfYear || P == Part::MinuteOfYear ||
                            P == Part::SecondOfYear;
    // A failed breakdown answers 0 for the parts counted within the year and -1 for the others,
    // including the week.
    SetReal(result, ofYear ? 0.0 : -1.0);
    std::tm f{};
    if (!DateTime_Breakdown(ZZGetReal(args, 0), &f)) return;
    int32_t day = 0, seconds = 0;
    YearPosition(f, &day, &seconds);
    double v = 0;
    switch (P) {
        case Part::Year: v = f.tm_year + 1900; break;
        case Part::Month: v = f.tm_mon + 1; break;
        // Integer division of a day counted from 1: 1 to 6 January give week 0, 7 January gives 1
        // and day 365 gives 52.
        case Part::Week: v = day / 7; break;
        case Part::Day: v = f.tm_mday; break;
        case Part::Hour: v = f.tm_hour; break;
        case Part::Minute: v = f.tm_min; break;
        case Part::Second: v = f.tm_sec; break;
        // std::tm counts weekdays from Sunday as 0 to Saturday as 6.
        case Part::Weekday: v = f.tm_wday; break;
        case Part::DayOfYear: v = day; break;
        // Whole hours are kept and the rest dropped. For 2 January 01:00:05 the position is 86400
        // + 3600 + 5 = 90005 seconds, which gives hour 25 and, in the next case, minute 1500.
        case Part::HourOfYear: v = seconds / 3600; break;
        case Part::MinuteOfYear: v = seconds / 60; break;
        case Part::SecondOfYear: v = seconds; break;
    }
    SetReal(result, v);
}

// ---- spans and comparisons ----

template <int Kind>
void F_DateSpan(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Units per day, indexed by Kind: years (1 / 365.25), months (12 / 365.25), weeks, days,
    // hours, minutes, seconds. The order must match the F_DateSpan rows in g_DateFunctions.
    static constexpr double kFactors[] = {0.0027378507871321013, 0.03285420944558522, 1.0 / 7.0, 1.0, 24.0, 1440.0,
                                          86400.0};
    const double a = ZZGetReal(args, 0);
    const double b = ZZGetReal(args, 1);
    // The absolute difference makes the argument order irrelevant, and the result keeps its
    // fraction: dates 1.5 apart span 36 hours or about 0.214 weeks.
    SetReal(result, std::fabs(a - b) * kFactors[Kind]);
}

// Compares exactly, without a tolerance, so dates differing by a tiny fraction of a second are
// unequal. If either value is NaN both tests fail and the result is -1.
int Compare(double a, double b) {
    if (a == b) return 0;
    return a > b ? 1 : -1;
}

void F_DateCompareDateTime(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, Compare(ZZGetReal(args, 0), ZZGetReal(args, 1)));
}

// Compares the dates as 32-bit integers, that is as day counts, without a calendar breakdown. How
// the time of day in the fraction is dropped depends on ZZGetInt32.
void F_DateCompareDate(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t a = ZZGetInt32(args, 0);
    const int32_t b = ZZGetInt32(args, 1);
    SetReal(result, a == b ? 0 : (a > b ? 1 : -1));
}

// A date that cannot be broken down compares as equal (0) rather than reading a
// breakdown that does not exist.
void F_DateCompareTime(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, 0.0);
    const double a = ZZGetReal(args, 0);
    const double b = ZZGetReal(args, 1);
    std::tm fa{}, fb{};
    if (!DateTime_Breakdown(a, &fa) || !DateTime_Breakdown(b, &fb)) return;
    // Seconds since midnight, so the calendar day plays no part: 13:05:10 is 46800 + 300 + 10 =
    // 47110 on any date.
    const int32_t sa = fa.tm_hour * 3600 + fa.tm_min * 60 + fa.tm_sec;
    const int32_t sb = fb.tm_hour * 3600 + fb.tm_min * 60 + fb.tm_sec;
    SetReal(result, sa == sb ? 0 : (sa > sb ? 1 : -1));
}

// ---- date and time parts ----

void F_DateDateOf(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1.0);
    std::tm f{};
    if (!DateTime_Breakdown(ZZGetReal(args, 0), &f)) return;
    // Clearing the time before the rebuild leaves midnight of the same day.
    f.tm_hour = 0;
    f.tm_min = 0;
    f.tm_sec = 0;
    SetReal(result, DateTime_FromSeconds(DateTime_Build(&f)));
}

void F_DateTimeOf(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1.0);
    std::tm f{};
    if (!DateTime_Breakdown(ZZGetReal(args, 0), &f)) return;
    // Moves the time of day to 1 January 1970, a Thursday, which is why tm_wday is 4 and tm_year
    // is 70. Results from different dates then differ only by their time of day.
    f.tm_mday = 1;
    f.tm_mon = 0;
    f.tm_year = 70;
    f.tm_wday = 4;
    f.tm_yday = 0;
    SetReal(result, DateTime_FromSeconds(DateTime_Build(&f)));
}

// ---- text ----

template <int Kind>
void F_DateString(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // The locale's date with time, date alone and time alone, in the order of the F_DateString
    // rows in g_DateFunctions.
    static constexpr const char* kFormats[] = {"%c", "%x", "%X"};
    char text[1024];
    std::tm f{};
    // strftime returns 0 when the text does not fit, and the buffer content is then unspecified,
    // so that case takes the fallback text as well. A failed breakdown skips strftime altogether.
    if (!DateTime_Breakdown(ZZGetReal(args, 0), &f) || std::strftime(text, sizeof text, kFormats[Kind], &f) == 0)
        std::strcpy(text, "invalid time");
    ZZCreateString(&result, text);
}

// ---- calendar ----

void F_DateDaysInMonth(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, 0.0);
    std::tm f{};
    if (!DateTime_Breakdown(ZZGetReal(args, 0), &f)) return;
    SetReal(result, DateTime_DaysInMonth(f.tm_year + 1900, f.tm_mon + 1));
}

// Answers 365 for a date that cannot be broken down, the same as for a common year.
void F_DateDaysInYear(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, 365.0);
    std::tm f{};
    if (!DateTime_Breakdown(ZZGetReal(args, 0), &f)) return;
    SetReal(result, DateTime_IsLeapYear(f.tm_year + 1900) ? 366.0 : 365.0);
}

void F_DateLeapYear(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, 0.0);
    std::tm f{};
    if (!DateTime_Breakdown(ZZGetReal(args, 0), &f)) return;
    SetReal(result, DateTime_IsLeapYear(f.tm_year + 1900) ? 1.0 : 0.0);
}

void F_DateIsToday(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, 0.0);
    std::tm f{};
    if (!DateTime_Breakdown(ZZGetReal(args, 0), &f)) return;
    const std::tm now = CurrentTimeToTM();
    // The year and the day of the year already identify the day; the month test agrees with them.
    // Both sides must be broken down in the same timezone for the answer to hold.
    SetReal(result, f.tm_year == now.tm_year && f.tm_mon == now.tm_mon && f.tm_yday == now.tm_yday ? 1.0 : 0.0);
}

void F_DateSetTimezone(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Only 0 selects local time. Any other number clears the flag, so setting 5 reads back as 1
    // from F_DateGetTimezone.
    g_bLocalTime = ZZGetInt32(args, 0) == 0;
    SetReal(result, 0.0);
}

void F_DateGetTimezone(RValue& result, CInstance*, CInstance*, int, RValue*) { SetReal(result, g_bLocalTime ? 0.0 : 1.0); }

// ---- alarms ----

void F_AlarmSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    // Must come before self is used, because the alarm lives in the instance. The result slot is
    // left untouched by this handler.
    ZZEnsureSelfInstance(self);
    const int32_t index = ZZGetInt32(args, 0);
    const int32_t value = ZZGetInt32(args, 1);
    self->SetTimer(index, value);
}

void F_AlarmGet(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    ZZEnsureSelfInstance(self);
    SetReal(result, self->GetTimer(ZZGetInt32(args, 0)));
}

}  // namespace

// The size is repeated in the header's extern declaration, so adding a row means changing both.
const DateFunctionRow g_AlarmFunctions[2] = {
    {"alarm_set", F_AlarmSet, 2},
    {"alarm_get", F_AlarmGet, 1},
};

// Handlers read their arguments by position without looking at the count, so the number in each
// row must cover the highest index read: F_DateCreateDateTime reads 0 to 5 and needs 6.
const DateFunctionRow g_DateFunctions[43] = {
    {"date_current_datetime", F_DateCurrentDateTime, 0},
    {"date_create_datetime", F_DateCreateDateTime, 6},
    {"date_valid_datetime", F_DateValidDateTime, 6},
    {"date_inc_year", F_DateInc<Field::Year>, 2},
    {"date_inc_month", F_DateInc<Field::Month>, 2},
    {"date_inc_week", F_DateInc<Field::Week>, 2},
    {"date_inc_day", F_DateInc<Field::Day>, 2},
    {"date_inc_hour", F_DateInc<Field::Hour>, 2},
    {"date_inc_minute", F_DateInc<Field::Minute>, 2},
    {"date_inc_second", F_DateInc<Field::Second>, 2},
    {"date_get_year", F_DateGet<Part::Year>, 1},
    {"date_get_month", F_DateGet<Part::Month>, 1},
    {"date_get_week", F_DateGet<Part::Week>, 1},
    {"date_get_day", F_DateGet<Part::Day>, 1},
    {"date_get_hour", F_DateGet<Part::Hour>, 1},
    {"date_get_minute", F_DateGet<Part::Minute>, 1},
    {"date_get_second", F_DateGet<Part::Second>, 1},
    {"date_get_weekday", F_DateGet<Part::Weekday>, 1},
    {"date_get_day_of_year", F_DateGet<Part::DayOfYear>, 1},
    {"date_get_hour_of_year", F_DateGet<Part::HourOfYear>, 1},
    {"date_get_minute_of_year", F_DateGet<Part::MinuteOfYear>, 1},
    {"date_get_second_of_year", F_DateGet<Part::SecondOfYear>, 1},
    {"date_year_span", F_DateSpan<0>, 2},
    {"date_month_span", F_DateSpan<1>, 2},
    {"date_week_span", F_DateSpan<2>, 2},
    {"date_day_span", F_DateSpan<3>, 2},
    {"date_hour_span", F_DateSpan<4>, 2},
    {"date_minute_span", F_DateSpan<5>, 2},
    {"date_second_span", F_DateSpan<6>, 2},
    {"date_compare_datetime", F_DateCompareDateTime, 2},
    {"date_compare_date", F_DateCompareDate, 2},
    {"date_compare_time", F_DateCompareTime, 2},
    {"date_date_of", F_DateDateOf, 1},
    {"date_time_of", F_DateTimeOf, 1},
    {"date_datetime_string", F_DateString<0>, 1},
    {"date_date_string", F_DateString<1>, 1},
    {"date_time_string", F_DateString<2>, 1},
    {"date_days_in_month", F_DateDaysInMonth, 1},
    {"date_days_in_year", F_DateDaysInYear, 1},
    {"date_leap_year", F_DateLeapYear, 1},
    {"date_is_today", F_DateIsToday, 1},
    {"date_set_timezone", F_DateSetTimezone, 1},
    {"date_get_timezone", F_DateGetTimezone, 0},
};
