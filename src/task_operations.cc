#include "task_operations.h"

#include <algorithm>

#include "json.h"
#include "output.h"
#include "utils/file_utils.h"

namespace vesk {

namespace {

void printError(std::string_view context, const Error& error) {
  Out(ErrorLine(context, error));
}

void printLine(std::string line) {
  line += '\n';
  Out(line);
}

}  // namespace

Result<int64_t> getNextTaskID() {
  auto made = utils::EnsureTaskDir();
  if (!made) return Fail(made.error());
  std::string path = utils::GetIDCounterFilePath();
  int64_t idCounter = 0;
  if (!platform::IsMissing(path)) {
    auto bytes = platform::ReadWholeFile(path);
    if (!bytes) return Fail(bytes.error());
    auto stored = DecodeCounter(bytes->view());
    if (!stored) return Fail(stored.error());
    idCounter = *stored;
  }
  // The counter only grows; past the largest number there is no next one.
  if (idCounter == INT64_MAX) {
    return Fail("task ID counter " + std::to_string(idCounter) +
                " cannot be increased");
  }
  const int64_t newID = idCounter + 1;
  auto updated = utils::UpdateTaskIDCounter(newID);
  if (!updated) return Fail(updated.error());
  return newID;
}

void AddTask(utils::Store& store, const std::string& name, int64_t priority) {
  auto& tasks = store.Tasks();
  if (!tasks) return printError("Error reading tasks:", tasks.error());
  auto id = getNextTaskID();
  if (!id) return printError("Error generating task ID:", id.error());
  if (priority < 1 || priority > 3) priority = 3;
  tasks->Append(model::Task{
      .ID = *id, .Name = name, .Done = false, .Priority = priority,
      .CreatedAt = Now()});
  auto saved = utils::WriteTasks(*tasks);
  if (!saved) return printError("Error saving task:", saved.error());
  printLine("Added task: " + name + " with priority " +
            std::to_string(priority) + " and ID " + std::to_string(*id));
}

void RemoveTask(utils::Store& store, int64_t id) {
  auto& tasks = store.Tasks();
  if (!tasks) return printError("Error reading tasks:", tasks.error());
  auto index = utils::FindTaskIndexByID(*tasks, id);
  if (!index) return printLine(index.error().message());
  tasks->tasks.erase(tasks->tasks.begin() + *index);
  auto saved = utils::WriteTasks(*tasks);
  if (!saved) return printError("Error removing task:", saved.error());
  printLine("Removed task with ID: " + std::to_string(id));
}

void CompleteTask(utils::Store& store, int64_t id) {
  auto& tasks = store.Tasks();
  if (!tasks) return printError("Error reading tasks:", tasks.error());
  auto index = utils::FindTaskIndexByID(*tasks, id);
  if (!index) return printLine(index.error().message());
  model::Task& task = tasks->tasks[static_cast<size_t>(*index)];
  task.Done = !task.Done;
  const bool done = task.Done;
  auto saved = utils::WriteTasks(*tasks);
  if (!saved) return printError("Error completing task:", saved.error());
  if (done) {
    printLine("Completed task with ID: " + std::to_string(id));
  } else {
    printLine("Task ID " + std::to_string(id) + " back on tracking");
  }
}

void UpdateTaskPriority(utils::Store& store, int64_t id, int64_t priority) {
  auto& tasks = store.Tasks();
  if (!tasks) return printError("Error reading tasks:", tasks.error());
  if (priority < 1 || priority > 3) return printLine("Invalid priority value!");
  auto index = utils::FindTaskIndexByID(*tasks, id);
  if (!index) return printLine(index.error().message());
  tasks->tasks[static_cast<size_t>(*index)].Priority = priority;
  auto saved = utils::WriteTasks(*tasks);
  if (!saved) {
    return printError("Error updating task priority:", saved.error());
  }
  printLine("Updated priority for task with ID: " + std::to_string(id) +
            " to " + std::to_string(priority));
}

ArchiveBatch dueForArchive(const model::TaskList& tasks, const Timestamp& now) {
  ArchiveBatch batch;
  for (size_t i = 0; i < tasks.size(); ++i) {
    const model::Task& task = tasks.tasks[i];
    if (task.Done && ElapsedNanos(task.CreatedAt, now) > kDayNanos) {
      batch.positions.push_back(static_cast<int64_t>(i));
      batch.tasksToArchive.Append(task);
    }
  }
  return batch;
}

void removeAt(model::TaskList& tasks, const std::vector<int64_t>& positions) {
  // A stable compaction in place: the tasks that stay move forward over the
  // ones taken out, so no task is copied.
  auto& all = tasks.tasks;
  size_t kept = 0;
  size_t next = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (next < positions.size() && static_cast<size_t>(positions[next]) == i) {
      ++next;
      continue;
    }
    if (kept != i) all[kept] = std::move(all[i]);
    ++kept;
  }
  all.resize(kept);
  if (all.empty()) tasks.isNull = true;
}

