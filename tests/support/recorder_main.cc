// A stand-in for a program the daemon starts (osascript, notify-send) that
// records how it was called. Each call appends one record to the file named
// by VESK_RECORD_FILE: every argument after the program name followed by a
// NUL byte, then a line end. When VESK_RECORD_ENV names a variable, one more
// field follows the arguments: "NAME=value", or "NAME" alone when it is
// unset. It writes VESK_RECORD_STDERR, when set, on its standard error and
// exits with the status in VESK_RECORD_EXIT (0 when unset).
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  std::string record;
  for (int i = 1; i < argc; ++i) {
    record += argv[i];
    record += '\0';
  }
  if (const char* name = std::getenv("VESK_RECORD_ENV")) {
    record += name;
    if (const char* value = std::getenv(name)) {
      record += '=';
      record += value;
    }
    record += '\0';
  }
  record += '\n';
  const char* path = std::getenv("VESK_RECORD_FILE");
  if (path != nullptr) {
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return 125;
    // One write, so that records of concurrent calls never interleave.
    if (write(fd, record.data(), record.size()) !=
        static_cast<ssize_t>(record.size())) {
      return 125;
    }
    close(fd);
  }
  if (const char* message = std::getenv("VESK_RECORD_STDERR")) {
    std::string text = message;
    if (write(2, text.data(), text.size()) < 0) return 125;
  }
  const char* status = std::getenv("VESK_RECORD_EXIT");
  return status != nullptr ? std::atoi(status) : 0;
}
