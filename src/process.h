// Processes: this program's own path and number, and starting others
// without a shell, with the null device on the streams they are not given.
#pragma once

#include <spawn.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error.h"

namespace vesk::platform {

// The path of the running program as the system reports it; empty when the
// system cannot tell. After an upgrade has replaced or removed the file,
// this is still the path it was started from, where the new file is (Linux
// reports such a file as "PATH (deleted)").
std::string ExecutablePath();

// Makes a child started with `actions` and `flags` (posix_spawn's) inherit
// no descriptor beyond its standard streams that the file actions do not
// set up, also none that this process itself inherited without
// close-on-exec: the daemon must not hold on to, say, a pipe its starter's
// caller waits on. A no-op where the system has no means for it.
void CloseOtherDescriptorsInChild(posix_spawn_file_actions_t* actions,
                                  short* flags);

// This process's number.
int64_t OwnPid();

// Asks process `pid` to end, with SIGTERM. Refuses anything but one process
// (a number below 1 would name a group or every process).
Status Terminate(int64_t pid);

// A program file as it stands on disk: where it is and which file is there.
// Two are equal when the same file, unchanged, is at the same place.
struct ProgramFile {
  std::string path;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedSeconds = 0;
  bool operator==(const ProgramFile&) const = default;
};

// The file this process is running, where the system still shows it; empty
// when the system cannot tell.
std::optional<ProgramFile> RunningProgram();

// The file at `path` now, following links; empty when there is none.
std::optional<ProgramFile> ProgramFileAt(const std::string& path);

// Replaces this process's program with `path`, run with `argv` and `env`;
// the process keeps its number, and descriptor `keepFd` stays open through
// the exec, at the same number (every other one is close-on-exec). Returns
// only when that failed, with every descriptor as it was.
Status ReplaceProcess(const std::string& path,
                      const std::vector<std::string>& argv,
                      const std::vector<std::string>& env, int keepFd);

// What a background child said while it started.
struct BackgroundStart {
  int64_t pid = 0;     // its number
  std::string report;  // the last line it wrote on standard error, if any
};

// Starts `path` with `argv` (argv[0] included) and `env` without waiting for
// it to end. Its standard input and output are the null device; it inherits
// no other descriptor, and stays in this process's group. Its standard error is
// a pipe until it runs: this waits until the child has closed it (pointing its
// standard error at the null device, or ending) or `patienceMs` milliseconds
// have passed, and gives what it wrote there. A child that starts well says
// nothing and lets go of the pipe; one that cannot start says why before it
// ends. A start failure reads "fork/exec PATH: no such file or directory".
Result<BackgroundStart> SpawnBackgroundListening(
    const std::string& path, const std::vector<std::string>& argv,
    const std::vector<std::string>& env, int patienceMs);

// Points this process's standard error at the null device: what a
// background child does once it has started, to let go of the pipe its
// starter listens on.
void ReleaseStandardError();

// Runs `file`, found through PATH, with `argv` (argv[0] included) and this
// process's environment, its standard input and output on the null device,
// and waits for it. Success means it exited with status 0 (the result is then
// 0). Everything else is an error whose text says what happened: a start
// failure ("exec: \"osascript\": executable file not found in $PATH"), a
// non-zero exit ("exit status 3") or an end by a signal ("signal: killed").
// The last line the program wrote on its standard error, if any, follows
// the latter two after ": ", as its own reason: "exit status 1: no bus".
Result<int> RunAndWait(const std::string& file,
                       const std::vector<std::string>& argv);

// The same with `env` ("NAME=value" entries) as the program's environment;
// `file` is still found through this process's PATH.
Result<int> RunAndWait(const std::string& file,
                       const std::vector<std::string>& argv,
                       const std::vector<std::string>& env);

// Where exec would find the program `name` through PATH (or the system's
// default list when PATH is unset): the first directory holding an
// executable regular file of that name. Nothing when there is none or when
// `name` holds a slash.
std::optional<std::string> FindInPath(const std::string& name);

// Whether `path` is a regular file this process may execute.
bool IsExecutableFile(const std::string& path);

// The socket of the user's own D-Bus session bus, where a login session
// keeps one: "bus" in $XDG_RUNTIME_DIR, or in /run/user/UID when that
// variable is unset or empty. Nothing when no socket is there.
std::optional<std::string> UserSessionBusSocket();

// How a run that RunAndCapture watches ended.
enum class RunEnd {
  kExited,    // the program exited by itself
  kTooQuiet,  // it wrote nothing for the quiet limit, and was ended
  kStopped,   // the stop descriptor became readable, and it was ended
  kTooLong,   // it ran past the time limit, and was ended
};

// What a program that ran left behind.
struct CapturedRun {
  int status = 0;   // its exit status, when it exited by itself
  std::string out;  // everything it wrote to standard output
  std::string err;  // everything it wrote to standard error
  RunEnd end = RunEnd::kExited;
};

// How RunAndCapture runs a program beyond the defaults.
struct CaptureOptions {
  // Given to the program on its standard input, which is otherwise the
  // null device.
  std::string input;
  // Starts the program in a session of its own, without a controlling
  // terminal: a signal typed at the terminal reaches only this process,
  // nothing the program starts can wait for an answer typed there, and
  // everything it starts can be ended with it.
  bool ownSession = false;
  // With ownSession: when the program has written nothing on either stream
  // for this many milliseconds (0: no limit), it and everything in its
  // session are ended (SIGTERM, then SIGKILL a second later) and the run
  // ends as kTooQuiet.
  int quietLimitMs = 0;
  // With ownSession: a descriptor that becomes readable when the run is to
  // stop (a signal queue's); the program is then ended as above and the run
  // ends as kStopped. -1 for none.
  int stopFd = -1;
  // With ownSession: when the program still runs this many milliseconds
  // after it started (0: no limit), it is ended as above and the run ends
  // as kTooLong.
  int timeLimitMs = 0;
};

// Runs `file`, found through PATH, with `argv` (argv[0] included) and the
// environment `env`, collects what it writes to standard output and error,
// and waits for it. Any exit status is a result, and so is an end the
// options asked for; a start failure (as RunAndWait words it) or an end by
// a signal ("signal: killed") is an error. The wait ends with the program,
// not with its pipes, which something it started may hold on to.
Result<CapturedRun> RunAndCapture(const std::string& file,
                                  const std::vector<std::string>& argv,
                                  const std::vector<std::string>& env,
                                  const CaptureOptions& options = {});

}  // namespace vesk::platform
