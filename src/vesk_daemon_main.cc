// vesk-daemon stop: stops the reminder daemon, found through the lock it
// holds for its whole life and never through a number read from a file, so
// that it stops the daemon and nothing else. Installed beside the
// notification stand-in, out of PATH.
#include <chrono>
#include <string>
#include <string_view>

#include "daemon.h"
#include "output.h"
#include "platform.h"

namespace {

constexpr char kUsage[] =
    "Usage: vesk-daemon stop\n"
    "Stops the running vesk reminder daemon, the process that holds the "
    "daemon lock.\n";

// How long the daemon is given to go; it goes at once on SIGTERM unless it
// is stopped or stuck.
constexpr auto kPatience = std::chrono::seconds(10);

int Stop() {
  vesk::Result<int64_t> stopped = vesk::StopDaemon(kPatience);
  if (!stopped) {
    vesk::Err("vesk-daemon: " + stopped.error().Message() + "\n");
    return 1;
  }
  if (*stopped == 0) {
    vesk::Out("No daemon is running\n");
  } else {
    vesk::Out("Stopped the daemon, process " + std::to_string(*stopped) + "\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  vesk::InitOutput();
  vesk::platform::RecordInitialWorkingDirectory();
  vesk::InitDaemonPaths();
  int status = 2;
  const std::string_view arg = argc == 2 ? argv[1] : "";
  if (arg == "stop") {
    status = Stop();
  } else if (arg == "-h" || arg == "--help") {
    vesk::Out(kUsage);
    status = 0;
  } else {
    vesk::Err(kUsage);
  }
  vesk::FlushOut();
  return status;
}
