/*
 * Tests the overdue notifications by putting a recording program on PATH as osascript and reading
 * back the arguments it was run with. ShowNotification is checked for the exact script line, the
 * stored date and a NUL byte, and for names that cannot change the script once it is parsed back.
 * NotifyOverdueTasks is run on a task file in the test's own HOME, and the names it notified are
 * compared in stored order.
 */
#include "notification.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "applescript.h"
#include "support/env.h"
#include "support/files.h"
#include "support/recorder.h"
#include "support/store.h"
#include "timestamp.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Only the name and creation time vary; each task is not done, with ID 1 and priority 3.
model::Task MakeTask(std::string name, Timestamp created) {
  return model::Task{
      .ID = 1, .Name = std::move(name), .Priority = 3, .CreatedAt = created};
}

// A HOME of the test's own, and a recording osascript alone on PATH: every
// notification shown is a call in RecordedCalls().
class NotificationTest : public ::testing::Test {
 protected:
  NotificationTest()
      : bin_(MakeDir("bin")),
        home_(MakeDir("home")),
        record_(dir_.Path() + "/record"),
        path_("PATH", bin_.c_str()),
        homeEnv_("HOME", home_.c_str()),
        recordEnv_("VESK_RECORD_FILE", record_.c_str()) {
    // PATH holds only bin_, so what runs as osascript is the recorder, whose calls RecordedCalls
    // reads back from record_.
    fs::create_symlink(test::RecorderProgram(), bin_ + "/osascript");
  }

  std::string MakeDir(const std::string& name) {
    const std::string path = dir_.Path() + "/" + name;
    fs::create_directory(path);
    return path;
  }

  // The notifications shown so far as {"-e", SCRIPT}, then forgets them.
  std::vector<test::Call> TakeCalls() {
    std::vector<test::Call> calls = test::RecordedCalls(record_);
    // Removing the record file means each case sees only its own call.
    fs::remove(record_);
    return calls;
  }

  // Declared first because members are built in declaration order and the initializers above call
  // dir_.Path(); for the same reason the ScopedEnv members follow the strings whose c_str() they
  // are given.
  test::TempDir dir_;
  std::string bin_, home_, record_;
  test::ScopedEnv path_, homeEnv_, recordEnv_;
};

TEST_F(NotificationTest, ShowsOneScriptLineWithTheStoredDate) {
  struct Case {
    const char* what;
    model::Task task;
    std::string script;
  };
  // In the east-of-UTC case, 1709942400 less an hour is 23:00 on 2024-03-08 in UTC, but two hours
  // east it is 01:00 on the 9th, which is the date shown.
  const Case cases[] = {
      {"quotes and backslashes",
       MakeTask(R"(say "hi" \ bye)", {1710045000, 0, -18000}),
       R"(display notification "Task 'say \"hi\" \\ bye' is overdue! )"
       R"(Created on 2024-03-09" with title "Noverin")"},
      {"zero time", MakeTask("Pay rent", Timestamp{}),
       R"(display notification "Task 'Pay rent' is overdue! )"
       R"(Created on 0001-01-01" with title "Noverin")"},
      // 23:30 five hours behind UTC is already the next day in UTC and in
      // any zone east of it; the file's own date counts.
      {"late, five hours behind", MakeTask("Pay rent", {1710045000, 0, -18000}),
       R"(display notification "Task 'Pay rent' is overdue! )"
       R"(Created on 2024-03-09" with title "Noverin")"},
      {"early, east of UTC", MakeTask("Pay rent", {1709942400 - 3600, 0, 7200}),
       R"(display notification "Task 'Pay rent' is overdue! )"
       R"(Created on 2024-03-09" with title "Noverin")"},
      // No argument can hold a NUL byte.
      {"a NUL byte", MakeTask(std::string("a\0b", 3), Timestamp{}),
       "display notification \"Task 'a\uFFFDb' is overdue! "
       "Created on 0001-01-01\" with title \"Noverin\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Status shown = ShowNotification(c.task);
    ASSERT_TRUE(shown) << shown.error().Message();
    EXPECT_EQ(TakeCalls(), std::vector<test::Call>({{"-e", c.script}}));
  }
}

TEST_F(NotificationTest, NameCannotChangeTheScript) {
  const char* names[] = {
      R"(" with title "x)",
      R"(" & (do shell script "touch /tmp/pwned") & ")",
      R"(\)",
      R"(\" & "\)",
      "line\nbreak",
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(ShowNotification(MakeTask(name, Timestamp{})));
    std::vector<test::Call> calls = TakeCalls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 2u);
    // Parsing the script back shows that the whole name stayed inside the quoted text and that the
    // title is unchanged.
    std::optional<Notification> shown = ParseNotificationScript(calls[0][1]);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->text, std::string("Task '") + name +
                               "' is overdue! Created on 0001-01-01");
    EXPECT_EQ(shown->title, "Noverin");
  }
}

// The creation time `seconds` from now in the store's form, in the offset
// `offset` (seconds east of UTC).
std::string Ago(int64_t seconds, int32_t offset = 0) {
  Timestamp now = Now();
  char text[kRfc3339MaxSize];
  // Only the seconds move back; the offset changes how the time is written out.
  char* end =
      WriteRfc3339(text, Timestamp{now.seconds - seconds, now.nanos, offset});
  return std::string(text, end);
}

TEST_F(NotificationTest, CheckNotifiesTheOverdueTasksInStoredOrder) {
  constexpr int64_t kDay = kSecondsPerDay;
  MakeDir("home/.vesk");
  // Only tasks 1, 4 and 6 are overdue: 2 is done, 3 is a minute short of a day, and 5 lies ahead.
  test::WriteFile(
      home_ + "/.vesk/tasks.json",
      test::TaskList({
          test::TaskJson(1, "a day and a minute", false, 1, Ago(kDay + 60)),
          test::TaskJson(2, "done and old", true, 1, Ago(10 * kDay)),
          test::TaskJson(3, "a day less a minute", false, 1, Ago(kDay - 60)),
          test::TaskJson(4, "zero time", false, 2, "0001-01-01T00:00:00Z"),
          test::TaskJson(5, "in the future", false, 3, "9999-12-31T23:59:59Z"),
          test::TaskJson(6, "two days, another offset", false, 3,
                         Ago(2 * kDay, -18000)),
      }));
  NotifyOverdueTasks(home_ + "/.vesk");
  std::vector<std::string> shown;
  for (const test::Call& call : TakeCalls()) {
    ASSERT_EQ(call.size(), 2u);
    std::optional<Notification> notification = ParseNotificationScript(call[1]);
    ASSERT_TRUE(notification.has_value()) << call[1];
    // The text is cut before " is overdue!" because the dates of the Ago tasks follow the clock.
    shown.push_back(
        notification->text.substr(0, notification->text.find(" is overdue!")));
  }
  EXPECT_EQ(shown, std::vector<std::string>(
                       {"Task 'a day and a minute'", "Task 'zero time'",
                        "Task 'two days, another offset'"}));
}

}  // namespace
}  // namespace vesk
