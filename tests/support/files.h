// Files for the tests: whole files as bytes, directory listings, and
// directories of a test's own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vesk::test {

// The bytes of the file at `path`; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// Replaces the file at `path` with `bytes`, making its directory first.
void WriteFile(const std::string& path, std::string_view bytes);

// Whether anything (a link counts, even a dangling one) is at `path`.
bool Exists(const std::string& path);

// The names in a directory, sorted.
std::vector<std::string> ListDir(const std::string& path);

// A fresh directory under the system's temporary directory, named after
// `kind`, removed with everything in it when the object goes. Its path has
// its links resolved (such as /tmp on macOS), so that paths compare plainly.
class TempDir {
 public:
  explicit TempDir(const std::string& kind = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace vesk::test
