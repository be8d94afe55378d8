// The store's lock: every process that writes the store holds it, so no two
// of them ever write at once.
#pragma once

#include <functional>
#include <string>

#include "error.h"
#include "files.h"

namespace vesk::store {

// Called once when taking the lock has waited long enough (a second) that
// the caller should say what it is waiting for.
using LockWaitNotice = std::function<void()>;

// The notice of vesk and vesk-sync: "Waiting for another vesk command to
// finish..." on standard error.
void SayWaitingForStore();

// Takes the store's lock in the data directory `dir`, which exists,
// waiting for any other holder and calling `onLongWait` after a second;
// once locked, removes what killed writes left behind (their temporary
// files, also those beside the target of a store file that is a link). The
// lock is a private regular file in the data directory, .lock, which nobody
// else can open; one that is not a regular file of this user is refused.
Result<platform::FileLock> LockStore(const std::string& dir,
                                     const LockWaitNotice& onLongWait);

// vesk-sync's own lock, .sync.lock in the data directory `dir`, a private
// regular file like the store's: one sync at a time on a machine. A sync holds
// it from its start to its end, network included, so no vesk command ever waits
// for it. Waits for another holder, calling `onLongWait` after a second, until
// `stopFd` (when not -1) becomes readable, which gives the error "interrupted".
Result<platform::FileLock> LockSync(const std::string& dir,
                                    const LockWaitNotice& onLongWait,
                                    int stopFd);

// The sync lock if it is free: the result holds no lock while a sync runs.
Result<platform::FileLock> TryLockSync(const std::string& dir);

}  // namespace vesk::store
