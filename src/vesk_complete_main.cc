// vesk-complete: the task candidates for the shell completion scripts.
//
//   vesk-complete bash|zsh|fish [PREFIX]
//
// Reads ~/.vesk/tasks.json and nothing else: it never archives, never
// starts the reminder daemon and never writes. No task file, or one that
// cannot be read, offers nothing; the exit status is then still 0, since
// a shell has nothing to do with the reason.
#include <string>
#include <string_view>

#include "completion.h"
#include "output.h"
#include "store/paths.h"
#include "store/store.h"

int main(int argc, char** argv) {
  vesk::InitOutput();
  if (argc < 2 || argc > 3) {
    vesk::Err("Usage: vesk-complete bash|zsh|fish [PREFIX]\n");
    return 2;
  }
  const std::string_view name = argv[1];
  vesk::CompletionShell shell;
  if (name == "bash") {
    shell = vesk::CompletionShell::kBash;
  } else if (name == "zsh") {
    shell = vesk::CompletionShell::kZsh;
  } else if (name == "fish") {
    shell = vesk::CompletionShell::kFish;
  } else {
    vesk::Err("vesk-complete: unknown shell " + std::string(name) + "\n");
    return 2;
  }
  const std::string_view prefix = argc == 3 ? argv[2] : "";

  // A FIFO or a device is refused by the reader rather than waited on.
  const vesk::store::Store store = vesk::store::Store::OpenToRead(
      vesk::store::DataDir(), /*makeDirectory=*/false);
  const vesk::Result<model::TaskList>& tasks = store.Tasks();
  if (!tasks) return 0;
  vesk::Out(vesk::CompletionCandidates(*tasks, shell, prefix));
  vesk::FlushOut();
  return 0;
}
