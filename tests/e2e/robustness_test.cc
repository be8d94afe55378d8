// What other processes and other users can do to an invocation: planted
// files in the runtime and data directories, locks held by others, another
// user's runtime directory, a reader that stops reading. None of it may
// hang a command, fool it or pass silently.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <numeric>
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
    WriteFile(TaskFile(), json + "]");
  }

  // Runs the program on a thread and waits at most `limit` for it.
  std::optional<RunResult> RunWithin(std::chrono::milliseconds limit,
                                     const std::vector<std::string>& args,
                                     const RunOptions& options = {}) {
    auto done = std::async(std::launch::async, [this, args, options] {
      return Run(args, options);
    });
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
    ASSERT_EQ(chmod(fs::path(Home()).parent_path().c_str(), 0755), 0);
    for (const std::string& dir : {Home(), DataDir(), Tmpdir(), Scratch()}) {
      if (Exists(dir)) {
        ASSERT_EQ(chown(dir.c_str(), uid, uid), 0);
      }
    }
  }

  std::future<RunResult> pending_;
};

// Runs `hold` as uid `uid` in a child that then waits to be killed; gives
// the child once `hold` has run. `hold` reports failures by its exit status
// only, so the child writes nothing.
pid_t HoldAs(int uid, const std::function<void()>& hold) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
        setresuid(uid, uid, uid) != 0) {
      _exit(126);
    }
    hold();
    (void)!write(ready[1], "x", 1);
    for (;;) pause();
  }
  close(ready[1]);
  char byte;
  (void)!read(ready[0], &byte, 1);
  close(ready[0]);
  return child;
}

// How the program names user `uid`: "NAME (uid N)", or "uid N" for a number
// no account has.
std::string Whose(uid_t uid) {
  const std::string number = "uid " + std::to_string(uid);
  struct passwd* entry = getpwuid(uid);
  return entry ? std::string(entry->pw_name) + " (" + number + ")" : number;
}

// The user's name, or "uid N".
std::string UserOf(uid_t uid) {
  struct passwd* entry = getpwuid(uid);
  return entry ? entry->pw_name : "uid " + std::to_string(uid);
}

// A pipe whose ends are close-on-exec, so that only the program that gets
// one as its standard output holds it.
void MakePipe(int fds[2]) {
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
}

