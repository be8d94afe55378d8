#include "store/task_file.h"

#include <algorithm>
#include <string>

#include "store/json.h"

namespace vesk::store {

// A text that is not kept is let go of as soon as it is decoded, before
// anything is encoded.
Result<TaskFile> ReadTaskListFile(const std::string& path) {
  TaskFile file;
  if (platform::IsMissing(path)) return file;
  TRY_ASSIGN(auto bytes, platform::ReadWholeFile(path));
  TRY_ASSIGN(file.tasks, DecodeTaskList(bytes.View(), &file.canonical));
  if (file.canonical && !file.tasks.empty()) file.text = std::move(bytes);
  return file;
}

Result<model::TaskList> ReadTaskList(const std::string& path) {
  if (platform::IsMissing(path)) return model::TaskList{};
  TRY_ASSIGN(auto bytes, platform::ReadWholeFile(path));
  return DecodeTaskList(bytes.View());
}

Result<platform::Replaced> WriteTaskListFile(const std::string& path,
                                             const model::TaskList& tasks) {
  std::string bytes;
  TRY(EncodeTaskList(tasks, bytes));
  return platform::Replace(path, {std::string_view(bytes)});
}

Result<ArchiveFile> ReadArchiveFile(const std::string& path) {
  ArchiveFile archive;
  if (platform::IsMissing(path)) return archive;
  TRY_ASSIGN(auto bytes, platform::ReadWholeFile(path));
  TRY_ASSIGN(TaskListShape shape, ScanTaskList(bytes.View()));
  archive.count = shape.count;
  if (shape.canonical) {
    archive.bytes = std::move(bytes);
    return archive;
  }
  TRY_ASSIGN(archive.list, DecodeTaskList(bytes.View()));
  return archive;
}

bool EndsWith(const ArchiveFile& archive, size_t before,
              const model::TaskList& tasks) {
  if (archive.count != before + tasks.size()) return false;
  if (archive.list) {
    return std::equal(
        tasks.tasks.begin(), tasks.tasks.end(),
        archive.list->tasks.end() - static_cast<ptrdiff_t>(tasks.size()));
  }
  // In the writer's form the tasks added to a list of others stand before
  // its closing bracket, each as it encodes, after a comma.
  std::string added;
  if (!EncodeTaskList(tasks, added)) return false;
  if (before == 0 || tasks.empty()) return archive.bytes.View() == added;
  added[0] = ',';
  return archive.bytes.View().ends_with(added);
}

Result<platform::Replaced> AppendToArchive(const std::string& path,
                                           ArchiveFile archive,
                                           const model::TaskList& tasks) {
  if (archive.list) {
    for (const model::Task& task : tasks.tasks) archive.list->Append(task);
    return WriteTaskListFile(path, *archive.list);
  }
  // In the writer's form a list with tasks is "[A,B]" and one without is
  // "null" or "[]"; the added tasks' own form "[C,D]" then goes in place of
  // the closing bracket as ",C,D]", or stands alone.
  std::string added;
  TRY(EncodeTaskList(tasks, added));
  if (tasks.empty()) return platform::Replaced{};
  if (archive.count == 0)
    return platform::Replace(path, {std::string_view(added)});
  std::string_view old = archive.bytes.View();
  added[0] = ',';
  return platform::Replace(path, {old.substr(0, old.size() - 1), added});
}

Result<int64_t> ReadCounterFile(const std::string& path) {
  if (platform::IsMissing(path)) return 0;
  TRY_ASSIGN(auto bytes, platform::ReadWholeFile(path));
  return DecodeCounter(bytes.View());
}

}  // namespace vesk::store
