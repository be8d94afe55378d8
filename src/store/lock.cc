#include "store/lock.h"

#include <poll.h>

#include <chrono>
#include <thread>
#include <vector>

#include "output.h"
#include "platform.h"
#include "store/paths.h"

namespace vesk::store {

namespace {

// Removes, from the directory listing `names` of `dir`, the temporary files
// of writes to any of `bases`: only our own, since the target of a linked
// store file may lie in a directory that others write to as well.
void RemoveTempFilesOf(const std::string& dir,
                       const std::vector<std::string>& names,
                       const std::vector<std::string>& bases) {
  for (const std::string& name : names) {
    for (const std::string& base : bases) {
      if (!name.starts_with("." + base + ".tmp-")) continue;
      const std::string path = platform::JoinPath(dir, name);
      if (platform::IsOwnRegularFile(path)) (void)platform::RemoveFile(path);
      break;
    }
  }
}

void RemoveTempFilesOf(const std::string& dir, const std::string& base) {
  auto names = platform::ListDirectory(dir);
  if (names) RemoveTempFilesOf(dir, *names, {base});
}

// A write killed between creating its temporary file and renaming it leaves
// the file behind, as large as the store. Only the lock holder writes, so
// while it is held every such file is an orphan. A store file that is a
// symbolic link is written beside its target, so its orphans are there.
// The data directory is listed once for all of its files.
void RemoveStaleTempFiles(const std::string& dir) {
  if (auto names = platform::ListDirectory(dir)) {
    RemoveTempFilesOf(dir, *names,
                      std::vector<std::string>(kReplacedFileNames.begin(),
                                               kReplacedFileNames.end()));
  }
  for (const char* file : kReplacedFileNames) {
    auto target = platform::ResolveLinks(platform::JoinPath(dir, file));
    if (!target) continue;
    const std::string targetDir = platform::DirName(*target);
    const std::string targetBase = platform::BaseName(*target);
    if (platform::CleanPath(targetDir) != dir || targetBase != file) {
      RemoveTempFilesOf(targetDir, targetBase);
    }
  }
}

// How long a command waits for the lock before it says what it waits for.
constexpr auto kQuietWait = std::chrono::seconds(1);
constexpr auto kRetryPause = std::chrono::milliseconds(10);

// Takes the lock on `path`, waiting for the holder. Should that take longer
// than kQuietWait, `onLongWait` is called once, so that a command held up by
// another one (a sync over a slow network) can say so rather than seem to
// hang. A wait that `stopFd` can end looks again every tenth of a second
// instead of blocking in flock().
Result<platform::FileLock> WaitForLock(const std::string& path,
                                       const LockWaitNotice& onLongWait,
                                       int stopFd = -1) {
  auto start = std::chrono::steady_clock::now();
  bool told = false;
  for (;;) {
    auto lock = platform::TryLockFile(path);
    if (!lock || *lock) return lock;
    if (!told && std::chrono::steady_clock::now() - start >= kQuietWait) {
      told = true;
      if (onLongWait) onLongWait();
      if (stopFd < 0) return platform::LockFile(path);
    }
    if (stopFd < 0) {
      std::this_thread::sleep_for(kRetryPause);
      continue;
    }
    pollfd stop = {stopFd, POLLIN, 0};
    if (poll(&stop, 1, told ? 100 : 10) > 0) return Fail("interrupted");
  }
}

// Why the lock file at `path` could not be used, with what to do when it is
// another user's (a vesk run as that user, with this HOME, made it): it is
// refused, since that user's commands may hold it now, but this user may
// remove it from their own directory once none runs.
Error LockRefusal(const std::string& path, Error error) {
  std::optional<uint64_t> owner = platform::ForeignOwner(path);
  if (!owner) return error;
  const std::string uid = "uid " + std::to_string(*owner);
  std::optional<std::string> name = platform::UserName(*owner);
  const std::string who = name ? *name + " (" + uid + ")" : uid;
  return Error(path + " belongs to " + who +
               ", not to you; when no vesk runs as " + (name ? *name : uid) +
               ", remove it: rm -f " + path);
}

}  // namespace

Result<platform::FileLock> LockStore(const std::string& dir,
                                     const LockWaitNotice& onLongWait) {
  const std::string path = platform::JoinPath(dir, kLockFileName);
  auto lock = WaitForLock(path, onLongWait);
  if (!lock) return Fail(LockRefusal(path, lock.error()));
  RemoveStaleTempFiles(dir);
  return lock;
}

void SayWaitingForStore() {
  Err("Waiting for another vesk command to finish...\n");
}

Result<platform::FileLock> LockSync(const std::string& dir,
                                    const LockWaitNotice& onLongWait,
                                    int stopFd) {
  return WaitForLock(platform::JoinPath(dir, kSyncLockFileName), onLongWait,
                     stopFd);
}

Result<platform::FileLock> TryLockSync(const std::string& dir) {
  return platform::TryLockFile(platform::JoinPath(dir, kSyncLockFileName));
}

}  // namespace vesk::store
