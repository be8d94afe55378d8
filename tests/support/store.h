// The store's files as bytes, for writing them by hand and for checking
// what the program wrote against literal expected bytes rather than through
// its own reader, which could hide a fault of its writer.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

// One task as the writer puts it (compact JSON, fields in the writer's
// order); `name` is put in as it is, so it must need no escapes.
std::string TaskJson(int id, const std::string& name, bool done, int priority,
                     const std::string& createdAt);

// `tasks` (each from TaskJson) as a task list in the writer's form.
std::string TaskList(const std::vector<std::string>& tasks);

// The creation time the masks below put for each one they replace.
inline constexpr const char* kAnyTime = "*";

// `bytes` with every creation time in the writer's form replaced by
// kAnyTime, for files whose tasks were added at run time. A time in any
// other form is kept, so it shows up in a comparison.
std::string MaskCreationTimes(const std::string& bytes);

// A task as a test reads it back from a file in the writer's form.
struct StoredTask {
  long long id = 0;
  std::string name;
  bool done = false;
  int priority = 0;
  bool operator==(const StoredTask&) const = default;
};

// The tasks of a task list in the writer's form ("null" for none), for
// files whose tasks were written in an order no test can know. Nothing when
// any byte is not as the writer puts it (a creation time in the writer's
// form is not compared); names must need no escapes.
std::optional<std::vector<StoredTask>> ParseTaskList(const std::string& bytes);

// `text` with the varying part of temporary file names (".tmp-PID-N", as
// the store's writes name them) replaced by ".tmp-*", so that an error that
// names such a file can be compared whole.
std::string MaskTempNames(std::string text);

}  // namespace vesk::test
