// The task store: the files in one data directory (see paths.h), and the
// rules that keep them right. Each program opens it once, from the
// directory its entry resolves from HOME, and works through it alone.
//
// A process that changes the store holds the store's lock (lock.h) from
// opening it to its last change. Each change is one operation that changes
// the active list and the files together, so that the two never differ,
// and every file is replaced atomically. A move to the archive is recorded
// before either file changes, so that one a process did not finish is
// finished by the next one to open the store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "error.h"
#include "files.h"
#include "model/task.h"
#include "store/json.h"
#include "store/lock.h"
#include "store/paths.h"
#include "store/task_file.h"

namespace vesk::store {

// A change that was made: every reader sees it from now on.
struct Made {
  // When a flush that makes it last failed, why: the change is made, but a
  // crash may still undo it.
  std::optional<Error> notDurable;
};

// A task added by Append.
struct Added : Made {
  model::Task task;
};

// A move to the archive that was finished.
struct Archived : Made {
  size_t count = 0;  // the tasks it moved
};

// Why a change failed, and how far it got.
struct ChangeError {
  enum class Step {
    kNumber,   // Append issued no number; nothing changed
    kArchive,  // the archive could not be read or written; nothing moved
    kWrite,    // the task file could not be written; it is as it was
  };
  Step step = Step::kWrite;
  Error error;
};

// What a change gives: what it made, or why it failed.
template <typename T>
class [[nodiscard]] Changed : public std::expected<T, ChangeError> {
 public:
  using std::expected<T, ChangeError>::expected;
};

class Store {
 public:
  // Opens the store in `dir` (DataDir(), or the error that gave) for a
  // command that may change it: makes the directory, takes the store's lock
  // (waiting for another holder, and calling `onLongWait` after a second)
  // and reads the active list. A lock file that cannot be used leaves the
  // store unchangeable, and Refusal() tells why. In a directory where this
  // user can write nothing, no lock is taken, and each change fails as the
  // write of its file would: "open FILE: permission denied".
  static Store Open(const Result<std::string>& dir,
                    const LockWaitNotice& onLongWait);

  // Opens the store in `dir` for a program that only reads its active list:
  // no lock, and nothing written. `makeDirectory` makes the directory
  // first, as every reading of the active list does but the shell
  // completion's.
  static Store OpenToRead(const Result<std::string>& dir, bool makeDirectory);

  // Opens the store in the directory `dir` for a process that works on
  // whole copies of it (a sync): makes the directory and takes the lock as
  // Open does, and reads nothing. Fails when the lock cannot be taken.
  static Result<Store> OpenLocked(const std::string& dir,
                                  const LockWaitNotice& onLongWait);

  Store(Store&&) noexcept;
  Store& operator=(Store&&) noexcept;
  ~Store();

  // The active list as read and as changed since, or why it could not be
  // read.
  const Result<model::TaskList>& Tasks() const { return tasks_; }

  // Why this process may not change the store (its lock file cannot be
  // used); nothing when it may.
  const std::optional<Error>& Refusal() const { return refusal_; }

  // Lets go of the lock and of what is kept for writing, for a process that
  // only reads from here on.
  void Release();

  // The position of the first task numbered `id`, or the error "task with
  // ID N not found".
  Result<size_t> FindTaskIndexByID(int64_t id) const;

  // The archive; a missing file or directory reads as the empty sequence.
  Result<model::TaskList> ReadArchivedTasks() const;

  // --- Changes ---------------------------------------------------------
  //
  // Each needs the active list as read. A change that fails leaves the list
  // and the files as they were, but for a number that Append issued.

  // Issues the next task number (one more than the counter file holds, or 1
  // without one, recorded there first) and appends a task with it, `name`
  // and `priority`, not done, created now.
  Changed<Added> Append(std::string name, int64_t priority);

  // Puts `task` in place of the task at `index`.
  Changed<Made> Replace(size_t index, model::Task task);

  // Takes the task at `index` out of the list.
  Changed<Made> Remove(size_t index);

  // Writes the list back when the task file does not hold exactly what
  // writing it gives; a list of no tasks is written as the null list.
  Changed<Made> WriteBack();

  // Moves the tasks at `positions` (ascending) from the list to the end of
  // the archive, in their order. When the archive cannot be read or written
  // nothing moves (kArchive). When the task file cannot be written after the
  // archive took them (kWrite), the tasks are in both files and the move
  // stays recorded: the next process to open the store finishes it.
  Changed<Archived> MoveToArchive(std::span<const size_t> positions);

  // Finishes a move to the archive that a process recorded and did not
  // finish, whatever happened to either file since; the count is 0 when
  // there was none.
  Changed<Archived> FinishInterruptedMove();

 private:
  Store() = default;

  // Reads the active list, and keeps the file's text when it can serve the
  // writes.
  void ReadTasks();
  // The paths of the store's files.
  std::string PathOf(const char* name) const;
  std::string getTaskFilePath() const { return PathOf(kTaskFileName); }
  std::string getArchiveFilePath() const { return PathOf(kArchiveFileName); }
  std::string GetIDCounterFilePath() const { return PathOf(kCounterFileName); }
  // Whether this process may write the store file `name`: the error its
  // write would give when it may not.
  Status CheckWritable(const char* name) const;
  // Replaces the store file `name`, whatever this process may write.
  Result<platform::Replaced> Replace(const char* name,
                                     std::span<const std::string_view> pieces);
  // Writes the list: from the kept text, with `edit` walking its old tasks
  // and putting new ones, when there is a text and the list holds tasks;
  // otherwise whole. The text is let go of either way: it is no longer
  // what the file holds.
  using Edit = std::function<Status(TaskListSplice&)>;
  Result<platform::Replaced> WriteTasks(const Edit& edit);
  // Replaces the archive with `archive` and `added` after it.
  Result<platform::Replaced> WriteArchivedTasks(ArchiveFile archive,
                                                const model::TaskList& added);
  // Records `idCounter` as the last number issued.
  Result<platform::Replaced> UpdateTaskIDCounter(int64_t idCounter);
  // The counter's next number, recorded in the counter file; `notDurable`
  // tells whether that record may not survive a crash.
  Result<int64_t> getNextTaskID(std::optional<Error>& notDurable);

  std::string dir_;
  platform::FileLock lock_;
  std::optional<Error> refusal_;
  // The errno that keeps this user from writing in the directory at all
  // (EACCES, EROFS); 0 when nothing does.
  int readOnly_ = 0;
  Result<model::TaskList> tasks_ = model::TaskList{};
  // Whether tasks_ was read: a store opened for whole copies reads it only
  // to finish a move.
  bool listRead_ = false;
  // Whether the task file holds exactly what writing tasks_ gives.
  bool canonical_ = false;
  // The task file's text while it is what the file holds, in the writer's
  // form and with tasks; empty otherwise. Writes take the bytes of the
  // tasks they do not change from it.
  platform::FileBuffer text_;
};

}  // namespace vesk::store
