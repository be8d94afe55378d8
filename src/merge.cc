#include "merge.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <system_error>
#include <thread>
#include <tuple>

#include "files.h"
#include "flags.h"
#include "store/identity.h"
#include "store/json.h"

namespace vesk {

using store::StoreSnapshot;

namespace {

using store::IdentityOf;
using Identity = store::TaskIdentity;
using IdentityHash = store::TaskIdentityHash;

// Values by task identity: open addressing over vectors, so that the
// values lie together and a task costs no allocation of its own.
template <typename T>
class IdentityTable {
 public:
  explicit IdentityTable(size_t expected) {
    // Filled at once and read at random.
    platform::ReserveForFilling(keys_, expected);
    platform::ReserveForFilling(values_, expected);
    Rehash(expected);
  }

  // The index of the value for `id`, added when there is none yet.
  size_t FindOrAdd(const Identity& id) {
    // The name is most of what is hashed: once for both the search and the
    // insertion.
    const size_t hash = IdentityHash{}(id);
    size_t slot = SlotOf(id, hash);
    if (slots_[slot] != kEmpty) return slots_[slot];
    if (2 * (keys_.size() + 1) > slots_.size()) {
      Rehash(2 * (keys_.size() + 1));
      slot = SlotOf(id, hash);
    }
    slots_[slot] = static_cast<uint32_t>(keys_.size());
    tags_[slot] = TagOf(hash);
    keys_.push_back(id);
    values_.emplace_back();
    return keys_.size() - 1;
  }

  // The value for `id`, or nullptr.
  T* Find(const Identity& id) {
    uint32_t index = slots_[SlotOf(id, IdentityHash{}(id))];
    return index == kEmpty ? nullptr : &values_[index];
  }

  T& operator[](size_t index) { return values_[index]; }
  std::vector<T>& Values() { return values_; }
  const std::vector<T>& Values() const { return values_; }
  const std::vector<Identity>& Keys() const { return keys_; }

 private:
  static constexpr uint32_t kEmpty = std::numeric_limits<uint32_t>::max();

  static uint32_t TagOf(size_t hash) {
    return static_cast<uint32_t>(hash >> 32);
  }

  // The slot that holds `id`, whose hash is `hash`, or the empty one where
  // it would go. A key is compared only when the upper half of its hash
  // matches.
  size_t SlotOf(const Identity& id, size_t hash) const {
    size_t mask = slots_.size() - 1;
    uint32_t tag = TagOf(hash);
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      if (slots_[slot] == kEmpty) return slot;
      if (tags_[slot] == tag && keys_[slots_[slot]] == id) return slot;
    }
  }

  void Rehash(size_t expected) {
    size_t size = 16;
    while (size < 2 * expected) size *= 2;
    Fresh(slots_, size, kEmpty);
    Fresh(tags_, size, 0);
    for (size_t i = 0; i < keys_.size(); ++i) {
      const size_t hash = IdentityHash{}(keys_[i]);
      size_t slot = SlotOf(keys_[i], hash);
      slots_[slot] = static_cast<uint32_t>(i);
      tags_[slot] = TagOf(hash);
    }
  }

  // Makes `v` `size` copies of `value` in new memory, tuned for filling
  // before it is first touched.
  static void Fresh(std::vector<uint32_t>& v, size_t size, uint32_t value) {
    std::vector<uint32_t> fresh;
    platform::ReserveForFilling(fresh, size);
    fresh.assign(size, value);
    v.swap(fresh);
  }

