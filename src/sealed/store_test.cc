/*
 * Exercises EncodeSealed, DecodeSealed and CheckGeneration end to end under fixed keys. Helpers
 * build keys from a seed, tasks, and stores of any size, put a store in the creation order
 * decoding gives, and list the paths whose bytes differ between two file sets. The tests cover
 * round trips, which files a change rewrites, how generations grow, that no task name appears in
 * any path or file, how a tampered or foreign repository is reported, the caller's bound on text,
 * and authentic files whose contents do not hold together, which Rewrite produces by resealing
 * bucket 3 and rebuilding the manifest's digest.
 */
#include "sealed/store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "sealed/format.h"
#include "store/json.h"

namespace vesk {
namespace {

using model::Task;
using model::TaskList;
using store::StoreSnapshot;

// Byte i is seed + 7i modulo 256, so seed 1 gives 1, 8, 15 and so on, and seed 2 differs from it
// in every byte.
SyncKey KeyOf(uint8_t seed) {
  SyncKey key;
  for (size_t i = 0; i < key.bytes.size(); ++i) {
    key.bytes[i] = static_cast<uint8_t>(seed + 7 * i);
  }
  return key;
}

// The fourth field is always 2 here; the timestamp takes seconds, then nanoseconds, then the
// offset.
Task T(int64_t id, std::string name, int64_t seconds, bool done = false,
       int32_t offset = 0, int32_t nanos = 0) {
  return Task{id, std::move(name), done, 2, Timestamp{seconds, nanos, offset}};
}

TaskList List(std::vector<Task> tasks) {
  return TaskList{std::move(tasks), false};
}

// `count` tasks created a minute apart, enough to fill every bucket.
StoreSnapshot Large(int count) {
  // Every tenth task, the one where i % 10 == 9, goes into the archived list marked done, and the
  // rest go to active: 1000 tasks give 900 active and 100 archived, with ids 1 to 1000 and the
  // counter equal to the last id.
  StoreSnapshot store{List({}), List({}), count};
  for (int i = 0; i < count; ++i) {
    (i % 10 == 9 ? store.archived : store.tasks)
        ->tasks.push_back(T(i + 1, "task number " + std::to_string(i + 1),
                            1'700'000'000 + 60 * i, i % 10 == 9));
  }
  return store;
}

// `store` as decoding gives it back: each list in creation order.
StoreSnapshot InCreationOrder(StoreSnapshot store) {
  // Absent lists are left alone.
  for (auto* list : {&store.tasks, &store.archived}) {
    if (*list) {
      std::sort((*list)->tasks.begin(), (*list)->tasks.end(),
                sealed::CreationOrder);
    }
  }
  return store;
}

// A failure is recorded by EXPECT_TRUE and an empty set is returned, so the test goes on and fails
// at its own checks.
SealedFiles Encode(const StoreSnapshot& store,
                   const SealedFiles* previous = nullptr, uint64_t other = 0,
                   const SyncKey& key = KeyOf(1)) {
  auto files = EncodeSealed(store, key, previous, other);
  EXPECT_TRUE(files.has_value()) << files.error().Message();
  return files.value_or(SealedFiles{});
}

// The paths whose bytes differ between two sets of files, or that only one
// of them holds.
std::vector<std::string> Changed(const SealedFiles& a, const SealedFiles& b) {
  // std::set orders the union of paths, so the result is sorted and bucket paths come before
  // manifest, which the expected vectors below rely on.
  std::vector<std::string> changed;
  std::set<std::string> paths;
  for (const auto* files : {&a, &b}) {
    for (const auto& entry : *files) paths.insert(entry.first);
  }
  for (const std::string& path : paths) {
    if (!a.contains(path) || !b.contains(path) || a.at(path) != b.at(path)) {
      changed.push_back(path);
    }
  }
  return changed;
}

// The generation is not compared here; the tests check it separately.
void ExpectSameStore(const StoreSnapshot& got, const StoreSnapshot& want,
                     const std::string& what) {
  EXPECT_EQ(got.tasks, want.tasks) << what;
  EXPECT_EQ(got.archived, want.archived) << what;
  EXPECT_EQ(got.counter, want.counter) << what;
}

TEST(SealedStoreTest, DecodesToTheStoreInCreationOrder) {
  // Out of creation order, a task in both lists (archiving stopped half-way),
  // one identity twice, the same instant in two offsets, and names the
  // writer escapes.
  const StoreSnapshot mixed{
      List({T(3, "water plants", 1'700'000'300),
            T(1, "buy milk", 1'700'000'100),
            T(2, "call \"mum\" <now>\n", 1'700'000'200, false, 3600),
            T(4, "call \"mum\" <now>\n", 1'700'000'200, false, 0),
            T(5, "pay rent", 1'700'000'400, true, 0, 5),
            T(6, "pay rent", 1'700'000'400, true, 0, 5)}),
      List({T(5, "pay rent", 1'700'000'400, true, 0, 5),
            T(9, "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", 1'600'000'000, true)}),
      9};
  struct Case {
    const char* what;
    StoreSnapshot store;
  };
  // The default-constructed store has no lists and no counter; the active-only case has a negative
  // counter, which the manifest carries through unchanged.
  const Case cases[] = {
      {"tasks in both lists", mixed},
      {"null lists, no counter",
       {TaskList::Null(), TaskList::Null(), std::nullopt}},
      {"empty lists, counter 0", {List({}), List({}), 0}},
      {"no files at all", {}},
      {"an active list only", {mixed.tasks, std::nullopt, -5}},
      {"every bucket used", Large(1000)},
  };
  // Every case is encoded with no previous state and other generation 0, so each decodes at
  // generation 1.
  for (const Case& c : cases) {
    auto state = DecodeSealed(Encode(c.store), KeyOf(1));
    ASSERT_TRUE(state.has_value()) << c.what << ": " << state.error().Message();
    ExpectSameStore(state->store, InCreationOrder(c.store), c.what);
    EXPECT_EQ(state->generation, 1u) << c.what;
  }

  // A name that is not valid UTF-8 reads back as the store's writer writes
  // it, a U+FFFD for each stray byte, from the bucket it was put in.
  const StoreSnapshot stray{List({T(1, "bad \xff\xfe name", 1'700'000'000)}),
                            std::nullopt, 1};
  auto read = DecodeSealed(Encode(stray), KeyOf(1));
  ASSERT_TRUE(read.has_value()) << read.error().Message();
  EXPECT_EQ(read->store.tasks->tasks.at(0).Name,
            "bad \xEF\xBF\xBD\xEF\xBF\xBD name");

  // Two machines that hold the same tasks in different orders decode to
  // the same lists.
  StoreSnapshot reversed = mixed;
  std::reverse(reversed.tasks->tasks.begin(), reversed.tasks->tasks.end());
  // Only the active list is reversed, and the two must still match because decoding sorts.
  auto a = DecodeSealed(Encode(mixed), KeyOf(1));
  auto b = DecodeSealed(Encode(reversed), KeyOf(1));
  ASSERT_TRUE(a.has_value() && b.has_value());
  ExpectSameStore(a->store, b->store, "reversed");
}

TEST(SealedStoreTest, RewritesOnlyTheBucketsThatChanged) {
  const StoreSnapshot before = Large(1000);
  const SealedFiles first = Encode(before);

  // The same store again: every bucket keeps its bytes.
  const SealedFiles same = Encode(before, &first);
  // Even with nothing changed the manifest differs, because the generation grows from 1 to 2.
  EXPECT_EQ(Changed(first, same), std::vector<std::string>{"manifest"});

  // One task marked done, one added: their buckets and the manifest.
  StoreSnapshot after = before;
  // Marking task 500 done leaves it in the same bucket, so that bucket alone is rewritten.
  after.tasks->tasks[500].Done = true;
  const SealedFiles done = Encode(after, &same);
  // The counter lives in the manifest, so raising it touches no bucket besides the new task's.
  after.tasks->tasks.push_back(T(1001, "a new task", 1'800'000'000));
  after.counter = 1001;
  const SealedFiles added = Encode(after, &done);
  // Recomputes where a task belongs with the same derived keys the encoder uses, so the expected
  // paths need no fixed bucket numbers.
  auto bucketOf = [](const Task& task) {
    return sealed::BucketPath(
        sealed::BucketOf(sealed::DeriveKeys(KeyOf(1)), task));
  };
  EXPECT_EQ(Changed(same, done),
            (std::vector<std::string>{bucketOf(after.tasks->tasks[500]),
                                      "manifest"}));
  EXPECT_EQ(Changed(done, added),
            (std::vector<std::string>{bucketOf(after.tasks->tasks.back()),
                                      "manifest"}));
  auto state = DecodeSealed(added, KeyOf(1));
  ASSERT_TRUE(state.has_value()) << state.error().Message();
  ExpectSameStore(state->store, InCreationOrder(after), "after two changes");
}

TEST(SealedStoreTest, EachStateIsOneGenerationPastTheLaterOfItsTwoSides) {
  struct Case {
    uint64_t previous;  // 0: none
    uint64_t other;
    uint64_t expected;
  };
  const Case cases[] = {
      {0, 0, 1}, {0, 6, 7}, {1, 0, 2}, {3, 9, 10}, {9, 3, 10}};
  for (const Case& c : cases) {
    SealedFiles previous;
    // A previous state made with other generation c.previous - 1 has generation c.previous: for
    // {3, 9, 10}, the previous is made with 2, has generation 3, and the new state is max(3, 9) +
    // 1 = 10.
    if (c.previous > 0) previous = Encode({}, nullptr, c.previous - 1);
    const SealedFiles files =
        Encode(Large(5), c.previous ? &previous : nullptr, c.other);
    auto state = DecodeSealed(files, KeyOf(1));
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->generation, c.expected) << c.previous << " " << c.other;
  }

  // A previous state under another key gives nothing to build on.
  const SealedFiles foreign = Encode({}, nullptr, 0, KeyOf(2));
  // Files encrypted under seed 2 cannot be opened with seed 1, so EncodeSealed fails instead of
  // starting again from generation 0.
  auto files = EncodeSealed({}, KeyOf(1), &foreign, 0);
  ASSERT_FALSE(files.has_value());
  EXPECT_TRUE(files.error().Message().starts_with(
      "the previous state: encrypted with another key"))
      << files.error().Message();
}

TEST(SealedStoreTest, RefusesAStateOlderThanOneSeen) {
  EXPECT_TRUE(CheckGeneration(7, 7).has_value());
  EXPECT_TRUE(CheckGeneration(8, 7).has_value());
  auto older = CheckGeneration(5, 7);
  ASSERT_FALSE(older.has_value());
  EXPECT_EQ(older.error().Message(),
            "the shared repository serves an older state (generation 5) than "
            "this machine has seen (7); someone may have rolled it back, so it "
            "is not taken");
}

TEST(SealedStoreTest, HoldsNoTaskNameInTheClear) {
  const std::vector<std::string> names = {
      "call the clinic about the biopsy",
      "Geburtstagsgeschenk f\xC3\xBCr Gro\xC3\x9Fmutter",
      "renew passport before Lisbon",
  };
  // Three hundred other tasks surround the secret names, so each secret shares its bucket with
  // other text.
  StoreSnapshot store = Large(300);
  for (size_t i = 0; i < names.size(); ++i) {
    store.tasks->tasks.push_back(T(301 + i, names[i], 1'750'000'000 + i));
  }
  // The first name also appears in the archived list, marked done.
  store.archived->tasks.push_back(T(400, names[0], 1'760'000'000, true));
  // Each name, and each of its words of six bytes or more.
  std::vector<std::string> secrets;
  for (const std::string& name : names) {
    secrets.push_back(name);
    // Splits on single spaces; find returns npos after the last word, and min turns that into the
    // name's end. For renew passport before Lisbon, renew has five bytes and is skipped, while
    // passport, before and Lisbon are kept.
    size_t start = 0;
    while (start < name.size()) {
      size_t end = std::min(name.find(' ', start), name.size());
      if (end - start >= 6) secrets.push_back(name.substr(start, end - start));
      start = end + 1;
    }
  }
  const SealedFiles first = Encode(store);
  // Marking the last task done and encoding against the first state checks a rewritten bucket as
  // well as freshly written ones.
  store.tasks->tasks.back().Done = true;
  for (const SealedFiles& files : {first, Encode(store, &first)}) {
    for (const auto& [path, bytes] : files) {
      for (const std::string& secret : secrets) {
        EXPECT_EQ(path.find(secret), std::string::npos) << secret;
        EXPECT_EQ(bytes.find(secret), std::string::npos)
            << "\"" << secret << "\" in " << path;
      }
    }
  }
}

// A store, the state before its last change, and the same store under
// another key, for tampering with.
struct States {
  // Members are initialized in declaration order, so `older` encodes the store before the
  // constructor marks task 10 done.
  StoreSnapshot store = Large(400);
  SealedFiles older = Encode(store);
  SealedFiles now;
  SealedFiles foreign;
  std::string changedBucket;

  States() {
    store.tasks->tasks[10].Done = true;
    now = Encode(store, &older);
    foreign = Encode(store, nullptr, 0, KeyOf(2));
    // Changed sorts its paths and bucket paths sort before manifest, so the first entry is the one
    // bucket that changed.
    changedBucket = Changed(older, now).front();
  }
};

TEST(SealedStoreTest, TellsWhatIsWrongWithAHostileRepository) {
  const States states;
  // The key ids appear in the marker and in the error for another key.
  const std::string ownId = sealed::KeyIdText(sealed::DeriveKeys(KeyOf(1)));
  const std::string foreignId = sealed::KeyIdText(sealed::DeriveKeys(KeyOf(2)));
  const std::string& changed = states.changedBucket;
  struct Case {
    const char* what;
    std::function<void(SealedFiles&)> tamper;
    std::string error;
  };
  const Case cases[] = {
      {"a flipped byte in a bucket",
       [](SealedFiles& f) { f["buckets/00"][30] ^= 1; },
       "buckets/00 is damaged: it does not authenticate with this key"},
      {"a flipped byte in the manifest",
       [](SealedFiles& f) { f["manifest"].back() ^= 0x80; },
       "manifest is damaged: it does not authenticate with this key"},
      {"two buckets swapped",
       [](SealedFiles& f) { std::swap(f["buckets/00"], f["buckets/01"]); },
       "buckets/00 is damaged: it does not authenticate with this key"},
      {"a bucket cut short", [](SealedFiles& f) { f["buckets/7f"].resize(39); },
       "buckets/7f is damaged: it is too short to be an encrypted file"},
      {"a bucket dropped", [](SealedFiles& f) { f.erase("buckets/05"); },
       "files missing from the encrypted store: buckets/05"},
      {"the manifest dropped", [](SealedFiles& f) { f.erase("manifest"); },
       "files missing from the encrypted store: manifest"},
      {"an extra file", [](SealedFiles& f) { f["notes.txt"] = "hello"; },
       "files that no encrypted store holds: notes.txt"},
      {"a bucket past the last",
       [](SealedFiles& f) { f["buckets/80"] = f["buckets/00"]; },
       "files that no encrypted store holds: buckets/80"},
      {"plain store files beside the encrypted ones",
       [](SealedFiles& f) { f["tasks.json"] = "[]"; },
       "files that no encrypted store holds: tasks.json"},
      {"an older manifest with newer buckets",
       [&](SealedFiles& f) { f["manifest"] = states.older.at("manifest"); },
       "the manifest does not match the buckets: they are from different "
       "states"},
      {"an older bucket with the newer manifest",
       [&](SealedFiles& f) { f[changed] = states.older.at(changed); },
       "the manifest does not match the buckets: they are from different "
       "states"},
      {"a bucket of another key",
       [&](SealedFiles& f) {
         // Authentic under seed 2 but not under seed 1, so it fails like a flipped byte rather
         // than as another key, which only the marker reports.
         f["buckets/02"] = states.foreign.at("buckets/02");
       },
       "buckets/02 is damaged: it does not authenticate with this key"},
      {"another key", [&](SealedFiles& f) { f = states.foreign; },
       "encrypted with another key (key id " + foreignId +
           "; this machine's key has id " + ownId + ")"},
      {"a plain repository",
       [](SealedFiles& f) {
         f = {{"tasks.json", "[]"}, {"id_counter.json", "3"}};
       },
       "a plain store, not an encrypted one"},
      {"an empty repository", [](SealedFiles& f) { f.clear(); },
       "no encrypted store: vesk-encrypted is missing"},
      {"a later format",
       [&](SealedFiles& f) {
         // A well-formed marker naming format 2 with this machine's key id, so only the format
         // number is wrong.
         f["vesk-encrypted"] =
             "vesk encrypted store\nformat 2\nkey " + ownId + "\n";
       },
       "vesk-encrypted names format 2; this vesk-sync reads format 1 only"},
      {"a marker of something else",
       [](SealedFiles& f) { f["vesk-encrypted"] = "hello\n"; },
       "vesk-encrypted is damaged: it is not an encrypted store's marker"},
      {"a key id that is not one",
       [&](SealedFiles& f) {
         // Dropping the id's first character and appending X leaves a line that is not a key id.
         f["vesk-encrypted"] =
             "vesk encrypted store\nformat 1\nkey " + ownId.substr(1) + "X\n";
       },
       "vesk-encrypted is damaged: it is not an encrypted store's marker"},
  };
  // Each case starts from the newer state and tampers with it once. Open checks the marker, then
  // the set of files, then authenticity, then the digest, so plain files beside a marker count as
  // extra files and a dropped bucket is reported missing before anything is decrypted.
  for (const Case& c : cases) {
    SealedFiles files = states.now;
    c.tamper(files);
    auto state = DecodeSealed(files, KeyOf(1));
    ASSERT_FALSE(state.has_value()) << c.what;
    EXPECT_EQ(state.error().Message(), c.error) << c.what;
  }

  // The older state itself decodes; the caller tells it by its generation.
  auto older = DecodeSealed(states.older, KeyOf(1));
  ASSERT_TRUE(older.has_value());
  EXPECT_EQ(older->generation, 1u);
  EXPECT_FALSE(CheckGeneration(older->generation, 2).has_value());
}

// What decoding may take in memory is bounded by its caller: a store whose
// buckets hold more text than the bound is refused as they are
// decompressed, and one at the bound reads.
TEST(SealedStoreTest, RefusesMoreTextThanTheCallerReads) {
  const SealedFiles files = Encode(Large(400));
  const sealed::DerivedKeys keys = sealed::DeriveKeys(KeyOf(1));
  // Sums the decompressed size of every bucket, the same total that Open compares against
  // largestText.
  uint64_t text = 0;
  for (size_t i = 0; i < sealed::kBucketCount; ++i) {
    const std::string path = sealed::BucketPath(i);
    text +=
        sealed::Decompress(sealed::Unseal(keys, path, files.at(path)).value())
            .value()
            .size();
  }
  // A bound equal to the total passes and one byte less fails, so the refusal is for strictly
  // more.
  EXPECT_TRUE(DecodeSealed(files, KeyOf(1), text).has_value());
  auto refused = DecodeSealed(files, KeyOf(1), text - 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(), "the buckets hold more than " +
                                           std::to_string(text - 1) +
                                           " bytes of tasks");
}

// Replaces bucket `index`'s content, or the manifest's fields, with
// authentic ones, as only a writer holding the key (a faulty one) could.
void Rewrite(SealedFiles& files, const sealed::DerivedKeys& keys, size_t index,
             const std::optional<std::string>& content,
             const std::function<void(sealed::Manifest&)>& change = {}) {
  // Seals the given content directly, without compressing, so each case controls exactly what
  // Decompress sees. The manifest digest is then rebuilt over all bucket files so the digest check
  // passes, and `change` runs after that, so it can alter any field, the digest included. A
  // nullopt content leaves the bucket as it is.
  const std::string path = sealed::BucketPath(index);
  if (content) files[path] = sealed::Seal(keys, path, *content);
  auto manifest = sealed::DecodeManifest(
      sealed::Unseal(keys, "manifest", files.at("manifest")).value());
  ASSERT_TRUE(manifest.has_value());
  std::array<std::string_view, sealed::kBucketCount> buckets;
  for (size_t i = 0; i < buckets.size(); ++i) {
    buckets[i] = files.at(sealed::BucketPath(i));
  }
  manifest->digest = sealed::DigestBuckets(buckets);
  if (change) change(*manifest);
  files["manifest"] =
      sealed::Seal(keys, "manifest", sealed::EncodeManifest(*manifest));
}

TEST(SealedStoreTest, RefusesAuthenticContentThatDoesNotHoldTogether) {
  const States states;
  const sealed::DerivedKeys keys = sealed::DeriveKeys(KeyOf(1));
  // A task that another bucket than bucket 3 holds.
  const Task* stray = nullptr;
  for (const Task& task : states.store.tasks->tasks) {
    if (sealed::BucketOf(keys, task) != 3) stray = &task;
  }
  ASSERT_NE(stray, nullptr);
  std::string strayList;
  ASSERT_TRUE(store::EncodeTaskList(List({*stray}), strayList).has_value());
  // A bucket text laid out as the other cases lay it out: four bytes giving the first list's
  // length, lowest byte first, then that list, then the archived list. Only the first length byte
  // is set, which needs the encoded list to be under 256 bytes.
  const std::string strayText =
      std::string(1, static_cast<char>(strayList.size())) +
      std::string(3, '\0') + strayList + "[]";

  struct Case {
    const char* what;
    std::optional<std::string> bucket3;
    std::function<void(sealed::Manifest&)> manifest;
    std::string error;
  };
  const Case cases[] = {
      {"no deflate stream",
       std::string("\x05\0\0\0garbage", 11),
       {},
       "buckets/03 is damaged: its text is cut short or garbled"},
      {"a stream that claims a gibibyte",
       std::string("\0\0\0\x40", 4) + "x",
       {},
       "buckets/03 is damaged: its text claims 1073741824 bytes, more than a "
       "bucket may hold"},
      {"a stream shorter than it claims",
       [] {
         // The compressed content begins with its text's length, as the gibibyte case shows;
         // raising it from 4 to 9 claims more than the stream holds.
         std::string content = sealed::Compress("[][]");
         content[0] = 9;
         return content;
       }(),
       {},
       "buckets/03 is damaged: its text is shorter than it claims"},
      {"stray bytes after the stream",
       sealed::Compress("\x02\0\0\0[][]") + "x",
       {},
       "buckets/03 is damaged: its text is followed by stray bytes"},
      {"a first list longer than the text",
       sealed::Compress(std::string("\xff\0\0\0[][]", 8)),
       {},
       "buckets/03 is damaged: its text is cut short"},
      {"archived tasks that are no list",
       sealed::Compress(std::string("\x02\0\0\0[]{}", 8)),
       {},
       "buckets/03 is damaged: its archived tasks do not decode: cannot read "
       "object into task list at offset 0"},
      {"a task of another bucket",
       sealed::Compress(strayText),
       {},
       "buckets/03 is damaged: it holds a task that belongs in another bucket"},
      {"tasks the manifest has no list for", std::nullopt,
       [](sealed::Manifest& m) { m.tasks = sealed::Manifest::List::kNull; },
       "the manifest does not match the buckets: they hold active tasks, and "
       "the manifest no such list"},
  };
  // Each case reseals bucket 3 and rebuilds the digest, so the files authenticate and match the
  // manifest, and only the intended fault is left.
  for (const Case& c : cases) {
    SealedFiles files = states.now;
    Rewrite(files, keys, 3, c.bucket3, c.manifest);
    auto state = DecodeSealed(files, KeyOf(1));
    ASSERT_FALSE(state.has_value()) << c.what;
    EXPECT_EQ(state.error().Message(), c.error) << c.what;
  }

  // A manifest of another length or with a field out of range.
  for (auto [content, error] :
       {std::pair{
            std::string(52, '\0'),
            "manifest is damaged: it holds 52 bytes; a manifest holds 53"},
        std::pair{std::string(8, '\0') + "\x03" + std::string(44, '\0'),
                  "manifest is damaged: a field is out of its range"}}) {
    // DecodeManifest refuses these before Open looks at any bucket, so their all-zero digest never
    // comes into play. A zero manifest of 52 bytes is one byte short, and setting the byte at
    // offset 8 to 3 puts a field out of its range.
    SealedFiles files = states.now;
    files["manifest"] = sealed::Seal(keys, "manifest", content);
    auto state = DecodeSealed(files, KeyOf(1));
    ASSERT_FALSE(state.has_value()) << error;
    EXPECT_EQ(state.error().Message(), error);
  }
}

}  // namespace
}  // namespace vesk
