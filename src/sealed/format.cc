/*
 * Lays out and checks the bytes of an encrypted store: keys derived from the sync key, files
 * sealed with XChaCha20-Poly1305 and bound to their path, bucket text packed and deflated, the
 * fixed-size manifest and the plain marker. DeriveKeys comes first, and the other keyed functions
 * only read the DerivedKeys it returns. A bucket's pieces chain as BucketText, then Compress, then
 * Seal, and are undone by Unseal, Decompress and SplitBucketText. Every integer is little-endian,
 * written by PutLittle and read back by GetLittle.
 */
#include "sealed/format.h"

#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <tuple>

#include "ascii.h"
#include "utf8.h"

namespace vesk::sealed {

namespace {

// The context every key is derived in, and each key's number in it.
constexpr char kKdfContext[crypto_kdf_CONTEXTBYTES + 1] = "vesksync";
// These numbers pick the subkeys, so changing any one derives other keys: existing files would
// stop authenticating, tasks would land in other buckets and the marker's id would change.
enum : uint64_t { kCipherKeyId = 1, kBucketKeyId = 2, kIdKeyId = 3 };

constexpr size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// 8 generation + 1 + 1 + 1 list and counter flags + 8 counter + 2 bucket count + 32 digest = 53,
// which is exactly what EncodeManifest appends.
constexpr size_t kManifestSize = 53;

// Appends the low `size` bytes, least significant first, and drops any higher bytes; 0x0102 with
// size 2 appends 0x02 then 0x01.
void PutLittle(std::string& out, uint64_t value, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    out += static_cast<char>((value >> (8 * i)) & 0xff);
  }
}

// Reverses PutLittle. The caller must keep at + size within `in`, and size at most 8.
uint64_t GetLittle(std::string_view in, size_t at, size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) {
    value |= uint64_t{static_cast<uint8_t>(in[at + i])} << (8 * i);
  }
  return value;
}

// The additional data that binds a file to its path and to this format.
std::string AssociatedData(std::string_view path) {
  std::string data = std::string(kMarkerPath) + " " + std::to_string(kFormat);
  // The zero byte ends the format tag, so the tag and the path cannot run into each other.
  data += '\0';
  data += path;
  return data;
}

const uint8_t* Bytes(std::string_view text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

Error Damaged(std::string_view path, std::string_view why) {
  return Error(std::string(path) + " is damaged: " + std::string(why));
}

}  // namespace

// The id is left as is: MarkerText writes it out in plain text.
DerivedKeys::~DerivedKeys() {
  sodium_memzero(cipher.data(), cipher.size());
  sodium_memzero(bucket.data(), bucket.size());
}

DerivedKeys DeriveKeys(const SyncKey& key) {
  DerivedKeys keys;
  crypto_kdf_derive_from_key(keys.cipher.data(), keys.cipher.size(),
                             kCipherKeyId, kKdfContext, key.bytes.data());
  crypto_kdf_derive_from_key(keys.bucket.data(), keys.bucket.size(),
                             kBucketKeyId, kKdfContext, key.bytes.data());
  // The shortest key the derivation makes is 16 bytes; the id is half.
  uint8_t id[crypto_kdf_BYTES_MIN];
  crypto_kdf_derive_from_key(id, sizeof id, kIdKeyId, kKdfContext,
                             key.bytes.data());
  std::copy_n(id, keys.id.size(), keys.id.begin());
  return keys;
}

std::string KeyIdText(const DerivedKeys& keys) {
  std::string text;
  for (uint8_t byte : keys.id) {
    // Two digits per byte, high nibble first, so byte 0x3f gives "3f" and the 8-byte id gives 16
    // digits.
    text += kHexDigits[byte >> 4];
    text += kHexDigits[byte & 15];
  }
  return text;
}

std::string BucketPath(size_t index) {
  std::string path = kBucketDir;
  // Only the low 8 bits are used, which covers indices up to kBucketCount - 1; index 127 gives
  // "buckets/7f".
  path += kHexDigits[(index >> 4) & 15];
  path += kHexDigits[index & 15];
  return path;
}

std::string MarkerText(const DerivedKeys& keys) {
  return "vesk encrypted store\nformat " + std::to_string(kFormat) + "\nkey " +
         KeyIdText(keys) + "\n";
}

