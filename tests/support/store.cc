/*
 * Builds task lists byte for byte in the writer's compact form, and masks the parts that vary
 * between runs: creation times and temporary file names. ParseTaskList masks times first, then
 * accepts a task only if TaskJson rebuilds exactly its bytes.
 */
#include "store.h"

#include <regex>

namespace vesk::test {

std::string TaskJson(int id, const std::string& name, bool done, int priority,
                     const std::string& createdAt) {
  return "{\"id\":" + std::to_string(id) + ",\"name\":\"" + name +
         "\",\"done\":" + (done ? "true" : "false") +
         ",\"priority\":" + std::to_string(priority) + ",\"created_at\":\"" +
         createdAt + "\"}";
}

std::string TaskList(const std::vector<std::string>& tasks) {
  std::string out = "[";
  for (size_t i = 0; i < tasks.size(); ++i) {
    if (i > 0) out += ",";
    out += tasks[i];
  }
  return out + "]";
}

std::string MaskCreationTimes(const std::string& bytes) {
  // The writer's form: seconds, a fraction only when it is not zero and
  // then without trailing zeros, "Z" for a zero offset.
  static const std::regex kTime(
      R"re("created_at":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?(Z|[+-]\d\d:\d\d)")re");
  return std::regex_replace(bytes, kTime,
                            std::string("\"created_at\":\"") + kAnyTime + "\"");
}

std::optional<std::vector<StoredTask>> ParseTaskList(const std::string& bytes) {
  std::vector<StoredTask> tasks;
  // Both empty forms give an empty list, without running the task pattern.
  if (bytes == "null" || bytes == "[]") return tasks;
  static const std::regex kTask(
      R"re(\{"id":(\d+),"name":"([^"\\]*)","done":(true|false),"priority":(-?\d+),"created_at":"\*"\})re");
  // Once masked, a time in the writer's form reads "*", so the pattern only needs that. A time in
  // any other form stays unmasked, the match fails, and the result is nothing.
  const std::string masked = MaskCreationTimes(bytes);
  if (!masked.starts_with("[")) return std::nullopt;
  size_t at = 1;
  for (;;) {
    std::smatch match;
    // match_continuous anchors each task at `at`, so no byte between tasks can be skipped.
    if (!std::regex_search(masked.cbegin() + static_cast<long>(at),
                           masked.cend(), match, kTask,
                           std::regex_constants::match_continuous)) {
      return std::nullopt;
    }
    StoredTask task{std::stoll(match[1]), match[2], match[3] == "true",
                    std::stoi(match[4])};
    // Rebuilt exactly as the writer puts it: no leading zeros, no other
    // form of a number passes.
    if (TaskJson(static_cast<int>(task.id), task.name, task.done, task.priority,
                 kAnyTime) != match[0].str()) {
      return std::nullopt;
    }
    tasks.push_back(std::move(task));
    at += static_cast<size_t>(match.length(0));
    // Only a lone "]" may remain. For "[A]x", the remaining "]x" fails here, and then fails the
    // comma check below.
    if (masked.compare(at, std::string::npos, "]") == 0) return tasks;
    if (masked.compare(at, 1, ",") != 0) return std::nullopt;
    ++at;
  }
}

std::string MaskTempNames(std::string text) {
  // For example, "t.json.tmp-123-4" becomes "t.json.tmp-*".
  static const std::regex kTempName(R"(\.tmp-[0-9]+-[0-9]+)");
  return std::regex_replace(text, kTempName, ".tmp-*");
}

}  // namespace vesk::test