// Things planted where vesk keeps its files, each by whoever could: the
// runtime files as links and FIFOs, the store's and the daemon's locks as
// anything but a private file, another user's runtime directory under /tmp,
// temporary files beside the target of a linked task file. Each is refused with
// a message that names it, or cleaned up; nothing is followed, waited on or
// ignored.
TEST_F(RobustnessTest, PlantedFilesAreRefusedWithAReasonOrCleanedUp) {
  const std::string target = Scratch() + "/target";
  const std::string runtime = Tmpdir();
  const std::string storeLock = DataDir() + "/.lock";
  const std::string daemonLock = DataDir() + "/daemon.lock";
  const std::string kStoreRefused = "Error: cannot lock the task store: ";
  auto link = [&](const std::string& path) {
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  };
  auto fifo = [](const std::string& path) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  };
  struct Case {
    std::string what;
    std::function<void()> plant;
    std::vector<std::string> args;
    int status;
    std::string err;  // standard error, whole
    bool added;       // whether the task was added
  };
  const std::string added = "Added task: x with priority 3 and ID 1\n";
  // Each case starts from a store holding task 1 and no counter file.
  const std::string notStarted =
      "Error ensuring daemon: the daemon did not start: ";
  const std::vector<Case> cases = {
      {"vesk.log a link",
       [&] { link(runtime + "/vesk.log"); },
       {"-a", "x"},
       0,
       notStarted + "Failed to open log file: open " + runtime +
           "/vesk.log: too many levels of symbolic links\n",
       false},
      {"vesk.log a FIFO",
       [&] { fifo(runtime + "/vesk.log"); },
       {"-a", "x"},
       0,
       notStarted + "Failed to open log file: open " + runtime +
           "/vesk.log: not a regular file\n",
       false},
      {"vesk.pid a link",
       [&] { link(runtime + "/vesk.pid"); },
       {"-a", "x"},
       0,
       notStarted + "Failed to write PID file: open " + runtime +
           "/vesk.pid: too many levels of symbolic links\n",
       false},
      {"vesk.pid a FIFO",
       [&] { fifo(runtime + "/vesk.pid"); },
       {"-a", "x"},
       0,
       notStarted + "Failed to write PID file: open " + runtime +
           "/vesk.pid: not a regular file\n",
       false},
      {"the daemon's lock a link",
       [&] { link(daemonLock); },
       {"-a", "x"},
       0,
       "Error ensuring daemon: open " + daemonLock +
           ": too many levels of symbolic links\n",
       false},
      {"the daemon's lock a FIFO",
       [&] { fifo(daemonLock); },
       {"-a", "x"},
       0,
       "Error ensuring daemon: lock " + daemonLock +
           ": not a regular file of this user\n",
       false},
      {"the daemon's lock another user's",
       [&] {
         WriteFile(daemonLock, "");
         ASSERT_EQ(chown(daemonLock.c_str(), 65534, 65534), 0);
       },
       {"-a", "x"},
       0,
       "Error ensuring daemon: lock " + daemonLock +
           ": not a regular file of this user\n",
       false},
      {"the store's lock a link",
       [&] { link(storeLock); },
       {"-a", "x"},
       1,
       kStoreRefused + "open " + storeLock +
           ": too many levels of symbolic links\n",
       false},
      {"the store's lock a FIFO",
       [&] { fifo(storeLock); },
       {"-a", "x"},
       1,
       kStoreRefused + "lock " + storeLock +
           ": not a regular file of this user\n",
       false},
      {"the store's lock a directory",
       [&] { ASSERT_EQ(mkdir(storeLock.c_str(), 0700), 0); },
       {"-r", "1"},
       1,
       kStoreRefused + "open " + storeLock + ": is a directory\n",
       false},
      // Made by a vesk run as that user with this HOME: whose it is, and
      // what to do.
      {"the store's lock another user's",
       [&] {
         WriteFile(storeLock, "");
         ASSERT_EQ(chown(storeLock.c_str(), 65534, 65534), 0);
       },
       {"-c", "1"},
       1,
       kStoreRefused + storeLock + " belongs to " + Whose(65534) +
           ", not to you; when no vesk runs as " + UserOf(65534) +
           ", remove it: rm -f " + storeLock + "\n",
       false},
      {"temporaries of a killed write beside a linked task file's target",
       [&] {
         std::filesystem::create_directories(Scratch() + "/real");
         std::filesystem::rename(TaskFile(), Scratch() + "/real/tasks.json");
         ASSERT_EQ(symlink((Scratch() + "/real/tasks.json").c_str(),
                           TaskFile().c_str()),
                   0);
         WriteFile(Scratch() + "/real/.tasks.json.tmp-99-0", "store-sized");
         WriteFile(DataDir() + "/.tasks.json.tmp-99-1", "store-sized");
         WriteFile(Scratch() + "/real/.notes.tmp-99-0", "not ours");
         // Another user's write in progress beside a shared target.
         WriteFile(Scratch() + "/real/.tasks.json.tmp-77-0", "theirs");
         ASSERT_EQ(chown((Scratch() + "/real/.tasks.json.tmp-77-0").c_str(),
                         65534, 65534),
                   geteuid() == 0 ? 0 : -1);
       },
       {"-a", "x"},
       0,
       "",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StopDaemons();
    std::filesystem::remove_all(DataDir());
    std::filesystem::remove_all(Scratch() + "/real");
    for (const auto& entry : std::filesystem::directory_iterator(runtime)) {
      std::filesystem::remove_all(entry.path());
    }
    WriteFile(target, "precious");
    ASSERT_EQ(mkdir(DataDir().c_str(), 0755), 0);
    WriteFile(
        TaskFile(),
        "[" + TaskJson(1, "kept", false, 1, "2024-05-01T00:00:00Z") + "]");
    c.plant();
    auto r = RunWithin(10s, c.args);
    ASSERT_TRUE(r.has_value()) << "the command hung";
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->err, c.err);
    EXPECT_EQ(r->out, c.added ? added : "");
    EXPECT_EQ(ReadFile(target), "precious");
    if (c.status == 1) {
      // Refused changes leave the views working.
      RunResult view = Run({"-s"});
      EXPECT_EQ(view.status, 0);
      EXPECT_NE(view.out.find("Total tasks: 1"), std::string::npos) << view.out;
    }
    if (c.added) {
      EXPECT_TRUE(Exists(Scratch() + "/real/.notes.tmp-99-0"));
      EXPECT_EQ(Exists(Scratch() + "/real/.tasks.json.tmp-77-0"),
                geteuid() == 0);
      EXPECT_FALSE(Exists(Scratch() + "/real/.tasks.json.tmp-99-0"));
      EXPECT_FALSE(Exists(DataDir() + "/.tasks.json.tmp-99-1"));
      // Written through the link, in the writer's form.
      EXPECT_EQ(MaskCreationTimes(ReadFile(Scratch() + "/real/tasks.json")),
                TaskList({TaskJson(1, "kept", false, 1, kAnyTime),
                          TaskJson(1, "x", false, 3, kAnyTime)}));
    }
  }
}

