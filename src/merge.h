// The three-way merge of two copies of the store that grew apart from a
// common ancestor, as two machines that share one list produce them.
//
// A task is known by its creation time as stored and its name, which never
// change; its number may differ between the copies, so numbers that collide
// are handed out again. The merge loses no task: every task of either copy
// ends in exactly one of the two lists, active or archived.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "model/task.h"
#include "utils/file_utils.h"

namespace vesk {

// The store files are named as the store names them.
using utils::kArchiveFileName;
using utils::kCounterFileName;
using utils::kTaskFileName;

// A copy of the store as its three files hold it, raw. A missing file is
// nothing.
struct StoreFiles {
  std::optional<std::string> tasks;
  std::optional<std::string> archived;
  std::optional<std::string> counter;
};

// A copy of the store decoded. A missing file is nothing; it holds no tasks
// (or counter 0) like an empty one.
struct Store {
  std::optional<model::TaskList> tasks;
  std::optional<model::TaskList> archived;
  std::optional<int64_t> counter;
};

// A task that the merge gave a new number.
struct Renumbering {
  std::string name;
  int64_t from = 0;
  int64_t to = 0;

  friend bool operator==(const Renumbering&, const Renumbering&) = default;
};

struct MergeResult {
  Store store;
  std::vector<Renumbering> renumbered;  // in the order the numbers were issued
};

// Decodes the three files. A file that does not decode fails the whole copy
// with "SIDE: WHEREFILE: reason", `where` being put in front of the file's
// name (a directory with its slash, or "REV:").
Result<Store> DecodeStore(const StoreFiles& files, std::string_view side,
                          std::string_view where);

// The writer's form of the copy; files that are nothing stay missing.
Result<StoreFiles> EncodeStore(const Store& store);

// Reads the three files of directory `dir`; missing ones are nothing. Read
// errors name `side`.
Result<StoreFiles> ReadStoreFiles(const std::string& dir, std::string_view side);

// Replaces each file of `dir` that `files` holds, atomically one by one, and
// removes those it leaves missing.
Status WriteStoreFiles(const std::string& dir, const StoreFiles& files);

// Merges the changes that OURS and THEIRS made since BASE. Fails only when
// no task number is left to issue.
Result<MergeResult> MergeStores(const Store& base, const Store& ours,
                                const Store& theirs);

// The merge on three store directories: reads all three (refusing, before
// anything is written, a file that does not decode), merges, and writes the
// result into `oursDir`.
Result<MergeResult> MergeDirectories(const std::string& baseDir,
                                     const std::string& oursDir,
                                     const std::string& theirsDir);

// How many tasks differ between two copies: added, removed, moved between
// the lists, or with another done mark or priority. A task that only got
// another number is not counted; NumberChanges tells about those.
size_t CountChangedTasks(const Store& from, const Store& to);

// The active tasks of `before` that are still active in `after` under
// another number, in `after`'s order.
std::vector<Renumbering> NumberChanges(const Store& before, const Store& after);

}  // namespace vesk
