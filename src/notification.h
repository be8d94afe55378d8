// The overdue check the daemon runs at every tick: one desktop notification,
// through osascript, for each task that is not done and is more than a day
// old.
#pragma once

#include <string>
#include <vector>

#include "error.h"
#include "model/task.h"
#include "timestamp.h"

namespace vesk {

// A task is overdue when it is not done and more than 24 hours, to the
// nanosecond, have passed between its creation and `now`.
bool IsOverdue(const model::Task& task, const Timestamp& now);

// "Task 'NAME' is overdue! Created on 2024-03-09", the date as the task file
// has it (in the offset stored with the creation time).
std::string OverdueMessage(const model::Task& task);

// The argument list osascript gets for the task's notification, argv[0]
// included: {"osascript", "-e", SCRIPT}.
std::vector<std::string> OsascriptArguments(const model::Task& task);

// Reads the active list and notifies every overdue task, in stored order, one
// osascript at a time. Failures are printed on standard output and never
// stop the check.
void NotifyOverdueTasks();

// Shows the task's notification and waits for osascript to end; gives why
// it failed. The check prints that; vesk-remind, which shows one at once,
// reports it itself.
Status ShowNotification(const model::Task& task);

}  // namespace vesk
