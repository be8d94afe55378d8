#include "display_width.h"

#include <array>
#include <cstdlib>
#include <optional>
#include <string>

#include "ascii.h"
#include "unicode_tables.h"

namespace vesk {

namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Characters that take no column although the Unicode data would give them
// one: controls, format characters, surrogates and noncharacters.
constexpr std::array<Range, 12> kNonPrinting = {{
    {0x0000, 0x001F},
    {0x007F, 0x009F},
    {0x00AD, 0x00AD},
    {0x070F, 0x070F},
    {0x180B, 0x180E},
    {0x200B, 0x200F},
    {0x2028, 0x202E},
    {0x206A, 0x206F},
    {0xD800, 0xDFFF},
    {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},
    {0xFFFE, 0xFFFF},
}};

bool IsNonPrinting(char32_t c) {
  for (const Range& range : kNonPrinting) {
    if (c < range.first) return false;
    if (c <= range.last) return true;
  }
  return false;
}

// Whether the locale reads "ll.x", "lll.x", "ll_CC.x" or "lll_CC.x", the
// shape in which the part after the dot names the character set.
bool HasLanguageCountryShape(std::string_view locale) {
  size_t pos = 0;
  while (pos < locale.size() && pos < 3 && IsAsciiLower(locale[pos])) ++pos;
  if (pos < 2) return false;
  if (pos < locale.size() && locale[pos] == '_') {
    if (pos + 3 > locale.size() || !IsAsciiUpper(locale[pos + 1]) ||
        !IsAsciiUpper(locale[pos + 2])) {
      return false;
    }
    pos += 3;
  }
  return pos < locale.size() && locale[pos] == '.' && pos + 1 < locale.size();
}

}  // namespace

size_t EscapeSequenceLength(std::string_view text, size_t pos) {
  if (pos + 1 >= text.size()) return 0;
  char terminator;
  if (text[pos + 1] == '[') {
    terminator = 'm';
  } else if (text[pos + 1] == ']') {
    terminator = '\\';
  } else {
    return 0;
  }
  size_t end = text.find(terminator, pos + 2);
  return end == std::string_view::npos ? text.size() - pos : end + 1 - pos;
}

namespace {

// The columns one character takes: 0 for the non-printing characters and
// combining marks, 2 for East Asian Wide and Fullwidth, 2 or 1 for East Asian
// Ambiguous depending on `eastAsian`, 1 for everything else.
int CharWidth(char32_t c, bool eastAsian) {
  if (c >= 0x20 && c < 0x7F) return 1;
  if (IsNonPrinting(c) || unicode::IsCombiningMark(c)) return 0;
  switch (unicode::EastAsianWidthOf(c)) {
    case unicode::EastAsianWidth::kWide:
    case unicode::EastAsianWidth::kFullwidth:
      return 2;
    case unicode::EastAsianWidth::kAmbiguous:
      return eastAsian ? 2 : 1;
    default:
      return 1;
  }
}

}  // namespace

size_t DisplayWidth(std::string_view text, bool eastAsian) {
  size_t width = 0;
  size_t pos = 0;
  const size_t size = text.size();
  while (pos < size) {
    unsigned char byte = static_cast<unsigned char>(text[pos]);
    // Plain printable ASCII, the bulk of most texts, takes one column a byte.
    if (byte >= 0x20 && byte < 0x7F) {
      ++width;
      ++pos;
      continue;
    }
    if (byte == 0x1B) {
      size_t length = EscapeSequenceLength(text, pos);
      pos += length > 0 ? length : 1;
      continue;
    }
    std::optional<char32_t> c = DecodeUtf8(text, &pos);
    width += c ? CharWidth(*c, eastAsian) : 1;
  }
  return width;
}

namespace {

// EastAsianMode's rules on the values of its variables (nothing for an
// unset one).
bool DecideEastAsianMode(std::optional<std::string_view> overrideValue,
                         std::optional<std::string_view> lcAll,
                         std::optional<std::string_view> lcCtype,
                         std::optional<std::string_view> lang) {
  if (overrideValue && !overrideValue->empty()) return *overrideValue == "1";

  std::string_view locale;
  for (const auto& value : {lcAll, lcCtype, lang}) {
    if (value && !value->empty()) {
      locale = *value;
      break;
    }
  }
  if (locale.empty() || locale == "POSIX" || locale == "C" ||
      locale.starts_with("C.") || locale.starts_with("C-")) {
    return false;
  }

  std::string_view charsetPart = locale;
  if (HasLanguageCountryShape(locale)) {
    charsetPart = locale.substr(locale.find('.') + 1);
  }
  std::string charset;
  charset.reserve(charsetPart.size());
  for (char c : charsetPart) charset.push_back(AsciiLower(c));
  if (charset.ends_with("@cjk_narrow")) return false;
  if (size_t at = charset.find('@'); at != std::string::npos) {
    charset.resize(at);
  }

  static constexpr std::string_view kEastAsianCharsets[] = {
      "jis",   "eucjp", "euckr", "euccn", "sjis", "cp932", "cp51932",
      "cp936", "cp949", "cp950", "big5",  "gbk",  "gb2312"};
  for (std::string_view known : kEastAsianCharsets) {
    if (charset == known) return true;
  }
  if (charset == "utf-8" || charset == "utf8") {
    return locale.starts_with("ja") || locale.starts_with("ko") ||
           locale.starts_with("zh");
  }
  return false;
}

}  // namespace

bool EastAsianMode() {
  static const bool kMode = [] {
    const auto get = [](const char* name) -> std::optional<std::string_view> {
      const char* value = std::getenv(name);
      if (value == nullptr) return std::nullopt;
      return std::string_view(value);
    };
    return DecideEastAsianMode(get("VESK_EAST_ASIAN_WIDTH"), get("LC_ALL"),
                               get("LC_CTYPE"), get("LANG"));
  }();
  return kMode;
}

}  // namespace vesk
