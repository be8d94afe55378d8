#include "task_operations.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "files.h"
#include "output.h"
#include "timestamp.h"
#include "store/archive_intent.h"
#include "store/file_utils.h"
#include "store/json.h"

namespace vesk {

namespace {

void printError(std::string_view context, const Error& error) {
  Out(ErrorLine(context, error));
}

void printLine(std::string line) {
  line += '\n';
  Out(line);
}

// The tasks archiving moves out of a list, with where they stand.
struct ArchiveBatch {
  model::TaskList tasksToArchive = model::TaskList::Null();
  std::vector<int64_t> positions;
};

// The done tasks created more than a day before `now`, copied in file
// order, with their positions. The list is left as it is until the batch
// is safely in the archive.
ArchiveBatch dueForArchive(const model::TaskList& tasks, const Timestamp& now) {
  ArchiveBatch batch;
  for (size_t i = 0; i < tasks.size(); ++i) {
    const model::Task& task = tasks.tasks[i];
    if (task.Done && MoreThanADay(task.CreatedAt, now)) {
      batch.positions.push_back(static_cast<int64_t>(i));
      batch.tasksToArchive.Append(task);
    }
  }
  return batch;
}

}  // namespace

Result<int64_t> getNextTaskID() {
  auto path = store::GetIDCounterFilePath();
  if (!path) {
    Out("Error: unable to find home directory.\n");
    FlushOut();
    std::exit(1);
  }
  TRY(store::EnsureTaskDir());
  int64_t idCounter = 0;
  if (!platform::IsMissing(*path)) {
    TRY_ASSIGN(auto bytes, platform::ReadWholeFile(*path));
    TRY_ASSIGN(idCounter, store::DecodeCounter(bytes.view()));
  }
  // The counter only grows; past the largest number there is no next one.
  if (idCounter == INT64_MAX) {
    return Fail("task ID counter " + std::to_string(idCounter) +
                " cannot be increased");
  }
  const int64_t newID = idCounter + 1;
  TRY(store::UpdateTaskIDCounter(newID));
  return newID;
}

void AddTask(store::Session& session, const std::string& name, int64_t priority) {
  auto& tasks = session.tasks;
  if (!tasks) return printError("Error reading tasks:", tasks.error());
  auto id = getNextTaskID();
  if (!id) return printError("Error generating task ID:", id.error());
  if (priority < 1 || priority > 3) priority = 3;
  tasks->Append(model::Task{
      .ID = *id, .Name = name, .Done = false, .Priority = priority,
      .CreatedAt = Now()});
  auto saved = store::SaveAppended(session);
  if (!saved) return printError("Error saving task:", saved.error());
  printLine("Added task: " + name + " with priority " +
            std::to_string(priority) + " and ID " + std::to_string(*id));
}

void RemoveTask(store::Session& session, int64_t id) {
  auto& tasks = session.tasks;
  if (!tasks) return printError("Error reading tasks:", tasks.error());
  auto index = store::FindTaskIndexByID(*tasks, id);
  if (!index) return printLine(index.error().message());
  tasks->tasks.erase(tasks->tasks.begin() + *index);
  const int64_t removed[] = {*index};
  auto saved = store::SaveWithout(session, removed);
  if (!saved) return printError("Error removing task:", saved.error());
  printLine("Removed task with ID: " + std::to_string(id));
}

void CompleteTask(store::Session& session, int64_t id) {
  auto& tasks = session.tasks;
  if (!tasks) return printError("Error reading tasks:", tasks.error());
  auto index = store::FindTaskIndexByID(*tasks, id);
  if (!index) return printLine(index.error().message());
  model::Task& task = tasks->tasks[static_cast<size_t>(*index)];
  task.Done = !task.Done;
  const bool done = task.Done;
  auto saved = store::SaveChangedTask(session, static_cast<size_t>(*index));
  if (!saved) return printError("Error completing task:", saved.error());
  if (done) {
    printLine("Completed task with ID: " + std::to_string(id));
  } else {
    printLine("Task ID " + std::to_string(id) + " back on tracking");
  }
}

void UpdateTaskPriority(store::Session& session, int64_t id, int64_t priority) {
  auto& tasks = session.tasks;
  if (!tasks) return printError("Error reading tasks:", tasks.error());
  if (priority < 1 || priority > 3) return printLine("Invalid priority value!");
  auto index = store::FindTaskIndexByID(*tasks, id);
  if (!index) return printLine(index.error().message());
  tasks->tasks[static_cast<size_t>(*index)].Priority = priority;
  auto saved = store::SaveChangedTask(session, static_cast<size_t>(*index));
  if (!saved) {
    return printError("Error updating task priority:", saved.error());
  }
  printLine("Updated priority for task with ID: " + std::to_string(id) +
            " to " + std::to_string(priority));
}

void archiveOldTasks(store::Session& session) {
  if (!session.tasks) {
    return printError("Error reading tasks:", session.tasks.error());
  }
  model::TaskList& tasks = *session.tasks;

  size_t archivedCount = 0;
  auto intent = store::ReadArchiveIntent();
  if (!intent) return printError("Error archiving tasks:", intent.error());
  if (*intent) {
    // Finishing the move may write the task file, whose kept text is then
    // no longer what it holds.
    session.text = platform::FileBuffer();
    auto finished = store::finishArchiveMove(tasks, **intent);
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
    if ((session.canonical || archivedCount > 0) && !emptySequence) return;
    if (tasks.empty()) tasks.isNull = true;
    auto saved = store::WriteTasks(tasks);
    if (!saved) printError("Error saving tasks:", saved.error());
    return;
  }

  // The task file's new text is written beside it first and flushed while
  // the archive is read and written: the two files' writes overlap, and the
  // task file's text is let go of before the archive is read. It is put in
  // place only once the archive holds the batch.
  auto taskFile = store::StartSavingWithout(session, batch.positions);

  // When the archive cannot be read or written, the batch stays in the task
  // file, which is then left as it is: no task is lost and the stored
  // archive survives.
  auto archive = store::ReadArchiveFile();
  if (!archive) return printError("Error archiving tasks:", archive.error());
  const store::ArchiveIntent record{
      .archiveCount = static_cast<int64_t>(archive->count),
      .taskCount = static_cast<int64_t>(count),
      .positions = std::move(batch.positions),
      .tasks = std::move(batch.tasksToArchive)};
  if (auto recorded = store::WriteArchiveIntent(record); !recorded) {
    return printError("Error archiving tasks:", recorded.error());
  }
  if (auto written = store::AppendToArchive(std::move(*archive), record.tasks);
      !written) {
    // The task file is as it was. Usually so is the archive, and the move
    // is given up. But a write that failed only in flushing the directory
    // has put the batch in the archive: the record then stays, and the
    // next run finishes the move.
    auto after = store::ReadArchiveFile();
    if (after && static_cast<int64_t>(after->count) == record.archiveCount) {
      (void)store::RemoveArchiveIntent();
    }
    return printError("Error archiving tasks:", written.error());
  }
  store::removeAt(tasks, record.positions);
  archivedCount += record.positions.size();
  printLine("Archived " + std::to_string(archivedCount) + " completed tasks");

  // Should this write fail, or the process die before it, the intent stays
  // and the next run takes the moved tasks out of the task file.
  Status saved = !taskFile ? store::SaveWithout(session, record.positions)
                 : *taskFile ? (*taskFile)->Commit()
                             : Status(Fail(taskFile->error()));
  if (!saved) return printError("Error saving tasks:", saved.error());
  (void)store::RemoveArchiveIntent();
}

}  // namespace vesk
