// The width of text in terminal columns, as the table view measures it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace vesk {

// Decodes the UTF-8 character at `text[*pos]` and advances `*pos` past it.
// A byte that does not begin a well-formed sequence (overlong forms,
// surrogates and values past U+10FFFF included) is consumed alone and
// reported as nothing, so that a caller can give it a width of its own.
inline std::optional<char32_t> DecodeUtf8(std::string_view text, size_t* pos);

// The length of the escape sequence starting at `text[pos]`, which must be
// ESC, or 0 when ESC is not followed by "[" or "]". An ESC [ sequence runs
// through the next "m", an ESC ] sequence through the next backslash; one
// that never ends runs to the end of the text.
size_t EscapeSequenceLength(std::string_view text, size_t pos);

// The columns one character takes: 0 for the non-printing characters and
// combining marks, 2 for East Asian Wide and Fullwidth, 2 or 1 for East Asian
// Ambiguous depending on `eastAsian`, 1 for everything else.
int CharWidth(char32_t c, bool eastAsian);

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

// --- Inline definitions -------------------------------------------------------

// Decoding runs once for every character the views show, so it is inline.
inline std::optional<char32_t> DecodeUtf8(std::string_view text, size_t* pos) {
  const size_t i = *pos;
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  ++*pos;
  if (lead < 0x80) return lead;
  size_t length;
  char32_t c;
  char32_t minimum;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, c = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, c = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, c = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (i + length > text.size()) return std::nullopt;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (next & 0x3F);
  }
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    return std::nullopt;
  }
  *pos = i + length;
  return c;
}

}  // namespace vesk
