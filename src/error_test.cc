#include "error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

TEST(ErrorTest, WrapPutsContextBeforeCause) {
  Error cause("$HOME is not defined");
  Error wrapped = Error::Wrap("unable to find home directory", cause);
  EXPECT_EQ(wrapped.Message(),
            "unable to find home directory: $HOME is not defined");
}

// Steps that fail at `failAt` (0 for none); each step run is recorded.
struct Steps {
  int failAt = 0;
  std::vector<int> run;

  Result<int> Step(int n) {
    run.push_back(n);
    if (n == failAt) return Fail("step " + std::to_string(n) + " failed");
    return n * 10;
  }

  Status Check(int n) {
    TRY(Step(n));
    return {};
  }

  // Three steps through TRY_ASSIGN, TRY and TRY_ASSIGN into a declared
  // variable; gives the sum of their values.
  Result<int> All() {
    TRY_ASSIGN(int first, Step(1));
    TRY(Check(2));
    int third = 0;
    TRY_ASSIGN(third, Step(3));
    return first + third;
  }
};

TEST(ErrorTest, TryHandsUpTheFirstFailureUnchangedAndRunsNothingAfterIt) {
  struct Case {
    int failAt;
    std::vector<int> run;
  };
  for (const Case& c : {Case{0, {1, 2, 3}}, Case{1, {1}}, Case{2, {1, 2}},
                        Case{3, {1, 2, 3}}}) {
    SCOPED_TRACE(c.failAt);
    Steps steps{c.failAt, {}};
    Result<int> all = steps.All();
    EXPECT_EQ(steps.run, c.run);
    if (c.failAt == 0) {
      EXPECT_EQ(all.value_or(-1), 40);
    } else {
      ASSERT_FALSE(all.has_value());
      EXPECT_EQ(all.error().Message(),
                "step " + std::to_string(c.failAt) + " failed");
    }
  }
}

}  // namespace
}  // namespace vesk
