// The small layer between the program and the operating system: errors as
// the system words them, the environment, paths, the working directory,
// users and local time. Everything in it is POSIX unless its comment says
// otherwise. Files, processes and signals have headers of their own
// (files.h, process.h, signals.h); what differs between systems lives in
// files_linux.cc, process_linux.cc and their *_darwin.cc.
//
// Every descriptor this layer opens is close-on-exec, so nothing leaks into
// the programs the daemon or the command processes start.
#pragma once

#include <cstdint>
#include <ctime>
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

// The home directory: HOME, taken verbatim; there is no other source (no
// user database, no fallback). Fails with "unable to find home directory:
// $HOME is not defined" when HOME is unset or empty.
Result<std::string> HomeDirectory();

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

// chdir(); false when it fails.
bool ChangeDirectory(const std::string& path);

// Whether descriptor `fd` is open on a terminal.
bool IsTerminal(int fd);

// Reads a line of at most `limit` bytes from descriptor `fd`, a secret
// typed or passed in, and gives it without its line end. On a terminal
// what is typed is not shown, only the line end. It ends at a line end or
// at the end of the input, and fails for a longer line or, with
// "interrupted", when `stopFd` (unless -1) becomes readable first.
Result<std::string> ReadSecretLine(int fd, size_t limit, int stopFd);

// Sets the file-creation mask to 0, so that files and directories get
// exactly the modes asked for.
void ClearFileCreationMask();

// --- Users and time ---------------------------------------------------------

// The real user's number.
uint64_t RealUserId();

// The name of the account with user number `uid`; nothing when no account
// has it.
std::optional<std::string> UserName(uint64_t uid);

// `t` broken down in the local time zone (localtime_r).
std::tm LocalTime(std::time_t t);

}  // namespace vesk::platform
