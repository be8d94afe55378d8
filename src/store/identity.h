// What makes two task records the same task, wherever each stands: in the
// task file or the archive, in this store or in another machine's copy.
//
// A task is its creation time exactly as stored, offset included, and its
// name: neither ever changes. Its number may (a sync gives a task another
// one when the shared list has given its own out, and people edit the file
// by hand), and so may its done mark and priority. Two times that name the
// same instant in different offsets are different: a time is never
// rewritten in another offset, so the same task always carries the same
// one, and two tasks that differ in it were made by different clocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <tuple>

#include "model/task.h"

namespace vesk::store {

// A task's identity. It refers to the task's name, so it lives no longer
// than the record it was taken from.
struct TaskIdentity {
  int64_t seconds;
  int32_t nanos;
  int32_t offset;
  std::string_view name;

  friend bool operator==(const TaskIdentity&, const TaskIdentity&) = default;
  friend bool operator<(const TaskIdentity& a, const TaskIdentity& b) {
    return std::tie(a.seconds, a.nanos, a.offset, a.name) <
           std::tie(b.seconds, b.nanos, b.offset, b.name);
  }
};

inline TaskIdentity IdentityOf(const model::Task& task) {
  return {task.CreatedAt.seconds, task.CreatedAt.nanos, task.CreatedAt.offset,
          task.Name};
}

// Whether `a` and `b` are the same task.
inline bool SameTask(const model::Task& a, const model::Task& b) {
  return IdentityOf(a) == IdentityOf(b);
}

struct TaskIdentityHash {
  size_t operator()(const TaskIdentity& id) const {
    size_t h = std::hash<std::string_view>{}(id.name);
    for (uint64_t part :
         {static_cast<uint64_t>(id.seconds), static_cast<uint64_t>(id.nanos),
          static_cast<uint64_t>(id.offset)}) {
      h ^= std::hash<uint64_t>{}(part) + 0x9e3779b97f4a7c15ULL + (h << 6) +
           (h >> 2);
    }
    return h;
  }
};

}  // namespace vesk::store
