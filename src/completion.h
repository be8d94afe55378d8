// The task candidates the shell completion scripts offer after -c, -r and -u,
// made by vesk-complete from the task file alone: no archiving, no daemon.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "model/task.h"

namespace vesk {

// The shells vesk-complete writes for.
enum class CompletionShell { kBash, kZsh, kFish };

// How much fish is given. It converts, copies, measures and sorts every
// candidate and every character of its description before its pager shows
// the few that fit on the screen, cut to the terminal's width, so a long
// list costs it far more than it can show: its descriptions are cut to the
// width of the table's Task Name column, and a list longer than anyone
// reads through is given as bare numbers until the token narrows it.
inline constexpr size_t kFishDescriptionColumns = 50;
inline constexpr size_t kFishDescribedCandidates = 1000;

// The candidates for the tasks whose numbers start with `prefix`, one a line,
// in the given shell's form. Several tasks with one number make one
// candidate, described by their names joined with " | ". Each name is shown
// as one safe line of a terminal: control characters (C0, DEL, C1), other
// characters that do not print and bytes that are not UTF-8 stand as
// backslash escapes (\n, \x1b, \u2028), so that no name can move the cursor,
// end a candidate's line or reach the shell as anything but text.
//
//   bash  what COMPREPLY gets: the bare number when one candidate is left,
//         else "NUMBER -- NAME" with the numbers padded to one width, so
//         that the prefix bash inserts for several candidates is only ever
//         digits;
//   zsh   "NUMBER:NAME" for _describe, backslashes in the name doubled;
//   fish  "NUMBER<TAB>NAME", cut at kFishDescriptionColumns columns with
//         an ellipsis (never inside an escape); the bare number for each
//         when there are more than kFishDescribedCandidates. When no
//         number starts with `prefix`, every task is a candidate, for fish
//         to match in its own ways.
std::string CompletionCandidates(const model::TaskList& tasks,
                                 CompletionShell shell,
                                 std::string_view prefix);

}  // namespace vesk
