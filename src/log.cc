#include "log.h"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "files.h"
#include "platform.h"

namespace vesk {

namespace {

// The log file. Writers from both threads take the mutex, and the
// descriptor is -1 once the main thread has closed it, so nothing is
// written after the close. Never destroyed, so that the signal watcher may
// still log while the process exits.
struct DaemonLog {
  std::mutex mutex;
  int fd = -1;
};

DaemonLog& TheLog() {
  static DaemonLog* log = new DaemonLog;
  return *log;
}

// A log line with `local` as the date and time (see LogMessage).
std::string LogLine(const std::tm& local, std::string_view message) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
  std::string line = stamp;
  line += message;
  if (!message.ends_with('\n')) line += '\n';
  return line;
}

}  // namespace

Status OpenLog(const std::string& path) {
  TRY_ASSIGN(int fd, platform::OpenRegularFileForAppend(path, 0644));
  std::lock_guard<std::mutex> hold(TheLog().mutex);
  TheLog().fd = fd;
  return {};
}

void CloseLog() {
  std::lock_guard<std::mutex> hold(TheLog().mutex);
  if (TheLog().fd >= 0) platform::CloseDescriptor(TheLog().fd);
  TheLog().fd = -1;
}

void LogMessage(std::string_view message) {
  std::string line = LogLine(platform::LocalTime(std::time(nullptr)), message);
  std::lock_guard<std::mutex> hold(TheLog().mutex);
  if (TheLog().fd < 0) return;
  (void)platform::WriteAll(TheLog().fd, line);
}

}  // namespace vesk