  std::vector<uint32_t> slots_;
  std::vector<uint32_t> tags_;
  std::vector<Identity> keys_;
  std::vector<T> values_;
};

enum class Place : uint8_t { kMissing, kActive, kArchived };

// Where one copy holds a task, and the record it holds.
struct Held {
  Place place = Place::kMissing;
  const model::Task* task = nullptr;
};

const model::TaskList kNoTasks;

const model::TaskList& ListOf(const std::optional<model::TaskList>& list) {
  return list ? *list : kNoTasks;
}

// Walks a copy's tasks, the archive first: a task found in both files of one
// copy (archiving stopped between its two writes) counts as archived. Within
// one file a second task of the same identity is the same task written
// twice, so only the first is taken and the later ones are dropped.
template <typename Visit>
void ForEachHeld(const StoreSnapshot& store, Visit visit) {
  for (const model::Task& task : ListOf(store.archived).tasks) {
    visit(task, Place::kArchived);
  }
  for (const model::Task& task : ListOf(store.tasks).tasks) {
    visit(task, Place::kActive);
  }
}

// What the user can change about a task with the commands. A changed number
// is not among them: only a merge gives a task another number.
bool UserChanged(const model::Task& from, const model::Task& to) {
  return from.Done != to.Done || from.Priority != to.Priority;
}

// Priorities rank 1, 2, 3; anything else ranks after them.
int64_t PriorityRank(int64_t priority) {
  return priority >= 1 && priority <= 3 ? priority
                                        : std::numeric_limits<int64_t>::max();
}

int64_t HigherPriority(int64_t a, int64_t b) {
  if (PriorityRank(a) != PriorityRank(b)) {
    return PriorityRank(a) < PriorityRank(b) ? a : b;
  }
  return std::min(a, b);
}

// One task of the merge: the version each copy holds, and what it ends as.
struct Entry {
  const model::Task* base = nullptr;  // nullptr where that copy lacks it
  const model::Task* ours = nullptr;
  const model::Task* theirs = nullptr;
  // The result's fields; its name and creation time are those of every
  // copy's version.
  int64_t id = 0;
  int64_t priority = 0;
  // The entry's overrides: `overrides` of them in the merge's list, from
  // `firstOverride` on.
  uint32_t firstOverride = 0;
  uint8_t overrides = 0;
  Place basePlace = Place::kMissing;
  Place oursPlace = Place::kMissing;
  Place theirsPlace = Place::kMissing;
  Place result = Place::kMissing;
  bool done = false;
  bool emitted = false;
};

// The overrides of all entries; each entry's lie together, as it adds them
// while it is decided. Name and number are filled in at the end.
class Overrides {
 public:
  void Add(Entry& e, Overridden::Kind kind, MergeSide kept,
           int64_t keptValue = 0, int64_t lostValue = 0) {
    if (e.overrides == 0) e.firstOverride = static_cast<uint32_t>(all_.size());
    ++e.overrides;
    all_.push_back({kind, "", 0, false, kept, keptValue, lostValue});
  }
  Overridden& operator[](size_t index) { return all_[index]; }

