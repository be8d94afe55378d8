// The pieces of an encrypted store's files, which store.cc puts together:
// the keys derived from the sync key, one file's encryption bound to its
// path, a bucket's compressed text, the manifest and the marker.
//
// The files, all but the marker encrypted:
//
//   vesk-encrypted  plain text: "vesk encrypted store\nformat 1\nkey ID\n",
//                   ID being the key's 16-hex-digit id
//   manifest        the state: its generation, which lists exist, the
//                   counter, and a digest of every bucket file
//   buckets/00 ..   the tasks, each in the bucket a keyed hash of its
//   buckets/7f      identity picks, active and archived alike
//
// Three keys are derived from the sync key with libsodium's key derivation
// in the context "vesksync": number 1 (32 bytes) encrypts, number 2 (16
// bytes) keys the SipHash-2-4 that picks a task's bucket, and the first 8
// of number 3's 16 bytes are the key's public id. A task's bucket is that
// hash, modulo the bucket count, of its creation time's seconds (8 bytes),
// nanoseconds and offset (4 bytes each), little-endian, and its name.
//
// An encrypted file is a 24-byte random nonce followed by the
// XChaCha20-Poly1305 ciphertext of its content with its 16-byte tag. The
// additional data is "vesk-encrypted 1", a zero byte and the file's path, so
// that a file put at another path, or read as another format, does not
// authenticate.
//
// The manifest's content, 53 bytes, integers little-endian:
//
//   0   8  generation, one more than that of the state it follows
//   8   1  the active list: 0 missing, 1 null, 2 a sequence
//   9   1  the archive, likewise
//   10  1  the counter: 0 missing, 1 present
//   11  8  the counter, signed; 0 when missing
//   19  2  the number of buckets, 128
//   21  32 BLAKE2b-256 of each bucket in turn: its index as 2 bytes and
//          the BLAKE2b-256 of its whole file
//
// A bucket's content is the length of its text as 4 bytes followed by the
// text as a raw deflate stream: git compresses what it stores, but cannot
// compress ciphertext, so the text is compressed before it is encrypted. The
// text is the length of the first list as 4 bytes, then the bucket's active
// tasks and then its archived ones, each list a JSON array in the store's own
// writer's form, in the order CreationOrder gives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error.h"
#include "model/task.h"
#include "sealed/key.h"

namespace vesk::sealed {

inline constexpr int kFormat = 1;
inline constexpr size_t kBucketCount = 128;
inline constexpr char kMarkerPath[] = "vesk-encrypted";
inline constexpr char kManifestPath[] = "manifest";
inline constexpr char kBucketDir[] = "buckets/";

// The most text a bucket may hold, far above what any list needs, so that
// a hostile file cannot make the reader allocate without bound.
inline constexpr size_t kMaxBucketText = size_t{64} << 20;

// The keys derived from a sync key, each for one purpose.
struct DerivedKeys {
  std::array<uint8_t, 32> cipher;  // encrypts every file
  std::array<uint8_t, 16> bucket;  // the keyed hash that picks a bucket
  std::array<uint8_t, 8> id;       // names the key publicly

  ~DerivedKeys();
};

// The keys of `key`; StartCrypto must have succeeded.
DerivedKeys DeriveKeys(const SyncKey& key);

// The key's id as 16 hexadecimal digits.
std::string KeyIdText(const DerivedKeys& keys);

// "buckets/NN", NN the index in two lower-case hexadecimal digits.
std::string BucketPath(size_t index);

// The marker file's text for a store encrypted with `keys`.
std::string MarkerText(const DerivedKeys& keys);

// The key id the marker file's text names, as KeyIdText gives it; fails
// with what it names when that is another format, or when it is no marker
// at all.
Result<std::string> MarkerKeyId(std::string_view text);

// Checks the marker file's text: fails with what it names when that is
// another format or another key, or when it is no marker at all.
Status CheckMarker(std::string_view text, const DerivedKeys& keys);

// The bucket that holds `task`.
size_t BucketOf(const DerivedKeys& keys, const model::Task& task);

// The order in which a bucket and a decoded list hold tasks: by creation
// time, then offset, name, number, done mark and priority.
bool CreationOrder(const model::Task& a, const model::Task& b);

// The encrypted file at `path` holding `content`, under a fresh nonce.
std::string Seal(const DerivedKeys& keys, std::string_view path,
                 std::string_view content);

// The content of the encrypted file at `path`; fails with "PATH is
// damaged: ..." when it is too short or does not authenticate.
Result<std::string> Unseal(const DerivedKeys& keys, std::string_view path,
                           std::string_view file);

// A bucket's text: its active tasks' list and its archived tasks' list,
// each a JSON array.
std::string BucketText(std::string_view active, std::string_view archived);

// The two lists of a bucket's text; fails when it is cut short.
Result<std::array<std::string_view, 2>> SplitBucketText(std::string_view text);

// A bucket's text compressed, in a bucket's content form.
std::string Compress(std::string_view text);

// A bucket's text from its content; fails for a stream that is cut short,
// runs on, or gives another length than it claims or more than
// kMaxBucketText.
Result<std::string> Decompress(std::string_view content);

// The manifest's fields.
struct Manifest {
  enum class List : uint8_t { kMissing = 0, kNull = 1, kSequence = 2 };
  uint64_t generation = 0;
  List tasks = List::kMissing;
  List archived = List::kMissing;
  std::optional<int64_t> counter;
  std::array<uint8_t, 32> digest{};
};

// The manifest's content.
std::string EncodeManifest(const Manifest& manifest);

// The manifest from its content; fails for any other length or a field out
// of its range.
Result<Manifest> DecodeManifest(std::string_view content);

// The digest the manifest holds for these bucket files, in index order.
std::array<uint8_t, 32> DigestBuckets(
    std::span<const std::string_view, kBucketCount> files);

}  // namespace vesk::sealed
