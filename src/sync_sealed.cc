/*
 * Reads and writes the two-line record of which key an encrypted store uses, and finds the sync
 * key for a store: from the key file, or from a recovery phrase read on standard input, which must
 * give the store's key id before it is saved. For a new encrypted store it reuses an existing key
 * file or makes and saves a new key, returning the notice text that shows the phrase. The phrase
 * strings in KeyForStore, KeyForNewStore and ShowSyncKey are wiped with sodium_memzero once used.
 */
#include "sync_sealed.h"

#include <sodium.h>

#include <charconv>
#include <string_view>

#include "ascii.h"
#include "files.h"
#include "output.h"
#include "platform.h"
#include "sealed/format.h"

namespace vesk {

namespace {

// The longest line taken as a recovery phrase: far more than a phrase
// written with spaces between its groups.
constexpr size_t kLongestPhraseLine = 1024;

// The file's two lines: "key ID" and "generation N".
constexpr std::string_view kKeyLine = "key ";
constexpr std::string_view kGenerationLine = "generation ";

// The phrase the user gives, from standard input; on a terminal after a
// prompt on standard error.
Result<std::string> ReadPhrase(const KeyRequest& request) {
  // The prompt appears only when standard input is a terminal, so a phrase piped in gets no
  // prompt.
  if (platform::IsTerminal(0)) {
    Err("Recovery phrase of the shared store (key id " + request.keyId + "): ");
  }
  Result<std::string> line =
      platform::ReadSecretLine(0, kLongestPhraseLine, request.stopFd);
  if (!line) {
    return Fail(Error::Wrap("reading the recovery phrase", line.error()));
  }
  return line;
}

}  // namespace

Result<std::optional<SealedRecord>> ReadSealedRecord(const std::string& path) {
  // A missing file is no record rather than an error; a file that exists must read fully or the
  // call fails, naming the path.
  if (platform::IsMissing(path)) return std::optional<SealedRecord>();
  TRY_ASSIGN(platform::FileBuffer bytes, platform::ReadWholeFile(path));
  std::string_view text = bytes.View();
  auto line =
      [&text](std::string_view name) -> std::optional<std::string_view> {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos || !text.starts_with(name)) return {};
    std::string_view value = text.substr(name.size(), end - name.size());
    text.remove_prefix(end + 1);
    return value;
  };
  const std::optional<std::string_view> id = line(kKeyLine);
  const std::optional<std::string_view> generation = line(kGenerationLine);
  SealedRecord record;
  // The file must be exactly the two lines with nothing after them, and the id non-empty and made
  // only of kHexDigits characters; the generation must then be a number filling its whole field.
  bool read = id && generation && text.empty() && !id->empty() &&
              id->find_first_not_of(kHexDigits) == std::string_view::npos;
  if (read) {
    record.keyId = std::string(*id);
    auto [end, error] =
        std::from_chars(generation->data(),
                        generation->data() + generation->size(), record.seen);
    read =
        error == std::errc() && end == generation->data() + generation->size();
  }
  if (!read) {
    return Fail(path +
                ": does not read as vesk-sync's record of an encrypted "
                "store");
  }
  return std::optional<SealedRecord>(std::move(record));
}

Status WriteSealedRecord(const std::string& path, const SealedRecord& record) {
  // Writes the two lines ReadSealedRecord expects, each with its line end, so the record reads
  // back.
  return platform::ReplaceFile(path, std::string(kKeyLine) + record.keyId +
                                         "\n" + std::string(kGenerationLine) +
                                         std::to_string(record.seen) + "\n");
}

std::string KeyIdOf(const SyncKey& key) {
  return sealed::KeyIdText(sealed::DeriveKeys(key));
}

