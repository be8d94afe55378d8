// The parts of files.h that are Linux's own.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "files.h"

namespace vesk::platform {

void AdviseHugePages(void* data, size_t size) {
#ifdef MADV_HUGEPAGE
  if (size < kLargeBufferBytes) return;
  // madvise takes whole pages only.
  static const uintptr_t kPage = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto address = reinterpret_cast<uintptr_t>(data);
  const uintptr_t start = (address + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = (address + size) & ~(kPage - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace vesk::platform
