// vesk-sync: shares the task store between machines through git.
#include <signal.h>

#include <string>
#include <string_view>
#include <vector>

#include "merge.h"
#include "output.h"
#include "sync.h"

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
    "  vesk-sync status                  show whether changes wait to be "
    "sent\n"
    "  vesk-sync merge BASE OURS THEIRS  merge three store directories into "
    "OURS\n"
    "  vesk-sync -h                      show the version and this help\n"
    "  vesk-sync --version               show the version\n";

int Failed(const vesk::Error& error) {
  vesk::Err("vesk-sync: " + error.message() + "\n");
  return 1;
}

int Report(const vesk::Result<vesk::SyncOutcome>& outcome) {
  if (!outcome) return Failed(outcome.error());
  if (outcome->failure) {
    // What was merged here is told even though it could not be sent.
    if (outcome->received != 0 || !outcome->renumbered.empty() ||
        !outcome->overridden.empty()) {
      vesk::Out(vesk::DescribeOutcome(*outcome));
    }
    return Failed(*outcome->failure);
  }
  vesk::Out(vesk::DescribeOutcome(*outcome));
  return 0;
}

int Run(const std::vector<std::string_view>& args) {
  if (args.empty()) return Report(vesk::Sync());
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    vesk::Out(std::string(kVersionLine) + kUsage);
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    vesk::Out(kVersionLine);
    return 0;
  }
  if (args[0] == "init" && args.size() == 2) {
    return Report(vesk::InitSync(std::string(args[1])));
  }
  if (args[0] == "status" && args.size() == 1) {
    auto status = vesk::SyncStatus();
    if (!status) return Failed(status.error());
    vesk::Out(*status);
    return 0;
  }
  if (args[0] == "merge" && args.size() == 4) {
    auto merged = vesk::MergeDirectories(
        std::string(args[1]), std::string(args[2]), std::string(args[3]));
    if (!merged) return Failed(merged.error());
    vesk::Out(vesk::DescribeMerge(*merged, "OURS", "THEIRS"));
    return 0;
  }
  vesk::Err(kUsage);
  return 2;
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
