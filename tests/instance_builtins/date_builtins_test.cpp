// The date built-ins under a fixed time zone (UTC, and a zone with daylight
// saving) and the "C" time locale.
#include "core/date_time.h"
#include "core/ref_string.h"
#include "instance/date_builtins.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <ctime>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Calls the date built-ins by name through the g_DateFunctions table and checks their answers.
// Date, DateText and Make go through CallDate, which wraps plain doubles as RValue arguments,
// finds the row and runs its handler. A date is a double counting days, with the time of day as
// its fraction. Making a date and reading its fields both depend on the TZ variable and on the
// mode set by date_set_timezone, so a test chooses these before it makes dates. DateTest starts
// from UTC and the "C" time locale and puts the old settings back afterwards.
RValue Real(double d) {
    RValue v{};
    v.val = d;
    v.kind = VALUE_REAL;
    return v;
}

RValue CallDate(const char* name, std::vector<double> args) {
    std::vector<RValue> values;
    for (double a : args) values.push_back(Real(a));
    for (const DateFunctionRow& row : g_DateFunctions) {
        if (std::strcmp(row.name, name) != 0) continue;
        // The result starts as undefined, so it holds a definite kind even if a handler sets
        // nothing.
        RValue result{};
        result.kind = VALUE_UNDEFINED;
        row.handler(result, nullptr, nullptr, static_cast<int>(values.size()), values.data());
        return result;
    }
    ADD_FAILURE() << "no date built-in " << name;
    return Real(-999);
}
double Date(const char* name, std::vector<double> args) { return CallDate(name, std::move(args)).val; }
std::string DateText(const char* name, double date) {
    RValue r = CallDate(name, {date});
    const char* t = RValue_StringText(r);
    // The text is copied before FREE_RValue, which may release the memory t points to.
    std::string s = t != nullptr ? t : "";
    FREE_RValue(&r);
    return s;
}
double Make(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return Date("date_create_datetime", {double(y), double(mo), double(d), double(h), double(mi), double(s)});
}

class DateTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // The value is copied because setenv below may invalidate the pointer from getenv. The
        // optional keeps an unset TZ apart from an empty one, so that TearDown can restore either.
        m_savedTz = tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
        const char* locale = std::setlocale(LC_TIME, nullptr);
        m_savedLocale = locale != nullptr ? locale : "C";
        std::setlocale(LC_TIME, "C");
        UseZone("UTC0");
        Date("date_set_timezone", {1});
    }
    void TearDown() override {
        if (m_savedTz)
            setenv("TZ", m_savedTz->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        std::setlocale(LC_TIME, m_savedLocale.c_str());
        DateTime_Reset();
    }
    static void UseZone(const char* zone) {
        setenv("TZ", zone, 1);
        // The C library takes up the changed TZ variable here.
        tzset();
    }
    std::optional<std::string> m_savedTz;
    std::string m_savedLocale;
};

// 1 January 1970 is day 25569 counted from 30 December 1899. The half second, as a fraction of a
// day of 86400 seconds, is part of what date_create_datetime answers, so the exact comparisons
// need it.
constexpr double kEpoch = 25569.0 + 0.5 / 86400.0;
// Central European time: +1, +2 from the last Sunday of March to the last of October.
const char* const kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

TEST_F(DateTest, CreatingAndValidating) {
    EXPECT_EQ(Make(1970, 1, 1), kEpoch);
    EXPECT_EQ(Date("date_get_year", {kEpoch}), 1970);
    EXPECT_EQ(Date("date_get_weekday", {kEpoch}), 4);
    EXPECT_EQ(Date("date_get_year", {Make(1800, 6, 1)}), 1900) << "years before 1900 mean 1900";
    EXPECT_EQ(Make(2023, 13, 1), Make(2024, 1, 1)) << "fields out of range carry over";
    struct Valid {
        int y, mo, d, h, mi, s;
        double answer;
    };
    // Validity is stricter than creation: hour 24 and minute 60 are refused here, while
    // date_create_datetime carries such fields over. 31 December 1969 is a real day but is refused
    // too, being before 1970. 2000 is a leap year, divisible by 400; 1900 is not.
    const Valid cases[] = {
        {2000, 2, 29, 0, 0, 0, 1},     {1900, 2, 29, 0, 0, 0, 0},   {2023, 2, 29, 0, 0, 0, 0},
        {1969, 12, 31, 23, 59, 59, 0}, {2024, 12, 31, 23, 59, 59, 1}, {2024, 4, 31, 0, 0, 0, 0},
        {2024, 1, 1, 24, 0, 0, 0},     {2024, 1, 1, 0, 60, 0, 0},   {-4, 1, 1, 0, 0, 0, 0},
    };
    for (const Valid& c : cases)
        EXPECT_EQ(Date("date_valid_datetime", {double(c.y), double(c.mo), double(c.d), double(c.h), double(c.mi),
                                               double(c.s)}),
                  c.answer)
            << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s;
}