 private:
  std::vector<Overridden> all_;
};

// The task an entry ends as. Name and creation time are the same in every
// copy. With `takeBaseNames` the caller has given BASE up (it is no const
// object), and a name BASE holds is moved rather than copied.
model::Task Built(const Entry& e, bool takeBaseNames) {
  if (takeBaseNames && e.base != nullptr) {
    std::string& name = const_cast<model::Task*>(e.base)->Name;
    return {e.id, std::move(name), e.done, e.priority, e.base->CreatedAt};
  }
  const model::Task* source = e.ours != nullptr     ? e.ours
                              : e.theirs != nullptr ? e.theirs
                                                    : e.base;
  return {e.id, source->Name, e.done, e.priority, source->CreatedAt};
}

// Field by field. With a base, a field changed on one side since the base
// takes that change; changed on both, OURS's done mark wins and the higher
// priority wins. Without one (a join), nothing tells which copy changed
// what: a done mark wins over its absence, THEIRS's priority wins, and
// every difference is reported. The number is THEIRS's, the shared one,
// when THEIRS holds the task.
void MergeFields(Entry& e, bool joining, Overrides& overrides) {
  const model::Task* base = e.base;
  const model::Task* ours = e.ours;
  const model::Task* theirs = e.theirs;
  if (ours == nullptr || theirs == nullptr) {
    const model::Task* only = ours != nullptr     ? ours
                              : theirs != nullptr ? theirs
                                                  : base;
    e.id = only->ID;
    e.done = only->Done;
    e.priority = only->Priority;
    return;
  }
  e.id = theirs->ID;
  if (joining) {
    e.done = ours->Done || theirs->Done;
    if (ours->Done != theirs->Done) {
      overrides.Add(e, Overridden::Kind::kJoinedDone,
                    ours->Done ? MergeSide::kOurs : MergeSide::kTheirs, 1, 0);
    }
    e.priority = theirs->Priority;
    if (ours->Priority != theirs->Priority) {
      overrides.Add(e, Overridden::Kind::kJoinedPriority, MergeSide::kTheirs,
                    theirs->Priority, ours->Priority);
    }
    return;
  }
  // A task both added since the base counts as changed on both.
  e.done = ours->Done;
  e.priority = ours->Priority;
  bool oursDone = base == nullptr || ours->Done != base->Done;
  bool theirsDone = base == nullptr || theirs->Done != base->Done;
  if (!oursDone) {
    e.done = theirs->Done;
  } else if (theirsDone && ours->Done != theirs->Done) {
    overrides.Add(e, Overridden::Kind::kDone, MergeSide::kOurs, ours->Done,
                  theirs->Done);
  }
  bool oursPriority = base == nullptr || ours->Priority != base->Priority;
  bool theirsPriority = base == nullptr || theirs->Priority != base->Priority;
  if (!oursPriority) {
    e.priority = theirs->Priority;
  } else if (theirsPriority && ours->Priority != theirs->Priority) {
    e.priority = HigherPriority(ours->Priority, theirs->Priority);
    MergeSide kept =
        e.priority == ours->Priority ? MergeSide::kOurs : MergeSide::kTheirs;
    overrides.Add(e, Overridden::Kind::kPriority, kept, e.priority,
                  kept == MergeSide::kOurs ? theirs->Priority : ours->Priority);
  }
}

// Decides where a task ends and with which fields. `joining`: the copies
// share no base (and BASE holds nothing); `copies`: joining copies of one
// list, so that a task only one of them holds is reported.
void Decide(Entry& e, bool joining, bool copies, Overrides& overrides) {
  const model::Task* base = e.base;
  const model::Task* ours = e.ours;
  const model::Task* theirs = e.theirs;
  // Gone from both sides: removed, whatever the base held.
  if (ours == nullptr && theirs == nullptr) return;
  const MergeSide holder =
      ours != nullptr ? MergeSide::kOurs : MergeSide::kTheirs;
  bool archived = e.basePlace == Place::kArchived ||
                  e.oursPlace == Place::kArchived ||
                  e.theirsPlace == Place::kArchived;
  if (!archived) {
    if (base != nullptr && (ours == nullptr || theirs == nullptr)) {
      // Removed on one side: gone, unless the other side changed it.
      if (!UserChanged(*base, ours != nullptr ? *ours : *theirs)) return;
      overrides.Add(e, Overridden::Kind::kRemovalUndone, holder);
    } else if (copies && (ours == nullptr || theirs == nullptr)) {
      overrides.Add(e, Overridden::Kind::kOnlyOnOneSide, holder);
    }
    e.result = Place::kActive;
    MergeFields(e, joining, overrides);
    return;
  }
  if (joining) {
    // Without a base nothing tells whether the active copy changed since
    // the other archived it: the archiving, like a done mark, is what
    // somebody did, and the other copy's version only an older one.
    e.result = Place::kArchived;
    MergeFields(e, joining, overrides);
    return;
  }
  // Archived somewhere: it goes to the archive unless a side that still has
  // it active changed it meanwhile, measured against the base or, for a task
  // the base lacks, against the copy that archived it.
  const model::Task* reference = base;
  if (reference == nullptr) {
    reference = e.oursPlace == Place::kArchived ? ours : theirs;
  }
  bool oursChanged =
      e.oursPlace == Place::kActive && UserChanged(*reference, *ours);
  bool theirsChanged =
      e.theirsPlace == Place::kActive && UserChanged(*reference, *theirs);
  MergeFields(e, joining, overrides);
  if (oursChanged || theirsChanged) {
    e.result = Place::kActive;
    // Reported when one side archived it; a task the base had archived and
    // a side brought back is a change like any other.
    if (e.oursPlace == Place::kArchived) {
      overrides.Add(e, Overridden::Kind::kArchiveUndone, MergeSide::kTheirs);
    } else if (e.theirsPlace == Place::kArchived) {
      overrides.Add(e, Overridden::Kind::kArchiveUndone, MergeSide::kOurs);
    }
  } else {
    e.result = Place::kArchived;
    // An active task that one side removed and the other archived: the
    // archiving wins, and the removal is reported as lost.
    if (e.basePlace == Place::kActive &&
        (ours == nullptr || theirs == nullptr)) {
      overrides.Add(e, Overridden::Kind::kRemovalArchived, holder);
    }
  }
}

// Kept active tasks that need another number: one that OURS alone holds
// (not shared yet) whose number the shared history may have given out
// already, that is at most `sharedTop`; and of tasks that share a number,
// all but one: the one THEIRS holds under that number (the first such in
// the result's order), or else the first of them. They get new numbers
// above every number in use and `floor`, in the order the tasks were
// created.
Result<std::vector<Renumbering>> Renumber(std::vector<model::Task>& active,
                                          const std::vector<const Entry*>& from,
                                          const model::TaskList& archived,
                                          int64_t floor, int64_t sharedTop) {
  int64_t highest = floor;
  for (const model::Task& task : active) highest = std::max(highest, task.ID);
  for (const model::Task& task : archived.tasks) {
    highest = std::max(highest, task.ID);
  }
  // The tasks that keep their number unless another has it too, by number
  // and then position: sorted pairs bound the time whatever the numbers.
  std::vector<size_t> moving;
  std::vector<std::pair<int64_t, uint32_t>> byNumber;
  byNumber.reserve(active.size());
  for (size_t i = 0; i < active.size(); ++i) {
    const Entry& e = *from[i];
    if (e.base == nullptr && e.theirs == nullptr && active[i].ID <= sharedTop) {
      moving.push_back(i);
    } else {
      byNumber.push_back({active[i].ID, static_cast<uint32_t>(i)});
    }
  }
  std::sort(byNumber.begin(), byNumber.end());
  for (size_t first = 0; first < byNumber.size();) {
    size_t last = first + 1;
    while (last < byNumber.size() &&
           byNumber[last].first == byNumber[first].first) {
      ++last;
    }
    if (last - first > 1) {
      size_t keeper = byNumber[first].second;
      for (size_t k = first; k < last; ++k) {
        if (from[byNumber[k].second]->theirsPlace == Place::kActive) {
          keeper = byNumber[k].second;
          break;
        }
      }
      for (size_t k = first; k < last; ++k) {
        if (byNumber[k].second != keeper) moving.push_back(byNumber[k].second);
      }
    }
    first = last;
  }
  std::sort(moving.begin(), moving.end(), [&](size_t a, size_t b) {
    const Timestamp& ta = active[a].CreatedAt;
    const Timestamp& tb = active[b].CreatedAt;
    return std::tie(ta.seconds, ta.nanos, a) <
           std::tie(tb.seconds, tb.nanos, b);
  });
  std::vector<Renumbering> renumbered;
  for (size_t i : moving) {
    if (highest == std::numeric_limits<int64_t>::max()) {
      return Fail("no task number is left to give to task '" + active[i].Name +
                  "'");
    }
    ++highest;
    renumbered.push_back({active[i].Name, active[i].ID, highest});
    active[i].ID = highest;
  }
  return renumbered;
}

// An empty list is written as OURS wrote it: `null` stays `null`, and a list
// OURS did not have at all stays missing.
std::optional<model::TaskList> ResultList(
    std::vector<model::Task> tasks,
    const std::optional<model::TaskList>& ours) {
  if (tasks.empty()) {
    if (!ours) return std::nullopt;
    return ours->isNull ? model::TaskList::Null() : model::TaskList{};
  }
  return model::TaskList{std::move(tasks), false};
}

}  // namespace

