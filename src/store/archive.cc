// Store's moves to the archive: the record of a move under way, the move,
// and the finishing of one that a process did not complete.
//
// A move records itself in archive.intent before either file changes, then
// writes the archive, then the task file, and removes the record. A process
// that dies anywhere in between leaves the record, and the next one to open
// the store finishes exactly that move, whatever happened to either file
// since: every task the move took ends in the archive once, and in the task
// file not at all; every other task stays where it is.
#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform.h"
#include "store/identity.h"
#include "store/paths.h"
#include "store/store.h"
#include "store/task_file.h"

namespace vesk::store {

namespace {

// A move from the task file to the archive that has begun. The intent file
// is three lines and the moved tasks in the task-list form:
//
//   archive 12
//   tasks 40
//   positions 3 17
//   [{"id":4,...},{"id":19,...}]
struct ArchiveIntent {
  size_t archiveCount = 0;        // tasks in the archive before the move
  size_t taskCount = 0;           // tasks in the task file before the move
  std::vector<size_t> positions;  // where the moved tasks stood in it
  model::TaskList tasks;          // the moved tasks, in file order
};

bool ParseNumberLine(std::string_view& text, std::string_view key,
                     std::vector<size_t>& numbers) {
  size_t end = text.find('\n');
  if (end == std::string_view::npos) return false;
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end + 1);
  if (!line.starts_with(key)) return false;
  line.remove_prefix(key.size());
  while (!line.empty()) {
    if (line.front() != ' ') return false;
    line.remove_prefix(1);
    size_t value = 0;
    auto [next, ec] =
        std::from_chars(line.data(), line.data() + line.size(), value);
    if (ec != std::errc() || next == line.data()) return false;
    line.remove_prefix(static_cast<size_t>(next - line.data()));
    numbers.push_back(value);
  }
  return true;
}

// The intent file at `path`; nothing when there is none.
Result<std::optional<ArchiveIntent>> ReadIntent(const std::string& path) {
  if (platform::IsMissing(path)) return std::optional<ArchiveIntent>();
  TRY_ASSIGN(auto bytes, platform::ReadWholeFile(path));
  std::string_view text = bytes.View();
  std::vector<size_t> archive, tasks, positions;
  if (!ParseNumberLine(text, "archive", archive) || archive.size() != 1 ||
      !ParseNumberLine(text, "tasks", tasks) || tasks.size() != 1 ||
      !ParseNumberLine(text, "positions", positions)) {
    return Fail("read " + path + ": not an archive intent");
  }
  auto moved = DecodeTaskList(text);
  if (!moved) return Fail(Error::Wrap("read " + path, moved.error()));
  if (moved->size() != positions.size()) {
    return Fail("read " + path + ": not an archive intent");
  }
  return std::optional<ArchiveIntent>(ArchiveIntent{
      archive[0], tasks[0], std::move(positions), std::move(*moved)});
}

Result<std::string> EncodeIntent(const ArchiveIntent& intent) {
  std::string bytes = "archive " + std::to_string(intent.archiveCount) +
                      "\ntasks " + std::to_string(intent.taskCount) +
                      "\npositions";
  for (size_t position : intent.positions) {
    bytes += ' ';
    bytes += std::to_string(position);
  }
  bytes += '\n';
  TRY(EncodeTaskList(intent.tasks, bytes));
  return bytes;
}

// Takes the tasks at `positions` (ascending) out of `tasks`, keeping the
// others in order; what stays is the null list when no task does.
void RemoveAt(model::TaskList& tasks, std::span<const size_t> positions) {
  // A stable compaction in place: the tasks that stay move forward over the
  // ones taken out, so no task is copied.
  auto& all = tasks.tasks;
  size_t kept = 0;
  size_t next = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (next < positions.size() && positions[next] == i) {
      ++next;
      continue;
    }
    if (kept != i) all[kept] = std::move(all[i]);
    ++kept;
  }
  all.resize(kept);
  if (all.empty()) tasks.isNull = true;
}

// Leaves out of `splice` the old tasks at `positions` (ascending).
Status DropAt(TaskListSplice& splice, std::span<const size_t> positions) {
  for (size_t position : positions) {
    splice.KeepUpTo(position);
    splice.Drop();
  }
  return {};
}

