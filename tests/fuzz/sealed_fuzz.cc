// Feeds an encrypted store's reader what a hostile or faulty remote could
// serve, under one fixed key. The first byte picks how the rest is read:
//
//   even  changes to the files of a real encrypted store: each record
//         replaces a file (or removes it), so that damaged, dropped, mixed
//         and foreign files reach the reader;
//   odd   authentic files around arbitrary contents: the manifest's fields
//         and bucket texts (or, with the record's top bit, bucket contents
//         as stored, compressed or not) are sealed with the key and bound
//         together as a faulty writer would, so that the reader's parsing
//         of what it decrypted is reached.
//
// A record is a selector byte, a two-byte little-endian length and that
// many bytes. Whatever the reader accepts must read alike within a bound on
// its text exactly as large, and not below it; encode again and read back
// as the same store, one generation on; and encoding that store once more
// on top of its own files must keep every bucket's bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "sealed/format.h"
#include "sealed/store.h"

using vesk::fuzz::Violated;
namespace sealed = vesk::sealed;

namespace {

const vesk::SyncKey& FuzzKey() {
  static const vesk::SyncKey kEy = [] {
    if (!vesk::StartCrypto()) Violated("libsodium does not start", "");
    vesk::SyncKey k;
    for (size_t i = 0; i < k.bytes.size(); ++i)
      k.bytes[i] = static_cast<uint8_t>(3 * i + 1);
    return k;
  }();
  return kEy;
}

// A small store encrypted once per process: what the even inputs change.
const vesk::SealedFiles& BaseFiles() {
  static const vesk::SealedFiles kFiles = [] {
    vesk::store::StoreSnapshot store{model::TaskList{}, model::TaskList::Null(),
                                     7};
    for (int i = 1; i <= 7; ++i) {
      store.tasks->Append(
          model::Task{i, "task " + std::to_string(i), i % 2 == 0, 2,
                      vesk::Timestamp{1'700'000'000 + 60 * i, 0, 3600}});
    }
    auto encoded = vesk::EncodeSealed(store, FuzzKey(), nullptr, 4);
    if (!encoded) Violated("the base store does not encode", "");
    return *encoded;
  }();
  return kFiles;
}

struct Record {
  uint8_t selector;
  std::string_view bytes;
  bool remove;  // a length of 0xffff
};

// The next record at `at`, or nothing at the end of the input.
std::optional<Record> NextRecord(std::string_view input, size_t& at) {
  if (at + 3 > input.size()) return std::nullopt;
  const auto selector = static_cast<uint8_t>(input[at]);
  const size_t length = static_cast<uint8_t>(input[at + 1]) |
                        size_t{static_cast<uint8_t>(input[at + 2])} << 8;
  at += 3;
  if (length == 0xffff) return Record{selector, {}, true};
  const std::string_view bytes = input.substr(at, length);
  at += bytes.size();
  return Record{selector, bytes, false};
}

std::string PathOf(uint8_t selector) {
  if (selector < sealed::kBucketCount) return sealed::BucketPath(selector);
  switch (selector) {
    case 0x80:
      return sealed::kManifestPath;
    case 0x81:
      return sealed::kMarkerPath;
    case 0x82:
      return "tasks.json";
    case 0x83:
      return "buckets/80";
    default:
      return "buckets/" + std::to_string(selector);
  }
}

vesk::SealedFiles ChangedFiles(std::string_view input) {
  vesk::SealedFiles files = BaseFiles();
  size_t at = 1;
  while (auto record = NextRecord(input, at)) {
    const std::string path = PathOf(record->selector);
    if (record->remove) {
      files.erase(path);
    } else {
      files[path] = std::string(record->bytes);
    }
  }
  return files;
}

uint64_t Little(std::string_view bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes.size() && i < 8; ++i) {
    value |= uint64_t{static_cast<uint8_t>(bytes[i])} << (8 * i);
  }
  return value;
}

// The manifest's fields from the 17 bytes after the mode byte, then bucket
// records.
vesk::SealedFiles AuthenticFiles(std::string_view input) {
  const sealed::DerivedKeys keys = sealed::DeriveKeys(FuzzKey());
  const std::string_view header = input.substr(1, 17);
  sealed::Manifest manifest;
  manifest.generation = Little(header.substr(0, 8));
  const uint8_t lists = header.size() > 8 ? static_cast<uint8_t>(header[8]) : 0;
  manifest.tasks = static_cast<sealed::Manifest::List>((lists & 3) % 3);
  manifest.archived =
      static_cast<sealed::Manifest::List>(((lists >> 2) & 3) % 3);
  if (lists & 16)
    manifest.counter = static_cast<int64_t>(Little(header.substr(9)));

  // Empty buckets, sealed once per process: compressing 128 texts for
  // every input would be most of the time spent on it.
  static const vesk::SealedFiles kEmpty = [&keys] {
    vesk::SealedFiles empty;
    const std::string text = std::string("\x02\0\0\0", 4) + "[][]";
    for (size_t i = 0; i < sealed::kBucketCount; ++i) {
      empty[sealed::BucketPath(i)] =
          sealed::Seal(keys, sealed::BucketPath(i), sealed::Compress(text));
    }
    return empty;
  }();
  vesk::SealedFiles files = kEmpty;
  size_t at = 1 + header.size();
  while (auto record = NextRecord(input, at)) {
    const size_t index = record->selector % sealed::kBucketCount;
    const bool raw = record->selector & 0x80;
    const std::string content =
        raw ? std::string(record->bytes) : sealed::Compress(record->bytes);
    files[sealed::BucketPath(index)] =
        sealed::Seal(keys, sealed::BucketPath(index), content);
  }
  std::array<std::string_view, sealed::kBucketCount> buckets;
  for (size_t i = 0; i < buckets.size(); ++i) {
    buckets[i] = files[sealed::BucketPath(i)];
  }
  manifest.digest = sealed::DigestBuckets(buckets);
  files[sealed::kManifestPath] = sealed::Seal(keys, sealed::kManifestPath,
                                              sealed::EncodeManifest(manifest));
  files[sealed::kMarkerPath] = sealed::MarkerText(keys);
  return files;
}

bool SameStore(const vesk::store::StoreSnapshot& a,
               const vesk::store::StoreSnapshot& b) {
  return a.tasks == b.tasks && a.archived == b.archived &&
         a.counter == b.counter;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (size < 1) return 0;
  const vesk::SealedFiles files =
      data[0] % 2 == 0 ? ChangedFiles(input) : AuthenticFiles(input);

  auto decoded = vesk::DecodeSealed(files, FuzzKey());
  if (!decoded) {
    if (decoded.error().Message().empty()) {
      Violated("a refused store has an empty error message", input);
    }
    return 0;
  }

  // A bound on the text read takes the store at its texts' total, and
  // refuses it below.
  const sealed::DerivedKeys keys = sealed::DeriveKeys(FuzzKey());
  uint64_t text = 0;
  for (size_t i = 0; i < sealed::kBucketCount; ++i) {
    const std::string path = sealed::BucketPath(i);
    text +=
        sealed::Decompress(sealed::Unseal(keys, path, files.at(path)).value())
            .value()
            .size();
  }
  auto bounded = vesk::DecodeSealed(files, FuzzKey(), text);
  if (!bounded || !SameStore(bounded->store, decoded->store)) {
    Violated("a store within the bound on its text is refused", input);
  }
  if (text > 0 && vesk::DecodeSealed(files, FuzzKey(), text - 1)) {
    Violated("a store beyond the bound on its text is read", input);
  }

  // Encoded on top of the files read, as a sync does.
  auto again = vesk::EncodeSealed(decoded->store, FuzzKey(), &files, 0);
  if (decoded->generation == UINT64_MAX) {
    if (again) Violated("a generation grew past its largest value", input);
    return 0;
  }
  if (!again) Violated("a store that was read cannot be encoded", input);
  auto reread = vesk::DecodeSealed(*again, FuzzKey());
  if (!reread) Violated("an encoded store does not read back", input);
  if (!SameStore(reread->store, decoded->store)) {
    Violated("an encoded store reads back as another store", input);
  }
  if (reread->generation != decoded->generation + 1) {
    Violated("an encoded store is not one generation on", input);
  }

  // The same store on top of its own files: only the manifest changes,
  // unless its generation can grow no further.
  if (reread->generation == UINT64_MAX) return 0;
  auto same = vesk::EncodeSealed(reread->store, FuzzKey(), &*again, 0);
  if (!same) Violated("a store that was read back cannot be encoded", input);
  for (const auto& [path, bytes] : *same) {
    if (path != sealed::kManifestPath && again->at(path) != bytes) {
      Violated("an unchanged bucket got new bytes", input);
    }
  }
  return 0;
}
