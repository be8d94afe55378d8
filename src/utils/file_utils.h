// The task store: the three files in ~/.vesk.
//
//   tasks.json       the active tasks
//   archived.json    the tasks archiving moved out of the active list
//   id_counter.json  the last task number issued
//
// Nothing is kept in memory between calls; each call looks HOME up again and
// reads or writes a whole file. Writes replace files atomically.
#pragma once

#include <cstdint>
#include <string>

#include "error.h"
#include "model/task.h"
#include "platform.h"

namespace utils {

using vesk::Result;
using vesk::Status;

// Paths of the store files: $HOME/.vesk/NAME, cleaned lexically. They fail
// with "unable to find home directory: $HOME is not defined" when HOME is
// unset or empty.
Result<std::string> getTaskFilePath();
Result<std::string> getArchiveFilePath();

// The counter file's path. Without a home directory it prints "Error: unable
// to find home directory." and ends the process with status 1.
std::string GetIDCounterFilePath();

// Makes ~/.vesk (mode 0755, with any missing parent); existing is success.
Status EnsureTaskDir();

// The active list. A missing file reads as the empty sequence. Makes the data
// directory first.
Result<model::TaskList> ReadTasks();

// The active list together with the bytes it was decoded from (empty when
// the file does not exist), for a caller that wants to skip a write that
// would not change the file.
struct TaskFile {
  model::TaskList tasks;
  vesk::platform::FileBuffer bytes;
};
Result<TaskFile> ReadTaskFile();

// Replaces the active list. Makes the data directory first.
Status WriteTasks(const model::TaskList& tasks);

// WriteTasks, except that a task file already holding exactly the bytes the
// list is written as is left alone. `storedBytes` is what ReadTaskFile gave
// (empty for a missing file, since an empty file never decodes).
Status WriteTasksIfChanged(const model::TaskList& tasks,
                           std::string_view storedBytes);

// The archive; a missing file or directory reads as the empty sequence.
// Never makes the data directory.
Result<model::TaskList> ReadArchivedTasks();

// Replaces the archive. Never makes the data directory.
Status WriteArchivedTasks(const model::TaskList& tasks);

// Stores `idCounter` as the last number issued.
Status UpdateTaskIDCounter(int64_t idCounter);

// Position of the first task numbered `id`, or the error "task with ID N not
// found".
Result<int64_t> FindTaskIndexByID(const model::TaskList& tasks, int64_t id);

// Serialises command processes: an exclusive lock on ~/.vesk/.lock, held by
// the returned object. Every command process holds it across all of its
// store work, so concurrent invocations never lose an update.
Result<vesk::platform::FileLock> LockStore();

}  // namespace utils
