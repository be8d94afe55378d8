// The reminder daemon: keeping one running (the command processes' side) and
// the daemon process itself (two threads: the hourly loop and the signal
// watcher).
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "files.h"

namespace vesk {

// The PID file (vesk.pid) and the log file (vesk.log) in the runtime
// directory: TMPDIR, or /tmp/vesk-UID (private to the user) when TMPDIR is
// unset or empty. Both are absolute, so that the daemon
// still names the same files after it has changed to "/". Set by
// InitDaemonPaths and not changed afterwards; never destroyed, so that the
// signal watcher may still read them while the process exits.
extern const std::string& pidFile;
extern const std::string& logFile;

// Sets pidFile and logFile. Every process calls it once at start, after
// platform::RecordInitialWorkingDirectory(), against which a relative TMPDIR
// is resolved.
void InitDaemonPaths();

// --- Keeping a daemon running -----------------------------------------------

// Makes sure a daemon runs. A running daemon holds an exclusive lock on
// vesk.lock in the runtime directory for its whole life, so "a daemon is
// alive" means "that lock is held"; when it is free, startDaemon() runs
// with it taken. Fails when the runtime directory or the lock file is not
// safely ours.
Status ensureDaemonRunning();

// Starts the program's own executable in the background with no arguments
// and VESK_DAEMON=1 in its environment, handing it `identity` (the daemon
// lock, held), then records the child's number in the PID file. Errors read
// "error finding executable: ...", "error starting daemon: ..." or "error
// writing PID file: ...".
Status startDaemon(const platform::FileLock& identity);

// The daemon's environment: `env` with "VESK_DAEMON=1" appended, where for
// every name only its last entry is kept, so the marker wins over any
// VESK_DAEMON already there.
std::vector<std::string> DaemonEnvironment(std::vector<std::string> env);

// --- The daemon process -----------------------------------------------------

// Writes one line, stamped with the local time, to the daemon's log while
// it is open; otherwise nothing. Write errors are ignored: there is nowhere
// left to report them.
void LogMessage(std::string_view message);

// How often the daemon checks for overdue tasks.
constexpr std::chrono::nanoseconds kCheckPeriod = std::chrono::hours(1);

// The daemon: opens the log, records its number in the PID file, starts the
// signal watcher and runs startBackgroundNotifier(period). On SIGINT or
// SIGTERM the watcher logs the signal and removes the PID file, then ends the
// process with status 0; runDaemon returns only when that removal failed
// (the file was already gone) or when the set-up fails, in each case after
// removing the PID file it wrote and closing the log.
void runDaemon(std::chrono::nanoseconds period = kCheckPeriod);

// The loop: sets the file-creation mask to 0, changes to "/" and runs
// NotifyOverdueTasks once per period, the first time one period after it
// started. Returns after a SIGINT or SIGTERM, printing "Daemon shutting
// down...", or at once when the working directory cannot be changed.
void startBackgroundNotifier(std::chrono::nanoseconds period);

// A periodic ticker on the monotonic clock. Ticks come at start + k * period
// (k = 1, 2, ...). Ticks are not queued: however many were missed while
// nobody waited, one is due, and the one after comes at the first multiple
// of the period that lies after the moment the due tick was taken.
class Ticker {
 public:
  using Clock = std::chrono::steady_clock;

  Ticker(Clock::duration period, Clock::time_point start)
      : period_(period), next_(start + period) {}

  // How long until a tick is due at `now`; zero when one is.
  Clock::duration Remaining(Clock::time_point now) const;

  // Takes the tick due at `now`.
  void Take(Clock::time_point now);

 private:
  Clock::duration period_;
  Clock::time_point next_;
};

// A log line: "2024/03/09 14:05:07 message" with `local` as the date and
// time, and a line end unless the message already ends with one.
std::string LogLine(const std::tm& local, std::string_view message);

}  // namespace vesk
