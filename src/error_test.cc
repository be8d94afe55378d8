#include "error.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(ErrorTest, WrapPutsContextBeforeCause) {
  Error cause("$HOME is not defined");
  Error wrapped = Error::Wrap("unable to find home directory", cause);
  EXPECT_EQ(wrapped.message(),
            "unable to find home directory: $HOME is not defined");
}

TEST(ErrorTest, ResultCarriesValueOrError) {
  Result<int> ok = 3;
  Result<int> failed = Fail("boom");
  EXPECT_EQ(*ok, 3);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "boom");
}

}  // namespace
}  // namespace vesk
