// The parts of process.h that are macOS's own.
#include <mach-o/dyld.h>

#include <cstdint>
#include <string>

#include "process.h"

namespace vesk::platform {

// The path by which the kernel started this process, not normalised and with
// no symbolic link followed.
std::string ExecutablePath() {
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) return "";
  path.resize(path.find('\0') == std::string::npos ? path.size()
                                                   : path.find('\0'));
  return path;
}

// macOS cannot show the running file itself; the one at its path when it
// started comes closest.
std::optional<ProgramFile> RunningProgram() {
  return ProgramFileAt(ExecutablePath());
}

// With this flag only the descriptors that the file actions name survive
// the start of the child.
void CloseOtherDescriptorsInChild(posix_spawn_file_actions_t* actions,
                                  short* flags) {
  (void)actions;
  *flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
}

}  // namespace vesk::platform
