// The daemon as processes: the test helper (the real daemon code behind a
// tiny entry) runs in a fresh temporary TMPDIR and HOME, with a recording
// fake osascript first on PATH, and gets real signals. The fixture (see
// tests/support/fixture.h) stops and reaps every daemon a test caused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/fixture.h"
#include "support/process.h"
#include "support/recorder.h"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kHelper = VESK_DAEMON_HELPER;

class DaemonProcessTest : public ProcessTest {
 protected:
  DaemonProcessTest() : ProcessTest("daemon-test") {}

  void SetUp() override {
    fake_ = RecordingStandIns({"osascript", "notify-send"});
    empty_ = Root() + "/empty";
    ASSERT_EQ(mkdir(empty_.c_str(), 0755), 0);
    record_ = RecordFile();
  }

  // The test environment, with `changes` ("NAME=value") replacing or added.
  Env MakeEnv(const Env& changes = {}) const {
    return WithChanges({"PATH=" + fake_ + ":/usr/bin:/bin", "HOME=" + Home(),
                        "TMPDIR=" + Tmpdir(), "VESK_RECORD_FILE=" + record_,
                        "VESK_TEST_PERIOD_MS=3600000"},
                       changes);
  }

  // Starts `argv` with `env`, standard output and error appended to the
  // files named after `name`, which several children may share.
  pid_t Start(const std::vector<std::string>& argv, const Env& env,
              const std::string& name, const std::string& cwd = "") {
    return ProcessTest::Start(argv, env, name, {.append = true, .cwd = cwd});
  }

  // The helper in daemon mode, started directly as our child.
  pid_t StartDaemon(const Env& changes = {}) {
    Env all = changes;
    all.insert(all.begin(), "VESK_DAEMON=1");
    return Start({kHelper}, MakeEnv(all), "daemon");
  }

  // The helper as a command process; returns its status.
  int RunEnsure(const Env& changes = {}, const std::string& name = "ensure",
                const std::string& cwd = "") {
    return WaitWithin(Start({kHelper}, MakeEnv(changes), name, cwd));
  }

  // Stops the daemon with `signo` and returns its status.
  int Stop(pid_t pid, int signo) {
    EXPECT_EQ(kill(pid, signo), 0);
    return WaitWithin(pid);
  }

  std::string fake_, empty_, record_;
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
    static const std::regex kFirstCheck(
        R"((started, first check at )\d\d:\d\d:\d\d$)");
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
    EXPECT_EQ(Stop(daemon, c.signo), 0);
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
  EXPECT_EQ(Stop(daemon, SIGTERM), 0);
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
  EXPECT_EQ(WaitWithin(daemon), 0);
  EXPECT_FALSE(Exists(PidFile()));
}

TEST_F(DaemonProcessTest, ExistingLogIsAppendedTo) {
  WriteFile(LogFile(), "2020/01/01 00:00:00 an older entry\n");
  pid_t daemon = StartDaemon();
  WaitUntilReady(daemon);
  EXPECT_EQ(Stop(daemon, SIGTERM), 0);
  EXPECT_EQ(
      LogEntries(ReadFile(LogFile())),
      (std::vector<std::string>{"an older entry", StartEntry(daemon),
                                "Received signal terminated, exiting..."}));
}

TEST_F(DaemonProcessTest, RelativeTmpdirStillNamesTheFilesAfterChdir) {
  // Found by its HOME, as the fixture finds every daemon of the test.
  pid_t daemon = Start({kHelper}, MakeEnv({"VESK_DAEMON=1", "TMPDIR=tmp"}),
                       "daemon", Root());
  WaitUntilReady(daemon);
  EXPECT_EQ(Stop(daemon, SIGTERM), 0);
  EXPECT_FALSE(Exists(PidFile()));
  EXPECT_EQ(LogEntries(ReadFile(LogFile())),
            (std::vector<std::string>{
                StartEntry(daemon), "Received signal terminated, exiting..."}));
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
  EXPECT_NE(
      std::find(possible.begin(), possible.end(), first.substr(stamp.length())),
      possible.end())
      << log;
  EXPECT_EQ(Stop(daemon, SIGTERM), 0);
}

