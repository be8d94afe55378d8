// A store directory's three files read and written as one value, for a
// process that works on whole copies of the store (merging two of them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "model/task.h"

namespace vesk::store {

// The three files as raw bytes. A missing file is nothing.
struct SnapshotFiles {
  std::optional<std::string> tasks;
  std::optional<std::string> archived;
  std::optional<std::string> counter;
};

// The three files decoded. A missing file is nothing; it holds no tasks
// (or counter 0) like an empty one.
struct StoreSnapshot {
  std::optional<model::TaskList> tasks;
  std::optional<model::TaskList> archived;
  std::optional<int64_t> counter;
};

// Decodes the three files. A file that does not decode fails the whole
// snapshot with "SIDE: WHEREFILE: reason", `where` being put in front of
// the file's name (a directory with its slash, or "REV:").
Result<StoreSnapshot> DecodeSnapshot(const SnapshotFiles& files,
                                     std::string_view side,
                                     std::string_view where);

// The files that hold `snapshot`, in the writer's form; files that are
// nothing stay missing.
Result<SnapshotFiles> EncodeSnapshot(const StoreSnapshot& snapshot);

// Reads and decodes the three files of directory `dir`; missing ones are
// nothing. Read errors read "SIDE: reason", a missing directory "SIDE: DIR:
// no such directory", a file that does not decode "SIDE: DIR/FILE: reason".
Result<StoreSnapshot> ReadSnapshot(const std::string& dir,
                                   std::string_view side);

// The bytes the three files of directory `dir` hold together; a file that
// is missing, or is no regular file, counts nothing.
uint64_t SnapshotBytes(const std::string& dir);

// Makes the three files of `dir` hold `files`, each replaced atomically; a
// file that is nothing is removed. The counter goes first, then the task
// file, then the archive. Given `tasksUntilArchived`, the task file holds
// those bytes until the archive is written and gets its own only after it,
// so that tasks that move to the archive stay in the task file until the
// archive holds them.
Status WriteSnapshotFiles(
    const std::string& dir, const SnapshotFiles& files,
    const std::optional<std::string>& tasksUntilArchived = std::nullopt);

// Turns the files of `dir`, which hold `before`, into `after`, atomically
// one by one, removing those `after` leaves missing. The writes go in an
// order that keeps every task of either copy in at least one file whatever
// write fails: a task that moves to the archive leaves the active list only
// once the archive holds it.
Status WriteStoreFiles(const std::string& dir, const StoreSnapshot& before,
                       const StoreSnapshot& after);

}  // namespace vesk::store
