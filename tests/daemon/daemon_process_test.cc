// The daemon as processes: the test helper (the real daemon code behind a
// tiny entry) runs in a fresh temporary TMPDIR and HOME, with a recording
// fake osascript first on PATH, and gets real signals.
//
// This process makes itself the subreaper, so that every daemon it causes
// becomes its child once the command process that started it has ended. After
// each test it kills every process whose environment holds VESK_DAEMON=1 and
// the test's TMPDIR (nothing else is signalled) and reaps it; a test that
// leaves one behind fails.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Env = std::vector<std::string>;

const std::string kHelper = VESK_DAEMON_HELPER;
const std::string kRecorder = VESK_RECORDER;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// Splits a NUL-separated list such as /proc/PID/environ.
std::vector<std::string> SplitNul(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The recorder's calls: each call's arguments.
std::vector<std::vector<std::string>> Records(const std::string& path) {
  std::vector<std::vector<std::string>> calls;
  std::string text = ReadFile(path);
  size_t start = 0;
  for (;;) {
    size_t end = text.find(std::string("\0\n", 2), start);
    if (end == std::string::npos) break;
    calls.push_back(SplitNul(text.substr(start, end + 1 - start)));
    start = end + 2;
  }
  return calls;
}

// Waits until `done` holds, for at most `limit`.
bool Eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

#ifdef __linux__
// A process just started by posix_spawn() reads as having no environment
// for a moment: its starter goes on once the new program's memory is in
// place, before the kernel records where its environment lies. So an empty
// one is read again for a little while as long as the process lives; a
// zombie's stays empty.
std::vector<std::string> ProcessEnvironment(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/environ";
  std::string text = ReadFile(path);
  // Kernel threads never have an environment, nor an executable.
  std::error_code noExecutable;
  (void)fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", noExecutable);
  for (int attempt = 0; attempt < 100 && text.empty() && !noExecutable;
       ++attempt) {
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty() || stat.find(") Z ") != std::string::npos) break;
    std::this_thread::sleep_for(2ms);
    text = ReadFile(path);
  }
  return SplitNul(text);
}

// How many pipes the process holds open: the daemon makes one per signal
// queue, the watcher's first and the loop's second.
int OpenPipes(pid_t pid) {
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  int pipes = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    std::string target = fs::read_symlink(entry.path(), error).string();
    if (target.starts_with("pipe:")) ++pipes;
  }
  return pipes;
}
#endif

class DaemonProcessTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
#ifdef __linux__
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
#endif
  }

  void SetUp() override {
    char root[] = "/tmp/vesk-daemon-test.XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    root_ = root;
    tmp_ = root_ + "/tmp";
    home_ = root_ + "/home";
    fake_ = root_ + "/fake";
    empty_ = root_ + "/empty";
    for (const std::string& dir : {tmp_, home_, fake_, empty_}) {
      ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    }
    ASSERT_EQ(symlink(kRecorder.c_str(), (fake_ + "/osascript").c_str()), 0);
    ASSERT_EQ(symlink(kRecorder.c_str(), (fake_ + "/notify-send").c_str()), 0);
    record_ = root_ + "/record";
    tmpdirEntry_ = "TMPDIR=" + tmp_;
  }

  void TearDown() override {
    StopDaemons();
    std::error_code error;
    fs::remove_all(root_, error);
  }

  std::string PidFile() const { return tmp_ + "/vesk.pid"; }
  std::string LogFile() const { return tmp_ + "/vesk.log"; }
  std::string LockFile() const { return tmp_ + "/vesk.lock"; }

  // The test environment, with `changes` ("NAME=value") replacing or added.
  Env MakeEnv(const Env& changes = {}) const {
    Env env = {
        "PATH=" + fake_ + ":/usr/bin:/bin",
        "HOME=" + home_,
        "TMPDIR=" + tmp_,
        "VESK_RECORD_FILE=" + record_,
        "VESK_TEST_PERIOD_MS=3600000",
    };
    for (const std::string& change : changes) {
      std::string name = change.substr(0, change.find('=') + 1);
      bool replaced = false;
      for (std::string& entry : env) {
        if (entry.starts_with(name)) {
          entry = change;
          replaced = true;
        }
      }
      if (!replaced) env.push_back(change);
    }
    return env;
  }

  // Starts `argv` with `env`, standard output and error in files named after
  // `name` in the test directory.
  pid_t Start(const std::vector<std::string>& argv, const Env& env,
              const std::string& name, const std::string& cwd = "") {
    std::string out = root_ + "/" + name + ".out";
    std::string err = root_ + "/" + name + ".err";
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
      int in = open("/dev/null", O_RDONLY);
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (in < 0 || o < 0 || e < 0) _exit(126);
      dup2(in, 0);
      dup2(o, 1);
      dup2(e, 2);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
    return child;
  }

  std::string Output(const std::string& name) const {
    return ReadFile(root_ + "/" + name + ".out");
  }
  std::string Errors(const std::string& name) const {
    return ReadFile(root_ + "/" + name + ".err");
  }

  // Waits for a child of ours; -1 (and a failure) when it does not end in
  // time, after killing it.
  int Wait(pid_t pid, std::chrono::milliseconds limit = 10s) {
    int status = 0;
    bool ended = Eventually(
        [&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
    if (ended) return status;
    ADD_FAILURE() << "process " << pid << " did not end";
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }

  // The helper in daemon mode, started directly as our child.
  pid_t StartDaemon(const Env& changes = {}) {
    Env all = changes;
    all.insert(all.begin(), "VESK_DAEMON=1");
    return Start({kHelper}, MakeEnv(all), "daemon");
  }

  // Waits until the daemon has recorded itself and both of its threads
  // listen for signals.
  void WaitUntilReady(pid_t pid) {
    ASSERT_TRUE(Eventually([&] {
      return ReadFile(PidFile()) == std::to_string(pid)
#ifdef __linux__
             && OpenPipes(pid) >= 4
#endif
          ;
    })) << "daemon " << pid << " did not get ready";
  }

  // The helper as a command process; returns its status.
  int RunEnsure(const Env& changes = {}, const std::string& name = "ensure",
                const std::string& cwd = "") {
    return Wait(Start({kHelper}, MakeEnv(changes), name, cwd));
  }

  // Every live process with the daemon marker and this test's TMPDIR.
  std::vector<pid_t> DaemonPids() const {
    std::vector<pid_t> pids;
#ifdef __linux__
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
      std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      pid_t pid = std::stoi(name);
      Env env = ProcessEnvironment(pid);
      bool marked = false;
      bool ours = false;
      for (const std::string& variable : env) {
        if (variable == "VESK_DAEMON=1") marked = true;
        if (variable == tmpdirEntry_) ours = true;
      }
      if (marked && ours) pids.push_back(pid);
    }
#endif
    return pids;
  }

  // Kills and reaps every daemon this test caused, then any other child.
  // The programs a daemon runs carry its environment, so an osascript fake
  // caught in the middle of a check is stopped as well; it may become our
  // child only once its daemon has gone, hence the reaping while waiting.
  void StopDaemons() {
    for (pid_t pid : DaemonPids()) {
      kill(pid, SIGKILL);
      EXPECT_TRUE(Eventually([&] {
        int status;
        return waitpid(pid, &status, WNOHANG) == pid || kill(pid, 0) != 0;
      }));
    }
    int status;
    while (waitpid(-1, &status, WNOHANG) > 0) {
    }
    EXPECT_TRUE(DaemonPids().empty()) << "a daemon was left running";
  }

  // Stops the daemon with `signo` and returns its status.
  int Stop(pid_t pid, int signo) {
    EXPECT_EQ(kill(pid, signo), 0);
    return Wait(pid);
  }

  std::string root_, tmp_, home_, fake_, empty_, record_, tmpdirEntry_;
};

