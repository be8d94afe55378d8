// A small vesk for the daemon tests: the real daemon code behind an entry
// that knows only two things. With VESK_DAEMON=1 it runs the daemon, with the
// check period taken from VESK_TEST_PERIOD_MS; otherwise it does what a
// command process does about the daemon, making sure one runs and replacing
// one that runs an outdated program.
#include <chrono>
#include <cstdlib>
#include <string>

#include "daemon.h"
#include "output.h"
#include "platform.h"

int main() {
  vesk::InitOutput();
  vesk::platform::RecordInitialWorkingDirectory();
  vesk::InitDaemonPaths();
  std::optional<std::string> mode = vesk::platform::GetEnv("VESK_DAEMON");
  if (mode && *mode == "1") {
    std::optional<std::string> period =
        vesk::platform::GetEnv("VESK_TEST_PERIOD_MS");
    vesk::runDaemon(period
                        ? std::chrono::milliseconds(std::atoll(period->c_str()))
                        : vesk::kCheckPeriod);
    return 0;
  }
  auto daemon = vesk::ensureDaemonRunning();
  vesk::Status status;
  if (!daemon) status = vesk::Fail(daemon.error());
  if (daemon && *daemon) status = vesk::ReplaceOutdatedDaemon(**daemon);
  if (!status) {
    vesk::Err("Error ensuring daemon: " + status.error().Message() + "\n");
  }
  return 0;
}
