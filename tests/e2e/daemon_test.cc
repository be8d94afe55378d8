// The daemon as the built program starts it: a command process makes sure
// one runs, and the daemon stops on a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/file.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "harness.h"

namespace vesk::e2e {
namespace {

namespace fs = std::filesystem;

class DaemonTest : public VeskTest {};

#ifdef __linux__
TEST_F(DaemonTest, CommandStartsOneDaemonAndFindsItAfterwards) {
  RunResult first = Run({"-l"});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.err, "");
  std::vector<pid_t> daemons = Daemons();
  ASSERT_EQ(daemons.size(), 1u);
  EXPECT_EQ(ReadFile(PidFile()), std::to_string(daemons[0]));
  // Started by its absolute path, with no arguments.
  std::string cmdline =
      ReadFile("/proc/" + std::to_string(daemons[0]) + "/cmdline");
  EXPECT_EQ(cmdline,
            fs::canonical(VeskBinary()).string() + std::string(1, '\0'));

  RunResult second = Run({"-s"});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(Daemons(), daemons);
}

TEST_F(DaemonTest, SignalStopsTheDaemon) {
  ASSERT_EQ(Run({"-l"}).status, 0);
  std::vector<pid_t> daemons = Daemons();
  ASSERT_EQ(daemons.size(), 1u);
  pid_t daemon = daemons[0];
  WaitUntilReady(daemon);
  ASSERT_EQ(kill(daemon, SIGTERM), 0);
  // The daemon is our child now: its starter has ended, and the harness
  // made this process the subreaper.
  int status = -1;
  ASSERT_EQ(waitpid(daemon, &status, 0), daemon);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(Exists(PidFile()));
  // Two stamped lines: the start, then the signal.
  std::string log = ReadFile(LogFile());
  size_t second = log.find('\n') + 1;
  ASSERT_GE(log.size(), second + 20) << log;
  EXPECT_EQ(log.substr(19, second - 19 - 9),
            " Daemon " + std::to_string(daemon) + " started, first check at ")
      << log;
  EXPECT_EQ(log.substr(second + 19),
            " Received signal terminated, exiting...\n");
}

// The stop program, built beside vesk.
std::string DaemonBinary() { return VESK_DAEMON_BINARY; }

// The inode of the file at `path`, following links; 0 when there is none.
ino_t Inode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Waits for the daemon `pid`, which its starter's end made this process's
// child, and tells whether it ended with status 0.
bool EndsCleanly(pid_t pid) {
  int status = -1;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Whether `signo` waits to be taken by process `pid` (one that is stopped,
// say).
bool SignalPending(pid_t pid, int signo) {
  std::istringstream status(
      ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("ShdPnd:") || line.starts_with("SigPnd:")) {
      const uint64_t mask = std::stoull(line.substr(7), nullptr, 16);
      if (mask & (uint64_t{1} << (signo - 1))) return true;
    }
  }
  return false;
}

// One daemon per user and store, whatever runtime directory each command
// uses: its identity is the lock it holds in ~/.vesk. Each case runs a
// command, changes what a /tmp cleaner, a login, cron or another user would
// change, and runs another; exactly one daemon runs then, and vesk-daemon
// stop stops it and nothing else: not the unrelated process of the same
// user whose number a PID file may name. The cases with other users run as
// numeric uids that no account has, which needs root.
TEST_F(DaemonTest, OneDaemonWhateverTheRuntimeDirectoryAndTheStopStopsOnlyIt) {
  const bool asRoot = geteuid() == 0;
  // The daemon's owner, and another user who plants a number.
  const int owner = asRoot ? UnusedUid() : -1;
  const int other = asRoot ? UnusedUid() : -1;
  const std::string ownerHome = Home() + "/owner";
  const std::string ownerXdg = Scratch() + "/owner-xdg";
  const std::string ownerTmp = "/tmp/vesk-" + std::to_string(owner);
  const std::string shared = Scratch() + "/shared";
  const std::string xdg = Scratch() + "/xdg";
  const std::string tmp2 = Scratch() + "/tmp2";
  ASSERT_EQ(mkdir(xdg.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(tmp2.c_str(), 0755), 0);
  struct Cleanup {
    std::string path;
    ~Cleanup() { fs::remove_all(path); }
  } cleanup{asRoot ? ownerTmp : ""};
  if (asRoot) {
    ASSERT_EQ(chmod(Root().c_str(), 0755), 0);
    for (const std::string& dir : {ownerHome, ownerXdg}) {
      ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
      ASSERT_EQ(chown(dir.c_str(), owner, owner), 0);
    }
    // A TMPDIR that users share, sticky as /tmp is.
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  }
  auto asOwner = [&](const std::map<std::string, std::string>& env,
                     const std::vector<std::string>& unset) {
    RunOptions options{.env = env,
                       .unset = unset,
                       .cwd = ownerHome,
                       .uid = owner,
                       .gid = owner};
    options.env["HOME"] = ownerHome;
    return options;
  };
  const RunOptions own;
  const RunOptions viaXdg{.env = {{"XDG_RUNTIME_DIR", xdg}},
                          .unset = {"TMPDIR"}};

  pid_t daemon = 0;     // the one the first command started
  pid_t unrelated = 0;  // a process of the daemon's owner that is no daemon
  struct Case {
    const char* what;
    bool otherUsers;
    RunOptions first;
    std::string firstDir;  // the first command's runtime directory
    std::function<void()> between;
    RunOptions second;
    std::string secondDir;
    // Whether the second command can make the PID file there name the
    // daemon; not when another user's file is in the way.
    bool pidFileNamesDaemon;
  };
  const Case cases[] = {
      {"the runtime directory emptied by a cleaner", false, own, Tmpdir(),
       [&] {
         for (const auto& entry : fs::directory_iterator(Tmpdir())) {
           fs::remove_all(entry.path());
         }
       },
       own, Tmpdir(), true},
      {"another TMPDIR",
       false,
       own,
       Tmpdir(),
       [] {},
       {.env = {{"TMPDIR", tmp2}}},
       tmp2,
       true},
      {"a relogin: XDG_RUNTIME_DIR made anew", false, viaXdg, xdg,
       [&] {
         fs::remove_all(xdg);
         ASSERT_EQ(mkdir(xdg.c_str(), 0700), 0);
       },
       viaXdg, xdg, true},
      {"the daemon killed and its number given to another process", false, own,
       Tmpdir(),
       [&] {
         ASSERT_EQ(kill(daemon, SIGKILL), 0);
         WaitFor(daemon);
         WriteFile(PidFile(), std::to_string(unrelated));
       },
       own, Tmpdir(), true},
      {"with and without XDG_RUNTIME_DIR (cron)", true,
       asOwner({{"XDG_RUNTIME_DIR", ownerXdg}}, {"TMPDIR"}), ownerXdg, [] {},
       asOwner({}, {"TMPDIR", "XDG_RUNTIME_DIR"}), ownerTmp, true},
      {"a shared TMPDIR where another user plants one of the owner's numbers",
       true, asOwner({{"TMPDIR", shared}}, {}), shared,
       [&] {
         fs::remove(shared + "/vesk.pid");
         RunResult planted =
             Run({"-c", "printf %s \"$0\" >\"$1\"", std::to_string(unrelated),
                  shared + "/vesk.pid"},
                 {.argv0 = "sh",
                  .binary = "/bin/sh",
                  .cwd = shared,
                  .uid = other,
                  .gid = other});
         ASSERT_EQ(planted.status, 0) << planted.err;
       },
       asOwner({{"TMPDIR", shared}}, {}), shared, false},
  };
  bool skipped = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.otherUsers && !asRoot) {
      skipped = true;
      continue;
    }
    unrelated = Start({"/bin/sleep", "600"}, {}, "unrelated",
                      {.uid = c.first.uid, .gid = c.first.gid});
    RunResult first = Run({"-s"}, c.first);
    ASSERT_EQ(first.err, "");
    std::vector<pid_t> daemons = Daemons();
    ASSERT_EQ(daemons.size(), 1u);
    daemon = daemons[0];
    ASSERT_TRUE(test::WaitUntilReady(c.firstDir + "/vesk.log", daemon));
    c.between();

    RunResult second = Run({"-s"}, c.second);
    EXPECT_EQ(second.err, "");
    daemons = Daemons();
    ASSERT_EQ(daemons.size(), 1u);
    const pid_t running = daemons[0];
    if (running != daemon) {
      ASSERT_TRUE(test::WaitUntilReady(c.secondDir + "/vesk.log", running));
    }
    if (c.pidFileNamesDaemon) {
      EXPECT_EQ(ReadFile(c.secondDir + "/vesk.pid"), std::to_string(running));
    }

    RunOptions stop = c.second;
    stop.binary = DaemonBinary();
    RunResult stopped = Run({"stop"}, stop);
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_EQ(stopped.out,
              "Stopped the daemon, process " + std::to_string(running) + "\n");
    EXPECT_TRUE(EndsCleanly(running));
    EXPECT_EQ(waitpid(unrelated, nullptr, WNOHANG), 0)
        << "an unrelated process was stopped";
    kill(unrelated, SIGKILL);
    WaitFor(unrelated);
    EXPECT_TRUE(Daemons().empty());
    EXPECT_EQ(Run({"stop"}, stop).out, "No daemon is running\n");
  }
  if (skipped) GTEST_SKIP() << "the cases with other users need root";
}

// An upgrade replaces the program file while a command runs (held here at
// the store's lock while the file is swapped). The command starts the
// daemon from the file now at its path, never from the old one, which is
// gone: it runs its command, and one daemon of the new file runs
// afterwards, also when one of the old file ran.
TEST_F(DaemonTest, AnUpgradeDuringACommandLosesNeitherTheCommandNorTheDaemon) {
  const std::string program = Scratch() + "/bin/vesk";
  fs::create_directories(Scratch() + "/bin");
  const std::string kWaiting =
      "Waiting for another vesk command to finish...\n";
  struct Case {
    const char* what;
    bool daemonRuns;  // one of the old file, before the command
  };
  const Case cases[] = {{"no daemon yet", false},
                        {"a daemon of the old file", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(DataDir());
    fs::remove(program);
    fs::copy_file(VeskBinary(), program);
    pid_t old = 0;
    if (c.daemonRuns) {
      ASSERT_EQ(Run({"-s"}, {.binary = program}).err, "");
      std::vector<pid_t> daemons = Daemons();
      ASSERT_EQ(daemons.size(), 1u);
      old = daemons[0];
      WaitUntilReady(old);
    }
    fs::create_directories(DataDir());
    const int held = open((DataDir() + "/.lock").c_str(),
                          O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const pid_t adding = Launch({"-a", "x"}, "adding", {.binary = program});
    // It says so once it has waited a second at the lock.
    ASSERT_TRUE(test::Eventually([&] { return Errors("adding") == kWaiting; }))
        << Errors("adding");
    fs::copy_file(VeskBinary(), program + ".new");
    ASSERT_EQ(rename((program + ".new").c_str(), program.c_str()), 0);
    close(held);

    EXPECT_EQ(test::WaitWithin(adding), 0);
    EXPECT_EQ(Output("adding"), "Added task: x with priority 3 and ID 1\n");
    EXPECT_EQ(Errors("adding"), kWaiting);
    if (old != 0) {
      EXPECT_TRUE(EndsCleanly(old));
    }
    std::vector<pid_t> daemons = Daemons();
    ASSERT_EQ(daemons.size(), 1u);
    EXPECT_EQ(Inode("/proc/" + std::to_string(daemons[0]) + "/exe"),
              Inode(program));
    WaitUntilReady(daemons[0]);
    StopDaemons();
  }
}

// A command asks an outdated daemon to go and waits for it at most about a
// second, without holding the store's lock, so that other commands go on
// meanwhile. The daemon is stopped here while it is asked. One that does
// not go in that second stays the one daemon until it goes; one that goes
// slowly, its record cleared first as a going daemon does, is replaced.
TEST_F(DaemonTest, AnOutdatedDaemonIsWaitedForASecondWithoutTheStoreLock) {
  const std::string program = Scratch() + "/bin/vesk";
  fs::create_directories(Scratch() + "/bin");
  struct Case {
    const char* what;
    bool goes;  // whether it goes while the command waits
  };
  const Case cases[] = {{"it does not go", false},
                        {"it goes slowly, its record cleared", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(DataDir());
    fs::remove(program);
    fs::copy_file(VeskBinary(), program);
    ASSERT_EQ(Run({"-s"}, {.binary = program}).err, "");
    const std::vector<pid_t> daemons = Daemons();
    ASSERT_EQ(daemons.size(), 1u);
    const pid_t daemon = daemons[0];
    WaitUntilReady(daemon);
    ASSERT_EQ(kill(daemon, SIGSTOP), 0);
    fs::copy_file(VeskBinary(), program + ".new");
    ASSERT_EQ(rename((program + ".new").c_str(), program.c_str()), 0);

    const auto started = std::chrono::steady_clock::now();
    const pid_t adding = Launch({"-a", "x"}, "adding", {.binary = program});
    // Asked to go, the stopped daemon keeps the signal waiting.
    ASSERT_TRUE(
        test::Eventually([&] { return SignalPending(daemon, SIGTERM); }));
    const int store = open((DataDir() + "/.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(store, 0);
    EXPECT_EQ(flock(store, LOCK_EX | LOCK_NB), 0)
        << "the command holds the store's lock while it waits";
    close(store);
    int status = -1;
    EXPECT_EQ(waitpid(adding, &status, WNOHANG), 0)
        << "the command did not wait for the daemon";
    if (c.goes) {
      // The slowness itself: a tenth of a second with its record cleared,
      // which the command looks at many times, and well within its second.
      WriteFile(LockFile(), "");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ASSERT_EQ(kill(daemon, SIGCONT), 0);
    }
    status = test::WaitWithin(adding);
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              std::chrono::seconds(4));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Output("adding"), "Added task: x with priority 3 and ID 1\n");
    EXPECT_EQ(Errors("adding"), "");
    if (c.goes) {
      EXPECT_TRUE(EndsCleanly(daemon));
      const std::vector<pid_t> now = Daemons();
      ASSERT_EQ(now.size(), 1u);
      EXPECT_EQ(Inode("/proc/" + std::to_string(now[0]) + "/exe"),
                Inode(program));
      WaitUntilReady(now[0]);
    } else {
      EXPECT_EQ(Daemons(), daemons);
      ASSERT_EQ(kill(daemon, SIGCONT), 0);
      EXPECT_TRUE(EndsCleanly(daemon));
    }
    StopDaemons();
  }
}

// A command that finds the daemon running a program file that has since
// been replaced (an upgrade) or removed stops it and starts its own program
// in its place, so the new program runs from that command on, not only from
// the daemon's next check. Exactly one daemon is left.
TEST_F(DaemonTest, ACommandReplacesADaemonWhoseProgramWasReplacedOrRemoved) {
  const std::string bin = Scratch() + "/bin";
  const std::string program = bin + "/vesk";
  fs::create_directories(bin);
  fs::copy_file(VeskBinary(), program);
  auto inode = [](const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  auto exe = [](pid_t pid) { return "/proc/" + std::to_string(pid) + "/exe"; };
  // Ready once it has written its record (number and program) into the lock.
  auto recorded = [&](pid_t pid) {
    return test::Eventually([&] {
      std::string record = ReadFile(LockFile());
      return record.starts_with(std::to_string(pid) + "\n");
    });
  };

  ASSERT_EQ(Run({"-s"}, {.binary = program}).status, 0);
  std::vector<pid_t> first = Daemons();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(recorded(first[0]));

  struct Step {
    const char* what;
    std::function<void()> change;
    std::string runs;  // the program the next command runs
  };
  const Step steps[] = {
      {"replaced",
       [&] {
         fs::copy_file(VeskBinary(), program + ".new");
         ASSERT_EQ(rename((program + ".new").c_str(), program.c_str()), 0);
       },
       program},
      {"removed", [&] { ASSERT_EQ(unlink(program.c_str()), 0); }, VeskBinary()},
  };
  pid_t daemon = first[0];
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    const ino_t current = inode(step.runs);
    RunResult r = Run({"-s"}, {.binary = step.runs});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The old daemon went through its own clean shutdown.
    int status = -1;
    ASSERT_EQ(waitpid(daemon, &status, 0), daemon);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<pid_t> now = Daemons();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0], daemon);
    daemon = now[0];
    EXPECT_EQ(inode(exe(daemon)), current);
    EXPECT_EQ(ReadFile(PidFile()), std::to_string(daemon));
    ASSERT_TRUE(recorded(daemon));
  }
  // A daemon whose program is as it was is left alone.
  ASSERT_EQ(Run({"-s"}).status, 0);
  EXPECT_EQ(Daemons(), std::vector<pid_t>{daemon});
}

#endif  // __linux__

}  // namespace
}  // namespace vesk::e2e
