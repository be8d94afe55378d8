// vesk-remind: shows one task's reminder at once, exactly as the daemon
// would at its next hourly check, so that a set-up can be tried without
// waiting an hour. Installed beside the notification stand-in, out of PATH.
#include <string>
#include <string_view>

#include "flags.h"
#include "notification.h"
#include "output.h"
#include "store/paths.h"
#include "store/store.h"

namespace {

constexpr char kUsage[] =
    "Usage: vesk-remind ID\n"
    "Shows the reminder for task ID now, as the daemon shows it for an "
    "overdue task.\n";

int Remind(std::string_view number) {
  // A task number reads as vesk's own options read one.
  vesk::Result<int64_t> id = vesk::ParseInt64(number);
  if (!id) {
    vesk::Err(kUsage);
    return 2;
  }
  // Reads the task file the way the daemon's check does: no archiving and
  // no daemon, so trying a reminder leaves the store as it was.
  const vesk::store::Store store = vesk::store::Store::OpenToRead(
      vesk::store::DataDir(), /*makeDirectory=*/true);
  const vesk::Result<model::TaskList>& tasks = store.Tasks();
  if (!tasks) {
    vesk::Err(vesk::ErrorLine("Error reading tasks:", tasks.error()));
    return 1;
  }
  vesk::Result<size_t> index = store.FindTaskIndexByID(*id);
  if (!index) {
    vesk::Err(index.error().Message() + "\n");
    return 1;
  }
  vesk::Status shown = vesk::ShowNotification(tasks->tasks[*index]);
  if (!shown) {
    vesk::Err(vesk::ErrorLine("Failed to send notification on macOS:",
                              shown.error()));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  vesk::InitOutput();
  int status = 2;
  if (argc == 2 && (std::string_view(argv[1]) == "-h" ||
                    std::string_view(argv[1]) == "--help")) {
    vesk::Out(kUsage);
    status = 0;
  } else if (argc == 2) {
    status = Remind(argv[1]);
  } else {
    vesk::Err(kUsage);
  }
  vesk::FlushOut();
  return status;
}
