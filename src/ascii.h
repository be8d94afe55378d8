// Byte-level helpers for ASCII text: letter case, hexadecimal and decimal
// digits. Bytes outside ASCII pass through them unchanged.
#pragma once

#include <cstring>

namespace vesk {

inline constexpr bool IsAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
inline constexpr bool IsAsciiLower(char c) { return c >= 'a' && c <= 'z'; }

// `c` in lower case when it is an ASCII capital letter, else `c` itself.
inline constexpr char AsciiLower(char c) {
  return IsAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

// The hexadecimal digits in lower case, by value.
inline constexpr char kHexDigits[] = "0123456789abcdef";

// The two-digit forms of 0 to 99 one after another, so that numbers can be
// written two bytes at a time.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536"
    "373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576"
    "777879"
    "8081828384858687888990919293949596979899";

// Writes `value` (0 to 99) as two digits at `p` and returns the end.
inline char* WriteTwoDigits(char* p, int value) {
  std::memcpy(p, kDigitPairs + 2 * value, 2);
  return p + 2;
}

}  // namespace vesk
