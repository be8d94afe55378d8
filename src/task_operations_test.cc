/*
 * Tests the task-ID counter. Each test gets its own HOME in a fresh temporary directory, so the
 * store's directory and its counter file are created there. Each test then checks the number
 * issued and the bytes left in the counter file.
 */
#include "task_operations.h"

#include <gtest/gtest.h>

#include "test_util.h"
#include "store/file_utils.h"

namespace vesk {
namespace {

class TaskIdTest : public ::testing::Test {
 protected:
  testing::TempDir home;
  // Declared after `home`, so HOME points at the directory once it exists, and HOME is restored
  // before the directory is removed.
  testing::ScopedEnv env{"HOME", home.path().c_str()};
  void SetUp() override { ASSERT_TRUE(store::EnsureTaskDir().has_value()); }
  std::string counter() const { return home.path() + "/.vesk/id_counter.json"; }
};

TEST_F(TaskIdTest, IssuesNumbersFromTheCounterFile) {
  auto first = getNextTaskID();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, 1);
  EXPECT_EQ(testing::ReadFileBytes(counter()), "1");

  testing::WriteFileBytes(counter(), "41");
  EXPECT_EQ(getNextTaskID().value(), 42);
  EXPECT_EQ(testing::ReadFileBytes(counter()), "42");

  testing::WriteFileBytes(counter(), "null");
  EXPECT_EQ(getNextTaskID().value(), 1);
}

TEST_F(TaskIdTest, ABadCounterIssuesNothingAndStaysUntouched) {
  // Each content must issue no number and stay byte for byte as written, the empty file included.
  // The last content is the largest int64, so one more cannot be held.
  for (const char* content : {"3.5", "\"7\"", "", "9223372036854775807"}) {
    testing::WriteFileBytes(counter(), content);
    auto id = getNextTaskID();
    EXPECT_FALSE(id.has_value()) << content;
    EXPECT_EQ(testing::ReadFileBytes(counter()), content);
  }
}

// EXPECT_EXIT runs the block in a child process, so unsetting HOME there leaves the other tests'
// environment alone.
TEST_F(TaskIdTest, WithoutAHomeDirectoryTheProcessEndsWithStatusOne) {
  EXPECT_EXIT(
      {
        unsetenv("HOME");
        (void)getNextTaskID();
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace vesk
