/*
 * Appending clears the null mark, making the list a sequence.
 */
#include "model/task.h"

namespace model {

void TaskList::Append(Task task) {
  isNull = false;
  tasks.push_back(std::move(task));
}

}  // namespace model