// --- Failures at start -------------------------------------------------------

TEST_F(DaemonProcessTest, LogThatCannotBeOpenedEndsTheDaemon) {
  const std::string target = Root() + "/target";
  WriteFile(target, "someone else's\n");
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::string tmpdir;
    std::string error;
  };
  const std::string notDir = Root() + "/file";
  WriteFile(notDir, "");
  const Case cases[] = {
      {"directory is a file", [] {}, notDir,
       "open " + notDir + "/vesk.log: not a directory"},
      {"log is a planted link",
       [&] { ASSERT_EQ(symlink(target.c_str(), LogFile().c_str()), 0); },
       Tmpdir(), "open " + LogFile() + ": too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    unlink((Root() + "/daemon.err").c_str());
    pid_t daemon = StartDaemon({"TMPDIR=" + c.tmpdir});
    EXPECT_EQ(WaitWithin(daemon), 0);
    EXPECT_EQ(Errors("daemon"), "Failed to open log file: " + c.error + "\n");
    EXPECT_FALSE(Exists(c.tmpdir + "/vesk.pid"));
  }
  EXPECT_EQ(ReadFile(target), "someone else's\n");
}

TEST_F(DaemonProcessTest, PidFileThatCannotBeWrittenEndsTheDaemon) {
  const std::string target = Root() + "/target";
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
    EXPECT_EQ(WaitWithin(daemon), 0);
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

// --- The hourly check
// ----------------------------------------------------------

const char* kTasks =
    R"([{"id":1,"name":"first","done":false,"priority":1,"created_at":"2024-03-09T23:30:00-05:00"},)"
    R"({"id":2,"name":"old but done","done":true,"priority":1,"created_at":"2020-01-01T00:00:00Z"},)"
    R"({"id":3,"name":"say \"hi\" \\ bye","done":false,"priority":2,"created_at":"0001-01-01T00:00:00Z"},)"
    R"({"id":4,"name":"far future","done":false,"priority":3,"created_at":"2999-01-01T00:00:00Z"},)"
    R"({"id":5,"name":"third","done":false,"priority":3,"created_at":"2020-02-03T10:00:00+09:00"}])";

const std::vector<std::string> kExpectedCalls[] = {
    {"-e",
     R"(display notification "Task 'first' is overdue! Created on 2024-03-09" with title "Noverin")"},
    {"-e",
     R"(display notification "Task 'say \"hi\" \\ bye' is overdue! Created on 0001-01-01" with title "Noverin")"},
    {"-e",
     R"(display notification "Task 'third' is overdue! Created on 2020-02-03" with title "Noverin")"},
};

