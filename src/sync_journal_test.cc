/*
 * Checks that the journal and failure files read back as written and that lines which do not parse
 * are skipped, how LinesToShow and MarkShown turn lines told or remove them, the wording of the
 * one notification, and how times are cut to the second. Each test uses its own values or its own
 * temporary directory.
 */
#include "sync_journal.h"

#include <gtest/gtest.h>

#include "support/files.h"

namespace vesk {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;
using Kind = JournalLine::Kind;
using State = JournalLine::State;

// Builds a line in the field order of JournalLine, with a fixed time that carries a fraction and
// an offset.
JournalLine Line(State state, Kind kind, std::string text, int64_t count = 1,
                 std::string commit = "") {
  return {state,
          kind,
          count,
          "2026-03-14T10:30:12.5+01:00",
          std::move(commit),
          std::move(text)};
}

TEST(SyncJournalTest, KeepsEveryLineAsWrittenAndSkipsWhatDoesNotRead) {
  TempDir dir;
  const std::string path = dir.Path() + "/journal";
  EXPECT_EQ(ReadJournal(path).lines.size(), 0u);

  // Task names may hold line ends, backslashes and spaces.
  SyncJournal journal;
  journal.dropped = 7;
  // The texts hold line ends, carriage returns, backslashes, a literal backslash-n, trailing
  // spaces and an empty text, so each escape is exercised both ways.
  journal.lines = {
      Line(State::kNew, Kind::kRenumbering,
           "task 7 'buy\ngift' is now number 9", 1, "0123abcd"),
      Line(State::kTold, Kind::kOverride, "task 3 'a\\nb\r\\': kept  ", 1),
      Line(State::kNew, Kind::kRenumbering, "and 4 more tasks got a new number",
           4),
      Line(State::kNew, Kind::kNote, "", 0),
  };
  ASSERT_TRUE(WriteJournal(path, journal).has_value());
  SyncJournal read = ReadJournal(path);
  EXPECT_EQ(read.lines, journal.lines);
  EXPECT_EQ(read.dropped, 7);

  // A line that does not read is left out; the others stay.
  const std::string bytes = ReadFile(path);
  // Each appended line fails one check: an unknown state letter, a negative count, an unknown
  // escape, and a line that stops before its commit field.
  WriteFile(path, bytes +
                      "x r 1 T - bad state\nn r -1 T - bad count\n"
                      "n r 1 T - bad escape \\q\nn o 1 T\n");
  EXPECT_EQ(ReadJournal(path).lines, journal.lines);
  // A file of another form is an empty journal.
  WriteFile(path, "something else\n" + bytes);
  EXPECT_EQ(ReadJournal(path).lines.size(), 0u);
}

TEST(SyncJournalTest, ARunShowsNewLinesAndOnATerminalToldOnesToo) {
  struct Case {
    bool onTerminal;
    std::vector<size_t> shown;
    std::vector<JournalLine> after;
    int64_t dropped;
  };
  const std::vector<JournalLine> before = {
      Line(State::kTold, Kind::kOverride, "told"),
      Line(State::kNew, Kind::kRenumbering, "new"),
  };
  // Starting from dropped 3: off a terminal only the new line at position 1 is shown, turns told,
  // and dropped stays 3; on a terminal both lines are shown and everything is cleared.
  const Case cases[] = {
      // Printed where only the system's journal keeps it: told, kept.
      {false,
       {1},
       {Line(State::kTold, Kind::kOverride, "told"),
        Line(State::kTold, Kind::kRenumbering, "new")},
       3},
      // Printed on a terminal: seen, gone, and so is the count of dropped
      // lines, which the run printed too.
      {true, {0, 1}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.onTerminal);
    SyncJournal journal{before, 3};
    EXPECT_EQ(LinesToShow(journal, c.onTerminal), c.shown);
    MarkShown(journal, c.shown, c.onTerminal);
    EXPECT_EQ(journal.lines, c.after);
    EXPECT_EQ(journal.dropped, c.dropped);
  }
}

TEST(SyncJournalTest, KeepsOnlyTheNewestToldLines) {
  SyncJournal journal;
  // 205 told lines plus one new: off a terminal only the new one is shown and becomes told, making
  // 206, so the six oldest, texts 0 to 5, are dropped and counted.
  for (size_t i = 0; i < kKeptToldLines + 5; ++i) {
    journal.lines.push_back(
        Line(State::kTold, Kind::kOverride, std::to_string(i)));
  }
  journal.lines.push_back(Line(State::kNew, Kind::kOverride, "new"));
  MarkShown(journal, LinesToShow(journal, false), false);
  ASSERT_EQ(journal.lines.size(), kKeptToldLines);
  EXPECT_EQ(journal.dropped, 6);
  EXPECT_EQ(journal.lines.front().text, "6");
  EXPECT_EQ(journal.lines.back().text, "new");
}

TEST(SyncJournalTest, OneNotificationSummarizesWhatNeedsTheUser) {
  struct Case {
    std::vector<JournalLine> lines;
    std::string text;
  };
  const JournalLine renumbered = Line(State::kNew, Kind::kRenumbering,
                                      "task 7 'buy gift' is now number 9");
  const JournalLine overridden = Line(State::kNew, Kind::kOverride,
                                      "task 3 'pay rent': removed on origin");
  const JournalLine note =
      Line(State::kNew, Kind::kNote, "how to get it back", 0);
  // A note alone gives nothing; a renumbering with a note is one reported line and is shown as
  // written; two overrides, or one line of count 12, give totals.
  const Case cases[] = {
      {{}, ""},
      {{note}, ""},
      {{renumbered, note}, "task 7 'buy gift' is now number 9"},
      {{overridden, overridden},
       "2 changes were overridden: see vesk-sync status"},
      {{Line(State::kNew, Kind::kRenumbering, "and 12 more", 12)},
       "12 tasks got new numbers: see vesk-sync status"},
      {{renumbered, overridden},
       "1 task got a new number and 1 change was overridden: see vesk-sync "
       "status"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SummarizeForNotification(c.lines), c.text);
  }
}

TEST(SyncJournalTest, FailuresInARowAreCountedByTheirFirstLine) {
  TempDir dir;
  const std::string path = dir.Path() + "/failure";
  EXPECT_FALSE(ReadFailure(path).has_value());
  struct Step {
    std::string reason;
    int64_t count;
  };
  // The first three reasons share the first line "git fetch: exit status 128", so the count climbs
  // to 3 whatever follows; the push failure restarts at 1.
  const Step steps[] = {
      {"git fetch: exit status 128\nfatal: one", 1},
      {"git fetch: exit status 128\nfatal: other words", 2},
      {"git fetch: exit status 128", 3},
      {"git push: exit status 1", 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.reason);
    auto record = RecordFailure(path, "2026-03-14T10:30:12+01:00", step.reason);
    ASSERT_TRUE(record.has_value()) << record.error().Message();
    const FailureRecord expected{step.count, "2026-03-14T10:30:12+01:00",
                                 step.reason};
    EXPECT_EQ(*record, expected);
    // Reading the file back checks the written form, not just the returned record.
    EXPECT_EQ(ReadFailure(path), expected);
  }
  // A count that does not parse makes the whole record unreadable.
  WriteFile(path, "vesk-sync failure 1\ncount many\ntime T\nwhy");
  EXPECT_FALSE(ReadFailure(path).has_value());
}

TEST(SyncJournalTest, TimesAreShownToTheSecond) {
  EXPECT_EQ(TimeToTheSecond("2026-03-14T10:30:12.123456789+01:00"),
            "2026-03-14 10:30:12");
  EXPECT_EQ(TimeToTheSecond("2026-03-14T10:30:12Z"), "2026-03-14 10:30:12");
  EXPECT_EQ(TimeToTheSecond("yesterday"), "yesterday");
}

}  // namespace
}  // namespace vesk