// A store this user cannot write (another user's, or on a file system
// mounted read-only, which a directory without write permission for this
// user stands in for): no change can go through, so none can be lost. No
// lock is taken, each command that would write says that its write failed
// with its own line on standard output and status 0, archiving included,
// and the views print. The user is a numeric uid that no account has.
TEST_F(RobustnessTest, AStoreThisUserCannotWriteAnswersEachCommand) {
  if (geteuid() != 0) GTEST_SKIP() << "another user needs root";
  const int uid = UnusedUid();
  const std::string runtime = Scratch() + "/runtime";
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  ASSERT_EQ(chown(runtime.c_str(), uid, uid), 0);
  HandOverTo(0);  // reachable by all, owned by root
  const std::string pending =
      TaskJson(1, "pending", false, 1, "2024-05-01T00:00:00Z");
  const std::string due = TaskJson(2, "due", true, 2, "2024-05-01T00:00:00Z");
  auto denied = [&](const char* file) {
    return "open " + DataDir() + "/" + file + ": permission denied\n";
  };
  const std::string invalid =
      "Invalid command! Use -a, -l, -t, -r, -c, -u, -v, or -s.\n";
  struct Case {
    std::vector<std::string> args;
    bool withDueTask;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"-r", "1"}, false, "Error removing task: " + denied("tasks.json")},
      {{"-c", "1"}, false, "Error completing task: " + denied("tasks.json")},
      {{"-u", "1", "-p", "2"},
       false,
       "Error updating task priority: " + denied("tasks.json")},
      {{"-a", "x"},
       false,
       "Error generating task ID: " + denied("id_counter.json")},
      {{}, true, "Error archiving tasks: " + denied("archived.json") + invalid},
      {{"-s"},
       false,
       "Task Summary:\nTotal tasks: 1\nCompleted tasks: 0 (0.00%)\n"
       "Incomplete tasks: 1 (100.00%)\n"},
      {{"-v"}, false, "Archived Tasks:\nold - 2020-01-01\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no option" : c.args[0]);
    std::filesystem::remove_all(DataDir());
    ASSERT_EQ(mkdir(DataDir().c_str(), 0755), 0);
    const std::string tasks =
        c.withDueTask ? TaskList({pending, due}) : TaskList({pending});
    const std::string archive =
        TaskList({TaskJson(9, "old", true, 2, "2020-01-01T00:00:00Z")});
    WriteFile(TaskFile(), tasks);
    WriteFile(ArchiveFile(), archive);
    RunResult r =
        Run(c.args, {.env = {{"TMPDIR", runtime}}, .uid = uid, .gid = uid});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(ReadFile(TaskFile()), tasks);
    EXPECT_EQ(ReadFile(ArchiveFile()), archive);
    EXPECT_FALSE(Exists(CounterFile()));
    EXPECT_FALSE(Exists(DataDir() + "/.lock")) << "a lock was taken";
  }
  StopDaemons();

  // In one's own data directory, a lock file of another user's (a vesk run
  // as root with this HOME made it) is refused, saying whose it is and what
  // to do; the views still print.
  const std::string own = Home() + "/own";
  ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((own + "/.vesk").c_str(), 0755), 0);
  ASSERT_EQ(chown(own.c_str(), uid, uid), 0);
  ASSERT_EQ(chown((own + "/.vesk").c_str(), uid, uid), 0);
  const std::string lock = own + "/.vesk/.lock";
  WriteFile(lock, "");
  ASSERT_EQ(chmod(lock.c_str(), 0600), 0);
  RunOptions asOwner = {
      .env = {{"HOME", own}, {"TMPDIR", runtime}}, .uid = uid, .gid = uid};
  RunResult refused = Run({"-a", "x"}, asOwner);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "Error: cannot lock the task store: " + lock +
                             " belongs to " + Whose(0) +
                             ", not to you; when no vesk runs as " + UserOf(0) +
                             ", remove it: rm -f " + lock + "\n");
  EXPECT_EQ(Run({"-s"}, asOwner).out, "No tasks available to summarize!\n");
  StopDaemons();
}

