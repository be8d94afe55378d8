// Moving tasks from the task file to the archive safely: the record of a
// move that has begun, and the finishing of one that a run did not complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "error.h"
#include "model/task.h"

namespace vesk::store {

// A move of tasks from the task file to the archive that has begun: written
// before either file changes and removed once both have, so that a run that
// dies in between is finished exactly by the next one.
struct ArchiveIntent {
  int64_t archiveCount = 0;        // tasks in the archive before the move
  int64_t taskCount = 0;           // tasks in the task file before the move
  std::vector<int64_t> positions;  // where the moved tasks stood in it
  model::TaskList tasks;           // the moved tasks, in file order
};

// The intent file, ~/.vesk/archive.intent; nothing when there is none.
Result<std::optional<ArchiveIntent>> ReadArchiveIntent();
Status WriteArchiveIntent(const ArchiveIntent& intent);
Status RemoveArchiveIntent();

// Takes the tasks at `positions` (ascending) out of `tasks`, keeping the
// others in order; what stays is the null list when no task does.
void removeAt(model::TaskList& tasks, const std::vector<int64_t>& positions);

// Finishes the move `intent` records on the active list `tasks`: the
// archive gets the moved tasks it lacks, the task file loses the ones it
// still holds (and is written), and the record is removed. Gives the number
// of tasks taken out of the task file.
Result<size_t> finishArchiveMove(model::TaskList& tasks,
                                       const ArchiveIntent& intent);

// Finishes, and only finishes, a move to the archive that an interrupted
// run recorded and did not complete; nothing when there is none. Gives the
// number of tasks it took out of the task file. For a process that holds
// the store's lock and shares the store as it is, without archiving more.
Result<size_t> finishInterruptedArchiving();

}  // namespace vesk::store
