#include "utils/file_utils.h"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "json.h"
#include "platform.h"
#include "output.h"

namespace utils {

using vesk::Error;
using vesk::Fail;
namespace platform = vesk::platform;

namespace {

constexpr char kDataDirName[] = ".vesk";
constexpr char kIntentFileName[] = "archive.intent";
// The store's lock: a private regular file, so that nobody but its owner
// can open it and take the lock. vesk-sync shares none of it.
constexpr char kLockFileName[] = ".lock";

// HOME, taken verbatim; there is no other source of the home directory.
Result<std::string> homeDir() {
  std::optional<std::string> home = platform::GetEnv("HOME");
  if (!home || home->empty()) {
    return Fail(Error::Wrap("unable to find home directory",
                            Error("$HOME is not defined")));
  }
  return std::move(*home);
}

}  // namespace

Result<std::string> DataDirPath() {
  auto home = homeDir();
  if (!home) return Fail(home.error());
  return platform::JoinPath(*home, kDataDirName);
}

namespace {

Result<std::string> storeFilePath(const char* name) {
  auto dir = DataDirPath();
  if (!dir) return Fail(dir.error());
  return platform::JoinPath(*dir, name);
}

// A missing file (and a missing data directory) reads as the empty sequence.
// The file's bytes are let go of once decoded, before anything is encoded.
Result<TaskFile> readTaskListFile(const std::string& path) {
  TaskFile file;
  if (platform::IsMissing(path)) return file;
  auto bytes = platform::ReadWholeFile(path);
  if (!bytes) return Fail(bytes.error());
  auto tasks = vesk::DecodeTaskList(bytes->view(), &file.canonical);
  if (!tasks) return Fail(tasks.error());
  file.tasks = std::move(*tasks);
  return file;
}

Status writeTaskListFile(const std::string& path,
                         const model::TaskList& tasks) {
  std::string bytes;
  auto encoded = vesk::EncodeTaskList(tasks, bytes);
  if (!encoded) return encoded;
  return platform::ReplaceFile(path, bytes);
}

}  // namespace

Result<std::string> getTaskFilePath() { return storeFilePath(kTaskFileName); }

Result<std::string> getArchiveFilePath() {
  return storeFilePath(kArchiveFileName);
}

std::string GetIDCounterFilePath() {
  auto path = storeFilePath(kCounterFileName);
  if (!path) {
    vesk::Out("Error: unable to find home directory.\n");
    vesk::FlushOut();
    std::exit(1);
  }
  return std::move(*path);
}

Status EnsureTaskDir() {
  auto dir = DataDirPath();
  if (!dir) return Fail(dir.error());
  return platform::MakeDirectories(*dir, 0755);
}

Result<TaskFile> ReadTaskFile() {
  auto made = EnsureTaskDir();
  if (!made) return Fail(made.error());
  auto path = getTaskFilePath();
  if (!path) return Fail(path.error());
  return readTaskListFile(*path);
}

Result<model::TaskList> ReadTasks() {
  auto file = ReadTaskFile();
  if (!file) return Fail(file.error());
  return std::move(file->tasks);
}

Status WriteTasks(const model::TaskList& tasks) {
  auto made = EnsureTaskDir();
  if (!made) return made;
  auto path = getTaskFilePath();
  if (!path) return Fail(path.error());
  return writeTaskListFile(*path, tasks);
}

Result<model::TaskList> ReadArchivedTasks() {
  auto path = getArchiveFilePath();
  if (!path) return Fail(path.error());
  auto file = readTaskListFile(*path);
  if (!file) return Fail(file.error());
  return std::move(file->tasks);
}

Status WriteArchivedTasks(const model::TaskList& tasks) {
  auto path = getArchiveFilePath();
  if (!path) return Fail(path.error());
  return writeTaskListFile(*path, tasks);
}

Result<ArchiveFile> ReadArchiveFile() {
  auto path = getArchiveFilePath();
  if (!path) return Fail(path.error());
  ArchiveFile archive;
  if (platform::IsMissing(*path)) return archive;
  auto bytes = platform::ReadWholeFile(*path);
  if (!bytes) return Fail(bytes.error());
  auto shape = vesk::ScanTaskList(bytes->view());
  if (!shape) return Fail(shape.error());
  archive.count = shape->count;
  if (shape->canonical) {
    archive.bytes = std::move(*bytes);
    return archive;
  }
  auto list = vesk::DecodeTaskList(bytes->view());
  if (!list) return Fail(list.error());
  archive.list = std::move(*list);
  return archive;
}

Status AppendToArchive(ArchiveFile archive, const model::TaskList& tasks) {
  auto path = getArchiveFilePath();
  if (!path) return Fail(path.error());
  if (archive.list) {
    for (const model::Task& task : tasks.tasks) archive.list->Append(task);
    return writeTaskListFile(*path, *archive.list);
  }
  // In the writer's form a list with tasks is "[A,B]" and one without is
  // "null" or "[]"; the added tasks' own form "[C,D]" then goes in place of
  // the closing bracket as ",C,D]", or stands alone.
  std::string added;
  auto encoded = vesk::EncodeTaskList(tasks, added);
  if (!encoded) return encoded;
  if (archive.count == 0 || tasks.empty()) {
    if (tasks.empty()) return {};
    return platform::ReplaceFile(*path, added);
  }
  std::string_view old = archive.bytes.view();
  added[0] = ',';
  return platform::ReplaceFile(*path, {old.substr(0, old.size() - 1), added});
}

Status UpdateTaskIDCounter(int64_t idCounter) {
  std::string path = GetIDCounterFilePath();
  return platform::ReplaceFile(path, std::to_string(idCounter));
}

Result<int64_t> FindTaskIndexByID(const model::TaskList& tasks, int64_t id) {
  for (size_t i = 0; i < tasks.tasks.size(); ++i) {
    if (tasks.tasks[i].ID == id) return static_cast<int64_t>(i);
  }
  return Fail("task with ID " + std::to_string(id) + " not found");
}

namespace {

// Removes the temporary files of writes to `base` in `dir`: only our own,
// since the target of a linked store file may lie in a directory that
// others write to as well.
void removeTempFilesOf(const std::string& dir, const std::string& base) {
  auto names = platform::ListDirectory(dir);
  if (!names) return;
  const std::string prefix = "." + base + ".tmp-";
  for (const std::string& name : *names) {
    if (!name.starts_with(prefix)) continue;
    const std::string path = platform::JoinPath(dir, name);
    if (platform::IsOwnRegularFile(path)) (void)platform::RemoveFile(path);
  }
}

// A write killed between creating its temporary file and renaming it leaves
// the file behind, as large as the store. Only the lock holder writes, so
// while it is held every such file is an orphan. A store file that is a
// symbolic link is written beside its target, so its orphans are there.
void removeStaleTempFiles(const std::string& dir) {
  for (const char* file : {kTaskFileName, kArchiveFileName, kCounterFileName,
                           kIntentFileName}) {
    removeTempFilesOf(dir, file);
    auto target = platform::ResolveLinks(platform::JoinPath(dir, file));
    if (!target) continue;
    const std::string targetDir = platform::DirName(*target);
    const std::string targetBase = platform::BaseName(*target);
    if (platform::CleanPath(targetDir) != dir || targetBase != file) {
      removeTempFilesOf(targetDir, targetBase);
    }
  }
}

// How long a command waits for the lock before it says what it waits for.
constexpr auto kQuietWait = std::chrono::seconds(1);
constexpr auto kRetryPause = std::chrono::milliseconds(10);

// Takes the lock on `path`, waiting for the holder. Should that take longer
// than kQuietWait, the wait is explained once on standard error, so that a
// command held up by another one (a sync over a slow network) does not seem
// to hang.
Result<platform::FileLock> waitForLock(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + kQuietWait;
  for (;;) {
    auto lock = platform::TryLockFile(path);
    if (!lock || *lock) return lock;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kRetryPause);
  }
  vesk::Err("Waiting for another vesk command to finish...\n");
  return platform::LockFile(path);
}

}  // namespace

