// The three-way merge of two copies of the store that grew apart from a
// common ancestor, as two machines that share one list produce them.
//
// A task is known by its creation time as stored and its name, which never
// change. THEIRS is the shared copy: a task it holds keeps THEIRS's number.
// A number the shared history has given out (THEIRS's counter, and every
// number THEIRS or BASE holds) is never given to another task: a task that
// OURS alone holds (one not shared yet) gets a new number when its own is
// one of those or collides. The merge loses no task: every task of either
// copy ends in exactly one of the two lists, active or archived.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "model/task.h"
#include "store/snapshot.h"

namespace vesk {

// A task that the merge gave a new number.
struct Renumbering {
  std::string name;
  int64_t from = 0;
  int64_t to = 0;

  friend bool operator==(const Renumbering&, const Renumbering&) = default;
};

// Which copy a version came from.
enum class MergeSide { kOurs, kTheirs };

// A change that the merge did not keep, or, when the copies share no base,
// a task the two copies hold differently. `kept` names the side whose
// version the result holds; the other side's is the one that lost.
struct Overridden {
  enum class Kind {
    kRemovalUndone,    // the losing side removed it; the other changed it
    kArchiveUndone,    // the losing side archived it; the other changed it
    kRemovalArchived,  // the losing side removed it; the other archived it
    kPriority,         // both set another priority; the higher is kept
    kDone,             // both changed the done mark; OURS's is kept
    // Without a base, where the two copies' differences are all reported:
    kJoinedDone,      // the done marks differ; done is kept
    kJoinedPriority,  // the priorities differ; THEIRS's is kept
    kOnlyOnOneSide,   // only `kept` holds the task
  };
  Kind kind = Kind::kPriority;
  std::string name;
  int64_t number = 0;     // the task's number in the result
  bool archived = false;  // the result holds the task in its archive
  MergeSide kept = MergeSide::kOurs;
  int64_t keptValue = 0;  // priority, or done as 0 or 1
  int64_t lostValue = 0;

  friend bool operator==(const Overridden&, const Overridden&) = default;
};

struct MergeResult {
  store::StoreSnapshot store;
  std::vector<Renumbering> renumbered;  // in the order the numbers were issued
  std::vector<Overridden> overridden;   // in the result's order
  bool joined = false;  // the copies shared no base (JoinStores)
};

// Merges the changes that OURS and THEIRS made since BASE. Fails only when
// no task number is left to issue.
Result<MergeResult> MergeStores(const store::StoreSnapshot& base,
                                const store::StoreSnapshot& ours,
                                const store::StoreSnapshot& theirs);

// The same for a caller done with BASE, which the merge takes apart: the
// result takes BASE's names instead of copies of them, which for a large
// store is a good part of the merge's work.
Result<MergeResult> MergeStores(store::StoreSnapshot&& base,
                                const store::StoreSnapshot& ours,
                                const store::StoreSnapshot& theirs);

// Merges two copies that share no ancestor, as when a machine with tasks of
// its own joins, most often with an older copy of the shared list. What
// somebody did wins over what the other copy merely lacks: a done mark over
// its absence, an archived task over an active one, a task one copy holds
// over its absence. Where the two hold some task in common (copies of one
// list), THEIRS's priority wins, and each task they hold differently is
// reported, a task only one of them holds included.
Result<MergeResult> JoinStores(const store::StoreSnapshot& ours,
                               const store::StoreSnapshot& theirs);

// A copy put in the form a merge gives: each task once, in one list, with
// a number no other active task has, and a counter at least every number.
Result<MergeResult> NormalizeStore(const store::StoreSnapshot& store);

// The merge on three store directories: reads all three (refusing, before
// anything is written, a file that does not decode), merges, and writes the
// result into `oursDir`. A merge that stopped half-way leaves every task in
// at least one file of `oursDir`; running it again finishes it.
Result<MergeResult> MergeDirectories(const std::string& baseDir,
                                     const std::string& oursDir,
                                     const std::string& theirsDir);

// How many tasks differ between two copies: added, removed, moved between
// the lists, or with another done mark or priority. A task that only got
// another number is not counted; a merge tells about those in `renumbered`.
size_t CountChangedTasks(const store::StoreSnapshot& from,
                         const store::StoreSnapshot& to);

// What a merge tells the user, one line each: the tasks that got new
// numbers (the first ten, then how many more) and the changes that lost.
// A line of a join, and one whose task stays in the archive, ends with the
// command that undoes what the merge chose, or says where the task is.
// `ours` and `theirs` name the two sides ("this machine", "origin").
std::string DescribeMerge(const MergeResult& result, std::string_view ours,
                          std::string_view theirs);

}  // namespace vesk
