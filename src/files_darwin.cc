// The parts of files.h that are macOS's own.
#include <cstddef>

#include "files.h"

namespace vesk::platform {

// macOS promotes to large pages on its own; there is nothing to advise.
void AdviseHugePages(void*, size_t) {}

}  // namespace vesk::platform
