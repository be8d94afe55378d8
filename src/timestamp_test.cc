/*
 * Checks the RFC 3339 writer and parser against fixed texts, and round trips across the
 * four-digit-year range and day by day around the leap-year rules. Also compared are the C
 * library's UTC formatting, EpochDay's flooring, DateForm's use of the stored offset,
 * ElapsedNanos's saturation, the one-day threshold and Now's offset. Every write goes through
 * WriteText, so each test also checks that a refused time leaves the buffer untouched.
 */
#include "timestamp.h"

#include <gtest/gtest.h>
#include <time.h>

#include <climits>
#include <cstring>

namespace vesk {
namespace {

// What WriteRfc3339 writes for `time`, or nothing when it refuses the time;
// a refusal must leave the buffer as it was.
std::optional<std::string> WriteText(const Timestamp& time) {
  char buffer[kRfc3339MaxSize];
  // Filling with '#' makes any byte written before a refusal visible in the comparison below.
  std::memset(buffer, '#', sizeof buffer);
  const char* end = WriteRfc3339(buffer, time);
  if (end == nullptr) {
    EXPECT_EQ(std::string_view(buffer, sizeof buffer),
              std::string(sizeof buffer, '#'));
    return std::nullopt;
  }
  // The cast makes both iterator arguments const char*, as the string range constructor needs one
  // type.
  return std::string(static_cast<const char*>(buffer), end);
}

std::string Written(const Timestamp& time) {
  std::optional<std::string> text = WriteText(time);
  EXPECT_TRUE(text.has_value());
  // value_or lets the test go on to compare an empty string after a failed expectation, instead of
  // throwing bad_optional_access.
  return text.value_or("");
}

TEST(TimestampTest, ZeroTimeIsYearOneInUtc) {
  // A default Timestamp holds kZeroSeconds with zero nanos and offset, which must come out as year
  // one with "Z".
  EXPECT_EQ(Written(Timestamp{}), "0001-01-01T00:00:00Z");
  EXPECT_EQ(ParseRfc3339("0001-01-01T00:00:00Z"), Timestamp{});
  EXPECT_EQ(DateForm(Timestamp{}), "0001-01-01");
}

TEST(TimestampTest, WritesAndReadsBack) {
  struct Case {
    const char* text;
    int64_t seconds;
    int32_t nanos;
    int32_t offset;
  };
  // Seconds are always UTC. The +01:00 case shows 09:26:53 local for the instant 08:26:53 UTC. The
  // -05:30 case is 12:00 local, so its seconds are five and a half hours past 12:00 UTC.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0, 0},
      {"2025-03-14T09:26:53.5897+01:00", 1741940813, 589700000, 3600},
      {"2024-06-01T12:00:00Z", 1717243200, 0, 0},
      {"2024-06-01T12:00:00.5Z", 1717243200, 500000000, 0},
      {"2024-06-01T12:00:00.000000001Z", 1717243200, 1, 0},
      {"2024-06-01T12:00:00.999999999Z", 1717243200, 999999999, 0},
      {"2024-06-01T12:00:00-05:30", 1717243200 + 5 * 3600 + 1800, 0,
       -(5 * 3600 + 1800)},
      {"2024-02-29T23:59:59+23:59", 1709251199 - (23 * 3600 + 59 * 60), 0,
       23 * 3600 + 59 * 60},
      {"1969-12-31T23:59:59.25Z", -1, 250000000, 0},
      {"0000-01-01T00:00:00Z", -62167219200, 0, 0},
      {"9999-12-31T23:59:59.999999999Z", 253402300799, 999999999, 0},
      {"2000-02-29T00:00:00Z", 951782400, 0, 0},
  };
  // Each case is checked both ways: the record writes to the text, and the text parses back to the
  // same record.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Timestamp time{c.seconds, c.nanos, c.offset};
    EXPECT_EQ(Written(time), c.text);
    EXPECT_EQ(ParseRfc3339(c.text), time);
  }
}

