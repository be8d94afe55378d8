// vesk-sync end to end: two homes share one store through a bare git
// repository in the test's own directory, and the real vesk changes each of
// them between syncs.
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "harness.h"
#include "json.h"
#include "platform.h"
#include "process.h"
#include "timestamp.h"

namespace vesk::e2e {
namespace {

namespace fs = std::filesystem;

class SyncTest : public VeskTest {
 protected:
  void SetUp() override {
    auto git = platform::RunAndCapture("git", {"git", "--version"},
                                       platform::Environment());
    if (!git || git->status != 0) GTEST_SKIP() << "git is not installed";
    remote_ = scratch() + "/remote.git";
    other_ = scratch() + "/other-home";
    fs::create_directories(other_);
    Git({"init", "-q", "--bare", remote_});
  }

  const std::string& remote() const { return remote_; }
  const std::string& other() const { return other_; }

  RunResult Sync(const std::string& homeDir,
                 const std::vector<std::string>& args = {}) {
    return Run(args, {.env = {{"HOME", homeDir}}, .binary = VESK_SYNC_BINARY});
  }
  RunResult Vesk(const std::string& homeDir,
                 const std::vector<std::string>& args) {
    return Run(args, {.env = {{"HOME", homeDir}}});
  }

  // Runs git as the tests' own tool, with a home of its own so that no
  // configuration of the machine takes part.
  std::string Git(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"git", "-c", "user.name=t", "-c",
                                     "user.email=t@t"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = platform::RunAndCapture(
        "git", argv,
        {"HOME=" + scratch(), "PATH=/usr/local/bin:/usr/bin:/bin",
         "GIT_TERMINAL_PROMPT=0"});
    EXPECT_TRUE(run && run->status == 0)
        << (run ? run->err : run.error().message());
    return run ? run->out : "";
  }

  // The three store files of a home, for comparing byte for byte; a missing
  // file shows as "-".
  static std::string StoreBytes(const std::string& homeDir) {
    std::string all;
    for (const char* name : {"tasks.json", "archived.json", "id_counter.json"}) {
      std::string path = homeDir + "/.vesk/" + name;
      all += std::string(name) + "=" + (Exists(path) ? ReadFile(path) : "-") + "\n";
    }
    return all;
  }

  static model::TaskList ReadList(const std::string& path) {
    auto list = DecodeTaskList(ReadFile(path));
    EXPECT_TRUE(list.has_value()) << path;
    return list ? *list : model::TaskList{};
  }

