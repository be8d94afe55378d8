// The key that encrypts a shared repository: 32 random bytes, shown to the
// user once as a recovery phrase and kept in a file only the user can read.
//
// The phrase is the key and a 24-bit check written in Crockford's base32
// (digits and capital letters without I, L, O and U), 56 characters in
// groups of four joined by dashes. Read back, letter case, spaces and
// dashes do not matter, and O reads as 0, I and L as 1, so that a phrase
// copied by hand reads as it was meant; the check tells a mistyped phrase
// from a well-formed one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "error.h"

namespace vesk {

// A sync key. Its bytes are wiped from memory when it goes.
struct SyncKey {
  static constexpr size_t kSize = 32;
  std::array<uint8_t, kSize> bytes{};

  SyncKey() = default;
  SyncKey(const SyncKey&) = default;
  SyncKey& operator=(const SyncKey&) = default;
  ~SyncKey();
};

// Readies libsodium, which everything that encrypts or hashes needs first;
// fails only on a system that gives no random numbers.
Status StartCrypto();

// A new key from the system's random numbers.
Result<SyncKey> MakeKey();

// The recovery phrase of `key`: "ABCD-EFGH-...", fourteen groups of four.
std::string PhraseOf(const SyncKey& key);

// The key a phrase names. Errors say what is wrong: a character no phrase
// holds, too few or too many characters, or a check that does not match
// (a mistyped or swapped character).
Result<SyncKey> KeyFromPhrase(std::string_view phrase);

// Where this user's key is kept: $XDG_CONFIG_HOME/vesk/sync-key when that
// variable holds an absolute path, else $HOME/.config/vesk/sync-key.
Result<std::string> KeyFilePath();

// Keeps `key` at `path` as its phrase: the file replaced atomically with
// mode 0600, its directory made private (0700) first and any missing
// parent made 0700 too.
Status WriteKeyFile(const std::string& path, const SyncKey& key);

// The key kept at `path`. Refuses a file that is a link, not a regular
// file, another user's, or open to group or others; errors name the path.
Result<SyncKey> ReadKeyFile(const std::string& path);

}  // namespace vesk
