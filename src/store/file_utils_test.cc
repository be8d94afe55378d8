/*
 * Tests the store's file layer against a temporary HOME. They cover path forming, failures without
 * a home, which calls make the data directory, file modes under a set umask, and byte-for-byte
 * round trips of the writer's form. They also cover files left untouched after failed reads or
 * writes, the archive splice, and the canonical flag. The fixture points HOME at a fresh directory
 * for each test, and every path it checks is built by hand from that directory.
 */
#include "store/file_utils.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "json_test_util.h"
#include "test_util.h"

namespace vesk::store {
namespace {

namespace fs = std::filesystem;
using model::Task;
using model::TaskList;
using vesk::testing::ReadFileBytes;
using vesk::testing::ScopedEnv;
using vesk::testing::TempDir;
using vesk::testing::WriteFileBytes;

// A single task already in the writer's form, used to check that reading and writing it changes no
// byte.
constexpr char kOneTask[] =
    R"([{"id":1,"name":"Buy milk","done":false,"priority":2,"created_at":"2025-03-14T09:26:53.5897+01:00"}])";

class StoreTest : public ::testing::Test {
 protected:
  TempDir home;
  // env is declared after home, so HOME is set only once the temporary directory exists.
  ScopedEnv env{"HOME", home.path().c_str()};
  std::string dir() const { return home.path() + "/.vesk"; }
  std::string taskFile() const { return dir() + "/tasks.json"; }
  std::string archiveFile() const { return dir() + "/archived.json"; }
  static mode_t Mode(const std::string& path) {
    struct stat st;
    // Only the permission bits are compared. A failed stat gives 0, which matches none of the
    // expected modes.
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
};

TEST_F(StoreTest, PathsComeFromHomeCleanedLexically) {
  // Doubled slashes and a "sub/.." step must clean away to the plain home path.
  ScopedEnv messy("HOME", (home.path() + "//sub/../").c_str());
  EXPECT_EQ(getTaskFilePath().value(), home.path() + "/.vesk/tasks.json");
  EXPECT_EQ(getArchiveFilePath().value(), home.path() + "/.vesk/archived.json");
  EXPECT_EQ(GetIDCounterFilePath().value(),
            home.path() + "/.vesk/id_counter.json");
}

TEST_F(StoreTest, NoHomeFailsEveryOperation) {
  // A null value and an empty string must both give the same message from every path-forming
  // operation.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv noHome("HOME", value);
    const std::string want =
        "unable to find home directory: $HOME is not defined";
    ASSERT_FALSE(getTaskFilePath().has_value());
    EXPECT_EQ(getTaskFilePath().error().message(), want);
    EXPECT_EQ(GetIDCounterFilePath().error().message(), want);
    EXPECT_EQ(EnsureTaskDir().error().message(), want);
    EXPECT_EQ(ReadTasks().error().message(), want);
    EXPECT_EQ(WriteTasks(TaskList{}).error().message(), want);
    EXPECT_EQ(ReadArchivedTasks().error().message(), want);
    EXPECT_EQ(WriteArchivedTasks(TaskList{}).error().message(), want);
  }
}

TEST_F(StoreTest, ReadingMakesTheDirectoryButNoFile) {
  // A umask of 022 makes the directory's requested 0755 come out unchanged, so the mode check
  // tests the request itself.
  mode_t old = umask(022);
  auto tasks = ReadTasks();
  umask(old);
  ASSERT_TRUE(tasks.has_value());
  EXPECT_TRUE(tasks->empty());
  // A missing task file reads as an empty list, not a null one.
  EXPECT_FALSE(tasks->isNull);
  EXPECT_EQ(Mode(dir()), 0755u);
  EXPECT_TRUE(vesk::testing::ListDir(dir()).empty());

  fs::remove(dir());
  // With the directory removed, reading the archive must succeed without making it again.
  auto archived = ReadArchivedTasks();
  ASSERT_TRUE(archived.has_value());
  EXPECT_TRUE(archived->empty());
  EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(StoreTest, NullEmptyAndMissingAllReadAsNoTasks) {
  ASSERT_TRUE(EnsureTaskDir().has_value());
  WriteFileBytes(taskFile(), "null");
  EXPECT_TRUE(ReadTasks().value().isNull);
  // Whitespace around an empty array still reads as an empty, non-null list, unlike "null".
  WriteFileBytes(taskFile(), " [ ] ");
  auto empty = ReadTasks().value();
  EXPECT_TRUE(empty.empty());
  EXPECT_FALSE(empty.isNull);
}

TEST_F(StoreTest, WritesNullAndEmptyDifferentlyWithModeLessUmask) {
  // Under umask 027 a new file comes out as 0640, so the file is created with its mode limited by
  // the umask.
  mode_t old = umask(027);
  ASSERT_TRUE(WriteTasks(TaskList::Null()).has_value());
  umask(old);
  EXPECT_EQ(ReadFileBytes(taskFile()), "null");
  EXPECT_EQ(Mode(taskFile()), 0640u);
  ASSERT_TRUE(WriteTasks(TaskList{}).has_value());
  EXPECT_EQ(ReadFileBytes(taskFile()), "[]");

  // An existing file keeps its mode.
  ASSERT_EQ(chmod(taskFile().c_str(), 0600), 0);
  ASSERT_TRUE(WriteTasks(TaskList::Null()).has_value());
  EXPECT_EQ(Mode(taskFile()), 0600u);
}

TEST_F(StoreTest, AFileInTheWritersFormRoundTripsByteForByte) {
  ASSERT_TRUE(EnsureTaskDir().has_value());
  WriteFileBytes(taskFile(), kOneTask);
  auto tasks = ReadTasks();
  ASSERT_TRUE(tasks.has_value());
  ASSERT_EQ(tasks->size(), 1u);
  EXPECT_EQ(tasks->tasks[0].Name, "Buy milk");
  ASSERT_TRUE(WriteTasks(*tasks).has_value());
  EXPECT_EQ(ReadFileBytes(taskFile()), kOneTask);
  EXPECT_EQ(ReadFileBytes(taskFile()).size(), 100u);
}

TEST_F(StoreTest, UpperCaseAndUnknownKeysAreRewrittenInOrder) {
  ASSERT_TRUE(EnsureTaskDir().has_value());
  // Keys are matched whatever their case, and unknown keys such as Extra are dropped along with
  // their nested values. Fields that are missing are written with their defaults: done false and
  // the zero time.
  WriteFileBytes(taskFile(),
                 R"([{"PRIORITY":1,"Extra":[1,{"x":2}],"ID":5,"Name":"a"}])");
  auto tasks = ReadTasks();
  ASSERT_TRUE(tasks.has_value());
  ASSERT_TRUE(WriteTasks(*tasks).has_value());
  EXPECT_EQ(ReadFileBytes(taskFile()),
            R"([{"id":5,"name":"a","done":false,"priority":1,)"
            R"("created_at":"0001-01-01T00:00:00Z"}])");
}

TEST_F(StoreTest, AnUndecodableFileFailsAndStaysUntouched) {
  ASSERT_TRUE(EnsureTaskDir().has_value());
  struct Case {
    const char* content;
    const char* message;  // null: any message
  };
  // Empty input, a cut-off object, a fractional number and an object in place of an array must
  // each fail to decode.
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"[{\"id\":1", "unexpected end of JSON input"},
      {"[{\"id\":1.5}]", nullptr},
      {"{}", nullptr},
  };
  for (const Case& c : cases) {
    WriteFileBytes(taskFile(), c.content);
    auto tasks = ReadTasks();
    ASSERT_FALSE(tasks.has_value()) << c.content;
    if (c.message) {
      EXPECT_EQ(tasks.error().message(), c.message);
    }
    // A failed read must not rewrite or truncate the file.
    EXPECT_EQ(ReadFileBytes(taskFile()), c.content);
  }
}

TEST_F(StoreTest, APlainFileInPlaceOfTheDirectory) {
  // A plain file where the directory should be makes every call that creates the directory fail
  // with the mkdir error.
  WriteFileBytes(dir(), "");
  const std::string want = "mkdir " + dir() + ": not a directory";
  EXPECT_EQ(EnsureTaskDir().error().message(), want);
  EXPECT_EQ(ReadTasks().error().message(), want);
  EXPECT_EQ(WriteTasks(TaskList{}).error().message(), want);
}

TEST_F(StoreTest, AWriteThatFailsPartWayLeavesTheOldFileWhole) {
  ASSERT_TRUE(EnsureTaskDir().has_value());
  WriteFileBytes(taskFile(), kOneTask);
  TaskList big;
  // Two hundred names of 100 bytes each come to over 20000 bytes, far past the 1000-byte limit set
  // in the child.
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
    // Exit 0 means the write reported failure, which is what is expected. _exit runs none of the
    // fixture's destructors in the child.
    _exit(WriteTasks(big).has_value() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadFileBytes(taskFile()), kOneTask);
  // The directory must hold only tasks.json afterwards, with no partly written file left beside
  // it.
  EXPECT_EQ(vesk::testing::ListDir(dir()),
            std::vector<std::string>{"tasks.json"});
}

// Archiving adds to the archive without decoding a file in the writer's
// form; whatever the file held, the result is the writer's form of all of
// it, byte for byte, and the count is the number of tasks it held.
TEST_F(StoreTest, AddingToTheArchiveGivesTheWritersFormOfTheWholeList) {
  const std::string a = R"({"id":1,"name":"A","done":true,"priority":1,"created_at":"2024-01-01T00:00:00Z"})";
  const std::string b = R"({"id":2,"name":"B \u003c","done":true,"priority":3,"created_at":"2024-01-02T00:00:00+05:00"})";
  const std::string c = R"({"id":7,"name":"C","done":true,"priority":2,"created_at":"2024-01-03T10:00:00.5Z"})";
  const std::string d = R"({"id":8,"name":"D","done":true,"priority":2,"created_at":"2024-01-04T00:00:00Z"})";
  struct Case {
    const char* what;
    std::optional<std::string> file;  // the archive before; none: missing
    size_t count;
    bool decoded;  // read as a list rather than kept as bytes
  };
  // "null" and "[]" count 0 tasks, so their text is replaced outright. A null task still counts,
  // but it forces a decode, as do indenting and reordered keys.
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
  TaskList added = vesk::testing::Decoded("[" + c + "," + d + "]");
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    fs::remove_all(dir());
    fs::create_directories(dir());
    // With no file written, the missing case reaches ReadArchiveFile without an archive.
    if (t.file) WriteFileBytes(archiveFile(), *t.file);
    auto archive = ReadArchiveFile();
    ASSERT_TRUE(archive.has_value()) << archive.error().message();
    EXPECT_EQ(archive->count, t.count);
    EXPECT_EQ(archive->list.has_value(), t.decoded);
    ASSERT_TRUE(AppendToArchive(std::move(*archive), added).has_value());
    // What decoding the old file, adding and writing it all gives.
    TaskList whole = t.file ? vesk::testing::Decoded(*t.file) : TaskList{};
    for (const Task& task : added.tasks) whole.Append(task);
    EXPECT_EQ(ReadFileBytes(archiveFile()), vesk::testing::Encoded(whole));
  }
  // The plain cases, spelt out.
  fs::remove_all(dir());
  fs::create_directories(dir());
  // "[A]" plus C and D gives "[A,C,D]": the closing bracket of the old file gives way to ",C,D]".
  WriteFileBytes(archiveFile(), "[" + a + "]");
  ASSERT_TRUE(AppendToArchive(ReadArchiveFile().value(), added).has_value());
  EXPECT_EQ(ReadFileBytes(archiveFile()), "[" + a + "," + c + "," + d + "]");
  WriteFileBytes(archiveFile(), "null");
  ASSERT_TRUE(AppendToArchive(ReadArchiveFile().value(), added).has_value());
  EXPECT_EQ(ReadFileBytes(archiveFile()), "[" + c + "," + d + "]");
}

