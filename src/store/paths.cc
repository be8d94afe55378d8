/*
 * Finds the data directory under the home directory and creates it with any missing parents.
 */
#include "store/paths.h"

#include "files.h"
#include "platform.h"

namespace vesk::store {

Result<std::string> DataDir() {
  TRY_ASSIGN(std::string home, platform::HomeDirectory());
  return platform::JoinPath(home, ".vesk");
}

Status EnsureTaskDir(const std::string& dir) {
  return platform::MakeDirectories(dir, 0755);
}

}  // namespace vesk::store