// How many times each task of a batch is still to be found.
using Wanted = std::unordered_map<TaskIdentity, size_t, TaskIdentityHash>;

Wanted WantedOf(const model::TaskList& batch) {
  Wanted wanted;
  wanted.reserve(batch.size());
  for (const model::Task& task : batch.tasks) ++wanted[IdentityOf(task)];
  return wanted;
}

// Takes one `task` off `wanted`; false when none was left to find.
bool TakeWanted(Wanted& wanted, const model::Task& task) {
  auto found = wanted.find(IdentityOf(task));
  if (found == wanted.end() || found->second == 0) return false;
  --found->second;
  return true;
}

// Where the moved tasks of `intent` stand in `tasks`, ascending. When the
// task file is as the move found it, that is where they stood then.
// Otherwise (its write went through, or someone edited it since) each moved
// task is the first one of that identity not taken yet, as many times as
// the move took it.
std::vector<size_t> MovedTaskPositions(const model::TaskList& tasks,
                                       const ArchiveIntent& intent) {
  const auto& moved = intent.tasks.tasks;
  bool asRecorded = tasks.size() == intent.taskCount;
  for (size_t i = 0; asRecorded && i < intent.positions.size(); ++i) {
    const size_t at = intent.positions[i];
    asRecorded = at < tasks.size() &&
                 (i == 0 || intent.positions[i - 1] < at) &&
                 tasks.tasks[at] == moved[i];
  }
  if (asRecorded) return intent.positions;
  Wanted wanted = WantedOf(intent.tasks);
  std::vector<size_t> positions;
  for (size_t i = 0; i < tasks.size() && positions.size() < moved.size(); ++i) {
    if (TakeWanted(wanted, tasks.tasks[i])) positions.push_back(i);
  }
  return positions;
}

// The moved tasks of `intent` that `archive` still lacks. Normally it holds
// exactly what it held before the move, or that and the moved tasks at its
// end. Otherwise each moved task counts as held when the archive has one of
// its identity after its old end (anywhere, should it have shrunk), as many
// times as the move took it.
Result<model::TaskList> MissingFromArchive(ArchiveFile& archive,
                                           const ArchiveIntent& intent) {
  if (EndsWith(archive, intent.archiveCount, intent.tasks)) {
    return model::TaskList{};
  }
  if (archive.count == intent.archiveCount) return intent.tasks;
  if (!archive.list) {
    TRY_ASSIGN(archive.list, DecodeTaskList(archive.bytes.View()));
    archive.bytes = platform::FileBuffer();
  }
  const auto& held = archive.list->tasks;
  const size_t from =
      held.size() >= intent.archiveCount ? intent.archiveCount : 0;
  Wanted present;
  for (size_t i = from; i < held.size(); ++i) ++present[IdentityOf(held[i])];
  model::TaskList missing;
  for (const model::Task& task : intent.tasks.tasks) {
    if (!TakeWanted(present, task)) missing.Append(task);
  }
  return missing;
}

template <typename T>
Changed<T> FailAt(ChangeError::Step step, Error error) {
  return std::unexpected(ChangeError{step, std::move(error)});
}

}  // namespace

