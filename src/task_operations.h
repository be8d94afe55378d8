// The commands that change the active task list, the issuing of task
// numbers, and the archiving that runs at the start of every command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "error.h"
#include "model/task.h"
#include "utils/file_utils.h"
#include "timestamp.h"

namespace vesk {

// Issues the next task number: one more than the counter file holds (1 when
// there is none), recorded in the counter file before it is returned.
Result<int64_t> getNextTaskID();

// The four commands. Each works on the task list archiving left in `store`
// (read now if archiving did not run), prints exactly one line telling its
// outcome to standard output, errors included, and returns.
void AddTask(utils::Store& store, const std::string& name, int64_t priority);
void RemoveTask(utils::Store& store, int64_t id);
void CompleteTask(utils::Store& store, int64_t id);
void UpdateTaskPriority(utils::Store& store, int64_t id, int64_t priority);

// Moves the done tasks created more than 24 hours ago from the task file to
// the end of the archive, and writes the task file back; first finishes a
// move that an earlier run began and did not complete. Leaves the task list
// in `store` for the command. Prints what it did or what failed; never ends
// the process.
void archiveOldTasks(utils::Store& store);

// Finishes, and only finishes, a move to the archive that an interrupted
// run recorded and did not complete; nothing when there is none. Gives the
// number of tasks it took out of the task file. For a process that holds
// the store's lock and shares the store as it is, without archiving more.
Result<size_t> finishInterruptedArchiving();

// The tasks archiving moves out of a list, with where they stand.
struct ArchiveBatch {
  model::TaskList tasksToArchive = model::TaskList::Null();
  std::vector<int64_t> positions;
};

// The done tasks created more than a day before `now`, copied in file
// order, with their positions. The list is left as it is until the batch
// is safely in the archive.
ArchiveBatch dueForArchive(const model::TaskList& tasks, const Timestamp& now);

// Takes the tasks at `positions` (ascending) out of `tasks`, keeping the
// others in order; what stays is the null list when no task does.
void removeAt(model::TaskList& tasks, const std::vector<int64_t>& positions);

}  // namespace vesk
