#include "daemon.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <optional>

#include "platform.h"
#include "process.h"
#include "signals.h"

namespace vesk {
namespace {

// Sets or unsets TMPDIR for one test and puts back what was there.
class TmpdirTest : public testing::Test {
 protected:
  void SetUp() override { saved_ = platform::GetEnv("TMPDIR"); }
  void TearDown() override {
    if (saved_) {
      setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  std::optional<std::string> saved_;
};

TEST_F(TmpdirTest, PathsFollowTmpdir) {
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  platform::RecordInitialWorkingDirectory();
  const std::string here = cwd;
  const std::string own = "/tmp/vesk-" + std::to_string(getuid());
  struct Case {
    std::optional<std::string> tmpdir;
    std::string dir;
  };
  const Case cases[] = {
      {std::nullopt, own},
      {"", own},
      {"/var/tmp", "/var/tmp"},
      {"/var/tmp/", "/var/tmp"},
      {"/var//tmp/./x/..", "/var/tmp"},
      {"rel/dir", platform::JoinPath(here, "rel/dir")},
      {"./rel/", platform::JoinPath(here, "rel")},
      {"..", platform::JoinPath(here, "..")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir.value_or("(unset)"));
    if (c.tmpdir) {
      setenv("TMPDIR", c.tmpdir->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    InitDaemonPaths();
    EXPECT_EQ(pidFile, c.dir + "/vesk.pid");
    EXPECT_EQ(logFile, c.dir + "/vesk.log");
  }
}

TEST(DaemonTest, EnvironmentEndsWithTheMarker) {
  using Env = std::vector<std::string>;
  struct Case {
    const char* what;
    Env env;
    Env child;
  };
  const Case cases[] = {
      {"empty", {}, {"VESK_DAEMON=1"}},
      {"kept in order", {"B=2", "A=1"}, {"B=2", "A=1", "VESK_DAEMON=1"}},
      {"another marker value", {"VESK_DAEMON=2", "PATH=/bin"},
       {"PATH=/bin", "VESK_DAEMON=1"}},
      {"marker already set", {"VESK_DAEMON=1"}, {"VESK_DAEMON=1"}},
      {"empty marker", {"VESK_DAEMON="}, {"VESK_DAEMON=1"}},
      {"later entry wins", {"A=1", "B=2", "A=3"}, {"B=2", "A=3", "VESK_DAEMON=1"}},
      {"similar names stay", {"VESK_DAEMONX=2", "VESK_DAEMO=3"},
       {"VESK_DAEMONX=2", "VESK_DAEMO=3", "VESK_DAEMON=1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DaemonEnvironment(c.env), c.child);
  }
}

TEST(DaemonTest, TickerDoesNotQueueTicks) {
  using namespace std::chrono_literals;
  const Ticker::Clock::time_point start{};
  Ticker ticker(100ms, start);
  EXPECT_EQ(ticker.Remaining(start), 100ms);
  EXPECT_EQ(ticker.Remaining(start + 99ms), 1ms);
  EXPECT_EQ(ticker.Remaining(start + 100ms), 0ms);
  ticker.Take(start + 100ms);
  EXPECT_EQ(ticker.Remaining(start + 100ms), 100ms);
  // A check that outlasts two periods leaves one tick due, and the next one
  // keeps to the original rhythm.
  EXPECT_EQ(ticker.Remaining(start + 350ms), 0ms);
  ticker.Take(start + 350ms);
  EXPECT_EQ(ticker.Remaining(start + 350ms), 50ms);
  // A tick taken late but within its period does not shift the rhythm.
  ticker.Take(start + 420ms);
  EXPECT_EQ(ticker.Remaining(start + 420ms), 80ms);
}

}  // namespace
}  // namespace vesk
