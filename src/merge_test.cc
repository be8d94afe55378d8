/*
 * Tests the merge module. A table of base, ours and theirs triples is run through MergeStores, or
 * through JoinStores when the base holds no file at all. Each result's active list, archive,
 * counter, renumberings and reports are compared with expected values, and the moving overload is
 * checked against the copying one. Further tests follow a three-machine history, check that each
 * task lands once with a unique number, run out of numbers, count changes, normalize a hand-edited
 * store and match DescribeMerge's text exactly. A fixture writes each side's three JSON files into
 * a temporary directory to check what MergeDirectories writes, keeps and refuses.
 */
#include "merge.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <map>
#include <set>

#include "store/json.h"
#include "support/files.h"

namespace vesk {
namespace {

using model::Task;
using model::TaskList;
using store::StoreSnapshot;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Every test time is an offset from this instant, so a task's place in creation order follows the
// `minute` argument given to T.
constexpr int64_t kT0 = 1'700'000'000;  // 2023-11-14T22:13:20Z

// A task created `minute` minutes after kT0, stored in UTC or, given
// `offset`, as the same instant in that offset.
Task T(int64_t id, std::string name, int minute, bool done = false,
       int64_t priority = 3, int32_t offset = 0) {
  // Minute 3 gives kT0 + 180 seconds. An offset of 3600 keeps those seconds but stores them
  // differently, so "Tea" at offset 3600 and "Tea" in UTC count as two tasks in the cases below.
  return Task{id, std::move(name), done, priority,
              Timestamp{kT0 + minute * 60, 0, offset}};
}

// A copy with all three files present.
StoreSnapshot S(std::vector<Task> active, std::vector<Task> archived = {},
                int64_t counter = 0) {
  // The counter is always set, even to 0, and both lists are always present. So a base built with
  // S never looks like the empty StoreSnapshot{} that the case loop treats as a join.
  return StoreSnapshot{TaskList{std::move(active), false},
                       TaskList{std::move(archived), false}, counter};
}

// A missing list reads as empty, so expectations compare plain vectors whether the result left a
// file out or held it empty.
std::vector<Task> Tasks(const std::optional<TaskList>& list) {
  return list ? list->tasks : std::vector<Task>{};
}

// One row of the merge table: three inputs, then the expected active list, archive, counter,
// renumberings in the order issued, and reports in the result's order. `overridden` defaults to
// empty so rows without reports can leave it out.
struct MergeCase {
  const char* what;
  StoreSnapshot base, ours, theirs;
  std::vector<Task> active;
  std::vector<Task> archived;
  int64_t counter;
  std::vector<Renumbering> renumbered;
  std::vector<Overridden> overridden = {};
};

using Kind = Overridden::Kind;
// Short names for the sides, so the rows of O(...) below stay on one line.
constexpr MergeSide kOurs = MergeSide::kOurs;
constexpr MergeSide kTheirs = MergeSide::kTheirs;

// Builds a report for a task in the active list. keptValue and lostValue default to 0, which suits
// the kinds that carry no value, such as removals and one-sided tasks.
Overridden O(Kind kind, std::string name, int64_t number, MergeSide kept,
             int64_t keptValue = 0, int64_t lostValue = 0) {
  return {kind, std::move(name), number, false, kept, keptValue, lostValue};
}

// The same for a task the result holds in its archive.
Overridden Archived(Overridden o) {
  // Only the archived flag changes; kind, side and values stay as O gave them.
  o.archived = true;
  return o;
}

// The row names tell what each row checks; the comments below trace the less obvious rows with
// their numbers.
TEST(MergeStoresTest, Cases) {
  // Tasks a, b and c have ids 1 to 3, priority 3 and minutes 0 to 2. aDone shares a's creation
  // time and name, so the merge treats it as the same task with another done mark.
  const Task a = T(1, "Buy milk", 0);
  // In the colliding-additions row, THEIRS has counter 3 and holds 2 and 3, so OURS's new tasks
  // get numbers from 4 up in creation order. "Ours early" (minute 20) gets 4 and "Ours late"
  // (minute 30) gets 5, and the counter ends at 5. The active list still keeps OURS's order,
  // followed by THEIRS's new tasks.
  const Task b = T(2, "Call mom", 1);
  // In the counter row, OURS's counter is 41 and THEIRS's is 60, so "Mine" (41, colliding with
  // "Yours") gets 61. In the row where THEIRS's counter is 1 but it holds 5, the held number
  // decides and "Mine" moves from 4 to 6.
  const Task c = T(3, "Pay rent", 2);
  // In the priority rows, 1 is High, 2 Medium and 3 Low, so "the higher wins" keeps 1 over 2. A 0
  // ranks after Low, so 2 is kept over 0 and the report carries kept 2 and lost 0.
  const Task aDone = T(1, "Buy milk", 0, true);
  // BASE without any file stands for no common ancestor at all.
  const MergeCase cases[] = {
      {"nothing changed",
       S({a, b}, {}, 2),
       S({a, b}, {}, 2),
       S({a, b}, {}, 2),
       {a, b},
       {},
       2,
       {}},
      {"added on each side, numbers collide: THEIRS's shared numbers stay, "
       "OURS's move up in creation order",
       S({a}, {}, 1),
       S({a, T(2, "Ours late", 30), T(3, "Ours early", 20)}, {}, 3),
       S({a, T(2, "Theirs 1", 10), T(3, "Theirs 2", 11)}, {}, 3),
       {a, T(5, "Ours late", 30), T(4, "Ours early", 20), T(2, "Theirs 1", 10),
        T(3, "Theirs 2", 11)},
       {},
       5,
       {{"Ours early", 3, 4}, {"Ours late", 2, 5}}},
      {"a shared task keeps its number even against a task OURS knew first",
       S({a}, {}, 1),
       S({a, T(2, "Buy gift", 10)}, {}, 2),
       S({a, T(2, "Pay rent", 5)}, {}, 2),
       {a, T(3, "Buy gift", 10), T(2, "Pay rent", 5)},
       {},
       3,
       {{"Buy gift", 2, 3}}},
      {"new numbers start above the higher counter and every number in use",
       S({a}, {T(40, "Old", -5, true)}, 40),
       S({a, T(41, "Mine", 10)}, {}, 41),
       S({a, T(41, "Yours", 11)}, {T(40, "Old", -5, true)}, 60),
       {a, T(61, "Mine", 10), T(41, "Yours", 11)},
       {T(40, "Old", -5, true)},
       61,
       {{"Mine", 41, 61}}},
      {"a task OURS alone holds moves above every number the shared list "
       "gave out, though no task has its number now",
       S({a}, {}, 1),
       S({a, T(2, "Mine", 10)}, {}, 2),
       S({a}, {}, 3),
       {a, T(4, "Mine", 10)},
       {},
       4,
       {{"Mine", 2, 4}}},
      {"THEIRS's counter behind its own numbers: the numbers count",
       S({a}, {}, 1),
       S({a, T(4, "Mine", 10)}, {}, 4),
       S({a, T(5, "Yours", 11)}, {}, 1),
       {a, T(6, "Mine", 10), T(5, "Yours", 11)},
       {},
       6,
       {{"Mine", 4, 6}}},
      {"a number only BASE held, in an archive both cleared, is not given "
       "again, and the counter passes it",
       S({a}, {T(7, "Old", -5, true)}, 1),
       S({a, T(7, "Mine", 10)}, {}, 7),
       S({a}, {}, 1),
       {a, T(8, "Mine", 10)},
       {},
       8,
       {{"Mine", 7, 8}}},
      {"a task OURS alone holds above every shared number keeps it",
       S({a}, {}, 1),
       S({a, T(3, "Mine", 10)}, {}, 3),
       S({a, b}, {}, 2),
       {a, T(3, "Mine", 10), b},
       {},
       3,
       {}},
      {"a task OURS alone holds and archived keeps its number",
       S({a}, {}, 1),
       S({a}, {T(2, "Mine", 10, true)}, 2),
       S({a, b}, {}, 2),
       {a, b},
       {T(2, "Mine", 10, true)},
       2,
       {}},
      {"complete on one side, priority on the other: both changes",
       S({a}),
       S({aDone}),
       S({T(1, "Buy milk", 0, false, 1)}),
       {T(1, "Buy milk", 0, true, 1)},
       {},
       1,
       {}},
      {"priority changed differently on both: the higher wins",
       S({a, b}),
       S({T(1, "Buy milk", 0, false, 2), T(2, "Call mom", 1, false, 1)}),
       S({T(1, "Buy milk", 0, false, 1), T(2, "Call mom", 1, false, 2)}),
       {T(1, "Buy milk", 0, false, 1), T(2, "Call mom", 1, false, 1)},
       {},
       2,
       {},
       {O(Kind::kPriority, "Buy milk", 1, kTheirs, 1, 2),
        O(Kind::kPriority, "Call mom", 2, kOurs, 1, 2)}},
      {"a priority outside 1 to 3 ranks after Low",
       S({a}),
       S({T(1, "Buy milk", 0, false, 0)}),
       S({T(1, "Buy milk", 0, false, 2)}),
       {T(1, "Buy milk", 0, false, 2)},
       {},
       1,
       {},
       {O(Kind::kPriority, "Buy milk", 1, kTheirs, 2, 0)}},
      {"removed on OURS, changed on THEIRS: kept with the change, after the "
       "tasks OURS kept",
       S({a, b, c}),
       S({a, c}),
       S({a, T(2, "Call mom", 1, true), c}),
       {a, c, T(2, "Call mom", 1, true)},
       {},
       3,
       {},
       {O(Kind::kRemovalUndone, "Call mom", 2, kTheirs)}},
      {"changed on OURS, removed on THEIRS: kept with the change",
       S({a, b}),
       S({aDone, b}),
       S({b}),
       {aDone, b},
       {},
       2,
       {},
       {O(Kind::kRemovalUndone, "Buy milk", 1, kOurs)}},
      {"removed on one side, unchanged on the other: removed",
       S({a, b}),
       S({b}),
       S({a, b}),
       {b},
       {},
       2,
       {}},
      {"removed on both: removed", S({a, b}), S({b}), S({b}), {b}, {}, 2, {}},
      {"a task THEIRS holds has THEIRS's number",
       S({T(5, "Moved", 0)}),
       S({T(9, "Moved", 0)}),
       S({T(7, "Moved", 0)}),
       {T(7, "Moved", 0)},
       {},
       7,
       {}},
      {"archived on one side, unchanged on the other: archived",
       S({aDone, b}),
       S({b}, {aDone}),
       S({aDone, b}),
       {b},
       {aDone},
       2,
       {}},
      {"archived on THEIRS, changed on OURS: stays active with both changes",
       S({aDone}),
       S({T(1, "Buy milk", 0, true, 1)}),
       S({}, {aDone}),
       {T(1, "Buy milk", 0, true, 1)},
       {},
       1,
       {},
       {O(Kind::kArchiveUndone, "Buy milk", 1, kOurs)}},
      {"archived on OURS, changed on THEIRS: stays active",
       S({aDone}),
       S({}, {aDone}),
       S({T(1, "Buy milk", 0, false)}),
       {T(1, "Buy milk", 0, false)},
       {},
       1,
       {},
       {O(Kind::kArchiveUndone, "Buy milk", 1, kTheirs)}},
      {"archived on THEIRS, removed on OURS: archived, the removal reported",
       S({aDone}),
       S({}),
       S({}, {aDone}),
       {},
       {aDone},
       1,
       {},
       {Archived(O(Kind::kRemovalArchived, "Buy milk", 1, kTheirs))}},
      {"archived on OURS, removed on THEIRS, changed before the archiving",
       S({a}),
       S({}, {aDone}),
       S({}),
       {},
       {aDone},
       1,
       {},
       {Archived(O(Kind::kRemovalArchived, "Buy milk", 1, kOurs))}},
      {"archived on both: archived once, the base's archive first",
       S({aDone}, {T(9, "Older", -60, true)}),
       S({}, {T(9, "Older", -60, true), aDone}),
       S({T(4, "New", 5)}, {T(9, "Older", -60, true), aDone}),
       {T(4, "New", 5)},
       {T(9, "Older", -60, true), aDone},
       9,
       {}},
      {"the archive is the union: base's, OURS's new, THEIRS's new",
       S({T(2, "B", 1, true), T(3, "C", 2, true)}, {T(1, "A", 0, true)}),
       S({T(3, "C", 2, true)}, {T(1, "A", 0, true), T(2, "B", 1, true)}),
       S({T(2, "B", 1, true)}, {T(1, "A", 0, true), T(3, "C", 2, true)}),
       {},
       {T(1, "A", 0, true), T(2, "B", 1, true), T(3, "C", 2, true)},
       3,
       {}},
      {"a task in the base's archive that a side still lists as active "
       "unchanged ends in the archive only",
       S({}, {aDone}),
       S({aDone}, {aDone}),
       S({aDone}, {aDone}),
       {},
       {aDone},
       1,
       {}},
      {"added on both sides: one task, THEIRS's number",
       S({}),
       S({T(4, "Same", 3)}),
       S({T(6, "Same", 3)}),
       {T(6, "Same", 3)},
       {},
       6,
       {}},
      {"same instant and name but another offset: two tasks",
       S({}),
       S({T(1, "Tea", 3, false, 3, 3600)}),
       S({T(1, "Tea", 3)}),
       {T(2, "Tea", 3, false, 3, 3600), T(1, "Tea", 3)},
       {},
       2,
       {{"Tea", 1, 2}}},
      {"archived in the base and gone from both sides: gone",
       S({b}, {aDone}, 2),
       S({b}, {}, 2),
       S({b}, {}, 2),
       {b},
       {},
       2,
       {}},
      {"joining copies: every difference is reported with the version "
       "kept; done wins, THEIRS's priority wins, a task only OURS holds "
       "moves above THEIRS's numbers",
       StoreSnapshot{},
       S({aDone, T(2, "Local", 5)}, {}, 2),
       S({T(1, "Buy milk", 0, false, 1), b}, {}, 2),
       {T(1, "Buy milk", 0, true, 1), T(3, "Local", 5), b},
       {},
       3,
       {{"Local", 2, 3}},
       {O(Kind::kJoinedDone, "Buy milk", 1, kOurs, 1, 0),
        O(Kind::kJoinedPriority, "Buy milk", 1, kTheirs, 1, 3),
        O(Kind::kOnlyOnOneSide, "Local", 3, kOurs),
        O(Kind::kOnlyOnOneSide, "Call mom", 2, kTheirs)}},
      {"joining a stale copy: done elsewhere stays done, archived elsewhere "
       "stays archived, removed here comes back",
       StoreSnapshot{},
       S({a, c}, {}, 3),
       S({aDone, b}, {T(3, "Pay rent", 2, true)}, 3),
       {aDone, b},
       {T(3, "Pay rent", 2, true)},
       3,
       {},
       {O(Kind::kJoinedDone, "Buy milk", 1, kTheirs, 1, 0),
        O(Kind::kOnlyOnOneSide, "Call mom", 2, kTheirs),
        Archived(O(Kind::kJoinedDone, "Pay rent", 3, kTheirs, 1, 0))}},
      {"joining: archived here, active and changed on THEIRS: archived, "
       "with THEIRS's priority",
       StoreSnapshot{},
       S({b}, {aDone}, 2),
       S({T(1, "Buy milk", 0, false, 2), b}, {}, 2),
       {b},
       {T(1, "Buy milk", 0, true, 2)},
       2,
       {},
       {Archived(O(Kind::kJoinedDone, "Buy milk", 1, kOurs, 1, 0)),
        Archived(O(Kind::kJoinedPriority, "Buy milk", 1, kTheirs, 2, 3))}},
      {"joining: THEIRS's priority wins even when lower",
       StoreSnapshot{},
       S({T(1, "Buy milk", 0, false, 1)}, {}, 1),
       S({a}, {}, 1),
       {a},
       {},
       1,
       {},
       {O(Kind::kJoinedPriority, "Buy milk", 1, kTheirs, 3, 1)}},
      {"joining two separate lists: nothing to report but the numbers",
       StoreSnapshot{},
       S({T(1, "Mine", 7)}, {}, 1),
       S({a, b}, {}, 2),
       {T(3, "Mine", 7), a, b},
       {},
       3,
       {{"Mine", 1, 3}}},
      {"a new machine joins with its own tasks: those at or below THEIRS's "
       "counter move above it, no other line",
       StoreSnapshot{},
       S({T(3, "Mine", 7), T(9, "Later", 8)}, {}, 9),
       S({a, b}, {}, 5),
       {T(10, "Mine", 7), T(9, "Later", 8), a, b},
       {},
       10,
       {{"Mine", 3, 10}}},
      {"a task written twice in one file is taken once, the first copy",
       S({a}),
       S({a, T(8, "Buy milk", 0, true)}),
       S({a}),
       {a},
       {},
       1,
       {}},
      {"non-ASCII and escaped names are identities like any other",
       S({T(1, "Caf\xc3\xa9 \"<&>\"\n", 0)}),
       S({T(1, "Caf\xc3\xa9 \"<&>\"\n", 0, true), T(2, "\xe6\x9c\xac", 1)}),
       S({T(2, "\xe6\x9c\xac\t", 1)}),
       {T(1, "Caf\xc3\xa9 \"<&>\"\n", 0, true), T(3, "\xe6\x9c\xac", 1),
        T(2, "\xe6\x9c\xac\t", 1)},
       {},
       3,
       {{"\xe6\x9c\xac", 2, 3}},
       {O(Kind::kRemovalUndone, "Caf\xc3\xa9 \"<&>\"\n", 1, kOurs)}},
  };
  // SCOPED_TRACE attaches the row's description to any failure inside the loop body, so a failing
  // row can be found by its text.
  for (const MergeCase& tc : cases) {
    SCOPED_TRACE(tc.what);
    // Only StoreSnapshot{} has no tasks list, no archive and no counter, so the join rows are
    // exactly those whose base is written that way.
    bool joining = !tc.base.tasks && !tc.base.archived && !tc.base.counter;
    // Both calls return a Result. ASSERT stops the row on an error so the checks below never
    // dereference a failed result.
    auto merged = joining ? JoinStores(tc.ours, tc.theirs)
                          : MergeStores(tc.base, tc.ours, tc.theirs);
    // Message() shows why a merge that every row expects to succeed failed.
    ASSERT_TRUE(merged.has_value()) << merged.error().Message();
    EXPECT_EQ(Tasks(merged->store.tasks), tc.active);
    EXPECT_EQ(Tasks(merged->store.archived), tc.archived);
    EXPECT_EQ(merged->store.counter, tc.counter);
    EXPECT_EQ(merged->renumbered, tc.renumbered);
    EXPECT_EQ(merged->overridden, tc.overridden);
    // `joined` must be set by JoinStores and clear after MergeStores, so it matches the way the
    // row was run.
    EXPECT_EQ(merged->joined, joining);
    if (!joining) {
      // Given up by the caller, BASE lends its names to the result.
      StoreSnapshot base = tc.base;
      // A fresh copy is moved from on each row, so the table's own base stays whole for the
      // copying call above.
      auto taking = MergeStores(std::move(base), tc.ours, tc.theirs);
      ASSERT_TRUE(taking.has_value());
      // The lists and reports of both overloads must agree field for field.
      EXPECT_EQ(taking->store.tasks, merged->store.tasks);
      EXPECT_EQ(taking->store.archived, merged->store.archived);
      EXPECT_EQ(taking->renumbered, merged->renumbered);
      EXPECT_EQ(taking->overridden, merged->overridden);
    }
  }
}

// Shows that a number the shared history gave out, though its task was later removed, is never
// given to another task, while a change to that task keeps its number.
TEST(MergeStoresTest, ANumberTheSharedListGaveOutNamesNoOtherTask) {
  // Three machines share "Buy milk". B goes offline; "Pay rent" is added as
  // 2 and reaches A and C; C goes offline too. A removes "Pay rent" and
  // syncs; C raises its priority; B adds "Buy gift", under B's own 2.
  const Task milk = T(1, "Buy milk", 0);
  // "Pay rent" was shared as number 2 before A removed it.
  const Task rent = T(2, "Pay rent", 5);
  // B's base: the shared list before "Pay rent", with counter 1.
  const StoreSnapshot beforeRent = S({milk}, {}, 1);
  // C's base: the shared list after "Pay rent" was added, with counter 2.
  const StoreSnapshot withRent = S({milk, rent}, {}, 2);
  // A removed "Pay rent", but its counter stays at 2, so number 2 counts as given out.
  const StoreSnapshot fromA = S({milk}, {}, 2);
  // B never saw "Pay rent", so its own new task also took 2.
  const StoreSnapshot onB = S({milk, T(2, "Buy gift", 10)}, {}, 2);
  // C holds "Pay rent" with priority raised from 3 to 1.
  const StoreSnapshot onC = S({milk, T(2, "Pay rent", 5, false, 1)}, {}, 2);

  // B's sync: "Buy gift" is new to the shared list, whose number 2 went to
  // "Pay rent" already.
  auto fromB = MergeStores(beforeRent, onB, fromA);
  // "Buy gift" is held by OURS alone, and its 2 is not above THEIRS's counter 2, so it must move.
  // The next number is 3.
  ASSERT_TRUE(fromB.has_value());
  EXPECT_EQ(Tasks(fromB->store.tasks),
            (std::vector<Task>{milk, T(3, "Buy gift", 10)}));
  EXPECT_EQ(fromB->renumbered, (std::vector<Renumbering>{{"Buy gift", 2, 3}}));
  // With no overridden changes, the report is the single renumbering line.
  EXPECT_EQ(DescribeMerge(*fromB, "this machine", "origin"),
            "task 2 'Buy gift' is now number 3\n");

  // C's sync keeps its change to "Pay rent", which stays 2: on C, vesk -c 2
  // still completes "Pay rent".
  auto fromC = MergeStores(withRent, onC, fromB->store);
  // "Pay rent" was removed on THEIRS but changed on OURS, so it comes back under its number 2.
  // "Buy gift" keeps THEIRS's 3, and the counter ends at 3.
  ASSERT_TRUE(fromC.has_value());
  EXPECT_EQ(Tasks(fromC->store.tasks),
            (std::vector<Task>{milk, T(2, "Pay rent", 5, false, 1),
                               T(3, "Buy gift", 10)}));
  EXPECT_EQ(fromC->renumbered, std::vector<Renumbering>{});
  EXPECT_EQ(fromC->store.counter, 3);
}

// Both sides changed one base at once, and the test checks only the invariants: each name once
// across both lists, and no number twice among active tasks.
TEST(MergeStoresTest, EveryTaskEndsInExactlyOneFileWithAUniqueNumber) {
  // Both sides added, removed, completed and archived on top of one base.
  StoreSnapshot base =
      S({T(1, "a", 0, true), T(2, "b", 1), T(3, "c", 2)}, {}, 3);
  // OURS archived "a", completed "c" and added "d" as 4 and "e" as 5.
  StoreSnapshot ours = S({T(3, "c", 2, true), T(4, "d", 3), T(5, "e", 4)},
                         {T(1, "a", 0, true)}, 5);
  // THEIRS raised the priority of "b" and added "f" as 4. That is THEIRS's number, so it stays,
  // and OURS's "d" cannot keep 4.
  StoreSnapshot theirs =
      S({T(1, "a", 0, true), T(2, "b", 1, false, 1), T(4, "f", 5)}, {}, 4);
  auto merged = MergeStores(base, ours, theirs);
  ASSERT_TRUE(merged.has_value());
  std::map<std::string, int> seen;
  std::set<int64_t> numbers;
  // Only active tasks need distinct numbers, so only they go into `numbers`; insert's second value
  // is false on a repeat.
  for (const Task& t : Tasks(merged->store.tasks)) {
    ++seen[t.Name];
    EXPECT_TRUE(numbers.insert(t.ID).second) << t.Name;
  }
  // Archived tasks count toward the names but not toward the numbers.
  for (const Task& t : Tasks(merged->store.archived)) ++seen[t.Name];
  EXPECT_EQ(seen,
            (std::map<std::string, int>{
                {"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}, {"e", 1}, {"f", 1}}));
  // `numbers` is not empty here, because "f" stays active at least, so rbegin gives the highest
  // active number.
  EXPECT_GE(*merged->store.counter, *numbers.rbegin());
}

TEST(MergeStoresTest, NoNumberLeftFails) {
  // Both sides hold a task at the largest int64_t and set their counters to it.
  const int64_t top = std::numeric_limits<int64_t>::max();
  // "x" is held by OURS alone and collides with THEIRS's number and counter, and no number above
  // int64_t's maximum exists, so the merge must fail.
  auto merged = MergeStores(S({}), S({T(top, "x", 0)}, {}, top),
                            S({T(top, "y", 1)}, {}, top));
  ASSERT_FALSE(merged.has_value());
  // The error names the task that could not be given a number.
  EXPECT_NE(merged.error().Message().find("'x'"), std::string::npos);
}

// Each task is counted at most once, whatever kinds of change it went through.
TEST(CountChangedTasksTest, CountsEveryKindOfChangeOnce) {
  // x, xDone and n build the small rows: xDone is x with another done mark, and n is a task only
  // the later copy holds.
  const Task x = T(7, "x", 9);
  const Task xDone = T(7, "x", 9, true);
  const Task n = T(8, "new", 10);
  // "done" gets completed, "gone" removed, "archived" moved to the archive, and "moved" renumbered
  // from 5 to 9, while "new" is added.
  const StoreSnapshot before =
      S({T(1, "same", 0), T(2, "done", 1), T(3, "gone", 2),
         T(4, "archived", 3, true), T(5, "moved", 4)});
  // This gives four changes (done, gone, archived, new), since renumbering "moved" from 5 to 9 is
  // not counted.
  const StoreSnapshot after = S({T(1, "same", 0), T(2, "done", 1, true),
                                 T(9, "moved", 4), T(6, "new", 5)},
                                {T(4, "archived", 3, true)});
  struct Case {
    const char* what;
    StoreSnapshot from, to;
    size_t changed;
  } cases[] = {
      {"done, gone, archived, new; \"moved\" only changed its number", before,
       after, 4},
      {"nothing changed", after, after, 0},
      {"a new task written twice counts once", S({x}), S({x, n, n}), 1},
      {"a task gone from both files counts once", S({x}, {x}), S({}), 1},
      {"a task in both files counts as archived", S({x}), S({x}, {x}), 1},
      {"the same, on both sides", S({x}, {x}), S({}, {x}), 0},
      {"of a task written twice, the first copy counts", S({x, xDone}), S({x}),
       0},
      {"the first copy on the other side too", S({x}), S({xDone, x}), 1},
  };
  // Rows show that duplicates count once and that the first copy of a task written twice in one
  // file is the one compared.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    EXPECT_EQ(CountChangedTasks(tc.from, tc.to), tc.changed);
  }
}

// Turns a hand-edited store into the form a merge produces.
TEST(NormalizeStoreTest, DuplicatesAndDoubleEntriesGetTheMergesForm) {
  // As a hand-edited shared store may hold them: one number twice, a task
  // twice, a task in both files, a counter behind the numbers.
  StoreSnapshot store =
      S({T(1, "x", 0), T(1, "y", 1), T(1, "x", 0), T(4, "z", 2, true)},
        {T(4, "z", 2, true)}, 1);
  // "x" keeps 1 and its second copy is dropped. "y" also holds 1, so it needs a new number, and
  // "z" in both files ends in the archive only. The counter 1 is behind the number 4, so the new
  // number goes above both: "y" gets 5 and the counter becomes 5.
  auto normal = NormalizeStore(store);
  ASSERT_TRUE(normal.has_value());
  EXPECT_EQ(Tasks(normal->store.tasks),
            (std::vector<Task>{T(1, "x", 0), T(5, "y", 1)}));
  EXPECT_EQ(Tasks(normal->store.archived),
            (std::vector<Task>{T(4, "z", 2, true)}));
  EXPECT_EQ(normal->store.counter, 5);
  EXPECT_EQ(normal->renumbered, (std::vector<Renumbering>{{"y", 1, 5}}));
}

// Checks that renumbering lines stop after ten and that each kind of report line reads as
// expected.
TEST(DescribeMergeTest, TenRenumberingsThenACountThenEachOverride) {
  MergeResult result;
  // Twelve renumberings are given: ten are listed, and the last two are summed up in one count
  // line.
  for (int i = 1; i <= 12; ++i) {
    result.renumbered.push_back({"t" + std::to_string(i), i, 100 + i});
  }
  // Each kind of line, and the forms a line takes when its task ends in the
  // archive or when no command can undo it.
  const std::pair<Overridden, const char*> lines[] = {
      {O(Kind::kRemovalUndone, "a", 1, kTheirs),
       "task 1 'a': removed on here but changed on there; kept"},
      {O(Kind::kArchiveUndone, "b", 2, kOurs),
       "task 2 'b': archived on there but changed on here; kept active"},
      {Archived(O(Kind::kRemovalArchived, "c", 3, kTheirs)),
       "task 3 'c': removed on here but archived on there; kept in the "
       "archive, which vesk -v lists"},
      {O(Kind::kPriority, "d", 4, kTheirs, 1, 3),
       "task 4 'd': priority High from there kept over priority Low from here"},
      {Archived(O(Kind::kPriority, "e", 5, kOurs, 2, 3)),
       "task 5 'e': priority Medium from here kept over priority Low from "
       "there; in the archive, which vesk -v lists"},
      {O(Kind::kDone, "f", 6, kOurs, 1, 0),
       "task 6 'f': done from here kept over not done from there"},
      {O(Kind::kJoinedDone, "g", 7, kTheirs, 1, 0),
       "task 7 'g': done from there kept over not done from here; to undo: "
       "vesk -c 7"},
      {Archived(O(Kind::kJoinedDone, "h", 8, kOurs, 1, 0)),
       "task 8 'h': done from here kept over not done from there; in the "
       "archive, which vesk -v lists"},
      {O(Kind::kJoinedPriority, "i", 9, kTheirs, 3, 1),
       "task 9 'i': priority Low from there kept over priority High from "
       "here; to undo: vesk -u 9 -p 1"},
      {O(Kind::kJoinedPriority, "j", 10, kTheirs, 2, 7),
       "task 10 'j': priority Medium from there kept over priority 7 from "
       "here"},
      {O(Kind::kOnlyOnOneSide, "k", 11, kTheirs),
       "task 11 'k': only on there; kept; to remove it: vesk -r 11"},
      {O(Kind::kOnlyOnOneSide, "l", 12, kOurs),
       "task 12 'l': only on here; kept; to remove it: vesk -r 12"},
  };
  // Renumbering lines come first, in the order given, then the count line, then one line per
  // report.
  std::string expected;
  for (int i = 1; i <= 10; ++i) {
    expected += "task " + std::to_string(i) + " 't" + std::to_string(i) +
                "' is now number " + std::to_string(100 + i) + "\n";
  }
  expected += "and 2 more tasks got a new number\n";
  // Lines in the table show the rule: a join report gets an undo command, and a task left in the
  // archive points to vesk -v instead. A priority outside 1 to 3, like the 7, is shown as a number
  // with no command.
  for (const auto& [o, line] : lines) {
    result.overridden.push_back(o);
    expected += std::string(line) + "\n";
  }
  // The side names passed here are the words that appear in each line.
  EXPECT_EQ(DescribeMerge(result, "here", "there"), expected);
}

// A name comes from another machine: nothing in it may end the report's
// line or reach the terminal as a sequence.
TEST(DescribeMergeTest, NamesShowWhatDoesNotPrintEscaped) {
  // The name holds a newline, an escape sequence and quotes.
  MergeResult result;
  // In the expected text, the newline and the escape character appear as \n and \x1b, while the
  // double quotes stay as they are.
  result.renumbered.push_back({"pay\nrent \x1b[2J\"now\"", 3, 9});
  // A carriage return is shown as \r; the backslash stays as one character.
  result.overridden.push_back(O(Kind::kOnlyOnOneSide, "a\rb\\c", 9, kTheirs));
  EXPECT_EQ(
      DescribeMerge(result, "here", "there"),
      "task 3 'pay\\nrent \\x1b[2J\"now\"' is now number 9\n"
      "task 9 'a\\rb\\c': only on there; kept; to remove it: vesk -r 9\n");
}

// The merge on directories: what the files hold before and after.
class MergeDirectoriesTest : public ::testing::Test {
 protected:
  // Each test gets its own temporary root, with one subdirectory per side.
  TempDir root_;
  // Creating the directory on each call lets Get and Merge work on a side that Put never wrote.
  std::string Dir(const char* side) {
    std::string dir = root_.Path() + "/" + side;
    std::filesystem::create_directories(dir);
    return dir;
  }
  // Writes the files given; nullptr leaves a file missing.
  void Put(const char* side, const char* tasks, const char* archived,
           const char* counter) {
    std::string dir = Dir(side);
    if (tasks) WriteFile(dir + "/tasks.json", tasks);
    if (archived) WriteFile(dir + "/archived.json", archived);
    if (counter) WriteFile(dir + "/id_counter.json", counter);
  }
  // Returns nullopt for a missing file, so a missing file and an empty one can be told apart.
  std::optional<std::string> Get(const char* side, const char* file) {
    std::string path = Dir(side) + "/" + file;
    if (!std::filesystem::exists(path)) return std::nullopt;
    return ReadFile(path);
  }
  // Runs the merge on the three sides, always writing into "ours".
  Result<MergeResult> Merge() {
    return MergeDirectories(Dir("base"), Dir("ours"), Dir("theirs"));
  }
};

// Both tasks have id 1, so a test holding "Buy milk" on OURS and "Pay rent" on THEIRS forces a
// renumbering. The expected output text also fixes how created_at and the key order are written.
constexpr char kMilk[] =
    R"({"id":1,"name":"Buy milk","done":false,"priority":2,"created_at":"2025-03-14T09:26:53.5897+01:00"})";
constexpr char kRent[] =
    R"({"id":1,"name":"Pay rent","done":false,"priority":3,"created_at":"2025-03-15T10:00:00Z"})";

// Each side gives up to three files (tasks, archive, counter); a missing entry, or {}, leaves that
// file missing.
TEST_F(MergeDirectoriesTest, MissingNullAndEmptyFiles) {
  using Opt = std::optional<std::string>;
  const std::string milkList = std::string("[") + kMilk + "]";
  struct Case {
    const char* what;
    const char* base[3];
    const char* ours[3];
    const char* theirs[3];
    Opt tasks, archived, counter;
  } cases[] = {
      {"all missing: nothing is written",
       {},
       {},
       {},
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"an untouched null stays null, missing stays missing",
       {"null"},
       {"null"},
       {"[]"},
       "null",
       std::nullopt,
       std::nullopt},
      {"an untouched [] stays []",
       {"null", "[]"},
       {"[]", "[]"},
       {"null", "null"},
       "[]",
       "[]",
       std::nullopt},
      {"a list emptied by the merge keeps OURS's form",
       {milkList.c_str(), nullptr, "1"},
       {"null", nullptr, "1"},
       {milkList.c_str(), nullptr, "1"},
       "null",
       std::nullopt,
       "1"},
      {"files missing in OURS are made when the result holds something",
       {},
       {},
       {milkList.c_str(), nullptr, "1"},
       milkList,
       std::nullopt,
       "1"},
  };
  // The three directories are removed first so no row sees files left by the row before.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    std::filesystem::remove_all(root_.Path() + "/base");
    std::filesystem::remove_all(root_.Path() + "/ours");
    std::filesystem::remove_all(root_.Path() + "/theirs");
    Put("base", tc.base[0], tc.base[1], tc.base[2]);
    Put("ours", tc.ours[0], tc.ours[1], tc.ours[2]);
    Put("theirs", tc.theirs[0], tc.theirs[1], tc.theirs[2]);
    auto merged = Merge();
    ASSERT_TRUE(merged.has_value()) << merged.error().Message();
    // An expected nullopt means the merge must not create that file.
    EXPECT_EQ(Get("ours", "tasks.json"), tc.tasks);
    EXPECT_EQ(Get("ours", "archived.json"), tc.archived);
    EXPECT_EQ(Get("ours", "id_counter.json"), tc.counter);
  }
}

// OURS's "Buy milk" collides with THEIRS's "Pay rent" at 1, so it moves to 2, and the counter
// becomes 2.
TEST_F(MergeDirectoriesTest, ResultIsInTheWritersFormExactly) {
  // OURS written by hand: spaced, keys in other case and order, an extra key,
  // a counter with whitespace.
  Put("base", "null", nullptr, nullptr);
  // The fraction "589700" is expected back as "5897", and the extra key and the spacing are not
  // kept.
  Put("ours",
      "[ {\"Name\": \"Buy milk\", \"ID\": 1, \"extra\": [1, 2],"
      " \"created_at\": \"2025-03-14T09:26:53.589700+01:00\","
      " \"priority\": 2, \"done\": false} ]\n",
      nullptr, " 1 \n");
  // THEIRS's task keeps its number and is written after OURS's tasks.
  Put("theirs", (std::string("[") + kRent + "]").c_str(), nullptr, "1");
  auto merged = Merge();
  ASSERT_TRUE(merged.has_value()) << merged.error().Message();
  std::string milk = kMilk;
  // The expected text is kMilk with its six-character "\"id\":1" turned into "\"id\":2".
  milk.replace(milk.find("\"id\":1"), 6, "\"id\":2");
  EXPECT_EQ(*Get("ours", "tasks.json"), "[" + milk + "," + kRent + "]");
  EXPECT_EQ(Get("ours", "archived.json"), std::nullopt);
  // The counter " 1 \n" was read despite its spaces and comes back as the bare number 2.
  EXPECT_EQ(*Get("ours", "id_counter.json"), "2");
  EXPECT_EQ(merged->renumbered, (std::vector<Renumbering>{{"Buy milk", 1, 2}}));
}

// Only THEIRS completes the task, so the merge keeps done, and the name must come back byte for
// byte as the writer forms it.
TEST_F(MergeDirectoriesTest, NamesWithEscapesAndNonAsciiRoundTrip) {
  const std::string task =
      R"([{"id":1,"name":"Caf\u00e9 \"\u003cb\u003e\" \u0026 \u2028","done":false,"priority":1,"created_at":"2025-03-14T09:26:53Z"}])";
  const std::string written =
      "[{\"id\":1,\"name\":\"Caf\xc3\xa9 \\\"\\u003cb\\u003e\\\" \\u0026 "
      "\\u2028\",\"done\":true,\"priority\":1,\"created_at\":"
      "\"2025-03-14T09:26:53Z\"}]";
  Put("base", task.c_str(), nullptr, "1");
  Put("ours", task.c_str(), nullptr, "1");
  std::string theirs = task;
  // The name holds no "false", so the first match is the done field.
  theirs.replace(theirs.find("false"), 5, "true");
  Put("theirs", theirs.c_str(), nullptr, "1");
  auto merged = Merge();
  ASSERT_TRUE(merged.has_value()) << merged.error().Message();
  EXPECT_EQ(*Get("ours", "tasks.json"), written);
}

// Each row corrupts one file of one side while the others stay valid.
TEST_F(MergeDirectoriesTest, UnreadableInputNamesFileAndSideAndWritesNothing) {
  struct Case {
    const char* side;
    const char* file;
    const char* bytes;
  } cases[] = {
      {"base", "tasks.json", "[{\"id\":1,"},
      {"ours", "archived.json", "{\"id\":1}"},
      {"theirs", "tasks.json", "[{\"id\":\"one\"}]"},
      {"theirs", "id_counter.json", "3.5"},
      {"ours", "id_counter.json", ""},
  };
  const std::string good = std::string("[") + kMilk + "]";
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::string(tc.side) + " " + tc.file);
    for (const char* side : {"base", "ours", "theirs"}) {
      std::filesystem::remove_all(root_.Path() + "/" + side);
      // Every side gets valid files, with base's tasks as null, before one of them is overwritten.
      Put(side, side == std::string("base") ? "null" : good.c_str(), "[]", "1");
    }
    // The bytes cover cut-off JSON, an object where a list is expected, a string id, a fractional
    // counter and an empty counter.
    WriteFile(Dir(tc.side) + "/" + tc.file, tc.bytes);
    const std::string oursBefore[] = {*Get("ours", "tasks.json"),
                                      *Get("ours", "archived.json"),
                                      *Get("ours", "id_counter.json")};
    auto merged = Merge();
    ASSERT_FALSE(merged.has_value());
    std::string side = tc.side;
    // The message names the side in capitals, as BASE, OURS or THEIRS.
    for (char& ch : side) ch = static_cast<char>(toupper(ch));
    // rfind with position 0 only matches at the start, so this checks that the message begins with
    // side, path and ": ".
    EXPECT_EQ(merged.error().Message().rfind(
                  side + ": " + Dir(tc.side) + "/" + tc.file + ": ", 0),
              0u)
        << merged.error().Message();
    // A refused input leaves every file in OURS exactly as it was.
    EXPECT_EQ(*Get("ours", "tasks.json"), oursBefore[0]);
    EXPECT_EQ(*Get("ours", "archived.json"), oursBefore[1]);
    EXPECT_EQ(*Get("ours", "id_counter.json"), oursBefore[2]);
  }
}

TEST_F(MergeDirectoriesTest, MissingDirectoryIsRefused) {
  // Only BASE's directory is missing; OURS and THEIRS exist, because Dir creates them.
  auto merged =
      MergeDirectories(root_.Path() + "/nowhere", Dir("ours"), Dir("theirs"));
  ASSERT_FALSE(merged.has_value());
  // The whole message is fixed: side, path and the reason.
  EXPECT_EQ(merged.error().Message(),
            "BASE: " + root_.Path() + "/nowhere: no such directory");
}

}  // namespace
}  // namespace vesk
