// Store's moves to the archive, and the finishing of one a process left.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/paths.h"
#include "store/store.h"
#include "support/files.h"
#include "support/store.h"
#include "support/store_dir.h"
#include "support/task_lists.h"

namespace vesk::store {
namespace {

namespace fs = std::filesystem;
using model::TaskList;
using test::ReadFile;
using test::TaskJson;
using test::TempDir;
using test::WriteFile;

class ArchiveTest : public test::StoreDirTest {};

const std::string kA = TaskJson(1, "A", true, 1, "2024-01-01T00:00:00Z");
const std::string kB = TaskJson(2, "B", false, 2, "2024-01-02T00:00:00Z");
const std::string kC = TaskJson(3, "C", true, 3, "2024-01-03T00:00:00Z");
const std::string kD = TaskJson(4, "D", true, 1, "2024-01-04T00:00:00+02:00");
const std::string kX = TaskJson(9, "X", true, 2, "2020-01-01T00:00:00Z");

// Indented, one task a line: a file as someone may have written it by hand.
std::string Indented(const std::vector<std::string>& tasks) {
  std::string text = "[";
  for (size_t i = 0; i < tasks.size(); ++i) {
    text += (i ? ",\n  " : "\n  ") + tasks[i];
  }
  return text + "\n]\n";
}

// Whichever way the task file is written (from the text read, or whole),
// the moved tasks go to the end of the archive in their order, and a task
// file left without tasks holds the null list.
TEST_F(ArchiveTest, MovesTheTasksToTheEndOfTheArchive) {
  struct Case {
    const char* what;
    std::vector<std::string> tasks;
    std::vector<size_t> positions;
    std::string left;
  };
  const Case cases[] = {
      {"some", {kA, kB, kC, kD}, {0, 3}, test::TaskList({kB, kC})},
      {"all", {kA, kD}, {0, 1}, "null"},
  };
  for (const Case& c : cases) {
    for (bool indented : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (indented ? ", indented" : ""));
      fs::remove_all(Dir());
      Put(kTaskFileName,
          indented ? Indented(c.tasks) : test::TaskList(c.tasks));
      Put(kArchiveFileName, test::TaskList({kX}));
      Store store = Open();
      auto moved = store.MoveToArchive(c.positions);
      ASSERT_TRUE(moved.has_value()) << moved.error().error.Message();
      EXPECT_EQ(moved->count, c.positions.size());
      std::vector<std::string> archive = {kX};
      for (size_t at : c.positions) archive.push_back(c.tasks[at]);
      EXPECT_EQ(Get(kArchiveFileName), test::TaskList(archive));
      EXPECT_EQ(Get(kTaskFileName), c.left);
      EXPECT_EQ(test::Encoded(*store.Tasks()), c.left);
      EXPECT_FALSE(fs::exists(Path(kIntentFileName)));
    }
  }
}

TEST_F(ArchiveTest, AnArchiveThatCannotBeReadKeepsTheTasksWhereTheyAre) {
  const std::string tasks = test::TaskList({kA, kB});
  Put(kTaskFileName, tasks);
  Put(kArchiveFileName, "[oops");
  Store store = Open();
  const size_t positions[] = {0};
  auto moved = store.MoveToArchive(positions);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().step, ChangeError::Step::kArchive);
  EXPECT_EQ(store.Tasks()->size(), 2u);
  EXPECT_EQ(Get(kTaskFileName), tasks);
  EXPECT_EQ(Get(kArchiveFileName), "[oops");
  EXPECT_FALSE(fs::exists(Path(kIntentFileName)));
}

