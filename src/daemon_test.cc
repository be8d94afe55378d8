/*
 * Checks that InitDaemonPaths places pidFile and logFile in the directory TMPDIR names. In these
 * cases an unset or empty TMPDIR gives /tmp/vesk-UID, an absolute value is normalized, and a
 * relative one is joined to the working directory recorded at start.
 */
#include "daemon.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <optional>

#include "platform.h"
#include "process.h"
#include "signals.h"
#include "support/env.h"

namespace vesk {
namespace {

TEST(DaemonPathsTest, PathsFollowTmpdir) {
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Recorded before any InitDaemonPaths call, because relative TMPDIR values are resolved against
  // it; here it equals cwd.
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
    test::ScopedEnv tmpdir("TMPDIR", c.tmpdir ? c.tmpdir->c_str() : nullptr);
    InitDaemonPaths();
    EXPECT_EQ(pidFile, c.dir + "/vesk.pid");
    EXPECT_EQ(logFile, c.dir + "/vesk.log");
  }
}

}  // namespace
}  // namespace vesk
