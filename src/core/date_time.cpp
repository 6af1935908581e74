/*
 * Converts between day-count date-times, seconds since 1970 and calendar fields. Breaking down
 * goes through DateTime_ToSeconds first, and g_bLocalTime picks the local or UTC library call in
 * both directions, so a value must be built and broken down under the same mode to come back
 * unchanged.
 */
#include "core/date_time.h"

#include <cmath>

bool g_bLocalTime = true;

namespace {

// Days from 30 December 1899 to 1 January 1970, so second 0 falls on day 25569.
constexpr double kDaysTo1970 = 25569.0;
constexpr double kSecondsPerDay = 86400.0;
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

}  // namespace

double DateTime_FromSeconds(int64_t seconds) {
    // The half second makes the way back exact.
    return (static_cast<double>(seconds) + 0.5) / kSecondsPerDay + kDaysTo1970;
}

int64_t DateTime_ToSeconds(double days) {
    // For second 0 the stored half second gives about 0.5 here, which the cast below cuts back to
    // 0.
    const double seconds = (days - kDaysTo1970) * kSecondsPerDay;
    // Beyond what 64 bits hold (or not a number) there is no time to break down.
    if (!(std::fabs(seconds) < 9.2e18)) return INT64_MIN;
    return static_cast<int64_t>(seconds);
}

bool DateTime_Breakdown(double days, std::tm* out) {
    const int64_t seconds = DateTime_ToSeconds(days);
    if (seconds == INT64_MIN) return false;
    const std::time_t t = static_cast<std::time_t>(seconds);
    return (g_bLocalTime ? localtime_r(&t, out) : gmtime_r(&t, out)) != nullptr;
}

int64_t DateTime_Build(std::tm* fields) {
    // A negative value makes mktime work out daylight saving itself instead of trusting what the
    // caller left there.
    fields->tm_isdst = -1;
    const std::time_t t = g_bLocalTime ? std::mktime(fields) : timegm(fields);
    return static_cast<int64_t>(t);
}

std::tm CurrentTimeToTM() {
    const std::time_t now = std::time(nullptr);
    std::tm fields{};
    if (g_bLocalTime)
        localtime_r(&now, &fields);
    else
        gmtime_r(&now, &fields);
    return fields;
}

bool DateTime_IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DateTime_DaysInMonth(int year, int month) {
    if (month < 1 || month > 12) return 0;
    if (month == 2 && DateTime_IsLeapYear(year)) return 29;
    return kMonthDays[month - 1];
}

void DateTime_Reset() { g_bLocalTime = true; }
