// Where the store lives and the names of what it keeps there.
//
//   tasks.json       the active tasks
//   archived.json    the tasks archiving moved out of the active list
//   id_counter.json  the last task number issued
//   archive.intent   a move to the archive under way (see archive.h)
//   .lock            the lock of the processes that change the store
//   .sync.lock       vesk-sync's own lock: one sync at a time
#pragma once

#include <array>
#include <string>

#include "error.h"

namespace vesk::store {

inline constexpr char kTaskFileName[] = "tasks.json";
inline constexpr char kArchiveFileName[] = "archived.json";
inline constexpr char kCounterFileName[] = "id_counter.json";
inline constexpr char kIntentFileName[] = "archive.intent";
inline constexpr char kLockFileName[] = ".lock";
inline constexpr char kSyncLockFileName[] = ".sync.lock";

// The files that make up a store: what a copy of it holds, and all that a
// sync shares.
inline constexpr std::array<const char*, 3> kStoreFileNames = {
    kTaskFileName, kArchiveFileName, kCounterFileName};

// The files the store replaces by writing a temporary file beside them and
// renaming it: the store's own and the record of a move to the archive.
inline constexpr std::array<const char*, 4> kReplacedFileNames = {
    kTaskFileName, kArchiveFileName, kCounterFileName, kIntentFileName};

// The data directory, $HOME/.vesk, cleaned lexically; fails as
// platform::HomeDirectory does. Each program resolves it once, at its
// start, and opens the store there.
Result<std::string> DataDir();

// Makes the data directory `dir` (mode 0755, with any missing parent); one
// that exists is success, a file in its place fails with "mkdir DIR: not a
// directory".
Status EnsureTaskDir(const std::string& dir);

}  // namespace vesk::store
