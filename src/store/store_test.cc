/*
 * Exercises Store on a directory of the test's own, provided by StoreDirTest through Dir(),
 * Path(), Put(), Get() and Open(). The checks cover how each way of opening handles missing and
 * broken directories, and how null, empty, missing and undecodable task files read. They also
 * cover finding tasks by number, issuing numbers from the counter file, and what a change writes.
 * A change must give the writer's form whether it was written from the kept text or whole, and
 * must leave the list as it was when its write fails. Further cases cover a directory this user
 * cannot write and WriteBack's rule of writing only what is not already in the writer's form.
 */
#include "store/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/paths.h"
#include "support/files.h"
#include "support/store.h"
#include "support/store_dir.h"
#include "support/task_lists.h"

namespace vesk::store {
namespace {

namespace fs = std::filesystem;
using model::Task;
using model::TaskList;
using test::ReadFile;
using test::TaskJson;
using test::TempDir;
using test::WriteFile;

// A store in a directory of the test's own; HOME plays no part.
class StoreTest : public test::StoreDirTest {
 protected:
  // Only the permission bits, so it compares directly with values such as 0755; 0 when stat fails.
  static mode_t Mode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
};

// Three tasks that differ in done, priority and the form of their time, so a write that mixes them
// up shows in the bytes.
const std::string kA = TaskJson(1, "A", false, 1, "2024-01-01T00:00:00Z");
const std::string kB = TaskJson(2, "B", true, 2, "2024-01-02T00:00:00+05:00");
const std::string kC = TaskJson(3, "C", false, 3, "2024-01-03T10:00:00.5Z");

TEST_F(StoreTest, ReadingTheListMakesTheDirectoryButNoFile) {
  // A fixed umask makes the directory's mode 0755 whatever umask the test runs under.
  mode_t old = umask(022);
  Store read = Store::OpenToRead(Dir(), /*makeDirectory=*/true);
  umask(old);
  ASSERT_TRUE(read.Tasks().has_value());
  EXPECT_TRUE(read.Tasks()->empty());
  // A missing task file reads as an empty sequence, not the null list.
  EXPECT_FALSE(read.Tasks()->isNull);
  EXPECT_EQ(Mode(Dir()), 0755u);
  // Reading creates the directory only: no task file, counter or lock.
  EXPECT_TRUE(test::ListDir(Dir()).empty());

  // The archive, and the list for the shell completion, make nothing.
  fs::remove(Dir());
  // Without makeDirectory the missing directory stays missing, and the list reads as empty.
  Store completion = Store::OpenToRead(Dir(), /*makeDirectory=*/false);
  EXPECT_TRUE(completion.Tasks().value_or(TaskList::Null()).empty());
  // A missing directory makes the archive read as the empty sequence as well.
  auto archived = completion.ReadArchivedTasks();
  ASSERT_TRUE(archived.has_value());
  EXPECT_TRUE(archived->empty());
  EXPECT_FALSE(fs::exists(Dir()));
}

TEST_F(StoreTest, WithoutADataDirectoryEveryReadFails) {
  const std::string noHome =
      "unable to find home directory: $HOME is not defined";
  for (bool toChange : {true, false}) {
    // An error in place of the directory reaches Tasks() and ReadArchivedTasks() unchanged in both
    // modes.
    Store store = toChange ? Store::Open(Fail(noHome), {})
                           : Store::OpenToRead(Fail(noHome), true);
    EXPECT_EQ(store.Tasks().error().Message(), noHome);
    EXPECT_EQ(store.ReadArchivedTasks().error().Message(), noHome);
  }
  // A file in the directory's place.
  WriteFile(Dir(), "");
  const std::string notADirectory = "mkdir " + Dir() + ": not a directory";
  EXPECT_EQ(Open().Tasks().error().Message(), notADirectory);
  EXPECT_EQ(Store::OpenToRead(Dir(), true).Tasks().error().Message(),
            notADirectory);
}

TEST_F(StoreTest, NullEmptyAndMissingAllReadAsNoTasks) {
  struct Case {
    std::optional<std::string> file;
    bool isNull;
  };
  for (const Case& c :
       {Case{std::nullopt, false}, Case{"null", true}, Case{" [ ] ", false}}) {
    // Cleared each round, so the missing case really has no file.
    fs::remove_all(Dir());
    if (c.file) Put(kTaskFileName, *c.file);
    Store store = Open();
    ASSERT_TRUE(store.Tasks().has_value());
    EXPECT_TRUE(store.Tasks()->empty());
    EXPECT_EQ(store.Tasks()->isNull, c.isNull) << c.file.value_or("missing");
  }
}

TEST_F(StoreTest, AnUndecodableFileFailsAndStaysUntouched) {
  struct Case {
    const char* content;
    const char* message;  // null: any message
  };
  // Empty input, truncated input, a fractional number and an object instead of a list all fail to
  // decode.
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"[{\"id\":1", "unexpected end of JSON input"},
      {"[{\"id\":1.5}]", nullptr},
      {"{}", nullptr},
  };
  for (const Case& c : cases) {
    Put(kTaskFileName, c.content);
    Store store = Open();
    ASSERT_FALSE(store.Tasks().has_value()) << c.content;
    if (c.message) {
      EXPECT_EQ(store.Tasks().error().Message(), c.message);
    }
    // WriteBack refuses when the list could not be read, and the file keeps its bytes.
    EXPECT_FALSE(store.WriteBack().has_value());
    EXPECT_EQ(Get(kTaskFileName), c.content);
  }
}

