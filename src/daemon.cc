#include "daemon.h"

#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "files.h"
#include "log.h"
#include "notification.h"
#include "output.h"
#include "platform.h"
#include "process.h"
#include "signals.h"
#include "store/paths.h"
#include "ticker.h"

namespace vesk {

namespace {

// The paths live on the heap and are never freed: the signal watcher may
// still use them while the main thread runs the static destructors at exit.
std::string& pidFilePath = *new std::string;
std::string& logFilePath = *new std::string;
std::string& runtimeDirPath = *new std::string;

// Where the runtime directory comes from: a TMPDIR or a private
// XDG_RUNTIME_DIR that the user's session chose, used as it is; our own
// /tmp/vesk-UID; or, when someone else's is in the way there, our own in
// the user's cache directory.
enum class RuntimeDir { kChosen, kDefault, kFallback };
RuntimeDir runtimeDirKind = RuntimeDir::kChosen;
// Why /tmp/vesk-UID was passed over for the fallback.
std::string& passedOverReason = *new std::string;

constexpr char kPidFileName[] = "vesk.pid";
constexpr char kLogFileName[] = "vesk.log";
// The daemon lock's file in the data directory, and the one that stands in
// for it in the runtime directory when there is no data directory.
constexpr char kIdentityFileName[] = "daemon.lock";
constexpr char kRuntimeLockName[] = "vesk.lock";

// The two locks of the daemon lock's file: the daemon's own, held for its
// whole life, and the starters', which a process that is about to start a
// daemon holds until the daemon runs or has failed, so that two starting at
// once start one.
constexpr int kDaemonSlot = 0;
constexpr int kStartSlot = 1;

// The descriptor number at which the daemon keeps its lock file, so that
// the program it runs in its own place after an upgrade finds it there,
// still locked.
constexpr int kLockFd = 3;

// The environment entry that makes a daemon answer a probe and end at once.
constexpr char kProbeVariable[] = "VESK_DAEMON_PROBE";
constexpr std::string_view kProbeAnswer = "vesk daemon\n";
// How long a probe may take; a working program answers in milliseconds.
constexpr int kProbePatienceMs = 3000;

// How long a command process that starts a daemon waits to hear that it
// failed. A daemon that starts well lets go of its standard error within
// milliseconds; this bound only guards against one that hangs.
constexpr int kStartPatienceMs = 10000;

// How long a command waits for an outdated daemon to let go of its lock.
constexpr auto kGiveWayPatience = std::chrono::seconds(1);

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
  if (!content || content->View() != std::to_string(platform::OwnPid())) {
    return false;
  }
  return platform::RemoveFile(pidFile).has_value();
}

// The runtime directory: a TMPDIR the user set, or a private
// XDG_RUNTIME_DIR, is used as it is. Our own is made private (tightened when
// its mode is looser), and whatever of our files in it is not a regular
// file of ours (planted while it was open to others) is removed; it is
// refused when someone else controls it. Someone else may have made
// /tmp/vesk-UID first, and in a sticky /tmp we cannot remove it, so the
// error says how to go around it; with a home directory, the fallback in it
// does that by itself, which the first command to make it says when `tell`
// is true.
Status PrepareRuntimeDirectory(bool tell) {
  if (runtimeDirKind == RuntimeDir::kChosen) return {};
  bool made = false;
  Status ready;
  if (runtimeDirKind == RuntimeDir::kFallback) {
    // A cache directory that is missing is made private, as is the custom.
    ready = platform::MakeDirectories(platform::DirName(runtimeDirPath), 0700);
    made = platform::IsMissing(runtimeDirPath);
  }
  if (ready) ready = platform::MakePrivateDirectory(runtimeDirPath);
  if (ready) {
    ready = platform::RemoveForeignFiles(
        runtimeDirPath, {kPidFileName, kLogFileName, kRuntimeLockName});
  }
  if (!ready) {
    return Fail(ready.error().Message() +
                " (set TMPDIR or XDG_RUNTIME_DIR to a directory of your own)");
  }
  if (made && tell) {
    Err(passedOverReason + "; the daemon's files are in " + runtimeDirPath +
        " instead\n");
  }
  return {};
}

// The daemon lock's file. It lives in the data directory, which neither
// /tmp cleaners, logins nor an unset variable move, so that every process
// of one user and store checks the same lock whatever runtime directory it
// uses. Without a data directory (no HOME, or ~/.vesk cannot be one) there
// is no store to remind of, and vesk.lock in the runtime directory stands
// in: one daemon per runtime directory; so it does for a data directory
// this user cannot write (another user's store, a read-only file system).
// `make` makes a missing data directory, as the store does.
std::string IdentityLockPath(bool make) {
  Result<std::string> dir = store::DataDir();
  if (dir &&
      (make ? store::EnsureTaskDir(*dir).has_value()
            : platform::IsDirectory(*dir)) &&
      platform::WriteDenial(*dir) == 0) {
    std::string path = platform::JoinPath(*dir, kIdentityFileName);
    Result<std::string> start = platform::InitialWorkingDirectory();
    if (!path.starts_with('/') && start)
      path = platform::JoinPath(*start, path);
    return path;
  }
  return platform::JoinPath(runtimeDirPath, kRuntimeLockName);
}

// What a running daemon writes into the lock file it holds, for command
// processes: its number on the first line, and on the second the program
// file it runs as it was when it started ("DEVICE INODE SIZE MTIME PATH"),
// when the system tells.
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

// The record in a lock file's text; nothing when the daemon has not written
// it yet (it is just starting, or going).
std::optional<DaemonRecord> ParseDaemonRecord(std::string_view text) {
  std::optional<int64_t> pid = TakeNumber<int64_t>(text, '\n');
  if (!pid || *pid <= 0) return std::nullopt;
  DaemonRecord record{.pid = *pid};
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

// Whether `record` shows the lock's holder `pid` running a program file
// that has been replaced or removed since it started. A record of another
// number (one a dead daemon left, or none yet) shows nothing.
bool RunsAnOutdatedProgram(std::string_view record, int64_t pid) {
  std::optional<DaemonRecord> daemon = ParseDaemonRecord(record);
  return daemon && daemon->pid == pid && daemon->program &&
         platform::ProgramFileAt(daemon->program->path) != daemon->program;
}

// Makes the PID file name the running daemon, which its lock names, again
// when it was deleted or overwritten since the daemon wrote it, or when it
// is in another runtime directory than the daemon's.
void RepairPidFile(int64_t daemon) {
  Result<platform::FileBuffer> named =
      platform::ReadWholeFile(pidFile, /*followLinks=*/false);
  if (named && named->View() == std::to_string(daemon)) return;
  (void)WritePidFile(daemon);
}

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

// Whether the program at `path` is one that can run as the daemon: started
// as one with the probe marker, it must print the probe's answer and end
// with status 0, within kProbePatienceMs. A truncated file, a script or
// another program does not. Gives why not.
Status ProbeProgram(const std::string& path) {
  std::vector<std::string> env = platform::Environment();
  env.push_back(std::string(kProbeVariable) + "=1");
  Result<platform::CapturedRun> run = platform::RunAndCapture(
      path, {path}, DaemonEnvironment(std::move(env)),
      {.ownSession = true, .timeLimitMs = kProbePatienceMs});
  if (!run) return Fail(run.error().Message());
  if (run->end == platform::RunEnd::kTooLong) {
    return Fail("it did not end within " + std::to_string(kProbePatienceMs) +
                " ms");
  }
  if (run->status == 0 && run->out == kProbeAnswer) return {};
  return Fail("it did not answer the probe (exit status " +
              std::to_string(run->status) + ")");
}

// The program's own executable as the daemon is started from: the path the
// system reports, made absolute against the working directory the process
// started in. Errors read "error finding executable: ...".
Result<std::string> OwnExecutable() {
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
      return Fail("error finding executable: " + start.error().Message());
    }
    executable = *start + "/" + executable;
  }
  return executable;
}