TEST(TimestampTest, NormalisesWhatItWrites) {
  struct Case {
    const char* read;
    const char* written;
  };
  // Each text parses but is not canonical; writing the parsed time gives the normal form on the
  // right.
  const Case cases[] = {
      {"2024-06-01T12:00:00+00:00", "2024-06-01T12:00:00Z"},
      {"2024-06-01T12:00:00-00:00", "2024-06-01T12:00:00Z"},
      {"2024-06-01T12:00:00.500000000Z", "2024-06-01T12:00:00.5Z"},
      {"2024-06-01T12:00:00.0Z", "2024-06-01T12:00:00Z"},
      // Digits past the ninth are cut off, not rounded.
      {"2024-06-01T12:00:00.1234567899999Z", "2024-06-01T12:00:00.123456789Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    const std::optional<Timestamp> time = ParseRfc3339(c.read);
    ASSERT_TRUE(time);
    EXPECT_EQ(Written(*time), c.written);
  }
}

TEST(TimestampTest, RoundTripsAcrossTheWholeRange) {
  // Steps of a prime number of seconds visit every time of day, month and
  // kind of year; the offsets cover both signs and a zero one.
  const int32_t offsets[] = {0, 3600, -18000, 19800, -(23 * 3600 + 59 * 60)};
  const int64_t first = -62135596800 + 86400;  // inside year 1 in every offset
  // A day short of the last writable second, so that even a +23:59 offset keeps the local year at
  // 9999.
  const int64_t last = 253402300799 - 86400;
  int checked = 0;
  for (int64_t seconds = first; seconds < last; seconds += 9999991) {
    // Nanos follow the low 16 bits of the seconds. The product stays below one billion (at most
    // 65535 * 15259 = 999,998,565), so every record is a valid one.
    const Timestamp time{seconds,
                         static_cast<int32_t>((seconds & 0xFFFF) * 15259),
                         offsets[checked % 5]};
    const std::optional<std::string> text = WriteText(time);
    ASSERT_TRUE(text) << seconds;
    ASSERT_EQ(ParseRfc3339(*text), time) << *text;
    ++checked;
  }
}

TEST(TimestampTest, RoundTripsEveryDayAroundLeapYearRules) {
  // Years 0 (leap, at the start of the range), 100 and 1900 (not
  // leap), 2000 (leap) and the last years of the range, day by day.
  const int64_t firstDays[] = {-719528, -683003, -25567, 10957,
                               2932897 - 366 * 4};
  for (int64_t firstDay : firstDays) {
    // 366 * 4 days covers at least four whole years from each start, so each one passes a leap day
    // or a skipped one.
    for (int64_t day = firstDay; day < firstDay + 366 * 4; ++day) {
      const Timestamp time{day * 86400 + 43200, 0, 0};
      const std::optional<std::string> text = WriteText(time);
      ASSERT_TRUE(text) << day;
      ASSERT_EQ(ParseRfc3339(*text), time) << *text;
      // DateForm must agree with the date part, the first ten characters, of the written text.
      ASSERT_EQ(DateForm(time), text->substr(0, 10));
    }
  }
}

TEST(TimestampTest, AgreesWithTheCLibraryOnUtcDates) {
  // A step of a week plus 3661 seconds moves the time of day by an hour, a minute and a second
  // each time, so hours, minutes and seconds all vary.
  for (int64_t seconds = -2208988800; seconds < 4102444800;
       seconds += 86400 * 7 + 3661) {
    const time_t t = seconds;
    struct tm utc;
    ASSERT_NE(gmtime_r(&t, &utc), nullptr);
    char expected[32];
    // strftime writes the same shape as WriteRfc3339 for a zero offset, so the texts can be
    // compared whole.
    strftime(expected, sizeof expected, "%Y-%m-%dT%H:%M:%SZ", &utc);
    EXPECT_EQ(Written(Timestamp{seconds, 0, 0}), expected);
  }
}

TEST(TimestampTest, RefusesToWriteYearsBeyondFourDigits) {
  struct Case {
    const char* name;
    Timestamp time;
  };
  // The two "own offset" cases are writable in UTC, but the offset moves the local year out of
  // range. The int64 cases fail because adding the offset overflows.
  const Case cases[] = {
      {"year -1", {-62167219200 - 1, 0, 0}},
      {"year 10000", {253402300800, 0, 0}},
      {"year 10000 only in its own offset", {253402300799, 0, 3600}},
      {"year -1 only in its own offset", {-62167219200, 0, -60}},
      {"int64 maximum", {INT64_MAX, 0, 3600}},
      {"int64 minimum", {INT64_MIN, 0, -3600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WriteText(c.time), std::nullopt);
  }
}

TEST(TimestampTest, OffsetSecondsAreDropped) {
  // The offset is written in whole minutes, truncated towards zero, while the clock time still
  // uses the full offset. So -1830 seconds gives -00:30 and a local time of 23:29:30.
  EXPECT_EQ(Written(Timestamp{0, 0, 3600 + 45}), "1970-01-01T01:00:45+01:00");
  EXPECT_EQ(Written(Timestamp{0, 0, -(1800 + 30)}),
            "1969-12-31T23:29:30-00:30");
}

TEST(TimestampTest, RejectsTextsOutsideTheForm) {
  const char* cases[] = {
      "",
      "2024-06-01",
      "2024-06-01T12:00:00",        // no offset
      "2024-02-30T12:00:00Z",       // February 30
      "2023-02-29T12:00:00Z",       // not a leap year
      "1900-02-29T12:00:00Z",       // century, not a leap year
      "2024-13-01T12:00:00Z",       // month 13
      "2024-00-01T12:00:00Z",       // month 0
      "2024-04-31T12:00:00Z",       // April 31
      "2024-06-00T12:00:00Z",       // day 0
      "2024-06-01T24:00:00Z",       // hour 24
      "2024-06-01T12:60:00Z",       // minute 60
      "2024-06-01T12:00:60Z",       // second 60
      "2024-06-01T12:00:00+24:00",  // offset hour 24
      "2024-06-01T12:00:00+01:60",  // offset minute 60
      "2024-06-01T12:00:00+0100",
      "2024-06-01T12:00:00+01",
      "2024-06-01T12:00:00.Z",  // fraction without digits
      "2024-06-01T12:00:00,5Z",
      "2024-06-01t12:00:00Z",
      "2024-06-01T12:00:00z",
      "2024-06-01 12:00:00Z",
      "2024-6-01T12:00:00Z",
      "+2024-06-01T12:00:00Z",
      "2024-06-01T12:00:00ZZ",
      "2024-06-01T12:00:00Z ",
      " 2024-06-01T12:00:00Z",
      "2024-06-01T12:00:00+01:00:00",
      "2024-06-01T1a:00:00Z",
  };
  // Each text must give no value at all, not merely a false canonical flag.
  for (const char* text : cases) {
    EXPECT_FALSE(ParseRfc3339(text)) << text;
  }
}

// The parser's canonical flag must say exactly whether writing the parsed
// time gives back the text it read.
TEST(TimestampTest, CanonicalMeansWritingGivesTheTextBack) {
  const char* cases[] = {
      "2024-06-01T12:00:00Z",
      "2024-06-01T12:00:00.5Z",
      "2024-06-01T12:00:00.123456789-05:30",
      "2024-06-01T12:00:00.000000001+14:00",
      "0000-01-01T00:00:00Z",
      "9999-12-31T23:59:59.999999999+23:59",
      "2024-06-01T12:00:00+00:00",
      "2024-06-01T12:00:00-00:00",
      "2024-06-01T12:00:00.50Z",
      "2024-06-01T12:00:00.0Z",
      "2024-06-01T12:00:00.000000000Z",
      "2024-06-01T12:00:00.1234567891Z",
      "2024-06-01T12:00:00.1234567890Z",
      "2024-06-01T12:00:00.0000000001Z",
      "2024-06-01T12:00:00.10+01:00",
      "2024-06-01T12:00:00-00:01",
  };
  // The expectation comes from the writer's own output, not a fixed list, so the flag is checked
  // against exactly what WriteRfc3339 produces.
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    bool canonical = false;
    const std::optional<Timestamp> time = ParseRfc3339(text, &canonical);
    ASSERT_TRUE(time);
    EXPECT_EQ(canonical, Written(*time) == text);
  }
}

TEST(TimestampTest, EpochDayRoundsTowardsEarlierDays) {
  struct Case {
    int64_t seconds;
    int64_t day;
  };
  // Negative seconds that are not a whole day round down. INT64_MIN leaves a negative remainder,
  // so one is subtracted from the truncated quotient.
  const Case cases[] = {
      {0, 0},
      {86399, 0},
      {86400, 1},
      {-1, -1},
      {-86400, -1},
      {-86401, -2},
      {INT64_MAX, INT64_MAX / 86400},
      {INT64_MIN, INT64_MIN / 86400 - 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EpochDay(c.seconds), c.day) << c.seconds;
  }
}

TEST(TimestampTest, DateFormUsesTheStoredOffset) {
  // 23:30 UTC on 9 March is already 10 March two hours east.
  const int64_t seconds = 1710027000;
  EXPECT_EQ(DateForm(Timestamp{seconds, 0, 0}), "2024-03-09");
  EXPECT_EQ(DateForm(Timestamp{seconds, 0, 7200}), "2024-03-10");
  // One hour later is 00:30 UTC on 10 March, but two hours west it is still 22:30 on 9 March.
  EXPECT_EQ(DateForm(Timestamp{seconds + 3600, 0, -7200}), "2024-03-09");
}

TEST(TimestampTest, ElapsedNanosSaturates) {
  const Timestamp start{100, 250, 0};
  // 101.000000000 - 100.000000250 gives 999,999,750; the offset of `to` plays no part.
  EXPECT_EQ(ElapsedNanos(start, Timestamp{101, 0, 3600}), 999999750);
  EXPECT_EQ(ElapsedNanos(Timestamp{101, 0, 0}, start), -999999750);
  EXPECT_EQ(ElapsedNanos(start, start), 0);
  // Year one to year 9999 is far more than the roughly 292 years an int64 of nanoseconds holds, so
  // the result clamps.
  EXPECT_EQ(ElapsedNanos(Timestamp{}, Timestamp{253402300799, 0, 0}),
            INT64_MAX);
  EXPECT_EQ(ElapsedNanos(Timestamp{253402300799, 0, 0}, Timestamp{}),
            INT64_MIN);
  // Even the int64 extremes, whose difference in nanoseconds needs about 128 bits, clamp without
  // wrapping.
  EXPECT_EQ(ElapsedNanos(Timestamp{INT64_MIN, 0, 0},
                         Timestamp{INT64_MAX, 999999999, 0}),
            INT64_MAX);
}

TEST(TimestampTest, MoreThanADayToTheNanosecond) {
  constexpr int64_t kDay = kSecondsPerDay;
  // Noon UTC on 2024-03-10, seen from a zone one hour east.
  const Timestamp now{1710072000, 500, 3600};
  struct Case {
    const char* what;
    Timestamp from;
    bool more;
  };
  const Case cases[] = {
      {"exactly a day", {now.seconds - kDay, 500, 0}, false},
      {"a day and a nanosecond", {now.seconds - kDay, 499, 0}, true},
      {"a day less a nanosecond", {now.seconds - kDay, 501, 0}, false},
      {"a day and a nanosecond, another offset",
       {now.seconds - kDay, 499, -18000},
       true},
      {"no time at all", now, false},
      {"in the future", {now.seconds + 10 * kDay, 0, 0}, false},
      // More than 292 years apart: the elapsed time clamps instead of
      // wrapping round.
      {"zero time", Timestamp{}, true},
      {"the far future", {253402300799, 999999999, 0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MoreThanADay(c.from, now), c.more) << c.what;
  }
}

TEST(TimestampTest, NowCarriesTheLocalOffset) {
  struct timespec before;
  // `before` is read first, so Now's seconds can only be equal or later; five seconds allows for a
  // slow machine.
  clock_gettime(CLOCK_REALTIME, &before);
  const Timestamp now = Now();
  EXPECT_GE(now.seconds, before.tv_sec);
  EXPECT_LE(now.seconds, before.tv_sec + 5);
  EXPECT_GE(now.nanos, 0);
  EXPECT_LT(now.nanos, 1000000000);
  const time_t t = now.seconds;
  struct tm local;
  ASSERT_NE(localtime_r(&t, &local), nullptr);
  // The offset must be the one localtime_r reports for that same second.
  EXPECT_EQ(now.offset, local.tm_gmtoff);
}

}  // namespace
}  // namespace vesk
