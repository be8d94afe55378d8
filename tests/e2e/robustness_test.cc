// What other processes and other users can do to an invocation: planted
// files in the temporary directory, lock files that are not ours, a reader
// that stops reading. None of it may hang a command or change its status.
#include <fcntl.h>
#include <pwd.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <numeric>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace vesk::e2e {
namespace {

using namespace std::chrono_literals;

class RobustnessTest : public VeskTest {
 protected:
  // A task file of `count` pending tasks, for listings larger than a pipe
  // holds.
  void WriteManyTasks(int count) {
    std::string json = "[";
    for (int i = 1; i <= count; ++i) {
      if (i > 1) json += ",";
      json += "{\"id\":" + std::to_string(i) +
              ",\"name\":\"a task with a name of some length\",\"done\":false,"
              "\"priority\":1,\"created_at\":\"2024-05-01T00:00:00Z\"}";
    }
    WriteFile(taskFile(), json + "]");
  }

  // Runs the program on a thread and waits at most `limit` for it.
  std::optional<RunResult> RunWithin(std::chrono::milliseconds limit,
                                     const std::vector<std::string>& args,
                                     const RunOptions& options = {}) {
    auto done = std::async(std::launch::async,
                           [this, args, options] { return Run(args, options); });
    if (done.wait_for(limit) != std::future_status::ready) {
      // Leave the thread to finish on its own once the test unblocks it.
      pending_ = std::move(done);
      return std::nullopt;
    }
    return done.get();
  }

  // Lets another user reach this fixture's directories, and hands them the
  // home, data, temporary and working directories.
  void HandOverTo(uid_t uid) {
    namespace fs = std::filesystem;
    ASSERT_EQ(chmod(fs::path(home()).parent_path().c_str(), 0755), 0);
    for (const std::string& dir : {home(), dataDir(), tmpdir(), scratch()}) {
      if (Exists(dir)) {
        ASSERT_EQ(chown(dir.c_str(), uid, uid), 0);
      }
    }
  }

  std::future<RunResult> pending_;
};

// A pipe whose ends are close-on-exec, so that only the program that gets
// one as its standard output holds it.
void MakePipe(int fds[2]) {
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
}

TEST_F(RobustnessTest, AFifoAtThePidFileDoesNotHangACommand) {
  ASSERT_EQ(mkfifo((tmpdir() + "/vesk.pid").c_str(), 0644), 0);
  auto r = RunWithin(10s, {"-s"});
  ASSERT_TRUE(r.has_value()) << "the command hung on the FIFO";
  EXPECT_EQ(r->status, 0);
  EXPECT_TRUE(r->err.starts_with("Error ensuring daemon: error writing PID file: "))
      << r->err;
}

TEST_F(RobustnessTest, AFifoAtTheLogFileDoesNotWedgeTheDaemon) {
  ASSERT_EQ(mkfifo((tmpdir() + "/vesk.log").c_str(), 0644), 0);
  RunResult r = Run({"-s"});
  EXPECT_EQ(r.status, 0);
  // The daemon cannot open its log, so it ends instead of blocking in open().
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = Daemons().empty();
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "the daemon is stuck opening its log";
}

TEST_F(RobustnessTest, LockFilesOfAnotherUserAreNotWaitedOn) {
  if (geteuid() != 0) GTEST_SKIP() << "making another user's file needs root";
  Run({});
  StopDaemons();
  // Another user's lock files, held by "them" for as long as this test runs.
  auto plant = [](const std::string& path) {
    unlink(path.c_str());
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(fchown(fd, 65534, 65534), 0);
    EXPECT_EQ(flock(fd, LOCK_EX), 0);
    return fd;
  };
  // The store is locked through its directory; a file at the path of the
  // lock file of old plays no part.
  int old = plant(dataDir() + "/.lock");
  auto added = RunWithin(10s, {"-a", "x"});
  ASSERT_TRUE(added.has_value()) << "the command waited on another user's lock";
  EXPECT_EQ(added->out, "Added task: x with priority 3 and ID 1\n");
  close(old);
  StopDaemons();

  // The daemon's lock file is what tells whether a daemon runs; one that is
  // not ours is refused at once rather than taken as a daemon.
  int daemonLock = plant(tmpdir() + "/vesk.lock");
  auto refused = RunWithin(10s, {"-a", "y"});
  close(daemonLock);
  ASSERT_TRUE(refused.has_value()) << "the command waited on another user's lock";
  EXPECT_EQ(refused->err, "Error ensuring daemon: lock " + tmpdir() +
                              "/vesk.lock: not a regular file of this user\n");
  EXPECT_EQ(refused->out, "");
}

// The task numbers in the task file, in file order.
std::vector<int> StoredIds(const std::string& json) {
  std::vector<int> ids;
  for (size_t at = json.find("\"id\":"); at != std::string::npos;
       at = json.find("\"id\":", at + 1)) {
    ids.push_back(std::atoi(json.c_str() + at + 5));
  }
  return ids;
}

TEST_F(RobustnessTest, NothingPlantedInTheDataDirectoryTurnsTheLockOff) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> plant;
    bool asAnotherUser;
  };
  const Case cases[] = {
      {"a directory", [](const std::string& path) { mkdir(path.c_str(), 0755); },
       false},
      {"a FIFO", [](const std::string& path) { mkfifo(path.c_str(), 0644); },
       false},
      {"a file of root's, run as another user",
       [](const std::string& path) {
         int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
         close(fd);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.asAnotherUser && geteuid() != 0) continue;
    std::filesystem::remove_all(dataDir());
    for (const auto& entry : std::filesystem::directory_iterator(tmpdir())) {
      std::filesystem::remove_all(entry.path());
    }
    ASSERT_EQ(mkdir(dataDir().c_str(), 0755), 0);
    c.plant(dataDir() + "/.lock");
    RunOptions options;
    if (c.asAnotherUser) {
      HandOverTo(65534);
      options.uid = options.gid = 65534;
    }
    constexpr int kAdds = 50;
    std::vector<std::future<RunResult>> adds;
    for (int i = 1; i <= kAdds; ++i) {
      adds.push_back(std::async(std::launch::async, [this, i, options] {
        return Run({"-a", "t" + std::to_string(i)}, options);
      }));
    }
    int added = 0;
    for (auto& add : adds) {
      RunResult r = add.get();
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      if (r.out.starts_with("Added task: t")) ++added;
    }
    EXPECT_EQ(added, kAdds);
    std::vector<int> ids = StoredIds(ReadFile(taskFile()));
    std::sort(ids.begin(), ids.end());
    std::vector<int> expected(kAdds);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(ReadFile(counterFile()), std::to_string(kAdds));
    StopDaemons();
    if (c.asAnotherUser) HandOverTo(0);
  }
}

