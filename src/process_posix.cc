// Processes: the own number, the liveness probe and the two ways of starting
// another program. POSIX only; the same code serves Linux and macOS.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>
#include <string>
#include <vector>

#include "platform.h"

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

// File actions and attributes shared by the launchers: the null device on
// the three standard streams (or, when given, `outFd` and `errFd` as standard
// output and error), no other descriptor, and no signal blocked in the child
// whatever the calling thread blocks.
class SpawnSetup {
 public:
  explicit SpawnSetup(int outFd = -1, int errFd = -1) {
    ok_ = posix_spawn_file_actions_init(&actions_) == 0;
    if (!ok_) return;
    actionsReady_ = true;
    ok_ = posix_spawnattr_init(&attr_) == 0;
    if (!ok_) return;
    attrReady_ = true;
    ok_ = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null",
                                           O_RDONLY, 0) == 0 &&
          (outFd >= 0 ? posix_spawn_file_actions_adddup2(&actions_, outFd, 1)
                      : posix_spawn_file_actions_addopen(
                            &actions_, 1, "/dev/null", O_WRONLY, 0)) == 0 &&
          (errFd >= 0 ? posix_spawn_file_actions_adddup2(&actions_, errFd, 2)
                      : posix_spawn_file_actions_addopen(
                            &actions_, 2, "/dev/null", O_WRONLY, 0)) == 0;
    if (!ok_) return;
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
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

  bool ok() const { return ok_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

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

// Reads both pipes until the writers have closed them, so that a child that
// fills one pipe while we wait on the other never stalls.
void Drain(int outFd, std::string& out, int errFd, std::string& err) {
  struct pollfd watched[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int remaining = 2;
  char buffer[65536];
  while (remaining > 0) {
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (watched[i].fd < 0 || watched[i].revents == 0) continue;
      ssize_t n = read(watched[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        watched[i].fd = -1;
        --remaining;
      }
    }
  }
}

// Waits for the child; its exit status, or an error for an end by a signal.
Result<int> WaitForExit(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return Fail("wait: " + ErrnoText(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    return Fail("signal: " + SignalName(WTERMSIG(status)));
  }
  return Fail("wait: unexpected status " + std::to_string(status));
}

// The error of a failed posix_spawnp() of `file`.
Error StartError(const std::string& file, int err) {
  if (err == ENOENT && file.find('/') == std::string::npos) {
    return Error("exec: \"" + file + "\": executable file not found in $PATH");
  }
  return Error("exec: \"" + file + "\": " + ErrnoText(err));
}

}  // namespace

std::vector<std::string> Environment() {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    env.emplace_back(*entry);
  }
  return env;
}

int64_t OwnPid() { return static_cast<int64_t>(getpid()); }

bool ProbeProcess(int64_t pid) {
  // kill() takes a pid_t: a number outside its range would be cut to some
  // other number (the int64 bound becomes -1, and kill(-1, 0) succeeds when
  // any process may be signalled), so it is refused like 0 and -1, which
  // name a group of processes rather than one.
  if (pid == 0 || pid == -1) return false;
  if (pid < std::numeric_limits<pid_t>::min() ||
      pid > std::numeric_limits<pid_t>::max()) {
    return false;
  }
  return kill(static_cast<pid_t>(pid), 0) == 0;
}

Result<int64_t> SpawnBackground(const std::string& path,
                                const std::vector<std::string>& argv,
                                const std::vector<std::string>& env) {
  std::string context = "fork/exec " + path;
  std::vector<char*> args;
  std::vector<char*> envp;
  if (path.find('\0') != std::string::npos || !MakeCStrings(argv, args) ||
      !MakeCStrings(env, envp)) {
    return Fail(context + ": " + ErrnoText(EINVAL));
  }
  SpawnSetup setup;
  if (!setup.ok()) return Fail(context + ": " + ErrnoText(ENOMEM));
  pid_t child = 0;
  int err = posix_spawn(&child, path.c_str(), setup.actions(), setup.attr(),
                        args.data(), envp.data());
  if (err != 0) return Fail(context + ": " + ErrnoText(err));
  return static_cast<int64_t>(child);
}

Result<int> RunAndWait(const std::string& file,
                       const std::vector<std::string>& argv) {
  std::vector<char*> args;
  if (file.find('\0') != std::string::npos || !MakeCStrings(argv, args)) {
    return Fail("exec: \"" + file + "\": " + ErrnoText(EINVAL));
  }
  SpawnSetup setup;
  if (!setup.ok()) {
    return Fail("exec: \"" + file + "\": " + ErrnoText(ENOMEM));
  }
  pid_t child = 0;
  int err = posix_spawnp(&child, file.c_str(), setup.actions(), setup.attr(),
                         args.data(), environ);
  if (err != 0) {
    if (err == ENOENT && file.find('/') == std::string::npos) {
      return Fail("exec: \"" + file +
                  "\": executable file not found in $PATH");
    }
    return Fail("exec: \"" + file + "\": " + ErrnoText(err));
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return Fail("wait: " + ErrnoText(errno));
  }
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    if (code != 0) return Fail("exit status " + std::to_string(code));
    return 0;
  }
  if (WIFSIGNALED(status)) return Fail("signal: " + SignalName(WTERMSIG(status)));
  return Fail("wait: unexpected status " + std::to_string(status));
}

Result<CapturedRun> RunAndCapture(const std::string& file,
                                  const std::vector<std::string>& argv,
                                  const std::vector<std::string>& env) {
  std::vector<char*> args;
  std::vector<char*> envp;
  if (file.find('\0') != std::string::npos || !MakeCStrings(argv, args) ||
      !MakeCStrings(env, envp)) {
    return Fail(StartError(file, EINVAL));
  }
  DescriptorPair out, err;
  if (!MakePipe(out.fds) || !MakePipe(err.fds)) {
    return Fail(StartError(file, errno));
  }
  pid_t child = 0;
  {
    SpawnSetup setup(out.fds[1], err.fds[1]);
    if (!setup.ok()) return Fail(StartError(file, ENOMEM));
    int spawned = posix_spawnp(&child, file.c_str(), setup.actions(),
                               setup.attr(), args.data(), envp.data());
    if (spawned != 0) return Fail(StartError(file, spawned));
  }
  // Our copies of the write ends must go, or the reads never see the end.
  out.CloseEnd(1);
  err.CloseEnd(1);
  CapturedRun run;
  Drain(out.fds[0], run.out, err.fds[0], run.err);
  auto status = WaitForExit(child);
  if (!status) return Fail(status.error());
  run.status = *status;
  return run;
}

}  // namespace vesk::platform
