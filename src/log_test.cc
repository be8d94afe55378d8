/*
 * Checks that each LogMessage call appends exactly one line, a local-time stamp followed by the
 * message, with a line end added only when missing, and that nothing reaches the file after
 * CloseLog. Each case reads the whole file and compares the newly added tail with the stamps taken
 * just before and after the call.
 */
#include "log.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <string_view>

#include "platform.h"
#include "support/files.h"

namespace vesk {
namespace {

// The stamp a line logged at `t` begins with.
std::string Stamp(std::time_t t) {
  const std::tm local = platform::LocalTime(t);
  char stamp[64];
  // This format yields the same fields LogLine builds with snprintf, so matching it checks the
  // stamp layout independently.
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  return stamp;
}

TEST(LogTest, EachMessageIsOneStampedLineUntilTheLogCloses) {
  test::TempDir dir;
  const std::string path = dir.Path() + "/vesk.log";
  ASSERT_TRUE(OpenLog(path));
  struct Case {
    std::string_view message;
    std::string_view line;  // after the stamp
  };
  const Case cases[] = {
      {"Received signal terminated, exiting...",
       "Received signal terminated, exiting...\n"},
      {"Failed to write PID file: x\n", "Failed to write PID file: x\n"},
      {"", "\n"},
  };
  std::string log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const std::time_t before = std::time(nullptr);
    LogMessage(c.message);
    const std::time_t after = std::time(nullptr);
    const std::string all = test::ReadFile(path);
    // Earlier lines must stay unchanged, so the new line is whatever follows them.
    ASSERT_TRUE(all.starts_with(log));
    const std::string line = all.substr(log.size());
    // The second may turn while the message is logged.
    EXPECT_TRUE(line == Stamp(before) + std::string(c.line) ||
                line == Stamp(after) + std::string(c.line))
        << line;
    log = all;
  }
  CloseLog();
  // The descriptor is now -1, so the file must still equal the last read.
  LogMessage("after the close");
  EXPECT_EQ(test::ReadFile(path), log);
}

}  // namespace
}  // namespace vesk
