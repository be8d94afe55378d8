#include "utils/session.h"

#include <string>

#include "platform.h"
#include "utils/file_utils.h"

namespace utils {

namespace {

void readTaskFile(Session& session, const std::string& dir) {
  auto file = ReadTaskListFile(vesk::platform::JoinPath(dir, kTaskFileName));
  if (!file) {
    session.tasks = vesk::Fail(file.error());
    return;
  }
  session.tasks = std::move(file->tasks);
  session.canonical = file->canonical;
}

}  // namespace

Session OpenStore(const LockWaitNotice& onLongWait) {
  Session session;
  // Without a data directory nothing can be read or written anyway; reading
  // reports why, as every other operation would.
  auto made = EnsureTaskDir();
  auto dir = DataDirPath();
  if (!made || !dir) {
    session.tasks = vesk::Fail(made ? dir.error() : made.error());
    return session;
  }
  auto lock = LockDataDir(*dir, onLongWait);
  if (lock) {
    session.lock = std::move(*lock);
  } else {
    session.lockError = lock.error();
  }
  readTaskFile(session, *dir);
  return session;
}

}  // namespace utils
