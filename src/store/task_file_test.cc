/*
 * Tests of the store's single-file reads and writes, each in a fresh temporary directory that the
 * fixture provides. A test places bytes at the task or archive path, reads them back through
 * ReadTaskListFile or ReadArchiveFile, and compares the file's bytes with the writer's form. Write
 * asserts success. Read only records a failure and returns an empty TaskFile, so the test goes on.
 * The archive test checks every append against decoding the old file, adding the tasks and
 * encoding the whole list. One test forks a child under a file size limit to show that a failed
 * write leaves the old file whole.
 */
#include "store/task_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/files.h"
#include "support/task_lists.h"

namespace vesk::store {
namespace {

namespace fs = std::filesystem;
using model::Task;
using model::TaskList;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

constexpr char kOneTask[] =
    R"([{"id":1,"name":"Buy milk","done":false,"priority":2,"created_at":"2025-03-14T09:26:53.5897+01:00"}])";

// A directory of the test's own with the store's file names in it.
class TaskFileTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string TaskPath() const { return dir_.Path() + "/tasks.json"; }
  std::string ArchivePath() const { return dir_.Path() + "/archived.json"; }
  // Masks to the permission bits; a failed stat gives 0, which matches no expected mode.
  static mode_t Mode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  // Writes `tasks` to the task file, which must succeed.
  void Write(const TaskList& tasks) {
    auto written = WriteTaskListFile(TaskPath(), tasks);
    ASSERT_TRUE(written.has_value()) << written.error().Message();
  }
  // The task file as read, which must succeed.
  TaskFile Read() {
    auto file = ReadTaskListFile(TaskPath());
    EXPECT_TRUE(file.has_value()) << file.error().Message();
    // An empty TaskFile on failure lets the remaining expectations run after the failure is
    // recorded.
    return file ? std::move(*file) : TaskFile{};
  }
};

TEST_F(TaskFileTest, WritesNullAndEmptyDifferentlyWithModeLessUmask) {
  // The mask 027 leaves 0640 of the read and write bits for a new file, which is checked below.
  mode_t old = umask(027);
  ASSERT_TRUE(WriteTaskListFile(TaskPath(), TaskList::Null()).has_value());
  // Restored at once, so the later writes in this test run under the usual mask.
  umask(old);
  EXPECT_EQ(ReadFile(TaskPath()), "null");
  EXPECT_EQ(Mode(TaskPath()), 0640u);
  ASSERT_TRUE(WriteTaskListFile(TaskPath(), TaskList{}).has_value());
  EXPECT_EQ(ReadFile(TaskPath()), "[]");

  // An existing file keeps its mode.
  ASSERT_EQ(chmod(TaskPath().c_str(), 0600), 0);
  // Replacing a file that exists keeps its 0600 rather than taking a mode from the umask.
  ASSERT_TRUE(WriteTaskListFile(TaskPath(), TaskList::Null()).has_value());
  EXPECT_EQ(Mode(TaskPath()), 0600u);
}

TEST_F(TaskFileTest, AFileInTheWritersFormRoundTripsByteForByte) {
  WriteFile(TaskPath(), kOneTask);
  TaskFile file = Read();
  ASSERT_EQ(file.tasks.size(), 1u);
  EXPECT_EQ(file.tasks.tasks[0].Name, "Buy milk");
  EXPECT_TRUE(file.canonical);
  // The text is kept because the file is in the writer's form and holds a task.
  EXPECT_EQ(file.text.View(), kOneTask) << "the text serves the next write";
  Write(file.tasks);
  EXPECT_EQ(ReadFile(TaskPath()), kOneTask);
}

TEST_F(TaskFileTest, UpperCaseAndUnknownKeysAreRewrittenInOrder) {
  WriteFile(TaskPath(),
            R"([{"PRIORITY":1,"Extra":[1,{"x":2}],"ID":5,"Name":"a"}])");
  TaskFile file = Read();
  // Upper-case and unknown keys take the file out of the writer's form, so no text is kept.
  EXPECT_FALSE(file.canonical);
  EXPECT_TRUE(file.text.View().empty());
  Write(file.tasks);
  // Fields the file lacked come out as defaults: done false and the zero time.
  EXPECT_EQ(ReadFile(TaskPath()),
            R"([{"id":5,"name":"a","done":false,"priority":1,)"
            R"("created_at":"0001-01-01T00:00:00Z"}])");
}

TEST_F(TaskFileTest, AWriteThatFailsPartWayLeavesTheOldFileWhole) {
  WriteFile(TaskPath(), kOneTask);
  TaskList big;
  // 200 names of 100 bytes each encode to far more than the 1000-byte limit set in the child.
  for (int i = 0; i < 200; ++i) {
    Task task;
    task.ID = i;
    task.Name = std::string(100, 'x');
    big.Append(task);
  }
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A file size limit stands in for a full disk.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    // The exit status is inverted: 0 means the write reported its failure.
    _exit(WriteTaskListFile(TaskPath(), big).has_value() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadFile(TaskPath()), kOneTask);
  // Only tasks.json is left, so the failed write removed whatever it had started.
  EXPECT_EQ(test::ListDir(dir_.Path()), std::vector<std::string>{"tasks.json"});
}

// Archiving adds to the archive without decoding a file in the writer's
// form; whatever the file held, the result is the writer's form of all of
// it, byte for byte, and the count is the number of tasks it held.
TEST_F(TaskFileTest, AddingToTheArchiveGivesTheWritersFormOfTheWholeList) {
  const std::string a =
      R"({"id":1,"name":"A","done":true,"priority":1,"created_at":"2024-01-01T00:00:00Z"})";
  const std::string b =
      R"({"id":2,"name":"B \u003c","done":true,"priority":3,"created_at":"2024-01-02T00:00:00+05:00"})";
  const std::string c =
      R"({"id":7,"name":"C","done":true,"priority":2,"created_at":"2024-01-03T10:00:00.5Z"})";
  const std::string d =
      R"({"id":8,"name":"D","done":true,"priority":2,"created_at":"2024-01-04T00:00:00Z"})";
  struct Case {
    const char* what;
    std::optional<std::string> file;  // the archive before; none: missing
    size_t count;
    bool decoded;  // read as a list rather than kept as bytes
  };
  // Only the writer's form is kept as bytes; indentation, a null task or reordered keys make the
  // archive decode.
  const Case cases[] = {
      {"missing", std::nullopt, 0, false},
      {"null", "null", 0, false},
      {"empty", "[]", 0, false},
      {"the writer's form", "[" + a + "," + b + "]", 2, false},
      {"indented", "[\n  " + a + ",\n  " + b + "\n]\n", 2, true},
      {"a null task", "[" + a + ",null]", 2, true},
      {"keys in another order",
       R"([{"name":"A","id":1,"done":true,"priority":1,"created_at":"2024-01-01T00:00:00Z"}])",
       1, true},
  };
  TaskList added = test::Decoded("[" + c + "," + d + "]");
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    // Removed first, so the "missing" case starts without a file and no case sees an earlier one's
    // result.
    fs::remove(ArchivePath());
    if (t.file) WriteFile(ArchivePath(), *t.file);
    auto archive = ReadArchiveFile(ArchivePath());
    ASSERT_TRUE(archive.has_value()) << archive.error().Message();
    EXPECT_EQ(archive->count, t.count);
    EXPECT_EQ(archive->list.has_value(), t.decoded);
    ASSERT_TRUE(
        AppendToArchive(ArchivePath(), std::move(*archive), added).has_value());
    // What decoding the old file, adding and writing it all gives.
    TaskList whole = t.file ? test::Decoded(*t.file) : TaskList{};
    for (const Task& task : added.tasks) whole.Append(task);
    // Whatever path the append took, the bytes must equal the encoding of the old list plus the
    // added tasks.
    EXPECT_EQ(ReadFile(ArchivePath()), test::Encoded(whole));
  }
  // The plain cases, spelt out.
  WriteFile(ArchivePath(), "[" + a + "]");
  ASSERT_TRUE(AppendToArchive(ArchivePath(),
                              ReadArchiveFile(ArchivePath()).value(), added)
                  .has_value());
  // Two tasks' own form "[C,D]" went in place of the closing bracket as ",C,D]".
  EXPECT_EQ(ReadFile(ArchivePath()), "[" + a + "," + c + "," + d + "]");
  WriteFile(ArchivePath(), "null");
  ASSERT_TRUE(AppendToArchive(ArchivePath(),
                              ReadArchiveFile(ArchivePath()).value(), added)
                  .has_value());
  // An archive of "null" counts 0 tasks, so the added tasks' own form stands alone.
  EXPECT_EQ(ReadFile(ArchivePath()), "[" + c + "," + d + "]");
}

