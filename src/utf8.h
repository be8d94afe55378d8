// UTF-8 as the whole program reads and writes it. Valid is what a strict
// decoder accepts: the shortest form of each character, no surrogates,
// nothing past U+10FFFF.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// U+FFFD, which stands in for bytes that are not valid UTF-8.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Decodes the UTF-8 character at `text[*pos]` and advances `*pos` past it.
// A byte that does not begin a well-formed sequence (overlong forms,
// surrogates and values past U+10FFFF included) is consumed alone and
// reported as nothing, so that a caller can treat it on its own.
inline std::optional<char32_t> DecodeUtf8(std::string_view text, size_t* pos);

// Appends the UTF-8 form of `code`, which is at most U+10FFFF.
void AppendUtf8(std::string& out, char32_t code);

// --- Inline definitions
// -------------------------------------------------------

// Decoding runs once for every character the views show and for every
// non-ASCII character of the store, so it is inline.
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