Result<model::TaskList>& Store::Tasks() {
  if (!tasks) tasks = ReadTasks();
  return *tasks;
}

Result<platform::FileLock> LockStore() {
  auto made = EnsureTaskDir();
  if (!made) return Fail(made.error());
  auto dir = DataDirPath();
  if (!dir) return Fail(dir.error());
  auto lock = waitForLock(platform::JoinPath(*dir, kLockFileName));
  if (!lock) return Fail(lock.error());
  removeStaleTempFiles(*dir);
  return lock;
}

Store OpenStore() {
  Store store;
  // Without a data directory nothing can be read or written anyway; the
  // operations themselves report why.
  if (!EnsureTaskDir()) return store;
  auto lock = LockStore();
  if (!lock) {
    store.lockError = lock.error();
    return store;
  }
  store.lock = std::move(*lock);
  return store;
}

// The intent file is three lines and the moved tasks in the task-list form:
//
//   archive 12
//   tasks 40
//   positions 3 17
//   [{"id":4,...},{"id":19,...}]
namespace {

bool parseNumberLine(std::string_view& text, std::string_view key,
                     std::vector<int64_t>& numbers) {
  size_t end = text.find('\n');
  if (end == std::string_view::npos) return false;
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end + 1);
  if (!line.starts_with(key)) return false;
  line.remove_prefix(key.size());
  while (!line.empty()) {
    if (line.front() != ' ') return false;
    line.remove_prefix(1);
    int64_t value = 0;
    auto [next, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
    if (ec != std::errc() || next == line.data()) return false;
    line.remove_prefix(static_cast<size_t>(next - line.data()));
    numbers.push_back(value);
  }
  return true;
}

}  // namespace