TEST_F(StoreTest, AnArchiveThatCannotBeReadIsNotAddedTo) {
  fs::create_directories(dir());
  // A cut-off archive must fail at the read, before anything could be appended to it.
  WriteFileBytes(archiveFile(), "[{");
  auto archive = ReadArchiveFile();
  ASSERT_FALSE(archive.has_value());
  EXPECT_EQ(archive.error().message(), "unexpected end of JSON input");
  EXPECT_EQ(ReadFileBytes(archiveFile()), "[{");
}

TEST_F(StoreTest, FindTaskIndexByIDFindsTheFirstMatch) {
  TaskList list;
  // The repeated 7 checks that the first match is returned, here at position 1.
  for (int64_t id : {3, 7, 7}) {
    Task task;
    task.ID = id;
    list.Append(task);
  }
  EXPECT_EQ(FindTaskIndexByID(list, 3).value(), 0);
  EXPECT_EQ(FindTaskIndexByID(list, 7).value(), 1);
  // A null list, an empty list and a list without 42 must all give the same not-found message.
  for (const TaskList& none : {TaskList::Null(), TaskList{}, list}) {
    auto missing = FindTaskIndexByID(none, 42);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "task with ID 42 not found");
  }
}

TEST_F(StoreTest, ReadTaskListFileTellsWhetherTheFileIsInTheWritersForm) {
  ASSERT_TRUE(EnsureTaskDir().has_value());
  auto missing = ReadTaskListFile(taskFile());
  ASSERT_TRUE(missing.has_value());
  // A missing file is never canonical, so a caller that skips unchanged writes still creates it.
  EXPECT_FALSE(missing->canonical) << "a missing file must still be written";
  struct Case {
    std::string bytes;
    bool canonical;
  };
  // Only exact writer's-form bytes are canonical: a leading space or an upper-case key makes the
  // file non-canonical even though it decodes to the same list.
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
    WriteFileBytes(taskFile(), c.bytes);
    auto file = ReadTaskListFile(taskFile());
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->canonical, c.canonical);
  }
}

}  // namespace
}  // namespace vesk::store