const std::regex kStamp(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");

// The line a daemon logs when it starts, with the time of day of its first
// check as `at`.
std::string StartEntry(pid_t pid, const std::string& at = "hh:mm:ss") {
  return "Daemon " + std::to_string(pid) + " started, first check at " + at;
}

// The log's lines must each be one stamped entry. The time of day in a start
// line reads "hh:mm:ss", so that whole logs can be compared.
std::vector<std::string> LogEntries(const std::string& log) {
  std::vector<std::string> entries;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch match;
    static const std::regex kFirstCheck(R"((started, first check at )\d\d:\d\d:\d\d$)");
    if (std::regex_search(line, match, kStamp,
                          std::regex_constants::match_continuous)) {
      entries.push_back(std::regex_replace(line.substr(match.length()),
                                           kFirstCheck, "$1hh:mm:ss"));
    } else {
      entries.push_back("UNSTAMPED " + line);
    }
  }
  return entries;
}

bool Exited(int status, int code) {
  return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

// --- Stopping ----------------------------------------------------------------

TEST_F(DaemonProcessTest, SignalStopsTheDaemon) {
  struct Case {
    int signo;
    const char* line;
  };
  const Case cases[] = {
      {SIGTERM, "Received signal terminated, exiting..."},
      {SIGINT, "Received signal interrupt, exiting..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    unlink(LogFile().c_str());
    pid_t daemon = StartDaemon();
    WaitUntilReady(daemon);
    EXPECT_TRUE(Exited(Stop(daemon, c.signo), 0));
    EXPECT_FALSE(Exists(PidFile()));
    std::string log = ReadFile(LogFile());
    EXPECT_EQ(LogEntries(log),
              (std::vector<std::string>{StartEntry(daemon), c.line}))
        << log;
    EXPECT_TRUE(log.ends_with("...\n"));
  }
}

TEST_F(DaemonProcessTest, PidFileRemovedByHandEndsThroughTheLoop) {
  pid_t daemon = StartDaemon();
  WaitUntilReady(daemon);
  ASSERT_EQ(unlink(PidFile().c_str()), 0);
  EXPECT_TRUE(Exited(Stop(daemon, SIGTERM), 0));
  // Only the loop's path prints this; the watcher's removal failed.
  EXPECT_EQ(Output("daemon"), "Daemon shutting down...\n");
  EXPECT_FALSE(Exists(PidFile()));
}

TEST_F(DaemonProcessTest, SecondSignalDuringShutdownChangesNothing) {
  pid_t daemon = StartDaemon();
  WaitUntilReady(daemon);
  kill(daemon, SIGTERM);
  kill(daemon, SIGINT);
  kill(daemon, SIGTERM);
  EXPECT_TRUE(Exited(Wait(daemon), 0));
  EXPECT_FALSE(Exists(PidFile()));
}

TEST_F(DaemonProcessTest, ExistingLogIsAppendedTo) {
  WriteFile(LogFile(), "2020/01/01 00:00:00 an older entry\n");
  pid_t daemon = StartDaemon();
  WaitUntilReady(daemon);
  EXPECT_TRUE(Exited(Stop(daemon, SIGTERM), 0));
  EXPECT_EQ(LogEntries(ReadFile(LogFile())),
            (std::vector<std::string>{"an older entry", StartEntry(daemon),
                                      "Received signal terminated, exiting..."}));
}

TEST_F(DaemonProcessTest, RelativeTmpdirStillNamesTheFilesAfterChdir) {
  tmpdirEntry_ = "TMPDIR=tmp";
  pid_t daemon =
      Start({kHelper}, MakeEnv({"VESK_DAEMON=1", "TMPDIR=tmp"}), "daemon", root_);
  WaitUntilReady(daemon);
  EXPECT_TRUE(Exited(Stop(daemon, SIGTERM), 0));
  EXPECT_FALSE(Exists(PidFile()));
  EXPECT_EQ(LogEntries(ReadFile(LogFile())),
            (std::vector<std::string>{StartEntry(daemon),
                                      "Received signal terminated, exiting..."}));
}

// The first line a daemon logs names it and the time of day of its first
// check, one period after it started.
TEST_F(DaemonProcessTest, StartLineNamesTheDaemonAndItsFirstCheck) {
  std::time_t before = std::time(nullptr);
  pid_t daemon = StartDaemon();
  WaitUntilReady(daemon);
  std::time_t after = std::time(nullptr);
  std::vector<std::string> possible;
  for (std::time_t at = before + 3600; at <= after + 3601; ++at) {
    std::tm local = {};
    localtime_r(&at, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour,
                  local.tm_min, local.tm_sec);
    possible.push_back(StartEntry(daemon, text));
  }
  std::string log = ReadFile(LogFile());
  std::string first = log.substr(0, log.find('\n'));
  std::smatch stamp;
  ASSERT_TRUE(std::regex_search(first, stamp, kStamp,
                                std::regex_constants::match_continuous))
      << log;
  EXPECT_NE(std::find(possible.begin(), possible.end(),
                      first.substr(stamp.length())),
            possible.end())
      << log;
  EXPECT_TRUE(Exited(Stop(daemon, SIGTERM), 0));
}

#ifdef __linux__
// An upgrade renames a new program file over the one a daemon runs, and a
// removal deletes it. At its next check the daemon runs the new file in its
// own place (the same process, still holding the lock, still the only one),
// or stops when no file is left.
TEST_F(DaemonProcessTest, ADaemonFollowsItsProgramFileWhenReplacedOrRemoved) {
  const std::string program = root_ + "/bin/vesk";
  ASSERT_EQ(mkdir((root_ + "/bin").c_str(), 0755), 0);
  fs::copy_file(kHelper, program);
  const Env env = MakeEnv({"VESK_TEST_PERIOD_MS=200"});
  ASSERT_TRUE(Exited(Wait(Start({program}, env, "ensure")), 0));
  std::vector<pid_t> daemons = DaemonPids();
  ASSERT_EQ(daemons.size(), 1u);
  const pid_t daemon = daemons[0];
  WaitUntilReady(daemon);

  fs::copy_file(kHelper, program + ".new");
  ASSERT_EQ(rename((program + ".new").c_str(), program.c_str()), 0);
  struct stat replaced;
  ASSERT_EQ(stat(program.c_str(), &replaced), 0);
  const std::string exe = "/proc/" + std::to_string(daemon) + "/exe";
  EXPECT_TRUE(Eventually([&] {
    struct stat running;
    return stat(exe.c_str(), &running) == 0 &&
           running.st_ino == replaced.st_ino;
  })) << ReadFile(LogFile());
  WaitUntilReady(daemon);
  EXPECT_EQ(DaemonPids(), daemons);
  ASSERT_TRUE(Exited(Wait(Start({program}, env, "ensure")), 0));
  EXPECT_EQ(DaemonPids(), daemons);
  EXPECT_EQ(ReadFile(PidFile()), std::to_string(daemon));
  std::vector<std::string> entries = LogEntries(ReadFile(LogFile()));
  const std::vector<std::string> restart = {
      StartEntry(daemon), "Program " + program + " was replaced, restarting...",
      StartEntry(daemon)};
  ASSERT_GE(entries.size(), restart.size());
  EXPECT_EQ(std::vector<std::string>(entries.begin(), entries.begin() + 3),
            restart);

  ASSERT_EQ(unlink(program.c_str()), 0);
  EXPECT_TRUE(Exited(Wait(daemon), 0));
  EXPECT_FALSE(Exists(PidFile()));
  EXPECT_EQ(LogEntries(ReadFile(LogFile())).back(),
            "Program " + program + " was removed, exiting...");
}
#endif

// --- Failures at start -------------------------------------------------------

TEST_F(DaemonProcessTest, LogThatCannotBeOpenedEndsTheDaemon) {
  const std::string target = root_ + "/target";
  WriteFile(target, "someone else's\n");
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::string tmpdir;
    std::string error;
  };
  const std::string notDir = root_ + "/file";
  WriteFile(notDir, "");
  const Case cases[] = {
      {"directory is a file", [] {}, notDir,
       "open " + notDir + "/vesk.log: not a directory"},
      {"log is a planted link",
       [&] { ASSERT_EQ(symlink(target.c_str(), LogFile().c_str()), 0); }, tmp_,
       "open " + LogFile() + ": too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    unlink((root_ + "/daemon.err").c_str());
    pid_t daemon = StartDaemon({"TMPDIR=" + c.tmpdir});
    EXPECT_TRUE(Exited(Wait(daemon), 0));
    EXPECT_EQ(Errors("daemon"), "Failed to open log file: " + c.error + "\n");
    EXPECT_FALSE(Exists(c.tmpdir + "/vesk.pid"));
  }
  EXPECT_EQ(ReadFile(target), "someone else's\n");
}

TEST_F(DaemonProcessTest, PidFileThatCannotBeWrittenEndsTheDaemon) {
  const std::string target = root_ + "/target";
  WriteFile(target, "42");
  struct Case {
    const char* what;
    std::function<void()> prepare;
  };
  const Case cases[] = {
      {"a directory in its place",
       [&] { ASSERT_EQ(mkdir(PidFile().c_str(), 0755), 0); }},
      {"a planted link",
       [&] { ASSERT_EQ(symlink(target.c_str(), PidFile().c_str()), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code error;
    fs::remove_all(PidFile(), error);
    unlink(LogFile().c_str());
    c.prepare();
    pid_t daemon = StartDaemon();
    EXPECT_TRUE(Exited(Wait(daemon), 0));
    std::string log = ReadFile(LogFile());
    std::vector<std::string> entries = LogEntries(log);
    ASSERT_EQ(entries.size(), 1u) << log;
    EXPECT_TRUE(entries[0].starts_with("Failed to write PID file: ")) << log;
    // The message brings its own line end; no second one is added.
    EXPECT_TRUE(log.ends_with("\n"));
    EXPECT_FALSE(log.ends_with("\n\n"));
  }
  EXPECT_EQ(ReadFile(target), "42");
}

// --- The hourly check ----------------------------------------------------------

const char* kTasks =
    R"([{"id":1,"name":"first","done":false,"priority":1,"created_at":"2024-03-09T23:30:00-05:00"},)"
    R"({"id":2,"name":"old but done","done":true,"priority":1,"created_at":"2020-01-01T00:00:00Z"},)"
    R"({"id":3,"name":"say \"hi\" \\ bye","done":false,"priority":2,"created_at":"0001-01-01T00:00:00Z"},)"
    R"({"id":4,"name":"far future","done":false,"priority":3,"created_at":"2999-01-01T00:00:00Z"},)"
    R"({"id":5,"name":"third","done":false,"priority":3,"created_at":"2020-02-03T10:00:00+09:00"}])";

const std::vector<std::string> kExpectedCalls[] = {
    {"-e", R"(display notification "Task 'first' is overdue! Created on 2024-03-09" with title "Noverin")"},
    {"-e", R"(display notification "Task 'say \"hi\" \\ bye' is overdue! Created on 0001-01-01" with title "Noverin")"},
    {"-e", R"(display notification "Task 'third' is overdue! Created on 2020-02-03" with title "Noverin")"},
};

TEST_F(DaemonProcessTest, ChecksEachPeriodAndNotBefore) {
  ASSERT_EQ(mkdir((home_ + "/.vesk").c_str(), 0755), 0);
  WriteFile(home_ + "/.vesk/tasks.json", kTasks);
  pid_t daemon = StartDaemon({"VESK_TEST_PERIOD_MS=1000"});
  WaitUntilReady(daemon);
  std::this_thread::sleep_for(400ms);
  EXPECT_FALSE(Exists(record_)) << "a check ran in the first period";

  // Two checks: every overdue task, in stored order, each time.
  ASSERT_TRUE(Eventually([&] { return Records(record_).size() >= 6; }, 15s));
  std::vector<std::vector<std::string>> calls = Records(record_);
  ASSERT_GE(calls.size(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(calls[i], kExpectedCalls[i % 3]);
  EXPECT_EQ(Output("daemon"), "");
  EXPECT_TRUE(Exited(Stop(daemon, SIGTERM), 0));
}

TEST_F(DaemonProcessTest, FailedNotificationsAreReportedAndTheDaemonRunsOn) {
  ASSERT_EQ(mkdir((home_ + "/.vesk").c_str(), 0755), 0);
  WriteFile(home_ + "/.vesk/tasks.json", kTasks);
  struct Case {
    const char* what;
    Env changes;
    std::string line;
  };
  const Case cases[] = {
      {"osascript missing", {"PATH=" + empty_},
       "Failed to send notification on macOS: exec: \"osascript\": "
       "executable file not found in $PATH\n"},
      {"osascript fails", {"VESK_RECORD_EXIT=3"},
       "Failed to send notification on macOS: exit status 3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink((root_ + "/daemon.out").c_str());
    Env changes = c.changes;
    changes.push_back("VESK_TEST_PERIOD_MS=200");
    pid_t daemon = StartDaemon(changes);
    WaitUntilReady(daemon);
    std::string twoChecks;
    for (int i = 0; i < 6; ++i) twoChecks += c.line;
    ASSERT_TRUE(Eventually(
        [&] { return Output("daemon").starts_with(twoChecks); }, 15s))
        << Output("daemon");
    EXPECT_TRUE(Exited(Stop(daemon, SIGTERM), 0));
    // The same lines reach the log, which is all a daemon started in the
    // background leaves behind.
    std::vector<std::string> entries = LogEntries(ReadFile(LogFile()));
    std::string failure = c.line.substr(0, c.line.size() - 1);
    EXPECT_GE(std::count(entries.begin(), entries.end(), failure), 6)
        << ReadFile(LogFile());
    unlink(LogFile().c_str());
  }
}

TEST_F(DaemonProcessTest, UnreadableTaskFileIsReportedEachCheck) {
  ASSERT_EQ(mkdir((home_ + "/.vesk").c_str(), 0755), 0);
  WriteFile(home_ + "/.vesk/tasks.json", R"([{"id":1,)");
  pid_t daemon = StartDaemon({"VESK_TEST_PERIOD_MS=200"});
  WaitUntilReady(daemon);
  ASSERT_TRUE(Eventually([&] {
    std::string out = Output("daemon");
    size_t first = out.find("Error reading tasks: ");
    return first != std::string::npos &&
           out.find("Error reading tasks: ", first + 1) != std::string::npos;
  }, 15s)) << Output("daemon");
  EXPECT_FALSE(Exists(record_));
  EXPECT_TRUE(Exited(Stop(daemon, SIGTERM), 0));
  EXPECT_NE(ReadFile(LogFile()).find(" Error reading tasks: "), std::string::npos)
      << ReadFile(LogFile());
}

// --- Keeping one daemon running ---------------------------------------------

#ifdef __linux__
TEST_F(DaemonProcessTest, StartsADaemonWhenThereIsNone) {
  // A pipe the command process inherits without close-on-exec must not
  // reach the daemon.
  int inherited[2];
  ASSERT_EQ(pipe(inherited), 0);
  // VESK_DAEMON=2 in the caller's environment: the child must still see 1.
  int status = RunEnsure({"VESK_DAEMON=2"});
  close(inherited[0]);
  close(inherited[1]);
  ASSERT_TRUE(Exited(status, 0));
  EXPECT_EQ(Errors("ensure"), "");
  std::vector<pid_t> daemons = DaemonPids();
  ASSERT_EQ(daemons.size(), 1u);
  pid_t daemon = daemons[0];
  EXPECT_EQ(ReadFile(PidFile()), std::to_string(daemon));
  WaitUntilReady(daemon);
  EXPECT_EQ(ReadFile(PidFile()), std::to_string(daemon));

  int markers = 0;
  for (const std::string& entry : ProcessEnvironment(daemon)) {
    if (entry.starts_with("VESK_DAEMON=")) {
      ++markers;
      EXPECT_EQ(entry, "VESK_DAEMON=1");
    }
  }
  EXPECT_EQ(markers, 1);

  // The null device on the standard streams, and nothing of the starter's.
  std::string fds = "/proc/" + std::to_string(daemon) + "/fd/";
  for (int fd : {0, 1, 2}) {
    EXPECT_EQ(fs::read_symlink(fds + std::to_string(fd)), "/dev/null");
  }
  // Beyond those only the daemon lock it was handed, the log and the two
  // signal queues' pipes.
  int pipes = 0;
  int locks = 0;
  for (const auto& entry : fs::directory_iterator(fds)) {
    std::error_code error;
    std::string target = fs::read_symlink(entry.path(), error).string();
    if (std::stoi(entry.path().filename().string()) <= 2) continue;
    if (target.starts_with("pipe:")) {
      ++pipes;
    } else if (target == LockFile()) {
      ++locks;
    } else {
      EXPECT_EQ(target, LogFile());
    }
  }
  EXPECT_EQ(pipes, 4);
  EXPECT_EQ(locks, 1);

  // Running again finds it and starts nothing.
  ASSERT_TRUE(Exited(RunEnsure(), 0));
  EXPECT_EQ(DaemonPids(), daemons);
  EXPECT_TRUE(Exited(Stop(daemon, SIGTERM), 0));
}

// Whatever the PID file says, the lock decides: a record naming a process
// that is not the daemon, or a group, starts one; a record of the live
// daemon that cannot be read starts none.
TEST_F(DaemonProcessTest, PidFileContentDoesNotDecideWhetherADaemonRuns) {
  pid_t unrelated = Start({"/bin/sleep", "600"}, MakeEnv(), "sleep");
  const std::string cases[] = {
      "", "letters", "0", "-1", "+0", "1", std::to_string(unrelated),
      "-" + std::to_string(getpgrp()), std::to_string(getpid()),
      "4294967295", "9223372036854775807", "-9223372036854775808",
  };
  for (const std::string& content : cases) {
    SCOPED_TRACE(content);
    StopDaemons();
    WriteFile(PidFile(), content);
    ASSERT_TRUE(Exited(RunEnsure(), 0));
    std::vector<pid_t> daemons = DaemonPids();
    ASSERT_EQ(daemons.size(), 1u);
    EXPECT_EQ(ReadFile(PidFile()), std::to_string(daemons[0]));
  }
  kill(unrelated, SIGKILL);
  Wait(unrelated);

  // The live daemon's number followed by a line end: still that daemon.
  std::vector<pid_t> first = DaemonPids();
  WaitUntilReady(first[0]);
  WriteFile(PidFile(), std::to_string(first[0]) + "\n");
  ASSERT_TRUE(Exited(RunEnsure(), 0));
  EXPECT_EQ(DaemonPids(), first);
}

TEST_F(DaemonProcessTest, ADaemonThatDiedUnreapedIsReplaced) {
  // A daemon started as our own child and killed stays a zombie until we
  // reap it; it holds no lock any more, so a new one starts.
  pid_t zombie = StartDaemon();
  WaitUntilReady(zombie);
  ASSERT_EQ(kill(zombie, SIGKILL), 0);
  ASSERT_TRUE(Eventually([&] {
    std::string stat = ReadFile("/proc/" + std::to_string(zombie) + "/stat");
    return stat.find(") Z ") != std::string::npos;
  }));
  ASSERT_EQ(kill(zombie, 0), 0) << "the zombie should still answer a probe";
  ASSERT_TRUE(Exited(RunEnsure(), 0));
  std::vector<pid_t> daemons = DaemonPids();
  std::erase(daemons, zombie);
  ASSERT_EQ(daemons.size(), 1u);
  EXPECT_EQ(ReadFile(PidFile()), std::to_string(daemons[0]));
  Wait(zombie);
}

TEST_F(DaemonProcessTest, ADeletedPidFileStartsNoSecondDaemon) {
  ASSERT_TRUE(Exited(RunEnsure(), 0));
  std::vector<pid_t> first = DaemonPids();
  ASSERT_EQ(first.size(), 1u);
  WaitUntilReady(first[0]);
  ASSERT_EQ(unlink(PidFile().c_str()), 0);
  ASSERT_TRUE(Exited(RunEnsure(), 0));
  EXPECT_EQ(DaemonPids(), first);
  // The command that found it running wrote its number back.
  EXPECT_EQ(ReadFile(PidFile()), std::to_string(first[0]));
  WriteFile(PidFile(), std::to_string(getpid()));
  ASSERT_TRUE(Exited(RunEnsure(), 0));
  EXPECT_EQ(ReadFile(PidFile()), std::to_string(first[0]));

  // Stopped now, it removes no record that is not its own; the next
  // command then starts exactly one daemon, which the PID file names.
  WriteFile(PidFile(), "12345");
  EXPECT_TRUE(Exited(Stop(first[0], SIGTERM), 0));
  EXPECT_EQ(ReadFile(PidFile()), "12345");
  ASSERT_TRUE(Exited(RunEnsure(), 0));
  std::vector<pid_t> second = DaemonPids();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(ReadFile(PidFile()), std::to_string(second[0]));
}

TEST_F(DaemonProcessTest, ADaemonStartedByHandStepsAsideForTheRunningOne) {
  ASSERT_TRUE(Exited(RunEnsure(), 0));
  std::vector<pid_t> running = DaemonPids();
  ASSERT_EQ(running.size(), 1u);
  WaitUntilReady(running[0]);
  pid_t second = StartDaemon();
  EXPECT_TRUE(Exited(Wait(second), 0));
  EXPECT_EQ(DaemonPids(), running);
  EXPECT_EQ(ReadFile(PidFile()), std::to_string(running[0]));
  std::vector<std::string> entries = LogEntries(ReadFile(LogFile()));
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back(), "Another daemon holds " + LockFile() + ", exiting...");

  // Once the running one stops, a daemon started by hand takes over.
  EXPECT_TRUE(Exited(Stop(running[0], SIGTERM), 0));
  pid_t third = StartDaemon();
  WaitUntilReady(third);
  ASSERT_TRUE(Exited(RunEnsure(), 0));
  EXPECT_EQ(DaemonPids(), std::vector<pid_t>{third});
  EXPECT_TRUE(Exited(Stop(third, SIGTERM), 0));
}

TEST_F(DaemonProcessTest, PlantedPidLinkIsNotFollowed) {
  const std::string target = root_ + "/target";
  WriteFile(target, "not a number");
  ASSERT_EQ(symlink(target.c_str(), PidFile().c_str()), 0);
  ASSERT_TRUE(Exited(RunEnsure(), 0));
  // The started child fails its own write first, ends, and its starter
  // says why.
  EXPECT_EQ(Errors("ensure"),
            "Error ensuring daemon: the daemon did not start: Failed to write "
            "PID file: open " + PidFile() + ": too many levels of symbolic links\n");
  EXPECT_TRUE(Eventually([&] { return DaemonPids().empty(); }));
  EXPECT_EQ(ReadFile(target), "not a number");
  EXPECT_EQ(fs::read_symlink(PidFile()), target);
}

TEST_F(DaemonProcessTest, ConcurrentCommandsStartOneDaemon) {
  constexpr int kCallers = 30;
  std::vector<pid_t> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.push_back(Start({kHelper}, MakeEnv(), "caller"));
  }
  for (pid_t caller : callers) EXPECT_TRUE(Exited(Wait(caller), 0));
  EXPECT_EQ(Errors("caller"), "");
  std::vector<pid_t> daemons = DaemonPids();
  ASSERT_EQ(daemons.size(), 1u);
  EXPECT_EQ(ReadFile(PidFile()), std::to_string(daemons[0]));
  WaitUntilReady(daemons[0]);
  EXPECT_EQ(DaemonPids(), daemons);
  EXPECT_EQ(ReadFile(PidFile()), std::to_string(daemons[0]));
}
#endif  // __linux__

}  // namespace
