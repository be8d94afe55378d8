#include "log.h"

#include <gtest/gtest.h>

#include <string_view>

namespace vesk {
namespace {

TEST(LogTest, LogLineHasOneLineEnd) {
  std::tm local = {};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 9;
  local.tm_hour = 4;
  local.tm_min = 5;
  local.tm_sec = 7;
  struct Case {
    std::string_view message;
    std::string_view line;
  };
  const Case cases[] = {
      {"Received signal terminated, exiting...",
       "2024/03/09 04:05:07 Received signal terminated, exiting...\n"},
      {"Failed to write PID file: x\n",
       "2024/03/09 04:05:07 Failed to write PID file: x\n"},
      {"", "2024/03/09 04:05:07 \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(LogLine(local, c.message), c.line);
  }
}

}  // namespace
}  // namespace vesk
