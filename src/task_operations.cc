/*
 * Carries out the commands that change the task list. Each first reads the active list from the
 * store and stops with an error line if that fails, then checks its input, asks the store for one
 * change and prints one line about it. A change that the store reports as made but not flushed
 * gets a warning after the success line, through WarnIfNotDurable. Archiving first lets the store
 * finish an interrupted move, then moves done tasks created more than a day ago, and reports the
 * finished and new counts as one number.
 */
#include "task_operations.h"

#include <vector>

#include "output.h"
#include "timestamp.h"

namespace vesk {

namespace {

void PrintError(std::string_view context, const Error& error) {
  Out(ErrorLine(context, error));
}

// The line feed is added to the string so the whole line goes to Out in one call.
void PrintLine(std::string line) {
  line += '\n';
  Out(line);
}

// The positions of the done tasks created more than a day before `now`, in
// file order.
std::vector<size_t> DueForArchive(const model::TaskList& tasks,
                                  const Timestamp& now) {
  // Positions count every task, so they are indices into the list as it was read.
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
void WarnIfNotDurable(const store::Made& made) {
  if (made.notDurable) {
    PrintError("Warning: the change is made, but it may not survive a crash:",
               *made.notDurable);
  }
}

// Said by the run that finished the move, once the move is done: at once,
// so that a run killed later has said it all the same.
void PrintArchived(size_t count) {
  // Flushed at once so the count is out even if the run is stopped before the next step.
  PrintLine("Archived " + std::to_string(count) + " completed tasks");
  FlushOut();
}

// A move to the archive that failed: before the archive held the tasks, or
// after, when only the task file's write failed.
void PrintArchivingError(const store::ChangeError& failed) {
  // kWrite means the tasks were already in the archive and only the task file's write failed.
  PrintError(failed.step == store::ChangeError::Step::kWrite
                 ? "Error saving tasks:"
                 : "Error archiving tasks:",
             failed.error);
}

}  // namespace

void AddTask(store::Store& store, const std::string& name, int64_t priority) {
  const auto& tasks = store.Tasks();
  if (!tasks) return PrintError("Error reading tasks:", tasks.error());
  // An out-of-range priority such as 0 or 7 is not rejected here: the task is added as Low (3).
  if (priority < 1 || priority > 3) priority = 3;
  auto added = store.Append(name, priority);
  if (!added) {
    // Only a kNumber failure means no number was issued; any other step failed while saving.
    const bool issued = added.error().step != store::ChangeError::Step::kNumber;
    return PrintError(
        issued ? "Error saving task:" : "Error generating task ID:",
        added.error().error);
  }
  PrintLine("Added task: " + name + " with priority " +
            std::to_string(priority) + " and ID " +
            std::to_string(added->task.ID));
  WarnIfNotDurable(*added);
}

void RemoveTask(store::Store& store, int64_t id) {
  const auto& tasks = store.Tasks();
  if (!tasks) return PrintError("Error reading tasks:", tasks.error());
  auto index = store.FindTaskIndexByID(id);
  if (!index) return PrintLine(index.error().Message());
  auto removed = store.Remove(*index);
  if (!removed)
    return PrintError("Error removing task:", removed.error().error);
  PrintLine("Removed task with ID: " + std::to_string(id));
  WarnIfNotDurable(*removed);
}

void CompleteTask(store::Store& store, int64_t id) {
  const auto& tasks = store.Tasks();
  if (!tasks) return PrintError("Error reading tasks:", tasks.error());
  auto index = store.FindTaskIndexByID(id);
  if (!index) return PrintLine(index.error().Message());
  // A copy, so the list read above stays unchanged; Done is toggled, so completing a done task
  // puts it back on tracking.
  model::Task task = tasks->tasks[*index];
  task.Done = !task.Done;
  // Read before the task is moved into Replace, which leaves it unusable for this.
  const bool done = task.Done;
  auto replaced = store.Replace(*index, std::move(task));
  if (!replaced) {
    return PrintError("Error completing task:", replaced.error().error);
  }
  if (done) {
    PrintLine("Completed task with ID: " + std::to_string(id));
  } else {
    PrintLine("Task ID " + std::to_string(id) + " back on tracking");
  }
  WarnIfNotDurable(*replaced);
}

void UpdateTaskPriority(store::Store& store, int64_t id, int64_t priority) {
  const auto& tasks = store.Tasks();
  if (!tasks) return PrintError("Error reading tasks:", tasks.error());
  // The read comes first, so a read error is reported even when the priority is also invalid.
  if (priority < 1 || priority > 3) return PrintLine("Invalid priority value!");
  auto index = store.FindTaskIndexByID(id);
  if (!index) return PrintLine(index.error().Message());
  model::Task task = tasks->tasks[*index];
  task.Priority = priority;
  auto replaced = store.Replace(*index, std::move(task));
  if (!replaced) {
    return PrintError("Error updating task priority:", replaced.error().error);
  }
  PrintLine("Updated priority for task with ID: " + std::to_string(id) +
            " to " + std::to_string(priority));
  WarnIfNotDurable(*replaced);
}

void archiveOldTasks(store::Store& store) {
  const auto& tasks = store.Tasks();
  if (!tasks) return PrintError("Error reading tasks:", tasks.error());

  // Runs before the new due list is taken, so any tasks from an interrupted move are finished and
  // counted first.
  auto finished = store.FinishInterruptedMove();
  if (!finished) return PrintArchivingError(finished.error());
  const size_t recovered = finished->count;

  std::vector<size_t> due = DueForArchive(*tasks, Now());
  // With nothing due the file is still written back, and any finished tasks are still reported.
  if (due.empty()) {
    if (recovered > 0) PrintArchived(recovered);
    WarnIfNotDurable(*finished);
    auto saved = store.WriteBack();
    if (!saved) return PrintError("Error saving tasks:", saved.error().error);
    return WarnIfNotDurable(*saved);
  }
  auto moved = store.MoveToArchive(due);
  if (!moved) {
    // The interrupted move did complete, so its count is printed before the new move's error.
    if (recovered > 0) PrintArchived(recovered);
    WarnIfNotDurable(*finished);
    return PrintArchivingError(moved.error());
  }
  // One line covers both moves, e.g. 2 finished plus 3 new prints "Archived 5 completed tasks".
  PrintArchived(recovered + moved->count);
  WarnIfNotDurable(*finished);
  WarnIfNotDurable(*moved);
}

}  // namespace vesk