TEST_F(DateTest, StepsCarryAsTheCalendarDoes) {
    struct Case {
        const char* builtin;
        double from;
        int amount;
        double to;
    };
    // The field is changed first and the overflow carried afterwards. 31 January 2023 plus a month
    // is 31 February; with 28 days in that month, 31 - 28 = 3 gives 3 March. 31 March minus a
    // month lands on the same day. The table calls Make, so it relies on the zone set in SetUp.
    const Case cases[] = {
        {"date_inc_month", Make(2023, 1, 31), 1, Make(2023, 3, 3)},
        {"date_inc_month", Make(2023, 3, 31), -1, Make(2023, 3, 3)},
        {"date_inc_year", Make(2024, 2, 29), 1, Make(2025, 3, 1)},
        {"date_inc_week", Make(2023, 12, 28), 1, Make(2024, 1, 4)},
        {"date_inc_day", Make(2024, 2, 28), 1, Make(2024, 2, 29)},
        {"date_inc_hour", Make(2023, 12, 31, 23), 2, Make(2024, 1, 1, 1)},
        {"date_inc_minute", Make(2023, 1, 1), -1, Make(2022, 12, 31, 23, 59)},
        {"date_inc_second", Make(2023, 1, 1, 0, 0, 59), 1, Make(2023, 1, 1, 0, 1, 0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Date(c.builtin, {c.from, double(c.amount)}), c.to) << c.builtin << " " << c.amount;
}

TEST_F(DateTest, PartsOfADate) {
    // 1 March 2024 (a leap year) 12:30:15.
    const double d = Make(2024, 3, 1, 12, 30, 15);
    // Time passed since the year began: 31 + 29 = 60 full days and 12:30:15, which is 5184000 +
    // 45015 = 5229015 seconds. The hour and minute answers below drop the remainder, while the day
    // of the year counts from 1 and so is 61.
    const int seconds = 60 * 86400 + 12 * 3600 + 30 * 60 + 15;
    struct Case {
        const char* builtin;
        double answer;
    };
    const Case cases[] = {
        {"date_get_year", 2024},          {"date_get_month", 3},
        {"date_get_day", 1},              {"date_get_hour", 12},
        {"date_get_minute", 30},          {"date_get_second", 15},
        {"date_get_weekday", 5},          {"date_get_day_of_year", 61},
        {"date_get_week", 8},             {"date_get_hour_of_year", seconds / 3600},
        {"date_get_minute_of_year", seconds / 60}, {"date_get_second_of_year", seconds},
        {"date_days_in_month", 31},       {"date_days_in_year", 366},
        {"date_leap_year", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(Date(c.builtin, {d}), c.answer) << c.builtin;
    // The week is the day of the year, counted from 1, divided by 7 without remainder: 7 / 7 = 1,
    // 6 / 7 = 0, and 61 / 7 = 8 above.
    EXPECT_EQ(Date("date_get_week", {Make(2023, 1, 7)}), 1);
    EXPECT_EQ(Date("date_get_week", {Make(2023, 1, 6)}), 0);
    EXPECT_EQ(Date("date_days_in_month", {Make(2023, 2, 10)}), 28);
    EXPECT_EQ(Date("date_days_in_month", {Make(2000, 2, 10)}), 29);
    EXPECT_EQ(Date("date_leap_year", {Make(1900, 6, 1)}), 0);
    EXPECT_EQ(Date("date_date_of", {d}), Make(2024, 3, 1));
    // The answer is a full date again: the time of day placed on 1 January 1970.
    EXPECT_EQ(Date("date_time_of", {d}), Make(1970, 1, 1, 12, 30, 15));
}

TEST_F(DateTest, SpansAndComparisons) {
    struct Case {
        const char* builtin;
        double a, b, answer;
    };
    // Spans ignore the order of the two dates: 12.75 and 10.25 are 2.5 days apart, 2.5 * 1440 =
    // 3600 minutes. A year counts as 365.25 days and a month as a twelfth of that, 30.4375.
    // Comparing dates ignores the fraction, and comparing times ignores the day, so 1.75 is later
    // than 9.25.
    const Case cases[] = {
        {"date_day_span", 10.25, 12.75, 2.5},         {"date_hour_span", 10.25, 12.75, 60},
        {"date_minute_span", 12.75, 10.25, 3600},     {"date_second_span", 1, 1.5, 43200},
        {"date_week_span", 0, 14, 2},                 {"date_year_span", 0, 365.25, 1},
        {"date_month_span", 0, 30.4375, 1},           {"date_compare_date", 45000.9, 45000.1, 0},
        {"date_compare_date", 45001.1, 45000.9, 1},   {"date_compare_datetime", 1, 2, -1},
        {"date_compare_datetime", 2, 2, 0},           {"date_compare_datetime", NAN, 2, -1},
        {"date_compare_time", 1.75, 9.25, 1},         {"date_compare_time", 1.25, 9.25, 0},
        // A date the calendar cannot break down compares as equal instead of being read.
        {"date_compare_time", 1e300, 9.25, 0},
    };
    for (const Case& c : cases) EXPECT_NEAR(Date(c.builtin, {c.a, c.b}), c.answer, 1e-9) << c.builtin << " " << c.a;
}

TEST_F(DateTest, DatesOutsideTheCalendarsRange) {
    struct Case {
        const char* builtin;
        double answer;
    };
    // The answer for a date that cannot be broken down differs between built-ins: -1 for some, 0
    // for others, and 365 for the days in a year.
    const Case cases[] = {
        {"date_get_year", -1},        {"date_get_second", -1},   {"date_get_day_of_year", 0},
        {"date_get_second_of_year", 0}, {"date_inc_day", -1},    {"date_date_of", -1},
        {"date_days_in_month", 0},    {"date_days_in_year", 365}, {"date_leap_year", 0},
        {"date_is_today", 0},
    };
    for (double bad : {1e300, -1e300, double(NAN)}) {
        for (const Case& c : cases) {
            // date_inc_day takes an amount as its second argument; the others here get the date
            // alone.
            const std::vector<double> args = std::string(c.builtin) == "date_inc_day" ? std::vector<double>{bad, 1}
                                                                                      : std::vector<double>{bad};
            EXPECT_EQ(Date(c.builtin, args), c.answer) << c.builtin << " " << bad;
        }
        EXPECT_EQ(DateText("date_datetime_string", bad), "invalid time");
    }
}

TEST_F(DateTest, TextInTheCLocale) {
    const double d = Make(2023, 3, 5, 14, 7, 9);
    EXPECT_EQ(DateText("date_datetime_string", d), "Sun Mar  5 14:07:09 2023");
    EXPECT_EQ(DateText("date_date_string", d), "03/05/23");
    EXPECT_EQ(DateText("date_time_string", d), "14:07:09");
}

TEST_F(DateTest, LocalTimeWithDaylightSaving) {
    UseZone(kCentralEurope);
    EXPECT_EQ(Date("date_set_timezone", {0}), 0);
    EXPECT_EQ(Date("date_get_timezone", {}), 0);
    // Noon by the local clock: at +2 in July this is 10:00 UTC, at +1 in January 11:00 UTC. The
    // stored values stay the same when the mode is switched below, so the hours then read as 10
    // and 11.
    const double summer = Make(2023, 7, 1, 12);
    const double winter = Make(2023, 1, 1, 12);
    EXPECT_EQ(Date("date_get_hour", {summer}), 12);
    EXPECT_EQ(Date("date_get_hour", {winter}), 12);
    EXPECT_EQ(Date("date_inc_month", {winter, 6}), summer) << "the wall clock holds across the change";
    // The time of day on 1 January 1970 carries that day's offset.
    EXPECT_EQ(Date("date_time_of", {summer}), kEpoch + 11.0 / 24.0);
    Date("date_set_timezone", {2});
    // The mode reads back as 1 although 2 was passed in.
    EXPECT_EQ(Date("date_get_timezone", {}), 1);
    EXPECT_EQ(Date("date_get_hour", {summer}), 10);
    EXPECT_EQ(Date("date_get_hour", {winter}), 11);
}

TEST_F(DateTest, TodayAndNow) {
    const double now = Date("date_current_datetime", {});
    EXPECT_EQ(Date("date_is_today", {now}), 1);
    EXPECT_EQ(Date("date_is_today", {now - 1}), 0);
    // Comparing the year matters here: from 1 March 2023, 366 days lead to 1 March 2024, the same
    // day and month.
    EXPECT_EQ(Date("date_is_today", {now + 366}), 0);
}

}  // namespace
