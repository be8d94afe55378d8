#include "utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk {
namespace {

TEST(Utf8Test, DecodesAndSkipsBadBytesOneByOne) {
  std::string text = "a\xc3\xa9\xff\xe2\x98\x85";
  size_t pos = 0;
  EXPECT_EQ(DecodeUtf8(text, &pos), U'a');
  EXPECT_EQ(DecodeUtf8(text, &pos), U'é');
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(DecodeUtf8(text, &pos), std::nullopt);
  EXPECT_EQ(pos, 4u);
  EXPECT_EQ(DecodeUtf8(text, &pos), U'★');
  EXPECT_EQ(pos, text.size());

  std::string cut = "\xe2\x98";
  pos = 0;
  EXPECT_EQ(DecodeUtf8(cut, &pos), std::nullopt);
  EXPECT_EQ(pos, 1u);
}

// Every way a sequence can be ill-formed is refused at its first byte,
// which alone is consumed.
TEST(Utf8Test, RefusesIllFormedSequences) {
  const std::string cases[] = {
      "\x80",              // a continuation byte alone
      "\xC0\xAF",          // overlong two-byte form
      "\xC1\xBF",          // overlong two-byte form
      "\xE0\x9F\xBF",      // overlong three-byte form
      "\xF0\x8F\xBF\xBF",  // overlong four-byte form
      "\xED\xA0\x80",      // a high surrogate
      "\xED\xBF\xBF",      // a low surrogate
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xF5\x80\x80\x80",  // no such lead byte
      "\xFF",
      "\xC3"
      "A",  // the second byte is no continuation
      "\xE6\x97"
      "A",             // the third byte is no continuation
      "\xF0\x9F\x98",  // cut short
  };
  for (const std::string& text : cases) {
    size_t pos = 0;
    EXPECT_EQ(DecodeUtf8(text, &pos), std::nullopt)
        << ::testing::PrintToString(text);
    EXPECT_EQ(pos, 1u);
  }
}

TEST(Utf8Test, EncodesWhatItDecodesAtEachLengthsLimits) {
  const char32_t cases[] = {0x00,   0x7F,   0x80,   0x7FF,   0x800,   0xD7FF,
                            0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x10FFFF};
  for (char32_t code : cases) {
    std::string text;
    AppendUtf8(text, code);
    size_t pos = 0;
    EXPECT_EQ(DecodeUtf8(text, &pos), code) << static_cast<uint32_t>(code);
    EXPECT_EQ(pos, text.size());
  }
  std::string star;
  AppendUtf8(star, U'★');
  EXPECT_EQ(star, "\xe2\x98\x85");
}

}  // namespace
}  // namespace vesk
