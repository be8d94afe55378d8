#include "sealed/key.h"

#include <sodium.h>

#include <algorithm>
#include <optional>

#include "files.h"
#include "platform.h"

namespace vesk {

namespace {

// Crockford's base32 digits, by value.
constexpr char kDigits[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr size_t kCheckSize = 3;
// 35 bytes are 280 bits, 56 digits of five bits each, with no bits left
// over that a reader would have to ignore.
constexpr size_t kPhraseBytes = SyncKey::kSize + kCheckSize;
constexpr size_t kPhraseDigits = kPhraseBytes * 8 / 5;
constexpr size_t kGroupSize = 4;

// The check of a key: the first bytes of its BLAKE2b hash, made with a
// text of its own so that it is no other hash of the key.
std::array<uint8_t, kCheckSize> CheckOf(const SyncKey& key) {
  static constexpr char kDomain[] = "vesk sync key check";
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES);
  crypto_generichash_update(&state, reinterpret_cast<const uint8_t*>(kDomain),
                            sizeof kDomain);
  crypto_generichash_update(&state, key.bytes.data(), key.bytes.size());
  uint8_t hash[crypto_generichash_BYTES];
  crypto_generichash_final(&state, hash, sizeof hash);
  std::array<uint8_t, kCheckSize> check;
  std::copy_n(hash, kCheckSize, check.begin());
  return check;
}

// The value of a phrase's character, or nothing for one no phrase holds.
// O reads as 0, I and L as 1, in either case.
std::optional<uint8_t> DigitValue(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c == 'O') c = '0';
  if (c == 'I' || c == 'L') c = '1';
  for (uint8_t value = 0; value < 32; ++value) {
    if (kDigits[value] == c) return value;
  }
  return std::nullopt;
}

// A character as an error message shows it: itself when printable.
std::string Shown(char c) {
  if (c > 0x20 && c < 0x7f) return std::string("\"") + c + "\"";
  static constexpr char kHex[] = "0123456789abcdef";
  const auto byte = static_cast<unsigned char>(c);
  return std::string("the byte 0x") + kHex[byte >> 4] + kHex[byte & 15];
}

}  // namespace

SyncKey::~SyncKey() { sodium_memzero(bytes.data(), bytes.size()); }

Status StartCrypto() {
  if (sodium_init() < 0) return Fail("cannot start libsodium");
  return {};
}

Result<SyncKey> MakeKey() {
  TRY(StartCrypto());
  SyncKey key;
  randombytes_buf(key.bytes.data(), key.bytes.size());
  return key;
}

std::string PhraseOf(const SyncKey& key) {
  std::array<uint8_t, kPhraseBytes> bytes;
  std::copy(key.bytes.begin(), key.bytes.end(), bytes.begin());
  const auto check = CheckOf(key);
  std::copy(check.begin(), check.end(), bytes.begin() + SyncKey::kSize);

  std::string phrase;
  uint32_t bits = 0;
  int held = 0;
  size_t written = 0;
  for (uint8_t byte : bytes) {
    bits = (bits << 8) | byte;
    held += 8;
    while (held >= 5) {
      held -= 5;
      if (written > 0 && written % kGroupSize == 0) phrase += '-';
      phrase += kDigits[(bits >> held) & 31];
      ++written;
    }
  }
  sodium_memzero(bytes.data(), bytes.size());
  return phrase;
}

Result<SyncKey> KeyFromPhrase(std::string_view phrase) {
  std::array<uint8_t, kPhraseBytes> bytes{};
  size_t digits = 0;
  uint32_t bits = 0;
  int held = 0;
  size_t filled = 0;
  for (char c : phrase) {
    if (c == '-' || c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    std::optional<uint8_t> value = DigitValue(c);
    if (!value) {
      return Fail("the recovery phrase holds " + Shown(c) +
                  ", which no phrase holds: a phrase has digits and the "
                  "letters A to Z but U");
    }
    ++digits;
    if (digits > kPhraseDigits) continue;  // counted for the message below
    bits = (bits << 5) | *value;
    held += 5;
    if (held >= 8) {
      held -= 8;
      bytes[filled++] = static_cast<uint8_t>(bits >> held);
    }
  }
  if (digits == 0) return Fail("the recovery phrase is empty");
  if (digits != kPhraseDigits) {
    return Fail("the recovery phrase has " + std::to_string(digits) +
                " characters; a phrase has " + std::to_string(kPhraseDigits) +
                ", not counting dashes and spaces");
  }
  SyncKey key;
  std::copy_n(bytes.begin(), SyncKey::kSize, key.bytes.begin());
  const auto check = CheckOf(key);
  const bool matches =
      std::equal(check.begin(), check.end(), bytes.begin() + SyncKey::kSize);
  sodium_memzero(bytes.data(), bytes.size());
  if (!matches) {
    return Fail(
        "the recovery phrase does not check out: a character is mistyped or "
        "two are swapped");
  }
  return key;
}

Result<std::string> KeyFilePath() {
  // XDG_CONFIG_HOME counts only as an absolute path, as the base directory
  // convention has it; otherwise its default under HOME is taken.
  std::optional<std::string> config = platform::GetEnv("XDG_CONFIG_HOME");
  if (!config || config->empty() || config->front() != '/') {
    TRY_ASSIGN(std::string home, platform::HomeDirectory());
    config = platform::JoinPath(home, ".config");
  }
  return platform::JoinPath(platform::JoinPath(*config, "vesk"), "sync-key");
}

Status WriteKeyFile(const std::string& path, const SyncKey& key) {
  TRY(StartCrypto());
  const std::string dir = platform::DirName(path);
  TRY(platform::MakeDirectories(platform::DirName(dir), 0700));
  TRY(platform::MakePrivateDirectory(dir));
  std::string text = PhraseOf(key) + "\n";
  Status written = platform::ReplaceFile(
      path, text, {.mode = 0600, .followLinks = false, .keepMode = false});
  sodium_memzero(text.data(), text.size());
  return written;
}

Result<SyncKey> ReadKeyFile(const std::string& path) {
  TRY(StartCrypto());
  TRY_ASSIGN(platform::FileBuffer text, platform::ReadPrivateFile(path));
  Result<SyncKey> key = KeyFromPhrase(text.View());
  if (!key) return Fail(Error::Wrap(path, key.error()));
  return key;
}

}  // namespace vesk
