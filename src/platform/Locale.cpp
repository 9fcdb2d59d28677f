/*
 * Reads the local clock with localtime_r and formats it; DateTimeStamp is built on LocalNow.
 */
#include "platform/Locale.h"

#include <time.h>

#include <cstdio>

TDateTime LocalNow() {
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  // struct tm counts years from 1900 and months from 0, so both are shifted to the written form.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

std::string DateTimeStamp() {
  TDateTime now = LocalNow();
  char text[64];
  // The hour is not padded, so 9 o'clock prints as 9:05:31 while day and month keep two digits.
  std::snprintf(text, sizeof text, "%02d%c%02d%c%04d %d%c%02d%c%02d", now.day, DateSeparator, now.month,
                DateSeparator, now.year, now.hour, TimeSeparator, now.minute, TimeSeparator, now.second);
  return text;
}