 private:
  std::string remote_;
  std::string other_;
};

// A time `days` days before now, in the store's form.
std::string DaysAgo(int days) {
  Timestamp time = Now();
  time.seconds -= int64_t{days} * kSecondsPerDay;
  char buffer[kRfc3339MaxSize];
  return std::string(buffer, WriteRfc3339(buffer, time));
}

TEST_F(SyncTest, AnInterruptedArchivingIsFinishedBeforeSharing) {
  const std::string& a = home();
  ASSERT_EQ(Sync(a, {"init", remote()}).status, 0);
  const std::string old = TaskJson(1, "Old", true, 2, DaysAgo(2));
  const std::string open = TaskJson(2, "Open", false, 2, DaysAgo(0));
  // What a vesk command killed between writing the archive and the task
  // file leaves behind.
  WriteFile(a + "/.vesk/tasks.json", "[" + old + "," + open + "]");
  WriteFile(a + "/.vesk/archived.json", "[" + old + "]");
  WriteFile(a + "/.vesk/archive.intent",
            "archive 0\ntasks 2\npositions 0\n[" + old + "]");
  RunResult sync = Sync(a);
  ASSERT_EQ(sync.status, 0) << sync.err;
  EXPECT_EQ(ReadFile(a + "/.vesk/tasks.json"), "[" + open + "]");
  EXPECT_EQ(ReadFile(a + "/.vesk/archived.json"), "[" + old + "]");
  EXPECT_FALSE(Exists(a + "/.vesk/archive.intent"));
}

TEST_F(SyncTest, TwoMachinesEndWithOneIdenticalStore) {
  const std::string& a = home();
  const std::string& b = other();
  // Machine A starts with a completed task two days old, which its first
  // vesk command archives.
  WriteFile(a + "/.vesk/tasks.json",
            "[" + TaskJson(1, "Water plants", true, 2, DaysAgo(2)) + "]");
  WriteFile(a + "/.vesk/id_counter.json", "1");
  RunResult init = Sync(a, {"init", remote()});
  ASSERT_EQ(init.status, 0) << init.err;
  EXPECT_EQ(init.out, "0 tasks received, 1 sent\n");

  // Machine B has a task of its own under the same number.
  ASSERT_EQ(Vesk(b, {"-a", "Call mom"}).status, 0);
  init = Sync(b, {"init", remote()});
  ASSERT_EQ(init.status, 0) << init.err;
  EXPECT_EQ(init.out,
            "1 task received, 1 sent; task 'Call mom' is now number 2\n");

  // Both change their lists independently.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-a", "Buy milk"}, {"-a", "Fix bike"},
        {"-a", "Temporary"}, {"-r", "4"}}) {
    ASSERT_EQ(Vesk(a, args).status, 0);
  }
  EXPECT_EQ(ReadList(a + "/.vesk/archived.json").size(), 1u);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-c", "2"}, {"-a", "Pay rent", "-p", "1"},
        {"-u", "1", "-p", "1"}}) {
    ASSERT_EQ(Vesk(b, args).status, 0);
  }

  for (const std::string* machine : {&a, &b, &a, &b}) {
    RunResult sync = Sync(*machine);
    ASSERT_EQ(sync.status, 0) << sync.err;
  }
  EXPECT_EQ(Sync(a).out, "Already up to date.\n");
  ASSERT_EQ(StoreBytes(a), StoreBytes(b));

  model::TaskList active = ReadList(a + "/.vesk/tasks.json");
  model::TaskList archived = ReadList(a + "/.vesk/archived.json");
  std::map<std::string, int> seen;
  std::set<int64_t> numbers;
  for (const model::Task& task : active.tasks) {
    ++seen[task.Name];
    EXPECT_TRUE(numbers.insert(task.ID).second) << task.ID;
  }
  for (const model::Task& task : archived.tasks) ++seen[task.Name];
  EXPECT_EQ(seen, (std::map<std::string, int>{{"Buy milk", 1},
                                               {"Call mom", 1},
                                               {"Fix bike", 1},
                                               {"Pay rent", 1},
                                               {"Water plants", 1}}));
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(archived.tasks[0].Name, "Water plants");
  for (const model::Task& task : active.tasks) {
    if (task.Name == "Call mom") {
      EXPECT_TRUE(task.Done);
    }
  }
  int64_t counter = std::stoll(ReadFile(a + "/.vesk/id_counter.json"));
  EXPECT_GE(counter, *numbers.rbegin());

  // Every view works on both machines; a new task gets a fresh number.
  for (const std::string* machine : {&a, &b}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-l"}, {"-l", "-t"}, {"-s"}}) {
      RunResult view = Vesk(*machine, args);
      EXPECT_EQ(view.status, 0);
      EXPECT_EQ(view.out.find("Error"), std::string::npos) << view.out;
      if (args[0] == "-l") {
        EXPECT_NE(view.out.find("Pay rent"), std::string::npos);
      }
    }
    RunResult archive = Vesk(*machine, {"-v"});
    EXPECT_NE(archive.out.find("Water plants"), std::string::npos) << archive.out;
  }
  RunResult added = Vesk(a, {"-a", "After sync"});
  EXPECT_NE(added.out.find("ID " + std::to_string(counter + 1)),
            std::string::npos)
      << added.out;
}

