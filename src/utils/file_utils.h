// The task store: the three files in ~/.vesk.
//
//   tasks.json       the active tasks
//   archived.json    the tasks archiving moved out of the active list
//   id_counter.json  the last task number issued
//
// Nothing is kept in memory between calls; each call looks HOME up again and
// reads or writes a whole file. Writes replace files atomically.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "model/task.h"
#include "files.h"

namespace utils {

using vesk::Result;
using vesk::Status;

// The names of the three store files in the data directory.
inline constexpr char kTaskFileName[] = "tasks.json";
inline constexpr char kArchiveFileName[] = "archived.json";
inline constexpr char kCounterFileName[] = "id_counter.json";

// The data directory, $HOME/.vesk, cleaned lexically; the same error as
// the paths below without a home directory.
Result<std::string> DataDirPath();

// Paths of the store files: $HOME/.vesk/NAME, cleaned lexically. They fail
// with "unable to find home directory: $HOME is not defined" when HOME is
// unset or empty.
Result<std::string> getTaskFilePath();
Result<std::string> getArchiveFilePath();

// The counter file's path. Without a home directory it prints "Error: unable
// to find home directory." and ends the process with status 1.
std::string GetIDCounterFilePath();

// Makes ~/.vesk (mode 0755, with any missing parent); existing is success.
Status EnsureTaskDir();

// The active list. A missing file reads as the empty sequence. Makes the data
// directory first.
Result<model::TaskList> ReadTasks();

// The active list, and whether the file already holds exactly what writing
// that list gives (never so for a missing file), for a caller that wants to
// skip a write that would not change the file. Makes the data directory
// first.
struct TaskFile {
  model::TaskList tasks;
  bool canonical = false;
};
Result<TaskFile> ReadTaskFile();

// Replaces the active list. Makes the data directory first.
Status WriteTasks(const model::TaskList& tasks);

// The archive; a missing file or directory reads as the empty sequence.
// Never makes the data directory.
Result<model::TaskList> ReadArchivedTasks();

// Replaces the archive. Never makes the data directory.
Status WriteArchivedTasks(const model::TaskList& tasks);

// The archive as archiving adds to it. A file in the writer's form is kept
// as its bytes, with its count of tasks, and never decoded: adding to it
// then costs what the added tasks cost, not what the archive holds. Any
// other file is decoded, to be written anew in the writer's form.
struct ArchiveFile {
  size_t count = 0;                     // tasks in the archive
  vesk::platform::FileBuffer bytes;     // the file, when in the writer's form
  std::optional<model::TaskList> list;  // the decoded list, otherwise
};

// Reads the archive for adding to it; a missing file or directory reads as
// the empty sequence. Never makes the data directory.
Result<ArchiveFile> ReadArchiveFile();

// Replaces the archive with `archive` and `tasks` after it, written as the
// writer writes the whole list. Never makes the data directory.
Status AppendToArchive(ArchiveFile archive, const model::TaskList& tasks);

// Stores `idCounter` as the last number issued.
Status UpdateTaskIDCounter(int64_t idCounter);

// Position of the first task numbered `id`, or the error "task with ID N not
// found".
Result<int64_t> FindTaskIndexByID(const model::TaskList& tasks, int64_t id);

// What one command process holds of the store, from archiving to the end of
// its command. Made by OpenStore.
struct Store {
  // The store's exclusive lock (~/.vesk/.lock); false when not taken.
  vesk::platform::FileLock lock;
  // Why the store of an existing data directory could not be locked (its
  // lock file is not a private regular file, or cannot be opened). Nothing
  // is written then. Empty when it was locked, and when there is no data directory to
  // lock at all (no HOME, a file in its place): the store's own errors
  // then tell the user what is wrong, as for any other operation.
  std::optional<vesk::Error> lockError;
  // The active list as archiving left it, or the error reading it gave;
  // nothing before archiving ran.
  std::optional<Result<model::TaskList>> tasks;

  // The active list: archiving's, or read now when archiving did not run.
  Result<model::TaskList>& Tasks();
};

// Makes the data directory, takes the store's lock (waiting for any other
// holder, and saying so on standard error after a second) and, once
// locked, removes what killed writes left behind (their temporary files,
// also those beside the target of a store file that is a link). The lock
// is a private regular file in the data directory, ~/.vesk/.lock, which
// nobody else can open; one that is not a regular file of this user is
// refused. Every process that writes the store holds this lock, so no two
// of them ever write at once.
Result<vesk::platform::FileLock> LockStore();

// LockStore for a command process: a lock that cannot be taken in an
// existing data directory is kept as `lockError` rather than returned.
Store OpenStore();

// A move of tasks from the task file to the archive that has begun: written
// before either file changes and removed once both have, so that a run that
// dies in between is finished exactly by the next one.
struct ArchiveIntent {
  int64_t archiveCount = 0;        // tasks in the archive before the move
  int64_t taskCount = 0;           // tasks in the task file before the move
  std::vector<int64_t> positions;  // where the moved tasks stood in it
  model::TaskList tasks;           // the moved tasks, in file order
};

// The intent file, ~/.vesk/archive.intent; nothing when there is none.
Result<std::optional<ArchiveIntent>> ReadArchiveIntent();
Status WriteArchiveIntent(const ArchiveIntent& intent);
Status RemoveArchiveIntent();

}  // namespace utils