// Another user can open ~/.vesk (0755) and the store files (0644) and lock
// them all; the store's own lock is a private file nobody else can open, so
// no command waits on them.
TEST_F(RobustnessTest, AnotherUserHoldingEveryLockItCanBlocksNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  ASSERT_EQ(Run({"-a", "first"}).status, 0);
  StopDaemons();
  WriteFile(ArchiveFile(), "null");
  HandOverTo(0);  // reachable by all, owned by us
  const int other = UnusedUid();
  const std::vector<std::string> paths = {
      DataDir(),     TaskFile(),           ArchiveFile(),
      CounterFile(), DataDir() + "/.lock", Home()};
  pid_t holder = HoldAs(other, [&] {
    int held = 0;
    for (const std::string& path : paths) {
      int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
      if (fd < 0) continue;
      if (flock(fd, LOCK_SH | LOCK_NB) == 0) ++held;
      struct flock range = {};
      range.l_type = F_RDLCK;
      if (fcntl(fd, F_SETLK, &range) == 0) ++held;
    }
    // Everything but the private lock file was opened and locked twice.
    if (held < 2 * static_cast<int>(paths.size() - 1)) _exit(3);
  });
  ASSERT_GT(holder, 0);
  auto r = RunWithin(10s, {"-a", "x"});
  auto l = RunWithin(10s, {"-l"});
  kill(holder, SIGKILL);
  EXPECT_EQ(WaitFor(holder), 128 + SIGKILL) << "the other user held no locks";
  ASSERT_TRUE(r.has_value()) << "the command waited on another user's lock";
  EXPECT_EQ(r->out, "Added task: x with priority 3 and ID 2\n");
  EXPECT_EQ(r->err, "");
  ASSERT_TRUE(l.has_value()) << "the listing waited on another user's lock";
  EXPECT_EQ(l->status, 0);
}