Result<SyncKey> KeyForStore(const KeyRequest& request) {
  TRY(StartCrypto());
  TRY_ASSIGN(const std::string path, KeyFilePath());
  // An existing key file is used only when its id matches the store's; a different key is not
  // replaced, and the error says to move it away.
  if (!platform::IsMissing(path)) {
    TRY_ASSIGN(SyncKey key, ReadKeyFile(path));
    const std::string id = KeyIdOf(key);
    if (id == request.keyId) return key;
    return Fail(path + " holds another key (key id " + id +
                ") than the one the shared store is encrypted with (key id " +
                request.keyId + "); move it away, then run " +
                request.initCommand +
                " again and give the store's recovery phrase");
  }
  // Without leave to ask, a missing key file ends the call with the command to run rather than
  // waiting on input.
  if (!request.mayAsk) {
    return Fail("no sync key in " + path +
                ", and the shared store is encrypted (key id " + request.keyId +
                "); run " + request.initCommand +
                " and give its recovery phrase");
  }
  TRY_ASSIGN(std::string phrase, ReadPhrase(request));
  // A phrase of nothing but spaces, tabs, carriage returns and hyphens counts as not given.
  // KeyFromPhrase runs before that check so the phrase can be wiped right after its last use,
  // whatever is returned next.
  const bool given = phrase.find_first_not_of(" \t\r-") != std::string::npos;
  Result<SyncKey> key = KeyFromPhrase(phrase);
  sodium_memzero(phrase.data(), phrase.size());
  // Not given is reported ahead of any parse error, so an empty answer gets told where the phrase
  // is taken from.
  if (!given) {
    return Fail(
        "no recovery phrase given: the shared store is encrypted (key "
        "id " +
        request.keyId + "), and " + request.initCommand +
        " takes its recovery phrase on standard input or at the "
        "prompt");
  }
  if (!key) return Fail(key.error());
  const std::string id = KeyIdOf(*key);
  if (id != request.keyId) {
    return Fail("the recovery phrase is another key's (key id " + id +
                "): the shared store is encrypted with key id " +
                request.keyId);
  }
  // Only a phrase whose key id matches is saved, so a wrong phrase leaves no key file behind.
  TRY(WriteKeyFile(path, *key));
  return key;
}

Result<NewStoreKey> KeyForNewStore(const std::string& initCommand) {
  TRY(StartCrypto());
  TRY_ASSIGN(const std::string path, KeyFilePath());
  if (!platform::IsMissing(path)) {
    // A key made before, whose phrase the user has: a second one would
    // only be a second phrase to keep.
    TRY_ASSIGN(SyncKey key, ReadKeyFile(path));
    std::string notice = "The shared store is encrypted with the key kept in " +
                         path + " (key id " + KeyIdOf(key) +
                         "); vesk-sync key show prints its recovery phrase.\n";
    return NewStoreKey{std::move(key), std::move(notice)};
  }
  TRY_ASSIGN(SyncKey key, MakeKey());
  // The key file is written before the notice is built, so when writing fails no phrase is shown
  // for a key that was not kept.
  TRY(WriteKeyFile(path, key));
  std::string phrase = PhraseOf(key);
  std::string notice =
      "The shared store is encrypted with a new key (key id " + KeyIdOf(key) +
      "). Its recovery phrase:\n\n    " + phrase +
      "\n\nWrite it down and keep it safe. Every other machine joins with "
      "it: " +
      initCommand +
      " asks for it. A lost key cannot be recovered: without this phrase or "
      "the key file " +
      path +
      ", nobody can read the shared tasks. vesk-sync key show prints the "
      "phrase again.\n\n";
  sodium_memzero(phrase.data(), phrase.size());
  return NewStoreKey{std::move(key), std::move(notice)};
}

Status ShowSyncKey() {
  TRY_ASSIGN(const std::string path, KeyFilePath());
  if (platform::IsMissing(path)) {
    return Fail("no sync key in " + path +
                "; vesk-sync init --encrypt REMOTE makes one, and vesk-sync "
                "init REMOTE takes the recovery phrase of an encrypted store");
  }
  TRY_ASSIGN(SyncKey key, ReadKeyFile(path));
  std::string phrase = PhraseOf(key) + "\n";
  Out(phrase);
  // Flushing first lets OutEnded report a failed write of the phrase as the error below.
  FlushOut();
  sodium_memzero(phrase.data(), phrase.size());
  if (OutEnded()) return Fail("the recovery phrase could not be written");
  return {};
}

}  // namespace vesk