TEST_F(RobustnessTest, ADataDirectoryThatCannotBeLockedIsNeverWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  // Writable and searchable but not readable: its files can be replaced,
  // but the directory cannot be opened to lock it.
  const std::string tasks =
      "[" + TaskJson(1, "due", true, 1, "2020-01-01T00:00:00Z") + "," +
      TaskJson(2, "open", false, 2, "2020-01-01T00:00:00Z") + "]";
  WriteFile(taskFile(), tasks);
  WriteFile(counterFile(), "2");
  HandOverTo(65534);
  for (const std::string& file : {taskFile(), counterFile()}) {
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(chmod(dataDir().c_str(), 0333), 0);
  const RunOptions asNobody = {.uid = 65534, .gid = 65534};

  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{
           {"-a", "x"}, {"-r", "2"}, {"-c", "2"}, {"-u", "2", "-p", "1"}}) {
    SCOPED_TRACE(args[0]);
    RunResult r = Run(args, asNobody);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: cannot lock the task store: open " + dataDir() +
                         ": permission denied\n");
    EXPECT_EQ(ReadFile(taskFile()), tasks);
    EXPECT_EQ(ReadFile(counterFile()), "2");
  }
  // The views only read, so they still print; archiving, which writes, was
  // skipped, so the due task is still there.
  RunResult listed = Run({"-s"}, asNobody);
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out.substr(0, listed.out.find('\n')), "Task Summary:");
  EXPECT_NE(listed.out.find("Total tasks: 2"), std::string::npos) << listed.out;
  EXPECT_EQ(ReadFile(taskFile()), tasks);
  ASSERT_EQ(chmod(dataDir().c_str(), 0755), 0);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dataDir())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"id_counter.json", "tasks.json"}));
}

TEST_F(RobustnessTest, AViewWithAStalledReaderDoesNotHoldUpOtherCommands) {
  WriteManyTasks(2000);  // a table far larger than a pipe holds
  int fds[2];
  MakePipe(fds);
  auto view = std::async(std::launch::async, [this, &fds] {
    return Run({"-l", "-t"}, {.stdoutFd = fds[1]});
  });
  // Let the view archive, let go of the lock and fill the pipe.
  std::this_thread::sleep_for(300ms);
  auto add = RunWithin(10s, {"-a", "meanwhile"});
  // Now read the view's output to its end, so that it finishes.
  close(fds[1]);
  char buffer[65536];
  size_t total = 0;
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
    total += static_cast<size_t>(n);
  }
  close(fds[0]);
  EXPECT_EQ(view.get().status, 0);
  EXPECT_GT(total, 65536u);
  ASSERT_TRUE(add.has_value()) << "the add waited for the view's reader";
  EXPECT_EQ(add->out, "Added task: meanwhile with priority 3 and ID 1\n");
}

