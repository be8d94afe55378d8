#include "flags.h"

#include <cstddef>
#include <limits>
#include <utility>

#include "ascii.h"
#include "unicode_tables.h"
#include "utf8.h"

namespace vesk {
namespace {

// Whether the underscores of an integer literal (sign and prefix included)
// each stand between two digits or between the prefix and a digit.
bool UnderscoresOk(std::string_view s) {
  // What the last character was: the start of the number, a digit (or the
  // base prefix), an underscore, or something else.
  enum { kStart, kDigit, kUnderscore, kOther } saw = kStart;
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (AsciiLower(s[1]) == 'b' || AsciiLower(s[1]) == 'o' ||
       AsciiLower(s[1]) == 'x')) {
    i = 2;
    saw = kDigit;
    hex = AsciiLower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') ||
        (hex && AsciiLower(c) >= 'a' && AsciiLower(c) <= 'f')) {
      saw = kDigit;
      continue;
    }
    if (c == '_') {
      if (saw != kDigit) return false;
      saw = kUnderscore;
      continue;
    }
    if (saw == kUnderscore) return false;
    saw = kOther;
  }
  return saw != kUnderscore;
}

// The magnitude of an unsigned integer literal. Overflow is reported as soon
// as it happens, before any later malformed character would be seen, so that
// a very long number reads as out of range rather than malformed.
Result<uint64_t> ParseMagnitude(std::string_view s) {
  if (s.empty()) return Fail("parse error");
  const std::string_view whole = s;
  unsigned base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && AsciiLower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && AsciiLower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && AsciiLower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      // A plain leading zero means octal; "0" alone is zero.
      base = 8;
      s.remove_prefix(1);
    }
  }
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  const uint64_t cutoff = max / base + 1;
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    unsigned digit;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      digit = unsigned(c - '0');
    } else if (AsciiLower(c) >= 'a' && AsciiLower(c) <= 'z') {
      digit = unsigned(AsciiLower(c) - 'a' + 10);
    } else {
      return Fail("parse error");
    }
    if (digit >= base) return Fail("parse error");
    if (n >= cutoff) return Fail("value out of range");
    n *= base;
    uint64_t next = n + digit;
    if (next < n) return Fail("value out of range");
    n = next;
  }
  if (underscores && !UnderscoresOk(whole)) return Fail("parse error");
  return n;
}

// Appends a backslash, `prefix` and `value` in `digits` lowercase hex digits.
void AppendHex(std::string& out, char prefix, uint32_t value, int digits) {
  out += '\\';
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += kHexDigits[(value >> shift) & 0xF];
  }
}

}  // namespace

Result<int64_t> ParseInt64(std::string_view text) {
  if (text.empty()) return Fail("parse error");
  bool negative = false;
  std::string_view digits = text;
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  TRY_ASSIGN(const uint64_t magnitude, ParseMagnitude(digits));
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  if (!negative && magnitude >= kLimit) return Fail("value out of range");
  if (negative && magnitude > kLimit) return Fail("value out of range");
  // Two's complement negation in unsigned arithmetic keeps -2^63 exact.
  return negative ? static_cast<int64_t>(uint64_t{0} - magnitude)
                  : static_cast<int64_t>(magnitude);
}

namespace {

// Reads a Boolean written 1, t, T, TRUE, true, True or 0, f, F, FALSE, false,
// False; fails with "parse error" otherwise.
Result<bool> ParseBool(std::string_view text) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return false;
  }
  return Fail("parse error");
}

}  // namespace

