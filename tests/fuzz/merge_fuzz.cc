// Builds three copies of a small store from arbitrary bytes, a base and two
// copies that changed it, and merges them. Whatever the copies hold, the
// merge must keep the promises sync depends on: no task twice, no number
// twice in the active list, a counter at least every number and every
// number the shared history (BASE and THEIRS) gave out, a task that only
// one side added survives, a task the shared side (THEIRS) holds once
// active keeps its number when it stays active, and the result reads back
// as it was written. For the copies a real history gives, a number that
// THEIRS or BASE has used keeps naming the same task.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "fuzz_check.h"
#include "merge.h"
#include "store/json.h"

using vesk::fuzz::Violated;

namespace {

// Each task takes four bytes: which task (a name and a creation time from
// small sets, so that the copies share tasks), where each copy holds it,
// its number in each copy, and its done mark and priority in each. In a
// history (a bit of the second byte), a task that BASE or THEIRS holds has
// one number of its own in every copy, as numbers that were shared never
// move, so that most inputs are copies a real history can give.
constexpr size_t kTaskBytes = 4;

model::Task Version(int which, int64_t id, bool done, int64_t priority) {
  static const char* const kNames[] = {"a", "b", "c", "d"};
  return model::Task{id, kNames[which & 3], done, priority,
                     vesk::Timestamp{1'700'000'000 + (which >> 2) * 60, 0, 0}};
}

void Put(vesk::store::StoreSnapshot& store, int place, model::Task task) {
  if (place == 1) store.tasks->tasks.push_back(task);
  if (place == 2) store.archived->tasks.push_back(task);
  if (place == 3) {  // in both files, as an archiving killed half-way leaves it
    store.tasks->tasks.push_back(task);
    store.archived->tasks.push_back(task);
  }
}

using Key = std::tuple<std::string, int64_t>;

Key KeyOf(const model::Task& task) {
  return {task.Name, task.CreatedAt.seconds};
}

std::set<Key> Keys(const vesk::store::StoreSnapshot& store) {
  std::set<Key> keys;
  for (const auto* list : {&store.tasks, &store.archived}) {
    if (*list) {
      for (const model::Task& task : (*list)->tasks) keys.insert(KeyOf(task));
    }
  }
  return keys;
}

// How many tasks differ between two copies, counted plainly: each task's
// first version, the archive's when it holds one, compared by done mark,
// priority and list.
size_t PlainCount(const vesk::store::StoreSnapshot& from,
                  const vesk::store::StoreSnapshot& to) {
  auto first = [](const vesk::store::StoreSnapshot& store) {
    std::map<Key, std::tuple<bool, bool, int64_t>> versions;
    for (const model::Task& task : store.archived->tasks) {
      versions.emplace(KeyOf(task), std::tuple{true, task.Done, task.Priority});
    }
    for (const model::Task& task : store.tasks->tasks) {
      versions.emplace(KeyOf(task),
                       std::tuple{false, task.Done, task.Priority});
    }
    return versions;
  };
  const auto before = first(from), after = first(to);
  size_t changed = 0;
  for (const auto& [key, version] : after) {
    auto it = before.find(key);
    changed += it == before.end() || it->second != version;
  }
  for (const auto& [key, version] : before) changed += !after.contains(key);
  return changed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (size < 2) return 0;
  vesk::store::StoreSnapshot sides[3];
  for (int i = 0; i < 3; ++i) {
    sides[i] = {model::TaskList{}, model::TaskList{},
                int64_t{(data[0] >> (2 * i)) & 3} * 3};
  }
  const bool joining = data[1] & 1;
  const bool history = data[1] & 2;
  for (size_t at = 2; at + kTaskBytes <= size; at += kTaskBytes) {
    const uint8_t which = data[at], places = data[at + 1], ids = data[at + 2],
                  fields = data[at + 3];
    const bool shared =
        (!joining && (places & 3) != 0) || ((places >> 4) & 3) != 0;
    for (int i = 0; i < 3; ++i) {
      if (joining && i == 0) continue;
      const int64_t id =
          history && shared ? (which & 15) + 1 : (ids >> (2 * i)) & 7;
      Put(sides[i], (places >> (2 * i)) & 3,
          Version(which & 15, id, (fields >> i) & 1, (fields >> (3 + i)) % 4));
    }
  }
  auto merged = joining ? vesk::JoinStores(sides[1], sides[2])
                        : vesk::MergeStores(sides[0], sides[1], sides[2]);
  if (!merged) Violated("a merge of small numbers failed", input);
  const vesk::store::StoreSnapshot& result = merged->store;
  if (!joining) {
    vesk::store::StoreSnapshot givenUp = sides[0];
    auto taking = vesk::MergeStores(std::move(givenUp), sides[1], sides[2]);
    if (!taking || taking->store.tasks != result.tasks ||
        taking->store.archived != result.archived ||
        taking->store.counter != result.counter ||
        taking->renumbered != merged->renumbered ||
        taking->overridden != merged->overridden) {
      Violated("a merge that takes BASE's names gives another result", input);
    }
  }

  std::set<Key> seen;
  std::set<int64_t> numbers;
  int64_t highest = 0;
  for (const auto* list : {&result.tasks, &result.archived}) {
    if (!*list) continue;
    for (const model::Task& task : (*list)->tasks) {
      if (!seen.insert(KeyOf(task)).second) Violated("a task twice", input);
      highest = std::max(highest, task.ID);
      if (list == &result.tasks && !numbers.insert(task.ID).second) {
        Violated("a number twice in the active list", input);
      }
    }
  }
  if (highest > result.counter.value_or(0)) {
    Violated("the counter is behind a number", input);
  }

  // Added on one side only: in neither the base nor the other side.
  const std::set<Key> base = Keys(sides[0]), ours = Keys(sides[1]),
                      theirs = Keys(sides[2]);
  for (const auto& [mine, other] :
       {std::pair{&ours, &theirs}, std::pair{&theirs, &ours}}) {
    for (const Key& key : *mine) {
      if (!base.contains(key) && !other->contains(key) && !seen.contains(key)) {
        Violated("a task one side added is lost", input);
      }
    }
  }

  // THEIRS's numbers stay: an active task of THEIRS whose number no other
  // active task of THEIRS has keeps it if it stays active. A task THEIRS
  // holds twice counts once, as its first copy; one it also holds in its
  // archive is archived there.
  std::set<Key> theirsArchived;
  for (const model::Task& task : sides[2].archived->tasks) {
    theirsArchived.insert(KeyOf(task));
  }
  std::map<Key, int64_t> theirsActive;
  std::map<int64_t, int> theirsNumbers;
  for (const model::Task& task : sides[2].tasks->tasks) {
    if (theirsArchived.contains(KeyOf(task))) continue;
    if (theirsActive.emplace(KeyOf(task), task.ID).second) {
      ++theirsNumbers[task.ID];
    }
  }
  std::erase_if(theirsActive, [&](const auto& entry) {
    return theirsNumbers[entry.second] != 1;
  });
  if (result.tasks) {
    for (const model::Task& task : result.tasks->tasks) {
      auto it = theirsActive.find(KeyOf(task));
      if (it != theirsActive.end() && it->second != task.ID) {
        Violated("a shared task got another number", input);
      }
    }
  }

  // The shared history's numbers. The counter covers them whatever the
  // copies hold; a join has no BASE.
  int64_t sharedTop = std::max(sides[2].counter.value_or(0),
                               joining ? 0 : sides[0].counter.value_or(0));
  std::vector<const vesk::store::StoreSnapshot*> shared = {&sides[2]};
  if (!joining) shared.push_back(&sides[0]);
  for (const vesk::store::StoreSnapshot* side : shared) {
    for (const auto* list : {&side->tasks, &side->archived}) {
      for (const model::Task& task : (*list)->tasks) {
        sharedTop = std::max(sharedTop, task.ID);
      }
    }
  }
  if (result.counter.value_or(0) < sharedTop) {
    Violated("the counter is behind a number the shared history gave out",
             input);
  }

  // A real history: across BASE and THEIRS each number names one task and
  // each task has one number (numbers never move once shared), and OURS
  // holds each task that BASE or THEIRS holds under that number. Every
  // number up to `sharedTop` has been given out, though the task it went to
  // may be gone. Then each active task of the result that BASE or THEIRS
  // numbered keeps that number, and any other gets one above `sharedTop`:
  // no number BASE or THEIRS has used names another task.
  std::map<int64_t, Key> named;
  std::map<Key, int64_t> numberOf;
  bool real = true;
  for (const vesk::store::StoreSnapshot* side : shared) {
    for (const auto* list : {&side->tasks, &side->archived}) {
      for (const model::Task& task : (*list)->tasks) {
        const Key& namedAs = named.emplace(task.ID, KeyOf(task)).first->second;
        const int64_t number =
            numberOf.emplace(KeyOf(task), task.ID).first->second;
        real = real && namedAs == KeyOf(task) && number == task.ID;
      }
    }
  }
  for (const auto* list : {&sides[1].tasks, &sides[1].archived}) {
    for (const model::Task& task : (*list)->tasks) {
      auto it = numberOf.find(KeyOf(task));
      real = real && (it == numberOf.end() || it->second == task.ID);
    }
  }
  if (real && result.tasks) {
    for (const model::Task& task : result.tasks->tasks) {
      auto held = numberOf.find(KeyOf(task));
      if (held != numberOf.end() && held->second != task.ID) {
        Violated("a task the shared history numbered got another number",
                 input);
      }
      if (held == numberOf.end() && task.ID <= sharedTop) {
        Violated("a task new to the shared history got a number it gave out",
                 input);
      }
    }
  }

  // The count of changed tasks the sync prints, between copies as they
  // come (with tasks written twice or in both files) and against a result.
  if (vesk::CountChangedTasks(sides[2], sides[1]) !=
      PlainCount(sides[2], sides[1])) {
    Violated("the changed tasks between two copies are miscounted", input);
  }
  if (result.tasks && result.archived &&
      vesk::CountChangedTasks(sides[1], result) !=
          PlainCount(sides[1], result)) {
    Violated("the changed tasks of a merge are miscounted", input);
  }

  // Written and read back, the result is the same store.
  auto files = vesk::store::EncodeSnapshot(result);
  if (!files) Violated("the result cannot be written", input);
  auto again = vesk::store::DecodeSnapshot(*files, "result", "");
  if (!again || again->tasks != result.tasks ||
      again->archived != result.archived || again->counter != result.counter) {
    Violated("the written result reads as another store", input);
  }
  return 0;
}