TEST_F(StoreTest, FindsTheFirstTaskWithTheNumber) {
  // Number 3 appears at positions 1 and 2.
  Put(kTaskFileName,
      test::TaskList(
          {kA, kC, TaskJson(3, "C2", false, 3, "2024-01-04T00:00:00Z")}));
  Store store = Open();
  EXPECT_EQ(store.FindTaskIndexByID(1).value_or(9), 0u);
  // The first match wins: position 1, not 2.
  EXPECT_EQ(store.FindTaskIndexByID(3).value_or(9), 1u);
  auto notFound = [](const Store& in) {
    auto missing = in.FindTaskIndexByID(42);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().Message(), "task with ID 42 not found");
  };
  notFound(store);
  // Lets go of the lock so the Open calls below can take it.
  store.Release();
  // Both the null list and the empty sequence give the same not-found error.
  for (const char* file : {"null", "[]"}) {
    Put(kTaskFileName, file);
    notFound(Open());
  }
}

TEST_F(StoreTest, AppendIssuesTheNumberAfterTheCounter) {
  struct Case {
    std::optional<std::string> counter;  // the counter file before
    int64_t id;
  };
  // No counter or "null" starts at 1; "41" gives 42; whitespace around a number is accepted, so "
  // 7\n" gives 8.
  for (const Case& c : {Case{std::nullopt, 1}, Case{"41", 42}, Case{"null", 1},
                        Case{" 7\n", 8}}) {
    SCOPED_TRACE(c.counter.value_or("no counter"));
    fs::remove_all(Dir());
    if (c.counter) Put(kCounterFileName, *c.counter);
    Put(kTaskFileName, test::TaskList({kA}));
    Store store = Open();
    const Timestamp before = Now();
    auto added = store.Append("new", 2);
    ASSERT_TRUE(added.has_value()) << added.error().error.Message();
    EXPECT_FALSE(added->notDurable.has_value());
    EXPECT_EQ(added->task.ID, c.id);
    EXPECT_EQ(added->task.Name, "new");
    EXPECT_EQ(added->task.Priority, 2);
    EXPECT_FALSE(added->task.Done);
    // The creation time is taken at the append, so it is within a day of the time sampled just
    // before.
    EXPECT_FALSE(MoreThanADay(before, added->task.CreatedAt));
    // The counter file is rewritten as the bare number issued, whatever form it was in before.
    EXPECT_EQ(Get(kCounterFileName), std::to_string(c.id));
    EXPECT_EQ(store.Tasks()->size(), 2u);
    EXPECT_EQ(Get(kTaskFileName), test::Encoded(*store.Tasks()));
  }
}

TEST_F(StoreTest, ABadCounterIssuesNoNumberAndChangesNothing) {
  Put(kTaskFileName, test::TaskList({kA}));
  // A fractional number, a string, empty input and INT64_MAX all fail before anything is written,
  // the last because nothing comes after it.
  for (const char* counter : {"3.5", "\"7\"", "", "9223372036854775807"}) {
    SCOPED_TRACE(counter);
    Put(kCounterFileName, counter);
    Store store = Open();
    auto added = store.Append("new", 3);
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error().step, ChangeError::Step::kNumber);
    // Each of these fails before the counter is replaced, so it keeps its old bytes.
    EXPECT_EQ(Get(kCounterFileName), counter);
    EXPECT_EQ(Get(kTaskFileName), test::TaskList({kA}));
    EXPECT_EQ(store.Tasks()->size(), 1u);
  }
}

