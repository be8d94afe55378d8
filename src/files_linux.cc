// The parts of files.h that are Linux's own.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#ifdef __GLIBC__
#include <malloc.h>
#endif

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
  if (end > start)
    madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

#ifdef __GLIBC__

namespace {

// glibc's own settings, which the reservation puts back: the heap keeps
// 128 KiB spare when it grows or shrinks, and blocks from 128 KiB on get
// mappings of their own.
constexpr size_t kDefaultTopPad = size_t{128} << 10;
constexpr size_t kDefaultMmapThreshold = size_t{128} << 10;
// The largest threshold glibc accepts on a 64-bit machine.
constexpr size_t kMaxMmapThreshold = size_t{32} << 20;

}  // namespace

HugePageHeap::HugePageHeap(size_t bytes) {
  if (bytes < kLargeBufferBytes) return;
  static const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (gettid() != getpid()) {
    // Another thread allocates from a heap of its own, which grows by the
    // size asked for, a page at a time with a system call each, and which
    // M_TOP_PAD and the main heap's free space say nothing about. Asking
    // once for a block of the size to come (the threshold moved so that it
    // comes from that heap, not a mapping of its own) grows it at once;
    // once freed, the heap keeps the room, and blocks carved from it later
    // need no call. Advised before it is freed, it can be backed by huge
    // pages.
    const size_t size = std::min(bytes, kMaxMmapThreshold - kPage);
    if (mallopt(M_MMAP_THRESHOLD, static_cast<int>(size + kPage)) == 0) return;
    thresholdMoved_ = true;
    void* block = std::malloc(size);
    asm volatile("" : : "r"(block) : "memory");
    AdviseHugePages(block, size);
    std::free(block);
    return;
  }
  // keepcost is the free space at the end of the heap, where new small
  // blocks come from once the free lists are empty; fordblks is all the
  // free space, that end included.
  const struct mallinfo2 info = mallinfo2();
  if (info.keepcost >= bytes) return;
  // A block larger than all the free space makes malloc grow the heap at
  // once, and with the pad by `bytes` more; the pad also keeps the heap
  // from handing that space back while the reservation lives. The block
  // must come from the heap, not from a mapping of its own.
  const size_t probe = info.fordblks + kPage;
  if (probe >= kMaxMmapThreshold) return;
  if (mallopt(M_TOP_PAD, static_cast<int>(std::min(bytes, size_t{INT_MAX}))) ==
      0)
    return;
  active_ = true;
  if (probe >= kDefaultMmapThreshold) {
    if (mallopt(M_MMAP_THRESHOLD, static_cast<int>(probe + kPage)) == 0) return;
    thresholdMoved_ = true;
  }
  char* const before = static_cast<char*>(sbrk(0));
  void* block = std::malloc(probe);
  // The block is never used, and a compiler may drop an unused malloc and
  // free; this keeps them.
  asm volatile("" : : "r"(block) : "memory");
  const bool allocated = block != nullptr;
  std::free(block);
  // Freeing the block may trim the heap by about its size; what is left of
  // the growth is advised. It is untouched yet, so every 2 MiB of it can
  // still become one huge page.
  char* const after = static_cast<char*>(sbrk(0));
  if (allocated && before != reinterpret_cast<char*>(-1) && after > before) {
    AdviseHugePages(before, static_cast<size_t>(after - before));
  }
}

HugePageHeap::~HugePageHeap() {
  if (thresholdMoved_)
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kDefaultMmapThreshold));
  if (active_) mallopt(M_TOP_PAD, static_cast<int>(kDefaultTopPad));
}

#else

HugePageHeap::HugePageHeap(size_t) {}
HugePageHeap::~HugePageHeap() {
  (void)active_;
  (void)thresholdMoved_;
}

#endif

}  // namespace vesk::platform
