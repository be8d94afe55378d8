// What vesk-sync has to tell the user, kept in the repository's git
// directory until it has reached them: the report lines of the merges
// (tasks that got new numbers, changes that lost) and the last failure.
//
// A line is written before the merge it reports is sent, so a run cut off
// after its merge loses none: the next run prints it. A line is new until a
// run prints it; printed by a run without a terminal (the timer's, whose
// output only the system's journal keeps) it is told, and printed on a
// terminal or shown by `vesk-sync status` it is seen, and dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace vesk {

struct JournalLine {
  enum class State : char { kNew = 'n', kTold = 't' };
  enum class Kind : char {
    kRenumbering = 'r',  // a task that got a new number
    kOverride = 'o',     // a change that lost
    kNote = 'i',         // anything else the report says
  };
  State state = State::kNew;
  Kind kind = Kind::kNote;
  int64_t count = 0;  // how many tasks or changes the line stands for
  std::string time;   // when the sync that wrote it started, RFC 3339
  // The commit that records the merge the line reports, until the branch is
  // known to hold it; empty after. A line whose commit never made it into
  // the branch reports a merge that did not happen.
  std::string commit;
  std::string text;  // one line of the report, without its line end

  friend bool operator==(const JournalLine&, const JournalLine&) = default;
};

struct SyncJournal {
  std::vector<JournalLine> lines;  // oldest first
  int64_t dropped = 0;  // told lines dropped to keep the journal small
};

// At most this many told lines are kept; older ones are dropped (and
// counted), since a machine synced only by the timer never sees them.
inline constexpr size_t kKeptToldLines = 200;

// The journal in the file at `path`. A missing file is an empty journal,
// and so is one that does not read: what it held can no longer be shown,
// which must not stop the sync.
SyncJournal ReadJournal(const std::string& path);

// Replaces the file at `path` with `journal`, atomically.
Status WriteJournal(const std::string& path, const SyncJournal& journal);

// Which lines a run prints: the new ones, and on a terminal the told ones
// as well. Gives their positions.
std::vector<size_t> LinesToShow(const SyncJournal& journal, bool onTerminal);

// Marks the lines at `shown` as printed: seen, and dropped, on a terminal;
// told elsewhere, keeping at most kKeptToldLines told lines.
void MarkShown(SyncJournal& journal, const std::vector<size_t>& shown,
               bool onTerminal);

// The text of the one notification that tells of `lines` (the new ones a
// run without a terminal printed): a single line as it stands; several as
// a count that points to `vesk-sync status`. Empty when none of them is a
// renumbering or an override.
std::string SummarizeForNotification(const std::vector<JournalLine>& lines);

// "2026-03-14 10:30:12" for an RFC 3339 time, the local time it was
// written in, to the second; the text itself when it is not one.
std::string TimeToTheSecond(std::string_view rfc3339);

// The last sync that failed, and how many failed in a row with the same
// first line of their reason.
struct FailureRecord {
  int64_t count = 0;
  std::string time;  // RFC 3339, local
  std::string reason;

  friend bool operator==(const FailureRecord&, const FailureRecord&) = default;
};

// The record in the file at `path`; nothing when there is none or it does
// not read.
std::optional<FailureRecord> ReadFailure(const std::string& path);

// Adds a failure at `time` with `reason` to the record at `path` and gives
// the new record: the count goes on when the reason's first line is the
// last one's, and starts at 1 otherwise.
Result<FailureRecord> RecordFailure(const std::string& path,
                                    const std::string& time,
                                    const std::string& reason);

}  // namespace vesk
