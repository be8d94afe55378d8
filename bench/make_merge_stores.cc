// Writes the three stores of the merge benchmark into DIR/base, DIR/ours
// and DIR/theirs: a base of COUNT tasks (three in ten done, none due) with
// an archive a tenth as large, and two copies that each added ADDED tasks of
// their own under the same new numbers, as two machines do between syncs.
//
//   vesk_make_merge_stores DIR COUNT ADDED
#include <cstdio>
#include <cstdlib>
#include <string>

#include "files.h"
#include "platform.h"
#include "store/json.h"
#include "task_gen.h"
#include "timestamp.h"

namespace {

namespace platform = vesk::platform;

bool WriteStore(const std::string& dir, const model::TaskList& tasks,
                const model::TaskList& archive, int64_t counter) {
  std::string bytes;
  std::string archived;
  return platform::MakeDirectories(dir, 0755) &&
         vesk::store::EncodeTaskList(tasks, bytes) &&
         vesk::store::EncodeTaskList(archive, archived) &&
         platform::ReplaceFile(platform::JoinPath(dir, "tasks.json"), bytes) &&
         platform::ReplaceFile(platform::JoinPath(dir, "archived.json"),
                               archived) &&
         platform::ReplaceFile(platform::JoinPath(dir, "id_counter.json"),
                               std::to_string(counter));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vesk_make_merge_stores DIR COUNT ADDED\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int64_t count = std::strtoll(argv[2], nullptr, 10);
  const int64_t added = std::strtoll(argv[3], nullptr, 10);
  const vesk::Timestamp now = vesk::Now();
  constexpr int64_t kHalfDay = 12 * 3600;

  // One list for all three: the base's tasks, then each side's new ones.
  model::TaskList all = vesk::bench::MakeTaskList(count + 2 * added);
  for (size_t i = 0; i < all.tasks.size(); ++i) {
    model::Task& task = all.tasks[i];
    task.Done = i % 10 < 3;
    task.CreatedAt.seconds = now.seconds - static_cast<int64_t>(i % kHalfDay);
  }
  model::TaskList archive = vesk::bench::MakeTaskList(count / 10);
  for (model::Task& task : archive.tasks) {
    task.Done = true;
    task.ID += count;  // archived tasks had their own numbers
  }
  auto slice = [&](int64_t from, int64_t to, int64_t firstNumber) {
    model::TaskList list;
    for (int64_t i = from; i < to; ++i) {
      model::Task task = all.tasks[i];
      task.ID = firstNumber + (i - from);
      list.tasks.push_back(std::move(task));
    }
    return list;
  };
  const int64_t top = count + count / 10;
  model::TaskList base = slice(0, count, 1);
  model::TaskList ours = base;
  model::TaskList theirs = base;
  for (model::Task& task : slice(count, count + added, top + 1).tasks) {
    ours.tasks.push_back(std::move(task));
  }
  for (model::Task& task :
       slice(count + added, count + 2 * added, top + 1).tasks) {
    theirs.tasks.push_back(std::move(task));
  }
  if (!WriteStore(platform::JoinPath(dir, "base"), base, archive, top) ||
      !WriteStore(platform::JoinPath(dir, "ours"), ours, archive,
                  top + added) ||
      !WriteStore(platform::JoinPath(dir, "theirs"), theirs, archive,
                  top + added)) {
    std::fprintf(stderr, "vesk_make_merge_stores: cannot write %s\n",
                 dir.c_str());
    return 1;
  }
  return 0;
}