TEST_F(DaemonProcessTest, ChecksEachPeriodAndNotBefore) {
  ASSERT_EQ(mkdir((Home() + "/.vesk").c_str(), 0755), 0);
  WriteFile(Home() + "/.vesk/tasks.json", kTasks);
  // That nothing happens in the first period can only be shown by looking
  // within it, so this waits for a time: 400 ms after the daemon was
  // started, well before its first check at 1000 ms. Its ticker starts after
  // it does, so a record seen by a look less than a period after the start
  // is a check that came too early. A look that a loaded machine delays
  // past the period shows nothing either way; then the daemon is started
  // again and looked at again.
  const auto period = 1000ms;
  pid_t daemon = -1;
  bool looked = false;
  for (int attempt = 0; attempt < 3 && !looked; ++attempt) {
    if (daemon > 0) {
      EXPECT_EQ(Stop(daemon, SIGTERM), 0);
      unlink(record_.c_str());
    }
    const auto started = std::chrono::steady_clock::now();
    daemon = StartDaemon({"VESK_TEST_PERIOD_MS=1000"});
    WaitUntilReady(daemon);
    std::this_thread::sleep_until(started + 400ms);
    const bool recorded = Exists(record_);
    if (std::chrono::steady_clock::now() - started < period) {
      looked = true;
      EXPECT_FALSE(recorded) << "a check ran in the first period";
    }
  }
  ASSERT_TRUE(looked) << "the first period was always over before the look";

  // Two checks: every overdue task, in stored order, each time.
  ASSERT_TRUE(
      Eventually([&] { return RecordedCalls(record_).size() >= 6; }, 15s));
  std::vector<Call> calls = RecordedCalls(record_);
  ASSERT_GE(calls.size(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(calls[i], kExpectedCalls[i % 3]);
  EXPECT_EQ(Output("daemon"), "");
  EXPECT_EQ(Stop(daemon, SIGTERM), 0);
}

TEST_F(DaemonProcessTest, FailedNotificationsAreReportedAndTheDaemonRunsOn) {
  ASSERT_EQ(mkdir((Home() + "/.vesk").c_str(), 0755), 0);
  WriteFile(Home() + "/.vesk/tasks.json", kTasks);
  struct Case {
    const char* what;
    Env changes;
    std::string line;
  };
  const Case cases[] = {
      {"osascript missing",
       {"PATH=" + empty_},
       "Failed to send notification on macOS: exec: \"osascript\": "
       "executable file not found in $PATH\n"},
      {"osascript fails",
       {"VESK_RECORD_EXIT=3"},
       "Failed to send notification on macOS: exit status 3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink((Root() + "/daemon.out").c_str());
    Env changes = c.changes;
    changes.push_back("VESK_TEST_PERIOD_MS=200");
    pid_t daemon = StartDaemon(changes);
    WaitUntilReady(daemon);
    std::string twoChecks;
    for (int i = 0; i < 6; ++i) twoChecks += c.line;
    ASSERT_TRUE(Eventually(
        [&] { return Output("daemon").starts_with(twoChecks); }, 15s))
        << Output("daemon");
    EXPECT_EQ(Stop(daemon, SIGTERM), 0);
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
  ASSERT_EQ(mkdir((Home() + "/.vesk").c_str(), 0755), 0);
  WriteFile(Home() + "/.vesk/tasks.json", R"([{"id":1,)");
  pid_t daemon = StartDaemon({"VESK_TEST_PERIOD_MS=200"});
  WaitUntilReady(daemon);
  ASSERT_TRUE(Eventually(
      [&] {
        std::string out = Output("daemon");
        size_t first = out.find("Error reading tasks: ");
        return first != std::string::npos &&
               out.find("Error reading tasks: ", first + 1) !=
                   std::string::npos;
      },
      15s))
      << Output("daemon");
  EXPECT_FALSE(Exists(record_));
  EXPECT_EQ(Stop(daemon, SIGTERM), 0);
  EXPECT_NE(ReadFile(LogFile()).find(" Error reading tasks: "),
            std::string::npos)
      << ReadFile(LogFile());
}

// --- Upgrades ---------------------------------------------------------------

#ifdef __linux__
// An upgrade renames a new program file over the one a daemon runs, and a
// removal deletes it. At its next check the daemon first notifies, so that
// the reminders due then come then, and then runs the new file in its own
// place (the same process, still holding the lock, still the only one); or
// it stops when no file is left. The recording osascript writes into the
// daemon's log, which so shows the order of events as they happened.
TEST_F(DaemonProcessTest, ADaemonFollowsItsProgramFileWhenReplacedOrRemoved) {
  const std::string program = Root() + "/bin/vesk";
  ASSERT_EQ(mkdir((Root() + "/bin").c_str(), 0755), 0);
  fs::copy_file(kHelper, program);
  ASSERT_EQ(mkdir((Home() + "/.vesk").c_str(), 0755), 0);
  WriteFile(Home() + "/.vesk/tasks.json",
            R"([{"id":1,"name":"first","done":false,)"
            R"("priority":1,"created_at":"2024-03-09T23:30:00-05:00"}])");
  // The file is replaced well within the first period, so that the first
  // check is the one that finds it replaced.
  const Env env =
      MakeEnv({"VESK_TEST_PERIOD_MS=1000", "VESK_RECORD_FILE=" + LogFile()});
  ASSERT_EQ(WaitWithin(Start({program}, env, "ensure")), 0);
  std::vector<pid_t> daemons = Daemons();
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
  // Ready again once it has logged its second start line.
  WaitUntilReady(daemon, 2);
  EXPECT_EQ(Daemons(), daemons);
  ASSERT_EQ(WaitWithin(Start({program}, env, "ensure")), 0);
  EXPECT_EQ(Daemons(), daemons);
  EXPECT_EQ(ReadFile(PidFile()), std::to_string(daemon));
  std::vector<std::string> entries = LogEntries(ReadFile(LogFile()));
  const std::string notified =
      "UNSTAMPED -e" + std::string(1, '\0') + kExpectedCalls[0][1] + '\0';
  const std::vector<std::string> restart = {
      StartEntry(daemon), notified,
      "Program " + program + " was replaced, restarting...",
      StartEntry(daemon)};
  ASSERT_GE(entries.size(), restart.size()) << ReadFile(LogFile());
  EXPECT_EQ(std::vector<std::string>(entries.begin(), entries.begin() + 4),
            restart);

  ASSERT_EQ(unlink(program.c_str()), 0);
  EXPECT_EQ(WaitWithin(daemon), 0);
  EXPECT_FALSE(Exists(PidFile()));
  EXPECT_EQ(LogEntries(ReadFile(LogFile())).back(),
            "Program " + program + " was removed, exiting...");
}

// A replacement that does not work, cut short or not a vesk at all, is not
// run: the daemon says why in its log and goes on, and from then on counts
// the file as its own, so that commands do not take it for outdated and
// stop it for a program that does not work.
TEST_F(DaemonProcessTest, ABrokenReplacementLeavesTheDaemonRunning) {
  const std::string program = Root() + "/bin/vesk";
  ASSERT_EQ(mkdir((Root() + "/bin").c_str(), 0755), 0);
  const std::string helper = ReadFile(kHelper);
  struct Case {
    const char* what;
    std::string content;
    std::string why;  // the reason logged; empty where the system words it
  };
  const Case cases[] = {
      {"a program cut short", helper.substr(0, helper.size() / 4), ""},
      {"a script that exits", "#!/bin/sh\nexit 0\n",
       "it did not answer the probe (exit status 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(LogFile().c_str());
    fs::remove(program);
    fs::copy_file(kHelper, program);
    const pid_t daemon =
        Start({program}, MakeEnv({"VESK_DAEMON=1", "VESK_TEST_PERIOD_MS=200"}),
              "daemon");
    WaitUntilReady(daemon);
    WriteFile(program + ".new", c.content);
    ASSERT_EQ(chmod((program + ".new").c_str(), 0755), 0);
    ASSERT_EQ(rename((program + ".new").c_str(), program.c_str()), 0);

    const std::string said =
        "Program " + program + " was replaced by one that does not work (";
    std::string line;
    ASSERT_TRUE(Eventually([&] {
      for (const std::string& entry : LogEntries(ReadFile(LogFile()))) {
        if (entry.starts_with(said)) line = entry;
      }
      return !line.empty();
    })) << ReadFile(LogFile());
    EXPECT_TRUE(line.ends_with("), going on with this one")) << line;
    if (!c.why.empty()) {
      EXPECT_EQ(line, said + c.why + "), going on with this one");
    }
    EXPECT_EQ(StartLines(LogFile(), daemon), 1);
    ASSERT_EQ(RunEnsure(), 0);
    EXPECT_EQ(Daemons(), std::vector<pid_t>{daemon});
    EXPECT_EQ(Stop(daemon, SIGTERM), 0);
  }
}
#endif

// --- Keeping one daemon running ---------------------------------------------

#ifdef __linux__
TEST_F(DaemonProcessTest, StartsADaemonWhenThereIsNone) {
  // A pipe the command process inherits without close-on-exec must not
  // reach the daemon.
  int inherited[2];
  ASSERT_EQ(pipe(inherited), 0);
  // The caller's environment holds other markers and names given twice: the
  // daemon sees the marker 1 and the last entry of each name, in the order
  // those entries stand.
  Env caller = MakeEnv();
  Env daemonEnv = caller;
  caller.insert(caller.end(), {"VESK_DAEMON=2", "A=1", "VESK_DAEMONX=2",
                               "VESK_DAEMO=3", "B=2", "A=3", "VESK_DAEMON="});
  daemonEnv.insert(daemonEnv.end(), {"VESK_DAEMONX=2", "VESK_DAEMO=3", "B=2",
                                     "A=3", "VESK_DAEMON=1"});
  int status = WaitWithin(Start({kHelper}, caller, "ensure"));
  ASSERT_EQ(status, 0);
  EXPECT_EQ(Errors("ensure"), "");
  std::vector<pid_t> daemons = Daemons();
  ASSERT_EQ(daemons.size(), 1u);
  pid_t daemon = daemons[0];
  EXPECT_EQ(ReadFile(PidFile()), std::to_string(daemon));
  WaitUntilReady(daemon);
  EXPECT_EQ(ReadFile(PidFile()), std::to_string(daemon));

  EXPECT_EQ(EnvironmentOf(daemon), daemonEnv);

  // The null device on the standard streams, and nothing of the starter's.
  std::string fds = "/proc/" + std::to_string(daemon) + "/fd/";
  for (int fd : {0, 1, 2}) {
    EXPECT_EQ(fs::read_symlink(fds + std::to_string(fd)), "/dev/null");
  }
  // Beyond those only the daemon lock it was handed, the log and pipes of
  // its own: it holds both ends of each of them, and none is the pipe its
  // starter inherited or any other this process holds. (How many pipes it
  // makes for itself is its own business.)
  std::map<std::string, int> pipes;
  int locks = 0;
  for (const auto& entry : fs::directory_iterator(fds)) {
    std::error_code error;
    std::string target = fs::read_symlink(entry.path(), error).string();
    if (std::stoi(entry.path().filename().string()) <= 2) continue;
    if (target.starts_with("pipe:")) {
      ++pipes[target];
    } else if (target == LockFile()) {
      ++locks;
    } else {
      EXPECT_EQ(target, LogFile());
    }
  }
  std::set<std::string> ours;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    ours.insert(fs::read_symlink(entry.path(), error).string());
  }
  EXPECT_FALSE(pipes.empty()) << "the daemon listens for signals on pipes";
  for (const auto& [pipe, ends] : pipes) {
    EXPECT_EQ(ends, 2) << pipe << " is not one of the daemon's own";
    EXPECT_EQ(ours.count(pipe), 0u) << pipe << " came from the starter";
  }
  EXPECT_EQ(locks, 1);
  close(inherited[0]);
  close(inherited[1]);

  // Running again finds it and starts nothing.
  ASSERT_EQ(RunEnsure(), 0);
  EXPECT_EQ(Daemons(), daemons);
  EXPECT_EQ(Stop(daemon, SIGTERM), 0);
}

// Whatever the PID file says, the lock decides: a record naming a process
// that is not the daemon, or a group, starts one; a record of the live
// daemon that cannot be read starts none.
TEST_F(DaemonProcessTest, PidFileContentDoesNotDecideWhetherADaemonRuns) {
  pid_t unrelated = Start({"/bin/sleep", "600"}, MakeEnv(), "sleep");
  const std::string cases[] = {
      "",
      "letters",
      "0",
      "-1",
      "+0",
      "1",
      std::to_string(unrelated),
      "-" + std::to_string(getpgrp()),
      std::to_string(getpid()),
      "4294967295",
      "9223372036854775807",
      "-9223372036854775808",
  };
  for (const std::string& content : cases) {
    SCOPED_TRACE(content);
    StopDaemons();
    WriteFile(PidFile(), content);
    ASSERT_EQ(RunEnsure(), 0);
    std::vector<pid_t> daemons = Daemons();
    ASSERT_EQ(daemons.size(), 1u);
    EXPECT_EQ(ReadFile(PidFile()), std::to_string(daemons[0]));
  }
  kill(unrelated, SIGKILL);
  WaitWithin(unrelated);

  // The live daemon's number followed by a line end: still that daemon.
  std::vector<pid_t> first = Daemons();
  WaitUntilReady(first[0]);
  WriteFile(PidFile(), std::to_string(first[0]) + "\n");
  ASSERT_EQ(RunEnsure(), 0);
  EXPECT_EQ(Daemons(), first);
}

TEST_F(DaemonProcessTest, ADaemonThatDiedUnreapedIsReplaced) {
  // A daemon started as our own child and killed stays a zombie until we
  // reap it; it holds no lock any more, so a new one starts. Its main
  // thread can show as a zombie while its other thread still holds the
  // lock on its way out, so the test waits for that thread to be gone.
  pid_t zombie = StartDaemon();
  WaitUntilReady(zombie);
  ASSERT_EQ(kill(zombie, SIGKILL), 0);
  const std::string proc = "/proc/" + std::to_string(zombie);
  ASSERT_TRUE(Eventually([&] {
    return ReadFile(proc + "/stat").find(") Z ") != std::string::npos &&
           ListDir(proc + "/task").size() == 1;
  }));
  ASSERT_EQ(kill(zombie, 0), 0) << "the zombie should still answer a probe";
  ASSERT_EQ(RunEnsure(), 0);
  std::vector<pid_t> daemons = Daemons();
  std::erase(daemons, zombie);
  ASSERT_EQ(daemons.size(), 1u);
  EXPECT_EQ(ReadFile(PidFile()), std::to_string(daemons[0]));
  WaitWithin(zombie);
}

TEST_F(DaemonProcessTest, ADeletedPidFileStartsNoSecondDaemon) {
  ASSERT_EQ(RunEnsure(), 0);
  std::vector<pid_t> first = Daemons();
  ASSERT_EQ(first.size(), 1u);
  WaitUntilReady(first[0]);
  ASSERT_EQ(unlink(PidFile().c_str()), 0);
  ASSERT_EQ(RunEnsure(), 0);
  EXPECT_EQ(Daemons(), first);
  // The command that found it running wrote its number back.
  EXPECT_EQ(ReadFile(PidFile()), std::to_string(first[0]));
  WriteFile(PidFile(), std::to_string(getpid()));
  ASSERT_EQ(RunEnsure(), 0);
  EXPECT_EQ(ReadFile(PidFile()), std::to_string(first[0]));

  // Stopped now, it removes no record that is not its own; the next
  // command then starts exactly one daemon, which the PID file names.
  WriteFile(PidFile(), "12345");
  EXPECT_EQ(Stop(first[0], SIGTERM), 0);
  EXPECT_EQ(ReadFile(PidFile()), "12345");
  ASSERT_EQ(RunEnsure(), 0);
  std::vector<pid_t> second = Daemons();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(ReadFile(PidFile()), std::to_string(second[0]));
}

TEST_F(DaemonProcessTest, ADaemonStartedByHandStepsAsideForTheRunningOne) {
  ASSERT_EQ(RunEnsure(), 0);
  std::vector<pid_t> running = Daemons();
  ASSERT_EQ(running.size(), 1u);
  WaitUntilReady(running[0]);
  pid_t second = StartDaemon();
  EXPECT_EQ(WaitWithin(second), 0);
  EXPECT_EQ(Daemons(), running);
  EXPECT_EQ(ReadFile(PidFile()), std::to_string(running[0]));
  std::vector<std::string> entries = LogEntries(ReadFile(LogFile()));
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back(),
            "Another daemon holds " + LockFile() + ", exiting...");

  // Once the running one stops, a daemon started by hand takes over.
  EXPECT_EQ(Stop(running[0], SIGTERM), 0);
  pid_t third = StartDaemon();
  WaitUntilReady(third);
  ASSERT_EQ(RunEnsure(), 0);
  EXPECT_EQ(Daemons(), std::vector<pid_t>{third});
  EXPECT_EQ(Stop(third, SIGTERM), 0);
}

// Without a data directory (no HOME) there is no store to remind of, and
// vesk.lock in the runtime directory is the daemon's lock instead; it still
// makes one daemon.
TEST_F(DaemonProcessTest, WithoutAHomeTheLockIsInTheRuntimeDirectory) {
  ASSERT_EQ(RunEnsure({"HOME"}), 0);
  const std::vector<pid_t> daemons = Daemons();
  ASSERT_EQ(daemons.size(), 1u);
  WaitUntilReady(daemons[0]);
  ASSERT_EQ(RunEnsure({"HOME"}), 0);
  EXPECT_EQ(Daemons(), daemons);
  EXPECT_TRUE(ReadFile(Tmpdir() + "/vesk.lock")
                  .starts_with(std::to_string(daemons[0]) + "\n"));
  EXPECT_FALSE(Exists(Home() + "/.vesk"));
}

// Clearing the data directory takes the daemon's lock file with it, and the
// next command starts a daemon that holds a new one. The old daemon gives
// way at its next check rather than remind twice from then on.
TEST_F(DaemonProcessTest, ADaemonWhoseLockFileWasRemovedGivesWay) {
  const pid_t old = StartDaemon({"VESK_TEST_PERIOD_MS=300"});
  WaitUntilReady(old);
  fs::remove_all(Home() + "/.vesk");
  ASSERT_EQ(RunEnsure(), 0);
  EXPECT_EQ(WaitWithin(old), 0);
  EXPECT_NE(ReadFile(LogFile()).find(" Lock file " + LockFile() +
                                     " was removed, exiting...\n"),
            std::string::npos)
      << ReadFile(LogFile());
  const std::vector<pid_t> daemons = Daemons();
  ASSERT_EQ(daemons.size(), 1u);
  EXPECT_NE(daemons[0], old);
}

TEST_F(DaemonProcessTest, PlantedPidLinkIsNotFollowed) {
  const std::string target = Root() + "/target";
  WriteFile(target, "not a number");
  ASSERT_EQ(symlink(target.c_str(), PidFile().c_str()), 0);
  ASSERT_EQ(RunEnsure(), 0);
  // The started child fails its own write first, ends, and its starter
  // says why.
  EXPECT_EQ(Errors("ensure"),
            "Error ensuring daemon: the daemon did not start: Failed to write "
            "PID file: open " +
                PidFile() + ": too many levels of symbolic links\n");
  EXPECT_TRUE(Eventually([&] { return Daemons().empty(); }));
  EXPECT_EQ(ReadFile(target), "not a number");
  EXPECT_EQ(fs::read_symlink(PidFile()), target);
}

TEST_F(DaemonProcessTest, ConcurrentCommandsStartOneDaemon) {
  constexpr int kCallers = 30;
  std::vector<pid_t> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.push_back(Start({kHelper}, MakeEnv(), "caller"));
  }
  for (pid_t caller : callers) EXPECT_EQ(WaitWithin(caller), 0);
  EXPECT_EQ(Errors("caller"), "");
  std::vector<pid_t> daemons = Daemons();
  ASSERT_EQ(daemons.size(), 1u);
  EXPECT_EQ(ReadFile(PidFile()), std::to_string(daemons[0]));
  WaitUntilReady(daemons[0]);
  EXPECT_EQ(Daemons(), daemons);
  EXPECT_EQ(ReadFile(PidFile()), std::to_string(daemons[0]));
}
#endif  // __linux__

}  // namespace
}  // namespace vesk::test
