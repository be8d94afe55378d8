// vesk-sync: shares the task store between machines through git.
#include <signal.h>

#include <string>
#include <string_view>
#include <vector>

#include "merge.h"
#include "output.h"
#include "platform.h"
#include "signals.h"
#include "sync.h"
#include "sync_sealed.h"

namespace {

// The first line of -h and all of --version; VESK_VERSION is the project's
// version, given by the build.
constexpr char kVersionLine[] = "vesk-sync " VESK_VERSION "\n";

constexpr char kUsage[] =
    "Usage:\n"
    "  vesk-sync                         commit, fetch, merge and push the "
    "task store\n"
    "  vesk-sync init REMOTE             share ~/.vesk through the git "
    "repository REMOTE\n"
    "  vesk-sync init --encrypt REMOTE   the same, with REMOTE holding only "
    "ciphertext\n"
    "  vesk-sync key show                print the recovery phrase of the "
    "sync key\n"
    "  vesk-sync status                  show what waits to be sent, the "
    "last sync,\n"
    "                                    failures and lines not seen yet\n"
    "  vesk-sync merge BASE OURS THEIRS  merge three store directories into "
    "OURS\n"
    "  vesk-sync -h                      show the version and this help\n"
    "  vesk-sync --version               show the version\n";

int Failed(const vesk::Error& error) {
  vesk::Err("vesk-sync: " + error.Message() + "\n");
  return 1;
}

int Done(const vesk::Status& status) {
  if (!status) return Failed(status.error());
  return 0;
}

int Run(const std::vector<std::string_view>& args) {
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    vesk::Out(std::string(kVersionLine) + kUsage);
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    vesk::Out(kVersionLine);
    return 0;
  }
  if (!args.empty() && args[0] == "merge" && args.size() == 4) {
    auto merged = vesk::MergeDirectories(
        std::string(args[1]), std::string(args[2]), std::string(args[3]));
    if (!merged) return Failed(merged.error());
    vesk::Out(vesk::DescribeMerge(*merged, "OURS", "THEIRS"));
    return 0;
  }
  const bool sync = args.empty();
  // The remote is the one argument of init that is not --encrypt.
  const bool encrypt = !sync && args[0] == "init" && args.size() == 3 &&
                       (args[1] == "--encrypt") != (args[2] == "--encrypt");
  const bool init = !sync && args[0] == "init" &&
                    (args.size() == 2 ? args[1] != "--encrypt" : encrypt);
  const std::string_view remote = !init ? ""
                                  : args.size() == 2 || args[2] == "--encrypt"
                                      ? args[1]
                                      : args[2];
  const bool status = !sync && args[0] == "status" && args.size() == 1;
  const bool showKey =
      !sync && args.size() == 2 && args[0] == "key" && args[1] == "show";
  if (!sync && !init && !status && !showKey) {
    vesk::Err(kUsage);
    return 2;
  }
  if (showKey) return Done(vesk::ShowSyncKey());
  // A Ctrl-C, or the service manager's SIGTERM, stops the step that talks
  // to the remote, which is then ended with everything it started; a
  // signal that comes while the store is being written waits for that.
  auto signals = vesk::platform::SubscribeSignals();
  vesk::SyncOptions options{
      .onTerminal = vesk::platform::IsTerminal(1),
      .stopFd = signals ? (*signals)->Fd() : -1,
  };
  if (status) return Done(vesk::SyncStatus(options));
  if (init) return Done(vesk::InitSync(std::string(remote), encrypt, options));
  return Done(vesk::Sync(options));
}

}  // namespace

int main(int argc, char** argv) {
  // A closed output pipe shows as a failed write, not as a killed process
  // that may have left git half-way.
  signal(SIGPIPE, SIG_IGN);
  vesk::InitOutput();
  std::vector<std::string_view> args(argv + 1, argv + argc);
  int status = Run(args);
  vesk::FlushOut();
  return status;
}
