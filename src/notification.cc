#include "notification.h"

#include "applescript.h"
#include "output.h"
#include "platform.h"
#include "utils/file_utils.h"

namespace vesk {

bool IsOverdue(const model::Task& task, const Timestamp& now) {
  return !task.Done && ElapsedNanos(task.CreatedAt, now) > kDayNanos;
}

std::string OverdueMessage(const model::Task& task) {
  return "Task '" + task.Name + "' is overdue! Created on " +
         DateForm(task.CreatedAt);
}

std::vector<std::string> OsascriptArguments(const model::Task& task) {
  return {"osascript", "-e",
          NotificationScript({OverdueMessage(task), "Noverin"})};
}

void NotifyOverdueTasks() {
  Result<model::TaskList> tasks = utils::ReadTasks();
  if (!tasks) {
    OutNow(ErrorLine("Error reading tasks:", tasks.error()));
    return;
  }
  for (const model::Task& task : tasks->tasks) {
    // The clock is read again for each task, as each notification may take
    // a while.
    if (IsOverdue(task, Now())) sendNotification(task);
  }
}

void sendNotification(model::Task task) {
  Result<int> run = platform::RunAndWait("osascript", OsascriptArguments(task));
  if (!run) {
    OutNow(ErrorLine("Failed to send notification on macOS:", run.error()));
  }
}

}  // namespace vesk
