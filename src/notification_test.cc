#include "notification.h"

#include <gtest/gtest.h>

#include "applescript.h"

namespace vesk {
namespace {

constexpr int64_t kDay = 86400;

model::Task MakeTask(std::string name, bool done, Timestamp created) {
  model::Task task;
  task.ID = 1;
  task.Name = std::move(name);
  task.Done = done;
  task.Priority = 3;
  task.CreatedAt = created;
  return task;
}

TEST(NotificationTest, OverdueStrictlyAfterADay) {
  // Noon UTC on 2024-03-10, seen from a zone one hour east.
  const Timestamp now{1710072000, 500, 3600};
  struct Case {
    const char* what;
    bool done;
    Timestamp created;
    bool overdue;
  };
  const Case cases[] = {
      {"exactly a day", false, {now.seconds - kDay, 500, 0}, false},
      {"a day and a nanosecond", false, {now.seconds - kDay, 499, 0}, true},
      {"a day less a nanosecond", false, {now.seconds - kDay, 501, 0}, false},
      {"a day, another offset", false, {now.seconds - kDay, 499, -18000}, true},
      {"done and old", true, {now.seconds - 10 * kDay, 0, 0}, false},
      {"done and zero time", true, Timestamp{}, false},
      {"created now", false, now, false},
      {"in the future", false, {now.seconds + 10 * kDay, 0, 0}, false},
      {"zero time", false, Timestamp{}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IsOverdue(MakeTask("t", c.done, c.created), now), c.overdue);
  }
}

TEST(NotificationTest, OverdueWhenTheDifferenceOverflows) {
  // The far past and the far future lie more than 292 years from now; the
  // elapsed time clamps instead of wrapping round.
  const Timestamp now{1710072000, 0, 0};
  EXPECT_TRUE(IsOverdue(MakeTask("t", false, Timestamp{}), now));
  EXPECT_FALSE(IsOverdue(
      MakeTask("t", false, Timestamp{253402300799, 999999999, 0}), now));
}

TEST(NotificationTest, MessageNamesTheStoredDate) {
  struct Case {
    const char* what;
    Timestamp created;
    const char* date;
  };
  const Case cases[] = {
      {"zero time", Timestamp{}, "0001-01-01"},
      // 23:30 five hours behind UTC is already the next day in UTC and in
      // any zone east of it; the file's own date counts.
      {"late, five hours behind", {1710045000, 0, -18000}, "2024-03-09"},
      {"early, east of UTC", {1709942400 - 3600, 0, 7200}, "2024-03-09"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(OverdueMessage(MakeTask("Pay rent", false, c.created)),
              std::string("Task 'Pay rent' is overdue! Created on ") + c.date);
  }
}

TEST(NotificationTest, OsascriptGetsOneScriptLine) {
  model::Task task =
      MakeTask(R"(say "hi" \ bye)", false, {1710045000, 0, -18000});
  std::vector<std::string> args = OsascriptArguments(task);
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0], "osascript");
  EXPECT_EQ(args[1], "-e");
  EXPECT_EQ(args[2],
            R"(display notification "Task 'say \"hi\" \\ bye' is overdue! )"
            R"(Created on 2024-03-09" with title "Noverin")");
}

TEST(NotificationTest, NameCannotChangeTheScript) {
  const char* names[] = {
      R"(" with title "x)",
      R"(" & (do shell script "touch /tmp/pwned") & ")",
      R"(\)",
      R"(\" & "\)",
      "line\nbreak",
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    model::Task task = MakeTask(name, false, Timestamp{});
    std::optional<Notification> shown =
        ParseNotificationScript(OsascriptArguments(task)[2]);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->text, OverdueMessage(task));
    EXPECT_EQ(shown->title, "Noverin");
  }
}

}  // namespace
}  // namespace vesk