// Starts the program's own executable in the background with no arguments
// and VESK_DAEMON=1 in its environment, and records the daemon the lock
// then names (normally that child) in the PID file. `identity` is the lock
// file, on which this process holds the starters' lock. Errors read "error
// finding executable: ...", "error starting daemon: ...", "the daemon did
// not start: ..." or "error writing PID file: ...".
Status startDaemon(const platform::RecordLockFile& identity) {
  TRY_ASSIGN(const std::string executable, OwnExecutable());
  // The child takes the daemon lock itself: record locks are not inherited.
  // Its standard error is a pipe until it runs: a daemon that cannot start
  // says why there, and that reason is this command's error.
  Result<platform::BackgroundStart> child = platform::SpawnBackgroundListening(
      executable, {executable}, DaemonEnvironment(platform::Environment()),
      kStartPatienceMs);
  if (!child) return Fail("error starting daemon: " + child.error().Message());
  if (!child->report.empty()) {
    return Fail("the daemon did not start: " + child->report);
  }
  // A daemon started by hand or by a service manager at the same moment may
  // have taken the lock first, and then the child has stepped aside. The
  // child is never waited for: it outlives this process, and then the
  // system adopts it.
  Result<int64_t> holder = identity.Holder(kDaemonSlot);
  const int64_t daemon = holder && *holder > 0 ? *holder : child->pid;
  if (Status written = WritePidFile(daemon); !written) {
    return Fail("error writing PID file: " + written.error().Message());
  }
  return {};
}

