// The overdue check the daemon runs at every tick: one desktop notification,
// through osascript, for each task that is not done and is more than a day
// old.
#pragma once

#include <string>

#include "applescript.h"
#include "error.h"
#include "model/task.h"

namespace vesk {

// Reads the active list of the store in `dataDir` (making the directory
// when it is missing) and notifies every overdue task (not done, and more
// than 24 hours old to the nanosecond), in stored order, one osascript at a
// time. Failures are printed on standard output and never stop the check.
void NotifyOverdueTasks(const Result<std::string>& dataDir);

// Shows the task's notification, "Task 'NAME' is overdue! Created on
// 2024-03-09" (the date in the offset stored with the creation time) under
// the title "Noverin", through `osascript -e SCRIPT`, and waits for osascript
// to end; gives why it failed. The check prints that; vesk-remind, which
// shows one at once, reports it itself.
Status ShowNotification(const model::Task& task);

// Shows any notification the way the reminders are shown, through the same
// osascript, and waits for it to end; gives why it failed. vesk-sync tells
// a user who is not watching it so of what needs them.
Status ShowNotification(const Notification& notification);

}  // namespace vesk