Result<std::string> MarkerKeyId(std::string_view text) {
  // A marker of the right shape tells what differs: its format or its key.
  constexpr std::string_view kHead = "vesk encrypted store\nformat ";
  constexpr size_t kLongest = 256;  // a real marker has under 60 bytes
  constexpr size_t kIdDigits = 2 * sizeof(DerivedKeys::id);
  auto digits = [](std::string_view s, std::string_view of) {
    return !s.empty() && s.find_first_not_of(of) == std::string_view::npos;
  };
  if (text.size() <= kLongest && text.starts_with(kHead) &&
      text.ends_with('\n')) {
    // Drops the head and the final newline. "vesk encrypted store\nformat 1\nkey
    // 0123456789abcdef\n" leaves format "1" and keyLine "key 0123456789abcdef".
    const std::string_view rest =
        text.substr(kHead.size(), text.size() - kHead.size() - 1);
    const size_t end = rest.find('\n');
    const std::string_view format = rest.substr(0, end);
    const std::string_view keyLine =
        end == std::string_view::npos ? "" : rest.substr(end + 1);
    // The min keeps substr in range when keyLine is shorter than "key ".
    const std::string_view id =
        keyLine.substr(std::min<size_t>(4, keyLine.size()));
    if (keyLine.starts_with("key ") && digits(format, "0123456789") &&
        format.size() <= 9) {
      // The digits are compared as text, so "01" is reported as another format than 1.
      if (format != std::to_string(kFormat)) {
        return Fail(std::string(kMarkerPath) + " names format " +
                    std::string(format) + "; this vesk-sync reads format " +
                    std::to_string(kFormat) + " only");
      }
      // An id of the wrong length or with a non-hex digit falls through to the damaged message
      // below.
      if (id.size() == kIdDigits && digits(id, kHexDigits))
        return std::string(id);
    }
  }
  return Fail(std::string(kMarkerPath) +
              " is damaged: it is not an encrypted store's marker");
}

Status CheckMarker(std::string_view text, const DerivedKeys& keys) {
  TRY_ASSIGN(const std::string id, MarkerKeyId(text));
  if (id == KeyIdText(keys)) return {};
  return Fail("encrypted with another key (key id " + id +
              "; this machine's key has id " + KeyIdText(keys) + ")");
}

size_t BucketOf(const DerivedKeys& keys, const model::Task& task) {
  // The identity the merge knows a task by: its creation time exactly as
  // stored, offset included, and its name.
  std::string identity;
  // 16 fixed bytes come before the name. The casts keep the raw bits, so a negative time or offset
  // still hashes the same way on every machine.
  PutLittle(identity, static_cast<uint64_t>(task.CreatedAt.seconds), 8);
  PutLittle(identity, static_cast<uint32_t>(task.CreatedAt.nanos), 4);
  PutLittle(identity, static_cast<uint32_t>(task.CreatedAt.offset), 4);
  // The name as it reads back: the writer puts U+FFFD for every byte that
  // is not valid UTF-8, and a task must be found in the bucket it is read
  // from.
  for (size_t at = 0; at < task.Name.size();) {
    const size_t from = at;
    // A valid sequence is copied byte for byte. Anything else becomes U+FFFD, matching the name
    // the writer stores.
    if (DecodeUtf8(task.Name, &at)) {
      identity.append(task.Name, from, at - from);
    } else {
      identity += kReplacementCharacter;
    }
  }
  uint8_t hash[crypto_shorthash_BYTES];
  crypto_shorthash(hash, Bytes(identity), identity.size(), keys.bucket.data());
  // kBucketCount is 128 and divides 256, so only the low 7 bits of hash[0] matter: a first byte of
  // 0x85 picks bucket 5.
  return GetLittle(
             std::string_view(reinterpret_cast<const char*>(hash), sizeof hash),
             0, 8) %
         kBucketCount;
}

bool CreationOrder(const model::Task& a, const model::Task& b) {
  // std::tie compares field by field. Name, ID, Done and Priority break ties between tasks created
  // at the same instant, so the order does not depend on the input order.
  return std::tie(a.CreatedAt.seconds, a.CreatedAt.nanos, a.CreatedAt.offset,
                  a.Name, a.ID, a.Done, a.Priority) <
         std::tie(b.CreatedAt.seconds, b.CreatedAt.nanos, b.CreatedAt.offset,
                  b.Name, b.ID, b.Done, b.Priority);
}

