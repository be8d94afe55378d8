// The fixture of the store's own tests: a store in a directory of the
// test's own, where HOME plays no part.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "store/store.h"
#include "support/files.h"

namespace vesk::test {

class StoreDirTest : public ::testing::Test {
 protected:
  // The store's directory, inside the test's own.
  std::string Dir() const { return root_.Path() + "/.vesk"; }
  // The store's file `name`.
  std::string Path(const char* name) const { return Dir() + "/" + name; }
  // Writes `bytes` as the store's file `name`, as a hand edit would.
  void Put(const char* name, const std::string& bytes) {
    WriteFile(Path(name), bytes);
  }
  // The bytes of the store's file `name`.
  std::string Get(const char* name) const { return ReadFile(Path(name)); }
  // The store, opened as a command opens it.
  store::Store Open() { return store::Store::Open(Dir(), {}); }

  TempDir root_;
};

}  // namespace vesk::test
