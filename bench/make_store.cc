// Writes a store for the command benchmarks into HOME/.vesk: COUNT tasks
// from the benchmarks' generator, three in ten of them done but created
// within the last twelve hours (so archiving moves none), an archive of a
// tenth as many tasks (or ARCHIVED), and the counter. With --due, one done
// task was created two days ago, so the first command archives it. With
// --name-length, every name is that many bytes long.
//
//   vesk_make_store HOME COUNT [--due] [--archived ARCHIVED] [--name-length
//   BYTES]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files.h"
#include "platform.h"
#include "store/json.h"
#include "task_gen.h"
#include "timestamp.h"

constexpr char kUsage[] =
    "usage: vesk_make_store HOME COUNT [--due] [--archived N] "
    "[--name-length BYTES]\n";

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  namespace platform = vesk::platform;
  const std::string dir = platform::JoinPath(argv[1], ".vesk");
  const int64_t count = std::strtoll(argv[2], nullptr, 10);
  bool due = false;
  int64_t archivedCount = count / 10;
  size_t nameLength = 0;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--due") == 0) {
      due = true;
    } else if (std::strcmp(argv[i], "--archived") == 0 && i + 1 < argc) {
      archivedCount = std::strtoll(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--name-length") == 0 && i + 1 < argc) {
      nameLength = std::strtoull(argv[++i], nullptr, 10);
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  const vesk::Timestamp now = vesk::Now();
  constexpr int64_t kHalfDay = 12 * 3600;

  model::TaskList tasks = vesk::bench::MakeTaskList(count, nameLength);
  for (size_t i = 0; i < tasks.tasks.size(); ++i) {
    model::Task& task = tasks.tasks[i];
    task.Done = i % 10 < 3;
    task.CreatedAt.seconds = now.seconds - static_cast<int64_t>(i % kHalfDay);
  }
  if (due && !tasks.tasks.empty()) {
    model::Task& due = tasks.tasks[tasks.tasks.size() / 2];
    due.Done = true;
    due.CreatedAt.seconds = now.seconds - 2 * 24 * 3600;
  }
  model::TaskList archive = vesk::bench::MakeTaskList(archivedCount);
  for (model::Task& task : archive.tasks) task.Done = true;

  std::string bytes;
  std::string archived;
  if (!platform::MakeDirectories(dir, 0755) ||
      !vesk::store::EncodeTaskList(tasks, bytes) ||
      !vesk::store::EncodeTaskList(archive, archived) ||
      !platform::ReplaceFile(platform::JoinPath(dir, "tasks.json"), bytes) ||
      !platform::ReplaceFile(platform::JoinPath(dir, "archived.json"),
                             archived) ||
      !platform::ReplaceFile(platform::JoinPath(dir, "id_counter.json"),
                             std::to_string(count))) {
    std::fprintf(stderr, "vesk_make_store: cannot write %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
