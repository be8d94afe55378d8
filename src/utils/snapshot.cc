/*
 * Converts a store's state between three optional on-disk files (task list, archive and counter)
 * and a decoded StoreSnapshot. Reading goes from directory to raw bytes (ReadSnapshotFiles) and
 * then to decoded values (DecodeSnapshot); writing goes from snapshot to bytes (EncodeSnapshot)
 * and then to the directory (WriteSnapshotFiles). Each file maps to one optional field, so an
 * absent file and an empty field stand for each other in both directions.
 */
#include "utils/snapshot.h"

#include <utility>

#include "files.h"
#include "platform.h"
#include "utils/file_utils.h"
#include "utils/json.h"

namespace utils {

using vesk::Error;
using vesk::Fail;
using vesk::Result;
using vesk::Status;
namespace platform = vesk::platform;

Result<StoreSnapshot> DecodeSnapshot(const SnapshotFiles& files,
                                     std::string_view side,
                                     std::string_view where) {
  // Builds error prefixes: with side "ours" and where "/d/", a task-list failure reads "ours: /d/"
  // followed by kTaskFileName.
  auto context = [&](const char* name) {
    return std::string(side) + ": " + std::string(where) + name;
  };
  StoreSnapshot snapshot;
  // An absent file leaves its snapshot field empty rather than failing; only bytes that are
  // present and do not decode fail.
  if (files.tasks) {
    auto list = vesk::DecodeTaskList(*files.tasks);
    if (!list) return Fail(Error::Wrap(context(kTaskFileName), list.error()));
    snapshot.tasks = std::move(*list);
  }
  if (files.archived) {
    auto list = vesk::DecodeTaskList(*files.archived);
    if (!list) {
      return Fail(Error::Wrap(context(kArchiveFileName), list.error()));
    }
    snapshot.archived = std::move(*list);
  }
  if (files.counter) {
    auto counter = vesk::DecodeCounter(*files.counter);
    if (!counter) {
      return Fail(Error::Wrap(context(kCounterFileName), counter.error()));
    }
    snapshot.counter = *counter;
  }
  return snapshot;
}

Result<SnapshotFiles> EncodeSnapshot(const StoreSnapshot& snapshot) {
  SnapshotFiles files;
  // Both lists share one encode path through pointer pairs; an empty list leaves its slot empty,
  // which WriteSnapshotFiles turns into removing the file.
  for (auto [list, slot] : {std::pair{&snapshot.tasks, &files.tasks},
                            std::pair{&snapshot.archived, &files.archived}}) {
    if (!*list) continue;
    std::string bytes;
    TRY(vesk::EncodeTaskList(**list, bytes));
    *slot = std::move(bytes);
  }
  // The counter is stored as plain decimal text.
  if (snapshot.counter) files.counter = std::to_string(*snapshot.counter);
  return files;
}

Result<SnapshotFiles> ReadSnapshotFiles(const std::string& dir,
                                        std::string_view side) {
  // A missing directory fails, while a missing file inside it is simply skipped.
  if (platform::IsMissing(dir)) {
    return Fail(std::string(side) + ": " + dir + ": no such directory");
  }
  SnapshotFiles files;
  for (auto [name, slot] : {std::pair{kTaskFileName, &files.tasks},
                            std::pair{kArchiveFileName, &files.archived},
                            std::pair{kCounterFileName, &files.counter}}) {
    std::string path = platform::JoinPath(dir, name);
    if (platform::IsMissing(path)) continue;
    auto bytes = platform::ReadWholeFile(path);
    if (!bytes) return Fail(Error::Wrap(side, bytes.error()));
    *slot = std::string(bytes->view());
  }
  return files;
}

Status WriteSnapshotFiles(const std::string& dir, const SnapshotFiles& files) {
  // The counter goes first: a counter ahead of the tasks is harmless, one
  // behind them would issue a number twice.
  for (auto [name, slot] : {std::pair{kCounterFileName, &files.counter},
                            std::pair{kTaskFileName, &files.tasks},
                            std::pair{kArchiveFileName, &files.archived}}) {
    std::string path = platform::JoinPath(dir, name);
    // An empty slot removes any existing file, so the directory ends up matching the snapshot; a
    // file already missing is not an error.
    if (*slot) {
      TRY(platform::ReplaceFile(path, **slot));
    } else if (!platform::IsMissing(path)) {
      TRY(platform::RemoveFile(path));
    }
  }
  return {};
}

Result<StoreSnapshot> ReadSnapshot(const std::string& dir,
                                   std::string_view side) {
  TRY_ASSIGN(SnapshotFiles files, ReadSnapshotFiles(dir, side));
  // The trailing slash lets the error context join the directory and the file name.
  return DecodeSnapshot(files, side, dir + "/");
}

Status WriteSnapshot(const std::string& dir, const StoreSnapshot& snapshot) {
  TRY_ASSIGN(SnapshotFiles files, EncodeSnapshot(snapshot));
  return WriteSnapshotFiles(dir, files);
}

}  // namespace utils
