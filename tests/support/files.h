// Whole files as bytes, for the tests that run programs and look at what
// they leave behind.
#pragma once

#include <string>
#include <string_view>

namespace vesk::test {

// The bytes of the file at `path`; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// Replaces the file at `path` with `bytes`, making its directory first.
void WriteFile(const std::string& path, std::string_view bytes);

// Whether anything (a link counts, even a dangling one) is at `path`.
bool Exists(const std::string& path);

}  // namespace vesk::test
