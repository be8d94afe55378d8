// The reminder daemon: keeping one running (the command processes' side),
// stopping it, and the daemon process itself (two threads: the hourly loop
// and the signal watcher).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "error.h"

namespace vesk {

// The PID file (vesk.pid) and the log file (vesk.log) in the runtime
// directory: TMPDIR; or, when TMPDIR is unset or empty, XDG_RUNTIME_DIR when
// it is a private directory of the user's; or else /tmp/vesk-UID (private
// to the user), unless something of someone else's stands there, and then
// vesk in the user's cache directory ($XDG_CACHE_HOME, else ~/.cache). Both
// are absolute, so that the daemon still names the same files after it has
// changed to "/". Set by InitDaemonPaths and not changed afterwards; never
// destroyed, so that the signal watcher may still read them while the
// process exits.
extern const std::string& pidFile;
extern const std::string& logFile;

// Sets pidFile and logFile. Every process calls it once at start, after
// platform::RecordInitialWorkingDirectory(), against which a relative TMPDIR
// is resolved. It only looks: the directory is made when a daemon is made
// sure of or starts.
void InitDaemonPaths();

// --- Keeping a daemon running -----------------------------------------------

// A running daemon whose program file an upgrade has replaced, or a removal
// deleted, since it started: as ensureDaemonRunning found it, for
// ReplaceOutdatedDaemon.
struct OutdatedDaemon {
  int64_t pid = 0;     // the process that holds the daemon lock
  std::string record;  // what its lock file said then
};

// Makes sure a daemon runs. The daemon's identity is a lock it holds for its
// whole life on ~/.vesk/daemon.lock (a record lock, whose holder the system
// names), the same for every process of the user and store whatever runtime
// directory it uses; without a data directory, vesk.lock in the runtime
// directory stands in. When the lock is held, the PID file is made to name
// its holder; when it is free, a daemon is started, which takes it itself,
// and its number recorded in the PID file. The daemon gets this process's
// environment with "VESK_DAEMON=1" added, only the last entry of each name
// kept, so that the marker wins over any VESK_DAEMON already there. Gives
// the running daemon when it is outdated, which it leaves running: replacing
// it waits for it to go, which a command does only once nobody waits on it.
// Fails when the runtime directory or the lock file is not safely ours, or
// the daemon cannot be started.
Result<std::optional<OutdatedDaemon>> ensureDaemonRunning();

// Puts this program in the place of the outdated `daemon`: once this
// program answers as a daemon should (see runDaemon), the daemon, while the
// lock still names it with the same record, gets SIGTERM, and once it has
// let go of the lock this program is started as ensureDaemonRunning starts
// one. The daemon is left as it is when it has not gone within a second or
// when its record changes meanwhile (it restarted itself, or another command
// replaced it): it then follows the upgrade at its next check. Holds no lock
// of the store.
Status ReplaceOutdatedDaemon(const OutdatedDaemon& daemon);

// Stops the running daemon: the process the daemon lock names, never one a
// file names, gets SIGTERM, and this waits up to `patience` for it to let go
// of the lock. Gives its number, or 0 when no daemon runs.
Result<int64_t> StopDaemon(std::chrono::milliseconds patience);

// --- The daemon process -----------------------------------------------------

// How often the daemon checks for overdue tasks.
constexpr std::chrono::nanoseconds kCheckPeriod = std::chrono::hours(1);

// The daemon: opens the log, takes the daemon lock (a daemon started while
// another holds it logs so and returns), records its number in the PID
// file, starts the signal watcher and runs the hourly loop: it sets the
// file-creation mask to 0, changes to "/" and checks for overdue tasks once
// per period, the first time one period after it started. When the program
// file it runs has been replaced, it runs the new one in its own place
// after that period's check, once the new one has answered a probe: run
// with VESK_DAEMON_PROBE=1 as well as the daemon marker, a daemon prints
// "vesk daemon" and ends before anything else. When the file was removed,
// it stops. On SIGINT or SIGTERM the watcher logs the signal and removes the
// PID file, then ends the process with status 0, and the loop prints "Daemon
// shutting down..."; runDaemon returns only when that removal failed (the
// file was already gone) or when the set-up fails, in each case after
// removing the PID file it wrote and closing the log.
void runDaemon(std::chrono::nanoseconds period = kCheckPeriod);

}  // namespace vesk
