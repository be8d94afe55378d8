#include "sync_sealed.h"

#include <gtest/gtest.h>

#include "support/files.h"

namespace vesk {
namespace {

using test::TempDir;
using test::WriteFile;

// The record tells a machine that shares encrypted from one that shares
// plain (no file), and a record that does not read is never taken for
// either.
TEST(SealedRecordTest, ReadsBackWhatWasWrittenAndRefusesWhatDoesNotRead) {
  TempDir dir;
  const std::string path = dir.Path() + "/vesk-encrypted";
  auto none = ReadSealedRecord(path);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  const SealedRecord record{"0123456789abcdef", 18446744073709551615u};
  ASSERT_TRUE(WriteSealedRecord(path, record).has_value());
  auto read = ReadSealedRecord(path);
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ(**read, record);

  for (const char* text :
       {"", "key 0123456789abcdef\n", "key 0123456789abcdef\ngeneration 3",
        "key 0123456789ABCDEF\ngeneration 3\n", "key \ngeneration 3\n",
        "key 0123456789abcdef\ngeneration -3\n",
        "key 0123456789abcdef\ngeneration 18446744073709551616\n",
        "key 0123456789abcdef\ngeneration 3\nmore\n"}) {
    WriteFile(path, text);
    auto damaged = ReadSealedRecord(path);
    ASSERT_FALSE(damaged.has_value()) << text;
    EXPECT_EQ(damaged.error().Message(),
              path +
                  ": does not read as vesk-sync's record of an encrypted "
                  "store")
        << text;
  }
}

}  // namespace
}  // namespace vesk