// A process recorded moving A and two identical copies of D out of
// [A, B, D, D] into an archive of [X], and stopped somewhere; people may
// have edited either file since. Finishing the move leaves each moved task
// in the archive as often as the move took it, and every other task where
// it is, whatever its number.
TEST_F(ArchiveTest, AnInterruptedMoveIsFinishedWhateverHappenedSince) {
  const std::string record =
      "archive 1\ntasks 4\npositions 0 2 3\n" + test::TaskList({kA, kD, kD});
  // A task added by hand with the number of a moved one.
  const std::string h =
      TaskJson(1, "by hand", false, 3, "2024-02-01T00:00:00Z");
  struct Case {
    const char* what;
    std::string archive;
    std::vector<std::string> tasks;
    std::vector<std::string> left;
  };
  const std::vector<std::string> moved = {kX, kA, kD, kD};
  const Case cases[] = {
      {"recorded only", test::TaskList({kX}), {kA, kB, kD, kD}, {kB}},
      {"the archive written", test::TaskList(moved), {kA, kB, kD, kD}, {kB}},
      {"both written", test::TaskList(moved), {kB}, {kB}},
      {"both written, then a task added with a moved number",
       test::TaskList(moved),
       {kB, h},
       {kB, h}},
      {"recorded only, then a task added with a moved number",
       test::TaskList({kX}),
       {h, kA, kB, kD, kD},
       {h, kB}},
      {"the archive written by hand in another form",
       Indented(moved),
       {kA, kB, kD, kD},
       {kB}},
      {"one copy taken out of the archive by hand",
       test::TaskList({kX, kA, kD}),
       {kB},
       {kB}},
      {"the archive emptied by hand", "[]", {kB}, {kB}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Dir());
    Put(kIntentFileName, record);
    Put(kArchiveFileName, c.archive);
    Put(kTaskFileName, test::TaskList(c.tasks));
    Store store = Open();
    auto finished = store.FinishInterruptedMove();
    ASSERT_TRUE(finished.has_value()) << finished.error().error.Message();
    EXPECT_EQ(finished->count, 3u);
    const TaskList archive = test::Decoded(Get(kArchiveFileName));
    // What the archive held of its own, then every moved task it lacked.
    TaskList expected = test::Decoded(c.archive);
    std::vector<std::string> lacked = {kA, kD, kD};
    if (c.archive == test::TaskList({kX, kA, kD})) lacked = {kD};
    if (c.archive == test::TaskList(moved) || c.archive == Indented(moved)) {
      lacked = {};
    }
    for (const std::string& task : lacked) {
      expected.Append(test::Decoded("[" + task + "]").tasks[0]);
    }
    EXPECT_EQ(archive, expected);
    EXPECT_EQ(Get(kTaskFileName), test::TaskList(c.left));
    EXPECT_FALSE(fs::exists(Path(kIntentFileName)));
    // The command after it works on the list as the move left it.
    ASSERT_TRUE(store.Append("next", 3).has_value());
    EXPECT_EQ(Get(kTaskFileName), test::Encoded(*store.Tasks()));
    EXPECT_EQ(store.Tasks()->size(), c.left.size() + 1);
  }
}

TEST_F(ArchiveTest, WithoutARecordNothingIsFinished) {
  Put(kTaskFileName, test::TaskList({kA, kB}));
  struct stat before;
  ASSERT_EQ(stat(Path(kTaskFileName).c_str(), &before), 0);
  Store store = Open();
  auto finished = store.FinishInterruptedMove();
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->count, 0u);
  struct stat after;
  ASSERT_EQ(stat(Path(kTaskFileName).c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_FALSE(fs::exists(Path(kArchiveFileName)));
}

TEST_F(ArchiveTest, ARecordThatDoesNotReadChangesNothing) {
  const std::string tasks = test::TaskList({kA, kB});
  Put(kTaskFileName, tasks);
  const std::string records[] = {
      "archive 1\n",
      "archive 0\ntasks 2\npositions 0 1\n[" + kA + "]",
      "archive 0\ntasks 2\npositions 0\n[{",
  };
  for (const std::string& record : records) {
    SCOPED_TRACE(record);
    Put(kIntentFileName, record);
    Store store = Open();
    auto finished = store.FinishInterruptedMove();
    ASSERT_FALSE(finished.has_value());
    EXPECT_EQ(finished.error().step, ChangeError::Step::kArchive);
    EXPECT_TRUE(finished.error().error.Message().starts_with(
        "read " + Path(kIntentFileName) + ": "))
        << finished.error().error.Message();
    EXPECT_EQ(Get(kTaskFileName), tasks);
    EXPECT_FALSE(fs::exists(Path(kArchiveFileName)));
  }
}

}  // namespace
}  // namespace vesk::store
