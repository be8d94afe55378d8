// The width of text in terminal columns, as the table view measures it.
#pragma once

#include <cstddef>
#include <string_view>

#include "utf8.h"

namespace vesk {

// The length of the escape sequence starting at `text[pos]`, which must be
// ESC, or 0 when ESC is not followed by "[" or "]". An ESC [ sequence runs
// through the next "m", an ESC ] sequence through the next backslash; one
// that never ends runs to the end of the text.
size_t EscapeSequenceLength(std::string_view text, size_t pos);

// The columns `text` takes: the sum of its characters' widths, escape
// sequences counting 0 and each byte that is not valid UTF-8 counting 1.
size_t DisplayWidth(std::string_view text, bool eastAsian);

// Whether ambiguous characters are wide for this process, read from the
// environment on the first call. VESK_EAST_ASIAN_WIDTH, when set and not
// empty, decides alone ("1" is on, anything else off); otherwise the first
// of LC_ALL, LC_CTYPE and LANG that is set and not empty: on for an East
// Asian character set (EUC-JP, Shift JIS, Big5, GBK and the like), or for
// UTF-8 with a Japanese, Korean or Chinese language, unless the locale ends
// in "@cjk_narrow"; off for C and POSIX and anything else.
bool EastAsianMode();

}  // namespace vesk
