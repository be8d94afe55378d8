// The key side of sharing a store encrypted: which key a machine uses, how
// a machine that joins is given it (the recovery phrase, never on the
// command line), and the record a machine keeps of the encrypted store it
// shares. What is committed and read is sync.cc's, through sealed/store.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "error.h"
#include "sealed/key.h"

namespace vesk {

// What a machine that shares its store encrypted keeps in its git
// directory: the id of the store's key, and the highest generation that the
// remote has served it or taken from it. A state of a lower generation is
// one the remote has rolled back, and is refused.
struct SealedRecord {
  std::string keyId;
  uint64_t seen = 0;

  friend bool operator==(const SealedRecord&, const SealedRecord&) = default;
};

// The record in the file at `path`; nothing when there is none, as on a
// machine that shares its store plain. A file that does not read is an
// error, since whether the store is encrypted cannot be guessed.
Result<std::optional<SealedRecord>> ReadSealedRecord(const std::string& path);

// Replaces the file at `path` with `record`, atomically.
Status WriteSealedRecord(const std::string& path, const SealedRecord& record);

// The id of `key`, as an encrypted store's marker names it.
std::string KeyIdOf(const SyncKey& key);

// Which key a shared store needs, and whether it may be asked for.
struct KeyRequest {
  std::string keyId;  // the id of the key the store is encrypted with
  // The command that sets this machine up with the store, for what the
  // user is told: "vesk-sync init REMOTE".
  std::string initCommand;
  bool mayAsk = false;  // whether the recovery phrase may be asked (init)
  int stopFd = -1;      // readable when the user asks the run to stop
};

// The key of an encrypted store: the one kept in this user's key file, when
// it has the id asked for. Without a key file, and when it may, it asks for
// the store's recovery phrase on standard input (at a prompt, without echo,
// on a terminal) and keeps the key it names in the key file. Errors say
// which: no key kept and none given, another key kept, a mistyped phrase,
// or the phrase of another key.
Result<SyncKey> KeyForStore(const KeyRequest& request);

// The key that encrypts a new shared store, and what the user is told of
// it: the key kept in the key file, or else a new one, kept there, with
// its recovery phrase and what losing it means. Other machines join with
// `initCommand`.
struct NewStoreKey {
  SyncKey key;
  std::string notice;
};
Result<NewStoreKey> KeyForNewStore(const std::string& initCommand);

// `vesk-sync key show`: prints the recovery phrase of the key kept in the
// key file.
Status ShowSyncKey();

}  // namespace vesk
