/*
 * Checks that DataDir joins .vesk onto $HOME after lexical cleaning, keeping a relative HOME
 * relative, and that a missing or empty HOME fails with one message.
 */
#include "store/paths.h"

#include <gtest/gtest.h>

#include "support/env.h"
#include "support/files.h"

namespace vesk::store {
namespace {

using test::ScopedEnv;

TEST(DataDirTest, ComesFromHomeCleanedLexically) {
  ScopedEnv home("HOME", "/home/someone//sub/../");
  EXPECT_EQ(DataDir().value_or(""), "/home/someone/.vesk");
  ScopedEnv relative("HOME", "here");
  EXPECT_EQ(DataDir().value_or(""), "here/.vesk");
}

TEST(DataDirTest, NoHomeIsAnError) {
  // Both a null value and an empty one must give the same error.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv noHome("HOME", value);
    auto dir = DataDir();
    ASSERT_FALSE(dir.has_value());
    EXPECT_EQ(dir.error().Message(),
              "unable to find home directory: $HOME is not defined");
  }
}

}  // namespace
}  // namespace vesk::store
