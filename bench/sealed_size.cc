// One step of bench/sealed_size.sh: makes the next state of a store in two
// forms, the plain store files in PLAIN and the encrypted files in SEALED,
// each a git work tree that the script commits after every step.
//
//   vesk_sealed_size PLAIN SEALED STEP [COUNT]
//
// Step 0 writes a store of COUNT tasks (10,000 by default) made as
// vesk_make_store makes them, with an archive a tenth as large. Every later
// step changes one task as a day's use would: most mark a task done or
// change its priority, every fifth adds a task, every tenth archives a done
// one. The encrypted files are made from those SEALED holds, as a sync makes
// them from the last commit.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "files.h"
#include "platform.h"
#include "sealed/store.h"
#include "store/snapshot.h"
#include "task_gen.h"

namespace {

namespace fs = std::filesystem;
namespace platform = vesk::platform;

// The key every run uses, so that runs are alike.
vesk::SyncKey BenchKey() {
  vesk::SyncKey key;
  for (size_t i = 0; i < key.bytes.size(); ++i)
    key.bytes[i] = static_cast<uint8_t>(i * 31 + 5);
  return key;
}

vesk::store::StoreSnapshot FirstState(int64_t count) {
  model::TaskList tasks = vesk::bench::MakeTaskList(count);
  for (size_t i = 0; i < tasks.tasks.size(); ++i)
    tasks.tasks[i].Done = i % 10 < 3;
  model::TaskList archive = vesk::bench::MakeTaskList(count / 10);
  for (model::Task& task : archive.tasks) {
    task.Done = true;
    task.Name += " (archived)";
  }
  return {std::move(tasks), std::move(archive), count};
}

void NextState(vesk::store::StoreSnapshot& store, int64_t step) {
  std::vector<model::Task>& tasks = store.tasks->tasks;
  if (step % 10 == 0) {
    for (size_t i = 0; i < tasks.size(); ++i) {
      if (tasks[i].Done) {
        store.archived->tasks.push_back(tasks[i]);
        tasks.erase(tasks.begin() + static_cast<std::ptrdiff_t>(i));
        return;
      }
    }
  }
  if (step % 5 == 0) {
    model::Task task = vesk::bench::MakeTaskList(step + 1).tasks.back();
    task.ID = ++*store.counter;
    task.CreatedAt.seconds = 1'760'000'000 + step * 3600;
    tasks.push_back(std::move(task));
    return;
  }
  model::Task& task = tasks[static_cast<size_t>(step * 7919) % tasks.size()];
  if (step % 2 == 0) {
    task.Done = !task.Done;
  } else {
    task.Priority = task.Priority % 3 + 1;
  }
}

// Every file under `dir` but git's own, by path relative to it.
vesk::SealedFiles ReadTree(const std::string& dir) {
  vesk::SealedFiles files;
  for (auto it = fs::recursive_directory_iterator(dir);
       it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    auto bytes = platform::ReadWholeFile(it->path().string());
    if (!bytes) {
      std::fprintf(stderr, "%s\n", bytes.error().Message().c_str());
      std::exit(1);
    }
    files[fs::relative(it->path(), dir).string()] = std::string(bytes->View());
  }
  return files;
}

bool WriteTree(const std::string& dir, const vesk::SealedFiles& before,
               const vesk::SealedFiles& after) {
  for (const auto& [path, bytes] : after) {
    auto old = before.find(path);
    if (old != before.end() && old->second == bytes) continue;
    const std::string full = platform::JoinPath(dir, path);
    if (!platform::MakeDirectories(platform::DirName(full), 0755) ||
        !platform::ReplaceFile(full, bytes, {.durable = false})) {
      return false;
    }
  }
  for (const auto& [path, bytes] : before) {
    if (!after.contains(path) &&
        !platform::RemoveFile(platform::JoinPath(dir, path))) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: vesk_sealed_size PLAIN SEALED STEP [COUNT]\n");
    return 2;
  }
  const std::string plainDir = argv[1], sealedDir = argv[2];
  const int64_t step = std::strtoll(argv[3], nullptr, 10);
  const int64_t count = argc > 4 ? std::strtoll(argv[4], nullptr, 10) : 10'000;

  vesk::store::StoreSnapshot store;
  if (step == 0) {
    store = FirstState(count);
  } else {
    auto read = vesk::store::ReadSnapshot(plainDir, "plain");
    if (!read) {
      std::fprintf(stderr, "%s\n", read.error().Message().c_str());
      return 1;
    }
    store = std::move(*read);
    NextState(store, step);
  }

  const vesk::SealedFiles before =
      step == 0 ? vesk::SealedFiles{} : ReadTree(sealedDir);
  auto sealed =
      vesk::EncodeSealed(store, BenchKey(), step == 0 ? nullptr : &before, 0);
  auto plain = vesk::store::EncodeSnapshot(store);
  if (!sealed || !plain) {
    std::fprintf(stderr, "%s\n",
                 (sealed ? plain.error() : sealed.error()).Message().c_str());
    return 1;
  }
  if (!vesk::store::WriteSnapshotFiles(plainDir, *plain) ||
      !WriteTree(sealedDir, before, *sealed)) {
    std::fprintf(stderr, "vesk_sealed_size: cannot write the stores\n");
    return 1;
  }
  return 0;
}
