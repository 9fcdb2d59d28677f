#pragma once
// platform/Locale.h: the Russian conventions the server formats dates, times and
// numbers with. On Windows they come from the user's locale; here they are fixed to what
// a Russian locale gives: decimal separator ",", date separator ".", time separator ":",
// and the date-time stamp "dd.mm.yyyy H:mm:ss". Also the current local date and time.
//
// Read-only; safe from any thread.

#include <string>

constexpr char DecimalSeparator = ',';
constexpr char DateSeparator = '.';
constexpr char TimeSeparator = ':';

// A calendar date and clock time, fields as people write them (month 1-12, day 1-31).
struct TDateTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  bool operator==(const TDateTime&) const = default;
};

// The current local date and time.
TDateTime LocalNow();

// The current local date and time as the log and the console stamp it: 09.12.2026 9:05:31.
std::string DateTimeStamp();
