#include "task_operations.h"

#include <vector>

#include "output.h"
#include "timestamp.h"

namespace vesk {

namespace {

void printError(std::string_view context, const Error& error) {
  Out(ErrorLine(context, error));
}

void printLine(std::string line) {
  line += '\n';
  Out(line);
}

// The positions of the done tasks created more than a day before `now`, in
// file order.
std::vector<size_t> dueForArchive(const model::TaskList& tasks,
                                  const Timestamp& now) {
  std::vector<size_t> positions;
  size_t position = 0;
  for (const model::Task& task : tasks.tasks) {
    if (task.Done && MoreThanADay(task.CreatedAt, now)) {
      positions.push_back(position);
    }
    ++position;
  }
  return positions;
}

// A change every reader sees, whose flush failed: said plainly, so that
// nobody makes it again, and with why it may still be undone.
void warnIfNotDurable(const store::Made& made) {
  if (made.notDurable) {
    printError("Warning: the change is made, but it may not survive a crash:",
               *made.notDurable);
  }
}

// Said by the run that finished the move, once the move is done: at once,
// so that a run killed later has said it all the same.
void printArchived(size_t count) {
  printLine("Archived " + std::to_string(count) + " completed tasks");
  FlushOut();
}

// A move to the archive that failed: before the archive held the tasks, or
// after, when only the task file's write failed.
void printArchivingError(const store::ChangeError& failed) {
  printError(failed.step == store::ChangeError::Step::kWrite
                 ? "Error saving tasks:"
                 : "Error archiving tasks:",
             failed.error);
}

}  // namespace

void AddTask(store::Store& store, const std::string& name, int64_t priority) {
  const auto& tasks = store.Tasks();
  if (!tasks) return printError("Error reading tasks:", tasks.error());
  if (priority < 1 || priority > 3) priority = 3;
  auto added = store.Append(name, priority);
  if (!added) {
    const bool issued = added.error().step != store::ChangeError::Step::kNumber;
    return printError(issued ? "Error saving task:" : "Error generating task ID:",
                      added.error().error);
  }
  printLine("Added task: " + name + " with priority " +
            std::to_string(priority) + " and ID " +
            std::to_string(added->task.ID));
  warnIfNotDurable(*added);
}

void RemoveTask(store::Store& store, int64_t id) {
  const auto& tasks = store.Tasks();
  if (!tasks) return printError("Error reading tasks:", tasks.error());
  auto index = store.FindTaskIndexByID(id);
  if (!index) return printLine(index.error().message());
  auto removed = store.Remove(*index);
  if (!removed) return printError("Error removing task:", removed.error().error);
  printLine("Removed task with ID: " + std::to_string(id));
  warnIfNotDurable(*removed);
}

void CompleteTask(store::Store& store, int64_t id) {
  const auto& tasks = store.Tasks();
  if (!tasks) return printError("Error reading tasks:", tasks.error());
  auto index = store.FindTaskIndexByID(id);
  if (!index) return printLine(index.error().message());
  model::Task task = tasks->tasks[*index];
  task.Done = !task.Done;
  const bool done = task.Done;
  auto replaced = store.Replace(*index, std::move(task));
  if (!replaced) {
    return printError("Error completing task:", replaced.error().error);
  }
  if (done) {
    printLine("Completed task with ID: " + std::to_string(id));
  } else {
    printLine("Task ID " + std::to_string(id) + " back on tracking");
  }
  warnIfNotDurable(*replaced);
}

void UpdateTaskPriority(store::Store& store, int64_t id, int64_t priority) {
  const auto& tasks = store.Tasks();
  if (!tasks) return printError("Error reading tasks:", tasks.error());
  if (priority < 1 || priority > 3) return printLine("Invalid priority value!");
  auto index = store.FindTaskIndexByID(id);
  if (!index) return printLine(index.error().message());
  model::Task task = tasks->tasks[*index];
  task.Priority = priority;
  auto replaced = store.Replace(*index, std::move(task));
  if (!replaced) {
    return printError("Error updating task priority:", replaced.error().error);
  }
  printLine("Updated priority for task with ID: " + std::to_string(id) +
            " to " + std::to_string(priority));
  warnIfNotDurable(*replaced);
}

void archiveOldTasks(store::Store& store) {
  const auto& tasks = store.Tasks();
  if (!tasks) return printError("Error reading tasks:", tasks.error());

  auto finished = store.FinishInterruptedMove();
  if (!finished) return printArchivingError(finished.error());
  const size_t recovered = finished->count;

  std::vector<size_t> due = dueForArchive(*tasks, Now());
  if (due.empty()) {
    if (recovered > 0) printArchived(recovered);
    warnIfNotDurable(*finished);
    auto saved = store.WriteBack();
    if (!saved) return printError("Error saving tasks:", saved.error().error);
    return warnIfNotDurable(*saved);
  }
  auto moved = store.MoveToArchive(due);
  if (!moved) {
    if (recovered > 0) printArchived(recovered);
    warnIfNotDurable(*finished);
    return printArchivingError(moved.error());
  }
  printArchived(recovered + moved->count);
  warnIfNotDurable(*finished);
  warnIfNotDurable(*moved);
}

}  // namespace vesk