namespace {

// Appends `text` with every byte showing, as Quote describes; `"` and `\`
// are escaped only when `quoting`.
void AppendShown(std::string& out, std::string_view text, bool quoting) {
  while (!text.empty()) {
    size_t size = 0;
    const std::optional<char32_t> decoded = DecodeUtf8(text, &size);
    if (!decoded) {
      // A byte that is not part of a well-formed character shows as itself.
      AppendHex(out, 'x', static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    const char32_t c = *decoded;
    std::string_view bytes = text.substr(0, size);
    text.remove_prefix(size);
    if (quoting && (c == '"' || c == '\\')) {
      out += '\\';
      out += char(c);
      continue;
    }
    if (unicode::IsPrint(c)) {
      out += bytes;
      continue;
    }
    switch (c) {
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      AppendHex(out, 'x', c, 2);
    } else if (c < 0x10000) {
      AppendHex(out, 'u', c, 4);
    } else {
      AppendHex(out, 'U', c, 8);
    }
  }
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  AppendShown(out, text, /*quoting=*/true);
  out += '"';
  return out;
}

std::string ShowUnprintable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendShown(out, text, /*quoting=*/false);
  return out;
}

FlagSet::FlagSet(std::string program) : program_(std::move(program)) {}

void FlagSet::BoolVar(bool* value, std::string_view name, bool defaultValue,
                      std::string_view usage) {
  *value = defaultValue;
  flags_.insert_or_assign(std::string(name),
                          Flag{Kind::kBool, value, std::string(usage),
                               defaultValue ? "true" : "false", !defaultValue});
}

void FlagSet::StringVar(std::string* value, std::string_view name,
                        std::string_view defaultValue, std::string_view usage) {
  *value = defaultValue;
  flags_.insert_or_assign(
      std::string(name), Flag{Kind::kString, value, std::string(usage),
                              std::string(defaultValue), defaultValue.empty()});
}

void FlagSet::Int64Var(int64_t* value, std::string_view name,
                       int64_t defaultValue, std::string_view usage) {
  *value = defaultValue;
  flags_.insert_or_assign(
      std::string(name), Flag{Kind::kInt64, value, std::string(usage),
                              std::to_string(defaultValue), defaultValue == 0});
}

Result<ParseOutcome> FlagSet::Parse(std::span<const std::string_view> args) {
  size_t index = 0;
  for (;;) {
    bool more = false;
    bool help = false;
    TRY(ParseOne(args, &index, &more, &help));
    if (help) return ParseOutcome::kHelpRequested;
    if (!more) break;
  }
  return ParseOutcome::kParsed;
}

Status FlagSet::ParseOne(std::span<const std::string_view> args, size_t* index,
                         bool* more, bool* help) {
  *more = false;
  if (*index >= args.size()) return {};
  const std::string_view arg = args[*index];
  if (arg.size() < 2 || arg[0] != '-') return {};
  size_t dashes = 1;
  if (arg[1] == '-') {
    dashes = 2;
    if (arg.size() == 2) {
      ++*index;  // "--" ends the options and is used up.
      return {};
    }
  }
  std::string_view name = arg.substr(dashes);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return Fail("bad flag syntax: " + std::string(arg));
  }
  ++*index;

  // The name cannot begin with "=", so a "=" found splits off a value.
  bool hasValue = false;
  std::string_view value;
  if (size_t eq = name.find('='); eq != std::string_view::npos) {
    hasValue = true;
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
  }

  auto it = flags_.find(name);
  if (it == flags_.end()) {
    if (name == "h" || name == "help") {
      *help = true;
      return {};
    }
    return Fail("flag provided but not defined: -" + std::string(name));
  }
  Flag& flag = it->second;

  if (flag.kind == Kind::kBool) {
    // A Boolean option never takes the next argument, so "-v false" sets
    // -v and leaves "false" to end the options.
    bool result = true;
    if (hasValue) {
      Result<bool> parsed = ParseBool(value);
      if (!parsed) {
        return Fail("invalid boolean value " + Quote(value) + " for -" +
                    std::string(name) + ": " + parsed.error().Message());
      }
      result = *parsed;
    }
    *std::get<bool*>(flag.value) = result;
    *more = true;
    return {};
  }

  if (!hasValue) {
    if (*index >= args.size()) {
      return Fail("flag needs an argument: -" + std::string(name));
    }
    value = args[*index];
    ++*index;
  }
  if (flag.kind == Kind::kString) {
    *std::get<std::string*>(flag.value) = std::string(value);
  } else {
    Result<int64_t> parsed = ParseInt64(value);
    if (!parsed) {
      return Fail("invalid value " + Quote(value) + " for flag -" +
                  std::string(name) + ": " + parsed.error().Message());
    }
    *std::get<int64_t*>(flag.value) = *parsed;
  }
  *more = true;
  return {};
}

std::string FlagSet::Usage() const {
  return "Usage of " + program_ + ":\n" + Defaults();
}

std::string FlagSet::Defaults() const {
  std::string out;
  for (const auto& [name, flag] : flags_) {
    std::string entry = "  -" + name;
    if (flag.kind == Kind::kString) entry += " string";
    if (flag.kind == Kind::kInt64) entry += " int";
    // A one-letter Boolean option fits before the first tab stop, so its
    // usage can share the line; anything longer gets a line of its own.
    entry += entry.size() <= 4 ? "\t" : "\n    \t";
    for (char c : flag.usage) {
      entry += c;
      if (c == '\n') entry += "    \t";
    }
    if (!flag.defaultIsZero) {
      entry += " (default ";
      entry += flag.kind == Kind::kString ? Quote(flag.defaultText)
                                          : flag.defaultText;
      entry += ')';
    }
    entry += '\n';
    out += entry;
  }
  return out;
}

}  // namespace vesk
