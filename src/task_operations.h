// The commands that change the active task list, and the archiving that
// runs at the start of every command: what each checks, what is due, and
// what each prints. The store (store/store.h) makes the changes.
#pragma once

#include <cstdint>
#include <string>

#include "store/store.h"

namespace vesk {

// The four commands. Each works on the active list of `store` (as archiving
// left it), prints exactly one line telling its outcome to standard output,
// errors included, and returns.
void AddTask(store::Store& store, const std::string& name, int64_t priority);
void RemoveTask(store::Store& store, int64_t id);
void CompleteTask(store::Store& store, int64_t id);
void UpdateTaskPriority(store::Store& store, int64_t id, int64_t priority);

// Moves the done tasks created more than 24 hours ago from the task file to
// the end of the archive, and writes the task file back; first finishes a
// move that an earlier run began and did not complete. Works on the active
// list of `store`, which the command then uses. Prints what it did or what
// failed; never ends the process.
void ArchiveOldTasks(store::Store& store);

}  // namespace vesk
