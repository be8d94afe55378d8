// Processes: the own number and the two ways of starting
// another program. POSIX only; the same code serves Linux and macOS.
#include <errno.h>
#include <fcntl.h>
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

// File actions and attributes shared by both launchers: the null device on
// the three standard streams, no other descriptor, and no signal blocked in
// the child whatever the calling thread blocks.
class SpawnSetup {
 public:
  // `passFd`, when not -1, reaches the child as kInheritedFd; every other
  // descriptor above the standard streams is closed.
  explicit SpawnSetup(int passFd = -1) {
    ok_ = posix_spawn_file_actions_init(&actions_) == 0;
    if (!ok_) return;
    actionsReady_ = true;
    ok_ = posix_spawnattr_init(&attr_) == 0;
    if (!ok_) return;
    attrReady_ = true;
    ok_ = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null",
                                           O_RDONLY, 0) == 0 &&
          posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null",
                                           O_WRONLY, 0) == 0 &&
          posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null",
                                           O_WRONLY, 0) == 0;
    if (!ok_) return;
    int lowest = 3;
    if (passFd >= 0) {
      // dup2() onto itself would leave close-on-exec set; the caller's
      // descriptors are close-on-exec, so a copy elsewhere is taken instead.
      if (passFd == kInheritedFd) {
        passCopy_ = fcntl(passFd, F_DUPFD_CLOEXEC, kInheritedFd + 1);
        ok_ = passCopy_ >= 0;
        if (!ok_) return;
        passFd = passCopy_;
      }
      ok_ = posix_spawn_file_actions_adddup2(&actions_, passFd,
                                             kInheritedFd) == 0;
      if (!ok_) return;
      lowest = kInheritedFd + 1;
    }
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    CloseOtherDescriptorsInChild(&actions_, &flags, lowest);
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
    if (passCopy_ >= 0) close(passCopy_);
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
  int passCopy_ = -1;
};

}  // namespace

std::vector<std::string> Environment() {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    env.emplace_back(*entry);
  }
  return env;
}

int64_t OwnPid() { return static_cast<int64_t>(getpid()); }

Result<int64_t> SpawnBackground(const std::string& path,
                                const std::vector<std::string>& argv,
                                const std::vector<std::string>& env,
                                int passFd) {
  std::string context = "fork/exec " + path;
  std::vector<char*> args;
  std::vector<char*> envp;
  if (path.find('\0') != std::string::npos || !MakeCStrings(argv, args) ||
      !MakeCStrings(env, envp)) {
    return Fail(context + ": " + ErrnoText(EINVAL));
  }
  SpawnSetup setup(passFd);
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

}  // namespace vesk::platform