std::string Seal(const DerivedKeys& keys, std::string_view path,
                 std::string_view content) {
  const std::string data = AssociatedData(path);
  // Nonce, then ciphertext of the same length as the content, then tag. For empty content the file
  // is exactly 40 bytes.
  std::string file(kNonceSize + content.size() + kTagSize, '\0');
  auto* out = reinterpret_cast<uint8_t*>(file.data());
  // A fresh random nonce on each call, so sealing the same content twice gives different files.
  randombytes_buf(out, kNonceSize);
  unsigned long long written = 0;
  // Fills everything after the nonce, ciphertext and tag together. The nonce sits at `out` and is
  // read from there.
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      out + kNonceSize, &written, Bytes(content), content.size(), Bytes(data),
      data.size(), nullptr, out, keys.cipher.data());
  return file;
}

Result<std::string> Unseal(const DerivedKeys& keys, std::string_view path,
                           std::string_view file) {
  // Nothing shorter than nonce plus tag (40 bytes) can hold even empty content.
  if (file.size() < kNonceSize + kTagSize) {
    return Fail(Damaged(path, "it is too short to be an encrypted file"));
  }
  const std::string data = AssociatedData(path);
  std::string content(file.size() - kNonceSize - kTagSize, '\0');
  unsigned long long written = 0;
  // The tag covers the ciphertext and the path-bound associated data. A file copied to another
  // path fails here just as a changed byte does.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<uint8_t*>(content.data()), &written, nullptr,
          Bytes(file) + kNonceSize, file.size() - kNonceSize, Bytes(data),
          data.size(), Bytes(file), keys.cipher.data()) != 0) {
    return Fail(Damaged(path, "it does not authenticate with this key"));
  }
  return content;
}

std::string BucketText(std::string_view active, std::string_view archived) {
  std::string text;
  // Only the active list's length is stored; the archived list is whatever follows. Active "[]"
  // and archived "[1]" give 02 00 00 00 then "[][1]".
  PutLittle(text, active.size(), 4);
  text += active;
  text += archived;
  return text;
}

Result<std::array<std::string_view, 2>> SplitBucketText(std::string_view text) {
  // The size test comes first so that text.size() - 4 cannot wrap. A claimed length longer than
  // the bytes left fails.
  if (text.size() < 4 || GetLittle(text, 0, 4) > text.size() - 4) {
    return Fail("its text is cut short");
  }
  const size_t active = GetLittle(text, 0, 4);
  // Both substr calls stay in range because active <= size - 4 was checked above.
  return std::array{text.substr(4, active), text.substr(4 + active)};
}

std::string Compress(std::string_view text) {
  std::string content;
  // The uncompressed length is kept in plain form so that Decompress can size its buffer before
  // inflating.
  PutLittle(content, text.size(), 4);
  z_stream stream{};
  // Raw deflate: the encryption authenticates the text, so zlib's own
  // header and check would only add bytes.
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9,
               Z_DEFAULT_STRATEGY);
  const size_t header = content.size();
  // deflateBound leaves room for the whole output, so a single Z_FINISH call finishes the stream.
  content.resize(header + deflateBound(&stream, text.size()));
  stream.next_in = const_cast<Bytef*>(Bytes(text));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(content.data() + header);
  stream.avail_out = static_cast<uInt>(content.size() - header);
  deflate(&stream, Z_FINISH);
  content.resize(header + stream.total_out);
  deflateEnd(&stream);
  return content;
}

