#include "store/session.h"

#include <string>

#include "platform.h"
#include "store/file_utils.h"
#include "store/json.h"

namespace vesk::store {

namespace {

void readTaskFile(Session& session, const std::string& dir) {
  auto file = ReadTaskListFile(platform::JoinPath(dir, kTaskFileName));
  if (!file) {
    session.tasks = Fail(file.error());
    return;
  }
  session.tasks = std::move(file->tasks);
  session.canonical = file->canonical;
  session.text = std::move(file->text);
}

// Leaves out of `splice` the old tasks at `positions` (ascending).
void dropAt(TaskListSplice& splice, std::span<const int64_t> positions) {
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
Status save(Session& session, Edit edit) {
  const model::TaskList& tasks = *session.tasks;
  platform::FileBuffer text = std::move(session.text);
  if (text.view().empty() || tasks.empty()) return WriteTasks(tasks);
  TaskListSplice splice(text.view());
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
    session.tasks = Fail(made ? dir.error() : made.error());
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

Status SaveChangedTask(Session& session, size_t index) {
  return save(session, [index](TaskListSplice& splice,
                               const model::TaskList& tasks) {
    splice.KeepUpTo(index);
    splice.Drop();
    return splice.Put(tasks.tasks[index]);
  });
}

Status SaveWithout(Session& session, std::span<const int64_t> positions) {
  return save(session, [positions](TaskListSplice& splice,
                                   const model::TaskList&) -> Status {
    dropAt(splice, positions);
    return {};
  });
}

std::optional<Result<platform::PendingReplacement>>
StartSavingWithout(Session& session, std::span<const int64_t> positions) {
  if (session.text.view().empty() || !session.tasks ||
      positions.size() >= session.tasks->size()) {
    return std::nullopt;
  }
  platform::FileBuffer text = std::move(session.text);
  TaskListSplice splice(text.view());
  dropAt(splice, positions);
  splice.KeepRest();
  return StartTaskFileText(splice.Pieces());
}

Status SaveAppended(Session& session) {
  return save(session, [](TaskListSplice& splice,
                          const model::TaskList& tasks) {
    splice.KeepRest();
    return splice.Put(tasks.tasks.back());
  });
}

}  // namespace vesk::store
