// The daemon as the built program starts it: a command process makes sure
// one runs, and the daemon stops on a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <filesystem>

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
  EXPECT_EQ(cmdline, fs::canonical(VeskBinary()).string() + std::string(1, '\0'));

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
  EXPECT_EQ(log.substr(second + 19), " Received signal terminated, exiting...\n");
}

// The PID file names the running daemon after every command, however it
// was deleted or overwritten meanwhile, so that the way README and vesk(1)
// give to stop the daemon stops it and nothing else.
TEST_F(DaemonTest, TheDocumentedStopCommandStopsTheDaemonAndNothingElse) {
  const std::string bin = scratch() + "/bin";
  fs::create_directories(bin);
  fs::create_symlink(VeskBinary(), bin + "/vesk");
  const std::string kStop =
      "vesk -s >/dev/null && "
      "kill \"$(cat \"${TMPDIR:-${XDG_RUNTIME_DIR:-/tmp/vesk-$(id -u)}}/vesk.pid\")\"";
  struct Case {
    const char* what;
    std::function<void(pid_t unrelated)> spoil;
  };
  const Case cases[] = {
      {"deleted", [&](pid_t) { fs::remove(PidFile()); }},
      {"naming another live process",
       [&](pid_t unrelated) { WriteFile(PidFile(), std::to_string(unrelated)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Run({"-l"}).status, 0);
    std::vector<pid_t> daemons = Daemons();
    ASSERT_EQ(daemons.size(), 1u);
    WaitUntilReady(daemons[0]);
    pid_t unrelated = fork();
    if (unrelated == 0) {
      execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
      _exit(127);
    }
    c.spoil(unrelated);
    RunResult stop = Run({"-c", kStop},
                         {.env = {{"PATH", bin + ":" + BaseEnv()["PATH"]}},
                          .argv0 = "bash",
                          .binary = "/bin/bash"});
    EXPECT_EQ(stop.status, 0) << stop.err;
    int status = -1;
    ASSERT_EQ(waitpid(daemons[0], &status, 0), daemons[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(kill(unrelated, 0), 0) << "an unrelated process was stopped";
    kill(unrelated, SIGKILL);
    WaitFor(unrelated);
    EXPECT_TRUE(Daemons().empty());
  }
}
// A command that finds the daemon running a program file that has since
// been replaced (an upgrade) or removed stops it and starts its own program
// in its place, so the new program runs from that command on, not only from
// the daemon's next check. Exactly one daemon is left.
TEST_F(DaemonTest, ACommandReplacesADaemonWhoseProgramWasReplacedOrRemoved) {
  const std::string bin = scratch() + "/bin";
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
