// The task record and the task list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "timestamp.h"

namespace model {

// One to-do item. Priority 1 is High, 2 Medium and 3 Low; the record itself
// accepts any value.
struct Task {
  int64_t ID = 0;
  std::string Name;  // bytes meant as UTF-8, as the user typed them
  bool Done = false;
  int64_t Priority = 0;
  vesk::Timestamp CreatedAt;

  friend bool operator==(const Task&, const Task&) = default;
};

// The tasks in file order. Besides a sequence, which may be empty, a list can
// be the null list, one that was never started: both hold no tasks, but the
// null list is stored as `null` and the empty sequence as `[]`.
struct TaskList {
  std::vector<Task> tasks;
  bool isNull = false;

  static TaskList Null() { return TaskList{{}, true}; }

  bool empty() const { return tasks.empty(); }
  size_t size() const { return tasks.size(); }

  // Appending starts the list: a null list becomes a sequence.
  void Append(Task task);

  friend bool operator==(const TaskList&, const TaskList&) = default;
};

}  // namespace model
