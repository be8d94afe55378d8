// The task store: the three files in ~/.vesk.
//
//   tasks.json       the active tasks
//   archived.json    the tasks archiving moved out of the active list
//   id_counter.json  the last task number issued
//
// Nothing is kept in memory between calls; each call looks HOME up again and
// reads or writes a whole file. Writes replace files atomically.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "error.h"
#include "files.h"
#include "model/task.h"

namespace vesk::store {


// The names of the three store files in the data directory.
inline constexpr char kTaskFileName[] = "tasks.json";
inline constexpr char kArchiveFileName[] = "archived.json";
inline constexpr char kCounterFileName[] = "id_counter.json";
// Beside them, while archiving moves tasks: the record of the move.
inline constexpr char kIntentFileName[] = "archive.intent";

// The data directory, $HOME/.vesk, cleaned lexically; the same error as
// the paths below without a home directory.
Result<std::string> DataDirPath();

// $HOME/.vesk/NAME, cleaned lexically, for any file the store keeps there.
Result<std::string> DataFilePath(std::string_view name);

// Paths of the store files: $HOME/.vesk/NAME, cleaned lexically. They fail
// with "unable to find home directory: $HOME is not defined" when HOME is
// unset or empty. The command that issues numbers ends the process when the
// counter file's path cannot be formed; the store only reports it.
Result<std::string> getTaskFilePath();
Result<std::string> getArchiveFilePath();
Result<std::string> GetIDCounterFilePath();

// Makes ~/.vesk (mode 0755, with any missing parent); existing is success.
Status EnsureTaskDir();

// The active list. A missing file reads as the empty sequence. Makes the data
// directory first.
Result<model::TaskList> ReadTasks();

// A task list file, and whether it already holds exactly what writing that
// list gives (never so for a missing file), for a caller that wants to skip
// a write that would not change the file.
struct TaskFile {
  model::TaskList tasks;
  bool canonical = false;
  // The file's text, kept only when it is in the writer's form and holds
  // tasks: a write that changes a few of them can take the others' bytes
  // from it (TaskListSplice) instead of encoding them all again.
  platform::FileBuffer text;
};

// The task list file at `path`; a missing file (or directory) reads as the
// empty sequence. Makes nothing.
Result<TaskFile> ReadTaskListFile(const std::string& path);

// Replaces the active list. Makes the data directory first.
Status WriteTasks(const model::TaskList& tasks);

// Replaces the active list with the text given as pieces written one after
// the other (TaskListSplice gives them). Makes the data directory first.
Status WriteTaskFileText(std::span<const std::string_view> pieces);
// The same, started: the text is written beside the file and flushed while
// the caller goes on; committing the replacement puts it in place.
Result<platform::PendingReplacement> StartTaskFileText(
    std::span<const std::string_view> pieces);

// The archive; a missing file or directory reads as the empty sequence.
// Never makes the data directory.
Result<model::TaskList> ReadArchivedTasks();

// Replaces the archive. Never makes the data directory.
Status WriteArchivedTasks(const model::TaskList& tasks);

// The archive as archiving adds to it. A file in the writer's form is kept
// as its bytes, with its count of tasks, and never decoded: adding to it
// then costs what the added tasks cost, not what the archive holds. Any
// other file is decoded, to be written anew in the writer's form.
struct ArchiveFile {
  size_t count = 0;                     // tasks in the archive
  platform::FileBuffer bytes;     // the file, when in the writer's form
  std::optional<model::TaskList> list;  // the decoded list, otherwise
};

// Reads the archive for adding to it; a missing file or directory reads as
// the empty sequence. Never makes the data directory.
Result<ArchiveFile> ReadArchiveFile();

// Replaces the archive with `archive` and `tasks` after it, written as the
// writer writes the whole list. Never makes the data directory.
Status AppendToArchive(ArchiveFile archive, const model::TaskList& tasks);

// Stores `idCounter` as the last number issued.
Status UpdateTaskIDCounter(int64_t idCounter);

// Position of the first task numbered `id`, or the error "task with ID N not
// found".
Result<int64_t> FindTaskIndexByID(const model::TaskList& tasks, int64_t id);

}  // namespace vesk::store