// Whatever form the file was in when read, and whichever way a change is
// written (from the text read, or whole), the file holds the writer's form
// of the list as changed, and the list is as changed.
TEST_F(StoreTest, ChangesWriteTheWritersFormOfTheWholeList) {
  // B with done cleared and priority 1, so the replacement changes two fields.
  Task changed = test::Decoded("[" + kB + "]").tasks[0];
  changed.Done = false;
  changed.Priority = 1;
  struct Change {
    const char* what;
    std::function<bool(Store&)> make;
    std::vector<std::string> left;  // the tasks after it, but a new one
    bool appended = false;
  };
  const Change changes[] = {
      {"append",
       [](Store& s) { return s.Append("new", 3).has_value(); },
       {kA, kB, kC},
       true},
      {"replace the middle one",
       [&](Store& s) { return s.Replace(1, changed).has_value(); },
       {kA, TaskJson(2, "B", false, 1, "2024-01-02T00:00:00+05:00"), kC}},
      {"remove the first",
       [](Store& s) { return s.Remove(0).has_value(); },
       {kB, kC}},
      {"remove the middle",
       [](Store& s) { return s.Remove(1).has_value(); },
       {kA, kC}},
      {"remove the last",
       [](Store& s) { return s.Remove(2).has_value(); },
       {kA, kB}},
  };
  const std::string canonical = test::TaskList({kA, kB, kC});
  // Not the writer's form, so the store keeps no text and writes whole; the canonical file is
  // spliced. The two files thus cover both write paths.
  const std::string indented =
      "[\n  " + kA + ",\n  " + kB + ",\n  " + kC + "\n]\n";
  for (const std::string& file : {canonical, indented}) {
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(change.what) +
                   (file == canonical ? "" : ", from an indented file"));
      fs::remove_all(Dir());
      Put(kTaskFileName, file);
      Store store = Open();
      ASSERT_TRUE(change.make(store));
      TaskList expected = test::Decoded(test::TaskList(change.left));
      // The appended task's number and time are not known ahead, so they are taken from the list.
      if (change.appended) expected.Append(store.Tasks()->tasks.back());
      EXPECT_EQ(*store.Tasks(), expected);
      EXPECT_EQ(Get(kTaskFileName), test::Encoded(expected));
    }
  }
  // The only task removed leaves the empty sequence, which writing back
  // makes the null list.
  Put(kTaskFileName, test::TaskList({kA}));
  Store store = Open();
  ASSERT_TRUE(store.Remove(0).has_value());
  // The list is empty after the removal, so it is encoded whole, and an empty sequence encodes as
  // "[]".
  EXPECT_EQ(Get(kTaskFileName), "[]");
  ASSERT_TRUE(store.WriteBack().has_value());
  // WriteBack then sees an empty sequence and turns it into the null list.
  EXPECT_EQ(Get(kTaskFileName), "null");
}

TEST_F(StoreTest, AFailedWriteLeavesTheListAsItWasButSpendsTheNumber) {
  Put(kTaskFileName, test::TaskList({kA, kB}));
  Store store = Open();
  const TaskList before = *store.Tasks();
  // A directory in the task file's place refuses every write.
  fs::remove(Path(kTaskFileName));
  // A directory with an entry cannot be replaced by a file, so every write of the task file fails.
  fs::create_directories(Path(kTaskFileName) + "/in-the-way");
  const std::string refused =
      "open " + Path(kTaskFileName) + ": is a directory";
  auto removed = store.Remove(0);
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().step, ChangeError::Step::kWrite);
  EXPECT_EQ(removed.error().error.Message(), refused);
  // Replace fails the same way and restores the task it swapped out.
  EXPECT_FALSE(store.Replace(1, before.tasks[0]).has_value());
  auto added = store.Append("new", 3);
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error().step, ChangeError::Step::kWrite);
  EXPECT_EQ(added.error().error.Message(), refused);
  EXPECT_EQ(*store.Tasks(), before);
  // No counter file existed before; Append recorded 1 before its task write failed.
  EXPECT_EQ(Get(kCounterFileName), "1") << "the number stays spent";
}

