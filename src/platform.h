// The small layer between the program and the operating system. Everything
// here is POSIX unless its comment says otherwise; what differs between
// systems lives in platform_linux.cc and platform_darwin.cc.
//
// Every descriptor this layer opens is close-on-exec, so nothing leaks into
// the programs the daemon or the command processes start.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace vesk::platform {

// --- Errors -----------------------------------------------------------------

// The system's text for errno `errnum`, in lower case: "permission denied".
std::string ErrnoText(int errnum);

// "op path: text", the form file system errors are reported in, for example
// "open /home/u/.vesk/tasks.json: permission denied".
Error SystemError(std::string_view op, std::string_view path, int errnum);

// --- Environment and paths --------------------------------------------------

// The variable's value, or nothing when it is unset.
std::optional<std::string> GetEnv(const char* name);

// This process's environment, "NAME=value" entries in their order.
std::vector<std::string> Environment();

// Lexical clean-up of a slash-separated path: repeated slashes collapse, "."
// elements go, ".." cancels the element before it, no trailing slash; an
// empty result is ".".
std::string CleanPath(std::string_view path);

// CleanPath(a + "/" + b).
std::string JoinPath(std::string_view a, std::string_view b);

// Records the working directory; the entry calls it first thing, so that
// later changes of directory do not change what relative paths meant.
void RecordInitialWorkingDirectory();

// The working directory recorded at start, or the error met reading it.
Result<std::string> InitialWorkingDirectory();

// --- Files ------------------------------------------------------------------

// Whether stat() says the path does not exist (ENOENT, and only that).
bool IsMissing(const std::string& path);

// A whole file in memory. Large files go into memory advised for huge pages,
// so that reading them does not pay a page fault for every 4 KiB.
class FileBuffer {
 public:
  FileBuffer() = default;
  FileBuffer(FileBuffer&& other) noexcept;
  FileBuffer& operator=(FileBuffer&& other) noexcept;
  FileBuffer(const FileBuffer&) = delete;
  FileBuffer& operator=(const FileBuffer&) = delete;
  ~FileBuffer();

  std::string_view view() const { return {data_, size_}; }

 private:
  friend Result<FileBuffer> ReadWholeFile(const std::string& path,
                                          bool followLinks);
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;  // bytes allocated
  bool mapped_ = false;  // whether the bytes come from mmap() or malloc()
};

// Reads the whole file. Errors read "open PATH: ..." or "read PATH: ...".
// When `followLinks` is false a symbolic link at the path is an error.
Result<FileBuffer> ReadWholeFile(const std::string& path,
                                 bool followLinks = true);

struct ReplaceOptions {
  // Mode of a file that does not exist yet, reduced by the umask. An
  // existing file keeps its own mode.
  mode_t mode = 0644;
  // When false, a symbolic link at the path is an error instead of being
  // followed to its target (for files in shared directories such as /tmp).
  bool followLinks = true;
  // When false, the new content is not flushed to disk before the rename:
  // still atomic for readers, but a power loss may leave the old content.
  bool durable = true;
};

// Replaces the file's content atomically: a temporary file in the same
// directory is written, flushed to disk and renamed over the old one, and the
// directory is flushed. A reader sees the old or the new content, whole; after
// any failure the old file is untouched and no temporary file is left. A path
// that is a symbolic link stays a link and its target is replaced. A file the
// process may not write is refused with "open PATH: permission denied".
Status ReplaceFile(const std::string& path, std::string_view bytes,
                   const ReplaceOptions& options = {});

// Writes all of `bytes` to descriptor `fd`, going on after a partial write
// or an interrupted one; false when a write fails.
bool WriteAll(int fd, std::string_view bytes);

// mkdir -p with `mode` (reduced by the umask). An existing directory is
// success; an existing non-directory fails with "mkdir PATH: not a directory".
Status MakeDirectories(const std::string& path, mode_t mode);

// unlink(); errors read "remove PATH: ...".
Status RemoveFile(const std::string& path);

// The names in a directory, "." and ".." left out.
Result<std::vector<std::string>> ListDirectory(const std::string& path);

// Makes `path` a directory of this user's alone (mode 0700) if it does not
// exist, and accepts an existing one only when it is a real directory (not
// a link) owned by the real user. Errors name the path and the reason.
Status MakePrivateDirectory(const std::string& path);

// An exclusive flock() held until the object is destroyed. flock() locks
// belong to the open file description, so closing some other descriptor of
// the same file (as fcntl() locks would) never drops it.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Whether a lock is held.
  explicit operator bool() const { return fd_ >= 0; }

  // The locked descriptor, for handing the lock on to a child process.
  int fd() const { return fd_; }

 private:
  friend Result<FileLock> LockFile(const std::string& path, bool followLinks);
  friend Result<FileLock> TryLockFile(const std::string& path);
  friend Result<FileLock> LockDirectory(const std::string& path);
  friend FileLock AdoptInheritedLock(const std::string& path, int fd);
  int fd_ = -1;
};