TEST_F(TaskFileTest, AnArchiveThatCannotBeReadIsNotAddedTo) {
  WriteFile(ArchivePath(), "[{");
  auto archive = ReadArchiveFile(ArchivePath());
  ASSERT_FALSE(archive.has_value());
  // The read fails, so nothing can be appended, and the file keeps its bytes.
  EXPECT_EQ(archive.error().Message(), "unexpected end of JSON input");
  EXPECT_EQ(ReadFile(ArchivePath()), "[{");
}

TEST_F(TaskFileTest, ReadTaskListFileTellsWhetherTheFileIsInTheWritersForm) {
  auto missing = ReadTaskListFile(TaskPath());
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->canonical) << "a missing file must still be written";
  struct Case {
    std::string bytes;
    bool canonical;
  };
  const Case cases[] = {
      {"null", true},
      {"[]", true},
      {" null", false},
      {R"([{"id":1,"name":"a","done":false,"priority":2,"created_at":"2025-03-14T09:26:53.5897+01:00"}])",
       true},
      {R"([{"ID":1,"name":"a","done":false,"priority":2,"created_at":"2025-03-14T09:26:53.5897+01:00"}])",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    WriteFile(TaskPath(), c.bytes);
    auto file = ReadTaskListFile(TaskPath());
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->canonical, c.canonical);
  }
}

}  // namespace
}  // namespace vesk::store
