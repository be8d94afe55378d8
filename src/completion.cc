#include "completion.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "display_width.h"
#include "flags.h"
#include "unicode_tables.h"
#include "utf8.h"

namespace vesk {

namespace {

// A candidate's description, appended to `out`, cut at `limit` columns: a
// description that would be wider ends in an ellipsis at a character
// boundary, never inside the escape of a character, so that it stays
// within the limit.
class Description {
 public:
  static constexpr size_t kNoLimit = static_cast<size_t>(-1);
  static constexpr std::string_view kEllipsis = "\u2026";

  Description(std::string& out, size_t limit)
      : out_(out),
        limit_(limit),
        ellipsisWidth_(
            limit == kNoLimit ? 0 : DisplayWidth(kEllipsis, EastAsianMode())),
        roomEnd_(out.size()) {}

  // Whether the description was cut; nothing more is added then.
  bool WasCut() const { return cut_; }

  // Printable ASCII, one column a byte, which may be cut anywhere.
  void Plain(std::string_view text) {
    if (cut_) return;
    if (text.size() > limit_ - width_) {
      // What still leaves room for the ellipsis goes before it.
      if (width_ + ellipsisWidth_ < limit_) {
        out_ += text.substr(0, limit_ - ellipsisWidth_ - width_);
        roomEnd_ = out_.size();
      }
      return Cut();
    }
    out_ += text;
    width_ += text.size();
    if (width_ + ellipsisWidth_ <= limit_) {
      roomEnd_ = out_.size();
    } else if (width_ - text.size() + ellipsisWidth_ < limit_) {
      roomEnd_ = out_.size() - (width_ + ellipsisWidth_ - limit_);
    }
  }

  // The columns a printable character takes; only a description with a
  // limit needs them measured.
  size_t Width(std::string_view character) const {
    return limit_ == kNoLimit ? 0 : DisplayWidth(character, EastAsianMode());
  }

  // A piece shown whole or not at all (a character, or its escape),
  // `width` columns wide.
  void Whole(std::string_view piece, size_t width) {
    if (cut_) return;
    if (width > limit_ - width_) return Cut();
    out_ += piece;
    width_ += width;
    if (width_ + ellipsisWidth_ <= limit_) roomEnd_ = out_.size();
  }

 private:
  // Goes back to the last point that leaves room for the ellipsis, and
  // ends with it.
  void Cut() {
    out_.resize(roomEnd_);
    out_ += kEllipsis;
    cut_ = true;
  }

  std::string& out_;
  const size_t limit_;
  const size_t ellipsisWidth_;
  size_t width_ = 0;
  // Where the description ended when last it left room for the ellipsis.
  size_t roomEnd_;
  bool cut_ = false;
};

// A task name as one safe line of a terminal (see CompletionCandidates),
// added to `shown`.
void AppendShownName(Description& shown, std::string_view name) {
  size_t pos = 0;
  while (pos < name.size() && !shown.WasCut()) {
    // Printable ASCII, most of any name, is taken a run at a time.
    size_t run = pos;
    while (run < name.size() && name[run] >= 0x20 && name[run] < 0x7f) ++run;
    shown.Plain(name.substr(pos, run - pos));
    pos = run;
    if (pos == name.size()) break;
    const size_t start = pos;
    std::optional<char32_t> c = DecodeUtf8(name, &pos);
    if (pos == start) pos = start + 1;  // never stand still
    std::string_view piece = name.substr(start, pos - start);
    if (c && unicode::IsPrint(*c)) {
      shown.Whole(piece, shown.Width(piece));
      continue;
    }
    const std::string escape = ShowUnprintable(piece);
    shown.Whole(escape, escape.size());
  }
}

// The decimal digits of `n`, appended.
void AppendNumber(std::string& out, int64_t n) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, static_cast<size_t>(end - digits));
}

size_t NumberWidth(int64_t n) {
  char digits[24];
  return static_cast<size_t>(
      std::to_chars(digits, digits + sizeof digits, n).ptr - digits);
}

}  // namespace

std::string CompletionCandidates(const model::TaskList& tasks,
                                 CompletionShell shell,
                                 std::string_view prefix) {
  // One candidate per number, in the order the numbers first appear: the
  // tasks of a candidate are chained from its first through `nextSame`.
  // Numbers are issued in increasing order and a list in that order, the
  // usual one, holds each once: then every task is a candidate of its own,
  // found without a map.
  constexpr size_t kNone = static_cast<size_t>(-1);
  const auto& all = tasks.tasks;
  const bool increasing =
      std::adjacent_find(all.begin(), all.end(),
                         [](const model::Task& a, const model::Task& b) {
                           return a.ID >= b.ID;
                         }) == all.end();
  std::vector<size_t> firsts;
  std::vector<size_t> nextSame(increasing ? 0 : all.size(), kNone);
  std::unordered_map<int64_t, size_t> lastOf;  // number -> its last task
  if (!increasing) lastOf.reserve(all.size());
  size_t width = 0;
  size_t bytes = 0;
  std::string number;
  for (size_t i = 0; i < all.size(); ++i) {
    if (!prefix.empty()) {
      number.clear();
      AppendNumber(number, all[i].ID);
      if (!number.starts_with(prefix)) continue;
    }
    bytes += all[i].Name.size() + 8;
    if (!increasing) {
      auto [at, added] = lastOf.try_emplace(all[i].ID, i);
      if (!added) {
        nextSame[at->second] = i;
        at->second = i;
        continue;
      }
    }
    firsts.push_back(i);
    width = std::max(width, NumberWidth(all[i].ID));
  }
  const auto next = [&](size_t i) { return increasing ? kNone : nextSame[i]; };

  // fish matches a token in more ways than by its start (within a number,
  // for one): when no number starts with it, fish is given them all.
  if (shell == CompletionShell::kFish && firsts.empty() && !prefix.empty()) {
    return CompletionCandidates(tasks, shell, {});
  }

  std::string out;
  if (shell == CompletionShell::kBash && firsts.size() == 1) {
    AppendNumber(out, all[firsts[0]].ID);
    out += '\n';
    return out;
  }
  const bool described = shell != CompletionShell::kFish ||
                         firsts.size() <= kFishDescribedCandidates;
  out.reserve((described ? bytes : 0) + firsts.size() * (width + 6));
  for (size_t first : firsts) {
    const size_t start = out.size();
    AppendNumber(out, all[first].ID);
    if (!described) {
      out += '\n';
      continue;
    }
    switch (shell) {
      case CompletionShell::kBash:
        out.append(width - (out.size() - start), ' ');
        out += " -- ";
        break;
      case CompletionShell::kZsh:
        out += ':';
        break;
      case CompletionShell::kFish:
        out += '\t';
        break;
    }
    Description description(out, shell == CompletionShell::kFish
                                     ? kFishDescriptionColumns
                                     : Description::kNoLimit);
    for (size_t i = first; i != kNone && !description.WasCut(); i = next(i)) {
      if (i != first) description.Plain(" | ");
      const size_t nameStart = out.size();
      AppendShownName(description, all[i].Name);
      // _describe reads a backslash as an escape.
      if (shell == CompletionShell::kZsh &&
          out.find('\\', nameStart) != std::string::npos) {
        std::string doubled;
        for (size_t at = nameStart; at < out.size(); ++at) {
          if (out[at] == '\\') doubled += '\\';
          doubled += out[at];
        }
        out.replace(nameStart, std::string::npos, doubled);
      }
    }
    out += '\n';
  }
  return out;
}

}  // namespace vesk
