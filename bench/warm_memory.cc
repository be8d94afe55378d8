// Writes to MIB mebibytes of fresh memory and gives it back, so that the
// next program's fresh memory is memory the machine already backs.
//
// A virtual machine that reports free memory to its host (Linux's free page
// reporting, two seconds after memory is freed) gets that memory back only
// through a fault in the host at its next first touch. Whether a timed run
// finds its memory reported then depends on how long ago the run before it
// ended, and the cost of first touches, which most of every command here
// is, swings by a factor of two from run to run. Run just before each timed
// run, this puts every run, floors and commands alike, in the state a
// physical machine is always in.
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vesk_warm_memory MIB\n");
    return 2;
  }
  const size_t bytes = std::strtoull(argv[1], nullptr, 10) << 20;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return 1;
#ifdef MADV_HUGEPAGE
  madvise(p, bytes, MADV_HUGEPAGE);
#endif
  for (size_t i = 0; i < bytes; i += 4096)
    static_cast<volatile char*>(p)[i] = 1;
  munmap(p, bytes);
  return 0;
}
