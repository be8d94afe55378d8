// The command line as a user meets it: options, messages, exit statuses,
// the task commands and archiving, run through the built program.
#include <gtest/gtest.h>

#include "harness.h"

namespace vesk::e2e {
namespace {

class CliTest : public VeskTest {};

TEST_F(CliTest, NoArgumentsPrintsInvalidCommand) {
  RunResult r = Run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Invalid command! Use -a, -l, -t, -r, -c, -u, -v, or -s.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(taskFile()), "null");
}

}  // namespace
}  // namespace vesk::e2e