namespace {

// The merge; `joining` when the copies share no ancestor, and `base` is
// then empty; `takeBaseNames` when the caller gave BASE up, whose names the
// result then takes: once the copies are indexed nothing reads them.
Result<MergeResult> Merge(const StoreSnapshot& base, const StoreSnapshot& ours,
                          const StoreSnapshot& theirs, bool joining,
                          bool takeBaseNames) {
  // Each list's tasks by position, as indexes into `entries`.
  const model::TaskList* lists[3][2] = {
      {&ListOf(base.archived), &ListOf(base.tasks)},
      {&ListOf(ours.archived), &ListOf(ours.tasks)},
      {&ListOf(theirs.archived), &ListOf(theirs.tasks)}};
  size_t total = 0;
  for (const auto& side : lists) total += side[0]->size() + side[1]->size();
  IdentityTable<Entry> entries(total);
  std::vector<uint32_t> at[3][2];
  // Every number the shared history has given out: the counters of BASE
  // and THEIRS and every number either holds, in either list, since a
  // counter edited by hand or written by an older program may be behind
  // its copy's own numbers.
  int64_t sharedTop = std::max(
      {int64_t{0}, base.counter.value_or(0), theirs.counter.value_or(0)});
  for (int side = 0; side < 3; ++side) {
    // The archive first: a task in both files of one copy counts as
    // archived, and the first of two copies in one file is the one taken.
    for (int file = 0; file < 2; ++file) {
      const Place place = file == 0 ? Place::kArchived : Place::kActive;
      std::vector<uint32_t>& indexes = at[side][file];
      indexes.reserve(lists[side][file]->size());
      // A copy mostly holds the base's tasks in the base's order: the task
      // after the last one found in the base's file is tried before the
      // table.
      const std::vector<model::Task>& baseTasks = lists[0][file]->tasks;
      size_t cursor = 0;
      for (const model::Task& task : lists[side][file]->tasks) {
        const Identity id = IdentityOf(task);
        size_t index;
        if (side != 0 && cursor < baseTasks.size() &&
            IdentityOf(baseTasks[cursor]) == id) {
          index = at[0][file][cursor++];
        } else {
          index = entries.FindOrAdd(id);
          const model::Task* inBase = entries[index].base;
          if (side != 0 && inBase != nullptr && !baseTasks.empty() &&
              !std::less<const model::Task*>{}(inBase, baseTasks.data()) &&
              std::less<const model::Task*>{}(
                  inBase, baseTasks.data() + baseTasks.size())) {
            cursor = static_cast<size_t>(inBase - baseTasks.data()) + 1;
          }
        }
        Entry& e = entries[index];
        const model::Task*& held = side == 0   ? e.base
                                   : side == 1 ? e.ours
                                               : e.theirs;
        if (held == nullptr) {
          held = &task;
          (side == 0   ? e.basePlace
           : side == 1 ? e.oursPlace
                       : e.theirsPlace) = place;
        }
        indexes.push_back(static_cast<uint32_t>(index));
        if (side != 1) sharedTop = std::max(sharedTop, task.ID);
      }
    }
  }
  // Copies that hold no task in common are two separate lists, whose union
  // is no news; copies of one list that share no history are compared task
  // by task.
  bool copies = false;
  if (joining) {
    for (const Entry& e : entries.Values()) {
      if (e.ours != nullptr && e.theirs != nullptr) {
        copies = true;
        break;
      }
    }
  }
  Overrides overrides;
  for (Entry& e : entries.Values()) Decide(e, joining, copies, overrides);

  // Active: the tasks the base knew in OURS's order, then those of them
  // only THEIRS kept, then OURS's new tasks, then THEIRS's new tasks.
  std::vector<model::Task> active;
  std::vector<const Entry*> activeFrom;
  platform::ReserveForFilling(active, at[1][1].size() + at[2][1].size());
  activeFrom.reserve(active.capacity());
  auto emitActive = [&](const std::vector<uint32_t>& indexes, bool known) {
    for (uint32_t index : indexes) {
      Entry& e = entries[index];
      if (e.emitted || e.result != Place::kActive ||
          (e.base != nullptr) != known) {
        continue;
      }
      e.emitted = true;
      active.push_back(Built(e, takeBaseNames));
      activeFrom.push_back(&e);
    }
  };
  emitActive(at[1][1], true);
  emitActive(at[2][1], true);
  emitActive(at[1][1], false);
  emitActive(at[2][1], false);
  // A task archived somewhere and kept active by a change: after the rest,
  // in the order the archives hold them.
  for (int side : {1, 2, 0}) {
    for (uint32_t index : at[side][0]) {
      Entry& e = entries[index];
      if (e.emitted || e.result != Place::kActive) continue;
      e.emitted = true;
      active.push_back(Built(e, takeBaseNames));
      activeFrom.push_back(&e);
    }
  }

  // Archive: the union, BASE's tasks first, then OURS's new, then THEIRS's.
  std::vector<model::Task> archivedTasks;
  std::vector<const Entry*> archivedFrom;
  for (int side : {0, 1, 2}) {
    for (uint32_t index : at[side][0]) {
      Entry& e = entries[index];
      if (e.emitted || e.result != Place::kArchived) continue;
      e.emitted = true;
      archivedTasks.push_back(Built(e, takeBaseNames));
      archivedFrom.push_back(&e);
    }
  }
  // An active task of the base that a side archived is in that side's
  // archive, so every archived result was emitted above.

  MergeResult result;
  result.joined = joining;
  result.store.archived = ResultList(std::move(archivedTasks), ours.archived);
  // The counter never goes back on this machine either: new numbers go
  // above OURS's counter too.
  const int64_t floor = std::max(sharedTop, ours.counter.value_or(0));
  TRY_ASSIGN(result.renumbered,
             Renumber(active, activeFrom, ListOf(result.store.archived), floor,
                      sharedTop));

  auto report = [&](const std::vector<model::Task>& tasks,
                    const std::vector<const Entry*>& from, bool archived) {
    for (size_t i = 0; i < tasks.size(); ++i) {
      const Entry& e = *from[i];
      for (size_t k = e.firstOverride; k < e.firstOverride + e.overrides; ++k) {
        Overridden& o = overrides[k];
        o.name = tasks[i].Name;
        o.number = tasks[i].ID;
        o.archived = archived;
        result.overridden.push_back(std::move(o));
      }
    }
  };
  report(active, activeFrom, false);
  report(ListOf(result.store.archived).tasks, archivedFrom, true);

  int64_t counter = floor;
  for (const model::Task& task : active) counter = std::max(counter, task.ID);
  for (const model::Task& task : ListOf(result.store.archived).tasks) {
    counter = std::max(counter, task.ID);
  }
  if (ours.counter || counter != 0) result.store.counter = counter;
  result.store.tasks = ResultList(std::move(active), ours.tasks);
  return result;
}

}  // namespace

