#pragma once
// platform/Locale.h: the Russian conventions the server formats dates, times and
// numbers with. On Windows they come from the user's locale; here they are fixed to what
// a Russian locale gives: decimal separator ",", date separator ".", time separator ":",
// and the date-time stamp "dd.mm.yyyy H:mm:ss".
//
// Read-only; safe from any thread.

#include <string>

constexpr char DecimalSeparator = ',';
constexpr char DateSeparator = '.';
constexpr char TimeSeparator = ':';

// The current local date and time as the log and the console stamp it: 09.12.2026 9:05:31.
std::string DateTimeStamp();
