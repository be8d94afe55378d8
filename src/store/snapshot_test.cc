/*
 * Checks the snapshot functions on temporary directories, each test making its own so no state is
 * shared. The checks cover reading the three store files into one value and writing that value
 * back byte for byte, and counting the files' sizes. They also cover a missing file reading as
 * nothing and writing nothing removing it, interrupted writes that leave moving tasks in the task
 * file, and errors that name the side and the file. Files are put in place with WriteFile and read
 * back with ReadFile, so every expectation compares raw bytes.
 */
#include "store/snapshot.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.h"

namespace vesk::store {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// A one-task list already in the writer's form: the round trip below expects these exact bytes
// back, and its length is what the byte count adds up.
constexpr char kTask[] =
    R"([{"id":4,"name":"Buy milk","done":false,"priority":2,"created_at":"2025-03-14T09:26:53.5897+01:00"}])";

// EncodeSnapshot then WriteSnapshotFiles.
void Write(const std::string& dir, const StoreSnapshot& snapshot) {
  // ASSERT_TRUE in a void helper returns from the helper only; the calling test goes on, and its
  // own checks of the files then fail as well.
  auto files = EncodeSnapshot(snapshot);
  ASSERT_TRUE(files.has_value()) << files.error().Message();
  // No tasksUntilArchived is given, so the writes go counter, task file, archive, each once.
  auto written = WriteSnapshotFiles(dir, *files);
  ASSERT_TRUE(written.has_value()) << written.error().Message();
}

TEST(SnapshotTest, ReadsAndWritesTheThreeFilesAsOneValue) {
  TempDir from, to;
  WriteFile(from.Path() + "/tasks.json", kTask);
  // "null" decodes to a list with isNull set, which differs both from a missing file and from an
  // empty sequence.
  WriteFile(from.Path() + "/archived.json", "null");
  WriteFile(from.Path() + "/id_counter.json", "4");

  auto snapshot = ReadSnapshot(from.Path(), "ours");
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().Message();
  ASSERT_TRUE(snapshot->tasks.has_value());
  EXPECT_EQ(snapshot->tasks->size(), 1u);
  ASSERT_TRUE(snapshot->archived.has_value());
  // The null list is kept as such, so writing it back gives "null" again rather than "[]" or no
  // file.
  EXPECT_TRUE(snapshot->archived->isNull);
  EXPECT_EQ(snapshot->counter, 4);

  // Written to a second directory, so the bytes checked can only have come from the decoded
  // snapshot.
  Write(to.Path(), *snapshot);
  EXPECT_EQ(ReadFile(to.Path() + "/tasks.json"), kTask);
  EXPECT_EQ(ReadFile(to.Path() + "/archived.json"), "null");
  EXPECT_EQ(ReadFile(to.Path() + "/id_counter.json"), "4");
}

// Only the three store files count, and only as regular files: a missing
// one, a directory in one's place and the store's other files add nothing.
TEST(SnapshotTest, BytesCountTheThreeFilesOnly) {
  TempDir dir;
  // All three files missing: each adds 0 through value_or(0).
  EXPECT_EQ(SnapshotBytes(dir.Path()), 0u);
  WriteFile(dir.Path() + "/tasks.json", kTask);
  WriteFile(dir.Path() + "/id_counter.json", "4");
  // Not one of the store's file names, so it is never looked at.
  WriteFile(dir.Path() + "/archive.intent", "archive 0\n");
  // RegularFileSize gives no value for a directory, so archived.json adds 0.
  std::filesystem::create_directory(dir.Path() + "/archived.json");
  // sizeof kTask counts the terminating NUL, hence the -1; the +1 is the single byte of "4" in the
  // counter file.
  EXPECT_EQ(SnapshotBytes(dir.Path()), sizeof kTask - 1 + 1);
}

TEST(SnapshotTest, AMissingFileIsNothingAndWritingNothingRemovesIt) {
  TempDir dir;
  WriteFile(dir.Path() + "/tasks.json", "[]");
  WriteFile(dir.Path() + "/archived.json", "[]");

  auto snapshot = ReadSnapshot(dir.Path(), "ours");
  ASSERT_TRUE(snapshot.has_value());
  // No counter file gives no counter at all, not 0.
  EXPECT_FALSE(snapshot->counter.has_value());

  // An archive of nothing leaves files.archived empty, and since archived.json exists,
  // WriteSnapshotFiles removes it.
  snapshot->archived.reset();
  snapshot->counter = 9;
  Write(dir.Path(), *snapshot);
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/archived.json"));
  EXPECT_EQ(ReadFile(dir.Path() + "/id_counter.json"), "9");
  // "[]" is an empty sequence, not the null list, so it is written back unchanged.
  EXPECT_EQ(ReadFile(dir.Path() + "/tasks.json"), "[]");
}

TEST(SnapshotTest, TasksMovingToTheArchiveStayInTheTaskFileUntilItHoldsThem) {
  TempDir dir;
  // An archive that cannot be replaced (a directory is in its place) stops
  // the writes there.
  std::filesystem::create_directories(dir.Path() + "/archived.json/in-the-way");
  // Fields in declaration order: the task file empties to "[]", the archive gains kTask, the
  // counter is "4". kTask is also passed as the task file's interim bytes.
  const SnapshotFiles files{"[]", kTask, "4"};
  // The writes run counter, interim task file, archive; the archive fails, so the final task file
  // write never happens.
  EXPECT_FALSE(WriteSnapshotFiles(dir.Path(), files, kTask).has_value());
  EXPECT_EQ(ReadFile(dir.Path() + "/id_counter.json"), "4");
  // The task still in the task file is what keeps it in some file while the archive could not take
  // it.
  EXPECT_EQ(ReadFile(dir.Path() + "/tasks.json"), kTask);

  std::filesystem::remove_all(dir.Path() + "/archived.json");
  // With the blocker gone, all four writes run and the task file gets its own "[]" last.
  auto written = WriteSnapshotFiles(dir.Path(), files, kTask);
  ASSERT_TRUE(written.has_value()) << written.error().Message();
  EXPECT_EQ(ReadFile(dir.Path() + "/tasks.json"), "[]");
  EXPECT_EQ(ReadFile(dir.Path() + "/archived.json"), kTask);
}

// A copy with all three files: tasks named `name`, created `minute` minutes
// apart.
model::Task T(int64_t id, std::string name, int minute, bool done = false) {
  // Priority is 3 for every task; each minute adds 60 seconds, so minute 2 is 120 seconds after
  // minute 0.
  return model::Task{id, std::move(name), done, 3,
                     vesk::Timestamp{1'700'000'000 + minute * 60, 0, 0}};
}

StoreSnapshot S(std::vector<model::Task> active,
                std::vector<model::Task> archived, int64_t counter) {
  // Both lists are non-null sequences and the counter is set, so encoding gives all three files.
  return StoreSnapshot{model::TaskList{std::move(active), false},
                       model::TaskList{std::move(archived), false}, counter};
}

// Here gained is {2}, since only "gone" is in after's archive and not before's. So leaving is
// "gone" taken from before's active list, and the interim task file is after's active list with
// "gone" appended.
TEST(WriteStoreFilesTest, TasksMovingToTheArchiveStayActiveUntilItHoldsThem) {
  TempDir dir;
  // One copy archives "gone"; the other brings "back" out of the archive.
  StoreSnapshot before =
      S({T(1, "kept", 0), T(2, "gone", 1, true)}, {T(3, "back", 2, true)}, 3);
  StoreSnapshot after =
      S({T(1, "kept", 0), T(3, "back", 2)}, {T(2, "gone", 1, true)}, 3);
  // The archive cannot be replaced (a directory is in its place), so the
  // writes stop there.
  std::filesystem::create_directories(dir.Path() + "/archived.json/in-the-way");
  // Counter and interim task file are written; the archive write then fails and the call stops
  // there.
  EXPECT_FALSE(WriteStoreFiles(dir.Path(), before, after).has_value());
  // The writer's form of each task; "back" is not done any more, as after's active list has it.
  const std::string kept =
      R"({"id":1,"name":"kept","done":false,"priority":3,"created_at":"2023-11-14T22:13:20Z"})";
  const std::string back =
      R"({"id":3,"name":"back","done":false,"priority":3,"created_at":"2023-11-14T22:15:20Z"})";
  const std::string gone =
      R"({"id":2,"name":"gone","done":true,"priority":3,"created_at":"2023-11-14T22:14:20Z"})";
  // Every task of either copy is in some file: "back" reached the task file before the archive was
  // touched, and "gone" stays there because the archive never took it.
  EXPECT_EQ(ReadFile(dir.Path() + "/tasks.json"),
            "[" + kept + "," + back + "," + gone + "]");
  EXPECT_EQ(ReadFile(dir.Path() + "/id_counter.json"), "3");

  std::filesystem::remove_all(dir.Path() + "/archived.json");
  // The same before still applies: WriteStoreFiles compares the two snapshots only and reads
  // nothing from the directory.
  auto written = WriteStoreFiles(dir.Path(), before, after);
  ASSERT_TRUE(written.has_value()) << written.error().Message();
  EXPECT_EQ(ReadFile(dir.Path() + "/tasks.json"),
            "[" + kept + "," + back + "]");
  // The final task file write drops "gone" only after the archive holds it.
  EXPECT_EQ(ReadFile(dir.Path() + "/archived.json"), "[" + gone + "]");
}

TEST(SnapshotTest, ErrorsNameTheSideAndTheFile) {
  TempDir dir;
  const std::string gone = dir.Path() + "/gone";
  // A directory that does not exist fails before any file is looked at.
  auto missing = ReadSnapshot(gone, "theirs");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(),
            "theirs: " + gone + ": no such directory");

  struct Case {
    const char* file;
    const char* bytes;
  };
  // One undecodable file per case, each in a fresh directory, so the other two are missing and
  // cannot fail first.
  for (const Case& c : {Case{"tasks.json", "[{"}, Case{"archived.json", "7"},
                        Case{"id_counter.json", "\"7\""}}) {
    TempDir bad;
    WriteFile(bad.Path() + "/" + c.file, c.bytes);
    auto read = ReadSnapshot(bad.Path(), "base");
    ASSERT_FALSE(read.has_value()) << c.file;
    // Only the prefix is fixed: where is the directory with its slash, and the reason after it
    // comes from the decoder.
    EXPECT_TRUE(read.error().Message().starts_with("base: " + bad.Path() + "/" +
                                                   c.file + ": "))
        << read.error().Message();
  }
}

}  // namespace
}  // namespace vesk::store
