#include "completion.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "flags.h"
#include "unicode_tables.h"
#include "utf8.h"

namespace vesk {

namespace {

// A task name as one safe line of a terminal (see CompletionCandidates),
// appended to `shown`.
void AppendShownName(std::string& shown, std::string_view name) {
  size_t pos = 0;
  while (pos < name.size()) {
    // Printable ASCII, most of any name, is taken a run at a time.
    size_t run = pos;
    while (run < name.size() && name[run] >= 0x20 && name[run] < 0x7f) ++run;
    shown.append(name, pos, run - pos);
    pos = run;
    if (pos == name.size()) break;
    const size_t start = pos;
    std::optional<char32_t> c = DecodeUtf8(name, &pos);
    if (pos == start) pos = start + 1;  // never stand still
    std::string_view piece = name.substr(start, pos - start);
    if (c && unicode::IsPrint(*c)) {
      shown += piece;
      continue;
    }
    // Quote writes the piece as it would stand between double quotes.
    std::string quoted = Quote(piece);
    shown.append(quoted, 1, quoted.size() - 2);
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
  return static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, n).ptr -
                             digits);
}

}  // namespace

std::string CompletionCandidates(const model::TaskList& tasks,
                                 CompletionShell shell,
                                 std::string_view prefix) {
  // One candidate per number, in the order the numbers first appear: the
  // tasks of a candidate are chained from its first through `nextSame`.
  constexpr size_t kNone = static_cast<size_t>(-1);
  const auto& all = tasks.tasks;
  std::vector<size_t> firsts;
  std::vector<size_t> nextSame(all.size(), kNone);
  std::unordered_map<int64_t, size_t> lastOf;  // number -> its last task
  lastOf.reserve(all.size());
  size_t width = 0;
  size_t bytes = 0;
  std::string number;
  for (size_t i = 0; i < all.size(); ++i) {
    if (!prefix.empty()) {
      number.clear();
      AppendNumber(number, all[i].ID);
      if (!number.starts_with(prefix)) continue;
    }
    auto [at, added] = lastOf.try_emplace(all[i].ID, i);
    if (added) {
      firsts.push_back(i);
      width = std::max(width, NumberWidth(all[i].ID));
    } else {
      nextSame[at->second] = i;
      at->second = i;
    }
    bytes += all[i].Name.size() + 8;
  }

  std::string out;
  if (shell == CompletionShell::kBash && firsts.size() == 1) {
    AppendNumber(out, all[firsts[0]].ID);
    out += '\n';
    return out;
  }
  out.reserve(bytes + firsts.size() * (width + 6));
  for (size_t first : firsts) {
    const size_t start = out.size();
    AppendNumber(out, all[first].ID);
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
    for (size_t i = first; i != kNone; i = nextSame[i]) {
      if (i != first) out += " | ";
      const size_t nameStart = out.size();
      AppendShownName(out, all[i].Name);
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
