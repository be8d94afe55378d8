// The parts of process.h that are Linux's own.
#include <unistd.h>

#include <climits>
#include <optional>
#include <string_view>

#include "process.h"

namespace vesk::platform {

// /proc/self/exe names the running file; once an upgrade has replaced or
// removed it, the name there ends in " (deleted)", and the path is where it
// stood.
std::string ExecutablePath() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return "";
  std::string path(buffer, static_cast<size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

// /proc/self/exe leads to the running file even after it was replaced or
// removed.
std::optional<ProgramFile> RunningProgram() {
  std::optional<ProgramFile> running = ProgramFileAt("/proc/self/exe");
  if (running) running->path = ExecutablePath();
  return running;
}

void CloseOtherDescriptorsInChild(posix_spawn_file_actions_t* actions,
                                  short* flags) {
  (void)flags;
#if defined(__GLIBC__) && \
    (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(actions, 3);
#else
  (void)actions;
#endif
}

}  // namespace vesk::platform
