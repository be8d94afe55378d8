#include "store/archive_intent.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

#include "files.h"
#include "platform.h"
#include "store/file_utils.h"
#include "store/json.h"

namespace vesk::store {


// The intent file is three lines and the moved tasks in the task-list form:
//
//   archive 12
//   tasks 40
//   positions 3 17
//   [{"id":4,...},{"id":19,...}]
namespace {

bool parseNumberLine(std::string_view& text, std::string_view key,
                     std::vector<int64_t>& numbers) {
  size_t end = text.find('\n');
  if (end == std::string_view::npos) return false;
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end + 1);
  if (!line.starts_with(key)) return false;
  line.remove_prefix(key.size());
  while (!line.empty()) {
    if (line.front() != ' ') return false;
    line.remove_prefix(1);
    int64_t value = 0;
    auto [next, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
    if (ec != std::errc() || next == line.data()) return false;
    line.remove_prefix(static_cast<size_t>(next - line.data()));
    numbers.push_back(value);
  }
  return true;
}

}  // namespace

Result<std::optional<ArchiveIntent>> ReadArchiveIntent() {
  TRY_ASSIGN(std::string path, DataFilePath(kIntentFileName));
  if (platform::IsMissing(path)) return std::optional<ArchiveIntent>();
  TRY_ASSIGN(auto bytes, platform::ReadWholeFile(path));
  std::string_view text = bytes.view();
  std::vector<int64_t> archive, tasks, positions;
  if (!parseNumberLine(text, "archive", archive) || archive.size() != 1 ||
      !parseNumberLine(text, "tasks", tasks) || tasks.size() != 1 ||
      !parseNumberLine(text, "positions", positions)) {
    return Fail("read " + path + ": not an archive intent");
  }
  auto moved = DecodeTaskList(text);
  if (!moved) return Fail(Error::Wrap("read " + path, moved.error()));
  if (moved->size() != positions.size()) {
    return Fail("read " + path + ": not an archive intent");
  }
  ArchiveIntent intent;
  intent.archiveCount = archive[0];
  intent.taskCount = tasks[0];
  intent.positions = std::move(positions);
  intent.tasks = std::move(*moved);
  return std::optional<ArchiveIntent>(std::move(intent));
}

Status WriteArchiveIntent(const ArchiveIntent& intent) {
  TRY_ASSIGN(std::string path, DataFilePath(kIntentFileName));
  std::string bytes = "archive " + std::to_string(intent.archiveCount) +
                      "\ntasks " + std::to_string(intent.taskCount) +
                      "\npositions";
  for (int64_t position : intent.positions) {
    bytes += ' ';
    bytes += std::to_string(position);
  }
  bytes += '\n';
  TRY(EncodeTaskList(intent.tasks, bytes));
  return platform::ReplaceFile(path, bytes);
}

Status RemoveArchiveIntent() {
  TRY_ASSIGN(std::string path, DataFilePath(kIntentFileName));
  return platform::RemoveFile(path);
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
                          const ArchiveIntent& intent) {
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
                                        const ArchiveIntent& intent) {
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

}  // namespace

Result<size_t> finishArchiveMove(model::TaskList& tasks,
                                 const ArchiveIntent& intent) {
  TRY_ASSIGN(model::TaskList archive, ReadArchivedTasks());
  // Normally the archive holds exactly what it held before the move, or
  // that and the moved tasks at its end; each moved task it does not hold
  // after its old end yet is appended. Should it have shrunk meanwhile, the
  // whole archive is searched.
  const size_t before = static_cast<size_t>(intent.archiveCount);
  const size_t from = archive.size() >= before ? before : 0;
  bool archiveChanged = false;
  for (const model::Task& task : intent.tasks.tasks) {
    auto& held = archive.tasks;
    if (std::find(held.begin() + static_cast<ptrdiff_t>(from), held.end(),
                  task) == held.end()) {
      archive.Append(task);
      archiveChanged = true;
    }
  }
  if (archiveChanged) TRY(WriteArchivedTasks(archive));

  const std::vector<int64_t> positions = movedTaskPositions(tasks, intent);
  if (!positions.empty()) {
    removeAt(tasks, positions);
    TRY(WriteTasks(tasks));
  }
  (void)RemoveArchiveIntent();
  return positions.size();
}

Result<size_t> finishInterruptedArchiving() {
  TRY_ASSIGN(std::optional<ArchiveIntent> intent, ReadArchiveIntent());
  if (!intent) return 0;
  TRY_ASSIGN(model::TaskList tasks, ReadTasks());
  return finishArchiveMove(tasks, *intent);
}

}  // namespace vesk::store
