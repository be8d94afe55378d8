/*
 * Converts a StoreSnapshot to and from an encrypted store's files. Encoding opens the previous
 * files, when given, for their generation and bucket texts, places each task in a bucket with
 * BucketOf, keeps a previous bucket file's bytes when its text is unchanged and otherwise seals
 * the compressed text, then adds a manifest holding the next generation, both lists' states, the
 * counter and a digest of the bucket files, and finally the marker. Decoding runs Open, which
 * checks the marker, the file set, authenticity, the digest and a text bound, then decodes each
 * bucket, checks each task's bucket and merges the lists in creation order.
 */
#include "sealed/store.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "sealed/format.h"
#include "store/json.h"
#include "store/paths.h"

namespace vesk {

using sealed::DerivedKeys;
using sealed::kBucketCount;
using sealed::Manifest;
using store::StoreSnapshot;

namespace {

// The largest bucket file read: its text at the most, compressed no worse
// than deflate's stored blocks do, with the framing around it.
constexpr size_t kMaxBucketFile =
    sealed::kMaxBucketText + sealed::kMaxBucketText / 1000 + 1024;

// A bucket's tasks: the active ones, then the archived ones.
constexpr size_t kListCount = 2;
// Indexed like the two lists everywhere here: 0 is the snapshot's tasks and 1 its archived list,
// in the order that sources and slots give them; the names appear only in error messages.
constexpr const char* kListNames[kListCount] = {"active", "archived"};

// The authenticated content of a store's files: the manifest and each
// bucket's text.
struct Opened {
  // Filled by Open only after every file authenticates and the digest matches; texts[i] is bucket
  // i decompressed, still holding both of its lists.
  Manifest manifest;
  std::array<std::string, kBucketCount> texts;
};

// Checks that `files` are an encrypted store's, of this format and key.
Status CheckMarker(const SealedFiles& files, const DerivedKeys& keys) {
  // A marker decides on its own through sealed::CheckMarker, even when plain store files sit
  // beside it; Open then refuses those as extra files. Without a marker, any plain store file name
  // makes the error say so, and otherwise the store is reported missing.
  auto marker = files.find(sealed::kMarkerPath);
  if (marker != files.end()) return sealed::CheckMarker(marker->second, keys);
  for (const char* name : store::kStoreFileNames) {
    if (files.contains(name))
      return Fail("a plain store, not an encrypted one");
  }
  return Fail(std::string("no encrypted store: ") + sealed::kMarkerPath +
              " is missing");
}

// Checks which files there are, authenticates them all, and checks that
// the buckets are the ones the manifest names.
Result<Opened> Open(const SealedFiles& files, const DerivedKeys& keys,
                    uint64_t largestText) {
  TRY(CheckMarker(files, keys));

  // Any path other than the marker, the manifest and the kBucketCount bucket paths is refused
  // before anything is decrypted, so a file such as buckets/80, past the last bucket, is an error
  // rather than ignored.
  std::set<std::string, std::less<>> known = {sealed::kMarkerPath,
                                              sealed::kManifestPath};
  for (size_t i = 0; i < kBucketCount; ++i) known.insert(sealed::BucketPath(i));
  std::vector<std::string> extra;
  for (const auto& [path, bytes] : files) {
    if (!known.contains(path)) extra.push_back(path);
  }
  if (!extra.empty()) {
    return Fail("files that no encrypted store holds: " + FirstNames(extra));
  }
  // All missing files are collected before failing, so one error names them together, with the
  // manifest first.
  std::vector<std::string> missing;
  if (!files.contains(sealed::kManifestPath))
    missing.push_back(sealed::kManifestPath);
  // Views into the strings held by `files`, used both for unsealing and for the digest.
  std::array<std::string_view, kBucketCount> buckets;
  for (size_t i = 0; i < kBucketCount; ++i) {
    auto found = files.find(sealed::BucketPath(i));
    if (found == files.end()) {
      missing.push_back(sealed::BucketPath(i));
    } else {
      buckets[i] = found->second;
    }
  }
  if (!missing.empty()) {
    return Fail("files missing from the encrypted store: " +
                FirstNames(missing));
  }

  Opened opened;
  // The manifest is decoded before any bucket is looked at, so a manifest of the wrong size or
  // with a field out of range fails here, whatever the buckets hold.
  TRY_ASSIGN(std::string manifest,
             sealed::Unseal(keys, sealed::kManifestPath,
                            files.at(sealed::kManifestPath)));
  TRY_ASSIGN(opened.manifest, sealed::DecodeManifest(manifest));
  std::array<std::string, kBucketCount> contents;
  for (size_t i = 0; i < kBucketCount; ++i) {
    // The size is checked before unsealing, so an oversized file costs no decryption. The bound is
    // the largest text, plus a thousandth of it, plus 1024 bytes: a text limit of 1,000,000 bytes
    // would give 1,002,024.
    if (buckets[i].size() > kMaxBucketFile) {
      return Fail(sealed::BucketPath(i) +
                  " is damaged: it is larger than any bucket");
    }
    // The bucket's path goes to Unseal along with its bytes, so a bucket moved to another path
    // does not authenticate, as two swapped buckets show.
    TRY_ASSIGN(contents[i],
               sealed::Unseal(keys, sealed::BucketPath(i), buckets[i]));
  }
  // Every file authenticates, so each was written by a holder of the key
  // at its path; the digest tells whether they were written together.
  if (sealed::DigestBuckets(buckets) != opened.manifest.digest) {
    return Fail(
        "the manifest does not match the buckets: they are from different "
        "states");
  }
  // A running total, checked after each bucket, stops at the first bucket that carries the sum
  // past largestText: with a bound of 1000 and buckets of 600 and 500 bytes, the second fails and
  // no later bucket is decompressed. A sum equal to the bound passes.
  uint64_t total = 0;
  for (size_t i = 0; i < kBucketCount; ++i) {
    Result<std::string> text = sealed::Decompress(contents[i]);
    if (!text) {
      return Fail(
          Error::Wrap(sealed::BucketPath(i) + " is damaged", text.error()));
    }
    total += text->size();
    if (total > largestText) {
      return Fail("the buckets hold more than " + std::to_string(largestText) +
                  " bytes of tasks");
    }
    opened.texts[i] = std::move(*text);
  }
  return opened;
}

// The text of a bucket holding `lists`, each sorted.
Result<std::string> BucketText(std::array<model::TaskList, kListCount>& lists) {
  // Sorts the caller's lists in place by creation order, so the text depends only on which tasks a
  // bucket holds, not on the order the snapshot gave them; that lets an unchanged bucket compare
  // equal to its previous text.
  std::string encoded[kListCount];
  for (size_t i = 0; i < kListCount; ++i) {
    std::sort(lists[i].tasks.begin(), lists[i].tasks.end(),
              sealed::CreationOrder);
    TRY(store::EncodeTaskList(lists[i], encoded[i]));
  }
  std::string text = sealed::BucketText(encoded[0], encoded[1]);
  // The reader takes no more; a store this large is far beyond any list.
  if (text.size() > sealed::kMaxBucketText) {
    return Fail("the store is too large to encrypt: a bucket would hold " +
                std::to_string(text.size()) + " bytes");
  }
  return text;
}

// An absent list is kMissing and a null one kNull; any other list, even an empty one, is
// kSequence. DecodeSealed turns these back into nullopt, Null() and the decoded tasks.
Manifest::List ListState(const std::optional<model::TaskList>& list) {
  if (!list) return Manifest::List::kMissing;
  return list->isNull ? Manifest::List::kNull : Manifest::List::kSequence;
}

}  // namespace

// Only the marker's presence counts; its content is checked later, by CheckMarker during decoding.
bool IsSealed(const SealedFiles& files) {
  return files.contains(sealed::kMarkerPath);
}

Result<SealedFiles> EncodeSealed(const StoreSnapshot& store, const SyncKey& key,
                                 const SealedFiles* previous,
                                 uint64_t otherGeneration) {
  TRY(StartCrypto());
  const DerivedKeys keys = sealed::DeriveKeys(key);
  uint64_t generation = otherGeneration;
  std::optional<Opened> before;
  if (previous != nullptr) {
    // The previous state is opened with no bound on its text, and any failure, such as another
    // key, is prefixed with "the previous state".
    Result<Opened> opened =
        Open(*previous, keys, std::numeric_limits<uint64_t>::max());
    if (!opened) return Fail(Error::Wrap("the previous state", opened.error()));
    before = std::move(*opened);
    // The larger generation wins, so a merge never goes backwards: previous 3 with other 9 gives
    // 10, and so does previous 9 with other 3.
    generation = std::max(generation, before->manifest.generation);
  }
  // Checked before the increment below, which would otherwise wrap around to 0.
  if (generation == std::numeric_limits<uint64_t>::max()) {
    return Fail("the generation cannot grow any further");
  }

  // Indexed as lists[bucket][list]: one pair of lists per bucket, each starting empty whether or
  // not the snapshot's list exists.
  std::vector<std::array<model::TaskList, kListCount>> lists(kBucketCount);
  const std::optional<model::TaskList>* sources[kListCount] = {&store.tasks,
                                                               &store.archived};
  for (size_t list = 0; list < kListCount; ++list) {
    // An absent list puts no tasks in any bucket; its absence reaches the manifest through
    // ListState.
    if (!*sources[list]) continue;
    for (const model::Task& task : (*sources[list])->tasks) {
      // BucketOf takes only the derived keys and the task, so a task held in both lists lands in
      // the same bucket for each.
      lists[sealed::BucketOf(keys, task)][list].tasks.push_back(task);
    }
  }

  SealedFiles files;
  std::array<std::string_view, kBucketCount> buckets;
  for (size_t i = 0; i < kBucketCount; ++i) {
    TRY_ASSIGN(std::string text, BucketText(lists[i]));
    const std::string path = sealed::BucketPath(i);
    std::string& file = files[path];
    // Equal text means the same tasks in the same order, so the previous file's bytes are kept;
    // `before` is set only when `previous` is non-null, so the lookup below is into that map.
    if (before && before->texts[i] == text) {
      file = previous->at(path);
    } else {
      file = sealed::Seal(keys, path, sealed::Compress(text));
    }
    // The view points into a map node, and std::map keeps node addresses stable while later paths
    // are inserted, so it stays valid until the digest is taken.
    buckets[i] = file;
  }
  // The digest is taken over the exact bucket strings placed in `files`, which is what Open
  // compares on reading.
  const Manifest manifest{.generation = generation + 1,
                          .tasks = ListState(store.tasks),
                          .archived = ListState(store.archived),
                          .counter = store.counter,
                          .digest = sealed::DigestBuckets(buckets)};
  files[sealed::kManifestPath] = sealed::Seal(keys, sealed::kManifestPath,
                                              sealed::EncodeManifest(manifest));
  // Written last and not sealed; MarkerText takes only the keys.
  files[sealed::kMarkerPath] = sealed::MarkerText(keys);
  return files;
}

Result<SealedState> DecodeSealed(const SealedFiles& files, const SyncKey& key,
                                 uint64_t largestText) {
  TRY(StartCrypto());
  const DerivedKeys keys = sealed::DeriveKeys(key);
  TRY_ASSIGN(Opened opened, Open(files, keys, largestText));

  SealedState state;
  state.generation = opened.manifest.generation;
  // Each list's tasks are gathered from every bucket, then sorted once below.
  std::array<model::TaskList, kListCount> lists;
  for (size_t i = 0; i < kBucketCount; ++i) {
    Result<std::array<std::string_view, kListCount>> parts =
        sealed::SplitBucketText(opened.texts[i]);
    if (!parts) {
      return Fail(
          Error::Wrap(sealed::BucketPath(i) + " is damaged", parts.error()));
    }
    for (size_t list = 0; list < kListCount; ++list) {
      Result<model::TaskList> tasks = store::DecodeTaskList((*parts)[list]);
      if (!tasks) {
        return Fail(Error::Wrap(sealed::BucketPath(i) + " is damaged: its " +
                                    kListNames[list] + " tasks do not decode",
                                tasks.error()));
      }
      for (model::Task& task : tasks->tasks) {
        // Each task must sit in the bucket BucketOf assigns it, the one EncodeSealed would choose;
        // a task found elsewhere is refused even though its file authenticates.
        if (sealed::BucketOf(keys, task) != i) {
          return Fail(sealed::BucketPath(i) +
                      " is damaged: it holds a task that belongs in another "
                      "bucket");
        }
        lists[list].tasks.push_back(std::move(task));
      }
    }
  }

  const Manifest& manifest = opened.manifest;
  const Manifest::List states[kListCount] = {manifest.tasks, manifest.archived};
  std::optional<model::TaskList>* slots[kListCount] = {&state.store.tasks,
                                                       &state.store.archived};
  for (size_t list = 0; list < kListCount; ++list) {
    // Only kSequence lists take tasks, and tasks under a kNull or kMissing list are a mismatch;
    // kNull yields Null(), and kMissing leaves the slot nullopt.
    if (states[list] != Manifest::List::kSequence) {
      if (!lists[list].empty()) {
        return Fail(std::string("the manifest does not match the buckets: "
                                "they hold ") +
                    kListNames[list] + " tasks, and the manifest no such list");
      }
      if (states[list] == Manifest::List::kNull)
        *slots[list] = model::TaskList::Null();
      continue;
    }
    // Sorting here makes the result independent of bucket order and of the order the tasks had
    // when encoded.
    std::sort(lists[list].tasks.begin(), lists[list].tasks.end(),
              sealed::CreationOrder);
    *slots[list] = std::move(lists[list]);
  }
  state.store.counter = manifest.counter;
  return state;
}

// Equal generations pass, so the same state served twice is taken; only a strictly lower one
// fails, as 5 after 7 does.
Status CheckGeneration(uint64_t served, uint64_t seen) {
  if (served >= seen) return {};
  return Fail("the shared repository serves an older state (generation " +
              std::to_string(served) + ") than this machine has seen (" +
              std::to_string(seen) +
              "); someone may have rolled it back, so it is not taken");
}

}  // namespace vesk
