// The floor of every view: read a whole file into memory and do nothing
// with it. Prints the number of bytes read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vesk_floor_read FILE\n");
    return 2;
  }
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return 1;
  size_t size = static_cast<size_t>(st.st_size);
  char* buffer = static_cast<char*>(std::malloc(size + 1));
  size_t done = 0;
  for (ssize_t n;
       done < size && (n = read(fd, buffer + done, size - done)) > 0;) {
    done += static_cast<size_t>(n);
  }
  close(fd);
  std::printf("%zu\n", done);
  std::free(buffer);
  return done == size ? 0 : 1;
}