Result<std::string> Decompress(std::string_view content) {
  if (content.size() < 4) return Fail("its text is cut short");
  const uint64_t size = GetLittle(content, 0, 4);
  // Deflate gives at most about 1032 bytes for every byte it reads.
  const uint64_t bound = 1032 * uint64_t{content.size()} + 1024;
  if (size > kMaxBucketText || size > bound) {
    return Fail("its text claims " + std::to_string(size) +
                " bytes, more than a bucket may hold");
  }
  // One byte of room past the claimed length, so that a stream that runs
  // on shows itself instead of stopping where the room ends.
  std::string text(size + 1, '\0');
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) {
    return Fail("cannot start decompressing it");
  }
  stream.next_in = const_cast<Bytef*>(Bytes(content) + 4);
  stream.avail_in = static_cast<uInt>(content.size() - 4);
  stream.next_out = reinterpret_cast<Bytef*>(text.data());
  stream.avail_out = static_cast<uInt>(text.size());
  const int status = inflate(&stream, Z_FINISH);
  const size_t produced = stream.total_out;
  // Read before inflateEnd, which frees the stream. Every failure check below runs after the
  // stream is freed.
  const bool consumedAll = stream.avail_in == 0;
  inflateEnd(&stream);
  // Only the spare byte past `size` can make produced exceed size, and that means the stream ran
  // on.
  if (produced > size) return Fail("its text runs past its claimed length");
  if (status != Z_STREAM_END) return Fail("its text is cut short or garbled");
  if (produced != size) return Fail("its text is shorter than it claims");
  if (!consumedAll) return Fail("its text is followed by stray bytes");
  text.resize(size);
  return text;
}

std::string EncodeManifest(const Manifest& manifest) {
  std::string content;
  PutLittle(content, manifest.generation, 8);
  content += static_cast<char>(manifest.tasks);
  content += static_cast<char>(manifest.archived);
  content += static_cast<char>(manifest.counter ? 1 : 0);
  // A missing counter writes 0, which DecodeManifest requires when the flag byte is 0.
  PutLittle(content, static_cast<uint64_t>(manifest.counter.value_or(0)), 8);
  PutLittle(content, kBucketCount, 2);
  content.append(reinterpret_cast<const char*>(manifest.digest.data()),
                 manifest.digest.size());
  return content;
}

Result<Manifest> DecodeManifest(std::string_view content) {
  auto damaged = [](std::string_view why) {
    return Fail(Damaged(kManifestPath, why));
  };
  if (content.size() != kManifestSize) {
    return damaged("it holds " + std::to_string(content.size()) +
                   " bytes; a manifest holds " + std::to_string(kManifestSize));
  }
  Manifest manifest;
  manifest.generation = GetLittle(content, 0, 8);
  const auto tasks = static_cast<uint8_t>(content[8]);
  const auto archived = static_cast<uint8_t>(content[9]);
  const auto hasCounter = static_cast<uint8_t>(content[10]);
  // Reinterprets the 8 bytes as signed, so a negative counter round-trips.
  const auto counter = static_cast<int64_t>(GetLittle(content, 11, 8));
  // List bytes above 2 match no Manifest::List value; a flag above 1, or a nonzero counter with
  // the flag off, is not something EncodeManifest writes.
  if (tasks > 2 || archived > 2 || hasCounter > 1 ||
      (hasCounter == 0 && counter != 0)) {
    return damaged("a field is out of its range");
  }
  // A store written with another bucket count would hash tasks into other buckets, so it is
  // refused here.
  if (GetLittle(content, 19, 2) != kBucketCount) {
    return damaged("it names another number of buckets");
  }
  manifest.tasks = static_cast<Manifest::List>(tasks);
  manifest.archived = static_cast<Manifest::List>(archived);
  if (hasCounter) manifest.counter = counter;
  std::memcpy(manifest.digest.data(), content.data() + 21,
              manifest.digest.size());
  return manifest;
}

std::array<uint8_t, 32> DigestBuckets(
    std::span<const std::string_view, kBucketCount> files) {
  crypto_generichash_state state;
  // Unkeyed, 32 bytes: anyone holding the files can recompute it, but it is stored inside the
  // encrypted manifest.
  crypto_generichash_init(&state, nullptr, 0, 32);
  for (size_t i = 0; i < files.size(); ++i) {
    uint8_t entry[2 + 32];
    // The 2-byte index goes before each file's hash, so swapping two bucket files changes the
    // digest.
    entry[0] = static_cast<uint8_t>(i & 0xff);
    entry[1] = static_cast<uint8_t>(i >> 8);
    crypto_generichash(entry + 2, 32, Bytes(files[i]), files[i].size(), nullptr,
                       0);
    crypto_generichash_update(&state, entry, sizeof entry);
  }
  std::array<uint8_t, 32> digest;
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

}  // namespace vesk::sealed