TEST_F(SyncTest, AddsRacingWithASyncAreAllKept) {
  // The other machine has sent tasks, so the racing sync rewrites the store
  // files while the adds run.
  ASSERT_EQ(Sync(home(), {"init", remote()}).status, 0);
  ASSERT_EQ(Sync(other(), {"init", remote()}).status, 0);
  constexpr int kSent = 3;
  for (int i = 0; i < kSent; ++i) {
    ASSERT_EQ(Vesk(other(), {"-a", "Sent " + std::to_string(i)}).status, 0);
  }
  ASSERT_EQ(Sync(other()).status, 0);

  constexpr int kAdds = 6;
  std::vector<std::thread> threads;
  std::vector<RunResult> results(kAdds + 1);
  threads.emplace_back([&] { results[kAdds] = Sync(home()); });
  for (int i = 0; i < kAdds; ++i) {
    threads.emplace_back([&, i] {
      results[i] = Vesk(home(), {"-a", "Added " + std::to_string(i)});
    });
  }
  for (std::thread& t : threads) t.join();
  for (const RunResult& r : results) EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(Sync(home()).status, 0);
  ASSERT_EQ(Sync(other()).status, 0);

  ASSERT_EQ(StoreBytes(home()), StoreBytes(other()));
  model::TaskList tasks = ReadList(taskFile());
  std::set<std::string> names;
  std::set<int64_t> numbers;
  for (const model::Task& task : tasks.tasks) {
    names.insert(task.Name);
    numbers.insert(task.ID);
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(kSent + kAdds));
  EXPECT_EQ(numbers.size(), static_cast<size_t>(kSent + kAdds));
}

TEST_F(SyncTest, FailuresSayWhatWentWrongAndLeaveTheStoreAsItWas) {
  struct Case {
    const char* what;
    std::function<void()> setUp;
    std::vector<std::string> args;
    std::string says;
    std::function<void()> tearDown;  // makes git work again
    std::string afterwards;          // what the next sync then prints
  };
  const std::string hook = remote() + "/hooks/pre-receive";
  const std::string moved = scratch() + "/moved.git";
  const Case cases[] = {
      {"not shared yet", [] {}, {}, "not shared yet; run vesk-sync init"},
      {"a remote that is not a repository", [] {},
       {"init", scratch() + "/nothing-here"}, "fetch -q origin: exit status"},
      {"already shared",
       [&] { ASSERT_EQ(Sync(home(), {"init", remote()}).status, 0); },
       {"init", remote()}, "is already a git repository"},
      {"the remote is gone",
       [&] {
         ASSERT_EQ(Sync(home(), {"init", remote()}).status, 0);
         fs::rename(remote(), moved);
       },
       {}, "fetch -q origin: exit status",
       [&] { fs::rename(moved, remote()); }, "0 tasks received, 1 sent\n"},
      {"the remote refuses the merge",
       [&] {
         // Both machines moved, so the sync merges before it pushes.
         ASSERT_EQ(Sync(home(), {"init", remote()}).status, 0);
         ASSERT_EQ(Sync(other(), {"init", remote()}).status, 0);
         ASSERT_EQ(Vesk(other(), {"-a", "From the other"}).status, 0);
         ASSERT_EQ(Sync(other()).status, 0);
         WriteFile(hook, "#!/bin/sh\necho refused >&2\nexit 1\n");
         fs::permissions(hook, fs::perms::owner_all);
       },
       {}, "push -q origin HEAD:refs/heads/main: exit status",
       [&] { fs::remove(hook); },
       "1 task received, 1 sent; task 'From the other' is now number 2\n"},
      {"the remote refuses the second machine's first push",
       [&] {
         ASSERT_EQ(Vesk(other(), {"-a", "From the other"}).status, 0);
         ASSERT_EQ(Sync(other(), {"init", remote()}).status, 0);
         WriteFile(hook, "#!/bin/sh\necho refused >&2\nexit 1\n");
         fs::permissions(hook, fs::perms::owner_all);
       },
       {"init", remote()}, "push -q -u origin main: exit status",
       [&] { fs::remove(hook); },
       "1 task received, 1 sent; task 'Unsent' is now number 2\n"},
      {"the remote holds a store that does not read",
       [&] {
         ASSERT_EQ(Sync(home(), {"init", remote()}).status, 0);
         const std::string clone = scratch() + "/clone";
         Git({"clone", "-q", "-b", "main", remote(), clone});
         WriteFile(clone + "/tasks.json", "[{\"id\":\"seven\"}]");
         Git({"-C", clone, "add", "tasks.json"});
         Git({"-C", clone, "commit", "-q", "-m", "break"});
         Git({"-C", clone, "push", "-q"});
       },
       {}, "remote origin/main: "},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    fs::remove_all(dataDir());
    fs::remove_all(remote());
    fs::remove_all(scratch() + "/clone");
    fs::remove_all(other());
    Git({"init", "-q", "--bare", remote()});
    tc.setUp();
    // A local change that is not shared yet.
    ASSERT_EQ(Vesk(home(), {"-a", "Unsent"}).status, 0);
    const std::string before = StoreBytes(home());
    const bool hadRepository = Exists(dataDir() + "/.git");

    RunResult sync = Sync(home(), tc.args);
    EXPECT_EQ(sync.status, 1);
    EXPECT_NE(sync.err.find(tc.says), std::string::npos) << sync.err;
    EXPECT_EQ(sync.out, "");
    EXPECT_EQ(StoreBytes(home()), before);
    EXPECT_EQ(Exists(dataDir() + "/.git"), hadRepository);
    if (tc.tearDown) {
      // Once git works again the change that waited goes out.
      tc.tearDown();
      RunResult again = Sync(home(), tc.args);
      EXPECT_EQ(again.status, 0) << again.err;
      EXPECT_EQ(again.out, tc.afterwards);
    }
  }
}

