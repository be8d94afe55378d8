// The parts of files.h that are macOS's own.
#include <cstddef>

#include "files.h"

namespace vesk::platform {

// macOS promotes to large pages on its own; there is nothing to advise.
void AdviseHugePages(void*, size_t) {}

// Nor is there anything to arrange in the heap.
HugePageHeap::HugePageHeap(size_t) {}
HugePageHeap::~HugePageHeap() {
  (void)active_;
  (void)thresholdMoved_;
}

}  // namespace vesk::platform