namespace {

// Whether the task file still holds the tasks of `intent` where they stood
// when the move began.
bool stillHoldsMovedTasks(const model::TaskList& tasks,
                          const utils::ArchiveIntent& intent) {
  if (static_cast<int64_t>(tasks.size()) != intent.taskCount) return false;
  for (size_t i = 0; i < intent.positions.size(); ++i) {
    int64_t at = intent.positions[i];
    if (at < 0 || at >= intent.taskCount ||
        tasks.tasks[static_cast<size_t>(at)] != intent.tasks.tasks[i]) {
      return false;
    }
  }
  return true;
}

// Whether two tasks are the same task: a task keeps its number, name and
// creation time however its done mark or priority change.
bool sameTask(const model::Task& a, const model::Task& b) {
  return a.ID == b.ID && a.Name == b.Name && a.CreatedAt == b.CreatedAt;
}

// Where the moved tasks of `intent` stand in `tasks`, ascending. When the
// task file is as the move found it, that is where they stood then. When it
// was changed since (a hand edit, another machine's tasks), each moved task
// is looked for by what makes it that task, and one that is gone (its move
// already written) is not looked for again.
std::vector<int64_t> movedTaskPositions(const model::TaskList& tasks,
                                        const utils::ArchiveIntent& intent) {
  if (stillHoldsMovedTasks(tasks, intent)) return intent.positions;
  std::vector<bool> taken(tasks.size(), false);
  std::vector<int64_t> positions;
  for (const model::Task& moved : intent.tasks.tasks) {
    for (size_t i = 0; i < tasks.size(); ++i) {
      if (!taken[i] && sameTask(tasks.tasks[i], moved)) {
        taken[i] = true;
        positions.push_back(static_cast<int64_t>(i));
        break;
      }
    }
  }
  std::sort(positions.begin(), positions.end());
  return positions;
}

// Finishes the move an earlier run recorded and did not complete: the
// archive gets the moved tasks it lacks, the task file loses the ones it
// still holds. Gives the number of tasks taken out of the task file.
Result<size_t> finishArchiveMove(model::TaskList& tasks,
                                 const utils::ArchiveIntent& intent) {
  auto archive = utils::ReadArchivedTasks();
  if (!archive) return Fail(archive.error());
  // Normally the archive holds exactly what it held before the move, or
  // that and the moved tasks at its end; each moved task it does not hold
  // after its old end yet is appended. Should it have shrunk meanwhile, the
  // whole archive is searched.
  const size_t before = static_cast<size_t>(intent.archiveCount);
  const size_t from = archive->size() >= before ? before : 0;
  bool archiveChanged = false;
  for (const model::Task& task : intent.tasks.tasks) {
    auto& held = archive->tasks;
    if (std::find(held.begin() + static_cast<ptrdiff_t>(from), held.end(),
                  task) == held.end()) {
      archive->Append(task);
      archiveChanged = true;
    }
  }
  if (archiveChanged) {
    auto written = utils::WriteArchivedTasks(*archive);
    if (!written) return Fail(written.error());
  }

  const std::vector<int64_t> positions = movedTaskPositions(tasks, intent);
  if (!positions.empty()) {
    removeAt(tasks, positions);
    auto saved = utils::WriteTasks(tasks);
    if (!saved) return Fail(saved.error());
  }
  (void)utils::RemoveArchiveIntent();
  return positions.size();
}

}  // namespace

