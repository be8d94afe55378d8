#include "unicode_tables.h"

#include <gtest/gtest.h>

namespace vesk::unicode {
namespace {

TEST(UnicodeTablesTest, EastAsianWidth) {
  struct Case {
    char32_t c;
    EastAsianWidth want;
  };
  const Case cases[] = {
      {U'\u2605', EastAsianWidth::kAmbiguous},  // black star
      {U'\u00E9', EastAsianWidth::kAmbiguous},  // é
      {U'\u00F1', EastAsianWidth::kNeutral},    // ñ
      {U'\u3042', EastAsianWidth::kWide},       // hiragana a
      {U'\u4E00', EastAsianWidth::kWide},       // first CJK ideograph
      {U'\uFF21', EastAsianWidth::kFullwidth},  // fullwidth A
      {U'\uFF61',
       EastAsianWidth::kHalfwidth},  // halfwidth ideographic full stop
      {U'A', EastAsianWidth::kNarrow},
      {U' ', EastAsianWidth::kNarrow},
      {U'\u0000', EastAsianWidth::kNeutral},
      {U'\U0001F600', EastAsianWidth::kWide},          // emoji
      {U'\U0002A6E0', EastAsianWidth::kWide},          // unassigned, plane 2
      {U'\U0010FFFD', EastAsianWidth::kAmbiguous},     // last private use
      {U'\U0010FFFF', EastAsianWidth::kNeutral},       // noncharacter
      {char32_t{0x110000}, EastAsianWidth::kNeutral},  // beyond Unicode
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EastAsianWidthOf(c.c), c.want) << std::hex << uint32_t(c.c);
  }
}

TEST(UnicodeTablesTest, CombiningMark) {
  struct Case {
    char32_t c;
    bool want;
  };
  const Case cases[] = {
      {U'\u0300', true},  // first of the combining diacriticals
      {U'\u0301', true},  // combining acute accent (Mn)
      {U'\u036F', true},  // last of the combining diacriticals
      {U'\u0370', false},
      {U'\u20DD', true},   // combining enclosing circle (Me)
      {U'\u0903', false},  // spacing combining mark (Mc)
      {U'a', false},
      {U'\u0000', false},
      {U'\U000E0100', true},  // variation selector 17
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsCombiningMark(c.c), c.want) << std::hex << uint32_t(c.c);
  }
}

TEST(UnicodeTablesTest, Print) {
  struct Case {
    char32_t c;
    bool want;
  };
  const Case cases[] = {
      {U' ', true},
      {U'~', true},
      {U'a', true},
      {U'\u00E9', true},
      {U'\u4E00', true},
      {U'\u9FFF', true},  // last of a First/Last block
      {U'\u0301', true},  // marks print
      {U'\u0000', false},
      {U'\u001F', false},
      {U'\u007F', false},
      {U'\u0085', false},
      {U'\u00A0', false},         // no-break space (Zs)
      {U'\u00AD', false},         // soft hyphen (Cf)
      {U'\u200B', false},         // zero width space (Cf)
      {U'\u2028', false},         // line separator (Zl)
      {U'\u0378', false},         // unassigned
      {U'\uE000', false},         // private use (Co)
      {char32_t{0xD800}, false},  // surrogate (Cs)
      {U'\U0001F600', true},
      {char32_t{0x110000}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPrint(c.c), c.want) << std::hex << uint32_t(c.c);
  }
}

}  // namespace
}  // namespace vesk::unicode
