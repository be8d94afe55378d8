#include "timestamp.h"

#include <time.h>

#include <climits>
#include "ascii.h"

namespace vesk {

namespace {

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar. The
// arithmetic counts in 400-year eras of 146097 days, so it needs no table and
// no time zone database, and it is exact for every year an int64 can hold
// here.
constexpr int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear =
      (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t dayOfEra =
      yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// DaysFromCivil for years 0 to 9999 in unsigned arithmetic, which the
// compiler turns into multiplications. The year is moved 400 years on (one
// era, 146097 days) so that it stays positive when January and February
// count to the year before.
inline int64_t DaysFromCivilFourDigitYear(int year, int month, int day) {
  const uint32_t shiftedYear = static_cast<uint32_t>(year + 400 - (month <= 2));
  const uint32_t era = shiftedYear / 400;
  const uint32_t yearOfEra = shiftedYear - era * 400;
  const uint32_t dayOfYear =
      (153 * static_cast<uint32_t>(month > 2 ? month - 3 : month + 9) + 2) / 5 +
      static_cast<uint32_t>(day) - 1;
  const uint32_t dayOfEra =
      yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return static_cast<int64_t>(era) * 146097 + dayOfEra - 719468 - 146097;
}

struct CivilDate {
  int64_t year;
  int month;
  int day;
};

// The inverse of DaysFromCivil.
constexpr CivilDate CivilFromDays(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear =
      dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // March is 0
  const int day =
      static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  const int month =
      static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  return {yearOfEra + era * 400 + (month <= 2), month, day};
}

static_assert(DaysFromCivil(1970, 1, 1) == 0);
static_assert(DaysFromCivil(1, 1, 1) * kSecondsPerDay ==
              Timestamp::kZeroSeconds);

// The first and the last second, in local time, whose year has four digits.
constexpr int64_t kFirstWritableLocal = DaysFromCivil(0, 1, 1) * kSecondsPerDay;
constexpr int64_t kLastWritableLocal =
    DaysFromCivil(10000, 1, 1) * kSecondsPerDay - 1;

bool IsLeapYear(int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int64_t year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30,
                                    31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Writes the date form "YYYY-MM-DD" of a year from 0 to 9999 at `p` and
// returns the end; ten bytes.
char* WriteDate(char* p, int year, int month, int day) {
  p = WriteTwoDigits(p, year / 100);
  p = WriteTwoDigits(p, year % 100);
  *p++ = '-';
  p = WriteTwoDigits(p, month);
  *p++ = '-';
  return WriteTwoDigits(p, day);
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads `count` digits at `text`; -1 when any of them is not a digit.
inline int ReadDigits(const char* text, int count) {
  int value = 0;
  for (int i = 0; i < count; ++i) {
    if (!IsDigit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The local time of `time` in seconds, or false when adding the offset
// overflows.
inline bool LocalSeconds(const Timestamp& time, int64_t* local) {
  return !__builtin_add_overflow(time.seconds,
                                 static_cast<int64_t>(time.offset), local);
}

}  // namespace

Timestamp Now() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  Timestamp result;
  result.seconds = now.tv_sec;
  result.nanos = static_cast<int32_t>(now.tv_nsec);
  const time_t seconds = now.tv_sec;
  struct tm local;
  result.offset = localtime_r(&seconds, &local) != nullptr
                      ? static_cast<int32_t>(local.tm_gmtoff)
                      : 0;
  return result;
}

int64_t ElapsedNanos(const Timestamp& from, const Timestamp& to) {
  // Both values fit easily in 128 bits, so the difference is exact before
  // it is clamped.
  const __int128 nanos =
      (static_cast<__int128>(to.seconds) - from.seconds) * kNanosPerSecond +
      (static_cast<__int128>(to.nanos) - from.nanos);
  if (nanos > INT64_MAX) return INT64_MAX;
  if (nanos < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(nanos);
}

char* WriteRfc3339(char* buffer, const Timestamp& time) {
  int64_t local;
  if (!LocalSeconds(time, &local) || local < kFirstWritableLocal ||
      local > kLastWritableLocal || time.nanos < 0 ||
      time.nanos >= kNanosPerSecond) {
    return nullptr;
  }
  // The offset is written as whole minutes, truncated towards zero; hours
  // beyond two digits cannot be written at all.
  int offsetMinutes = time.offset / 60;
  const char sign = offsetMinutes < 0 ? '-' : '+';
  if (offsetMinutes < 0) offsetMinutes = -offsetMinutes;
  if (offsetMinutes / 60 > 99) return nullptr;

  const int64_t days = EpochDay(local);
  const int secondOfDay = static_cast<int>(local - days * kSecondsPerDay);
  const CivilDate date = CivilFromDays(days);
  const int year = static_cast<int>(date.year);

  char* p = WriteDate(buffer, year, date.month, date.day);
  *p++ = 'T';
  p = WriteTwoDigits(p, secondOfDay / 3600);
  *p++ = ':';
  p = WriteTwoDigits(p, secondOfDay / 60 % 60);
  *p++ = ':';
  p = WriteTwoDigits(p, secondOfDay % 60);
  if (time.nanos != 0) {
    // All nine digits go out, two at a time, and the trailing zeros are
    // taken back.
    *p++ = '.';
    const int nanos = time.nanos;
    *p++ = static_cast<char>('0' + nanos / 100000000);
    const int rest = nanos % 100000000;
    p = WriteTwoDigits(p, rest / 1000000);
    p = WriteTwoDigits(p, rest / 10000 % 100);
    p = WriteTwoDigits(p, rest / 100 % 100);
    p = WriteTwoDigits(p, rest % 100);
    while (p[-1] == '0') --p;
  }
  if (time.offset == 0) {
    *p++ = 'Z';
  } else {
    *p++ = sign;
    p = WriteTwoDigits(p, offsetMinutes / 60);
    *p++ = ':';
    p = WriteTwoDigits(p, offsetMinutes % 60);
  }
  return p;
}

std::optional<Timestamp> ParseRfc3339(std::string_view text, bool* canonical) {
  // The shortest form is "YYYY-MM-DDTHH:MM:SSZ".
  if (text.size() < 20) return std::nullopt;
  const char* s = text.data();
  if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
      s[16] != ':') {
    return std::nullopt;
  }
  const int year = ReadDigits(s, 4);
  const int month = ReadDigits(s + 5, 2);
  const int day = ReadDigits(s + 8, 2);
  const int hour = ReadDigits(s + 11, 2);
  const int minute = ReadDigits(s + 14, 2);
  const int second = ReadDigits(s + 17, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }

  size_t i = 19;
  int32_t nanos = 0;
  bool exact = true;  // whether WriteRfc3339 gives back `text`
  if (s[i] == '.') {
    ++i;
    const size_t first = i;
    while (i < text.size() && IsDigit(s[i])) {
      if (i - first < 9) nanos = nanos * 10 + (s[i] - '0');
      ++i;
    }
    const size_t digits = i - first;
    if (digits == 0) return std::nullopt;
    // The writer gives one to nine digits, the last of them not zero.
    exact = digits <= 9 && s[i - 1] != '0';
    static constexpr int32_t kScale[10] = {
        1000000000, 100000000, 10000000, 1000000, 100000,
        10000,      1000,      100,      10,      1};
    nanos *= kScale[digits < 9 ? digits : 9];
  }

  int32_t offset = 0;
  if (i < text.size() && s[i] == 'Z') {
    ++i;
  } else if (i < text.size() && (s[i] == '+' || s[i] == '-')) {
    if (text.size() - i < 6 || s[i + 3] != ':') return std::nullopt;
    const int offsetHours = ReadDigits(s + i + 1, 2);
    const int offsetMinutes = ReadDigits(s + i + 4, 2);
    if (offsetHours < 0 || offsetHours > 23 || offsetMinutes < 0 ||
        offsetMinutes > 59) {
      return std::nullopt;
    }
    offset = (offsetHours * 60 + offsetMinutes) * 60;
    if (s[i] == '-') offset = -offset;
    if (offset == 0) exact = false;  // written "Z"
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  if (canonical != nullptr) *canonical = exact;

  Timestamp result;
  result.seconds =
      DaysFromCivilFourDigitYear(year, month, day) * kSecondsPerDay +
      hour * 3600 + minute * 60 + second - offset;
  result.nanos = nanos;
  result.offset = offset;
  return result;
}

std::string DateForm(const Timestamp& time) {
  int64_t local;
  if (!LocalSeconds(time, &local)) local = time.seconds;
  const CivilDate date = CivilFromDays(EpochDay(local));
  std::string result;
  if (date.year >= 0 && date.year <= 9999) {
    char buffer[10];
    char* end =
        WriteDate(buffer, static_cast<int>(date.year), date.month, date.day);
    result.assign(buffer, end);
  } else {
    // A year beyond four digits cannot come from the clock or from a file;
    // it is shown in full rather than cut.
    result = std::to_string(date.year);
    char tail[6] = {'-', 0, 0, '-', 0, 0};
    WriteTwoDigits(tail + 1, date.month);
    WriteTwoDigits(tail + 4, date.day);
    result.append(tail, 6);
  }
  return result;
}

}  // namespace vesk