// Takes the starters' lock on `identity` (held until it is closed) and
// starts a daemon unless one runs by then.
Status StartUnlessRunning(const platform::RecordLockFile& identity) {
  TRY(identity.Lock(kStartSlot));
  TRY_ASSIGN(const int64_t holder, identity.Holder(kDaemonSlot));
  if (holder > 0) RepairPidFile(holder);
  if (holder != 0) return {};
  return startDaemon(identity);
}

// The lock that makes this process the daemon, held until it ends, at
// kLockFd, and its file's path. Never destroyed, so that it is released only
// when the process ends.
platform::RecordLockFile& DaemonIdentity() {
  static platform::RecordLockFile* identity = new platform::RecordLockFile;
  return *identity;
}
std::string& identityPath = *new std::string;

// Set by the loop when a signal notice ended it.
std::atomic<bool> loopStoppedBySignal{false};

// The program file this daemon runs, recorded when it starts; empty when the
// system cannot tell, and then the daemon follows no upgrade.
std::optional<platform::ProgramFile>& OwnProgram() {
  static std::optional<platform::ProgramFile>* program =
      new std::optional<platform::ProgramFile>;
  return *program;
}

// Writes this daemon's record into the lock file, through the descriptor
// that holds the lock: opening the file again would drop it.
void WriteRecord() {
  (void)DaemonIdentity().Write(
      FormatDaemonRecord(platform::OwnPid(), OwnProgram()));
}

// The lock file at kLockFd, not locked yet: the one this daemon kept open
// through the exec of an upgrade, or the file opened now and moved there,
// before anything else of this process can take that number.
Result<platform::RecordLockFile> IdentityAtLockFd(const std::string& path) {
  platform::RecordLockFile kept = platform::AdoptRecordLockFile(path, kLockFd);
  if (kept) return kept;
  TRY_ASSIGN(platform::RecordLockFile opened,
             platform::OpenRecordLockFile(path));
  TRY(opened.MoveTo(kLockFd));
  return opened;
}

// What became of the program file this daemon runs since it started.
enum class ProgramChange { kNone, kReplaced, kRemoved };

ProgramChange ProgramFileChange() {
  const std::optional<platform::ProgramFile>& own = OwnProgram();
  if (!own) return ProgramChange::kNone;
  std::optional<platform::ProgramFile> current =
      platform::ProgramFileAt(own->path);
  if (current && *current == *own) return ProgramChange::kNone;
  return current ? ProgramChange::kReplaced : ProgramChange::kRemoved;
}

// An upgrade replaces the program file under a running daemon, which would
// otherwise go on with the old code, and with the old stand-in gone. The
// daemon runs the new file in its own place: the same process number, the
// same lock kept open through the exec, so that there is never a moment
// with no daemon or two. Only a file that answers the probe is run; with a
// broken one (a truncated file, a script) the daemon goes on as it is. The
// file is tried once: its record names it from then on, so that commands
// do not take this daemon for outdated and stop it for a program that does
// not work; the next change of the file is tried again.
void RestartWithReplacement() {
  const std::string path = OwnProgram()->path;
  std::optional<platform::ProgramFile> current = platform::ProgramFileAt(path);
  if (!current) return;
  if (Status works = ProbeProgram(path); !works) {
    LogMessage("Program " + path + " was replaced by one that does not work (" +
               works.error().Message() + "), going on with this one");
  } else {
    LogMessage("Program " + path + " was replaced, restarting...");
    Status replaced = platform::ReplaceProcess(
        path, {path}, platform::Environment(), DaemonIdentity().Fd());
    LogMessage("Failed to restart: " + replaced.error().Message());
  }
  OwnProgram() = current;
  WriteRecord();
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
  (void)DaemonIdentity().Write("");
  if (RemoveOwnPidFile()) _exit(0);
}

}  // namespace

const std::string& pidFile = pidFilePath;
const std::string& logFile = logFilePath;

namespace {

// The user's cache directory, where the runtime directory falls back to:
// XDG_CACHE_HOME when it is an absolute path, else ~/.cache; nothing
// without either.
std::optional<std::string> CacheDirectory() {
  std::optional<std::string> cache = platform::GetEnv("XDG_CACHE_HOME");
  if (cache && cache->starts_with('/')) return cache;
  std::optional<std::string> home = platform::GetEnv("HOME");
  if (home && !home->empty()) return platform::JoinPath(*home, ".cache");
  return std::nullopt;
}

}  // namespace