// Opens (creating with mode 0600 if needed) and locks the file, waiting for
// any other holder.
Result<FileLock> LockFile(const std::string& path, bool followLinks);

// Like LockFile, but never waits and never follows a link: the result holds
// no lock (is false) when another open file description holds it.
Result<FileLock> TryLockFile(const std::string& path);

// Locks the directory itself through a read-only descriptor of it, waiting
// for any other holder. No file has to be created for it, so nothing
// planted in the directory can keep the lock from working.
Result<FileLock> LockDirectory(const std::string& path);

// Takes over descriptor `fd`, inherited from the parent, when it is open on
// the regular file at `path` (compared by device and inode) and holds the
// lock on it; it is made close-on-exec. Otherwise the result holds nothing
// and `fd` is left alone.
FileLock AdoptInheritedLock(const std::string& path, int fd);

// From this size on a buffer about to be filled is worth backing with huge
// pages: it then takes one page fault for every 2 MiB instead of one for
// every 4 KiB, which for a large store is most of the time spent filling it.
// Smaller buffers could not fill even one huge page.
inline constexpr size_t kLargeBufferBytes = size_t{2} << 20;

// Advises the kernel to back the whole pages inside [data, data + size) with
// huge pages where the system has them, when `size` is at least
// kLargeBufferBytes; a hint, never an error.
void AdviseHugePages(void* data, size_t size);

// --- Processes --------------------------------------------------------------

// The path of the running program as the system reports it; empty when the
// system cannot tell.
std::string ExecutablePath();

// Makes a child started with `actions` and `flags` (posix_spawn's) inherit
// no descriptor from `lowest` up that the file actions do not set up, also none that
// this process itself inherited without close-on-exec: the daemon must not
// hold on to, say, a pipe its starter's caller waits on. A no-op where the
// system has no means for it.
void CloseOtherDescriptorsInChild(posix_spawn_file_actions_t* actions,
                                  short* flags, int lowest = 3);

// This process's number.
int64_t OwnPid();

// The descriptor number at which SpawnBackground hands a child the one
// descriptor it passes on.
constexpr int kInheritedFd = 3;

// Starts `path` with `argv` (argv[0] included) and `env` without waiting for
// it. Its standard streams are the null device; it inherits no other
// descriptor, except `passFd` (when not -1) as kInheritedFd, and stays in
// this process's group. Returns the child's number. A start failure reads
// "fork/exec PATH: no such file or directory".
Result<int64_t> SpawnBackground(const std::string& path,
                                const std::vector<std::string>& argv,
                                const std::vector<std::string>& env,
                                int passFd = -1);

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

// What a program that ran to its end left behind.
struct CapturedRun {
  int status = 0;    // its exit status
  std::string out;   // everything it wrote to standard output
  std::string err;   // everything it wrote to standard error
};

// Runs `file`, found through PATH, with `argv` (argv[0] included) and the
// environment `env`, its standard input on the null device, collects what it
// writes to standard output and error, and waits for it. Any exit status is
// a result; a start failure (as RunAndWait words it) or an end by a signal
// ("signal: killed") is an error.
Result<CapturedRun> RunAndCapture(const std::string& file,
                                  const std::vector<std::string>& argv,
                                  const std::vector<std::string>& env);

// --- Signals ----------------------------------------------------------------

// One party's subscription to SIGINT and SIGTERM. Every such signal is offered
// to every subscribed queue; a queue holds at most one pending notice and
// drops a signal that finds one waiting. Once the first queue is subscribed
// the two signals no longer end the process by themselves, also after the
// queue is gone.
//
// The signal handler only sets an atomic flag and writes one byte to the
// queue's pipe, so a queue can be waited on with poll() next to a timeout.
class SignalQueue {
 public:
  SignalQueue(const SignalQueue&) = delete;
  SignalQueue& operator=(const SignalQueue&) = delete;
  // Unsubscribes.
  ~SignalQueue();

  // Readable (POLLIN) while a notice is pending.
  int fd() const;

  // Takes the pending notice without blocking: its signal number, or 0 when
  // there is none.
  int TryTake();

  // Blocks until a notice is pending, takes it and returns its signal number.
  int Take();

 private:
  friend Result<std::unique_ptr<SignalQueue>> SubscribeSignals();
  explicit SignalQueue(int slot) : slot_(slot) {}
  int slot_;
};

// Creates a queue subscribed to SIGINT and SIGTERM. Fails only when the
// system refuses a pipe or the handler, or when too many queues exist.
Result<std::unique_ptr<SignalQueue>> SubscribeSignals();

// The lower-case name of a signal: "interrupt" for SIGINT, "terminated" for
// SIGTERM, "killed" for SIGKILL; "signal N" for one without a name here.
std::string SignalName(int signo);

}  // namespace vesk::platform
