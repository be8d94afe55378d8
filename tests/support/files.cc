/*
 * Whole-file reads and writes in binary mode, sorted directory listings, and TempDir, which makes
 * a uniquely named directory with mkdtemp and removes its whole tree on destruction; filesystem
 * errors are ignored everywhere except TempDir creation and ListDir.
 */
#include "files.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vesk::test {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::error_code ignored;
  // Errors are ignored here, so a directory that cannot be made surfaces only as the ofstream
  // below failing to open.
  fs::create_directories(fs::path(path).parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& path) {
  std::error_code ignored;
  // symlink_status does not follow the link, so a dangling symlink still counts as existing.
  return fs::exists(fs::symlink_status(path, ignored));
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TempDir::TempDir(const std::string& kind) {
  std::string pattern =
      (fs::temp_directory_path() / ("vesk-" + kind + "-XXXXXX")).string();
  // mkdtemp replaces the XXXXXX in place, which is why the string's own buffer is passed; failure
  // aborts the whole test binary.
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  // For kind "test" the directory is named vesk-test- plus six random characters, then resolved to
  // its canonical path.
  path_ = fs::canonical(pattern).string();
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace vesk::test
