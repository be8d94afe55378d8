// Sharing one store between machines through a git repository: ~/.vesk is
// a git work tree that tracks the three store files, and a sync commits the
// local changes, merges the other machines' changes task by task and pushes.
//
// Git runs as a program found through PATH, never through a shell, never
// prompts and runs no hook of the repository. The store lock is held only
// to read, merge, write and commit the store; fetching and pushing run
// without it, so no vesk command waits for the network.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "merge.h"

namespace vesk {

// What a sync changed, as the user is told.
struct SyncOutcome {
  size_t received = 0;  // tasks this machine got from the others
  size_t sent = 0;      // tasks the others get from this machine
  std::vector<Renumbering> renumbered;  // local tasks that got new numbers
  std::vector<Overridden> overridden;   // changes that lost
  // Set when the merge was made here but could not be sent; the next sync
  // sends it.
  std::optional<Error> failure;
};

// "2 tasks received, 1 sent" and then, one line each, the renumbered tasks
// and the changes that lost; "Already up to date." when nothing moved.
std::string DescribeOutcome(const SyncOutcome& outcome);

// Shares ~/.vesk through the git repository `remote` (as "origin" of a
// repository in ~/.vesk), or finishes a set-up that was interrupted. An
// empty remote gets this store as its first commit on the remote's default
// branch (main when it has none); a remote that already holds a store keeps
// its numbers, and this store is merged into it. A failure before the store
// changed leaves no repository behind.
Result<SyncOutcome> InitSync(const std::string& remote);

// Commits local changes, fetches, merges and pushes, retrying a push that
// lost a race a few times; finishes an interrupted set-up first. A failed
// merge leaves the store files as they were.
Result<SyncOutcome> Sync();

// What `vesk-sync status` prints: the remote, whether local changes wait to
// be sent (against the remote as last fetched), and when the last sync
// went through.
Result<std::string> SyncStatus();

}  // namespace vesk
