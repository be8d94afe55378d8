#include "merge.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <system_error>
#include <thread>
#include <tuple>

#include "files.h"
#include "utils/json.h"

namespace vesk {

using utils::StoreSnapshot;

namespace {

// A task's identity: its creation time exactly as stored, offset included,
// and its name. Two times that name the same instant in different offsets
// are different identities: a time is never rewritten in another offset, so
// the same task always carries the same offset, and two tasks that differ
// in it were made by different clocks.
struct Identity {
  int64_t seconds;
  int32_t nanos;
  int32_t offset;
  std::string_view name;

  friend bool operator==(const Identity&, const Identity&) = default;
};

struct IdentityHash {
  size_t operator()(const Identity& id) const {
    size_t h = std::hash<std::string_view>{}(id.name);
    for (uint64_t part : {static_cast<uint64_t>(id.seconds),
                          static_cast<uint64_t>(id.nanos),
                          static_cast<uint64_t>(id.offset)}) {
      h ^= std::hash<uint64_t>{}(part) + 0x9e3779b97f4a7c15ULL + (h << 6) +
           (h >> 2);
    }
    return h;
  }
};

// Values by task identity: open addressing over vectors, so that the
// values lie together and a task costs no allocation of its own.
template <typename T>
class IdentityTable {
 public:
  explicit IdentityTable(size_t expected) {
    keys_.reserve(expected);
    values_.reserve(expected);
    // Filled at once and read at random: huge pages save a page fault for
    // every 4 KiB of a large table.
    platform::AdviseHugePages(keys_.data(), keys_.capacity() * sizeof(Identity));
    platform::AdviseHugePages(values_.data(), values_.capacity() * sizeof(T));
    Rehash(expected);
  }

  // The index of the value for `id`, added when there is none yet.
  size_t FindOrAdd(const Identity& id) {
    size_t slot = SlotOf(id);
    if (slots_[slot] != kEmpty) return slots_[slot];
    if (2 * (keys_.size() + 1) > slots_.size()) {
      Rehash(2 * (keys_.size() + 1));
      slot = SlotOf(id);
    }
    slots_[slot] = static_cast<uint32_t>(keys_.size());
    tags_[slot] = static_cast<uint32_t>(IdentityHash{}(id) >> 32);
    keys_.push_back(id);
    values_.emplace_back();
    return keys_.size() - 1;
  }

  // The value for `id`, or nullptr.
  const T* Find(const Identity& id) const {
    uint32_t index = slots_[SlotOf(id)];
    return index == kEmpty ? nullptr : &values_[index];
  }

  T& operator[](size_t index) { return values_[index]; }
  std::vector<T>& values() { return values_; }
  const std::vector<T>& values() const { return values_; }
  const std::vector<Identity>& keys() const { return keys_; }

 private:
  static constexpr uint32_t kEmpty = std::numeric_limits<uint32_t>::max();

  // The slot that holds `id`, or the empty one where it would go. A key is
  // compared only when the upper half of its hash matches.
  size_t SlotOf(const Identity& id) const {
    size_t mask = slots_.size() - 1;
    size_t hash = IdentityHash{}(id);
    uint32_t tag = static_cast<uint32_t>(hash >> 32);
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
      size_t slot = SlotOf(keys_[i]);
      slots_[slot] = static_cast<uint32_t>(i);
      tags_[slot] = static_cast<uint32_t>(IdentityHash{}(keys_[i]) >> 32);
    }
  }

  // Makes `v` `size` copies of `value` in new memory, advised for huge
  // pages before it is first touched.
  static void Fresh(std::vector<uint32_t>& v, size_t size, uint32_t value) {
    std::vector<uint32_t> fresh;
    fresh.reserve(size);
    platform::AdviseHugePages(fresh.data(), size * sizeof(uint32_t));
    fresh.assign(size, value);
    v.swap(fresh);
  }

