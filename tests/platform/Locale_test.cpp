/*
 * Checks that DateTimeStamp gives day.month.year followed by the time with an unpadded hour, and
 * that its year and month match LocalNow read just before.
 */
#include "platform/Locale.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

TEST(DateTimeStamp, IsTheRussianShortDateAndLongTime) {
  TDateTime before = LocalNow();
  std::string stamp = DateTimeStamp();
  std::smatch m;
  // The hour may have one digit or two, so both 9:05:07 and 21:05:07 match, while 09:05:07 does
  // not.
  ASSERT_TRUE(std::regex_match(stamp, m, std::regex(R"((\d\d)\.(\d\d)\.(\d{4}) ([1-9]?\d):(\d\d):(\d\d))"))) << stamp;
  EXPECT_EQ(std::stoi(m[3]), before.year);  // (a run across New Year's midnight would fail once)
  int month = std::stoi(m[2]), day = std::stoi(m[1]), hour = std::stoi(m[4]);
  EXPECT_TRUE(month >= 1 && month <= 12);
  EXPECT_TRUE(day >= 1 && day <= 31);
  EXPECT_TRUE(hour >= 0 && hour <= 23);
  EXPECT_EQ(month, before.month);
}

}  // namespace
