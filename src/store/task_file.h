// The store's files one at a time, at paths given: a task list file read
// and written whole, the archive as archiving adds to it, and the counter.
// Nothing here looks HOME up or takes the lock; Store (store.h) does.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error.h"
#include "files.h"
#include "model/task.h"

namespace vesk::store {

// A task list file as read, and whether it already holds exactly what
// writing that list gives (never so for a missing file), for a caller that
// wants to skip a write that would not change the file.
struct TaskFile {
  model::TaskList tasks;
  bool canonical = false;
  // The file's text, kept only when it is in the writer's form and holds
  // tasks: a write that changes a few of them can take the others' bytes
  // from it (TaskListSplice) instead of encoding them all again.
  platform::FileBuffer text;
};

// The task list file at `path`; a missing file (or directory) reads as the
// empty sequence.
Result<TaskFile> ReadTaskListFile(const std::string& path);

// The same without the text or the check of its form, for a reader.
Result<model::TaskList> ReadTaskList(const std::string& path);

// Replaces the task list file at `path` with the writer's form of `tasks`.
Result<platform::Replaced> WriteTaskListFile(const std::string& path,
                                             const model::TaskList& tasks);

// The archive as archiving adds to it. A file in the writer's form is kept
// as its bytes, with its count of tasks, and never decoded: adding to it
// then costs what the added tasks cost, not what the archive holds. Any
// other file is decoded, to be written anew in the writer's form.
struct ArchiveFile {
  size_t count = 0;                     // tasks in the archive
  platform::FileBuffer bytes;           // the file, when in the writer's form
  std::optional<model::TaskList> list;  // the decoded list, otherwise
};

// Reads the archive at `path` for adding to it; a missing file or
// directory reads as the empty sequence.
Result<ArchiveFile> ReadArchiveFile(const std::string& path);

// Whether `archive` ends with exactly `tasks`, as adding them gives it, and
// holds `before` tasks ahead of them.
bool EndsWith(const ArchiveFile& archive, size_t before,
              const model::TaskList& tasks);

// Replaces the archive at `path` with `archive` and `tasks` after it,
// written as the writer writes the whole list.
Result<platform::Replaced> AppendToArchive(const std::string& path,
                                           ArchiveFile archive,
                                           const model::TaskList& tasks);

// The number the counter file at `path` holds: the last number issued; 0
// when there is none.
Result<int64_t> ReadCounterFile(const std::string& path);

}  // namespace vesk::store
