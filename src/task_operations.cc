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

void AddTask(const std::string& name, int64_t priority) {
  auto tasks = utils::ReadTasks();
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

void RemoveTask(int64_t id) {
  auto tasks = utils::ReadTasks();
  if (!tasks) return printError("Error reading tasks:", tasks.error());
  auto index = utils::FindTaskIndexByID(*tasks, id);
  if (!index) return printLine(index.error().message());
  tasks->tasks.erase(tasks->tasks.begin() + *index);
  auto saved = utils::WriteTasks(*tasks);
  if (!saved) return printError("Error removing task:", saved.error());
  printLine("Removed task with ID: " + std::to_string(id));
}

void CompleteTask(int64_t id) {
  auto tasks = utils::ReadTasks();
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

void UpdateTaskPriority(int64_t id, int64_t priority) {
  auto tasks = utils::ReadTasks();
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

ArchiveSplit splitForArchive(model::TaskList tasks, const Timestamp& now) {
  const auto due = [&now](const model::Task& task) {
    return task.Done && ElapsedNanos(task.CreatedAt, now) > kDayNanos;
  };
  ArchiveSplit split;
  // Usually nothing is due; the list then stays whole instead of being
  // copied task by task into a second one.
  if (std::none_of(tasks.tasks.begin(), tasks.tasks.end(), due)) {
    split.recentTasks.tasks = std::move(tasks.tasks);
    split.recentTasks.isNull = split.recentTasks.tasks.empty();
    return split;
  }
  for (model::Task& task : tasks.tasks) {
    if (due(task)) {
      split.tasksToArchive.Append(std::move(task));
    } else {
      split.recentTasks.Append(std::move(task));
    }
  }
  return split;
}

size_t archivedOverlap(const model::TaskList& archive,
                       const model::TaskList& batch) {
  const auto& stored = archive.tasks;
  const auto& moved = batch.tasks;
  for (size_t k = std::min(stored.size(), moved.size()); k > 0; --k) {
    if (std::equal(moved.begin(), moved.begin() + static_cast<ptrdiff_t>(k),
                   stored.end() - static_cast<ptrdiff_t>(k))) {
      return k;
    }
  }
  return 0;
}

void archiveOldTasks() {
  auto file = utils::ReadTaskFile();
  if (!file) return printError("Error reading tasks:", file.error());

  ArchiveSplit split = splitForArchive(std::move(file->tasks), Now());

  if (!split.tasksToArchive.empty()) {
    // When the archive cannot be read or written, the batch stays in the
    // task file, which is then left as it is: no task is lost and the
    // stored archive survives.
    auto archivedTasks = utils::ReadArchivedTasks();
    if (!archivedTasks) {
      return printError("Error archiving tasks:", archivedTasks.error());
    }
    const size_t overlap = archivedOverlap(*archivedTasks, split.tasksToArchive);
    for (size_t i = overlap; i < split.tasksToArchive.size(); ++i) {
      archivedTasks->Append(split.tasksToArchive.tasks[i]);
    }
    if (overlap < split.tasksToArchive.size()) {
      auto written = utils::WriteArchivedTasks(*archivedTasks);
      if (!written) return printError("Error archiving tasks:", written.error());
    }
    printLine("Archived " + std::to_string(split.tasksToArchive.size()) +
              " completed tasks");
  }

  auto saved = utils::WriteTasksIfChanged(split.recentTasks, file->bytes.view());
  if (!saved) printError("Error saving tasks:", saved.error());
}

}  // namespace vesk