  std::vector<uint32_t> slots_;
  std::vector<uint32_t> tags_;
  std::vector<Identity> keys_;
  std::vector<T> values_;
};

Identity IdentityOf(const model::Task& task) {
  return {task.CreatedAt.seconds, task.CreatedAt.nanos, task.CreatedAt.offset,
          task.Name};
}

enum class Place { kMissing, kActive, kArchived };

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

IdentityTable<Held> IndexStore(const StoreSnapshot& store) {
  IdentityTable<Held> index(ListOf(store.tasks).size() +
                            ListOf(store.archived).size());
  ForEachHeld(store, [&](const model::Task& task, Place place) {
    Held& held = index[index.FindOrAdd(IdentityOf(task))];
    if (held.task == nullptr) held = {place, &task};
  });
  return index;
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

MergeSide Other(MergeSide side) {
  return side == MergeSide::kOurs ? MergeSide::kTheirs : MergeSide::kOurs;
}

struct Entry {
  Held base, ours, theirs;
  Place result = Place::kMissing;
  // The result's fields; name and creation time are those of `source`.
  struct {
    const model::Task* source = nullptr;
    int64_t ID = 0;
    bool Done = false;
    int64_t Priority = 0;
  } merged;
  bool emitted = false;
  // At most one of each kind of override; number filled in at the end.
  std::vector<Overridden> overridden;
};

// The task an entry ends as.
model::Task Built(const Entry& e) {
  return {e.merged.ID, e.merged.source->Name, e.merged.Done, e.merged.Priority,
          e.merged.source->CreatedAt};
}

// Field by field: a field changed on one side since the base takes that
// change; changed on both, OURS's done mark wins and the higher priority
// wins. Without a base every difference counts as a change on both. The
// number is THEIRS's, the shared one, when THEIRS holds the task.
void MergeFields(Entry& e) {
  const model::Task* base = e.base.task;
  const model::Task* ours = e.ours.task;
  const model::Task* theirs = e.theirs.task;
  if (ours == nullptr || theirs == nullptr) {
    const model::Task* only = ours != nullptr     ? ours
                              : theirs != nullptr ? theirs
                                                  : base;
    e.merged = {only, only->ID, only->Done, only->Priority};
    return;
  }
  e.merged = {ours, theirs->ID, ours->Done, ours->Priority};
  bool oursDone = base == nullptr || ours->Done != base->Done;
  bool theirsDone = base == nullptr || theirs->Done != base->Done;
  if (!oursDone) {
    e.merged.Done = theirs->Done;
  } else if (theirsDone && ours->Done != theirs->Done) {
    e.overridden.push_back({Overridden::Kind::kDone, "", 0, MergeSide::kOurs,
                            ours->Done, theirs->Done});
  }
  bool oursPriority = base == nullptr || ours->Priority != base->Priority;
  bool theirsPriority = base == nullptr || theirs->Priority != base->Priority;
  if (!oursPriority) {
    e.merged.Priority = theirs->Priority;
  } else if (theirsPriority && ours->Priority != theirs->Priority) {
    e.merged.Priority = HigherPriority(ours->Priority, theirs->Priority);
    MergeSide kept = e.merged.Priority == ours->Priority ? MergeSide::kOurs
                                                         : MergeSide::kTheirs;
    e.overridden.push_back(
        {Overridden::Kind::kPriority, "", 0, kept, e.merged.Priority,
         kept == MergeSide::kOurs ? theirs->Priority : ours->Priority});
  }
}

// Decides where a task ends and with which fields. `copies`: the two
// copies share no base but are copies of one list, so a task only one of
// them holds is reported.
void Decide(Entry& e, bool copies) {
  const model::Task* base = e.base.task;
  const model::Task* ours = e.ours.task;
  const model::Task* theirs = e.theirs.task;
  // Gone from both sides: removed, whatever the base held.
  if (ours == nullptr && theirs == nullptr) return;
  bool archived = e.base.place == Place::kArchived ||
                  e.ours.place == Place::kArchived ||
                  e.theirs.place == Place::kArchived;
  if (!archived) {
    if (base != nullptr && (ours == nullptr || theirs == nullptr)) {
      // Removed on one side: gone, unless the other side changed it.
      const model::Task* kept = ours != nullptr ? ours : theirs;
      if (!UserChanged(*base, *kept)) return;
      e.overridden.push_back({Overridden::Kind::kRemovalUndone, "", 0,
                              ours != nullptr ? MergeSide::kOurs
                                              : MergeSide::kTheirs});
    } else if (copies && (ours == nullptr || theirs == nullptr)) {
      e.overridden.push_back(
          {Overridden::Kind::kOnlyOnOneSide, "", 0,
           ours != nullptr ? MergeSide::kOurs : MergeSide::kTheirs});
    }
    e.result = Place::kActive;
    MergeFields(e);
    return;
  }
  // Archived somewhere: it goes to the archive unless a side that still has
  // it active changed it meanwhile, measured against the base or, for a task
  // the base lacks, against the copy that archived it.
  const model::Task* reference = base;
  if (reference == nullptr) {
    reference = e.ours.place == Place::kArchived ? ours : theirs;
  }
  bool oursChanged =
      e.ours.place == Place::kActive && UserChanged(*reference, *ours);
  bool theirsChanged =
      e.theirs.place == Place::kActive && UserChanged(*reference, *theirs);
  MergeFields(e);
  if (oursChanged || theirsChanged) {
    e.result = Place::kActive;
    // Reported when one side archived it; a task the base had archived and
    // a side brought back is a change like any other.
    for (MergeSide side : {MergeSide::kOurs, MergeSide::kTheirs}) {
      const Held& held = side == MergeSide::kOurs ? e.ours : e.theirs;
      if (held.place == Place::kArchived) {
        e.overridden.push_back(
            {Overridden::Kind::kArchiveUndone, "", 0, Other(side)});
        break;
      }
    }
  } else {
    e.result = Place::kArchived;
  }
}

// Kept active tasks with one number: the one THEIRS holds under that number
// keeps it (the first such in the result's order, or else the first of
// them); the others get new numbers above every number in use and both
// counters, in the order the tasks were created.
Result<std::vector<Renumbering>> Renumber(
    std::vector<model::Task>& active, const std::vector<const Entry*>& from,
    const model::TaskList& archived, int64_t floor) {
  int64_t highest = floor;
  for (const model::Task& task : active) highest = std::max(highest, task.ID);
  for (const model::Task& task : archived.tasks) {
    highest = std::max(highest, task.ID);
  }
  // Positions sorted by number find the collisions without a map.
  std::vector<size_t> order(active.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return std::tie(active[a].ID, a) < std::tie(active[b].ID, b);
  });
  std::vector<size_t> moving;
  for (size_t first = 0; first < order.size();) {
    size_t last = first + 1;
    while (last < order.size() &&
           active[order[last]].ID == active[order[first]].ID) {
      ++last;
    }
    if (last - first > 1) {
      int64_t number = active[order[first]].ID;
      size_t keeper = order[first];
      for (size_t k = first; k < last; ++k) {
        const Held& theirs = from[order[k]]->theirs;
        if (theirs.place == Place::kActive && theirs.task->ID == number) {
          keeper = order[k];
          break;
        }
      }
      for (size_t k = first; k < last; ++k) {
        if (order[k] != keeper) moving.push_back(order[k]);
      }
    }
    first = last;
  }
  std::sort(moving.begin(), moving.end(), [&](size_t a, size_t b) {
    const Timestamp& ta = active[a].CreatedAt;
    const Timestamp& tb = active[b].CreatedAt;
    return std::tie(ta.seconds, ta.nanos, a) < std::tie(tb.seconds, tb.nanos, b);
  });
  std::vector<Renumbering> renumbered;
  for (size_t i : moving) {
    if (highest == std::numeric_limits<int64_t>::max()) {
      return Fail("no task number is left to give to task '" +
                  active[i].Name + "'");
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
    std::vector<model::Task> tasks, const std::optional<model::TaskList>& ours) {
  if (tasks.empty()) {
    if (!ours) return std::nullopt;
    return ours->isNull ? model::TaskList::Null() : model::TaskList{};
  }
  return model::TaskList{std::move(tasks), false};
}

}  // namespace

Status WriteStoreFiles(const std::string& dir, const StoreSnapshot& before,
                       const StoreSnapshot& after) {
  TRY_ASSIGN(utils::SnapshotFiles files, utils::EncodeSnapshot(after));
  // The active tasks that move to the archive stay in the active list until
  // the archive holds them; a task that comes back from the archive is in
  // the active list before the archive drops it.
  IdentityTable<char> archive(ListOf(after.archived).size());
  for (const model::Task& task : ListOf(after.archived).tasks) {
    archive.FindOrAdd(IdentityOf(task));
  }
  std::optional<std::string> tasksUntilArchived;
  std::vector<model::Task> leaving;
  for (const model::Task& task : ListOf(before.tasks).tasks) {
    if (archive.Find(IdentityOf(task)) != nullptr) leaving.push_back(task);
  }
  if (!leaving.empty()) {
    model::TaskList both = ListOf(after.tasks);
    both.isNull = false;
    for (model::Task& task : leaving) both.tasks.push_back(std::move(task));
    std::string bytes;
    TRY(EncodeTaskList(both, bytes));
    tasksUntilArchived = std::move(bytes);
  }
  return utils::WriteSnapshotFiles(dir, files, tasksUntilArchived);
}

namespace {

// The merge; `joining` when the copies share no ancestor, and `base` is
// then empty.
Result<MergeResult> Merge(const StoreSnapshot& base, const StoreSnapshot& ours,
                          const StoreSnapshot& theirs, bool joining) {
  // Each list's tasks by position, as indexes into `entries`.
  const model::TaskList* lists[3][2] = {
      {&ListOf(base.archived), &ListOf(base.tasks)},
      {&ListOf(ours.archived), &ListOf(ours.tasks)},
      {&ListOf(theirs.archived), &ListOf(theirs.tasks)}};
  size_t total = 0;
  for (const auto& side : lists) total += side[0]->size() + side[1]->size();
  IdentityTable<Entry> entries(total);
  std::vector<uint32_t> at[3][2];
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
          const model::Task* inBase = entries[index].base.task;
          if (side != 0 && inBase != nullptr && !baseTasks.empty() &&
              !std::less<const model::Task*>{}(inBase, baseTasks.data()) &&
              std::less<const model::Task*>{}(inBase,
                                              baseTasks.data() + baseTasks.size())) {
            cursor = static_cast<size_t>(inBase - baseTasks.data()) + 1;
          }
        }
        Entry& e = entries[index];
        Held& held = side == 0 ? e.base : side == 1 ? e.ours : e.theirs;
        if (held.task == nullptr) held = {place, &task};
        indexes.push_back(static_cast<uint32_t>(index));
      }
    }
  }
  // Copies that hold no task in common are two separate lists, whose union
  // is no news; copies of one list that share no history are compared task
  // by task.
  bool copies = false;
  if (joining) {
    for (const Entry& e : entries.values()) {
      if (e.ours.task != nullptr && e.theirs.task != nullptr) {
        copies = true;
        break;
      }
    }
  }
  for (Entry& e : entries.values()) Decide(e, copies);

  // Active: the tasks the base knew in OURS's order, then those of them
  // only THEIRS kept, then OURS's new tasks, then THEIRS's new tasks.
  std::vector<model::Task> active;
  std::vector<const Entry*> activeFrom;
  active.reserve(at[1][1].size() + at[2][1].size());
  activeFrom.reserve(active.capacity());
  platform::AdviseHugePages(active.data(), active.capacity() * sizeof(model::Task));
  auto emitActive = [&](const std::vector<uint32_t>& indexes, bool known) {
    for (uint32_t index : indexes) {
      Entry& e = entries[index];
      if (e.emitted || e.result != Place::kActive ||
          (e.base.task != nullptr) != known) {
        continue;
      }
      e.emitted = true;
      active.push_back(Built(e));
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
      active.push_back(Built(e));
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
      archivedTasks.push_back(Built(e));
      archivedFrom.push_back(&e);
    }
  }
  // An active task of the base that a side archived is in that side's
  // archive, so every archived result was emitted above.

  MergeResult result;
  result.store.archived = ResultList(std::move(archivedTasks), ours.archived);
  int64_t counters =
      std::max({int64_t{0}, ours.counter.value_or(0), theirs.counter.value_or(0)});
  TRY_ASSIGN(result.renumbered, Renumber(active, activeFrom,
                                        ListOf(result.store.archived),
                                        counters));

  auto report = [&](const std::vector<model::Task>& tasks,
                    const std::vector<const Entry*>& from) {
    for (size_t i = 0; i < tasks.size(); ++i) {
      for (Overridden o : from[i]->overridden) {
        o.name = tasks[i].Name;
        o.number = tasks[i].ID;
        result.overridden.push_back(std::move(o));
      }
    }
  };
  report(active, activeFrom);
  report(ListOf(result.store.archived).tasks, archivedFrom);

  int64_t counter = counters;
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
  return Merge(base, ours, theirs, false);
}

