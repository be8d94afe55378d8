// The floor of every command that changes the store: read a whole file and
// write it back durably, as the store does (a temporary file beside it,
// flushed, renamed over it, and the directory flushed).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vesk_floor_rewrite FILE\n");
    return 2;
  }
  const std::string path = argv[1];
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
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
  if (done != size) return 1;

  const size_t slash = path.rfind('/');
  const std::string dir =
      slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string temp = path + ".floor-tmp";
  int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return 1;
  for (size_t written = 0; written < size;) {
    ssize_t n = write(out, buffer + written, size - written);
    if (n <= 0) return 1;
    written += static_cast<size_t>(n);
  }
  if (fsync(out) != 0 || close(out) != 0) return 1;
  if (rename(temp.c_str(), path.c_str()) != 0) return 1;
  int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0 || fsync(dirFd) != 0) return 1;
  close(dirFd);
  std::free(buffer);
  return 0;
}
