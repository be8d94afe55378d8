// Starting programs under test as child processes, waiting for them and for
// what they do, and finding the daemons they leave running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vesk::test {

// An environment as a program gets it: "NAME=value" entries.
using Env = std::vector<std::string>;

// `base` with `changes` applied in order: "NAME=value" replaces NAME or adds
// it, "NAME" alone removes it.
Env WithChanges(Env base, const Env& changes);

// Waits until `done` holds, checking every few milliseconds, for at most
// `limit`; false when it never did.
bool Eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// How a child is started besides its arguments and environment.
struct StartOptions {
  // Files that get its standard output and error, created when missing.
  // Empty: the null device. `err` equal to `out` sends both to one file, in
  // the order of their bytes.
  std::string out;
  std::string err;
  // Append to those files instead of replacing them, for several children
  // that share one.
  bool append = false;
  // A descriptor to give it as its standard output instead of `out`.
  int outFd = -1;
  // A file, or a descriptor, to give it as its standard input instead of
  // the null device.
  std::string in;
  int inFd = -1;
  // Its working directory; ours when empty.
  std::string cwd;
  // The program file to run; argv[0] when empty.
  std::string program;
  // A file size limit in bytes (0 for none), to make writes fail part-way
  // as on a full disk. SIGXFSZ is ignored so that write() fails instead.
  long fileSizeLimit = 0;
  // Run as this user and group instead of as ourselves; -1 for neither.
  // Needs root.
  int uid = -1;
  int gid = -1;
};

// Starts `argv` with exactly `env`, its standard input the null device
// unless `options` give another.
// A child that cannot be set up ends with status 126, one whose program
// cannot be run with 127.
pid_t Start(const std::vector<std::string>& argv, const Env& env,
            const StartOptions& options = {});

// Waits for a child and gives its exit status, or 128 + the signal number.
int WaitFor(pid_t child);

// As WaitFor, for at most `limit`; a child still running then is killed,
// the test fails, and the result is -1.
int WaitWithin(pid_t child,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

// Makes this process the one that daemons are re-parented to once the
// command process that started them has ended, so that it can reap them:
// a stopped daemon is then really gone rather than a zombie that
// kill(pid, 0) still finds. Does nothing where there is no such thing.
void BecomeSubreaper();

// Reaps every child that has ended, without waiting for any.
void ReapExitedChildren();

// The environment of a live process, or nothing when it cannot be read.
Env EnvironmentOf(pid_t pid);

// The live daemons of one test: processes whose environment holds
// VESK_DAEMON=1 and TMPDIR=`tmpdir`, or, when `home` is not empty, a HOME
// that is `home` or below it (for runs without a TMPDIR). Zombies are left
// out, and left for their parent to reap. Only Linux can list them;
// elsewhere none are found.
std::vector<pid_t> FindDaemons(const std::string& tmpdir,
                               const std::string& home = "");

// Kills (SIGKILL) and reaps every daemon FindDaemons finds, and gives how
// many there were. Nothing else is signalled.
int StopDaemons(const std::string& tmpdir, const std::string& home = "");

// How many times the daemon `pid` has logged its start line ("Daemon PID
// started, first check at ...") in the log at `log`. It logs it once both of
// its threads listen for signals, so from then on a signal stops it cleanly;
// it logs it again after it restarts itself with a replaced program.
int StartLines(const std::string& log, pid_t pid);

// Waits until the daemon `pid` has logged its start line `times` times.
bool WaitUntilReady(const std::string& log, pid_t pid, int times = 1);

}  // namespace vesk::test
