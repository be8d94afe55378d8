// Points in time as the store keeps them: seconds and nanoseconds since the
// Unix epoch, together with the UTC offset the time is expressed in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

struct Timestamp {
  // 0001-01-01T00:00:00Z, the value of a time that a file left unset.
  static constexpr int64_t kZeroSeconds = -62135596800;

  int64_t seconds = kZeroSeconds;  // since 1970-01-01T00:00:00Z
  int32_t nanos = 0;               // 0 to 999,999,999
  int32_t offset = 0;              // seconds east of UTC

  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

inline constexpr int64_t kSecondsPerDay = 86'400;
inline constexpr int64_t kNanosPerSecond = 1'000'000'000;

// Nanoseconds in a day: 24 hours. A done task is archived, and an undone
// one notified about, once more than this has passed since its creation.
inline constexpr int64_t kDayNanos = kSecondsPerDay * kNanosPerSecond;

// The day on which `seconds` since the epoch fall, counted from 1970-01-01
// as day 0; earlier times give negative days.
constexpr int64_t EpochDay(int64_t seconds) {
  const int64_t days = seconds / kSecondsPerDay;
  return seconds % kSecondsPerDay < 0 ? days - 1 : days;
}

// The clock's current time in the local zone, with that zone's offset at
// this instant.
Timestamp Now();

// to - from in nanoseconds, clamped to the int64 range instead of overflowing.
int64_t ElapsedNanos(const Timestamp& from, const Timestamp& to);

// Whether more than a day (kDayNanos) lies between `from` and `to`, to the
// nanosecond: the age past which a task counts as old.
inline bool MoreThanADay(const Timestamp& from, const Timestamp& to) {
  return ElapsedNanos(from, to) > kDayNanos;
}

// The longest form WriteRfc3339 writes:
// "YYYY-MM-DDTHH:MM:SS.nnnnnnnnn+hh:mm".
inline constexpr size_t kRfc3339MaxSize = 35;

// Writes the RFC 3339 form the store keeps, "2025-03-14T09:26:53.5897+01:00",
// into `buffer`, which holds at least kRfc3339MaxSize bytes, and returns the
// end of what it wrote: the fraction without trailing zeros (none for zero
// nanoseconds), "Z" for a zero offset. Returns null and writes nothing when
// the year, taken in the time's own offset, lies outside 0000 to 9999 (or
// when the record is not one a clock or a file can give: nanos outside 0 to
// 999,999,999, an offset of 100 hours or more).
char* WriteRfc3339(char* buffer, const Timestamp& time);

// Parses the RFC 3339 form above; the fraction may have any number of digits
// (those past the ninth are dropped) and a zero offset may be "+00:00" or
// "-00:00". Returns nothing for any other text or a field outside its range.
// With `canonical`, also tells whether WriteRfc3339 gives back exactly
// `text`.
std::optional<Timestamp> ParseRfc3339(std::string_view text,
                                      bool* canonical = nullptr);

// The calendar date in the time's own offset: "2024-03-09".
std::string DateForm(const Timestamp& time);

}  // namespace vesk
