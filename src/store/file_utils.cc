/*
 * Locates the store files under $HOME/.vesk, then reads and writes the task list, the archive and
 * the number counter as whole files. Each call looks HOME up again, and only the active-list
 * operations make the data directory first. ReadArchiveFile and AppendToArchive work as a pair:
 * the read keeps an archive in the writer's form as raw bytes, and the append splices the new
 * tasks onto those bytes rather than decoding the archive and encoding it again.
 */
#include "store/file_utils.h"

#include <string>

#include "files.h"
#include "platform.h"
#include "store/json.h"

namespace vesk::store {


namespace {

constexpr char kDataDirName[] = ".vesk";

// HOME, taken verbatim; there is no other source of the home directory.
Result<std::string> homeDir() {
  std::optional<std::string> home = platform::GetEnv("HOME");
  // An unset HOME and an empty one fail alike, with the same wrapped message, so no path is ever
  // formed from an empty home.
  if (!home || home->empty()) {
    return Fail(Error::Wrap("unable to find home directory",
                            Error("$HOME is not defined")));
  }
  return std::move(*home);
}

Status writeTaskListFile(const std::string& path,
                         const model::TaskList& tasks) {
  std::string bytes;
  TRY(EncodeTaskList(tasks, bytes));
  return platform::ReplaceFile(path, bytes);
}

}  // namespace

Result<std::string> DataDirPath() {
  TRY_ASSIGN(std::string home, homeDir());
  return platform::JoinPath(home, kDataDirName);
}

Result<std::string> DataFilePath(std::string_view name) {
  TRY_ASSIGN(std::string dir, DataDirPath());
  return platform::JoinPath(dir, std::string(name));
}

// A text that is not kept is let go of as soon as it is decoded, before
// anything is encoded.
Result<TaskFile> ReadTaskListFile(const std::string& path) {
  TaskFile file;
  // A missing file gives the default TaskFile: an empty, non-null list with canonical false, so a
  // caller that skips unchanged writes still writes it.
  if (platform::IsMissing(path)) return file;
  TRY_ASSIGN(auto bytes, platform::ReadWholeFile(path));
  TRY_ASSIGN(file.tasks, DecodeTaskList(bytes.view(), &file.canonical));
  // The buffer is kept only when its bytes can be spliced; otherwise it is let go when this
  // function returns.
  if (file.canonical && !file.tasks.empty()) file.text = std::move(bytes);
  return file;
}

Result<std::string> getTaskFilePath() { return DataFilePath(kTaskFileName); }

Result<std::string> getArchiveFilePath() {
  return DataFilePath(kArchiveFileName);
}

Result<std::string> GetIDCounterFilePath() {
  return DataFilePath(kCounterFileName);
}

Status EnsureTaskDir() {
  TRY_ASSIGN(std::string dir, DataDirPath());
  return platform::MakeDirectories(dir, 0755);
}

Result<model::TaskList> ReadTasks() {
  // Reading the active list makes ~/.vesk; reading the archive below does not.
  TRY(EnsureTaskDir());
  TRY_ASSIGN(std::string path, getTaskFilePath());
  TRY_ASSIGN(TaskFile file, ReadTaskListFile(path));
  return std::move(file.tasks);
}

Status WriteTasks(const model::TaskList& tasks) {
  TRY(EnsureTaskDir());
  TRY_ASSIGN(std::string path, getTaskFilePath());
  return writeTaskListFile(path, tasks);
}

Status WriteTaskFileText(std::span<const std::string_view> pieces) {
  TRY(EnsureTaskDir());
  TRY_ASSIGN(std::string path, getTaskFilePath());
  return platform::ReplaceFile(path, pieces);
}

Result<platform::PendingReplacement> StartTaskFileText(
    std::span<const std::string_view> pieces) {
  TRY(EnsureTaskDir());
  TRY_ASSIGN(std::string path, getTaskFilePath());
  return platform::StartReplacement(path, pieces);
}

Result<model::TaskList> ReadArchivedTasks() {
  TRY_ASSIGN(std::string path, getArchiveFilePath());
  TRY_ASSIGN(TaskFile file, ReadTaskListFile(path));
  return std::move(file.tasks);
}

Status WriteArchivedTasks(const model::TaskList& tasks) {
  TRY_ASSIGN(std::string path, getArchiveFilePath());
  return writeTaskListFile(path, tasks);
}

Result<ArchiveFile> ReadArchiveFile() {
  auto path = getArchiveFilePath();
  if (!path) return Fail(path.error());
  ArchiveFile archive;
  // A missing archive has count 0 and neither bytes nor a list, so AppendToArchive writes the
  // added tasks alone.
  if (platform::IsMissing(*path)) return archive;
  auto bytes = platform::ReadWholeFile(*path);
  if (!bytes) return Fail(bytes.error());
  auto shape = ScanTaskList(bytes->view());
  if (!shape) return Fail(shape.error());
  archive.count = shape->count;
  // A file in the writer's form is never decoded; list stays empty, and that sends AppendToArchive
  // to the splice.
  if (shape->canonical) {
    archive.bytes = std::move(*bytes);
    return archive;
  }
  auto list = DecodeTaskList(bytes->view());
  if (!list) return Fail(list.error());
  archive.list = std::move(*list);
  return archive;
}

Status AppendToArchive(ArchiveFile archive, const model::TaskList& tasks) {
  auto path = getArchiveFilePath();
  if (!path) return Fail(path.error());
  // A decoded archive is rewritten whole, so a hand-edited file comes back in the writer's form.
  if (archive.list) {
    for (const model::Task& task : tasks.tasks) archive.list->Append(task);
    return writeTaskListFile(*path, *archive.list);
  }
  // In the writer's form a list with tasks is "[A,B]" and one without is
  // "null" or "[]"; the added tasks' own form "[C,D]" then goes in place of
  // the closing bracket as ",C,D]", or stands alone.
  std::string added;
  auto encoded = EncodeTaskList(tasks, added);
  if (!encoded) return encoded;
  // Count 0 covers a missing file, "null" and "[]", and their old text is replaced outright. With
  // no tasks to add, nothing is written, so even a missing archive stays missing.
  if (archive.count == 0 || tasks.empty()) {
    if (tasks.empty()) return {};
    return platform::ReplaceFile(*path, added);
  }
  // Only a non-empty file in the writer's form reaches here, so its last byte is the closing
  // bracket. For example, "[A,B]" and added "[C,D]" give "[A,B" followed by ",C,D]".
  std::string_view old = archive.bytes.view();
  added[0] = ',';
  return platform::ReplaceFile(*path, {old.substr(0, old.size() - 1), added});
}

Status UpdateTaskIDCounter(int64_t idCounter) {
  TRY_ASSIGN(std::string path, GetIDCounterFilePath());
  // The counter file holds the bare decimal number, with no JSON wrapping.
  return platform::ReplaceFile(path, std::to_string(idCounter));
}

Result<int64_t> FindTaskIndexByID(const model::TaskList& tasks, int64_t id) {
  // Scans from the front, so with duplicate numbers the lowest position wins.
  for (size_t i = 0; i < tasks.tasks.size(); ++i) {
    if (tasks.tasks[i].ID == id) return static_cast<int64_t>(i);
  }
  return Fail("task with ID " + std::to_string(id) + " not found");
}

}  // namespace vesk::store
