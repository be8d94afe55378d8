// The parts of process.h that are Linux's own.
#include <unistd.h>

#include <climits>
#include <optional>
#include <string_view>

#include "process.h"

namespace vesk::platform {

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return "";
  return std::string(buffer, static_cast<size_t>(n));
}

// /proc/self/exe leads to the running file even after it was replaced or
// removed, when its name there ends in " (deleted)": the path is then where
// it stood.
std::optional<ProgramFile> RunningProgram() {
  std::string path = ExecutablePath();
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  std::optional<ProgramFile> running = ProgramFileAt("/proc/self/exe");
  if (running) running->path = path;
  return running;
}

void CloseOtherDescriptorsInChild(posix_spawn_file_actions_t* actions,
                                  short* flags, int lowest) {
  (void)flags;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(actions, lowest);
#else
  (void)actions;
  (void)lowest;
#endif
}

}  // namespace vesk::platform
