#include "output.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace vesk {
namespace {

// Points standard output at the write end of a pipe whose writes fail
// instead of waiting once it is full, so that a failure can be made and
// then taken away by reading the pipe; puts everything back afterwards.
class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(fds_), 0);
    ASSERT_EQ(fcntl(fds_[0], F_SETFL, O_NONBLOCK), 0);
    ASSERT_EQ(fcntl(fds_[1], F_SETFL, O_NONBLOCK), 0);
    saved_ = dup(1);
    ASSERT_GE(saved_, 0);
    ASSERT_EQ(dup2(fds_[1], 1), 1);
    InitOutput();
  }

  void TearDown() override {
    InitOutput();
    dup2(saved_, 1);
    close(saved_);
    close(fds_[0]);
    close(fds_[1]);
  }

  // Everything the pipe holds now.
  std::string Drain() {
    std::string got;
    char buffer[65536];
    for (ssize_t n; (n = read(fds_[0], buffer, sizeof buffer)) > 0;) {
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

  int fds_[2] = {-1, -1};
  int saved_ = -1;
};

TEST_F(OutputTest, SmallTextWaitsForTheFlush) {
  Out("one ");
  Out("two\n");
  EXPECT_FALSE(OutEnded());
  EXPECT_EQ(Drain(), "");
  FlushOut();
  EXPECT_EQ(Drain(), "one two\n");
}

TEST_F(OutputTest, NothingIsWrittenAfterTheFirstFailedWrite) {
  // More than the pipe holds: the write fails part-way.
  const std::string large(4 * 1024 * 1024, 'x');
  Out(large);
  EXPECT_TRUE(OutEnded());
  const std::string before = Drain();
  EXPECT_GT(before.size(), 0u);
  EXPECT_LT(before.size(), large.size());

  // The pipe has room again, but standard output stays ended.
  Out("later\n");
  Out(large);
  OutNow("now\n");
  FlushOut();
  EXPECT_EQ(Drain(), "");
}

TEST_F(OutputTest, AFailedFlushEndsOutputToo) {
  const std::string filler(4 * 1024 * 1024, 'x');
  // Fill the pipe behind the layer's back, so that the flush fails.
  while (write(fds_[1], filler.data(), filler.size()) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
  Out("buffered\n");
  EXPECT_FALSE(OutEnded());
  FlushOut();
  EXPECT_TRUE(OutEnded());
  Drain();
  Out("after\n");
  FlushOut();
  EXPECT_EQ(Drain(), "");
}

}  // namespace
}  // namespace vesk
