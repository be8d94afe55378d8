#include "daemon.h"

#include <atomic>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <ctime>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "log.h"
#include "notification.h"
#include "output.h"
#include "files.h"
#include "platform.h"
#include "process.h"
#include "signals.h"
#include "ticker.h"

namespace vesk {

namespace {

// The paths live on the heap and are never freed: the signal watcher may
// still use them while the main thread runs the static destructors at exit.
std::string& pidFilePath = *new std::string;
std::string& logFilePath = *new std::string;
std::string& lockFilePath = *new std::string;
// The runtime directory, and whether it is our private default rather than
// a TMPDIR the user chose.
std::string& runtimeDirPath = *new std::string;
bool runtimeDirIsDefault = false;

// The PID file is replaced atomically, so that a command process never reads
// it empty or half-written, and a symbolic link in its place is refused.
// It lives in a temporary directory and means nothing after a reboot, so it
// is not flushed to disk.
Status WritePidFile(int64_t pid) {
  platform::ReplaceOptions options;
  options.mode = 0644;
  options.followLinks = false;
  options.durable = false;
  return platform::ReplaceFile(pidFile, std::to_string(pid), options);
}

// Removes the PID file only while it names this process: a daemon started
// after someone deleted ours has recorded itself there, and its record must
// stay. No other daemon can start while this one holds the lock, so nobody
// writes the file between the check and the removal.
bool RemoveOwnPidFile() {
  Result<platform::FileBuffer> content =
      platform::ReadWholeFile(pidFile, /*followLinks=*/false);
  if (!content || content->view() != std::to_string(platform::OwnPid())) {
    return false;
  }
  return platform::RemoveFile(pidFile).has_value();
}

// The runtime directory: a TMPDIR the user set, or a private
// XDG_RUNTIME_DIR, is used as it is; our own default under /tmp is made
// private (tightened when its mode is looser) and refused when someone
// else could control it. Someone else may have made it first, and in a
// sticky /tmp we cannot remove it, so the error says how to go around it.
Status PrepareRuntimeDirectory() {
  if (!runtimeDirIsDefault) return {};
  Status made = platform::MakePrivateDirectory(runtimeDirPath);
  if (!made) {
    return Fail(made.error().message() +
                " (set TMPDIR or XDG_RUNTIME_DIR to a directory of your own)");
  }
  return {};
}

// How long a command process that starts a daemon waits to hear that it
// failed. A daemon that starts well lets go of its standard error within
// milliseconds; this bound only guards against one that hangs.
constexpr int kStartPatienceMs = 10000;

// What a running daemon writes into the lock file it holds, for command
// processes, which find the lock taken: its number on the first line, and
// on the second the program file it runs as it was when it started
// ("DEVICE INODE SIZE MTIME PATH"), when the system tells.
struct DaemonRecord {
  int64_t pid = 0;
  std::optional<platform::ProgramFile> program;
};

std::string FormatDaemonRecord(
    int64_t pid, const std::optional<platform::ProgramFile>& program) {
  std::string text = std::to_string(pid);
  if (program && program->path.find('\n') == std::string::npos) {
    text += '\n' + std::to_string(program->device) + ' ' +
            std::to_string(program->inode) + ' ' +
            std::to_string(program->size) + ' ' +
            std::to_string(program->modifiedSeconds) + ' ' + program->path;
  }
  return text;
}

// A whole decimal number that fits, from the front of `text`, which is then
// past it and the one separator after it.
template <typename Number>
std::optional<Number> TakeNumber(std::string_view& text, char separator) {
  Number value = 0;
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  if (!text.empty()) {
    if (text.front() != separator) return std::nullopt;
    text.remove_prefix(1);
  }
  return value;
}

// The record in the lock file; nothing when the daemon has not written it
// yet (it is just starting, or going), or it cannot be read.
std::optional<DaemonRecord> RecordedDaemon() {
  Result<platform::FileBuffer> content =
      platform::ReadWholeFile(lockFilePath, /*followLinks=*/false);
  if (!content) return std::nullopt;
  std::string_view text = content->view();
  std::optional<int64_t> pid = TakeNumber<int64_t>(text, '\n');
  if (!pid || *pid <= 0) return std::nullopt;
  DaemonRecord record{.pid = *pid};
  platform::ProgramFile program;
  auto device = TakeNumber<uint64_t>(text, ' ');
  auto inode = device ? TakeNumber<uint64_t>(text, ' ') : std::nullopt;
  auto size = inode ? TakeNumber<int64_t>(text, ' ') : std::nullopt;
  auto modified = size ? TakeNumber<int64_t>(text, ' ') : std::nullopt;
  if (modified && !text.empty()) {
    record.program = platform::ProgramFile{.path = std::string(text),
                                           .device = *device,
                                           .inode = *inode,
                                           .size = *size,
                                           .modifiedSeconds = *modified};
  }
  return record;
}

// Makes the PID file name the running daemon again when it was deleted or
// overwritten since the daemon wrote it, so that stopping the daemon by its
// PID file stops it and nothing else.
void RepairPidFile(int64_t daemon) {
  Result<platform::FileBuffer> named =
      platform::ReadWholeFile(pidFile, /*followLinks=*/false);
  if (named && named->view() == std::to_string(daemon)) return;
  (void)WritePidFile(daemon);
}

// How long a command waits for an outdated daemon to let go of its lock.
constexpr auto kGiveWayPatience = std::chrono::seconds(5);

// The lock that makes this process the daemon, held until it ends: passed
// on by the command process that started it, or taken now. Never destroyed,
// so that it is released only when the process ends.
platform::FileLock& DaemonIdentity() {
  static platform::FileLock* identity = new platform::FileLock;
  return *identity;
}

// Set by the loop when a signal notice ended it.
std::atomic<bool> loopStoppedBySignal{false};

// The program file this daemon runs, recorded when it starts; empty when the
// system cannot tell, and then the daemon follows no upgrade.
std::optional<platform::ProgramFile>& OwnProgram() {
  static std::optional<platform::ProgramFile>* program =
      new std::optional<platform::ProgramFile>;
  return *program;
}

// An upgrade or a removal replaces the program file under a running daemon,
// which would otherwise go on with the old code, and with the old stand-in
// gone. When the file at its path is another one, the daemon runs that in
// its own place: the same process number, the same lock handed on, so there
// is never a moment with no daemon or two. When nothing is left there, the
// program was removed and the daemon stops. False means: stop.
bool FollowProgramFile() {
  const std::optional<platform::ProgramFile>& own = OwnProgram();
  if (!own) return true;
  std::optional<platform::ProgramFile> current =
      platform::ProgramFileAt(own->path);
  if (current && *current == *own) return true;
  if (!current) {
    LogMessage("Program " + own->path + " was removed, exiting...");
    return false;
  }
  LogMessage("Program " + own->path + " was replaced, restarting...");
  Status replaced = platform::ReplaceProcess(
      own->path, {own->path}, platform::Environment(), DaemonIdentity().fd());
  LogMessage("Failed to restart: " + replaced.error().message());
  // Tried once for this file; the next change of it is tried again.
  OwnProgram() = current;
  return true;
}

// "Daemon 4242 started, first check at 15:04:05": so that an empty log is
// never all a working daemon leaves, and so that whoever waits for the
// daemon can tell when it is ready.
void LogStart(std::chrono::nanoseconds period) {
  std::time_t first = std::chrono::system_clock::to_time_t(
      std::chrono::system_clock::now() +
      std::chrono::ceil<std::chrono::seconds>(period));
  std::tm local = {};
  local = platform::LocalTime(first);
  char at[16];
  std::snprintf(at, sizeof at, "%02d:%02d:%02d", local.tm_hour, local.tm_min,
                local.tm_sec);
  LogMessage("Daemon " + std::to_string(platform::OwnPid()) +
             " started, first check at " + at);
}

// The signal watcher: on the first notice it logs the signal and removes the
// PID file; when that worked, it ends the process at once. Otherwise the main
// thread, which was offered the same signal, ends it.
void WatchSignals(std::unique_ptr<platform::SignalQueue> queue) {
  int signo = queue->Take();
  LogMessage("Received signal " + platform::SignalName(signo) + ", exiting...");
  // A command that finds the lock still held while we go must not write
  // our number back into the PID file.
  (void)DaemonIdentity().Record("");
  if (RemoveOwnPidFile()) _exit(0);
}

}  // namespace

const std::string& pidFile = pidFilePath;
const std::string& logFile = logFilePath;

void InitDaemonPaths() {
  std::optional<std::string> tmp = platform::GetEnv("TMPDIR");
  // Without a TMPDIR of their own, users would share one /tmp/vesk.pid and
  // could plant files in each other's way, so each gets a directory there.
  // A login's XDG_RUNTIME_DIR (made by systemd, 0700, the user's) is private
  // already and nobody else can take it; it is used only when it is so.
  std::string dir;
  runtimeDirIsDefault = false;
  std::optional<std::string> xdg = platform::GetEnv("XDG_RUNTIME_DIR");
  if (tmp && !tmp->empty()) {
    dir = *tmp;
  } else if (xdg && xdg->starts_with('/') && platform::IsPrivateDirectory(*xdg)) {
    dir = *xdg;
  } else {
    runtimeDirIsDefault = true;
    dir = "/tmp/vesk-" + std::to_string(platform::RealUserId());
  }
  dir = platform::CleanPath(dir);
  if (!dir.starts_with('/')) {
    // A relative TMPDIR means the directory below where the process
    // started; the daemon later changes to "/", so it is fixed now.
    Result<std::string> start = platform::InitialWorkingDirectory();
    if (start) dir = platform::JoinPath(*start, dir);
  }
  runtimeDirPath = dir;
  pidFilePath = platform::JoinPath(dir, "vesk.pid");
  logFilePath = platform::JoinPath(dir, "vesk.log");
  lockFilePath = platform::JoinPath(dir, "vesk.lock");
}

namespace {

// The daemon's environment: `env` with "VESK_DAEMON=1" appended, where for
// every name only its last entry is kept, so the marker wins over any
// VESK_DAEMON already there.
std::vector<std::string> DaemonEnvironment(std::vector<std::string> env) {
  env.push_back("VESK_DAEMON=1");
  // Keep the last entry of every name, in the order those entries stand.
  std::vector<std::string> kept;
  std::unordered_set<std::string_view> seen;
  for (auto entry = env.rbegin(); entry != env.rend(); ++entry) {
    size_t equals = entry->find('=');
    if (equals == std::string::npos) {
      if (!entry->empty()) kept.push_back(*entry);
      continue;
    }
    if (!seen.insert(std::string_view(*entry).substr(0, equals)).second) {
      continue;
    }
    kept.push_back(*entry);
  }
  return std::vector<std::string>(kept.rbegin(), kept.rend());
}

// Starts the program's own executable in the background with no arguments
// and VESK_DAEMON=1 in its environment, handing it `identity` (the daemon
// lock, held), then records the child's number in the PID file. Errors read
// "error finding executable: ...", "error starting daemon: ..." or "error
// writing PID file: ...".
Status startDaemon(const platform::FileLock& identity) {
  std::string executable = platform::ExecutablePath();
  if (executable.empty()) {
    return Fail("error finding executable: cannot find executable path");
  }
  if (!executable.starts_with('/')) {
    if (executable.size() > 2 && executable.starts_with("./")) {
      executable.erase(0, 2);
    }
    Result<std::string> start = platform::InitialWorkingDirectory();
    if (!start) {
      return Fail("error finding executable: " + start.error().message());
    }
    executable = *start + "/" + executable;
  }
  // The number a dead daemon left in the lock file must not be taken for
  // the new one's while it starts.
  (void)identity.Record("");
  // The child inherits the locked descriptor, the one descriptor it gets
  // beyond its standard streams; once this process lets go of its own copy
  // the lock lives exactly as long as the daemon. Its standard error is a
  // pipe until it runs: a daemon that cannot start says why there, and
  // that reason is this command's error.
  Result<platform::BackgroundStart> child = platform::SpawnBackgroundListening(
      executable, {executable}, DaemonEnvironment(platform::Environment()),
      identity.fd(), kStartPatienceMs);
  if (!child) return Fail("error starting daemon: " + child.error().message());
  if (!child->report.empty()) {
    return Fail("the daemon did not start: " + child->report);
  }
  // The child is never waited for: it outlives this process, and then the
  // system adopts it.
  if (Status written = WritePidFile(child->pid); !written) {
    return Fail("error writing PID file: " + written.error().message());
  }
  return {};
}

}  // namespace

Status ensureDaemonRunning() {
  if (Status dir = PrepareRuntimeDirectory(); !dir) {
    return Fail("unsafe runtime directory: " + dir.error().message());
  }
  // A daemon holds the lock for its whole life, so a lock we cannot take
  // means one runs (or a command process is starting one this moment).
  TRY_ASSIGN(platform::FileLock lock, platform::TryLockFile(lockFilePath));
  if (!lock) {
    std::optional<DaemonRecord> daemon = RecordedDaemon();
    if (!daemon) return {};
    if (!daemon->program ||
        platform::ProgramFileAt(daemon->program->path) == daemon->program) {
      RepairPidFile(daemon->pid);
      return {};
    }
    // The daemon runs a program file that an upgrade replaced or a removal
    // deleted since it started: it is asked to go, and this program takes
    // its place. It would follow at its next check by itself, but that may
    // be an hour away.
    if (!platform::Terminate(daemon->pid)) return {};
    auto deadline = std::chrono::steady_clock::now() + kGiveWayPatience;
    for (;;) {
      TRY_ASSIGN(lock, platform::TryLockFile(lockFilePath));
      if (lock) break;
      // Still going: should it take longer than this, it goes at its next
      // check, and until then it is still the one daemon.
      if (std::chrono::steady_clock::now() > deadline) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return startDaemon(lock);
}

namespace {

// The loop: sets the file-creation mask to 0, changes to "/" and runs
// NotifyOverdueTasks once per period, the first time one period after it
// started. Returns after a SIGINT or SIGTERM, printing "Daemon shutting
// down...", or at once when the working directory cannot be changed.
void startBackgroundNotifier(std::chrono::nanoseconds period) {
  Result<std::unique_ptr<platform::SignalQueue>> queue =
      platform::SubscribeSignals();
  if (!queue) return;
  Ticker ticker(std::chrono::duration_cast<Ticker::Clock::duration>(period),
                Ticker::Clock::now());

  // From here on the daemon creates files with exactly the modes it asks
  // for (the data directory, if it is missing).
  platform::ClearFileCreationMask();
  if (!platform::ChangeDirectory("/")) return;
  // Both threads listen for signals from here on, so the start line also
  // tells that the daemon is ready.
  LogStart(period);

  for (;;) {
    // Block until a signal notice or the next tick; the ticker's deadline
    // is the only timeout, so an idle daemon does not wake up.
    auto remaining = ticker.Remaining(Ticker::Clock::now());
    int timeout = 0;
    if (remaining > Ticker::Clock::duration::zero()) {
      auto millis =
          std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
      timeout = millis > INT_MAX ? INT_MAX : static_cast<int>(millis);
    }
    (*queue)->Wait(timeout);

    if ((*queue)->TryTake() != 0) {
      loopStoppedBySignal.store(true);
      break;
    }
    auto now = Ticker::Clock::now();
    if (ticker.Remaining(now) == Ticker::Clock::duration::zero()) {
      ticker.Take(now);
      if (!FollowProgramFile()) break;
      NotifyOverdueTasks();
    }
  }
  OutNow("Daemon shutting down...\n");
}

}  // namespace

void runDaemon(std::chrono::nanoseconds period) {
  Status opened = PrepareRuntimeDirectory();
  if (opened) opened = OpenLog(logFile);
  if (!opened) {
    Err("Failed to open log file: " + opened.error().message() + "\n");
    return;
  }
  struct CloseLogAtEnd {
    ~CloseLogAtEnd() { CloseLog(); }
  } closeLog;

  // Only the holder of the lock is the daemon; another one started by hand
  // or by a service manager while ours runs steps aside.
  platform::FileLock& identity = DaemonIdentity();
  identity = platform::AdoptInheritedLock(lockFilePath, platform::kInheritedFd);
  if (!identity) {
    Result<platform::FileLock> taken = platform::TryLockFile(lockFilePath);
    if (!taken) {
      const std::string why =
          "Failed to lock " + lockFilePath + ": " + taken.error().message();
      LogMessage(why);
      Err(why + "\n");
      return;
    }
    if (!*taken) {
      LogMessage("Another daemon holds " + lockFilePath + ", exiting...");
      return;
    }
    identity = std::move(*taken);
  }
  // The lock file tells command processes, which find the lock taken, the
  // number of the daemon that holds it.
  OwnProgram() = platform::RunningProgram();
  (void)identity.Record(FormatDaemonRecord(platform::OwnPid(), OwnProgram()));

  if (Status written = WritePidFile(platform::OwnPid()); !written) {
    LogMessage("Failed to write PID file: " + written.error().message() + "\n");
    Err("Failed to write PID file: " + written.error().message() + "\n");
    return;
  }
  // Declared after closeLog, so it runs before the log is closed.
  struct RemovePidFileAtEnd {
    ~RemovePidFileAtEnd() {
      (void)DaemonIdentity().Record("");
      RemoveOwnPidFile();
    }
  } removePidFile;

  Result<std::unique_ptr<platform::SignalQueue>> watcherQueue =
      platform::SubscribeSignals();
  // Only a system out of pipes refuses this; the daemon cannot be stopped
  // cleanly without the watcher, so it does not start its loop.
  if (!watcherQueue) return;
  std::thread watcher(WatchSignals, std::move(*watcherQueue));

  // Running: the starter, listening on our standard error, may go.
  platform::ReleaseStandardError();

  startBackgroundNotifier(period);

  // A signal reaches both threads. The watcher goes first: it logs the
  // signal and, unless the PID file is already gone, ends the process
  // itself; so its line is in the log whichever thread saw the signal
  // first. Only when the watcher's removal fails does the shutdown go on
  // here. Without a signal (the loop could not start) the watcher waits on;
  // it is left to end with the process.
  if (loopStoppedBySignal.load()) {
    watcher.join();
  } else {
    watcher.detach();
  }
}

}  // namespace vesk