Changed<Archived> Store::MoveToArchive(std::span<const size_t> positions) {
  constexpr auto kArchive = ChangeError::Step::kArchive;
  if (!tasks_) return FailAt<Archived>(kArchive, tasks_.error());
  if (Status writable = CheckWritable(kArchiveFileName); !writable) {
    return FailAt<Archived>(kArchive, writable.error());
  }
  model::TaskList& tasks = *tasks_;
  ArchiveIntent record;
  record.taskCount = tasks.size();
  record.positions.assign(positions.begin(), positions.end());
  for (size_t position : positions) record.tasks.Append(tasks.tasks[position]);

  // The task file's new text is written beside it first and flushed while
  // the archive is read and written: the two files' writes overlap, and the
  // kept text is let go of before the archive is read. It is put in place
  // only once the archive holds the tasks.
  std::optional<Result<platform::PendingReplacement>> taskFile;
  if (!text_.View().empty() && positions.size() < tasks.size()) {
    platform::FileBuffer text = std::move(text_);
    TaskListSplice splice(text.View());
    (void)DropAt(splice, positions);
    splice.KeepRest();
    taskFile = platform::StartReplacement(getTaskFilePath(), splice.Pieces());
  }

  // When the archive cannot be read or written, the tasks stay in the task
  // file, which is then left as it is: no task is lost and the stored
  // archive survives.
  const std::string archivePath = getArchiveFilePath();
  auto archive = ReadArchiveFile(archivePath);
  if (!archive) return FailAt<Archived>(kArchive, archive.error());
  record.archiveCount = archive->count;
  auto intent = EncodeIntent(record);
  if (!intent) return FailAt<Archived>(kArchive, intent.error());
  const std::string_view intentPieces[] = {*intent};
  auto recorded = Replace(kIntentFileName, intentPieces);
  if (!recorded) return FailAt<Archived>(kArchive, recorded.error());
  Archived archived;
  archived.notDurable = std::move(recorded->unflushed);
  auto appended = WriteArchivedTasks(std::move(*archive), record.tasks);
  if (!appended) {
    // The task file is as it was, and so is the archive: the move is given
    // up.
    (void)platform::RemoveFile(PathOf(kIntentFileName));
    return FailAt<Archived>(kArchive, appended.error());
  }
  if (!archived.notDurable)
    archived.notDurable = std::move(appended->unflushed);

  // Should this write fail, or the process die before it, the record stays
  // and the next run takes the moved tasks out of the task file.
  RemoveAt(tasks, record.positions);
  Result<platform::Replaced> saved =
      !taskFile   ? WriteTasks([&record](TaskListSplice& splice) {
        return DropAt(splice, record.positions);
      })
      : *taskFile ? (*taskFile)->Commit()
                  : Result<platform::Replaced>(Fail(taskFile->error()));
  if (!saved) return FailAt<Archived>(ChangeError::Step::kWrite, saved.error());
  if (!archived.notDurable) archived.notDurable = std::move(saved->unflushed);
  canonical_ = true;
  (void)platform::RemoveFile(PathOf(kIntentFileName));
  archived.count = record.tasks.size();
  return archived;
}

Changed<Archived> Store::FinishInterruptedMove() {
  constexpr auto kArchive = ChangeError::Step::kArchive;
  const std::string intentPath = PathOf(kIntentFileName);
  auto intent = ReadIntent(intentPath);
  if (!intent) return FailAt<Archived>(kArchive, intent.error());
  if (!*intent) return Archived{};
  if (Status writable = CheckWritable(kArchiveFileName); !writable) {
    return FailAt<Archived>(kArchive, writable.error());
  }
  if (!listRead_) ReadTasks();
  if (!tasks_) return FailAt<Archived>(kArchive, tasks_.error());

  const std::string archivePath = getArchiveFilePath();
  auto archive = ReadArchiveFile(archivePath);
  if (!archive) return FailAt<Archived>(kArchive, archive.error());
  auto missing = MissingFromArchive(*archive, **intent);
  if (!missing) return FailAt<Archived>(kArchive, missing.error());
  Archived archived;
  if (!missing->empty()) {
    auto appended = WriteArchivedTasks(std::move(*archive), *missing);
    if (!appended) return FailAt<Archived>(kArchive, appended.error());
    archived.notDurable = std::move(appended->unflushed);
  }

  const std::vector<size_t> positions = MovedTaskPositions(*tasks_, **intent);
  if (!positions.empty()) {
    RemoveAt(*tasks_, positions);
    auto saved = WriteTasks([&positions](TaskListSplice& splice) {
      return DropAt(splice, positions);
    });
    if (!saved) {
      return FailAt<Archived>(ChangeError::Step::kWrite, saved.error());
    }
    if (!archived.notDurable) archived.notDurable = std::move(saved->unflushed);
  }
  (void)platform::RemoveFile(intentPath);
  archived.count = (*intent)->tasks.size();
  return archived;
}

}  // namespace vesk::store
