// Character properties from the Unicode Character Database, for measuring
// the display width of text and for quoting it. The tables behind these
// lookups are generated (see tools/gen_unicode_tables.py).
#pragma once

namespace vesk::unicode {
enum class EastAsianWidth {
  kNeutral,
  kAmbiguous,
  kHalfwidth,
  kWide,
  kFullwidth,
  kNarrow
};
// The character's East Asian Width property (unlisted code points are Neutral,
// except the ranges the data file's header assigns W by default: take them from
// the file's @missing lines if present, else treat unlisted as Neutral).
EastAsianWidth EastAsianWidthOf(char32_t c);
// Whether the character is a nonspacing or enclosing combining mark (general
// category Mn or Me).
bool IsCombiningMark(char32_t c);
// Whether the character is printable in the sense of quoting: general category
// L, M, N, P or S, or U+0020.
bool IsPrint(char32_t c);
}  // namespace vesk::unicode
