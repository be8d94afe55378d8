// The POSIX part of the platform layer: errors, environment and paths.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "ascii.h"
#include "platform.h"

// The process's environment array, which Environment walks entry by entry up to its terminating
// null pointer.
extern char** environ;

namespace vesk::platform {

// --- Errors -----------------------------------------------------------------

std::string ErrnoText(int errnum) {
  std::string text = std::strerror(errnum);
  // Only the case changes, so EACCES's "Permission denied" comes back as "permission denied".
  for (char& c : text) c = AsciiLower(c);
  return text;
}

Error SystemError(std::string_view op, std::string_view path, int errnum) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += ErrnoText(errnum);
  return Error(std::move(text));
}

// --- Environment and paths --------------------------------------------------

std::optional<std::string> GetEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> Environment() {
  std::vector<std::string> env;
  // A null `environ` gives an empty list instead of a dereference.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    env.emplace_back(*entry);
  }
  return env;
}

Result<std::string> HomeDirectory() {
  std::optional<std::string> home = GetEnv("HOME");
  // An empty HOME fails the same way as an unset one, so callers never get "" as a directory.
  if (!home || home->empty()) {
    return Fail(Error::Wrap("unable to find home directory",
                            Error("$HOME is not defined")));
  }
  return std::move(*home);
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::string out;
  if (rooted) out = "/";
  // The length of `out` below which ".." may not back up: past the root of
  // a rooted path, or past leading ".." elements of a relative one.
  size_t floor = out.size();
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(i, end - i);
    i = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // Backs up to the last slash, never below `floor`: for "/a/b/../c" out is "/a/b" and the cut
      // at 2 leaves "/a"; for "/a/.." the slash at 0 lies below floor 1, so out becomes "/".
      if (out.size() > floor) {
        size_t cut = out.rfind('/');
        if (cut == std::string::npos || cut < floor) cut = floor;
        out.resize(cut);
        continue;
      }
      if (rooted) continue;  // ".." at the root stays at the root
      // A relative path with nothing left to cancel keeps the "..", and raising `floor` past it
      // stops later ".." from eating it: "a/../../b" gives "../b".
      if (!out.empty()) out += '/';
      out += "..";
      floor = out.size();
      continue;
    }
    // No separator after a lone root "/" or at the start of a relative path.
    if (!out.empty() && out.back() != '/') out += '/';
    out += element;
  }
  // Everything cancelled, as in "a/..", means the current directory.
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  std::string joined(a);
  joined += '/';
  joined += b;
  return CleanPath(joined);
}

namespace {
// Empty until recorded; then holds the directory or the error, which later calls return unchanged
// even after a chdir.
std::optional<Result<std::string>> initialWorkingDirectory;
}

void RecordInitialWorkingDirectory() {
  std::string buffer(4096, '\0');
  // Doubles the buffer (4096, 8192, ...) for as long as getcwd reports ERANGE; any other errno is
  // stored as the result.
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) {
      initialWorkingDirectory = Fail("getwd: " + ErrnoText(errno));
      return;
    }
    buffer.resize(buffer.size() * 2);
  }
  // getcwd leaves a NUL-terminated path in the larger buffer, so the string is cut back to it.
  buffer.resize(std::strlen(buffer.c_str()));
  initialWorkingDirectory = std::move(buffer);
}

Result<std::string> InitialWorkingDirectory() {
  if (!initialWorkingDirectory) RecordInitialWorkingDirectory();
  return *initialWorkingDirectory;
}

bool ChangeDirectory(const std::string& path) {
  return chdir(path.c_str()) == 0;
}

void ClearFileCreationMask() { umask(0); }

// --- Users and time ---------------------------------------------------------

bool IsTerminal(int fd) { return isatty(fd) == 1; }

Result<std::string> ReadSecretLine(int fd, size_t limit, int stopFd) {
  termios saved;
  // tcgetattr fails on a pipe or file, which then reads as it is and has no settings to restore.
  const bool terminal = tcgetattr(fd, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
    quiet.c_lflag |= ECHONL;
    // TCSAFLUSH also drops input typed but not yet read, so only what follows the prompt counts.
    if (tcsetattr(fd, TCSAFLUSH, &quiet) != 0) {
      return Fail("cannot turn off the terminal's echo: " + ErrnoText(errno));
    }
  }
  std::string line;
  Status read = [&]() -> Status {
    for (;;) {
      pollfd watched[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
      // With no stop descriptor only the first entry is polled.
      if (poll(watched, stopFd >= 0 ? 2 : 1, -1) < 0) {
        if (errno == EINTR) continue;
        return Fail("poll: " + ErrnoText(errno));
      }
      // The stop is checked before reading, so it wins even when input is ready too.
      if (stopFd >= 0 && watched[1].revents != 0) return Fail("interrupted");
      char buffer[256];
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return Fail("read: " + ErrnoText(errno));
      }
      const std::string_view bytes(buffer, static_cast<size_t>(got));
      const size_t end = bytes.find('\n');
      // Bytes after the first line end in this chunk are dropped: "first\nsecond\n" yields
      // "first".
      line.append(bytes.substr(0, end));
      std::fill(buffer, buffer + sizeof buffer, '\0');
      // Checked on what was kept, so with limit 16 a 16-byte line passes and a 17-byte one fails.
      if (line.size() > limit) {
        return Fail("the line is longer than " + std::to_string(limit) +
                    " bytes");
      }
      // A zero-byte read is end of input, so an empty pipe gives an empty line.
      if (got == 0 || end != std::string_view::npos) return {};
    }
  }();
  // Runs after every exit from the loop, so echo is restored on success and failure alike.
  if (terminal) tcsetattr(fd, TCSAFLUSH, &saved);
  if (!read) {
    std::fill(line.begin(), line.end(), '\0');
    return Fail(read.error());
  }
  return line;
}

uint64_t RealUserId() { return static_cast<uint64_t>(getuid()); }

std::optional<std::string> UserName(uint64_t uid) {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::string buffer(4096, '\0');
  // Grows the buffer while getpwuid_r reports ERANGE, stopping once it reaches 1 MiB; any failure
  // leaves `found` null and gives nothing.
  while (getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(),
                    buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) return std::nullopt;
  return std::string(found->pw_name);
}

std::tm LocalTime(std::time_t t) {
  std::tm local = {};
  localtime_r(&t, &local);
  return local;
}

}  // namespace vesk::platform