Result<std::optional<ArchiveIntent>> ReadArchiveIntent() {
  auto path = storeFilePath(kIntentFileName);
  if (!path) return Fail(path.error());
  if (platform::IsMissing(*path)) return std::optional<ArchiveIntent>();
  auto bytes = platform::ReadWholeFile(*path);
  if (!bytes) return Fail(bytes.error());
  std::string_view text = bytes->view();
  std::vector<int64_t> archive, tasks, positions;
  if (!parseNumberLine(text, "archive", archive) || archive.size() != 1 ||
      !parseNumberLine(text, "tasks", tasks) || tasks.size() != 1 ||
      !parseNumberLine(text, "positions", positions)) {
    return Fail("read " + *path + ": not an archive intent");
  }
  auto moved = vesk::DecodeTaskList(text);
  if (!moved) return Fail(Error::Wrap("read " + *path, moved.error()));
  if (moved->size() != positions.size()) {
    return Fail("read " + *path + ": not an archive intent");
  }
  ArchiveIntent intent;
  intent.archiveCount = archive[0];
  intent.taskCount = tasks[0];
  intent.positions = std::move(positions);
  intent.tasks = std::move(*moved);
  return std::optional<ArchiveIntent>(std::move(intent));
}

Status WriteArchiveIntent(const ArchiveIntent& intent) {
  auto path = storeFilePath(kIntentFileName);
  if (!path) return Fail(path.error());
  std::string bytes = "archive " + std::to_string(intent.archiveCount) +
                      "\ntasks " + std::to_string(intent.taskCount) +
                      "\npositions";
  for (int64_t position : intent.positions) {
    bytes += ' ';
    bytes += std::to_string(position);
  }
  bytes += '\n';
  auto encoded = vesk::EncodeTaskList(intent.tasks, bytes);
  if (!encoded) return encoded;
  return platform::ReplaceFile(*path, bytes);
}

Status RemoveArchiveIntent() {
  auto path = storeFilePath(kIntentFileName);
  if (!path) return Fail(path.error());
  return platform::RemoveFile(*path);
}

}  // namespace utils