TEST_F(SyncTest, CommandLine) {
  const std::string dirs[] = {scratch() + "/base", scratch() + "/ours",
                              scratch() + "/theirs"};
  for (const std::string& dir : dirs) fs::create_directories(dir);
  WriteFile(dirs[1] + "/tasks.json",
            "[" + TaskJson(1, "Ours", false, 3, "2025-03-14T09:00:00Z") + "]");
  WriteFile(dirs[2] + "/tasks.json",
            "[" + TaskJson(1, "Theirs", false, 3, "2025-03-14T10:00:00Z") + "]");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, errStart;
  } cases[] = {
      {{"-h"}, 0, "vesk-sync " VESK_VERSION "\nUsage:\n", ""},
      {{"--help"}, 0, "vesk-sync " VESK_VERSION "\nUsage:\n", ""},
      {{"--version"}, 0, "vesk-sync " VESK_VERSION "\n", ""},
      {{"--version", "x"}, 2, "", "Usage:\n"},
      {{"sync", "now"}, 2, "", "Usage:\n"},
      {{"init"}, 2, "", "Usage:\n"},
      {{"merge", dirs[0], dirs[1]}, 2, "", "Usage:\n"},
      {{"merge", scratch() + "/none", dirs[1], dirs[2]}, 1, "",
       "vesk-sync: BASE: " + scratch() + "/none: no such directory\n"},
      {{"merge", dirs[0], dirs[1], dirs[2]}, 0,
       "task 'Theirs' is now number 2\n", ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.args[0] + " " + std::to_string(tc.args.size()));
    RunResult run = Sync(home(), tc.args);
    EXPECT_EQ(run.status, tc.status);
    EXPECT_EQ(run.out.substr(0, tc.out.size()), tc.out);
    EXPECT_EQ(run.err.substr(0, tc.errStart.size()), tc.errStart);
  }
  EXPECT_EQ(ReadFile(dirs[1] + "/id_counter.json"), "2");
  EXPECT_FALSE(Exists(dataDir() + "/.git"));
}

}  // namespace
}  // namespace vesk::e2e
