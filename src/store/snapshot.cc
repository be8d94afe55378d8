#include "store/snapshot.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "files.h"
#include "platform.h"
#include "store/identity.h"
#include "store/json.h"
#include "store/paths.h"

namespace vesk::store {

namespace {

// Decodes the bytes of the store file `name` into its place in `snapshot`;
// errors read "SIDE: WHERENAME: reason".
Status DecodeFile(StoreSnapshot& snapshot, const char* name,
                  std::string_view bytes, std::string_view side,
                  std::string_view where) {
  auto context = [&] {
    return std::string(side) + ": " + std::string(where) + name;
  };
  if (name == std::string_view(kCounterFileName)) {
    auto counter = DecodeCounter(bytes);
    if (!counter) return Fail(Error::Wrap(context(), counter.error()));
    snapshot.counter = *counter;
    return {};
  }
  auto list = DecodeTaskList(bytes);
  if (!list) return Fail(Error::Wrap(context(), list.error()));
  (name == std::string_view(kTaskFileName) ? snapshot.tasks
                                           : snapshot.archived) =
      std::move(*list);
  return {};
}

const std::optional<std::string>& BytesOf(const SnapshotFiles& files,
                                          std::string_view name) {
  if (name == kTaskFileName) return files.tasks;
  if (name == kArchiveFileName) return files.archived;
  return files.counter;
}

const model::TaskList kNoTasks;

const model::TaskList& ListOf(const std::optional<model::TaskList>& list) {
  return list ? *list : kNoTasks;
}

std::vector<TaskIdentity> SortedIdentities(const model::TaskList& list) {
  std::vector<TaskIdentity> ids;
  ids.reserve(list.size());
  for (const model::Task& task : list.tasks) ids.push_back(IdentityOf(task));
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

Result<StoreSnapshot> DecodeSnapshot(const SnapshotFiles& files,
                                     std::string_view side,
                                     std::string_view where) {
  StoreSnapshot snapshot;
  for (const char* name : kStoreFileNames) {
    if (const auto& bytes = BytesOf(files, name)) {
      TRY(DecodeFile(snapshot, name, *bytes, side, where));
    }
  }
  return snapshot;
}

Result<SnapshotFiles> EncodeSnapshot(const StoreSnapshot& snapshot) {
  SnapshotFiles files;
  for (auto [list, slot] : {std::pair{&snapshot.tasks, &files.tasks},
                            std::pair{&snapshot.archived, &files.archived}}) {
    if (!*list) continue;
    std::string bytes;
    TRY(EncodeTaskList(**list, bytes));
    *slot = std::move(bytes);
  }
  if (snapshot.counter) files.counter = std::to_string(*snapshot.counter);
  return files;
}

Result<StoreSnapshot> ReadSnapshot(const std::string& dir,
                                   std::string_view side) {
  if (platform::IsMissing(dir)) {
    return Fail(std::string(side) + ": " + dir + ": no such directory");
  }
  StoreSnapshot snapshot;
  const std::string where = dir + "/";
  for (const char* name : kStoreFileNames) {
    std::string path = platform::JoinPath(dir, name);
    if (platform::IsMissing(path)) continue;
    // Decoded straight from the buffer read, which goes before the next
    // file is read: a store file may be large.
    auto bytes = platform::ReadWholeFile(path);
    if (!bytes) return Fail(Error::Wrap(side, bytes.error()));
    TRY(DecodeFile(snapshot, name, bytes->View(), side, where));
  }
  return snapshot;
}

uint64_t SnapshotBytes(const std::string& dir) {
  uint64_t total = 0;
  for (const char* name : kStoreFileNames) {
    total +=
        platform::RegularFileSize(platform::JoinPath(dir, name)).value_or(0);
  }
  return total;
}

Status WriteSnapshotFiles(
    const std::string& dir, const SnapshotFiles& files,
    const std::optional<std::string>& tasksUntilArchived) {
  // The counter goes first: a counter ahead of the tasks is harmless, one
  // behind them would issue a number twice.
  struct Write {
    const char* name;
    const std::optional<std::string>* bytes;
  };
  std::vector<Write> writes = {{kCounterFileName, &files.counter}};
  if (tasksUntilArchived) {
    writes.push_back({kTaskFileName, &tasksUntilArchived});
  } else {
    writes.push_back({kTaskFileName, &files.tasks});
  }
  writes.push_back({kArchiveFileName, &files.archived});
  if (tasksUntilArchived) writes.push_back({kTaskFileName, &files.tasks});
  for (const Write& write : writes) {
    std::string path = platform::JoinPath(dir, write.name);
    if (*write.bytes) {
      TRY(platform::ReplaceFile(path, **write.bytes));
    } else if (!platform::IsMissing(path)) {
      TRY(platform::RemoveFile(path));
    }
  }
  return {};
}

Status WriteStoreFiles(const std::string& dir, const StoreSnapshot& before,
                       const StoreSnapshot& after) {
  TRY_ASSIGN(SnapshotFiles files, EncodeSnapshot(after));
  // The active tasks that move to the archive stay in the active list until
  // the archive holds them; a task that comes back from the archive is in
  // the active list before the archive drops it. Only a task that the
  // archive gains can be one that moves: one it held already stays in a
  // file throughout. Archives change little, so they are compared sorted
  // rather than hashed with every active task.
  std::vector<TaskIdentity> held = SortedIdentities(ListOf(before.archived));
  std::vector<TaskIdentity> gained;
  for (const model::Task& task : ListOf(after.archived).tasks) {
    const TaskIdentity id = IdentityOf(task);
    if (!std::binary_search(held.begin(), held.end(), id)) {
      gained.push_back(id);
    }
  }
  std::vector<model::Task> leaving;
  if (!gained.empty()) {
    std::sort(gained.begin(), gained.end());
    for (const model::Task& task : ListOf(before.tasks).tasks) {
      if (std::binary_search(gained.begin(), gained.end(), IdentityOf(task))) {
        leaving.push_back(task);
      }
    }
  }
  std::optional<std::string> tasksUntilArchived;
  if (!leaving.empty()) {
    model::TaskList both = ListOf(after.tasks);
    both.isNull = false;
    for (model::Task& task : leaving) both.tasks.push_back(std::move(task));
    std::string bytes;
    TRY(EncodeTaskList(both, bytes));
    tasksUntilArchived = std::move(bytes);
  }
  return WriteSnapshotFiles(dir, files, tasksUntilArchived);
}

}  // namespace vesk::store
