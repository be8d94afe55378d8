// A store as an encrypted repository holds it: files that reveal nothing
// of the tasks to whoever keeps the repository, from which only the key's
// holder gets the store back.
//
// The tasks are spread over a fixed number of buckets by a keyed hash of
// each task's identity, so that a change to one task rewrites one bucket
// and the manifest; the buckets that did not change keep their bytes, and
// git stores nothing new for them. A manifest binds the buckets of one
// state together and carries a generation that grows with every state, so
// that a state older than one already seen can be told and refused.
//
// Decoded, each list holds its tasks in creation order (time, then name,
// then number), whatever order the encoded store had them in.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <string>

#include "error.h"
#include "sealed/key.h"
#include "store/snapshot.h"

namespace vesk {

// An encrypted store's files, by their path in the repository.
using SealedFiles = std::map<std::string, std::string>;

// A decoded encrypted store and the generation of its state.
struct SealedState {
  store::StoreSnapshot store;
  uint64_t generation = 0;
};

// Whether `files` are an encrypted store's, told by its marker file alone:
// what a plain store's reader uses to refuse them.
bool IsSealed(const SealedFiles& files);

// The files that hold `store` encrypted with `key`. `previous`, when given,
// are the files of the state this one follows (as last committed): a bucket
// whose tasks are the same keeps its bytes. The generation is one more
// than the larger of `previous`'s and `otherGeneration` (the other side's,
// in a merge). Fails when `previous` does not decode with `key`, or for a
// task the store's writer cannot write.
Result<SealedFiles> EncodeSealed(const store::StoreSnapshot& store,
                                 const SyncKey& key,
                                 const SealedFiles* previous,
                                 uint64_t otherGeneration);

// The store and generation `files` hold. Errors tell a plain store, another
// key, a damaged file, a missing or an extra file, and a manifest from
// another state than the buckets apart. A store whose buckets hold more
// than `largestText` bytes of text together is refused as its buckets are
// decompressed, so that what it costs to read stays within that bound.
Result<SealedState> DecodeSealed(
    const SealedFiles& files, const SyncKey& key,
    uint64_t largestText = std::numeric_limits<uint64_t>::max());

// Refuses a state of generation `served` when this machine has already
// seen generation `seen`, a later one.
Status CheckGeneration(uint64_t served, uint64_t seen);

}  // namespace vesk
