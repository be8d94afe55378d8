// Builds three copies of a small store from arbitrary bytes, a base and two
// copies that changed it, and merges them. Whatever the copies hold, the
// merge must keep the promises sync depends on: no task twice, no number
// twice in the active list, a counter at least every number, a task that
// only one side added survives, a task the shared side (THEIRS) holds once
// active keeps its number when it stays active, and the result reads back
// as it was written.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "fuzz_check.h"
#include "utils/json.h"
#include "merge.h"

using vesk::fuzz::Violated;

namespace {

// Each task takes four bytes: which task (a name and a creation time from
// small sets, so that the copies share tasks), where each copy holds it,
// its number in each copy, and its done mark and priority in each.
constexpr size_t kTaskBytes = 4;

model::Task Version(int which, int64_t id, bool done, int64_t priority) {
  static const char* const kNames[] = {"a", "b", "c", "d"};
  return model::Task{id, kNames[which & 3], done, priority,
                     vesk::Timestamp{1'700'000'000 + (which >> 2) * 60, 0, 0}};
}

void Put(utils::StoreSnapshot& store, int place, model::Task task) {
  if (place == 1) store.tasks->tasks.push_back(task);
  if (place == 2) store.archived->tasks.push_back(task);
  if (place == 3) {  // in both files, as an archiving killed half-way leaves it
    store.tasks->tasks.push_back(task);
    store.archived->tasks.push_back(task);
  }
}

using Key = std::tuple<std::string, int64_t>;

Key KeyOf(const model::Task& task) { return {task.Name, task.CreatedAt.seconds}; }

std::set<Key> Keys(const utils::StoreSnapshot& store) {
  std::set<Key> keys;
  for (const auto* list : {&store.tasks, &store.archived}) {
    if (*list) {
      for (const model::Task& task : (*list)->tasks) keys.insert(KeyOf(task));
    }
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (size < 2) return 0;
  utils::StoreSnapshot sides[3];
  for (int i = 0; i < 3; ++i) {
    sides[i] = {model::TaskList{}, model::TaskList{},
                int64_t{(data[0] >> (2 * i)) & 3} * 3};
  }
  const bool joining = data[1] & 1;
  for (size_t at = 2; at + kTaskBytes <= size; at += kTaskBytes) {
    const uint8_t which = data[at], places = data[at + 1], ids = data[at + 2],
                  fields = data[at + 3];
    for (int i = 0; i < 3; ++i) {
      if (joining && i == 0) continue;
      Put(sides[i], (places >> (2 * i)) & 3,
          Version(which & 15, (ids >> (2 * i)) & 7, (fields >> i) & 1,
                  (fields >> (3 + i)) % 4));
    }
  }
  auto merged = joining ? vesk::JoinStores(sides[1], sides[2])
                        : vesk::MergeStores(sides[0], sides[1], sides[2]);
  if (!merged) Violated("a merge of small numbers failed", input);
  const utils::StoreSnapshot& result = merged->store;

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
  for (const auto& [mine, other] : {std::pair{&ours, &theirs}, std::pair{&theirs, &ours}}) {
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

  // Written and read back, the result is the same store.
  auto files = utils::EncodeSnapshot(result);
  if (!files) Violated("the result cannot be written", input);
  auto again = utils::DecodeSnapshot(*files, "result", "");
  if (!again || again->tasks != result.tasks ||
      again->archived != result.archived || again->counter != result.counter) {
    Violated("the written result reads as another store", input);
  }
  return 0;
}