// A command held up by another one for more than a second says so once,
// then goes on when the other lets go.
TEST_F(RobustnessTest, ACommandThatWaitsForTheStoreSaysSoOnce) {
  ASSERT_EQ(Run({"-a", "first"}).err, "");
  int held = open((DataDir() + "/.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const std::string kWaiting =
      "Waiting for another vesk command to finish...\n";
  const auto started = std::chrono::steady_clock::now();
  const pid_t waiting = Launch({"-a", "x"}, "waiting");
  // It says so once it has waited a second; from then on it is known to
  // wait on the lock rather than to be slow to start.
  EXPECT_TRUE(test::Eventually([&] { return Errors("waiting") == kWaiting; }))
      << Errors("waiting");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
  // That it does not go on while the lock is held can only be shown by
  // holding it for a time: two and a half seconds from its start, as
  // before. A loaded machine only makes it likelier still to be waiting.
  std::this_thread::sleep_until(started + 2500ms);
  EXPECT_EQ(waitpid(waiting, nullptr, WNOHANG), 0)
      << "the command went on while the store was locked";
  EXPECT_EQ(ReadFile(TaskFile()).find("\"x\""), std::string::npos);
  close(held);
  EXPECT_EQ(test::WaitWithin(waiting), 0);
  EXPECT_EQ(Errors("waiting"), kWaiting);
  EXPECT_EQ(Output("waiting"), "Added task: x with priority 3 and ID 2\n");
}

// Without TMPDIR the runtime directory is a private XDG_RUNTIME_DIR, else
// /tmp/vesk-UID, one for each user. Whatever someone else put at one's
// /tmp/vesk-UID (which its owner cannot remove from a sticky /tmp) is never
// followed and locks nobody out: the runtime files go to one's cache
// instead; only without a home directory is it refused, and the error says
// what to do. One's own directory with a loose mode is tightened, and what
// others put in it is removed. The users are numeric uids that no account
// has.
TEST_F(RobustnessTest, RuntimeDirectoryNobodyElseCanTake) {
  if (geteuid() != 0) GTEST_SKIP() << "other users need root";
  struct User {
    int uid;
    std::string home, runtime, xdg;
  };
  std::vector<User> users;
  for (int i = 0; i < 2; ++i) {
    int uid = UnusedUid();
    User user{uid, Home() + "/user" + std::to_string(i),
              "/tmp/vesk-" + std::to_string(uid),
              Scratch() + "/xdg" + std::to_string(i)};
    for (const std::string& dir : {user.home, user.xdg}) {
      ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
      ASSERT_EQ(chown(dir.c_str(), uid, uid), 0);
    }
    users.push_back(user);
  }
  struct Cleanup {
    std::vector<std::string> paths;
    ~Cleanup() {
      for (const auto& path : paths) std::filesystem::remove_all(path);
    }
  } cleanup{{users[0].runtime, users[1].runtime}};
  HandOverTo(0);  // reachable by all, owned by root
  auto as = [](const User& user, bool withXdg) {
    RunOptions options{.env = {{"HOME", user.home}},
                       .unset = {"TMPDIR", "XDG_RUNTIME_DIR"},
                       .cwd = user.home,
                       .uid = user.uid,
                       .gid = user.uid};
    if (withXdg) {
      options.env["XDG_RUNTIME_DIR"] = user.xdg;
      options.unset = {"TMPDIR"};
    }
    return options;
  };

  // Each user gets a private directory and a daemon of their own, running
  // as that user and recorded there.
  for (const User& user : users) {
    RunResult added = Run({"-a", "mine"}, as(user, false));
    EXPECT_EQ(added.err, "");
    EXPECT_EQ(added.out, "Added task: mine with priority 3 and ID 1\n");
    struct stat st;
    ASSERT_EQ(lstat(user.runtime.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(static_cast<int>(st.st_uid), user.uid);
    pid_t recorded = std::atoi(ReadFile(user.runtime + "/vesk.pid").c_str());
    ASSERT_EQ(stat(("/proc/" + std::to_string(recorded)).c_str(), &st), 0);
    EXPECT_EQ(static_cast<int>(st.st_uid), user.uid);
  }
  EXPECT_EQ(Daemons().size(), 2u);
  StopDaemons();

  // Someone else's plant at the victim's path. The victim's daemon keeps
  // its files in a private directory in the victim's cache instead, which
  // the first command to make it says; only without a home directory to go
  // to is the plant refused, with what to do.
  const User& victim = users[1];
  const std::string elsewhere = users[0].home + "/planted";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0777), 0);
  const std::string cache = victim.home + "/.cache";
  const std::string advice =
      " (set TMPDIR or XDG_RUNTIME_DIR to a directory of your own)";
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
    std::filesystem::remove_all(cache);
    plant.make();
    RunResult first = Run({"-a", "mine"}, as(victim, false));
    EXPECT_EQ(first.err, plant.reason + "; the daemon's files are in " + cache +
                             "/vesk instead\n");
    EXPECT_TRUE(first.out.starts_with("Added task: mine")) << first.out;
    struct stat st;
    ASSERT_EQ(lstat((cache + "/vesk").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(static_cast<int>(st.st_uid), victim.uid);
    const std::vector<pid_t> daemons = Daemons();
    ASSERT_EQ(daemons.size(), 1u);
    EXPECT_EQ(ReadFile(cache + "/vesk/vesk.pid"), std::to_string(daemons[0]));
    // Said once; and an XDG_RUNTIME_DIR that is not private is passed over
    // just the same.
    ASSERT_EQ(chmod(victim.xdg.c_str(), 0755), 0);
    RunResult again = Run({"-s"}, as(victim, true));
    EXPECT_EQ(again.err, "");
    ASSERT_EQ(chmod(victim.xdg.c_str(), 0700), 0);
    // A private one is used, with the same daemon, and the plant is left
    // alone.
    RunResult added = Run({"-a", "mine"}, as(victim, true));
    EXPECT_EQ(added.err, "");
    EXPECT_TRUE(added.out.starts_with("Added task: mine")) << added.out;
    EXPECT_EQ(ReadFile(victim.xdg + "/vesk.pid"), std::to_string(daemons[0]));
    EXPECT_EQ(Daemons(), daemons);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    StopDaemons();
    std::filesystem::remove_all(victim.xdg + "/vesk.pid");
    // No home directory, no cache to go to.
    RunOptions homeless = as(victim, false);
    homeless.unset.push_back("HOME");
    RunResult refused = Run({"-s"}, homeless);
    EXPECT_EQ(refused.err, "Error ensuring daemon: unsafe runtime directory: " +
                               plant.reason + advice + "\n");
    EXPECT_TRUE(Daemons().empty());
  }

  // One's own directory, left open to all, is made private again, and what
  // others put in it while it was open is removed, not used.
  std::filesystem::remove_all(victim.runtime);
  ASSERT_EQ(mkdir(victim.runtime.c_str(), 0777), 0);
  ASSERT_EQ(chmod(victim.runtime.c_str(), 0777), 0);
  ASSERT_EQ(chown(victim.runtime.c_str(), victim.uid, victim.uid), 0);
  const std::string theirs = "their own words\n";
  for (const char* name : {"vesk.log", "vesk.lock"}) {
    const std::string path = victim.runtime + "/" + name;
    WriteFile(path, theirs);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(chown(path.c_str(), users[0].uid, users[0].uid), 0);
  }
  ASSERT_EQ(symlink(elsewhere.c_str(), (victim.runtime + "/vesk.pid").c_str()),
            0);
  RunResult own = Run({"-s"}, as(victim, false));
  EXPECT_EQ(own.err, "");
  EXPECT_TRUE(own.out.starts_with("Task Summary:")) << own.out;
  struct stat st;
  ASSERT_EQ(lstat(victim.runtime.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  for (const char* name : {"vesk.log", "vesk.pid"}) {
    SCOPED_TRACE(name);
    const std::string path = victim.runtime + "/" + name;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(static_cast<int>(st.st_uid), victim.uid);
  }
  EXPECT_FALSE(Exists(victim.runtime + "/vesk.lock"));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  StopDaemons();
}

TEST_F(RobustnessTest, AViewWithAStalledReaderDoesNotHoldUpOtherCommands) {
  WriteManyTasks(2000);  // a table far larger than a pipe holds
  int fds[2];
  MakePipe(fds);
  auto view = std::async(std::launch::async, [this, &fds] {
    return Run({"-l", "-t"}, {.stdoutFd = fds[1]});
  });
  // Once the pipe is full the view has read the store and is stalled in
  // the middle of its output: then nothing may hold up the add. A pipe
  // that cannot take PIPE_BUF more bytes is full to a writer.
  EXPECT_TRUE(test::Eventually([&] {
    struct pollfd writable = {fds[1], POLLOUT, 0};
    return poll(&writable, 1, 0) == 0;
  })) << "the view never filled the pipe";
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

}  // namespace
}  // namespace vesk::e2e
