// A recording stand-in for osascript, for tests: appends its arguments to the
// file named by VESK_TEST_OSASCRIPT_LOG and exits with the status given in
// VESK_TEST_OSASCRIPT_STATUS.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (const char* log = std::getenv("VESK_TEST_OSASCRIPT_LOG")) {
    if (std::FILE* f = std::fopen(log, "ae")) {
      for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
      std::fprintf(f, "--\n");
      std::fclose(f);
    }
  }
  const char* status = std::getenv("VESK_TEST_OSASCRIPT_STATUS");
  return status != nullptr ? std::atoi(status) : 0;
}
