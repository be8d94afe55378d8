/*
 * Opens a data directory in one of three ways: locked and read, read only, or locked for whole
 * copies. It keeps the active list in memory, along with the task file's text when that text can
 * serve writes. Every change edits tasks_ first and then writes it through WriteTasks, which
 * either splices the kept text around the changed tasks or encodes the whole list. The file is
 * then replaced atomically. When a write fails, the edit is undone so the list matches the file
 * again. Each write first passes CheckWritable, which turns a refused lock or a read-only
 * directory into the error that write gives.
 */
#include "store/store.h"

#include <cerrno>
#include <string>
#include <utility>

#include "platform.h"
#include "store/paths.h"
#include "store/task_file.h"
#include "timestamp.h"

namespace vesk::store {

namespace {

// Tags an error with the step where the change stopped, as Changed<T> of any result type.
template <typename T>
Changed<T> FailAt(ChangeError::Step step, Error error) {
  return std::unexpected(ChangeError{step, std::move(error)});
}

// What a replacement that went through made.
Made MadeBy(const platform::Replaced& replaced) {
  // Carries the flush failure of the replacement, if any, so the caller learns the change may not
  // survive a crash.
  return Made{replaced.unflushed};
}

}  // namespace

Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
Store::~Store() = default;

Store Store::Open(const Result<std::string>& dir,
                  const LockWaitNotice& onLongWait) {
  Store store;
  // Without a data directory nothing can be read or written; reading
  // reports why, as every other operation would.
  if (!dir) {
    // tasks_ holds the error, so Tasks() reports it, and ReadArchivedTasks returns it too because
    // dir_ stays empty.
    store.tasks_ = Fail(dir.error());
    return store;
  }
  store.dir_ = *dir;
  if (Status made = EnsureTaskDir(*dir); !made) {
    store.tasks_ = Fail(made.error());
    return store;
  }
  // Where this user can write nothing at all (another user's store, a file
  // system mounted read-only), no change of this process can go through,
  // so none can be lost: it takes no lock, and each change fails as its
  // write would.
  const int denial = platform::WriteDenial(*dir);
  // Only these two errnos count as unwritable; any other result, 0 included, goes on to take the
  // lock.
  if (denial == EACCES || denial == EROFS) {
    store.readOnly_ = denial;
  } else if (auto lock = LockStore(*dir, onLongWait)) {
    store.lock_ = std::move(*lock);
  } else {
    // The store still opens and reads; CheckWritable returns this error for every write.
    store.refusal_ = lock.error();
  }
  // Reached in all three cases above, so the list is read whether or not changes will be allowed.
  store.ReadTasks();
  return store;
}

Store Store::OpenToRead(const Result<std::string>& dir, bool makeDirectory) {
  Store store;
  if (!dir) {
    store.tasks_ = Fail(dir.error());
    return store;
  }
  store.dir_ = *dir;
  if (makeDirectory) {
    if (Status made = EnsureTaskDir(*dir); !made) {
      store.tasks_ = Fail(made.error());
      return store;
    }
  }
  // ReadTaskList keeps no text and leaves canonical_ false, so this store has nothing to splice
  // from.
  store.tasks_ = ReadTaskList(store.getTaskFilePath());
  return store;
}

Result<Store> Store::OpenLocked(const std::string& dir,
                                const LockWaitNotice& onLongWait) {
  Store store;
  store.dir_ = dir;
  TRY(EnsureTaskDir(dir));
  // Nothing is read: tasks_ stays the default empty list and listRead_ stays false.
  TRY_ASSIGN(store.lock_, LockStore(dir, onLongWait));
  return store;
}

void Store::ReadTasks() {
  // Set before reading, so a list that fails to read still counts as read.
  listRead_ = true;
  auto file = ReadTaskListFile(getTaskFilePath());
  if (!file) {
    tasks_ = Fail(file.error());
    return;
  }
  tasks_ = std::move(file->tasks);
  canonical_ = file->canonical;
  text_ = std::move(file->text);
}

void Store::Release() {
  // Replacing both with default values lets go of the lock and of the kept text.
  lock_ = platform::FileLock();
  text_ = platform::FileBuffer();
}

std::string Store::PathOf(const char* name) const {
  return platform::JoinPath(dir_, name);
}

// A linear scan, so with duplicate numbers the first position wins; a list that failed to read
// falls through to not found.
Result<size_t> Store::FindTaskIndexByID(int64_t id) const {
  if (tasks_) {
    for (size_t i = 0; i < tasks_->size(); ++i) {
      if (tasks_->tasks[i].ID == id) return i;
    }
  }
  return Fail("task with ID " + std::to_string(id) + " not found");
}

Result<model::TaskList> Store::ReadArchivedTasks() const {
  // dir_ is empty only when the directory itself was an error, and then tasks_ holds that same
  // error.
  if (dir_.empty()) return Fail(tasks_.error());
  return ReadTaskList(getArchiveFilePath());
}

Status Store::CheckWritable(const char* name) const {
  if (refusal_) return Fail(*refusal_);
  if (readOnly_ != 0) {
    // Built from the saved errno, so the message has the form of a failed open of that file, e.g.
    // "open DIR/FILE: permission denied".
    return Fail(platform::SystemError("open", PathOf(name), readOnly_));
  }
  return {};
}

Result<platform::Replaced> Store::Replace(
    const char* name, std::span<const std::string_view> pieces) {
  TRY(CheckWritable(name));
  return platform::Replace(PathOf(name), pieces);
}

Result<platform::Replaced> Store::WriteTasks(const Edit& edit) {
  // Callers check tasks_ first; it must hold a list here.
  const model::TaskList& tasks = *tasks_;
  // The text is moved out, so text_ is empty afterwards whether the write succeeds or fails.
  platform::FileBuffer text = std::move(text_);
  std::string whole;
  std::optional<TaskListSplice> splice;
  std::vector<std::string_view> pieces;
  // Splicing needs old bytes and at least one task; e.g. Remove of the only task leaves an empty
  // list, which is encoded whole as "[]".
  if (!text.View().empty() && !tasks.empty()) {
    splice.emplace(text.View());
    TRY(edit(*splice));
    // The edit positions the splice; KeepRest copies whatever old tasks it did not reach.
    splice->KeepRest();
    // The pieces are views into text and the splice, both of which live until Replace below has
    // used them.
    pieces = splice->Pieces();
  } else {
    TRY(EncodeTaskList(tasks, whole));
    pieces = {whole};
  }
  TRY_ASSIGN(platform::Replaced replaced, Replace(kTaskFileName, pieces));
  // Either path gives the writer's form, so after a successful write the file holds exactly what
  // encoding tasks_ gives.
  canonical_ = true;
  return replaced;
}

Result<int64_t> Store::getNextTaskID(std::optional<Error>& notDurable) {
  // Read from the file on each call, never cached; a missing or "null" counter gives 0, so the
  // first number is 1.
  TRY_ASSIGN(int64_t idCounter, ReadCounterFile(GetIDCounterFilePath()));
  // The counter only grows; past the largest number there is no next one.
  if (idCounter == INT64_MAX) {
    return Fail("task ID counter " + std::to_string(idCounter) +
                " cannot be increased");
  }
  const int64_t newID = idCounter + 1;
  // The counter is recorded before the task file is written, so a number is never issued twice,
  // and a failed task write leaves it spent.
  TRY_ASSIGN(platform::Replaced replaced, UpdateTaskIDCounter(newID));
  notDurable = std::move(replaced.unflushed);
  return newID;
}

Result<platform::Replaced> Store::UpdateTaskIDCounter(int64_t idCounter) {
  const std::string text = std::to_string(idCounter);
  const std::string_view pieces[] = {text};
  return Replace(kCounterFileName, pieces);
}

Result<platform::Replaced> Store::WriteArchivedTasks(
    ArchiveFile archive, const model::TaskList& added) {
  TRY(CheckWritable(kArchiveFileName));
  return AppendToArchive(getArchiveFilePath(), std::move(archive), added);
}

Changed<Added> Store::Append(std::string name, int64_t priority) {
  // kNumber, because without a list no number is issued.
  if (!tasks_) return FailAt<Added>(ChangeError::Step::kNumber, tasks_.error());
  Added added;
  auto id = getNextTaskID(added.notDurable);
  if (!id) return FailAt<Added>(ChangeError::Step::kNumber, id.error());
  // The time is taken once the number is issued.
  tasks_->Append(model::Task{.ID = *id,
                             .Name = std::move(name),
                             .Done = false,
                             .Priority = priority,
                             .CreatedAt = Now()});
  // All old tasks are kept and the new one is put at the end, matching tasks_->Append above.
  auto written = WriteTasks([this](TaskListSplice& splice) {
    splice.KeepRest();
    return splice.Put(tasks_->tasks.back());
  });
  if (!written) {
    // Undoes the append; the issued number stays recorded in the counter file.
    tasks_->tasks.pop_back();
    return FailAt<Added>(ChangeError::Step::kWrite, written.error());
  }
  // A counter that may not last is reported first; the task file's flush failure is reported only
  // when the counter's did not fail.
  if (!added.notDurable) added.notDurable = std::move(written->unflushed);
  added.task = tasks_->tasks.back();
  return added;
}

Changed<Made> Store::Replace(size_t index, model::Task task) {
  // index must be below the list's size.
  if (!tasks_) return FailAt<Made>(ChangeError::Step::kWrite, tasks_.error());
  // The old task is kept to put back if the write fails.
  model::Task old = std::exchange(tasks_->tasks[index], std::move(task));
  auto written = WriteTasks([this, index](TaskListSplice& splice) {
    // Copies the tasks before index, skips the old one there and writes the new one in its place;
    // WriteTasks keeps the rest.
    splice.KeepUpTo(index);
    splice.Drop();
    return splice.Put(tasks_->tasks[index]);
  });
  if (!written) {
    tasks_->tasks[index] = std::move(old);
    return FailAt<Made>(ChangeError::Step::kWrite, written.error());
  }
  return MadeBy(*written);
}

Changed<Made> Store::Remove(size_t index) {
  if (!tasks_) return FailAt<Made>(ChangeError::Step::kWrite, tasks_.error());
  auto& all = tasks_->tasks;
  // Moved out before erasing so it can be reinserted at the same position on failure.
  model::Task old = std::move(all[index]);
  all.erase(all.begin() + static_cast<ptrdiff_t>(index));
  // Same walk as Replace, but nothing is put in place of the dropped task.
  auto written = WriteTasks([index](TaskListSplice& splice) -> Status {
    splice.KeepUpTo(index);
    splice.Drop();
    return {};
  });
  if (!written) {
    all.insert(all.begin() + static_cast<ptrdiff_t>(index), std::move(old));
    return FailAt<Made>(ChangeError::Step::kWrite, written.error());
  }
  return MadeBy(*written);
}

Changed<Made> Store::WriteBack() {
  if (!tasks_) return FailAt<Made>(ChangeError::Step::kWrite, tasks_.error());
  model::TaskList& tasks = *tasks_;
  // An empty sequence is written as the null list; a file already in the
  // writer's form is left alone, since writing it would give its bytes.
  const bool emptySequence = tasks.empty() && !tasks.isNull;
  // Returns without touching the file, so its inode stays the same.
  if (canonical_ && !emptySequence) return Made{};
  // Only an empty list becomes null; a list with tasks keeps isNull as read.
  if (tasks.empty()) tasks.isNull = true;
  // Dropping the text makes WriteTasks encode the whole list; splicing would copy old bytes that
  // are not in the writer's form.
  text_ = platform::FileBuffer();
  // Nothing to edit: the list is written as it stands.
  auto written = WriteTasks([](TaskListSplice&) -> Status { return {}; });
  if (!written) return FailAt<Made>(ChangeError::Step::kWrite, written.error());
  return MadeBy(*written);
}

}  // namespace vesk::store