Result<MergeResult> MergeStores(const StoreSnapshot& base,
                                const StoreSnapshot& ours,
                                const StoreSnapshot& theirs) {
  return Merge(base, ours, theirs, false, false);
}

Result<MergeResult> MergeStores(StoreSnapshot&& base, const StoreSnapshot& ours,
                                const StoreSnapshot& theirs) {
  return Merge(base, ours, theirs, false, true);
}

Result<MergeResult> JoinStores(const StoreSnapshot& ours,
                               const StoreSnapshot& theirs) {
  return Merge(StoreSnapshot{}, ours, theirs, true, false);
}

Result<MergeResult> NormalizeStore(const StoreSnapshot& store) {
  return MergeStores(store, store, store);
}

Result<MergeResult> MergeDirectories(const std::string& baseDir,
                                     const std::string& oursDir,
                                     const std::string& theirsDir) {
  struct Side {
    const char* label;
    const std::string& dir;
    StoreSnapshot store;
  };
  Side sides[] = {
      {"BASE", baseDir, {}}, {"OURS", oursDir, {}}, {"THEIRS", theirsDir, {}}};
  // The three are independent whole files to decode, so they are read at
  // once; without a thread to spare, one after another.
  std::optional<Result<StoreSnapshot>> read[3];
  auto readSide = [&](int i) {
    read[i] = store::ReadSnapshot(sides[i].dir, sides[i].label);
  };
  std::vector<std::thread> threads;
  for (int i : {0, 2}) {
    try {
      threads.emplace_back(readSide, i);
    } catch (const std::system_error&) {
    }
  }
  readSide(1);
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < 3; ++i) {
    if (!read[i]) readSide(i);
    TRY_ASSIGN(sides[i].store, std::move(*read[i]));
  }
  auto merged =
      MergeStores(std::move(sides[0].store), sides[1].store, sides[2].store);
  if (!merged) return merged;
  auto written = store::WriteStoreFiles(oursDir, sides[1].store, merged->store);
  if (!written) return Fail(Error::Wrap("OURS", written.error()));
  return merged;
}

