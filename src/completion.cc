#include "completion.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "flags.h"
#include "unicode_tables.h"
#include "utf8.h"

namespace vesk {

std::string ShownName(std::string_view name) {
  std::string shown;
  shown.reserve(name.size());
  size_t pos = 0;
  while (pos < name.size()) {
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
  return shown;
}

std::string CompletionCandidates(const model::TaskList& tasks,
                                 CompletionShell shell,
                                 std::string_view prefix) {
  // One candidate per number, in the order the numbers first appear.
  struct Candidate {
    std::string number;
    std::string description;
  };
  std::vector<Candidate> candidates;
  std::unordered_map<int64_t, size_t> byNumber;
  size_t width = 0;
  for (const model::Task& task : tasks.tasks) {
    std::string number = std::to_string(task.ID);
    if (!number.starts_with(prefix)) continue;
    auto [at, added] = byNumber.try_emplace(task.ID, candidates.size());
    std::string name = ShownName(task.Name);
    if (added) {
      width = std::max(width, number.size());
      candidates.push_back({std::move(number), std::move(name)});
    } else {
      candidates[at->second].description += " | " + name;
    }
  }

  std::string out;
  if (shell == CompletionShell::kBash && candidates.size() == 1) {
    return candidates[0].number + "\n";
  }
  for (const Candidate& candidate : candidates) {
    switch (shell) {
      case CompletionShell::kBash:
        out += candidate.number;
        out.append(width - candidate.number.size(), ' ');
        out += " -- ";
        out += candidate.description;
        break;
      case CompletionShell::kZsh:
        out += candidate.number;
        out += ':';
        for (char c : candidate.description) {
          if (c == '\\') out += '\\';
          out += c;
        }
        break;
      case CompletionShell::kFish:
        out += candidate.number;
        out += '\t';
        out += candidate.description;
        break;
    }
    out += '\n';
  }
  return out;
}

}  // namespace vesk
