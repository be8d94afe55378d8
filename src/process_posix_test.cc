#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform.h"

namespace vesk::platform {
namespace {

TEST(ProcessTest, ProbeFindsThisProcess) {
  EXPECT_TRUE(ProbeProcess(OwnPid()));
  EXPECT_EQ(OwnPid(), static_cast<int64_t>(getpid()));
}

TEST(ProcessTest, ProbeRefusesGroupsAndNumbersBeyondAProcessId) {
  // Each of these would reach kill() as 0 or -1 (a whole group, or every
  // process we may signal) or as some unrelated number if passed on.
  const int64_t refused[] = {
      0,
      -1,
      int64_t{1} << 31,
      -(int64_t{1} << 31) - 1,
      int64_t{1} << 32,
      (int64_t{1} << 32) - 1,  // -1 once cut to 32 bits
      INT64_MAX,
      INT64_MIN,
  };
  for (int64_t pid : refused) {
    SCOPED_TRACE(pid);
    EXPECT_FALSE(ProbeProcess(pid));
  }
}

TEST(ProcessTest, ProbeFailsForAProcessThatIsGone) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(ProbeProcess(child));
}

TEST(ProcessTest, RunAndWaitReportsHowTheProgramEnded) {
  struct Case {
    std::vector<std::string> argv;
    const char* error;  // null for success
  };
  const Case cases[] = {
      {{"true"}, nullptr},
      {{"false"}, "exit status 1"},
      {{"vesk-no-such-program"},
       "exec: \"vesk-no-such-program\": executable file not found in $PATH"},
      {{"/nonexistent/prog"},
       "exec: \"/nonexistent/prog\": no such file or directory"},
      {{"true", std::string("a\0b", 3)},
       "exec: \"true\": invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[0]);
    Result<int> run = RunAndWait(c.argv[0], c.argv);
    if (c.error == nullptr) {
      EXPECT_TRUE(run.has_value()) << run.error().message();
    } else {
      ASSERT_FALSE(run.has_value());
      EXPECT_EQ(run.error().message(), c.error);
    }
  }
}

TEST(ProcessTest, RunAndCaptureKeepsBothStreamsApartAndGivesTheStatus) {
  // More than a pipe holds on standard error, then on standard output, then
  // a little more on standard error: a runner that read either stream to its
  // end before the other would wait for ever.
  const std::string script =
      "head -c 300000 /dev/zero | tr '\\0' e >&2; "
      "head -c 300000 /dev/zero | tr '\\0' o; "
      "printf \"$ONE\"; printf ! >&2; exit 3";
  Result<CapturedRun> run =
      RunAndCapture("sh", {"sh", "-c", script}, {"ONE=end", "PATH=/usr/bin:/bin"});
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_EQ(run->status, 3);
  EXPECT_EQ(run->out, std::string(300000, 'o') + "end");
  EXPECT_EQ(run->err, std::string(300000, 'e') + "!");
}

TEST(ProcessTest, RunAndCaptureErrors) {
  struct Case {
    std::vector<std::string> argv;
    const char* error;
  };
  const Case cases[] = {
      {{"vesk-no-such-program"},
       "exec: \"vesk-no-such-program\": executable file not found in $PATH"},
      {{"sh", "-c", "kill -9 $$"}, "signal: killed"},
      {{"true", std::string("a\0b", 3)}, "exec: \"true\": invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.back());
    Result<CapturedRun> run =
        RunAndCapture(c.argv[0], c.argv, {"PATH=/usr/bin:/bin"});
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().message(), c.error);
  }
}

TEST(ProcessTest, SpawnBackgroundStartsWithoutWaiting) {
  Result<int64_t> child =
      SpawnBackground("/bin/sleep", {"sleep", "30"}, {"A=1"});
  ASSERT_TRUE(child.has_value()) << child.error().message();
  EXPECT_TRUE(ProbeProcess(*child));
  kill(static_cast<pid_t>(*child), SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(static_cast<pid_t>(*child), &status, 0), *child);
  EXPECT_TRUE(WIFSIGNALED(status));

  Result<int64_t> missing = SpawnBackground("/nonexistent/prog", {"x"}, {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "fork/exec /nonexistent/prog: no such file or directory");
}

}  // namespace
}  // namespace vesk::platform
