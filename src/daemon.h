// The reminder daemon: keeping one running (the command processes' side) and
// the daemon process itself (two threads: the hourly loop and the signal
// watcher).
#pragma once

#include <chrono>
#include <string>

#include "error.h"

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
// alive" means "that lock is held"; when it is free, a daemon is started
// with it taken, and its number recorded in the PID file. The daemon gets
// this process's environment with "VESK_DAEMON=1" added, only the last
// entry of each name kept, so that the marker wins over any VESK_DAEMON
// already there. Fails when the runtime directory or the lock file is not
// safely ours.
Status ensureDaemonRunning();

// --- The daemon process -----------------------------------------------------

// How often the daemon checks for overdue tasks.
constexpr std::chrono::nanoseconds kCheckPeriod = std::chrono::hours(1);

// The daemon: opens the log, records its number in the PID file, starts the
// signal watcher and runs the hourly loop: it sets the file-creation mask to
// 0, changes to "/" and checks for overdue tasks once per period, the first
// time one period after it started. On SIGINT or SIGTERM the watcher logs
// the signal and removes the PID file, then ends the process with status 0,
// and the loop prints "Daemon shutting down..."; runDaemon returns only when that removal failed
// (the file was already gone) or when the set-up fails, in each case after
// removing the PID file it wrote and closing the log.
void runDaemon(std::chrono::nanoseconds period = kCheckPeriod);

}  // namespace vesk
