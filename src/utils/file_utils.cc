#include "utils/file_utils.h"

#include <cstdlib>
#include <string>

#include "json.h"
#include "output.h"

namespace utils {

using vesk::Error;
using vesk::Fail;
namespace platform = vesk::platform;

namespace {

constexpr char kDataDirName[] = ".vesk";
constexpr char kTaskFileName[] = "tasks.json";
constexpr char kArchiveFileName[] = "archived.json";
constexpr char kCounterFileName[] = "id_counter.json";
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

Result<std::string> dataDirPath() {
  auto home = homeDir();
  if (!home) return Fail(home.error());
  return platform::JoinPath(*home, kDataDirName);
}

Result<std::string> storeFilePath(const char* name) {
  auto dir = dataDirPath();
  if (!dir) return Fail(dir.error());
  return platform::JoinPath(*dir, name);
}

// A missing file (and a missing data directory) reads as the empty sequence.
Result<TaskFile> readTaskListFile(const std::string& path) {
  TaskFile file;
  if (platform::IsMissing(path)) return file;
  auto bytes = platform::ReadWholeFile(path);
  if (!bytes) return Fail(bytes.error());
  auto tasks = vesk::DecodeTaskList(bytes->view());
  if (!tasks) return Fail(tasks.error());
  file.tasks = std::move(*tasks);
  file.bytes = std::move(*bytes);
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
  auto dir = dataDirPath();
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

Status WriteTasksIfChanged(const model::TaskList& tasks,
                           std::string_view storedBytes) {
  auto made = EnsureTaskDir();
  if (!made) return made;
  auto path = getTaskFilePath();
  if (!path) return Fail(path.error());
  if (!storedBytes.empty()) {
    // Compared piece by piece, so that a large list is never held encoded
    // beside the bytes it was read from.
    size_t compared = 0;
    bool same = true;
    auto encoded = vesk::EncodeTaskListInChunks(
        tasks, 1 << 16, [&](std::string_view piece) {
          same = storedBytes.substr(compared, piece.size()) == piece;
          compared += piece.size();
          return same;
        });
    if (!encoded) return encoded;
    if (same && compared == storedBytes.size()) return {};
  }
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

Result<platform::FileLock> LockStore() {
  auto made = EnsureTaskDir();
  if (!made) return Fail(made.error());
  auto path = storeFilePath(kLockFileName);
  if (!path) return Fail(path.error());
  return platform::LockFile(*path, /*followLinks=*/true);
}

}  // namespace utils
