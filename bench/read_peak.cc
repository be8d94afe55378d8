// Reads a task file whole, decodes it and prints the number of tasks, so
// that `/usr/bin/time -v` can measure the peak memory of a read.
//
//   vesk_read_peak FILE             read FILE and print its task count
//   vesk_read_peak --write FILE N   write a made-up list of N tasks to FILE
//   vesk_read_peak --write-pending FILE N
//                                   the same with no task done, so that the
//                                   archiving of a command moves none of them
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "files.h"
#include "store/json.h"
#include "task_gen.h"

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "vesk_read_peak: %s\n", message.c_str());
  return 1;
}

int WriteList(const char* path, int64_t count, bool pending) {
  model::TaskList list = vesk::bench::MakeTaskList(count);
  if (pending) {
    for (model::Task& task : list.tasks) task.Done = false;
  }
  std::string text;
  if (!vesk::store::EncodeTaskList(list, text)) return Fail("encode failed");
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return Fail(std::string("open ") + path + ": " + std::strerror(errno));
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return Fail(std::string("write ") + path + ": " + std::strerror(errno));
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  std::printf("%lld tasks, %zu bytes\n", static_cast<long long>(count),
              text.size());
  return 0;
}

// Reads the file the way the store does, so that the figure is the program's.
int ReadList(const char* path) {
  auto bytes = vesk::platform::ReadWholeFile(path);
  if (!bytes) return Fail(bytes.error().Message());
  vesk::Result<model::TaskList> list =
      vesk::store::DecodeTaskList(bytes->View());
  if (!list) return Fail(list.error().Message());
  std::printf("%zu tasks\n", list->size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && (std::strcmp(argv[1], "--write") == 0 ||
                    std::strcmp(argv[1], "--write-pending") == 0)) {
    return WriteList(argv[2], std::strtoll(argv[3], nullptr, 10),
                     std::strcmp(argv[1], "--write-pending") == 0);
  }
  if (argc == 2) return ReadList(argv[1]);
  std::fprintf(
      stderr,
      "usage: vesk_read_peak FILE | vesk_read_peak --write[-pending] FILE N\n");
  return 2;
}