size_t CountChangedTasks(const StoreSnapshot& from, const StoreSnapshot& to) {
  // The tasks of `from`, each with where `to` holds it. A task of `to` is
  // looked up there, so that each is hashed once; only those `from` lacks
  // go to a table of their own, which tells a task `to` holds twice.
  struct Versions {
    Held from, to;
  };
  IdentityTable<Versions> tasks(ListOf(from.tasks).size() +
                                ListOf(from.archived).size());
  ForEachHeld(from, [&](const model::Task& task, Place place) {
    Held& held = tasks[tasks.FindOrAdd(IdentityOf(task))].from;
    if (held.task == nullptr) held = {place, &task};
  });
  IdentityTable<char> added(0);
  ForEachHeld(to, [&](const model::Task& task, Place place) {
    const Identity id = IdentityOf(task);
    if (Versions* versions = tasks.Find(id)) {
      if (versions->to.task == nullptr) versions->to = {place, &task};
    } else {
      added.FindOrAdd(id);
    }
  });
  size_t changed = added.Keys().size();
  for (const Versions& versions : tasks.Values()) {
    if (versions.to.task == nullptr ||
        versions.to.place != versions.from.place ||
        UserChanged(*versions.from.task, *versions.to.task)) {
      ++changed;
    }
  }
  return changed;
}

