// Sharing one store between machines through a git repository: ~/.vesk is
// a git work tree that tracks the three store files, and a sync commits the
// local changes, merges the other machines' changes task by task and pushes.
//
// Git runs as a program found through PATH, never through a shell, and
// never prompts. Every operation holds the store lock for its whole run, so
// no command changes the store meanwhile.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "error.h"
#include "merge.h"

namespace vesk {

// What a sync changed, as the user is told.
struct SyncOutcome {
  size_t received = 0;  // tasks this machine got from the others
  size_t sent = 0;      // tasks the others get from this machine
  std::vector<Renumbering> renumbered;
};

// "2 tasks received, 1 sent; task 'Buy milk' is now number 12", or
// "Already up to date." when nothing moved; with a line end.
std::string DescribeOutcome(const SyncOutcome& outcome);

// Makes ~/.vesk a git repository whose remote "origin" is `remote`. An
// empty remote gets this store as its first commit; a remote that already
// holds a store keeps its numbers, and this store's tasks are merged into it.
// On failure ~/.vesk is left as it was, without a repository.
Result<SyncOutcome> InitSync(const std::string& remote);

// Commits local changes, fetches, merges when both sides moved, and pushes.
// On failure the store files are left as they were before the call.
Result<SyncOutcome> Sync();

}  // namespace vesk