Result<MergeResult> JoinStores(const StoreSnapshot& ours,
                               const StoreSnapshot& theirs) {
  return Merge(StoreSnapshot{}, ours, theirs, true);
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
  Side sides[] = {{"BASE", baseDir, {}},
                  {"OURS", oursDir, {}},
                  {"THEIRS", theirsDir, {}}};
  // The three are independent whole files to decode, so they are read at
  // once; without a thread to spare, one after another.
  std::optional<Result<StoreSnapshot>> read[3];
  auto readSide = [&](int i) {
    read[i] = utils::ReadSnapshot(sides[i].dir, sides[i].label);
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
  auto merged = MergeStores(sides[0].store, sides[1].store, sides[2].store);
  if (!merged) return merged;
  auto written = WriteStoreFiles(oursDir, sides[1].store, merged->store);
  if (!written) return Fail(Error::Wrap("OURS", written.error()));
  return merged;
}

size_t CountChangedTasks(const StoreSnapshot& from, const StoreSnapshot& to) {
  IdentityTable<Held> before = IndexStore(from);
  IdentityTable<Held> after = IndexStore(to);
  size_t changed = 0;
  for (size_t i = 0; i < after.keys().size(); ++i) {
    const Held& held = after.values()[i];
    const Held* old = before.Find(after.keys()[i]);
    if (old == nullptr || old->place != held.place ||
        UserChanged(*old->task, *held.task)) {
      ++changed;
    }
  }
  for (const Identity& identity : before.keys()) {
    if (after.Find(identity) == nullptr) ++changed;
  }
  return changed;
}

namespace {

std::string Quoted(const Overridden& o) {
  return "task " + std::to_string(o.number) + " '" + o.name + "'";
}

std::string PriorityText(int64_t priority) {
  switch (priority) {
    case 1: return "priority High";
    case 2: return "priority Medium";
    case 3: return "priority Low";
    default: return "priority " + std::to_string(priority);
  }
}

}  // namespace

std::string DescribeMerge(const MergeResult& result, std::string_view ours,
                          std::string_view theirs) {
  constexpr size_t kListed = 10;
  std::string text;
  for (size_t i = 0; i < result.renumbered.size() && i < kListed; ++i) {
    const Renumbering& r = result.renumbered[i];
    text += "task " + std::to_string(r.from) + " '" + r.name +
            "' is now number " + std::to_string(r.to) + "\n";
  }
  if (result.renumbered.size() > kListed) {
    size_t more = result.renumbered.size() - kListed;
    text += "and " + std::to_string(more) + (more == 1 ? " more task" : " more tasks") +
            " got a new number\n";
  }
  for (const Overridden& o : result.overridden) {
    std::string_view kept = o.kept == MergeSide::kOurs ? ours : theirs;
    std::string_view lost = o.kept == MergeSide::kOurs ? theirs : ours;
    std::string line = Quoted(o) + ": ";
    switch (o.kind) {
      case Overridden::Kind::kRemovalUndone:
        line += "removed on " + std::string(lost) + " but changed on " +
                std::string(kept) + "; kept";
        break;
      case Overridden::Kind::kArchiveUndone:
        line += "archived on " + std::string(lost) + " but changed on " +
                std::string(kept) + "; kept active";
        break;
      case Overridden::Kind::kPriority:
        line += PriorityText(o.keptValue) + " from " + std::string(kept) +
                " kept over " + PriorityText(o.lostValue) + " from " +
                std::string(lost);
        break;
      case Overridden::Kind::kDone:
        line += std::string(o.keptValue ? "done" : "not done") + " from " +
                std::string(kept) + " kept over " +
                (o.lostValue ? "done" : "not done") + " from " +
                std::string(lost);
        break;
      case Overridden::Kind::kOnlyOnOneSide:
        line += "only on " + std::string(kept) + "; kept";
        break;
    }
    text += line + "\n";
  }
  return text;
}

}  // namespace vesk
