// The width of text in terminal columns, as the table view measures it.
#pragma once

#include <cstddef>
#include <optional>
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

// Whether ambiguous characters are wide, decided from the values of the
// override variable VESK_EAST_ASIAN_WIDTH and of LC_ALL, LC_CTYPE and LANG
// (nothing for an unset variable). Pure, so that the rules can be tested.
bool DecideEastAsianMode(std::optional<std::string_view> overrideValue,
                         std::optional<std::string_view> lcAll,
                         std::optional<std::string_view> lcCtype,
                         std::optional<std::string_view> lang);

// The mode for this process: DecideEastAsianMode on the environment, read
// once on the first call.
bool EastAsianMode();

}  // namespace vesk
