#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform.h"

namespace vesk::platform {
namespace {

TEST(ProcessTest, OwnPidIsThisProcess) {
  EXPECT_EQ(OwnPid(), static_cast<int64_t>(getpid()));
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

TEST(ProcessTest, SpawnBackgroundStartsWithoutWaiting) {
  Result<int64_t> child =
      SpawnBackground("/bin/sleep", {"sleep", "30"}, {"A=1"});
  ASSERT_TRUE(child.has_value()) << child.error().message();
  EXPECT_EQ(kill(static_cast<pid_t>(*child), 0), 0);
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
