#include "entry.h"

#include <span>
#include <string_view>
#include <vector>

#include "daemon.h"
#include "files.h"
#include "flags.h"
#include "options.h"
#include "output.h"
#include "platform.h"
#include "signals.h"
#include "store/paths.h"
#include "store/store.h"
#include "task_display.h"
#include "task_operations.h"

namespace vesk {

namespace {

// The commands, one for each branch of SelectCommand.
enum class Command {
  kAdd,
  kList,
  kTable,
  kRemove,
  kComplete,
  kUpdatePriority,
  kViewArchived,
  kSummary,
  kInvalid,
};

// The first command, in this order, whose option is given: adding wins over
// listing, listing over removing, and so on.
Command SelectCommand(const Options& options) {
  if (!options.addFlag.empty()) return Command::kAdd;
  if (options.listFlag)
    return options.tableFlag ? Command::kTable : Command::kList;
  if (options.removeFlag >= 0) return Command::kRemove;
  if (options.completeFlag >= 0) return Command::kComplete;
  if (options.updatePriorityFlag >= 0 && options.priorityFlag > 0) {
    return Command::kUpdatePriority;
  }
  if (options.viewArchivedFlag) return Command::kViewArchived;
  if (options.summaryFlag) return Command::kSummary;
  return Command::kInvalid;
}

// Whether the command writes the store; the others only read it.
bool ChangesStore(Command command) {
  return command == Command::kAdd || command == Command::kRemove ||
         command == Command::kComplete || command == Command::kUpdatePriority;
}

void Run(Command command, const Options& options, store::Store& store) {
  switch (command) {
    case Command::kAdd:
      return AddTask(store, options.addFlag, options.priorityFlag);
    case Command::kList:
      return ListTasks(store);
    case Command::kTable:
      return ListTasksInTableView(store);
    case Command::kRemove:
      return RemoveTask(store, options.removeFlag);
    case Command::kComplete:
      return CompleteTask(store, options.completeFlag);
    case Command::kUpdatePriority:
      return UpdateTaskPriority(store, options.updatePriorityFlag,
                                options.priorityFlag);
    case Command::kViewArchived:
      return ViewArchivedTasks(store);
    case Command::kSummary:
      return DisplaySummary(store);
    case Command::kInvalid:
      return Out("Invalid command! Use -a, -l, -t, -r, -c, -u, -v, or -s.\n");
  }
}

}  // namespace

namespace {

// Checks the combination of the changing options; the values are those of
// -a, -r, -c, -u and -p. Accepts it, or says which rule it breaks.
Status validateFlags(const std::string& add, int64_t remove, int64_t complete,
                     int64_t updatePriority, int64_t priority) {
  const bool adding = !add.empty();
  const bool removing = remove >= 0;
  const bool completing = complete >= 0;
  const bool updating = updatePriority >= 0;
  if (adding && (removing || completing || updating)) {
    return Fail(
        "cannot add a task while removing, completing, or updating another "
        "task");
  }
  if (removing && (adding || completing || updating)) {
    return Fail(
        "cannot remove a task while adding, completing, or updating another "
        "task");
  }
  if (completing && (adding || removing || updating)) {
    return Fail(
        "cannot complete a task while adding, removing, or updating another "
        "task");
  }
  if (updating && priority == 0) {
    return Fail("priority must be set when updating task priority");
  }
  return {};
}

}  // namespace

int RunMain(int argc, char** argv) {
  InitOutput();
  platform::RecordInitialWorkingDirectory();
  InitDaemonPaths();

  if (platform::GetEnv("VESK_DAEMON") == "1") {
    runDaemon();
    FlushOut();
    return 0;
  }

  // Failures in writing standard output are ignored; a listing piped into a
  // program that stops reading early must not end the process with SIGPIPE.
  platform::IgnoreBrokenPipe();

  // The store's lock is held from the archiving to the end of a command
  // that changes the store, so that concurrent invocations take turns with
  // it. A store whose lock cannot be used is not written at all: archiving
  // is skipped, and a command that would change the store is refused below.
  // Without a home directory there is no store to guard, and the commands
  // report that themselves.
  store::Store store =
      store::Store::Open(store::DataDir(), store::SayWaitingForStore);
  if (!store.Refusal()) archiveOldTasks(store);

  Options options;
  FlagSet flags(argc > 0 ? argv[0] : "");
  RegisterOptions(flags, options);
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  auto parsed = flags.Parse(args);
  if (!parsed) {
    Err(parsed.error().Message() + "\n" + flags.Usage());
    return 2;
  }
  if (*parsed == ParseOutcome::kHelpRequested) {
    Err(flags.Usage());
    return 0;
  }

  Result<std::optional<OutdatedDaemon>> daemon = ensureDaemonRunning();
  if (!daemon) {
    Err("Error ensuring daemon: " + daemon.error().Message() + "\n");
    return 0;
  }

  if (auto valid = validateFlags(
          options.addFlag, options.removeFlag, options.completeFlag,
          options.updatePriorityFlag, options.priorityFlag);
      !valid) {
    Err("Error: " + valid.error().Message() + "\n" + flags.Usage());
    return 0;
  }

  // The views only read, and the store replaces its files by rename, so a
  // view reads a whole version of each file without the lock. Letting go
  // before it prints keeps a slow reader of its output (a pager) from
  // holding up every other invocation.
  const Command command = SelectCommand(options);
  if (ChangesStore(command) && store.Refusal()) {
    Err("Error: cannot lock the task store: " + store.Refusal()->Message() +
        "\n");
    return 1;
  }
  if (!ChangesStore(command)) store.Release();

  Run(command, options, store);
  FlushOut();

  // A daemon that runs an upgraded program's old code is replaced once the
  // command is done: that waits for the old one to go, and nobody waits on
  // this command's store lock meanwhile.
  if (*daemon) {
    store.Release();
    if (Status replaced = ReplaceOutdatedDaemon(**daemon); !replaced) {
      Err("Error ensuring daemon: " + replaced.error().Message() + "\n");
    }
  }
  return 0;
}

}  // namespace vesk