TEST_F(RobustnessTest, AReaderThatStopsEarlyLeavesStatusZero) {
  WriteManyTasks(2000);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-l", "-t"}, {"-l"}}) {
    int fds[2];
    MakePipe(fds);
    close(fds[0]);  // nobody reads: every write fails with EPIPE
    RunResult r = Run(args, {.stdoutFd = fds[1]});
    close(fds[1]);
    EXPECT_EQ(r.status, 0) << args[0] << (args.size() > 1 ? " " + args[1] : "");
  }
}

// A user made for this test (kept for later runs): its uid, or -1.
int TestUser(const std::string& name) {
  if (struct passwd* known = getpwnam(name.c_str())) {
    return static_cast<int>(known->pw_uid);
  }
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execlp("useradd", "useradd", "--system", "--no-create-home", "--shell",
           "/usr/sbin/nologin", name.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  WaitFor(child);
  struct passwd* made = getpwnam(name.c_str());
  return made != nullptr ? static_cast<int>(made->pw_uid) : -1;
}

// Without TMPDIR, each user's daemon files live in a directory of their own
// under /tmp, so that users neither collide nor can plant files for each
// other.
TEST_F(RobustnessTest, UsersWithoutTmpdirEachGetAPrivateRuntimeDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "other users need root";
  struct User {
    int uid;
    std::string home, runtime;
  };
  std::vector<User> users;
  for (const char* name : {"vesk-test-a", "vesk-test-b"}) {
    int uid = TestUser(name);
    if (uid < 0) GTEST_SKIP() << "cannot make the user " << name;
    User user{uid, home() + "/" + std::string(name), "/tmp/vesk-" + std::to_string(uid)};
    std::filesystem::remove_all(user.runtime);
    ASSERT_EQ(mkdir(user.home.c_str(), 0755), 0);
    ASSERT_EQ(chown(user.home.c_str(), uid, uid), 0);
    users.push_back(user);
  }
  HandOverTo(0);  // reachable by all, owned by root
  auto as = [](const User& user) {
    return RunOptions{.env = {{"HOME", user.home}},
                      .unset = {"TMPDIR"},
                      .cwd = user.home,
                      .uid = user.uid,
                      .gid = user.uid};
  };

  for (const User& user : users) {
    RunResult added = Run({"-a", "mine"}, as(user));
    EXPECT_EQ(added.err, "");
    EXPECT_EQ(added.out, "Added task: mine with priority 3 and ID 1\n");
    RunResult summary = Run({"-s"}, as(user));
    EXPECT_EQ(summary.err, "");
    EXPECT_NE(summary.out.find("Total tasks: 1"), std::string::npos);
    struct stat st;
    ASSERT_EQ(lstat(user.runtime.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(static_cast<int>(st.st_uid), user.uid);
  }
  // One daemon each, running as its user and recorded in its directory.
  std::vector<pid_t> daemons = Daemons();
  ASSERT_EQ(daemons.size(), 2u);
  for (const User& user : users) {
    pid_t recorded = std::atoi(ReadFile(user.runtime + "/vesk.pid").c_str());
    EXPECT_NE(std::find(daemons.begin(), daemons.end(), recorded), daemons.end());
    struct stat st;
    ASSERT_EQ(stat(("/proc/" + std::to_string(recorded)).c_str(), &st), 0);
    EXPECT_EQ(static_cast<int>(st.st_uid), user.uid);
  }
  StopDaemons();

  // Something planted at the second user's path, by the first or by root,
  // is refused, never followed and never used.
  const User& victim = users[1];
  const std::string elsewhere = users[0].home + "/planted";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0777), 0);
  struct Plant {
    const char* what;
    std::function<void()> make;
    std::string reason;
  };
  const Plant plants[] = {
      {"a link", [&] { symlink(elsewhere.c_str(), victim.runtime.c_str()); },
       victim.runtime + ": is a symbolic link, not a directory"},
      {"a directory of another user",
       [&] {
         mkdir(victim.runtime.c_str(), 0777);
         chown(victim.runtime.c_str(), users[0].uid, users[0].uid);
       },
       victim.runtime + ": belongs to another user"},
      {"a file", [&] { WriteFile(victim.runtime, ""); },
       "mkdir " + victim.runtime + ": not a directory"},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.what);
    std::filesystem::remove_all(victim.runtime);
    plant.make();
    RunResult r = Run({"-a", "never"}, as(victim));
    EXPECT_EQ(r.err, "Error ensuring daemon: unsafe runtime directory: " +
                         plant.reason + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Daemons().empty());
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  }
  for (const User& user : users) std::filesystem::remove_all(user.runtime);
}

}  // namespace
}  // namespace vesk::e2e
