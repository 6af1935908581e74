// Dates and times as scripts see them: a date-time is a real number of days since
// 30 December 1899 00:00, broken down and built again in local time or in UTC.
#pragma once

#include <cstdint>
#include <ctime>

// True while dates are handled in the device's local time zone, false in UTC.
extern bool g_bLocalTime;

// Days of a date-time for seconds since 1970, and seconds for days (cut toward zero).
double DateTime_FromSeconds(int64_t seconds);
int64_t DateTime_ToSeconds(double days);

// Breaks the date-time down in the current mode; false when the calendar library
// cannot (a date outside its range).
bool DateTime_Breakdown(double days, std::tm* out);
// Builds seconds since 1970 from calendar fields in the current mode, letting the
// library decide daylight saving; -1 when the library fails.
int64_t DateTime_Build(std::tm* fields);
// The current time broken down in the current mode.
std::tm CurrentTimeToTM();

bool DateTime_IsLeapYear(int year);
// Days in the month (1 to 12) of the year.
int DateTime_DaysInMonth(int year, int month);

// Resets the mode for the next run.
void DateTime_Reset();
