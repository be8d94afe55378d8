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

}  // namespace
}  // namespace vesk
