// Sixteen bytes compared at once, for the JSON reader's and writer's scans
// over texts. The vector type is a compiler extension that GCC and Clang map
// onto SSE2 on x86 and NEON on ARM; a comparison gives -1 in each lane where
// it holds.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace vesk::store {

using Bytes16 = signed char __attribute__((vector_size(16)));

inline Bytes16 Load16(const char* p) {
  Bytes16 chunk;
  std::memcpy(&chunk, p, 16);
  return chunk;
}

// The index of the first lane (in memory order) that `mask` marks, or 16
// when it marks none. On a big-endian machine any marked chunk reports lane
// 0, and the caller then goes on byte by byte.
inline int FirstMarkedByte(Bytes16 mask) {
  uint64_t low;
  uint64_t high;
  std::memcpy(&low, &mask, 8);
  std::memcpy(&high, reinterpret_cast<const char*>(&mask) + 8, 8);
  if ((low | high) == 0) return 16;
  if constexpr (std::endian::native == std::endian::little) {
    return low != 0 ? __builtin_ctzll(low) / 8 : 8 + __builtin_ctzll(high) / 8;
  } else {
    return 0;
  }
}

// Lanes that hold a byte a JSON text cannot simply copy or pass over: a
// quote, a backslash, a control character, a byte of a multi-byte sequence
// (negative as a signed char), and <, > and &, which the writer escapes.
inline Bytes16 SpecialBytes(Bytes16 chunk) {
  return (chunk == '"') | (chunk == '\\') | (chunk < 0x20) | (chunk == '<') |
         (chunk == '>') | (chunk == '&');
}

}  // namespace vesk::store
