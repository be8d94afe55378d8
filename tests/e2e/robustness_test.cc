// What other processes and other users can do to an invocation: planted
// files in the temporary directory, lock files that are not ours, a reader
// that stops reading. None of it may hang a command or change its status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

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
  std::vector<int> held;
  for (const std::string& path :
       {tmpdir() + "/vesk.lock", dataDir() + "/.lock"}) {
    unlink(path.c_str());
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchown(fd, 65534, 65534), 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    held.push_back(fd);
  }
  auto r = RunWithin(10s, {"-a", "x"});
  for (int fd : held) close(fd);
  ASSERT_TRUE(r.has_value()) << "the command waited on another user's lock";
  EXPECT_EQ(r->out, "Added task: x with priority 3 and ID 1\n");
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

}  // namespace
}  // namespace vesk::e2e
