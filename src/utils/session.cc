#include "utils/session.h"

#include <string>

#include "platform.h"
#include "utils/file_utils.h"
#include "utils/json.h"

namespace utils {

namespace {

void readTaskFile(Session& session, const std::string& dir) {
  auto file = ReadTaskListFile(vesk::platform::JoinPath(dir, kTaskFileName));
  if (!file) {
    session.tasks = vesk::Fail(file.error());
    return;
  }
  session.tasks = std::move(file->tasks);
  session.canonical = file->canonical;
  session.text = std::move(file->text);
}

// Leaves out of `splice` the old tasks at `positions` (ascending).
void dropAt(vesk::TaskListSplice& splice, std::span<const int64_t> positions) {
  for (int64_t position : positions) {
    splice.KeepUpTo(static_cast<size_t>(position));
    splice.Drop();
  }
}

// Writes the list of `session` from its kept text, spliced by `edit`, or
// whole when no text is kept or no task is left (an empty list has a form
// of its own). Either way the text is let go of: it is no longer what the
// file holds.
template <typename Edit>
vesk::Status save(Session& session, Edit edit) {
  const model::TaskList& tasks = *session.tasks;
  vesk::platform::FileBuffer text = std::move(session.text);
  if (text.view().empty() || tasks.empty()) return WriteTasks(tasks);
  vesk::TaskListSplice splice(text.view());
  TRY(edit(splice, tasks));
  splice.KeepRest();
  return WriteTaskFileText(splice.Pieces());
}

}  // namespace

Session OpenStore(const LockWaitNotice& onLongWait) {
  Session session;
  // Without a data directory nothing can be read or written anyway; reading
  // reports why, as every other operation would.
  auto made = EnsureTaskDir();
  auto dir = DataDirPath();
  if (!made || !dir) {
    session.tasks = vesk::Fail(made ? dir.error() : made.error());
    return session;
  }
  auto lock = LockDataDir(*dir, onLongWait);
  if (lock) {
    session.lock = std::move(*lock);
  } else {
    session.lockError = lock.error();
  }
  readTaskFile(session, *dir);
  return session;
}

vesk::Status SaveChangedTask(Session& session, size_t index) {
  return save(session, [index](vesk::TaskListSplice& splice,
                               const model::TaskList& tasks) {
    splice.KeepUpTo(index);
    splice.Drop();
    return splice.Put(tasks.tasks[index]);
  });
}

vesk::Status SaveWithout(Session& session, std::span<const int64_t> positions) {
  return save(session, [positions](vesk::TaskListSplice& splice,
                                   const model::TaskList&) -> vesk::Status {
    dropAt(splice, positions);
    return {};
  });
}

std::optional<vesk::Result<vesk::platform::PendingReplacement>>
StartSavingWithout(Session& session, std::span<const int64_t> positions) {
  if (session.text.view().empty() || !session.tasks ||
      positions.size() >= session.tasks->size()) {
    return std::nullopt;
  }
  vesk::platform::FileBuffer text = std::move(session.text);
  vesk::TaskListSplice splice(text.view());
  dropAt(splice, positions);
  splice.KeepRest();
  return StartTaskFileText(splice.Pieces());
}

vesk::Status SaveAppended(Session& session) {
  return save(session, [](vesk::TaskListSplice& splice,
                          const model::TaskList& tasks) {
    splice.KeepRest();
    return splice.Put(tasks.tasks.back());
  });
}

}  // namespace utils
