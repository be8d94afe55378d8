/*
 * Checks DisplayWidth on a table of texts, each measured in both narrow and East Asian mode. It
 * also checks how EastAsianMode reads its four environment variables, running each environment
 * case in a child process of its own.
 */
#include "display_width.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

namespace vesk {
namespace {

// One text with its expected column count in each mode; where the two counts differ, the text
// holds East Asian Ambiguous characters.
struct WidthCase {
  const char* label;
  std::string text;
  size_t narrow;     // outside East Asian mode
  size_t eastAsian;  // in East Asian mode
};

TEST(DisplayWidthTest, MeasuresTextInColumns) {
  // Worked example: "café" has four characters and é is Ambiguous, so it takes 4 columns narrow
  // and 5 East Asian. For "\033x", EscapeSequenceLength gives 0, so only the ESC byte is skipped
  // and x counts 1. The nul case passes its length so that the string keeps the embedded NUL,
  // where a plain literal would end.
  const WidthCase cases[] = {
      {"empty", "", 0, 0},
      {"ascii", "Call the plumber", 16, 16},
      {"coloured star", "\033[31m★★★\033[0m", 3, 6},
      {"combined colour codes", "\033[34;1mID\033[0m", 2, 2},
      {"osc sequence ends at backslash", "\033]8;;http://x\033\\link", 4, 4},
      {"unterminated csi runs to the end", "ab\033[31", 2, 2},
      {"escape without bracket counts nothing", "\033x", 1, 1},
      {"wide", "日本語", 6, 6},
      {"fullwidth", "ＡＢ", 4, 4},
      {"halfwidth katakana", "ｱｲ", 2, 2},
      {"ambiguous accented letter", "café", 4, 5},
      {"n with tilde is not ambiguous", "ñ", 1, 1},
      {"greek and cyrillic", "αЖ", 2, 4},
      {"signs", "°§…", 3, 6},
      {"box characters", "╭─╮│", 4, 8},
      {"combining mark", "e\u0301", 1, 1},
      {"combining mark in listed range", "a\u20D0\uFE20", 1, 1},
      {"controls", std::string("a\tb\nc\x7f", 6), 3, 3},
      {"nul", std::string("a\0b", 3), 2, 2},
      {"c1 control", "\u0085x", 1, 1},
      {"soft hyphen", "a\u00ADb", 2, 2},
      {"zero width space and joiners", "a\u200B\u200D\u2028\u2060b", 3, 3},
      {"byte order mark", "\uFEFFa", 1, 1},
      {"noncharacter", "\uFFFFa", 1, 1},
      {"invalid bytes count one each", "\xff\xfe", 2, 2},
      {"truncated sequence", "\xe2\x98", 2, 2},
      {"encoded surrogate is invalid", "\xed\xa0\x80", 3, 3},
      {"overlong form is invalid", "\xc0\xaf", 2, 2},
      {"emoji", "\U0001F600", 2, 2},
  };
  for (const WidthCase& c : cases) {
    EXPECT_EQ(DisplayWidth(c.text, false), c.narrow) << c.label;
    EXPECT_EQ(DisplayWidth(c.text, true), c.eastAsian) << c.label;
  }
}

struct ModeCase {
  const char* label;
  // The variables' values; null for an unset one.
  const char* override;
  const char* lcAll;
  const char* lcCtype;
  const char* lang;
  bool on;
};

// The process-wide mode reads the environment on first use, so each case
// runs in a child process of its own.
TEST(DisplayWidthDeathTest, ProcessModeComesFromTheEnvironment) {
  // Each child runs the test binary afresh rather than only forking, so it starts before
  // EastAsianMode has cached any value.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto n = nullptr;
  // Worked example: "JA_JP.UTF-8" fails the language-country shape because of its capitals, so the
  // whole locale, lowercased to "ja_jp.utf-8", is compared as the charset; it matches nothing and
  // the mode is off. "eucJP" alone lowercases to "eucjp", which is listed, so the mode is on.
  const ModeCase cases[] = {
      {"nothing set", n, n, n, n, false},
      {"C", n, n, n, "C", false},
      {"POSIX", n, n, n, "POSIX", false},
      {"C.UTF-8", n, n, n, "C.UTF-8", false},
      {"C-", n, n, n, "C-anything", false},
      {"japanese utf-8", n, n, n, "ja_JP.UTF-8", true},
      {"japanese euc", n, n, n, "ja_JP.eucJP", true},
      {"chinese utf-8", n, n, n, "zh_CN.UTF-8", true},
      {"korean utf8", n, n, n, "ko_KR.utf8", true},
      {"english utf-8", n, n, n, "en_US.UTF-8", false},
      {"bare japanese", n, n, n, "ja", false},
      {"language without country", n, n, n, "ja.UTF-8", true},
      {"three-letter language", n, n, n, "jpn_JP.sjis", true},
      {"bare charset", n, n, n, "eucJP", true},
      {"big5 for any language", n, n, n, "en_US.big5", true},
      {"gbk", n, n, n, "zh_CN.GBK", true},
      {"cjk_narrow", n, n, n, "ja_JP.UTF-8@cjk_narrow", false},
      {"other modifier dropped", n, n, n, "ja_JP.eucJP@euro", true},
      {"utf-8 needs an east asian language", n, n, n, "de_DE.utf8", false},
      {"wrong shape keeps whole locale", n, n, n, "JA_JP.UTF-8", false},
      {"LC_ALL wins over LANG", n, "en_US.UTF-8", n, "ja_JP.UTF-8", false},
      {"LC_ALL wins over LC_CTYPE", n, "ja_JP.UTF-8", "C", n, true},
      {"LC_CTYPE wins over LANG", n, n, "ja_JP.UTF-8", "C", true},
      {"empty values are skipped", n, "", "", "ja_JP.UTF-8", true},
      {"override on", "1", n, n, "C", true},
      {"override off", "0", n, n, "ja_JP.UTF-8", false},
      {"override other value is off", "yes", n, n, "ja_JP.UTF-8", false},
      {"empty override ignored", "", n, n, "ja_JP.UTF-8", true},
  };
  // Sets or unsets all four variables, so nothing from the test runner's own environment decides
  // the case, then reports the mode through the exit status: 0 on, 1 off.
  const auto modeWith = [](const ModeCase& c) {
    const std::pair<const char*, const char*> variables[] = {
        {"VESK_EAST_ASIAN_WIDTH", c.override},
        {"LC_ALL", c.lcAll},
        {"LC_CTYPE", c.lcCtype},
        {"LANG", c.lang},
    };
    for (const auto& [name, value] : variables) {
      if (value != nullptr) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    }
    std::exit(EastAsianMode() ? 0 : 1);
  };
  for (const ModeCase& c : cases) {
    // The empty pattern accepts any output on stderr, so only the exit code is checked.
    EXPECT_EXIT(modeWith(c), testing::ExitedWithCode(c.on ? 0 : 1), "")
        << c.label;
  }
}

}  // namespace
}  // namespace vesk
