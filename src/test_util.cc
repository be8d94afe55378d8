/*
 * Implements the test helpers. A temporary directory is made with mkdtemp and removed with
 * everything under it when the object is destroyed. An environment variable is set for a scope and
 * then put back. The file and directory-listing functions are thin wrappers.
 */
#include "test_util.h"

#include "support/files.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace vesk::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "vesk-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so after success `pattern` holds the created path;
  // data() gives it the writable buffer it needs.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  // Resolve links (such as /tmp on macOS) so that paths compare plainly.
  path_ = fs::canonical(pattern).string();
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload of remove_all does not throw, so a failed cleanup cannot escape the
  // destructor.
  fs::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  // The old value is copied into a string because a later setenv or unsetenv may invalidate the
  // pointer getenv returned.
  if (const char* old = std::getenv(name)) {
    hadValue_ = true;
    oldValue_ = old;
  }
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
}

ScopedEnv::~ScopedEnv() {
  if (hadValue_) {
    setenv(name_.c_str(), oldValue_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

std::string ReadFileBytes(const std::string& path) {
  return test::ReadFile(path);
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
  test::WriteFile(path, bytes);
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives entries in no set order; sorting lets tests compare listings
  // directly.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vesk::testing