namespace {

// A task as a report line names it. Its name may come from another
// machine, so what does not print is shown escaped: no name can end the
// line or send the terminal a sequence.
std::string Quoted(int64_t number, std::string_view name) {
  return "task " + std::to_string(number) + " '" + ShowUnprintable(name) + "'";
}

std::string PriorityText(int64_t priority) {
  switch (priority) {
    case 1:
      return "priority High";
    case 2:
      return "priority Medium";
    case 3:
      return "priority Low";
    default:
      return "priority " + std::to_string(priority);
  }
}

}  // namespace

std::string DescribeMerge(const MergeResult& result, std::string_view ours,
                          std::string_view theirs) {
  constexpr size_t kListed = 10;
  std::string text;
  for (size_t i = 0; i < result.renumbered.size() && i < kListed; ++i) {
    const Renumbering& r = result.renumbered[i];
    text += Quoted(r.from, r.name) + " is now number " + std::to_string(r.to) +
            "\n";
  }
  if (result.renumbered.size() > kListed) {
    size_t more = result.renumbered.size() - kListed;
    text += "and " + std::to_string(more) +
            (more == 1 ? " more task" : " more tasks") + " got a new number\n";
  }
  for (const Overridden& o : result.overridden) {
    const std::string kept(o.kept == MergeSide::kOurs ? ours : theirs);
    const std::string lost(o.kept == MergeSide::kOurs ? theirs : ours);
    const std::string number = std::to_string(o.number);
    std::string line = Quoted(o.number, o.name) + ": ";
    // What the merge chose, and then, for a join, the command that undoes
    // it; a task in the archive is out of reach of the commands.
    std::string undo;
    switch (o.kind) {
      case Overridden::Kind::kRemovalUndone:
        line += "removed on " + lost + " but changed on " + kept + "; kept";
        break;
      case Overridden::Kind::kArchiveUndone:
        line +=
            "archived on " + lost + " but changed on " + kept + "; kept active";
        break;
      case Overridden::Kind::kRemovalArchived:
        line += "removed on " + lost + " but archived on " + kept +
                "; kept in the archive";
        break;
      case Overridden::Kind::kPriority:
      case Overridden::Kind::kJoinedPriority:
        line += PriorityText(o.keptValue) + " from " + kept + " kept over " +
                PriorityText(o.lostValue) + " from " + lost;
        // vesk -u sets only the priorities 1 to 3.
        if (o.kind == Overridden::Kind::kJoinedPriority && o.lostValue >= 1 &&
            o.lostValue <= 3) {
          undo = "to undo: vesk -u " + number + " -p " +
                 std::to_string(o.lostValue);
        }
        break;
      case Overridden::Kind::kDone:
      case Overridden::Kind::kJoinedDone:
        line += std::string(o.keptValue ? "done" : "not done") + " from " +
                kept + " kept over " + (o.lostValue ? "done" : "not done") +
                " from " + lost;
        if (o.kind == Overridden::Kind::kJoinedDone) {
          undo = "to undo: vesk -c " + number;
        }
        break;
      case Overridden::Kind::kOnlyOnOneSide:
        line += "only on " + kept + "; kept";
        undo = "to remove it: vesk -r " + number;
        break;
    }
    if (o.archived && o.kind != Overridden::Kind::kRemovalArchived) {
      line += "; in the archive";
    }
    if (o.archived) {
      line += ", which vesk -v lists";
    } else if (!undo.empty()) {
      line += "; " + undo;
    }
    text += line + "\n";
  }
  return text;
}

}  // namespace vesk
