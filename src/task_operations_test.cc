#include "task_operations.h"

#include <gtest/gtest.h>

#include "test_util.h"
#include "utils/file_utils.h"

namespace vesk {
namespace {

using model::Task;
using model::TaskList;

constexpr int64_t kHour = 3'600'000'000'000;

// A time `nanosAgo` before `now`, in UTC.
Timestamp Before(const Timestamp& now, int64_t nanosAgo) {
  __int128 total = static_cast<__int128>(now.seconds) * 1'000'000'000 +
                   now.nanos - nanosAgo;
  __int128 seconds = total / 1'000'000'000;
  __int128 nanos = total % 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    seconds -= 1;
  }
  return Timestamp{static_cast<int64_t>(seconds), static_cast<int32_t>(nanos),
                   0};
}

Task MakeTask(int64_t id, bool done, Timestamp created) {
  // Appending, rather than "t" + std::to_string(id), keeps GCC 12's -O3
  // from a false -Wrestrict warning.
  std::string name = "t";
  name += std::to_string(id);
  return Task{.ID = id, .Name = name, .Done = done, .Priority = 3,
              .CreatedAt = created};
}

std::vector<int64_t> Ids(const TaskList& list) {
  std::vector<int64_t> ids;
  for (const Task& t : list.tasks) ids.push_back(t.ID);
  return ids;
}

TEST(DueForArchiveTest, MovesDoneTasksOlderThanADayInFileOrder) {
  const Timestamp now{1'700'000'000, 500, 3600};
  struct Case {
    const char* what;
    bool done;
    Timestamp created;
    bool moved;
  };
  const Case cases[] = {
      {"done, exactly 24 hours", true, Before(now, 24 * kHour), false},
      {"done, 24 hours and 1 ns", true, Before(now, 24 * kHour + 1), true},
      {"not done, 100 hours", false, Before(now, 100 * kHour), false},
      {"done, in the future", true, Before(now, -kHour), false},
      {"done, zero time", true, Timestamp{}, true},
      {"done, 23 hours", true, Before(now, 23 * kHour), false},
  };
  for (const Case& c : cases) {
    TaskList list;
    list.Append(MakeTask(1, c.done, c.created));
    ArchiveBatch batch = dueForArchive(list, now);
    utils::removeAt(list, batch.positions);
    EXPECT_EQ(batch.tasksToArchive.size(), c.moved ? 1u : 0u) << c.what;
    EXPECT_EQ(list.size(), c.moved ? 0u : 1u) << c.what;
  }
}

TEST(DueForArchiveTest, OnlyDoneTasksOlderThanADayMoveAndNullListsStayNull) {
  const Timestamp now = Now();
  TaskList list;
  list.Append(MakeTask(1, true, Before(now, 25 * kHour)));    // A
  list.Append(MakeTask(2, false, Before(now, 100 * kHour)));  // B
  list.Append(MakeTask(3, true, Before(now, 23 * kHour)));    // C
  list.Append(MakeTask(4, true, Before(now, 48 * kHour)));    // D
  ArchiveBatch batch = dueForArchive(list, now);
  utils::removeAt(list, batch.positions);
  EXPECT_EQ(Ids(batch.tasksToArchive), (std::vector<int64_t>{1, 4}));
  EXPECT_EQ(batch.positions, (std::vector<int64_t>{0, 3}));
  EXPECT_EQ(Ids(list), (std::vector<int64_t>{2, 3}));

  // Nothing staying gives the null list, which is written as null.
  TaskList none;
  ArchiveBatch empty = dueForArchive(none, now);
  utils::removeAt(none, empty.positions);
  EXPECT_TRUE(none.isNull);
  EXPECT_TRUE(empty.tasksToArchive.isNull);
}

class TaskIdTest : public ::testing::Test {
 protected:
  testing::TempDir home;
  testing::ScopedEnv env{"HOME", home.path().c_str()};
  void SetUp() override { ASSERT_TRUE(utils::EnsureTaskDir().has_value()); }
  std::string counter() const { return home.path() + "/.vesk/id_counter.json"; }
};

TEST_F(TaskIdTest, IssuesNumbersFromTheCounterFile) {
  auto first = getNextTaskID();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, 1);
  EXPECT_EQ(testing::ReadFileBytes(counter()), "1");

  testing::WriteFileBytes(counter(), "41");
  EXPECT_EQ(getNextTaskID().value(), 42);
  EXPECT_EQ(testing::ReadFileBytes(counter()), "42");

  testing::WriteFileBytes(counter(), "null");
  EXPECT_EQ(getNextTaskID().value(), 1);
}

TEST_F(TaskIdTest, ABadCounterIssuesNothingAndStaysUntouched) {
  for (const char* content : {"3.5", "\"7\"", "", "9223372036854775807"}) {
    testing::WriteFileBytes(counter(), content);
    auto id = getNextTaskID();
    EXPECT_FALSE(id.has_value()) << content;
    EXPECT_EQ(testing::ReadFileBytes(counter()), content);
  }
}

TEST_F(TaskIdTest, WithoutAHomeDirectoryTheProcessEndsWithStatusOne) {
  EXPECT_EXIT(
      {
        unsetenv("HOME");
        (void)getNextTaskID();
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace vesk
