#include "notification.h"

#include <string>
#include <vector>

#include "applescript.h"
#include "log.h"
#include "output.h"
#include "platform.h"
#include "process.h"
#include "store/store.h"
#include "timestamp.h"
#include "utf8.h"

namespace vesk {

namespace {

// A failed check is told on standard output, and in the log, since a
// daemon's standard output is usually the null device.
void ReportFailure(std::string_view context, const Error& error) {
  std::string line = ErrorLine(context, error);
  OutNow(line);
  LogMessage(line);
}

// A task is overdue when it is not done and more than a day old.
bool IsOverdue(const model::Task& task, const Timestamp& now) {
  return !task.Done && MoreThanADay(task.CreatedAt, now);
}

// "Task 'NAME' is overdue! Created on 2024-03-09", the date as the task file
// has it (in the offset stored with the creation time). A program's
// argument cannot hold a NUL byte, which a name from the task file can; it
// is shown as U+FFFD, as the stand-in shows the other control characters,
// so that such a task is still reminded of.
std::string OverdueMessage(const model::Task& task) {
  std::string message = "Task '";
  for (char c : task.Name) {
    if (c == '\0') {
      message += kReplacementCharacter;
    } else {
      message += c;
    }
  }
  return message + "' is overdue! Created on " + DateForm(task.CreatedAt);
}

// The argument list osascript gets for the task's notification, argv[0]
// included: {"osascript", "-e", SCRIPT}.
std::vector<std::string> OsascriptArguments(const model::Task& task) {
  return {"osascript", "-e",
          NotificationScript({OverdueMessage(task), "Noverin"})};
}

// The program to run as osascript: "osascript", found through PATH when it
// is there, or else, on a system without one of its own, the stand-in
// installed with this program.
std::string OsascriptProgram() {
#if !defined(__APPLE__)
  // Linux has no osascript of its own; an install carries a stand-in in
  // PREFIX/libexec/vesk, out of PATH so that scripts testing for osascript
  // are not misled into thinking this is macOS. The programs in PREFIX/bin
  // find it at ../libexec/vesk; vesk-remind, installed in PREFIX/libexec/vesk
  // itself, beside it.
  if (!platform::FindInPath("osascript")) {
    std::string self = platform::ExecutablePath();
    if (!self.empty()) {
      std::string dir = platform::JoinPath(self, "..");
      std::string standin =
          dir.ends_with("/libexec/vesk")
              ? platform::JoinPath(dir, "osascript")
              : platform::JoinPath(dir, "../libexec/vesk/osascript");
      if (platform::IsExecutableFile(standin)) return standin;
    }
  }
#endif
  return "osascript";
}

}  // namespace

Status ShowNotification(const model::Task& task) {
  TRY(platform::RunAndWait(OsascriptProgram(), OsascriptArguments(task)));
  return {};
}

Status ShowNotification(const Notification& notification) {
  TRY(platform::RunAndWait(
      OsascriptProgram(),
      {"osascript", "-e", NotificationScript(notification)}));
  return {};
}

namespace {

// Shows the task's notification and waits for osascript to end; a failure is
// printed as "Failed to send notification on macOS: REASON".
void sendNotification(model::Task task) {
  if (Status shown = ShowNotification(task); !shown) {
    ReportFailure("Failed to send notification on macOS:", shown.error());
  }
}

}  // namespace

void NotifyOverdueTasks(const Result<std::string>& dataDir) {
  const store::Store store =
      store::Store::OpenToRead(dataDir, /*makeDirectory=*/true);
  const Result<model::TaskList>& tasks = store.Tasks();
  if (!tasks) {
    ReportFailure("Error reading tasks:", tasks.error());
    return;
  }
  for (const model::Task& task : tasks->tasks) {
    // The clock is read again for each task, as each notification may take
    // a while.
    if (IsOverdue(task, Now())) sendNotification(task);
  }
}

}  // namespace vesk
