// Sharing one store between machines through a git repository: ~/.vesk is
// a git work tree that tracks the three store files, and a sync commits the
// local changes, merges the other machines' changes task by task and pushes.
// A store shared encrypted is committed as the files of sealed/store.h
// instead, made from the store files and read back into them, so that the
// repositories hold only ciphertext; the merge is the same.
//
// Git runs as a program found through PATH, never through a shell, in a
// session of its own, never prompts, and runs no hook, filter or signing
// program, neither of this repository nor, for a remote reached by a path,
// of the remote's. Every step that talks to the remote is given up when the
// remote sends nothing for a while. One sync runs at a time on a machine.
// The store lock is held only to read, merge, write and commit the store;
// fetching and pushing run without it, so no vesk command waits for the
// network.
//
// What a merge tells the user is kept in the git directory before anything
// is sent (see sync_journal.h), so that a run cut off later loses none of
// it.
#pragma once

#include <string>

#include "error.h"

namespace vesk {

// How a run of vesk-sync reaches its user.
struct SyncOptions {
  // Whether standard output is a terminal: what the run prints is then
  // seen. Otherwise (the timer's runs) only the system's journal may keep
  // it, and what needs the user is shown as a desktop notification too.
  bool onTerminal = false;
  // A descriptor that becomes readable when the user asks the run to stop;
  // -1 for none. The step that talks to the remote then ends at once.
  int stopFd = -1;
};

// `vesk-sync`: prints first what earlier runs could not show, then commits
// local changes, fetches, merges and pushes, retrying a push that lost a
// race a few times, and prints "2 tasks received, 1 sent" and the lines of
// the merge; finishes an interrupted set-up first. A failed merge leaves
// the store files as they were; a failure after the merge is printed after
// what the merge did, and the next sync sends the merge.
Status Sync(const SyncOptions& options);

// `vesk-sync init [--encrypt] REMOTE`: shares ~/.vesk through the git
// repository `remote` (as "origin" of a repository in ~/.vesk), or finishes
// a set-up that was interrupted. An empty remote gets this store as its
// first commit on the remote's default branch (main when it has none),
// encrypted with `encrypt` (see sync_sealed.h for the key); a remote that
// already holds a store keeps its numbers and its form, plain or
// encrypted, and this store is merged into it. A failure before the store
// changed leaves no repository behind.
Status InitSync(const std::string& remote, bool encrypt,
                const SyncOptions& options);

// `vesk-sync status`: the remote, whether local changes wait to be sent
// (against the remote as last fetched), when the last sync went through,
// the failures since, and the report lines not seen yet, which it then
// counts as seen.
Status SyncStatus(const SyncOptions& options);

}  // namespace vesk
