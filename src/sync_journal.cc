/*
 * Keeps what vesk-sync must still tell the user in two small text files, each opened by a header
 * line naming its form. A journal line is written as its state letter, kind letter, count, time
 * and commit (a hyphen for none), each followed by a space, then the escaped text. ReadJournal
 * parses lines back and skips any that do not parse, so a damaged line costs only itself.
 * LinesToShow gives the positions a run prints, and MarkShown takes those positions back to mark
 * or remove the lines. The failure file holds a count line, a time line, then the reason verbatim.
 */
#include "sync_journal.h"

#include <charconv>

#include "files.h"

namespace vesk {

namespace {

// The first line of each file, naming what it holds and its form.
constexpr std::string_view kJournalHeader = "vesk-sync journal 1\n";
constexpr std::string_view kFailureHeader = "vesk-sync failure 1\n";

// A report line may hold anything a task name holds; in the file it takes
// one line, with backslashes, line ends and carriage returns escaped.
std::string Escape(std::string_view text) {
  // For "a", line end, "b" this gives a, backslash, n, b, which Unescape turns back, so texts with
  // line ends and backslashes survive a round trip.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A backslash at the very end, or before any character but n, r or a backslash, makes the whole
// text unreadable, and ParseLine then drops the line.
std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

// Splits off the text up to the next space (or the end).
std::string_view NextField(std::string_view& rest) {
  // With no space left, the whole rest is the field and rest becomes empty, so missing trailing
  // fields read as empty views, which ParseLine rejects; "n r 1" gives "n" and leaves "r 1".
  size_t space = rest.find(' ');
  std::string_view field = rest.substr(0, space);
  rest.remove_prefix(space == std::string_view::npos ? rest.size() : space + 1);
  return field;
}

// from_chars fails on empty text and on numbers out of range, the end check rejects trailing
// characters such as "1x", and the sign check rejects "-1", which from_chars accepts for a signed
// type.
std::optional<int64_t> ParseCount(std::string_view text) {
  int64_t value = 0;
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) {
    return std::nullopt;
  }
  return value;
}

std::optional<JournalLine> ParseLine(std::string_view rest) {
  // Fields come in the order WriteJournal writes them; the text is all that follows the fifth
  // space, so it may hold spaces itself.
  std::string_view state = NextField(rest);
  std::string_view kind = NextField(rest);
  std::optional<int64_t> count = ParseCount(NextField(rest));
  std::string_view time = NextField(rest);
  std::string_view commit = NextField(rest);
  std::optional<std::string> text = Unescape(rest);
  // These checks run before state[0] and kind[0] are read, so an empty field is never indexed.
  if (state.size() != 1 || kind.size() != 1 || !count || time.empty() ||
      commit.empty() || !text) {
    return std::nullopt;
  }
  JournalLine line;
  switch (state[0]) {
    case 'n':
      line.state = JournalLine::State::kNew;
      break;
    case 't':
      line.state = JournalLine::State::kTold;
      break;
    default:
      return std::nullopt;
  }
  switch (kind[0]) {
    case 'r':
      line.kind = JournalLine::Kind::kRenumbering;
      break;
    case 'o':
      line.kind = JournalLine::Kind::kOverride;
      break;
    case 'i':
      line.kind = JournalLine::Kind::kNote;
      break;
    default:
      return std::nullopt;
  }
  line.count = *count;
  line.time = std::string(time);
  // A hyphen is how WriteJournal writes an empty commit.
  line.commit = commit == "-" ? "" : std::string(commit);
  line.text = std::move(*text);
  return line;
}

// The file's lines after the header `header`; nothing when it is missing,
// does not read or has another header.
std::optional<std::string> ReadBody(const std::string& path,
                                    std::string_view header) {
  if (platform::IsMissing(path)) return std::nullopt;
  auto bytes = platform::ReadWholeFile(path);
  // A file that cannot be read is treated like a missing one, so ReadJournal gives an empty
  // journal rather than an error.
  if (!bytes || !bytes->View().starts_with(header)) return std::nullopt;
  return std::string(bytes->View().substr(header.size()));
}

std::string Plural(int64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace

SyncJournal ReadJournal(const std::string& path) {
  SyncJournal journal;
  std::optional<std::string> body = ReadBody(path, kJournalHeader);
  if (!body) return journal;
  std::string_view rest = *body;
  constexpr std::string_view kDropped = "dropped ";
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view text = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // A "dropped N" line cannot be taken for a report line, whose state field is one character; if
    // several appear the last wins, and an unreadable count reads as 0.
    if (text.starts_with(kDropped)) {
      journal.dropped = ParseCount(text.substr(kDropped.size())).value_or(0);
    } else if (std::optional<JournalLine> line = ParseLine(text)) {
      journal.lines.push_back(std::move(*line));
    }
  }
  return journal;
}

Status WriteJournal(const std::string& path, const SyncJournal& journal) {
  std::string text(kJournalHeader);
  text += "dropped " + std::to_string(journal.dropped) + "\n";
  for (const JournalLine& line : journal.lines) {
    // The enum values are the letters ParseLine expects, so the cast writes 'n', 't', 'r', 'o' or
    // 'i'.
    text += static_cast<char>(line.state);
    text += ' ';
    text += static_cast<char>(line.kind);
    text += ' ' + std::to_string(line.count) + ' ' + line.time + ' ' +
            (line.commit.empty() ? "-" : line.commit) + ' ' +
            Escape(line.text) + '\n';
  }
  return platform::ReplaceFile(path, text);
}

std::vector<size_t> LinesToShow(const SyncJournal& journal, bool onTerminal) {
  std::vector<size_t> shown;
  for (size_t i = 0; i < journal.lines.size(); ++i) {
    if (onTerminal || journal.lines[i].state == JournalLine::State::kNew) {
      shown.push_back(i);
    }
  }
  return shown;
}

void MarkShown(SyncJournal& journal, const std::vector<size_t>& shown,
               bool onTerminal) {
  std::vector<bool> marked(journal.lines.size(), false);
  for (size_t i : shown) {
    // Positions past the end are ignored rather than indexed.
    if (i < marked.size()) marked[i] = true;
  }
  // Seen lines go; told ones stay, up to the bound.
  std::vector<JournalLine> kept;
  size_t told = 0;
  for (size_t i = 0; i < journal.lines.size(); ++i) {
    // On a terminal a printed line is seen and not kept; elsewhere it is kept and made told.
    if (marked[i] && onTerminal) continue;
    JournalLine& line = kept.emplace_back(std::move(journal.lines[i]));
    if (marked[i]) line.state = JournalLine::State::kTold;
    if (line.state == JournalLine::State::kTold) ++told;
  }
  journal.lines.clear();
  for (JournalLine& line : kept) {
    // Walking oldest first, told lines are dropped while more than kKeptToldLines remain, so the
    // newest survive: 206 told lines lose the 6 oldest and add 6 to dropped. New lines are never
    // dropped here.
    if (line.state == JournalLine::State::kTold && told > kKeptToldLines) {
      --told;
      ++journal.dropped;
      continue;
    }
    journal.lines.push_back(std::move(line));
  }
  // On a terminal the dropped count is cleared along with the seen lines.
  if (onTerminal) journal.dropped = 0;
}

std::string SummarizeForNotification(const std::vector<JournalLine>& lines) {
  int64_t renumbered = 0, overridden = 0;
  const JournalLine* only = nullptr;
  size_t reported = 0;
  for (const JournalLine& line : lines) {
    // Notes add to no total; only and reported track the last counted line and how many there
    // were.
    if (line.kind == JournalLine::Kind::kNote) continue;
    (line.kind == JournalLine::Kind::kRenumbering ? renumbered : overridden) +=
        line.count;
    only = &line;
    ++reported;
  }
  if (reported == 0) return "";
  // One line standing for one task is shown as written; one line of count 12, or two lines of
  // count 1, give totals instead.
  if (reported == 1 && only->count == 1) return only->text;
  std::string text;
  if (renumbered > 0) {
    text = Plural(renumbered, "task got a new number", "tasks got new numbers");
  }
  if (overridden > 0) {
    if (!text.empty()) text += " and ";
    text +=
        Plural(overridden, "change was overridden", "changes were overridden");
  }
  return text + ": see vesk-sync status";
}

std::string TimeToTheSecond(std::string_view rfc3339) {
  // YYYY-MM-DDTHH:MM:SS, then the fraction and offset.
  if (rfc3339.size() < 19 || rfc3339[10] != 'T') return std::string(rfc3339);
  return std::string(rfc3339.substr(0, 10)) + " " +
         std::string(rfc3339.substr(11, 8));
}

std::optional<FailureRecord> ReadFailure(const std::string& path) {
  std::optional<std::string> body = ReadBody(path, kFailureHeader);
  if (!body) return std::nullopt;
  std::string_view rest = *body;
  auto takeLine =
      [&rest](std::string_view prefix) -> std::optional<std::string> {
    size_t end = rest.find('\n');
    if (end == std::string_view::npos || !rest.starts_with(prefix)) {
      return std::nullopt;
    }
    std::string value(rest.substr(prefix.size(), end - prefix.size()));
    rest.remove_prefix(end + 1);
    return value;
  };
  std::optional<std::string> count = takeLine("count ");
  std::optional<std::string> time = takeLine("time ");
  if (!count || !time) return std::nullopt;
  std::optional<int64_t> n = ParseCount(*count);
  if (!n) return std::nullopt;
  // Whatever follows the time line is the reason, line ends included, and it may be empty.
  return FailureRecord{*n, *time, std::string(rest)};
}

Result<FailureRecord> RecordFailure(const std::string& path,
                                    const std::string& time,
                                    const std::string& reason) {
  auto firstLine = [](std::string_view text) {
    return text.substr(0, text.find('\n'));
  };
  FailureRecord record{1, time, reason};
  // Only first lines are compared, so reasons starting "git fetch: exit status 128" with differing
  // details count 1, 2, 3; another first line, or no readable record, starts again at 1.
  if (std::optional<FailureRecord> last = ReadFailure(path);
      last && firstLine(last->reason) == firstLine(reason)) {
    record.count = last->count + 1;
  }
  // The reason is written with no line end added, so ReadFailure gives it back exactly.
  TRY(platform::ReplaceFile(path, std::string(kFailureHeader) + "count " +
                                      std::to_string(record.count) + "\ntime " +
                                      time + "\n" + reason));
  return record;
}

}  // namespace vesk
