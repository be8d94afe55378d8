// The commands that change the active task list, the issuing of task
// numbers, and the archiving that runs at the start of every command.
#pragma once

#include <cstdint>
#include <string>

#include "error.h"
#include "model/task.h"
#include "store/session.h"

namespace vesk {

// Issues the next task number: one more than the counter file holds (1 when
// there is none), recorded in the counter file before it is returned.
// Without a home directory it prints "Error: unable to find home
// directory." and ends the process with status 1.
Result<int64_t> getNextTaskID();

// The four commands. Each works on the task list of `session` (as archiving
// left it), prints exactly one line telling its outcome to standard output,
// errors included, and returns.
void AddTask(store::Session& session, const std::string& name, int64_t priority);
void RemoveTask(store::Session& session, int64_t id);
void CompleteTask(store::Session& session, int64_t id);
void UpdateTaskPriority(store::Session& session, int64_t id, int64_t priority);

// Moves the done tasks created more than 24 hours ago from the task file to
// the end of the archive, and writes the task file back; first finishes a
// move that an earlier run began and did not complete. Works on the task
// list of `session`, which the command then uses. Prints what it did or what
// failed; never ends the process.
void archiveOldTasks(store::Session& session);

}  // namespace vesk
