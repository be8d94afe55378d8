#include "store/snapshot.h"

#include <utility>
#include <vector>

#include "files.h"
#include "platform.h"
#include "store/file_utils.h"
#include "store/json.h"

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

}  // namespace

Result<StoreSnapshot> DecodeSnapshot(const SnapshotFiles& files,
                                     std::string_view side,
                                     std::string_view where) {
  StoreSnapshot snapshot;
  for (auto [name, slot] : {std::pair{kTaskFileName, &files.tasks},
                            std::pair{kArchiveFileName, &files.archived},
                            std::pair{kCounterFileName, &files.counter}}) {
    if (*slot) TRY(DecodeFile(snapshot, name, **slot, side, where));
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
  for (const char* name : {kTaskFileName, kArchiveFileName, kCounterFileName}) {
    std::string path = platform::JoinPath(dir, name);
    if (platform::IsMissing(path)) continue;
    // Decoded straight from the buffer read, which goes before the next
    // file is read: a store file may be large.
    auto bytes = platform::ReadWholeFile(path);
    if (!bytes) return Fail(Error::Wrap(side, bytes.error()));
    TRY(DecodeFile(snapshot, name, bytes->view(), side, where));
  }
  return snapshot;
}

Status WriteSnapshotFiles(const std::string& dir, const SnapshotFiles& files,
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

}  // namespace vesk::store
