// The commands that change the active task list, the issuing of task
// numbers, and the archiving that runs at the start of every command.
#pragma once

#include <cstdint>
#include <string>

#include "error.h"
#include "model/task.h"
#include "timestamp.h"

namespace vesk {

// Issues the next task number: one more than the counter file holds (1 when
// there is none), recorded in the counter file before it is returned.
Result<int64_t> getNextTaskID();

// The four commands. Each prints exactly one line telling its outcome to
// standard output, errors included, and returns.
void AddTask(const std::string& name, int64_t priority);
void RemoveTask(int64_t id);
void CompleteTask(int64_t id);
void UpdateTaskPriority(int64_t id, int64_t priority);

// Moves the done tasks created more than 24 hours ago from the task file to
// the end of the archive, and writes the task file back. Prints what it did
// or what failed; never ends the process.
void archiveOldTasks();

// The split archiving makes at `now`: the tasks that stay (`recentTasks`,
// null when none stays) and the tasks to move (`tasksToArchive`), each in
// file order.
struct ArchiveSplit {
  model::TaskList recentTasks = model::TaskList::Null();
  model::TaskList tasksToArchive = model::TaskList::Null();
};
ArchiveSplit splitForArchive(model::TaskList tasks, const Timestamp& now);

// How many tasks at the start of `batch` the archive already ends with,
// identical in every field. A run that stopped between writing the archive
// and writing the task file leaves its batch in both; appending only the
// rest keeps the next run from archiving those tasks twice.
size_t archivedOverlap(const model::TaskList& archive,
                       const model::TaskList& batch);

}  // namespace vesk
