// What one command process holds of the store, from archiving to the end of
// its command: the lock, and the active list read once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "error.h"
#include "files.h"
#include "model/task.h"
#include "store/lock.h"

namespace vesk::store {

// Made once per command by OpenStore; archiving and then the command work on
// its task list, which nobody reads again.
struct Session {
  // The store's exclusive lock (~/.vesk/.lock); false when not taken.
  platform::FileLock lock;
  // Why the store of an existing data directory could not be locked (its
  // lock file is not a private regular file, or cannot be opened). Nothing
  // is written then. Empty when it was locked, and when there is no data
  // directory to lock at all (no HOME, a file in its place): the store's own
  // errors then tell the user what is wrong, as for any other operation.
  std::optional<Error> lockError;
  // The active list, or the error reading it gave.
  Result<model::TaskList> tasks = model::TaskList{};
  // Whether the task file held exactly what writing `tasks` gives, as read.
  bool canonical = false;
  // The task file's text while it is what the file holds, in the writer's
  // form and with tasks; empty otherwise. The writes below take the bytes of
  // the tasks they do not change from it.
  platform::FileBuffer text;
};

// Makes the data directory, takes the store's lock as LockStore does (a
// lock that cannot be taken in an existing data directory is kept as
// `lockError` rather than returned), then reads the active list.
Session OpenStore(const LockWaitNotice& onLongWait);

// Write the active list of `session` back after a change to it, as the
// writer writes the whole list. Each tells what changed since the list was
// read, so that a file whose text is kept is written from it with only the
// changed tasks encoded; otherwise the whole list is encoded.
//
// The task at `index` was changed where it stands.
Status SaveChangedTask(Session& session, size_t index);
// The tasks at `positions` (ascending, where they stood) were taken out.
Status SaveWithout(Session& session, std::span<const int64_t> positions);
// One task was appended.
Status SaveAppended(Session& session);

// The first half of SaveWithout, for a caller that takes the tasks out of
// its list only once another write has gone through: when the file's text
// is kept and some task stays, the new text is written beside the file and
// flushed while the caller goes on, and the kept text is let go of. Nothing
// otherwise; SaveWithout then makes the whole write once the tasks are out.
std::optional<Result<platform::PendingReplacement>>
StartSavingWithout(Session& session, std::span<const int64_t> positions);

}  // namespace vesk::store