void InitDaemonPaths() {
  std::optional<std::string> tmp = platform::GetEnv("TMPDIR");
  // Without a TMPDIR of their own, users would share one /tmp/vesk.pid and
  // could plant files in each other's way, so each gets a directory there.
  // A login's XDG_RUNTIME_DIR (made by systemd, 0700, the user's) is private
  // already and nobody else can take it; it is used only when it is so.
  std::string dir;
  runtimeDirKind = RuntimeDir::kChosen;
  std::optional<std::string> xdg = platform::GetEnv("XDG_RUNTIME_DIR");
  if (tmp && !tmp->empty()) {
    dir = *tmp;
  } else if (xdg && xdg->starts_with('/') &&
             platform::IsPrivateDirectory(*xdg)) {
    dir = *xdg;
  } else {
    runtimeDirKind = RuntimeDir::kDefault;
    dir = "/tmp/vesk-" + std::to_string(platform::RealUserId());
    // Someone else's thing at that path would lock the user out for good,
    // since nobody but its owner can remove it from a sticky /tmp.
    Status place = platform::CheckPrivateDirectoryPlace(dir);
    std::optional<std::string> cache = CacheDirectory();
    if (!place && cache) {
      runtimeDirKind = RuntimeDir::kFallback;
      passedOverReason = place.error().Message();
      dir = platform::JoinPath(*cache, "vesk");
    }
  }
  dir = platform::CleanPath(dir);
  if (!dir.starts_with('/')) {
    // A relative TMPDIR means the directory below where the process
    // started; the daemon later changes to "/", so it is fixed now.
    Result<std::string> start = platform::InitialWorkingDirectory();
    if (start) dir = platform::JoinPath(*start, dir);
  }
  runtimeDirPath = dir;
  pidFilePath = platform::JoinPath(dir, kPidFileName);
  logFilePath = platform::JoinPath(dir, kLogFileName);
}

Result<std::optional<OutdatedDaemon>> ensureDaemonRunning() {
  if (Status dir = PrepareRuntimeDirectory(/*tell=*/true); !dir) {
    return Fail("unsafe runtime directory: " + dir.error().Message());
  }
  TRY_ASSIGN(const platform::RecordLockFile identity,
             platform::OpenRecordLockFile(IdentityLockPath(/*make=*/true)));
  // A daemon holds its lock for its whole life, so a held lock is a
  // running daemon, and the system names it.
  TRY_ASSIGN(const int64_t holder, identity.Holder(kDaemonSlot));
  if (holder == 0) {
    TRY(StartUnlessRunning(identity));
    return std::nullopt;
  }
  if (holder < 0) return std::nullopt;
  RepairPidFile(holder);
  Result<std::string> record = identity.Read();
  if (record && RunsAnOutdatedProgram(*record, holder)) {
    return OutdatedDaemon{.pid = holder, .record = std::move(*record)};
  }
  return std::nullopt;
}