Result<size_t> finishInterruptedArchiving() {
  auto intent = utils::ReadArchiveIntent();
  if (!intent) return Fail(intent.error());
  if (!*intent) return 0;
  auto tasks = utils::ReadTasks();
  if (!tasks) return Fail(tasks.error());
  return finishArchiveMove(*tasks, **intent);
}

void archiveOldTasks(utils::Store& store) {
  auto file = utils::ReadTaskFile();
  if (!file) {
    printError("Error reading tasks:", file.error());
    store.tasks = Fail(file.error());
    return;
  }
  model::TaskList& tasks = file->tasks;
  // Whatever happens below, the command that follows works on this list.
  struct HandOver {
    utils::Store& store;
    model::TaskList& tasks;
    ~HandOver() { store.tasks = std::move(tasks); }
  } handOver{store, tasks};

  size_t archivedCount = 0;
  auto intent = utils::ReadArchiveIntent();
  if (!intent) return printError("Error archiving tasks:", intent.error());
  if (*intent) {
    auto finished = finishArchiveMove(tasks, **intent);
    if (!finished) return printError("Error archiving tasks:", finished.error());
    archivedCount = *finished;
  }

  const size_t count = tasks.size();
  ArchiveBatch batch = dueForArchive(tasks, Now());
  if (batch.tasksToArchive.empty()) {
    if (archivedCount > 0) {
      printLine("Archived " + std::to_string(archivedCount) +
                " completed tasks");
    }
    // A file already in the writer's form (as read, or as finishing a move
    // just wrote it) is left alone: rewriting it would give the same bytes.
    // An empty sequence is written as the null list.
    const bool emptySequence = tasks.empty() && !tasks.isNull;
    if ((file->canonical || archivedCount > 0) && !emptySequence) return;
    if (tasks.empty()) tasks.isNull = true;
    auto saved = utils::WriteTasks(tasks);
    if (!saved) printError("Error saving tasks:", saved.error());
    return;
  }

  // When the archive cannot be read or written, the batch stays in the task
  // file, which is then left as it is: no task is lost and the stored
  // archive survives.
  auto archive = utils::ReadArchiveFile();
  if (!archive) return printError("Error archiving tasks:", archive.error());
  const utils::ArchiveIntent record{
      .archiveCount = static_cast<int64_t>(archive->count),
      .taskCount = static_cast<int64_t>(count),
      .positions = std::move(batch.positions),
      .tasks = std::move(batch.tasksToArchive)};
  if (auto recorded = utils::WriteArchiveIntent(record); !recorded) {
    return printError("Error archiving tasks:", recorded.error());
  }
  if (auto written = utils::AppendToArchive(std::move(*archive), record.tasks);
      !written) {
    // The task file is as it was. Usually so is the archive, and the move
    // is given up. But a write that failed only in flushing the directory
    // has put the batch in the archive: the record then stays, and the
    // next run finishes the move.
    auto after = utils::ReadArchiveFile();
    if (after && static_cast<int64_t>(after->count) == record.archiveCount) {
      (void)utils::RemoveArchiveIntent();
    }
    return printError("Error archiving tasks:", written.error());
  }
  removeAt(tasks, record.positions);
  archivedCount += record.positions.size();
  printLine("Archived " + std::to_string(archivedCount) + " completed tasks");

  // Should this write fail, or the process die before it, the intent stays
  // and the next run takes the moved tasks out of the task file.
  auto saved = utils::WriteTasks(tasks);
  if (!saved) return printError("Error saving tasks:", saved.error());
  (void)utils::RemoveArchiveIntent();
}

}  // namespace vesk
