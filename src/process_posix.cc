// Processes: the own number and the two ways of starting
// another program. POSIX only; the same code serves Linux and macOS.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "platform.h"
#include "process.h"
#include "signals.h"

extern char** environ;

namespace vesk::platform {

namespace {

// The argument vector execve() wants: pointers into `args`, null-terminated.
// A text holding a NUL byte cannot be passed on without being cut short, so
// it is refused instead (EINVAL), as a truncated script could mean something
// else than the whole one.
bool MakeCStrings(const std::vector<std::string>& args,
                  std::vector<char*>& out) {
  out.clear();
  out.reserve(args.size() + 1);
  for (const std::string& arg : args) {
    if (arg.find('\0') != std::string::npos) return false;
    out.push_back(const_cast<char*>(arg.c_str()));
  }
  out.push_back(nullptr);
  return true;
}

// The path, argument vector and environment that exec takes, refused
// together when any of them holds a NUL byte.
bool MakeExecVectors(const std::string& path,
                     const std::vector<std::string>& argv,
                     const std::vector<std::string>& env,
                     std::vector<char*>& args, std::vector<char*>& envp) {
  return path.find('\0') == std::string::npos && MakeCStrings(argv, args) &&
         MakeCStrings(env, envp);
}

// What a child gets besides the null device: descriptors of ours to become
// its standard input, output and error. -1 means none. With `session`, the
// child starts a session of its own.
struct ChildDescriptors {
  int in = -1;
  int out = -1;
  int err = -1;
  bool session = false;
};

// File actions and attributes shared by the launchers: the null device on
// the three standard streams (or, when given, `fds.in`, `fds.out` and
// `fds.err`), no other descriptor, and no signal blocked in
// the child whatever the calling thread blocks.
class SpawnSetup {
 public:
  explicit SpawnSetup(ChildDescriptors fds = {}) {
    const int outFd = fds.out;
    const int errFd = fds.err;
    ok_ = posix_spawn_file_actions_init(&actions_) == 0;
    if (!ok_) return;
    actionsReady_ = true;
    ok_ = posix_spawnattr_init(&attr_) == 0;
    if (!ok_) return;
    attrReady_ = true;
    ok_ = (fds.in >= 0 ? posix_spawn_file_actions_adddup2(&actions_, fds.in, 0)
                       : posix_spawn_file_actions_addopen(
                             &actions_, 0, "/dev/null", O_RDONLY, 0)) == 0 &&
          (outFd >= 0 ? posix_spawn_file_actions_adddup2(&actions_, outFd, 1)
                      : posix_spawn_file_actions_addopen(
                            &actions_, 1, "/dev/null", O_WRONLY, 0)) == 0 &&
          (errFd >= 0 ? posix_spawn_file_actions_adddup2(&actions_, errFd, 2)
                      : posix_spawn_file_actions_addopen(
                            &actions_, 2, "/dev/null", O_WRONLY, 0)) == 0;
    if (!ok_) return;
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (fds.session) {
#ifdef POSIX_SPAWN_SETSID
      flags |= POSIX_SPAWN_SETSID;
#else
      // Without a session of its own the child still gets a process group
      // of its own, which is all that ending it with its children needs.
      flags |= POSIX_SPAWN_SETPGROUP;
      ok_ = posix_spawnattr_setpgroup(&attr_, 0) == 0;
      if (!ok_) return;
#endif
    }
    CloseOtherDescriptorsInChild(&actions_, &flags);
    sigset_t none;
    sigemptyset(&none);
    // A command process ignores SIGPIPE (its output may go to a pipe that
    // closes early); what it starts gets the default back.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    ok_ = posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
          posix_spawnattr_setsigdefault(&attr_, &defaults) == 0 &&
          posix_spawnattr_setflags(&attr_, flags) == 0;
  }
  ~SpawnSetup() {
    if (actionsReady_) posix_spawn_file_actions_destroy(&actions_);
    if (attrReady_) posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool Ok() const { return ok_; }
  const posix_spawn_file_actions_t* Actions() const { return &actions_; }
  const posix_spawnattr_t* Attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
  bool actionsReady_ = false;
  bool attrReady_ = false;
  bool ok_ = false;
};

// A pipe whose two ends are close-on-exec.
bool MakePipe(int fds[2]) {
#ifdef __linux__
  return pipe2(fds, O_CLOEXEC) == 0;
#else
  if (pipe(fds) != 0) return false;
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return true;
#endif
}

// Closes the descriptors it holds when it goes.
struct DescriptorPair {
  int fds[2] = {-1, -1};
  ~DescriptorPair() { CloseEnd(0), CloseEnd(1); }
  void CloseEnd(int end) {
    if (fds[end] >= 0) close(fds[end]);
    fds[end] = -1;
  }
};

// The exit status in a wait status, or an error for an end by a signal.
// `why`, when not empty, is added to the error as its reason.
Result<int> ExitStatus(int status, const std::string& why = "") {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    return Fail("signal: " + SignalName(WTERMSIG(status)) + why);
  }
  return Fail("wait: unexpected status " + std::to_string(status));
}

// Milliseconds on the clock that only goes forward.
int64_t MonotonicMillis() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The error of a failed posix_spawnp() of `file`.
Error StartError(const std::string& file, int err) {
  if (err == ENOENT && file.find('/') == std::string::npos) {
    return Error("exec: \"" + file + "\": executable file not found in $PATH");
  }
  return Error("exec: \"" + file + "\": " + ErrnoText(err));
}

}  // namespace

int64_t OwnPid() { return static_cast<int64_t>(getpid()); }

Status Terminate(int64_t pid) {
  if (pid < 1 || pid > std::numeric_limits<pid_t>::max()) {
    return Fail("kill " + std::to_string(pid) + ": " + ErrnoText(EINVAL));
  }
  if (kill(static_cast<pid_t>(pid), SIGTERM) != 0) {
    return Fail("kill " + std::to_string(pid) + ": " + ErrnoText(errno));
  }
  return {};
}

std::optional<ProgramFile> ProgramFileAt(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  return ProgramFile{
      .path = path,
      .device = static_cast<uint64_t>(st.st_dev),
      .inode = static_cast<uint64_t>(st.st_ino),
      .size = static_cast<int64_t>(st.st_size),
      .modifiedSeconds = static_cast<int64_t>(st.st_mtime),
  };
}

Status ReplaceProcess(const std::string& path,
                      const std::vector<std::string>& argv,
                      const std::vector<std::string>& env, int keepFd) {
  std::string context = "exec " + path;
  std::vector<char*> args;
  std::vector<char*> envp;
  if (!MakeExecVectors(path, argv, env, args, envp)) {
    return Fail(context + ": " + ErrnoText(EINVAL));
  }
  // The descriptor itself goes through the exec, not a copy of it: a copy
  // would have to be closed again, and closing any descriptor of a file
  // drops this process's record locks on it.
  fcntl(keepFd, F_SETFD, 0);
  execve(path.c_str(), args.data(), envp.data());
  int err = errno;
  fcntl(keepFd, F_SETFD, FD_CLOEXEC);
  return Fail(context + ": " + ErrnoText(err));
}

namespace {
std::string LastLine(std::string_view errors);
}  // namespace

Result<BackgroundStart> SpawnBackgroundListening(
    const std::string& path, const std::vector<std::string>& argv,
    const std::vector<std::string>& env, int patienceMs) {
  std::string context = "fork/exec " + path;
  std::vector<char*> args;
  std::vector<char*> envp;
  if (!MakeExecVectors(path, argv, env, args, envp)) {
    return Fail(context + ": " + ErrnoText(EINVAL));
  }
  DescriptorPair errors;
  if (!MakePipe(errors.fds)) return Fail(context + ": " + ErrnoText(errno));
  BackgroundStart start;
  {
    SpawnSetup setup({.err = errors.fds[1]});
    if (!setup.Ok()) return Fail(context + ": " + ErrnoText(ENOMEM));
    pid_t child = 0;
    int err = posix_spawn(&child, path.c_str(), setup.Actions(), setup.Attr(),
                          args.data(), envp.data());
    if (err != 0) return Fail(context + ": " + ErrnoText(err));
    start.pid = static_cast<int64_t>(child);
  }
  errors.CloseEnd(1);

  // Only the child holds the writing end now; the reading ends at its end
  // of file or at the deadline, whichever comes first.
  std::string said;
  const int64_t deadline = MonotonicMillis() + patienceMs;
  char buffer[1024];
  for (;;) {
    int64_t left = deadline - MonotonicMillis();
    if (left <= 0) break;
    pollfd entry = {errors.fds[0], POLLIN, 0};
    int ready = poll(&entry, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = read(errors.fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    said.append(buffer, static_cast<size_t>(n));
    if (said.size() > 8192) said.erase(0, said.size() - 4096);
  }
  start.report = LastLine(said);
  return start;
}

void ReleaseStandardError() {
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  dup2(null, 2);
  close(null);
}

namespace {

// How much of a program's standard error a failure report keeps: the end,
// where a program puts the reason it gives up.
constexpr size_t kErrorTail = 4096;

void KeepTail(std::string& errors) {
  if (errors.size() > 2 * kErrorTail)
    errors.erase(0, errors.size() - kErrorTail);
}

// The last line of what a program wrote on standard error, without its line
// end; empty when it wrote nothing but white space.
std::string LastLine(std::string_view errors) {
  size_t end = errors.find_last_not_of(" \t\r\n");
  if (end == std::string_view::npos) return "";
  errors = errors.substr(0, end + 1);
  size_t start = errors.find_last_of('\n');
  return std::string(
      start == std::string_view::npos ? errors : errors.substr(start + 1));
}

// Waits for `child` while reading its standard error from `fd` into
// `errors`, and gives its wait status. The wait ends with the child, not
// with the pipe: a program may leave something it started (a message bus,
// say) holding the pipe open long after it has ended itself, so while the
// pipe stays open the child is looked at every tenth of a second.
Result<int> WaitReadingErrors(pid_t child, int fd, std::string& errors) {
  bool pipeOpen = true;
  char buffer[1024];
  for (;;) {
    if (pipeOpen) {
      pollfd entry = {fd, POLLIN, 0};
      int ready = poll(&entry, 1, 100);
      if (ready > 0) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
          errors.append(buffer, static_cast<size_t>(n));
          KeepTail(errors);
          continue;
        }
        if (n == 0 || errno != EINTR) pipeOpen = false;
      } else if (ready < 0 && errno != EINTR) {
        pipeOpen = false;
      }
    }
    int status = 0;
    pid_t done = waitpid(child, &status, pipeOpen ? WNOHANG : 0);
    if (done == child) {
      // What the child wrote just before it ended may still be in the pipe;
      // take what is there without waiting for more.
      for (size_t taken = 0; pipeOpen && taken < 16 * kErrorTail;) {
        pollfd entry = {fd, POLLIN, 0};
        if (poll(&entry, 1, 0) <= 0) break;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        errors.append(buffer, static_cast<size_t>(n));
        KeepTail(errors);
        taken += static_cast<size_t>(n);
      }
      return status;
    }
    if (done < 0 && errno != EINTR) return Fail("wait: " + ErrnoText(errno));
  }
}

Result<int> RunAndWaitWith(const std::string& file,
                           const std::vector<std::string>& argv,
                           char* const* envp) {
  std::vector<char*> args;
  if (file.find('\0') != std::string::npos || !MakeCStrings(argv, args)) {
    return Fail(StartError(file, EINVAL));
  }
  DescriptorPair errorPipe;
  if (!MakePipe(errorPipe.fds)) return Fail(StartError(file, errno));
  pid_t child = 0;
  {
    SpawnSetup setup({.err = errorPipe.fds[1]});
    if (!setup.Ok()) return Fail(StartError(file, ENOMEM));
    int err = posix_spawnp(&child, file.c_str(), setup.Actions(), setup.Attr(),
                           args.data(), envp);
    if (err != 0) return Fail(StartError(file, err));
  }
  errorPipe.CloseEnd(1);
  std::string errors;
  TRY_ASSIGN(const int waited,
             WaitReadingErrors(child, errorPipe.fds[0], errors));
  std::string why = LastLine(errors);
  if (!why.empty()) why = ": " + why;
  Result<int> code = ExitStatus(waited, why);
  if (code && *code != 0) {
    return Fail("exit status " + std::to_string(*code) + why);
  }
  return code;
}

}  // namespace

Result<int> RunAndWait(const std::string& file,
                       const std::vector<std::string>& argv) {
  return RunAndWaitWith(file, argv, environ);
}

Result<int> RunAndWait(const std::string& file,
                       const std::vector<std::string>& argv,
                       const std::vector<std::string>& env) {
  std::vector<char*> envp;
  if (!MakeCStrings(env, envp)) return Fail(StartError(file, EINVAL));
  return RunAndWaitWith(file, argv, envp.data());
}

std::optional<std::string> FindInPath(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  std::optional<std::string> path = GetEnv("PATH");
  if (!path) {
    // The search list exec uses when PATH is unset.
    size_t size = confstr(_CS_PATH, nullptr, 0);
    std::string fallback(size, '\0');
    if (size > 0) confstr(_CS_PATH, fallback.data(), size);
    fallback.resize(size > 0 ? size - 1 : 0);
    path = fallback;
  }
  std::string_view rest = *path;
  for (;;) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // An empty element names the working directory, as it does for exec.
    std::string candidate =
        (dir.empty() ? std::string(".") : std::string(dir)) + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

bool IsExecutableFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> UserSessionBusSocket() {
  std::optional<std::string> runtime = GetEnv("XDG_RUNTIME_DIR");
  std::string dir = runtime && !runtime->empty()
                        ? *runtime
                        : "/run/user/" + std::to_string(getuid());
  std::string socket = JoinPath(dir, "bus");
  struct stat info;
  if (stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
    return std::nullopt;
  }
  return socket;
}

namespace {

// Ends the child that leads a session (or process group) of its own, and
// everything still in it: SIGTERM first, so that git removes its lock and
// temporary files, and SIGKILL a second later for whatever is left. The
// child is only reaped once the whole group has been signalled, so that its
// number cannot name another group meanwhile. Gives its wait status.
int EndGroup(pid_t child) {
  kill(-child, SIGTERM);
  const int64_t deadline = MonotonicMillis() + 1000;
  while (MonotonicMillis() < deadline) {
    siginfo_t info = {};
    if (waitid(P_PID, static_cast<id_t>(child), &info,
               WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == child) {
      break;
    }
    poll(nullptr, 0, 10);
  }
  kill(-child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Reads what is there on `fd` into `sink` without waiting; false once the
// writers are gone.
bool ReadAvailable(int fd, std::string& sink) {
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      sink.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

void SetNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

Result<CapturedRun> RunAndCapture(const std::string& file,
                                  const std::vector<std::string>& argv,
                                  const std::vector<std::string>& env,
                                  const CaptureOptions& options) {
  std::vector<char*> args;
  std::vector<char*> envp;
  if (!MakeExecVectors(file, argv, env, args, envp)) {
    return Fail(StartError(file, EINVAL));
  }
  DescriptorPair in, out, err;
  if ((!options.input.empty() && !MakePipe(in.fds)) || !MakePipe(out.fds) ||
      !MakePipe(err.fds)) {
    return Fail(StartError(file, errno));
  }
  pid_t child = 0;
  {
    SpawnSetup setup({.in = in.fds[0],
                      .out = out.fds[1],
                      .err = err.fds[1],
                      .session = options.ownSession});
    if (!setup.Ok()) return Fail(StartError(file, ENOMEM));
    int spawned = posix_spawnp(&child, file.c_str(), setup.Actions(),
                               setup.Attr(), args.data(), envp.data());
    if (spawned != 0) return Fail(StartError(file, spawned));
  }
  // Our copies of the child's ends must go, or the reads never see the end.
  in.CloseEnd(0);
  out.CloseEnd(1);
  err.CloseEnd(1);
  for (int fd : {in.fds[1], out.fds[0], err.fds[0]}) {
    if (fd >= 0) SetNonBlocking(fd);
  }

  const bool watched = options.ownSession;
  const int quietLimit = watched ? options.quietLimitMs : 0;
  const int stopFd = watched ? options.stopFd : -1;
  const int64_t endBy = watched && options.timeLimitMs > 0
                            ? MonotonicMillis() + options.timeLimitMs
                            : -1;
  CapturedRun run;
  std::string_view input = options.input;
  int64_t quietSince = MonotonicMillis();
  bool outOpen = true, errOpen = true;
  int waitStatus = 0;
  for (;;) {
    // While the pipes are open, the child is looked at every tenth of a
    // second, since something it started may hold them after it ended.
    int timeout =
        outOpen || errOpen || stopFd >= 0 || quietLimit > 0 || endBy >= 0 ? 100
                                                                          : -1;
    if (quietLimit > 0) {
      int64_t left = quietSince + quietLimit - MonotonicMillis();
      if (left <= 0) {
        run.end = RunEnd::kTooQuiet;
        break;
      }
      timeout = static_cast<int>(std::min<int64_t>(timeout, left));
    }
    if (endBy >= 0) {
      int64_t left = endBy - MonotonicMillis();
      if (left <= 0) {
        run.end = RunEnd::kTooLong;
        break;
      }
      timeout = static_cast<int>(std::min<int64_t>(timeout, left));
    }
    struct pollfd watchedFds[4] = {
        {outOpen ? out.fds[0] : -1, POLLIN, 0},
        {errOpen ? err.fds[0] : -1, POLLIN, 0},
        {in.fds[1], POLLOUT, 0},
        {stopFd, POLLIN, 0},
    };
    // With nothing left to watch, the wait for the child blocks instead.
    const bool watching = timeout >= 0 || in.fds[1] >= 0;
    if (watching && poll(watchedFds, 4, timeout) < 0 && errno != EINTR) {
      return Fail("poll: " + ErrnoText(errno));
    }
    if (watchedFds[3].revents != 0) {
      run.end = RunEnd::kStopped;
      break;
    }
    const size_t before = run.out.size() + run.err.size();
    if (watchedFds[0].revents != 0)
      outOpen = ReadAvailable(out.fds[0], run.out);
    if (watchedFds[1].revents != 0)
      errOpen = ReadAvailable(err.fds[0], run.err);
    if (run.out.size() + run.err.size() != before)
      quietSince = MonotonicMillis();
    if (watchedFds[2].revents != 0) {
      ssize_t n = write(in.fds[1], input.data(), input.size());
      if (n > 0) input.remove_prefix(static_cast<size_t>(n));
      // Everything given, or a reader that has gone away: the end of input.
      if (input.empty() || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        in.CloseEnd(1);
      }
    }
    pid_t done = waitpid(child, &waitStatus, watching ? WNOHANG : 0);
    if (done == child) {
      // What it wrote just before it ended is still in the pipes.
      if (outOpen) ReadAvailable(out.fds[0], run.out);
      if (errOpen) ReadAvailable(err.fds[0], run.err);
      TRY_ASSIGN(run.status, ExitStatus(waitStatus));
      return run;
    }
    if (done < 0 && errno != EINTR) return Fail("wait: " + ErrnoText(errno));
  }
  in.CloseEnd(1);
  EndGroup(child);
  return run;
}

}  // namespace vesk::platform
