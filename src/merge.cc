#include "merge.h"

#include <algorithm>
#include <compare>
#include <limits>
#include <map>
#include <tuple>

#include "json.h"
#include "files.h"
#include "platform.h"

namespace vesk {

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

  friend auto operator<=>(const Identity&, const Identity&) = default;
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
void ForEachHeld(const Store& store, Visit visit) {
  for (const model::Task& task : ListOf(store.archived).tasks) {
    visit(task, Place::kArchived);
  }
  for (const model::Task& task : ListOf(store.tasks).tasks) {
    visit(task, Place::kActive);
  }
}

std::map<Identity, Held> IndexStore(const Store& store) {
  std::map<Identity, Held> index;
  ForEachHeld(store, [&](const model::Task& task, Place place) {
    index.try_emplace(IdentityOf(task), Held{place, &task});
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

// Field by field: a field changed on one side since `base` takes that
// change; changed on both, OURS's value wins, except that priority takes the
// higher one. Without a base every difference counts as a change on both.
model::Task MergeFields(const model::Task* base, const model::Task* ours,
                        const model::Task* theirs) {
  if (ours == nullptr) return *theirs;
  if (theirs == nullptr) return *ours;
  model::Task merged = *ours;
  if (base != nullptr && ours->ID == base->ID) merged.ID = theirs->ID;
  if (base != nullptr && ours->Done == base->Done) merged.Done = theirs->Done;
  if (base != nullptr && ours->Priority == base->Priority) {
    merged.Priority = theirs->Priority;
  } else if (base == nullptr || theirs->Priority != base->Priority) {
    merged.Priority = HigherPriority(ours->Priority, theirs->Priority);
  }
  return merged;
}

struct Entry {
  Held base, ours, theirs;
  Place result = Place::kMissing;
  model::Task merged;
  bool emitted = false;
};

// Decides where a task ends and with which fields.
void Decide(Entry& e) {
  const model::Task* base = e.base.task;
  const model::Task* ours = e.ours.task;
  const model::Task* theirs = e.theirs.task;
  bool archived = e.base.place == Place::kArchived ||
                  e.ours.place == Place::kArchived ||
                  e.theirs.place == Place::kArchived;
  if (!archived) {
    if (base != nullptr && (ours == nullptr || theirs == nullptr)) {
      // Removed on one side: gone, unless the other side changed it.
      const model::Task* kept = ours != nullptr ? ours : theirs;
      if (kept == nullptr || !UserChanged(*base, *kept)) return;
    }
    e.result = Place::kActive;
    e.merged = MergeFields(base, ours, theirs);
    return;
  }
  // Archived somewhere: it goes to the archive unless a side that still has
  // it active changed it meanwhile, measured against the base or, for a task
  // the base lacks, against the copy that archived it.
  const model::Task* reference = base;
  if (reference == nullptr) {
    reference = e.ours.place == Place::kArchived ? ours : theirs;
  }
  bool changedActive =
      (e.ours.place == Place::kActive && UserChanged(*reference, *ours)) ||
      (e.theirs.place == Place::kActive && UserChanged(*reference, *theirs));
  e.result = changedActive ? Place::kActive : Place::kArchived;
  e.merged = MergeFields(base, ours, theirs);
}

// Kept tasks with one number: the one OURS holds under that number keeps it
// (the first such in the result's order, or else the first of them); the
// others get new numbers above every number in use and both counters, in
// the order the tasks were created.
Result<std::vector<Renumbering>> Renumber(
    std::vector<model::Task>& active, const std::vector<const Entry*>& from,
    const model::TaskList& archived, int64_t floor) {
  int64_t highest = floor;
  std::map<int64_t, std::vector<size_t>> byNumber;
  for (size_t i = 0; i < active.size(); ++i) {
    highest = std::max(highest, active[i].ID);
    byNumber[active[i].ID].push_back(i);
  }
  for (const model::Task& task : archived.tasks) {
    highest = std::max(highest, task.ID);
  }
  std::vector<size_t> moving;
  for (const auto& [number, positions] : byNumber) {
    if (positions.size() < 2) continue;
    size_t keeper = positions.front();
    for (size_t i : positions) {
      const Held& ours = from[i]->ours;
      if (ours.place == Place::kActive && ours.task->ID == number) {
        keeper = i;
        break;
      }
    }
    for (size_t i : positions) {
      if (i != keeper) moving.push_back(i);
    }
  }
  std::stable_sort(moving.begin(), moving.end(), [&](size_t a, size_t b) {
    const Timestamp& ta = active[a].CreatedAt;
    const Timestamp& tb = active[b].CreatedAt;
    return std::tie(ta.seconds, ta.nanos) < std::tie(tb.seconds, tb.nanos) ||
           (std::tie(ta.seconds, ta.nanos) == std::tie(tb.seconds, tb.nanos) &&
            a < b);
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

Result<Store> DecodeStore(const StoreFiles& files, std::string_view side,
                          std::string_view where) {
  auto context = [&](const char* name) {
    return std::string(side) + ": " + std::string(where) + name;
  };
  Store store;
  if (files.tasks) {
    auto list = DecodeTaskList(*files.tasks);
    if (!list) return Fail(Error::Wrap(context(kTaskFileName), list.error()));
    store.tasks = std::move(*list);
  }
  if (files.archived) {
    auto list = DecodeTaskList(*files.archived);
    if (!list) {
      return Fail(Error::Wrap(context(kArchiveFileName), list.error()));
    }
    store.archived = std::move(*list);
  }
  if (files.counter) {
    auto counter = DecodeCounter(*files.counter);
    if (!counter) {
      return Fail(Error::Wrap(context(kCounterFileName), counter.error()));
    }
    store.counter = *counter;
  }
  return store;
}

Result<StoreFiles> EncodeStore(const Store& store) {
  StoreFiles files;
  if (store.tasks) {
    std::string bytes;
    auto encoded = EncodeTaskList(*store.tasks, bytes);
    if (!encoded) return Fail(encoded.error());
    files.tasks = std::move(bytes);
  }
  if (store.archived) {
    std::string bytes;
    auto encoded = EncodeTaskList(*store.archived, bytes);
    if (!encoded) return Fail(encoded.error());
    files.archived = std::move(bytes);
  }
  if (store.counter) files.counter = std::to_string(*store.counter);
  return files;
}

Result<StoreFiles> ReadStoreFiles(const std::string& dir,
                                  std::string_view side) {
  if (platform::IsMissing(dir)) {
    return Fail(std::string(side) + ": " + dir + ": no such directory");
  }
  StoreFiles files;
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

Status WriteStoreFiles(const std::string& dir, const StoreFiles& files) {
  // The counter goes first: a counter ahead of the tasks is harmless, one
  // behind them would issue a number twice.
  for (auto [name, slot] : {std::pair{kCounterFileName, &files.counter},
                            std::pair{kTaskFileName, &files.tasks},
                            std::pair{kArchiveFileName, &files.archived}}) {
    std::string path = platform::JoinPath(dir, name);
    if (*slot) {
      auto written = platform::ReplaceFile(path, **slot);
      if (!written) return written;
    } else if (!platform::IsMissing(path)) {
      auto removed = platform::RemoveFile(path);
      if (!removed) return removed;
    }
  }
  return {};
}

Result<MergeResult> MergeStores(const Store& base, const Store& ours,
                                const Store& theirs) {
  std::map<Identity, Entry> entries;
  ForEachHeld(base, [&](const model::Task& task, Place place) {
    Entry& e = entries[IdentityOf(task)];
    if (e.base.task == nullptr) e.base = {place, &task};
  });
  ForEachHeld(ours, [&](const model::Task& task, Place place) {
    Entry& e = entries[IdentityOf(task)];
    if (e.ours.task == nullptr) e.ours = {place, &task};
  });
  ForEachHeld(theirs, [&](const model::Task& task, Place place) {
    Entry& e = entries[IdentityOf(task)];
    if (e.theirs.task == nullptr) e.theirs = {place, &task};
  });
  for (auto& [identity, e] : entries) Decide(e);

  // Active: the tasks the base knew in OURS's order, then those of them
  // only THEIRS kept, then OURS's new tasks, then THEIRS's new tasks.
  std::vector<model::Task> active;
  std::vector<const Entry*> activeFrom;
  auto emitActive = [&](const model::TaskList& list, bool known) {
    for (const model::Task& task : list.tasks) {
      Entry& e = entries.at(IdentityOf(task));
      if (e.emitted || e.result != Place::kActive ||
          (e.base.task != nullptr) != known) {
        continue;
      }
      e.emitted = true;
      active.push_back(e.merged);
      activeFrom.push_back(&e);
    }
  };
  emitActive(ListOf(ours.tasks), true);
  emitActive(ListOf(theirs.tasks), true);
  emitActive(ListOf(ours.tasks), false);
  emitActive(ListOf(theirs.tasks), false);

  // Archive: the union, BASE's tasks first, then OURS's new, then THEIRS's.
  std::vector<model::Task> archivedTasks;
  for (const Store* store : {&base, &ours, &theirs}) {
    for (const model::Task& task : ListOf(store->archived).tasks) {
      Entry& e = entries.at(IdentityOf(task));
      if (e.emitted || e.result != Place::kArchived) continue;
      e.emitted = true;
      archivedTasks.push_back(e.merged);
    }
  }

  MergeResult result;
  result.store.archived = ResultList(std::move(archivedTasks), ours.archived);
  int64_t counters =
      std::max({int64_t{0}, ours.counter.value_or(0), theirs.counter.value_or(0)});
  auto renumbered =
      Renumber(active, activeFrom, ListOf(result.store.archived), counters);
  if (!renumbered) return Fail(renumbered.error());
  result.renumbered = std::move(*renumbered);

  int64_t counter = counters;
  for (const model::Task& task : active) counter = std::max(counter, task.ID);
  for (const model::Task& task : ListOf(result.store.archived).tasks) {
    counter = std::max(counter, task.ID);
  }
  if (ours.counter || counter != 0) result.store.counter = counter;
  result.store.tasks = ResultList(std::move(active), ours.tasks);
  return result;
}

Result<MergeResult> MergeDirectories(const std::string& baseDir,
                                     const std::string& oursDir,
                                     const std::string& theirsDir) {
  struct Side {
    const char* label;
    const std::string& dir;
    Store store;
  };
  Side sides[] = {{"BASE", baseDir, {}},
                  {"OURS", oursDir, {}},
                  {"THEIRS", theirsDir, {}}};
  for (Side& side : sides) {
    auto files = ReadStoreFiles(side.dir, side.label);
    if (!files) return Fail(files.error());
    auto store = DecodeStore(*files, side.label, side.dir + "/");
    if (!store) return Fail(store.error());
    side.store = std::move(*store);
  }
  auto merged = MergeStores(sides[0].store, sides[1].store, sides[2].store);
  if (!merged) return merged;
  auto files = EncodeStore(merged->store);
  if (!files) return Fail(files.error());
  auto written = WriteStoreFiles(oursDir, *files);
  if (!written) return Fail(Error::Wrap("OURS", written.error()));
  return merged;
}

size_t CountChangedTasks(const Store& from, const Store& to) {
  std::map<Identity, Held> before = IndexStore(from);
  std::map<Identity, Held> after = IndexStore(to);
  size_t changed = 0;
  for (const auto& [identity, held] : after) {
    auto it = before.find(identity);
    if (it == before.end() || it->second.place != held.place ||
        UserChanged(*it->second.task, *held.task)) {
      ++changed;
    }
  }
  for (const auto& [identity, held] : before) {
    if (!after.contains(identity)) ++changed;
  }
  return changed;
}

std::vector<Renumbering> NumberChanges(const Store& before, const Store& after) {
  std::map<Identity, Held> old = IndexStore(before);
  std::vector<Renumbering> changes;
  for (const model::Task& task : ListOf(after.tasks).tasks) {
    auto it = old.find(IdentityOf(task));
    if (it != old.end() && it->second.place == Place::kActive &&
        it->second.task->ID != task.ID) {
      changes.push_back({task.Name, it->second.task->ID, task.ID});
    }
  }
  return changes;
}

}  // namespace vesk