// In a directory this user cannot write (another user's store, a file
// system mounted read-only) no change can go through, so none can be lost:
// the store takes no lock and refuses nothing up front, the list reads, and
// each change fails as the write of its own file would. Root may write any
// directory; run as root, the end-to-end tests run this as another user.
TEST_F(StoreTest, InADirectoryThisUserCannotWriteEachChangeFailsAsItsWrite) {
  // Root's writes are not stopped by directory permissions, so the failures below would not
  // happen.
  if (geteuid() == 0) GTEST_SKIP() << "root may write any directory";
  const std::string tasks = test::TaskList({kA, kB});
  Put(kTaskFileName, tasks);
  // Read and search only: files can be read, but nothing can be created, replaced or removed in
  // the directory.
  ASSERT_EQ(chmod(Dir().c_str(), 0555), 0);
  struct Writable {
    std::string dir;
    // Makes the directory writable again on the way out, so the fixture can clean it up.
    ~Writable() { chmod(dir.c_str(), 0755); }
  } writable{Dir()};
  using Step = ChangeError::Step;
  using Change = std::function<std::optional<ChangeError>(Store&)>;
  // Reduces any Changed<T> to its error, so cases of different result types share one type.
  auto failure = [](const auto& changed) -> std::optional<ChangeError> {
    if (changed) return std::nullopt;
    return changed.error();
  };
  struct Case {
    const char* what;
    Change change;
    Step step;
    const char* file;  // whose write fails
  };
  // The position of the second task, for MoveToArchive.
  const size_t second[] = {1};
  const Case cases[] = {
      {"remove", [&](Store& s) { return failure(s.Remove(0)); }, Step::kWrite,
       kTaskFileName},
      {"replace",
       [&](Store& s) { return failure(s.Replace(0, s.Tasks()->tasks[1])); },
       Step::kWrite, kTaskFileName},
      {"append", [&](Store& s) { return failure(s.Append("new", 3)); },
       Step::kNumber, kCounterFileName},
      {"move to the archive",
       [&](Store& s) { return failure(s.MoveToArchive(second)); },
       Step::kArchive, kArchiveFileName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Store store = Open();
    // No lock is tried in an unwritable directory, so there is nothing to refuse.
    EXPECT_FALSE(store.Refusal().has_value()) << store.Refusal()->Message();
    ASSERT_TRUE(store.Tasks().has_value()) << store.Tasks().error().Message();
    const std::optional<ChangeError> failed = c.change(store);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->step, c.step);
    // Each change fails at the first file it writes: the counter for Append, the archive for a
    // move, the task file otherwise.
    EXPECT_EQ(failed->error.Message(),
              "open " + Path(c.file) + ": permission denied");
    EXPECT_EQ(store.Tasks()->size(), 2u);
    EXPECT_EQ(Get(kTaskFileName), tasks);
    // The directory holds only the task file, so no change left anything behind.
    EXPECT_EQ(test::ListDir(Dir()), std::vector<std::string>{kTaskFileName})
        << "no lock, no record, no temporary file";
  }
}

TEST_F(StoreTest, WriteBackWritesOnlyWhatIsNotInTheWritersForm) {
  struct Case {
    std::string file;
    std::string written;  // what the file holds after
  };
  const Case cases[] = {
      {"[]", "null"},
      {"null", "null"},
      {" [ " + kA + " ] ", test::TaskList({kA})},
      {test::TaskList({kA, kB}), test::TaskList({kA, kB})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Put(kTaskFileName, c.file);
    struct stat before;
    ASSERT_EQ(stat(Path(kTaskFileName).c_str(), &before), 0);
    Store store = Open();
    ASSERT_TRUE(store.WriteBack().has_value());
    EXPECT_EQ(Get(kTaskFileName), c.written);
    struct stat after;
    ASSERT_EQ(stat(Path(kTaskFileName).c_str(), &after), 0);
    // A replaced file has a new inode, so an equal inode shows the file was left alone exactly
    // when its bytes were already what writing gives.
    EXPECT_EQ(before.st_ino == after.st_ino, c.file == c.written)
        << "a file already in the writer's form is not replaced";
  }
}

}  // namespace
}  // namespace vesk::store