Status ReplaceOutdatedDaemon(const OutdatedDaemon& daemon) {
  TRY_ASSIGN(const std::string executable, OwnExecutable());
  // A broken file at this program's path is not started in place of a
  // daemon that works.
  if (!ProbeProgram(executable)) return {};
  if (Status dir = PrepareRuntimeDirectory(/*tell=*/false); !dir) {
    return Fail("unsafe runtime directory: " + dir.error().Message());
  }
  TRY_ASSIGN(const platform::RecordLockFile identity,
             platform::OpenRecordLockFile(IdentityLockPath(/*make=*/true)));
  // What became of the daemon: gone (the lock is free), changed (another
  // process holds the lock, or the holder wrote another record: it
  // restarted itself, or another command replaced it), or still there. A
  // daemon that is going clears its record first, which is no change.
  enum class Seen { kGone, kChanged, kThere };
  auto look = [&](bool goingCounts) -> Result<Seen> {
    TRY_ASSIGN(const int64_t holder, identity.Holder(kDaemonSlot));
    if (holder == 0) return Seen::kGone;
    Result<std::string> record = identity.Read();
    if (holder != daemon.pid || !record) return Seen::kChanged;
    if (*record == daemon.record || (goingCounts && record->empty())) {
      return Seen::kThere;
    }
    return Seen::kChanged;
  };
  // Only the process the lock names, with the record found before, is
  // signalled.
  TRY_ASSIGN(Seen seen, look(/*goingCounts=*/false));
  if (seen != Seen::kThere || !platform::Terminate(daemon.pid)) return {};
  const auto deadline = std::chrono::steady_clock::now() + kGiveWayPatience;
  for (;;) {
    TRY_ASSIGN(seen, look(/*goingCounts=*/true));
    if (seen == Seen::kGone) break;
    // Somebody else took care of it; or it takes longer than a command
    // waits, and then it follows the upgrade at its next check and until
    // then is still the one daemon.
    if (seen == Seen::kChanged ||
        std::chrono::steady_clock::now() >= deadline) {
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return StartUnlessRunning(identity);
}

Result<int64_t> StopDaemon(std::chrono::milliseconds patience) {
  const std::string path = IdentityLockPath(/*make=*/false);
  if (platform::IsMissing(path)) return 0;
  TRY_ASSIGN(const platform::RecordLockFile identity,
             platform::OpenRecordLockFile(path, /*create=*/false));
  TRY_ASSIGN(const int64_t daemon, identity.Holder(kDaemonSlot));
  if (daemon == 0) return 0;
  if (daemon < 0) {
    return Fail("the daemon lock " + path +
                " is held by a process that cannot be seen from here");
  }
  TRY(platform::Terminate(daemon));
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    TRY_ASSIGN(const int64_t holder, identity.Holder(kDaemonSlot));
    if (holder != daemon) return daemon;
    if (std::chrono::steady_clock::now() >= deadline) {
      return Fail("daemon " + std::to_string(daemon) + " did not stop within " +
                  std::to_string(patience.count()) + " ms");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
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
  const Result<std::string> dataDir = store::DataDir();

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
      // Someone who cleared the data directory took the daemon lock's file
      // with it: commands now look at another file, and may have started
      // a daemon that holds it. This one gives way, and the next command
      // starts one if none runs.
      if (!DaemonIdentity().IsAt(identityPath)) {
        LogMessage("Lock file " + identityPath + " was removed, exiting...");
        break;
      }
      // A removed program was uninstalled, and the daemon goes with it. A
      // replaced one (an upgrade) takes over only after this check, so that
      // the reminders due now come now, not a period after the restart.
      const ProgramChange change = ProgramFileChange();
      if (change == ProgramChange::kRemoved) {
        LogMessage("Program " + OwnProgram()->path +
                   " was removed, exiting...");
        break;
      }
      NotifyOverdueTasks(dataDir);
      if (change == ProgramChange::kReplaced) RestartWithReplacement();
    }
  }
  OutNow("Daemon shutting down...\n");
}

}  // namespace

void runDaemon(std::chrono::nanoseconds period) {
  // A daemon that checks a replacement for its program runs it with the
  // probe marker; it answers before anything else, so that the probe never
  // makes a second daemon, not even for a moment.
  if (platform::GetEnv(kProbeVariable) == "1") {
    (void)platform::WriteAll(1, kProbeAnswer);
    return;
  }
  // The lock file is put at kLockFd before anything else can take that
  // number; the lock itself is taken once the log is open, so that a
  // daemon that steps aside can say so there.
  const std::string& lockPath = identityPath = IdentityLockPath(/*make=*/true);
  Result<platform::RecordLockFile> identity = IdentityAtLockFd(lockPath);
  Status opened = PrepareRuntimeDirectory(/*tell=*/false);
  if (opened) opened = OpenLog(logFile);
  if (!opened) {
    Err("Failed to open log file: " + opened.error().Message() + "\n");
    return;
  }
  struct CloseLogAtEnd {
    ~CloseLogAtEnd() { CloseLog(); }
  } closeLog;

  // Only the holder of the lock is the daemon; another one started by hand
  // or by a service manager while ours runs steps aside. A daemon that
  // restarted itself after an upgrade holds it already.
  Result<bool> locked = identity ? identity->TryLock(kDaemonSlot)
                                 : Result<bool>(Fail(identity.error()));
  if (!locked) {
    const std::string why =
        "Failed to lock " + lockPath + ": " + locked.error().Message();
    LogMessage(why);
    Err(why + "\n");
    return;
  }
  if (!*locked) {
    LogMessage("Another daemon holds " + lockPath + ", exiting...");
    return;
  }
  DaemonIdentity() = std::move(*identity);
  // The lock file tells command processes which program the daemon runs.
  OwnProgram() = platform::RunningProgram();
  WriteRecord();

  if (Status written = WritePidFile(platform::OwnPid()); !written) {
    LogMessage("Failed to write PID file: " + written.error().Message() + "\n");
    Err("Failed to write PID file: " + written.error().Message() + "\n");
    return;
  }
  // Declared after closeLog, so it runs before the log is closed.
  struct RemovePidFileAtEnd {
    ~RemovePidFileAtEnd() {
      (void)DaemonIdentity().Write("");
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
