#include "sync.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "files.h"
#include "merge.h"
#include "notification.h"
#include "output.h"
#include "platform.h"
#include "process.h"
#include "sealed/format.h"
#include "sealed/store.h"
#include "store/lock.h"
#include "store/paths.h"
#include "store/snapshot.h"
#include "store/store.h"
#include "sync_journal.h"
#include "sync_sealed.h"
#include "timestamp.h"

namespace vesk {

namespace {

using store::kArchiveFileName;
using store::kCounterFileName;
using store::kTaskFileName;
using store::StoreSnapshot;

constexpr char kRemoteName[] = "origin";
constexpr char kDefaultBranch[] = "main";
constexpr const auto& kStoreFiles = store::kStoreFileNames;

// Only the three store files are shared; lock files, the archiving intent
// and the temporary files of atomic writes stay on this machine. The file
// ignores itself, so each machine keeps its own.
constexpr char kIgnoreFile[] = ".gitignore";
std::string IgnoreRules() {
  std::string rules =
      "# vesk-sync shares the three store files and nothing else.\n*\n";
  for (const char* name : kStoreFiles) {
    rules += '!';
    rules += name;
    rules += '\n';
  }
  return rules;
}

// An encrypted store is committed from what the store files decode to, and
// nothing in the work tree is shared as it stands: a `git add` by hand
// finds nothing to add.
constexpr char kSealedIgnoreRules[] =
    "# vesk-sync shares this store encrypted, and no file as it stands.\n"
    "*\n";

// Variables that would point git at another repository than ~/.vesk.
constexpr std::string_view kRepositoryVariables[] = {
    "GIT_DIR=",        "GIT_WORK_TREE=",        "GIT_INDEX_FILE=",
    "GIT_COMMON_DIR=", "GIT_OBJECT_DIRECTORY=", "GIT_NAMESPACE=",
    "GIT_PREFIX=",
};

// Settings every git run gets over whatever the user's or the repository's
// configuration says. The repository and its configuration are the user's,
// but what a sync does is vesk-sync's alone: no hook runs, and no file
// system monitor, which is a program too; a push is never signed (a
// signing program may fail or wait for a passphrase, and a remote reached
// by a path takes no signed push); and git packs nothing by itself, since
// it would guess from one object folder, perhaps in the background (see
// Pack). Commits need no setting: commit-tree signs only when asked to. Nor
// do the store files: they are hashed byte for byte, without any filter or
// line-end conversion, and git never writes them.
constexpr const char* kGitSettings[] = {
    "core.hooksPath=/dev/null", "core.fsmonitor=false",
    "push.gpgSign=false",       "gc.auto=0",
    "maintenance.auto=false",
};

// For a remote reached by a path or file://, git runs the remote's side of
// a fetch or a push on this machine, as this user, with the remote
// repository's configuration and hooks; the settings above do not reach it,
// since git clears them for a local transport. These commands, which git
// runs through the shell with the repository's path quoted after them, are
// fixed strings that give that side settings of its own: no hook, no file
// system monitor, no command for the refs of borrowed object stores, and no
// checking out into the work tree of a remote that has one and asks for it
// (its filters are programs too): a push to its checked-out branch is
// refused. A push
// also keeps what it brings as a pack, and has the remote packed in the
// foreground once it holds more than four packs: unpacked, every push of a
// large list would stay a loose copy of it.
constexpr char kLocalUploadPack[] =
    "git -c core.hooksPath=/dev/null -c core.fsmonitor=false "
    "-c core.alternateRefsCommand=true upload-pack";
constexpr char kLocalReceivePack[] =
    "git -c core.hooksPath=/dev/null -c core.fsmonitor=false "
    "-c core.alternateRefsCommand=true -c receive.denyCurrentBranch=refuse "
    "-c receive.unpackLimit=1 -c receive.autoGc=true -c gc.auto=6700 "
    "-c gc.autoPackLimit=4 -c gc.autoDetach=false receive-pack";

// How long a step that talks to the remote may go without a word from it,
// unless VESK_SYNC_TIMEOUT says otherwise.
constexpr int kDefaultQuietSeconds = 60;
constexpr int kLongestQuietSeconds = 24 * 3600;

// The largest counter or task number taken from the remote: 2^53, the
// largest integer that every JSON reader keeps exactly, leaving every
// machine room for new tasks below what vesk can issue.
constexpr int64_t kLargestSharedNumber = int64_t{1} << 53;

// A remote store file larger than this machine's whole store this many
// times, plus kRemoteFileAllowance, is refused unread: no list grows so
// fast between two syncs, and reading one would cost the memory it takes.
constexpr uint64_t kRemoteFileGrowth = 16;
constexpr uint64_t kRemoteFileAllowance = uint64_t{256} << 20;

// The most bytes read of an encrypted store's marker before its key is
// known; a real one has under 60.
constexpr uint64_t kLargestMarker = 4096;

// The same failure this many runs in a row is told in a notification.
constexpr int64_t kFailuresToNotify = 3;

// The repository is packed after a sync when it holds more loose objects
// than this, more KiB of them, or more packs. Every sync of a large list
// adds whole copies of it, so the size is what counts for large lists.
constexpr int64_t kLooseObjectsToPack = 100;
constexpr int64_t kLooseKiBToPack = 1024;
constexpr int64_t kPacksToPack = 8;

constexpr char kChangesStay[] =
    "\nthe changes stay on this machine; the next vesk-sync sends them";

std::string TrimEnd(std::string text) {
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

// The pieces of `text` between the separators, empty ones left out.
std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  while (!text.empty()) {
    size_t end = text.find(separator);
    if (end != 0) pieces.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return pieces;
}

// What git said on standard error, without the progress it reports.
std::string Said(std::string_view err) {
  std::string said;
  for (const std::string& line : Split(err, '\n')) {
    if (line.find('\r') != std::string::npos || line.ends_with(", done.") ||
        line.starts_with("Total ") || line.starts_with("remote: Total ")) {
      continue;
    }
    said += line + "\n";
  }
  return TrimEnd(said);
}

// Whether git reaches `url` through its local transport, as git itself
// decides: file://, or no URL scheme and no host (a colon before the first
// slash would make it "host:path" over ssh).
bool IsLocalUrl(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme != std::string_view::npos && scheme > 0 &&
      std::all_of(url.begin(), url.begin() + scheme, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' ||
               c == '-' || c == '.';
      })) {
    return url.starts_with("file://");
  }
  size_t colon = url.find(':');
  size_t slash = url.find('/');
  return colon == std::string_view::npos ||
         (slash != std::string_view::npos && slash < colon);
}

// "N second(s)".
std::string Seconds(int seconds) {
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

// The limit on the remote's silence: VESK_SYNC_TIMEOUT seconds, or the
// default.
Result<int> QuietSeconds() {
  std::optional<std::string> value = platform::GetEnv("VESK_SYNC_TIMEOUT");
  if (!value || value->empty()) return kDefaultQuietSeconds;
  int seconds = 0;
  auto [end, error] =
      std::from_chars(value->data(), value->data() + value->size(), seconds);
  if (error != std::errc() || end != value->data() + value->size() ||
      seconds < 1 || seconds > kLongestQuietSeconds) {
    return Fail("VESK_SYNC_TIMEOUT: '" + *value +
                "' is not a number of seconds from 1 to " +
                std::to_string(kLongestQuietSeconds));
  }
  return seconds;
}

// git run in one work tree.
class Git {
 public:
  Git(std::string dir, int stopFd, int quietSeconds)
      : dir_(std::move(dir)), stopFd_(stopFd), quietSeconds_(quietSeconds) {
    for (std::string& entry : platform::Environment()) {
      bool drop = entry.starts_with("GIT_TERMINAL_PROMPT=");
      for (std::string_view name : kRepositoryVariables) {
        drop = drop || entry.starts_with(name);
      }
      if (!drop) env_.push_back(std::move(entry));
    }
    // A remote that wants a password fails instead of waiting for one.
    env_.push_back("GIT_TERMINAL_PROMPT=0");
  }

  const std::string& Dir() const { return dir_; }

  // Runs a git command that works on this repository alone, with `input`
  // on its standard input; any exit status is a result.
  Result<platform::CapturedRun> Run(const std::vector<std::string>& args,
                                    const std::string& input = "") {
    return Start(args, {}, {.input = input, .ownSession = true});
  }

  // Runs git with `args` and gives its standard output; a non-zero exit is
  // an error that names the command and carries what git said.
  Result<std::string> Check(const std::vector<std::string>& args,
                            const std::string& input = "") {
    TRY_ASSIGN(platform::CapturedRun run, Run(args, input));
    TRY(CheckExit(args, run));
    return std::move(run.out);
  }

  // Check, for a command that makes a commit: when the user has not told
  // git who they are, the commit is made as "vesk <vesk@localhost>" rather
  // than failing or guessing.
  Result<std::string> CheckCommit(std::vector<std::string> args) {
    if (!identity_) {
      identity_.emplace();
      TRY_ASSIGN(platform::CapturedRun run,
                 Run({"config", "--get-regexp", "^user\\.(name|email)$"}));
      for (const char* key : {"user.name", "user.email"}) {
        bool set = false;
        for (const std::string& line : Split(run.out, '\n')) {
          set = set || (line.starts_with(std::string(key) + " ") &&
                        line.size() > std::string_view(key).size() + 1);
        }
        if (set) continue;
        identity_->push_back("-c");
        identity_->push_back(
            std::string(key) + "=" +
            (key == std::string_view("user.name") ? "vesk" : "vesk@localhost"));
      }
    }
    args.insert(args.begin(), identity_->begin(), identity_->end());
    return Check(args);
  }

  // Runs `args`, a fetch, push or ls-remote of origin. It is given up when
  // the remote sends nothing for the time limit, or when the user asks the
  // run to stop; that is an error, and any exit status is a result. A fetch
  // or push reports its progress, so that a transfer that goes on is heard.
  Result<platform::CapturedRun> RunRemote(
      const std::vector<std::string>& args) {
    std::vector<std::string> hidden;
    const bool push = args[0] == "push";
    if (args[0] != "ls-remote") hidden.push_back("--progress");
    TRY_ASSIGN(bool local, RemoteIsLocal(push));
    if (local) {
      hidden.push_back(push ? std::string("--receive-pack=") + kLocalReceivePack
                            : std::string("--upload-pack=") + kLocalUploadPack);
    }
    TRY_ASSIGN(platform::CapturedRun run,
               Start(args, hidden,
                     {.ownSession = true,
                      .quietLimitMs = quietSeconds_ * 1000,
                      .stopFd = stopFd_}));
    std::string step =
        "git " + args[0] + (push ? " to " : " from ") + kRemoteName;
    if (run.end == platform::RunEnd::kTooQuiet) {
      return Fail(step + ": the remote sent nothing for " +
                  Seconds(quietSeconds_) + "; gave up");
    }
    if (run.end == platform::RunEnd::kStopped)
      return Fail(step + ": interrupted");
    return run;
  }

  // RunRemote, with a non-zero exit as an error as Check gives it.
  Status CheckRemote(const std::vector<std::string>& args) {
    TRY_ASSIGN(platform::CapturedRun run, RunRemote(args));
    return CheckExit(args, run);
  }

 private:
  // Starts git with the fixed settings, then args[0], then `hidden`
  // options that error messages leave out, then the rest of `args`.
  Result<platform::CapturedRun> Start(const std::vector<std::string>& args,
                                      const std::vector<std::string>& hidden,
                                      const platform::CaptureOptions& options) {
    std::vector<std::string> argv = {"git", "-C", dir_};
    for (const char* setting : kGitSettings) {
      argv.push_back("-c");
      argv.push_back(setting);
    }
    argv.insert(argv.end(), args.begin(), args.begin() + 1);
    argv.insert(argv.end(), hidden.begin(), hidden.end());
    argv.insert(argv.end(), args.begin() + 1, args.end());
    auto run = platform::RunAndCapture("git", argv, env_, options);
    if (!run) return Fail(Error::Wrap(Describe(args), run.error()));
    return run;
  }

  Status CheckExit(const std::vector<std::string>& args,
                   const platform::CapturedRun& run) const {
    if (run.status == 0) return {};
    std::string said = Said(run.err);
    if (said.empty()) said = TrimEnd(run.out);
    return Fail(Describe(args) + ": exit status " + std::to_string(run.status) +
                (said.empty() ? "" : "\n") + said);
  }

  // Whether git reaches the remote through its local transport, for a push
  // or for a fetch; asked once, with the URLs as git rewrites them.
  Result<bool> RemoteIsLocal(bool push) {
    if (!localFetch_) {
      TRY_ASSIGN(std::string listed, Check({"remote", "-v"}));
      localFetch_ = localPush_ = false;
      const std::string prefix = std::string(kRemoteName) + "\t";
      for (const std::string& line : Split(listed, '\n')) {
        if (!line.starts_with(prefix)) continue;
        for (auto [suffix, local] : {std::pair{" (fetch)", &*localFetch_},
                                     std::pair{" (push)", &*localPush_}}) {
          if (line.ends_with(suffix)) {
            std::string_view url(line);
            url = url.substr(prefix.size(),
                             url.size() - prefix.size() - strlen(suffix));
            *local = *local || IsLocalUrl(url);
          }
        }
      }
    }
    return push ? *localPush_ : *localFetch_;
  }

  std::string Describe(const std::vector<std::string>& args) const {
    std::string text = "git -C " + dir_;
    for (const std::string& arg : args) text += " " + arg;
    return text;
  }

  std::string dir_;
  int stopFd_;
  int quietSeconds_;
  std::vector<std::string> env_;
  std::optional<std::vector<std::string>> identity_;
  std::optional<bool> localFetch_, localPush_;
};

std::string GitDir(const std::string& dir) {
  return platform::JoinPath(dir, ".git");
}

std::string LastSyncPath(const std::string& dir) {
  return platform::JoinPath(GitDir(dir), "vesk-last-sync");
}

std::string JournalPath(const std::string& dir) {
  return platform::JoinPath(GitDir(dir), "vesk-journal");
}

std::string FailurePath(const std::string& dir) {
  return platform::JoinPath(GitDir(dir), "vesk-failure");
}

std::string SealedRecordPath(const std::string& dir) {
  return platform::JoinPath(GitDir(dir), "vesk-encrypted");
}

// The time now as the store writes times, in the local zone.
std::string NowText() {
  char buffer[kRfc3339MaxSize];
  return std::string(buffer, WriteRfc3339(buffer, Now()));
}

Status WriteIgnoreFile(const std::string& dir, std::string_view rules) {
  std::string path = platform::JoinPath(dir, kIgnoreFile);
  if (!platform::IsMissing(path)) {
    auto bytes = platform::ReadWholeFile(path);
    if (bytes && bytes->View() == rules) return {};
  }
  return platform::ReplaceFile(path, rules);
}

// The store as this machine holds it, decoded, so that a store that does
// not read is refused before git is touched.
Result<StoreSnapshot> ReadLocal(const std::string& dir) {
  return store::ReadSnapshot(dir, "local store");
}

// One file of a commit's tree, as `git ls-tree -r -l` lists it.
struct TreeFile {
  std::string name;
  std::string type;  // "blob" for a file
  std::string object;
  uint64_t size = 0;  // for a blob
};

Result<std::vector<TreeFile>> ListTree(Git& git, const std::string& rev) {
  TRY_ASSIGN(std::string listed, git.Check({"ls-tree", "-r", "-z", "-l", rev}));
  std::vector<TreeFile> files;
  for (const std::string& entry : Split(listed, '\0')) {
    // MODE TYPE OBJECT SIZE, the size padded with spaces, a tab, the name.
    size_t tab = entry.find('\t');
    std::vector<std::string> fields = Split(entry.substr(0, tab), ' ');
    if (tab == std::string::npos || fields.size() != 4) {
      return Fail("git ls-tree " + rev + ": cannot read '" + entry + "'");
    }
    TreeFile file{entry.substr(tab + 1), fields[1], fields[2]};
    std::from_chars(fields[3].data(), fields[3].data() + fields[3].size(),
                    file.size);
    files.push_back(std::move(file));
  }
  return files;
}

bool IsStoreFile(const TreeFile& file) {
  return file.type == "blob" &&
         std::any_of(std::begin(kStoreFiles), std::end(kStoreFiles),
                     [&](const char* name) { return file.name == name; });
}

// Whether `files` are those of an encrypted store, as its marker tells.
bool ListsSealed(const std::vector<TreeFile>& files) {
  SealedFiles names;
  for (const TreeFile& file : files) names.emplace(file.name, "");
  return IsSealed(names);
}

bool IsSealedFile(const TreeFile& file) {
  static const std::set<std::string, std::less<>> kPaths = [] {
    std::set<std::string, std::less<>> paths = {sealed::kMarkerPath,
                                                sealed::kManifestPath};
    for (size_t i = 0; i < sealed::kBucketCount; ++i) {
      paths.insert(sealed::BucketPath(i));
    }
    return paths;
  }();
  return file.type == "blob" && kPaths.contains(file.name);
}

// Refuses a remote commit that holds anything besides the store files: it
// is not a vesk store, and a sync would delete those files.
Status CheckOnlyStoreFiles(const std::vector<TreeFile>& files) {
  std::vector<std::string> others;
  for (const TreeFile& file : files) {
    if (!IsStoreFile(file)) others.push_back(file.name);
  }
  if (others.empty()) return {};
  return Fail(
      "the remote holds files other than a task store (" + FirstNames(others) +
      "); vesk-sync shares only tasks.json, archived.json and "
      "id_counter.json, so use a repository of its own (see vesk-sync(1)); "
      "nothing was sent");
}

// A store shared encrypted: its key, and the record this machine keeps of
// it.
struct Sealing {
  SyncKey key;
  SealedRecord record;
};

// Refuses a remote commit that holds another form of store than this
// machine shares (`sealing` for an encrypted one), or files besides it.
// Neither form ever turns into the other by itself.
Status CheckRemoteFiles(const std::vector<TreeFile>& files,
                        const Sealing* sealing, const std::string& dir) {
  const bool sealedRemote = ListsSealed(files);
  if (!sealing) {
    if (sealedRemote) {
      return Fail(
          "the remote holds an encrypted task store, and this "
          "machine shares its store plain; vesk-sync does not switch "
          "between the two by itself. To join the encrypted store, "
          "remove " +
          GitDir(dir) +
          " and run vesk-sync init REMOTE "
          "with its recovery phrase; nothing was sent");
    }
    return CheckOnlyStoreFiles(files);
  }
  if (!sealedRemote && std::any_of(files.begin(), files.end(), IsStoreFile)) {
    return Fail(
        "the remote holds a plain task store, and this machine shares "
        "its store encrypted; vesk-sync never sends the tasks of an "
        "encrypted store in plain, nor takes a plain store in its "
        "place (was the shared repository replaced?); nothing was "
        "sent");
  }
  std::vector<std::string> others;
  for (const TreeFile& file : files) {
    if (!IsSealedFile(file)) others.push_back(file.name);
  }
  if (others.empty()) return {};
  return Fail("the remote holds files other than an encrypted task store (" +
              FirstNames(others) +
              "), so use a repository of its own (see vesk-sync(1)); nothing "
              "was sent");
}

// The store as commit `rev` holds it, raw and decoded; `side` names it in
// errors. Of an encrypted store, the files that hold it, the object of each
// (to be taken again for a file that a new state leaves as it is), and its
// generation, besides; the raw files are left empty.
struct Revision {
  store::SnapshotFiles files;
  StoreSnapshot store;
  SealedFiles sealed;
  std::map<std::string, std::string> objects;
  uint64_t generation = 0;
};

// The bytes of `files`, of the tree of `rev`, read in one go.
Result<std::vector<std::string>> ReadBlobs(
    Git& git, const std::string& rev, const std::string& side,
    const std::vector<const TreeFile*>& files) {
  std::vector<std::string> contents;
  if (files.empty()) return contents;
  std::string wanted;
  for (const TreeFile* file : files) wanted += file->object + "\n";
  // Each object comes as "OBJECT TYPE SIZE", a line end, its bytes and a
  // line end.
  TRY_ASSIGN(std::string out, git.Check({"cat-file", "--batch"}, wanted));
  std::string_view rest = out;
  for (const TreeFile* file : files) {
    size_t header = rest.find('\n');
    if (header == std::string_view::npos ||
        rest.size() < header + 1 + file->size) {
      return Fail(side + ": git cat-file gave less than " + rev + " holds");
    }
    contents.emplace_back(rest.substr(header + 1, file->size));
    rest.remove_prefix(std::min(rest.size(), header + 1 + file->size + 1));
  }
  return contents;
}

// Why a file of the remote, or all of them, are refused unread.
std::string TooLarge(uint64_t size, uint64_t largest) {
  return std::to_string(size) + " bytes, more than vesk-sync reads (" +
         std::to_string(largest) +
         ": 16 times this machine's store, plus 256 MiB); nothing was read";
}

// Reads the store files among `files`, the tree of `rev`, in one go; a
// file larger than `largest` bytes is refused before it is read.
Result<Revision> ReadRevision(Git& git, const std::string& rev,
                              const std::string& side,
                              const std::vector<TreeFile>& files,
                              uint64_t largest) {
  std::vector<const TreeFile*> wanted;
  std::vector<std::optional<std::string>*> slots;
  Revision revision;
  for (const TreeFile& file : files) {
    if (!IsStoreFile(file)) continue;
    if (file.size > largest) {
      return Fail(side + ": " + rev + ":" + file.name + ": " +
                  TooLarge(file.size, largest));
    }
    wanted.push_back(&file);
    slots.push_back(file.name == kTaskFileName      ? &revision.files.tasks
                    : file.name == kArchiveFileName ? &revision.files.archived
                                                    : &revision.files.counter);
  }
  TRY_ASSIGN(std::vector<std::string> contents,
             ReadBlobs(git, rev, side, wanted));
  for (size_t i = 0; i < slots.size(); ++i) *slots[i] = std::move(contents[i]);
  TRY_ASSIGN(revision.store,
             store::DecodeSnapshot(revision.files, side, rev + ":"));
  return revision;
}

// Reads and decodes the encrypted store that `files`, the tree of `rev`,
// hold. Files that hold more than `largest` bytes together are refused
// before they are read, and so are buckets whose text would.
Result<Revision> ReadSealedRevision(Git& git, const std::string& rev,
                                    const std::string& side,
                                    const std::vector<TreeFile>& files,
                                    const SyncKey& key, uint64_t largest) {
  const std::string where = side + ": " + rev + ": ";
  std::vector<const TreeFile*> wanted;
  uint64_t total = 0;
  for (const TreeFile& file : files) {
    if (file.type != "blob") continue;
    total += file.size;
    wanted.push_back(&file);
  }
  if (total > largest) {
    return Fail(where + "its files hold " + TooLarge(total, largest));
  }
  TRY_ASSIGN(std::vector<std::string> contents,
             ReadBlobs(git, rev, side, wanted));
  Revision revision;
  for (size_t i = 0; i < wanted.size(); ++i) {
    revision.objects[wanted[i]->name] = wanted[i]->object;
    revision.sealed[wanted[i]->name] = std::move(contents[i]);
  }
  Result<SealedState> state = DecodeSealed(revision.sealed, key, largest);
  if (!state) return Fail(where + state.error().Message());
  revision.store = std::move(state->store);
  revision.generation = state->generation;
  return revision;
}

// Refuses a counter or a task number so large that it leaves no room for
// new tasks, naming the file that holds it: `where` and the file's name.
Status CheckRoomForNumbers(const StoreSnapshot& store, const std::string& side,
                           const std::string& where) {
  auto refuse = [&](const char* file, const std::string& what) {
    return Fail(side + ": " + where + file + ": " + what +
                " leaves no room for new tasks; vesk-sync takes numbers up "
                "to " +
                std::to_string(kLargestSharedNumber));
  };
  if (store.counter && *store.counter > kLargestSharedNumber) {
    return refuse(kCounterFileName,
                  "the counter " + std::to_string(*store.counter));
  }
  for (auto [list, file] : {std::pair{&store.tasks, kTaskFileName},
                            std::pair{&store.archived, kArchiveFileName}}) {
    if (!*list) continue;
    for (const model::Task& task : (*list)->tasks) {
      if (task.ID > kLargestSharedNumber) {
        return refuse(file, "task number " + std::to_string(task.ID));
      }
    }
  }
  return {};
}

// The same for the store this machine is about to send: the other machines
// would refuse it, and could no longer sync at all.
Status CheckRoomToSend(const StoreSnapshot& store, const std::string& dir) {
  auto checked = CheckRoomForNumbers(store, "local store", dir + "/");
  if (!checked) return Fail(checked.error().Message() + "; nothing was sent");
  return {};
}

// The store of the remote's commit `rev`, refused unread when it holds
// other files or files too large for this machine, and refused when its
// numbers leave no room for new tasks. An encrypted store (with `sealing`)
// is refused too when it is older than one the remote served before.
Result<Revision> ReadRemote(Git& git, const Sealing* sealing,
                            const std::string& rev, const std::string& side) {
  TRY_ASSIGN(std::vector<TreeFile> files, ListTree(git, rev));
  TRY(CheckRemoteFiles(files, sealing, git.Dir()));
  const uint64_t largest = kRemoteFileGrowth * store::SnapshotBytes(git.Dir()) +
                           kRemoteFileAllowance;
  if (!sealing) {
    TRY_ASSIGN(Revision theirs, ReadRevision(git, rev, side, files, largest));
    TRY(CheckRoomForNumbers(theirs.store, side, rev + ":"));
    return theirs;
  }
  TRY_ASSIGN(Revision theirs,
             ReadSealedRevision(git, rev, side, files, sealing->key, largest));
  Status current = CheckGeneration(theirs.generation, sealing->record.seen);
  if (!current)
    return Fail(side + ": " + rev + ": " + current.error().Message());
  TRY(CheckRoomForNumbers(theirs.store, side, rev + ": the encrypted "));
  return theirs;
}

// The commit a reference names, or nothing when it names none.
Result<std::optional<std::string>> Resolve(Git& git, const std::string& ref) {
  TRY_ASSIGN(platform::CapturedRun run,
             git.Run({"rev-parse", "-q", "--verify", ref + "^{commit}"}));
  if (run.status != 0) return std::optional<std::string>();
  return std::optional<std::string>(TrimEnd(run.out));
}

// Whether commit `a` is an ancestor of commit `b`.
Result<bool> IsAncestor(Git& git, const std::string& a, const std::string& b) {
  TRY_ASSIGN(platform::CapturedRun run,
             git.Run({"merge-base", "--is-ancestor", a, b}));
  if (run.status > 1) {
    return Fail("git merge-base --is-ancestor: exit status " +
                std::to_string(run.status) + "\n" + Said(run.err));
  }
  return run.status == 0;
}

// Writes the store files of the work tree into the repository as they are
// on disk, byte for byte, and gives the tree that holds them. git applies
// no filter and no line-end conversion, whatever the attributes say, and
// reads a store file that is a link as the file it leads to.
Result<std::string> StoreTree(Git& git) {
  std::vector<std::string> args = {"hash-object", "-w", "--no-filters", "--"};
  for (const char* name : kStoreFiles) {
    if (!platform::IsMissing(platform::JoinPath(git.Dir(), name))) {
      args.push_back(name);
    }
  }
  std::string entries;
  if (args.size() > 4) {
    TRY_ASSIGN(std::string hashed, git.Check(args));
    std::vector<std::string> objects = Split(hashed, '\n');
    if (objects.size() != args.size() - 4) {
      return Fail("git hash-object gave " + std::to_string(objects.size()) +
                  " objects for " + std::to_string(args.size() - 4) + " files");
    }
    for (size_t i = 0; i < objects.size(); ++i) {
      entries += "100644 blob " + objects[i] + "\t" + args[4 + i] + "\n";
    }
  }
  TRY_ASSIGN(std::string tree, git.Check({"mktree"}, entries));
  return TrimEnd(tree);
}

// Commits `tree` on `parents` with `message`, and gives the commit. The
// branch does not move yet; no hook runs and nothing signs.
Result<std::string> CommitTree(Git& git, const std::string& tree,
                               const std::vector<std::string>& parents,
                               const std::string& message) {
  std::vector<std::string> args = {"commit-tree", tree};
  for (const std::string& parent : parents) {
    args.push_back("-p");
    args.push_back(parent);
  }
  args.push_back("-m");
  args.push_back(message);
  TRY_ASSIGN(std::string commit, git.CheckCommit(args));
  return TrimEnd(commit);
}

// Commits the store files as they are on disk on `parents`, unless they
// are what the first parent holds (always, with `always`): gives the
// commit, or nothing when none was needed.
Result<std::optional<std::string>> CommitStore(
    Git& git, const std::vector<std::string>& parents,
    const std::string& message, bool always) {
  TRY_ASSIGN(std::string tree, StoreTree(git));
  if (!always && !parents.empty()) {
    TRY_ASSIGN(std::string parentTree,
               git.Check({"rev-parse", parents.front() + "^{tree}"}));
    if (TrimEnd(parentTree) == tree) return std::optional<std::string>();
  }
  TRY_ASSIGN(std::string commit, CommitTree(git, tree, parents, message));
  return std::optional<std::string>(std::move(commit));
}

// Writes the files of an encrypted store into the repository and gives the
// tree that holds them. A file that `onto` holds byte for byte keeps its
// object; the others are written byte for byte, in one go, from a private
// folder in the git directory.
Result<std::string> SealedTree(Git& git, const SealedFiles& files,
                               const Revision* onto) {
  std::map<std::string, std::string> objects;
  std::vector<const std::string*> fresh;
  for (const auto& [path, bytes] : files) {
    if (onto) {
      auto same = onto->sealed.find(path);
      if (same != onto->sealed.end() && same->second == bytes) {
        objects[path] = onto->objects.at(path);
        continue;
      }
    }
    fresh.push_back(&path);
  }
  if (!fresh.empty()) {
    const std::string folder =
        platform::JoinPath(GitDir(git.Dir()), "vesk-encrypting");
    (void)platform::RemoveTree(folder);
    TRY(platform::MakePrivateDirectory(folder));
    Status hashed = [&]() -> Status {
      std::string names;
      for (size_t i = 0; i < fresh.size(); ++i) {
        const std::string name = platform::JoinPath(folder, std::to_string(i));
        TRY_ASSIGN(int fd, platform::OpenRegularFileForAppend(name, 0600));
        const bool written = platform::WriteAll(fd, files.at(*fresh[i]));
        const int error = errno;
        platform::CloseDescriptor(fd);
        if (!written) return Fail(platform::SystemError("write", name, error));
        names += name + "\n";
      }
      TRY_ASSIGN(std::string out, git.Check({"hash-object", "-w",
                                             "--no-filters", "--stdin-paths"},
                                            names));
      std::vector<std::string> hashed = Split(out, '\n');
      if (hashed.size() != fresh.size()) {
        return Fail("git hash-object gave " + std::to_string(hashed.size()) +
                    " objects for " + std::to_string(fresh.size()) + " files");
      }
      for (size_t i = 0; i < fresh.size(); ++i) objects[*fresh[i]] = hashed[i];
      return {};
    }();
    (void)platform::RemoveTree(folder);
    TRY(hashed);
  }
  const std::string_view bucketDir = sealed::kBucketDir;
  std::string buckets, root;
  for (const auto& [path, object] : objects) {
    if (path.starts_with(bucketDir)) {
      buckets +=
          "100644 blob " + object + "\t" + path.substr(bucketDir.size()) + "\n";
    } else {
      root += "100644 blob " + object + "\t" + path + "\n";
    }
  }
  TRY_ASSIGN(std::string bucketTree, git.Check({"mktree"}, buckets));
  root += "040000 tree " + TrimEnd(bucketTree) + "\t" +
          std::string(bucketDir.substr(0, bucketDir.size() - 1)) + "\n";
  TRY_ASSIGN(std::string tree, git.Check({"mktree"}, root));
  return TrimEnd(tree);
}

// The generation of a state that CommitSealed encodes.
uint64_t GenerationAfter(const Sealing& sealing, const Revision* onto,
                         uint64_t other) {
  return std::max({onto ? onto->generation : 0, other, sealing.record.seen}) +
         1;
}

// Commits `store` encrypted with `sealing`'s key on `parents`, keeping the
// bytes of every bucket that `onto` holds alike, with a generation above
// `onto`'s, `other` and every one the remote has served.
Result<std::string> CommitSealed(Git& git, const Sealing& sealing,
                                 const StoreSnapshot& store,
                                 const std::vector<std::string>& parents,
                                 const std::string& message,
                                 const Revision* onto, uint64_t other) {
  TRY_ASSIGN(SealedFiles files,
             EncodeSealed(store, sealing.key, onto ? &onto->sealed : nullptr,
                          std::max(other, sealing.record.seen)));
  TRY_ASSIGN(std::string tree, SealedTree(git, files, onto));
  return CommitTree(git, tree, parents, message);
}

// Moves the branch HEAD names from `from` (nothing: a branch without
// commits yet) to `to`, refused when it moved meanwhile. The index follows,
// so that git's own commands in ~/.vesk see no change; it is not needed for
// anything vesk-sync does, so a failure there is left alone.
Status MoveHead(Git& git, const std::string& to,
                const std::optional<std::string>& from) {
  TRY(git.Check(
      {"update-ref", "-m", "vesk-sync", "HEAD", to, from.value_or("")}));
  (void)git.Run({"read-tree", to});
  return {};
}

std::string RemoteRef(const std::string& branch) {
  return std::string("refs/remotes/") + kRemoteName + "/" + branch;
}

// A branch name from the remote or the configuration, refused unless git
// takes it as a branch name and it cannot be read as an option.
Status CheckBranchName(Git& git, const std::string& name) {
  TRY_ASSIGN(platform::CapturedRun run,
             git.Run({"check-ref-format", "refs/heads/" + name}));
  if (run.status != 0 || name.empty() || name.front() == '-') {
    return Fail("the remote's branch name '" + name +
                "' is not one vesk-sync uses; make the remote's default "
                "branch main");
  }
  return {};
}

// Fetches every branch of the remote into refs/remotes/origin/. Runs
// without the store lock.
Status Fetch(Git& git) {
  return git.CheckRemote(
      {"fetch", "-q", "--no-tags", "--", kRemoteName,
       std::string("+refs/heads/*:refs/remotes/") + kRemoteName + "/*"});
}

// The branch to share: the one the remote's HEAD names; else main or
// master where the remote has them; else main, for a remote without
// branches. A remote with other branches only is refused, so that nothing
// goes to a branch the other machines do not use.
Result<std::string> RemoteBranch(Git& git) {
  TRY_ASSIGN(
      platform::CapturedRun run,
      git.RunRemote({"ls-remote", "--symref", "--", kRemoteName, "HEAD"}));
  constexpr std::string_view kPrefix = "ref: refs/heads/";
  std::string branch;
  if (run.status == 0 && run.out.starts_with(kPrefix)) {
    std::string rest = run.out.substr(kPrefix.size());
    branch = rest.substr(0, rest.find('\t'));
  } else {
    TRY_ASSIGN(std::string listed,
               git.Check({"for-each-ref", "--format=%(refname:strip=3)",
                          std::string("refs/remotes/") + kRemoteName + "/"}));
    std::vector<std::string> names = Split(listed, '\n');
    for (const char* name : {"main", "master"}) {
      if (std::find(names.begin(), names.end(), name) != names.end()) {
        branch = name;
        break;
      }
    }
    if (branch.empty() && names.empty()) branch = kDefaultBranch;
    if (branch.empty()) {
      return Fail(
          "the remote names no default branch and has neither main nor "
          "master; set its HEAD to the branch to share");
    }
  }
  TRY(CheckBranchName(git, branch));
  return branch;
}

// The branch this machine shares, once its set-up finished: the current
// branch with its upstream recorded. Nothing while the set-up is unfinished.
Result<std::optional<std::string>> JoinedBranch(Git& git) {
  TRY_ASSIGN(platform::CapturedRun head,
             git.Run({"symbolic-ref", "-q", "--short", "HEAD"}));
  if (head.status != 0) return std::optional<std::string>();
  std::string branch = TrimEnd(head.out);
  TRY_ASSIGN(platform::CapturedRun merge,
             git.Run({"config", "--get", "branch." + branch + ".merge"}));
  if (merge.status != 0 || TrimEnd(merge.out) != "refs/heads/" + branch) {
    return std::optional<std::string>();
  }
  return std::optional<std::string>(branch);
}

// The URL of the remote, or nothing when none is configured.
Result<std::optional<std::string>> RemoteUrl(Git& git) {
  TRY_ASSIGN(platform::CapturedRun run,
             git.Run({"config", "--get",
                      std::string("remote.") + kRemoteName + ".url"}));
  if (run.status != 0) return std::optional<std::string>();
  return std::optional<std::string>(TrimEnd(run.out));
}

// A path as the shell takes it, for a command the user may copy.
std::string ShellWord(const std::string& text) {
  if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("/._-+,:@%").find(c) != std::string_view::npos;
      })) {
    return text;
  }
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// What a sync did, as the user is told.
struct SyncOutcome {
  size_t received = 0;  // tasks this machine got from the others
  size_t sent = 0;      // tasks the others get from this machine
  size_t reported = 0;  // lines the merges added to the journal
  // Why the run stopped; what it merged before is told all the same, and
  // the next sync sends it.
  std::optional<Error> failure;
};

// One run of vesk-sync on this machine, from the moment it holds the sync
// lock: its repository, how it reaches the user, and what it has to tell.
struct SyncRun {
  SyncRun(const std::string& dir, const SyncOptions& options, int quietSeconds)
      : git(dir, options.stopFd, quietSeconds), dir(dir), options(options) {}

  Git git;
  std::string dir;
  SyncOptions options;
  std::string started = NowText();
  SyncJournal journal;
  // Commits of this run that the branch is known to hold.
  std::set<std::string> recorded;
  // The new journal lines this run printed, for the notification.
  std::vector<JournalLine> printed;
  // Whether the store files hold something else than when the run began.
  bool storeChanged = false;
  // Of a store shared encrypted, its key and the record kept of it.
  std::optional<Sealing> sealing;
  // For init: whether a remote without a store gets an encrypted one, and
  // whether the recovery phrase of an encrypted one may be asked for.
  bool encrypt = false;
  bool mayAsk = false;
};

// Adds the lines that tell of `merged` to the journal and writes it, before
// the merge is recorded in the branch by `commit`. A join's report ends
// with the way back to this machine's store before the join.
Status AddReport(SyncRun& run, const MergeResult& merged,
                 const std::string& commit, bool join, size_t& reported) {
  auto add = [&](JournalLine::Kind kind, size_t changes,
                 const MergeResult& part) {
    std::vector<std::string> lines =
        Split(DescribeMerge(part, "this machine", kRemoteName), '\n');
    for (size_t i = 0; i < lines.size(); ++i) {
      // The last line stands for whatever the others leave out ("and 2
      // more tasks got a new number").
      int64_t count = i + 1 < lines.size() || changes <= lines.size()
                          ? (i < changes ? 1 : 0)
                          : static_cast<int64_t>(changes - i);
      run.journal.lines.push_back({JournalLine::State::kNew, kind, count,
                                   run.started, commit, std::move(lines[i])});
      ++reported;
    }
  };
  MergeResult renumbered, overridden;
  renumbered.renumbered = merged.renumbered;
  overridden.overridden = merged.overridden;
  const size_t before = run.journal.lines.size();
  add(JournalLine::Kind::kRenumbering, merged.renumbered.size(), renumbered);
  add(JournalLine::Kind::kOverride, merged.overridden.size(), overridden);
  if (join && !merged.overridden.empty()) {
    run.journal.lines.push_back(
        {JournalLine::State::kNew, JournalLine::Kind::kNote, 0, run.started,
         commit,
         "This machine's store before the join: git -C " + ShellWord(run.dir) +
             " show refs/vesk/before-join:tasks.json"});
    ++reported;
  }
  if (run.journal.lines.size() == before) return {};
  return WriteJournal(JournalPath(run.dir), run.journal);
}

// Drops the journal's lines whose merge never made it into the branch, as
// when a run was cut off between writing them and recording the merge.
// Lines whose commit git cannot place are kept, to be shown: telling too
// much is better than telling too little.
void DropUnrecorded(SyncRun& run) {
  std::set<std::string> dropped;
  for (JournalLine& line : run.journal.lines) {
    if (line.commit.empty() || dropped.contains(line.commit)) continue;
    if (!run.recorded.contains(line.commit)) {
      auto checked =
          run.git.Run({"merge-base", "--is-ancestor", line.commit, "HEAD"});
      if (!checked || checked->status > 1) continue;
      if (checked->status == 1) {
        dropped.insert(line.commit);
        continue;
      }
      run.recorded.insert(line.commit);
    }
  }
  std::erase_if(run.journal.lines, [&](const JournalLine& line) {
    return dropped.contains(line.commit);
  });
  for (JournalLine& line : run.journal.lines) {
    if (run.recorded.contains(line.commit)) line.commit.clear();
  }
}

// The journal's lines at `shown` as printed, after a word on the lines
// that were not kept (with `tellDropped`); with `headings`, under a heading
// that says when the sync that wrote them ran.
std::string JournalText(const SyncRun& run, const std::vector<size_t>& shown,
                        bool headings, bool tellDropped) {
  std::string text;
  if (tellDropped && run.journal.dropped > 0) {
    text += std::to_string(run.journal.dropped) +
            " older report lines were not kept; see git -C " +
            ShellWord(run.dir) + " log\n";
  }
  std::string heading;
  for (size_t i : shown) {
    const JournalLine& line = run.journal.lines[i];
    if (headings && line.time != heading) {
      heading = line.time;
      text += "Not seen yet, from the sync of " + TimeToTheSecond(line.time) +
              ":\n";
    }
    text += line.text + "\n";
  }
  return text;
}

// Prints the journal's lines that this run is to show, earlier runs' under
// a heading that says when they were written, and marks them as printed.
// Output that could not be written marks nothing.
void Deliver(SyncRun& run, bool earlier) {
  if (platform::IsMissing(GitDir(run.dir))) return;
  DropUnrecorded(run);
  const bool onTerminal = run.options.onTerminal;
  const SyncJournal before = run.journal;
  std::vector<size_t> shown = LinesToShow(run.journal, onTerminal);
  std::string text = JournalText(run, shown, earlier, onTerminal);
  if (!text.empty()) {
    Out(text);
    FlushOut();
    if (OutEnded()) return;
  }
  for (size_t i : shown) {
    if (run.journal.lines[i].state == JournalLine::State::kNew) {
      run.printed.push_back(run.journal.lines[i]);
    }
  }
  MarkShown(run.journal, shown, onTerminal);
  // Also when nothing was printed, lines known to be in the branch may
  // have lost their commit.
  if (run.journal.lines != before.lines ||
      run.journal.dropped != before.dropped) {
    (void)WriteJournal(JournalPath(run.dir), run.journal);
  }
}

// What one pass of a sync made, under the lock: the commit to send, if
// any, and what the user is told.
struct Pass {
  std::optional<std::string> send;
  SyncOutcome outcome;
  uint64_t generation = 0;  // of an encrypted store's commit to send
};

void Accumulate(SyncOutcome& total, const SyncOutcome& more) {
  total.received += more.received;
  total.sent = more.sent;
  total.reported += more.reported;
}

// A vesk command interrupted while archiving leaves its move recorded; it is
// finished before the store is shared, so that every task stands in exactly
// one of the two files. Due tasks are left for vesk's own archiving.
Status SettleStore(store::Store& locked) {
  auto finished = locked.FinishInterruptedMove();
  if (!finished) {
    return Fail(Error::Wrap("Error archiving tasks", finished.error().error));
  }
  return {};
}

// Makes the store files `result` and records them in the branch: as a
// commit on `parents` with `message`, or, without a message, by moving the
// branch to the first parent. `report`, given the commit the branch moves
// to, writes what the user is told before it moves. On failure the files
// go back to `local`. An encrypted commit builds on the remote's state
// `onto`, and passes the generation `other` of this machine's head.
Result<std::string> RecordStore(
    SyncRun& run, const StoreSnapshot& local, const StoreSnapshot& result,
    const std::string& localHead, const std::vector<std::string>& parents,
    const std::optional<std::string>& message,
    const std::function<Status(const std::string&)>& report,
    const Revision* onto = nullptr, uint64_t other = 0) {
  run.storeChanged = true;
  std::string head = parents.front();
  auto recorded = [&]() -> Status {
    TRY(store::WriteStoreFiles(run.dir, local, result));
    if (message && run.sealing) {
      TRY_ASSIGN(head, CommitSealed(run.git, *run.sealing, result, parents,
                                    *message, onto, other));
    } else if (message) {
      TRY_ASSIGN(std::optional<std::string> commit,
                 CommitStore(run.git, parents, *message, true));
      head = *commit;
    }
    TRY(report(head));
    TRY(MoveHead(run.git, head, localHead));
    run.recorded.insert(head);
    return {};
  }();
  if (!recorded) {
    // Back to this machine's own files; the next sync merges again. Git
    // never writes the store files itself: a vesk view reads them without
    // the lock and must see each file whole.
    auto restored = store::WriteStoreFiles(run.dir, result, local);
    if (!restored) {
      return Fail(Error(recorded.error().Message() + "\n" +
                        restored.error().Message()));
    }
    run.storeChanged = false;
    return Fail(recorded.error());
  }
  return head;
}

// `store` with each list in creation order, the order in which an encrypted
// store gives its lists back.
StoreSnapshot InSharedOrder(StoreSnapshot store) {
  for (std::optional<model::TaskList>* list : {&store.tasks, &store.archived}) {
    if (*list) {
      std::stable_sort((*list)->tasks.begin(), (*list)->tasks.end(),
                       sealed::CreationOrder);
    }
  }
  return store;
}

bool SameStore(const StoreSnapshot& a, const StoreSnapshot& b) {
  return a.tasks == b.tasks && a.archived == b.archived &&
         a.counter == b.counter;
}

// The lists of an encrypted store reach the other machines in creation
// order, so this machine's files take that order too when it sends its
// store as it is: every machine then holds the same files.
Status KeepSharedOrder(SyncRun& run, const StoreSnapshot& local,
                       const std::string& localHead) {
  if (!run.sealing) return {};
  StoreSnapshot sorted = InSharedOrder(local);
  if (SameStore(sorted, local)) return {};
  auto recorded =
      RecordStore(run, local, sorted, localHead, {localHead}, std::nullopt,
                  [](const std::string&) -> Status { return {}; });
  if (!recorded) return Fail(recorded.error());
  return {};
}

// Keeps `generation` as the highest the remote has served or taken, when
// it is: a state below it is refused from then on.
void NoteGeneration(SyncRun& run, uint64_t generation) {
  SealedRecord& record = run.sealing->record;
  if (generation <= record.seen) return;
  record.seen = generation;
  // Not kept, it is only a rolled-back state less that can be told.
  (void)WriteSealedRecord(SealedRecordPath(run.dir), record);
}

// This machine's head once its local changes are committed, and of an
// encrypted store its generation.
struct LocalHead {
  std::string commit;
  uint64_t generation = 0;
};

// Commits the store files as `local` holds them on `before`, this
// machine's head (nothing: a branch without commits yet), unless `before`
// holds them already.
Result<LocalHead> CommitLocal(SyncRun& run,
                              const std::optional<std::string>& before,
                              const StoreSnapshot& local) {
  Git& git = run.git;
  std::vector<std::string> parents;
  if (before) parents.push_back(*before);
  const std::string message =
      before ? "Task changes on this machine" : "This machine's tasks";
  LocalHead head{before.value_or("")};
  std::optional<std::string> committed;
  if (!run.sealing) {
    TRY_ASSIGN(committed, CommitStore(git, parents, message, !before));
  } else {
    // An encrypted commit tells nothing of whether the store changed: the
    // store it holds does.
    std::optional<Revision> last;
    if (before) {
      TRY_ASSIGN(std::vector<TreeFile> files, ListTree(git, *before));
      TRY_ASSIGN(last,
                 ReadSealedRevision(git, *before, "this machine's last commit",
                                    files, run.sealing->key,
                                    std::numeric_limits<uint64_t>::max()));
      head.generation = last->generation;
    }
    if (!last || !SameStore(last->store, InSharedOrder(local))) {
      const Revision* onto = last ? &*last : nullptr;
      TRY_ASSIGN(committed, CommitSealed(git, *run.sealing, local, parents,
                                         message, onto, 0));
      head.generation = GenerationAfter(*run.sealing, onto, 0);
    }
  }
  if (committed) {
    TRY(MoveHead(git, *committed, before));
    head.commit = *committed;
  }
  return head;
}

// One pass under the store lock: commits the local changes and brings the
// branch together with what was fetched of the remote's. The remote's store
// is shared, so its tasks keep their numbers; the files on disk always get
// vesk's form.
Result<Pass> MergePass(SyncRun& run, const std::string& branch) {
  Git& git = run.git;
  const std::string& dir = run.dir;
  TRY_ASSIGN(store::Store locked,
             store::Store::OpenLocked(dir, store::SayWaitingForStore));
  TRY(SettleStore(locked));
  TRY_ASSIGN(StoreSnapshot local, ReadLocal(dir));
  // A merge that an earlier version left unfinished is forgotten; the files
  // keep what they hold, and are committed and merged again below.
  if (!platform::IsMissing(platform::JoinPath(GitDir(dir), "MERGE_HEAD"))) {
    TRY(git.Check({"merge", "--quit"}));
  }
  TRY(WriteIgnoreFile(dir, run.sealing ? kSealedIgnoreRules : IgnoreRules()));

  TRY_ASSIGN(std::optional<std::string> before, Resolve(git, "HEAD"));
  TRY_ASSIGN(const LocalHead committed, CommitLocal(run, before, local));
  const std::string& localHead = committed.commit;
  TRY_ASSIGN(std::optional<std::string> remoteHeadOr,
             Resolve(git, RemoteRef(branch)));

  Pass pass;
  pass.generation = committed.generation;
  if (!remoteHeadOr) {
    // The remote has no such branch yet: this machine's store starts it.
    TRY(CheckRoomToSend(local, dir));
    TRY(KeepSharedOrder(run, local, localHead));
    pass.send = localHead;
    pass.outcome.sent = CountChangedTasks(StoreSnapshot{}, local);
    return pass;
  }
  const std::string remoteHead = *remoteHeadOr;
  if (remoteHead == localHead) {
    TRY(KeepSharedOrder(run, local, localHead));
    return pass;
  }
  const std::string remoteLabel = std::string(kRemoteName) + "/" + branch;
  const Sealing* sealing = run.sealing ? &*run.sealing : nullptr;
  TRY_ASSIGN(Revision theirs,
             ReadRemote(git, sealing, remoteHead, "remote " + remoteLabel));
  if (sealing) NoteGeneration(run, theirs.generation);

  TRY_ASSIGN(bool behind, IsAncestor(git, localHead, remoteHead));
  if (behind) {
    // Only the remote moved: its store, read and written as vesk does, and
    // sent back when that changed it.
    TRY_ASSIGN(MergeResult normal, NormalizeStore(theirs.store));
    bool reformed = false;
    if (sealing) {
      normal.store = InSharedOrder(std::move(normal.store));
      reformed = !SameStore(normal.store, theirs.store);
    } else {
      TRY_ASSIGN(store::SnapshotFiles files,
                 store::EncodeSnapshot(normal.store));
      reformed = files.tasks != theirs.files.tasks ||
                 files.archived != theirs.files.archived ||
                 files.counter != theirs.files.counter;
    }
    TRY_ASSIGN(std::string head,
               RecordStore(
                   run, local, normal.store, localHead, {remoteHead},
                   reformed ? std::optional<std::string>(
                                  "Put the shared store in vesk's form")
                            : std::nullopt,
                   [&](const std::string& commit) {
                     return AddReport(run, normal, commit, false,
                                      pass.outcome.reported);
                   },
                   &theirs));
    if (reformed) {
      pass.send = head;
      if (sealing) pass.generation = GenerationAfter(*sealing, &theirs, 0);
    }
    pass.outcome.received = CountChangedTasks(local, normal.store);
    return pass;
  }
  TRY_ASSIGN(bool ahead, IsAncestor(git, remoteHead, localHead));
  if (ahead) {
    TRY(CheckRoomToSend(local, dir));
    TRY(KeepSharedOrder(run, local, localHead));
    pass.send = localHead;
    pass.outcome.sent = CountChangedTasks(theirs.store, local);
    return pass;
  }

  // Both moved: merge the stores from their common ancestor, record the
  // result as a merge of both heads, and send it.
  StoreSnapshot baseStore;
  TRY_ASSIGN(platform::CapturedRun baseRun,
             git.Run({"merge-base", localHead, remoteHead}));
  const bool related = baseRun.status == 0;
  if (related) {
    const std::string base = TrimEnd(baseRun.out);
    TRY_ASSIGN(std::vector<TreeFile> baseFiles, ListTree(git, base));
    TRY_ASSIGN(Revision baseRevision,
               sealing ? ReadSealedRevision(
                             git, base, "common ancestor", baseFiles,
                             sealing->key, std::numeric_limits<uint64_t>::max())
                       : ReadRevision(git, base, "common ancestor", baseFiles,
                                      std::numeric_limits<uint64_t>::max()));
    baseStore = std::move(baseRevision.store);
  } else if (baseRun.status != 1) {
    return Fail("git merge-base: exit status " +
                std::to_string(baseRun.status) + "\n" + Said(baseRun.err));
  }
  TRY_ASSIGN(MergeResult merged,
             related ? MergeStores(std::move(baseStore), local, theirs.store)
                     : JoinStores(local, theirs.store));
  if (sealing) merged.store = InSharedOrder(std::move(merged.store));
  TRY(CheckRoomToSend(merged.store, dir));
  std::string beforeJoin = localHead;
  if (!related && sealing) {
    // Git cannot show what an encrypted commit holds: this machine's store
    // as it was is kept as a commit of its plain files, which no branch
    // holds and so is never sent.
    TRY_ASSIGN(std::optional<std::string> plain,
               CommitStore(git, {}, "This machine's tasks", true));
    beforeJoin = *plain;
  }
  TRY_ASSIGN(std::string head,
             RecordStore(
                 run, local, merged.store, localHead, {localHead, remoteHead},
                 "Merge the task store of " + remoteLabel,
                 [&](const std::string& commit) -> Status {
                   if (!related) {
                     // Joining: this machine's store as it was
                     // stays reachable.
                     TRY(git.Check(
                         {"update-ref", "refs/vesk/before-join", beforeJoin}));
                   }
                   return AddReport(run, merged, commit, !related,
                                    pass.outcome.reported);
                 },
                 &theirs, committed.generation));
  pass.send = head;
  if (sealing) {
    pass.generation = GenerationAfter(*sealing, &theirs, committed.generation);
  }
  pass.outcome.received = CountChangedTasks(local, merged.store);
  pass.outcome.sent = CountChangedTasks(theirs.store, merged.store);
  return pass;
}

constexpr int kPushAttempts = 4;

// Fetch, merge under the lock, push without it; a push refused because the
// remote moved meanwhile goes round again a few times. Whatever stops it
// is kept in the outcome, after what the passes before did.
SyncOutcome SyncBranch(SyncRun& run, const std::string& branch,
                       bool fetchFirst) {
  Git& git = run.git;
  SyncOutcome total;
  auto stop = [&total](const Error& error, const std::string& more = "") {
    total.failure = Error(error.Message() + more);
    return total;
  };
  for (int attempt = 0; attempt < kPushAttempts; ++attempt) {
    if (attempt > 0 || fetchFirst) {
      if (Status fetched = Fetch(git); !fetched) return stop(fetched.error());
    }
    Result<Pass> pass = MergePass(run, branch);
    if (!pass) return stop(pass.error());
    Accumulate(total, pass->outcome);
    if (!pass->send) return total;
    const std::string refspec = *pass->send + ":refs/heads/" + branch;
    auto pushed = git.RunRemote({"push", "-q", "--", kRemoteName, refspec});
    if (!pushed) return stop(pushed.error(), kChangesStay);
    if (pushed->status == 0) {
      (void)git.Run({"update-ref", RemoteRef(branch), *pass->send});
      if (run.sealing) NoteGeneration(run, pass->generation);
      return total;
    }
    const std::string said = Said(pushed->err);
    // Refused: find out whether the remote moved, and if so go round again.
    if (Status fetched = Fetch(git); !fetched)
      return stop(fetched.error(), kChangesStay);
    auto remoteHead = Resolve(git, RemoteRef(branch));
    if (!remoteHead) return stop(remoteHead.error());
    bool moved = false;
    if (*remoteHead) {
      auto contained = IsAncestor(git, **remoteHead, *pass->send);
      if (!contained) return stop(contained.error());
      moved = !*contained;
    }
    if (!moved) {
      return stop(Error("git push " + std::string(kRemoteName) + " " + refspec +
                        ": exit status " + std::to_string(pushed->status) +
                        (said.empty() ? "" : "\n" + said)),
                  kChangesStay);
    }
  }
  return stop(
      Error("the remote kept changing while this machine sent its changes; run "
            "vesk-sync again"));
}

// "vesk-sync init REMOTE" for the remote that is configured, as the user
// would type it.
std::string InitCommand(SyncRun& run) {
  auto url = RemoteUrl(run.git);
  return "vesk-sync init " +
         (url && *url ? ShellWord(**url) : std::string("REMOTE"));
}

// Takes up the encrypted sharing that this machine's record tells of, with
// its key; a machine without a record shares its store plain.
Status LoadSealing(SyncRun& run) {
  if (run.sealing) return {};
  TRY_ASSIGN(std::optional<SealedRecord> record,
             ReadSealedRecord(SealedRecordPath(run.dir)));
  if (!record) return {};
  TRY_ASSIGN(SyncKey key, KeyForStore({record->keyId, InitCommand(run),
                                       run.mayAsk, run.options.stopFd}));
  run.sealing = Sealing{std::move(key), std::move(*record)};
  return {};
}

// Decides, in a set-up, whether the store is shared encrypted: as an
// earlier set-up that was interrupted decided; as the remote's store is;
// or, for a remote without one, as init was asked. Takes the key for it:
// the one kept, the one the recovery phrase names, or a new one, whose
// phrase is printed at once. The record goes into the git directory before
// anything is committed.
Status ChooseForm(SyncRun& run, const std::string& branch) {
  TRY(LoadSealing(run));
  if (run.sealing) return {};
  TRY_ASSIGN(std::optional<std::string> remoteHead,
             Resolve(run.git, RemoteRef(branch)));
  std::vector<TreeFile> files;
  if (remoteHead) {
    TRY_ASSIGN(files, ListTree(run.git, *remoteHead));
  }
  SyncKey key;
  if (ListsSealed(files)) {
    auto marker = std::find_if(
        files.begin(), files.end(),
        [](const TreeFile& f) { return f.name == sealed::kMarkerPath; });
    const std::string side =
        "remote " + std::string(kRemoteName) + "/" + branch;
    // A marker is a line or three; a larger file is none, and is not read.
    std::vector<std::string> text = {""};
    if (marker->size <= kLargestMarker) {
      TRY_ASSIGN(text, ReadBlobs(run.git, *remoteHead, side, {&*marker}));
    }
    Result<std::string> id = sealed::MarkerKeyId(text.front());
    if (!id)
      return Fail(side + ": " + *remoteHead + ": " + id.error().Message());
    TRY_ASSIGN(key, KeyForStore({*id, InitCommand(run), run.mayAsk,
                                 run.options.stopFd}));
  } else if (run.encrypt) {
    if (std::any_of(files.begin(), files.end(), IsStoreFile)) {
      return Fail(
          "the remote holds a plain task store, and --encrypt does not "
          "encrypt a store that is shared already: the repository keeps "
          "every plain version of it. To share the list encrypted, use a "
          "new, empty repository (see vesk-sync(1)); nothing was sent");
    }
    TRY(CheckOnlyStoreFiles(files));
    TRY_ASSIGN(NewStoreKey made, KeyForNewStore(InitCommand(run)));
    Out(made.notice);
    FlushOut();
    key = std::move(made.key);
  } else {
    return {};
  }
  SealedRecord record{KeyIdOf(key), 0};
  TRY(WriteSealedRecord(SealedRecordPath(run.dir), record));
  run.sealing = Sealing{std::move(key), std::move(record)};
  return {};
}

// Sets up, or finishes setting up, the sharing of the store with the
// remote that is configured: fetches, chooses the remote's branch, merges
// this machine's store into the remote's and sends the result. Each step
// can be run again after a failure or a kill at any point.
SyncOutcome Join(SyncRun& run) {
  Git& git = run.git;
  SyncOutcome failed;
  auto stop = [&failed](const Error& error) {
    failed.failure = error;
    return failed;
  };
  if (Status fetched = Fetch(git); !fetched) return stop(fetched.error());
  auto branch = RemoteBranch(git);
  if (!branch) return stop(branch.error());
  if (Status chosen = ChooseForm(run, *branch); !chosen) {
    return stop(chosen.error());
  }
  Status prepared = [&]() -> Status {
    TRY_ASSIGN(store::Store locked,
               store::Store::OpenLocked(run.dir, store::SayWaitingForStore));
    // The branch of this machine takes the remote's name; commits made by
    // an earlier, interrupted set-up move along with it.
    TRY_ASSIGN(std::optional<std::string> current, Resolve(git, "HEAD"));
    TRY_ASSIGN(std::optional<std::string> target,
               Resolve(git, "refs/heads/" + *branch));
    if (current && !target) {
      TRY(git.Check({"update-ref", "refs/heads/" + *branch, *current}));
    }
    TRY(git.Check({"symbolic-ref", "HEAD", "refs/heads/" + *branch}));
    TRY_ASSIGN(std::optional<std::string> head, Resolve(git, "HEAD"));
    if (head && run.sealing) {
      // Plain commits of an earlier set-up would go out with the encrypted
      // ones: the encrypted store starts a history of its own.
      TRY_ASSIGN(std::vector<TreeFile> files, ListTree(git, *head));
      if (!ListsSealed(files)) {
        TRY(git.Check({"update-ref", "-d", "refs/heads/" + *branch, *head}));
      }
    }
    TRY_ASSIGN(std::optional<std::string> remoteHead,
               Resolve(git, RemoteRef(*branch)));
    if (!remoteHead) return {};
    TRY_ASSIGN(std::vector<TreeFile> files, ListTree(git, *remoteHead));
    return CheckRemoteFiles(files, run.sealing ? &*run.sealing : nullptr,
                            run.dir);
  }();
  if (!prepared) return stop(prepared.error());
  SyncOutcome outcome = SyncBranch(run, *branch, false);
  if (outcome.failure) return outcome;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"config", "branch." + *branch + ".remote",
                                 kRemoteName},
        std::vector<std::string>{"config", "branch." + *branch + ".merge",
                                 "refs/heads/" + *branch}}) {
    if (auto set = git.Check(args); !set) outcome.failure = set.error();
  }
  return outcome;
}

// A sync of a machine whose set-up may not be finished yet.
SyncOutcome SyncShared(SyncRun& run) {
  SyncOutcome failed;
  auto branch = JoinedBranch(run.git);
  if (!branch) {
    failed.failure = branch.error();
    return failed;
  }
  if (!*branch) {
    // A set-up that was interrupted is finished first.
    auto url = RemoteUrl(run.git);
    if (!url) {
      failed.failure = url.error();
    } else if (!*url) {
      failed.failure = Error("the sharing of " + run.dir +
                             " was not set up to the end; run vesk-sync "
                             "init REMOTE again");
    } else {
      return Join(run);
    }
    return failed;
  }
  if (Status named = CheckBranchName(run.git, **branch); !named) {
    failed.failure = named.error();
    return failed;
  }
  if (Status loaded = LoadSealing(run); !loaded) {
    failed.failure = loaded.error();
    return failed;
  }
  return SyncBranch(run, **branch, true);
}

// Packs the repository when git counts more loose objects (or KiB of them,
// or packs) than the bounds; in the foreground, so that nothing is left
// running.
void Pack(Git& git) {
  auto counted = git.Check({"count-objects", "-v"});
  if (!counted) return;
  int64_t loose = 0, looseKiB = 0, packs = 0;
  for (const std::string& line : Split(*counted, '\n')) {
    for (auto [name, value] :
         {std::pair{"count: ", &loose}, std::pair{"size: ", &looseKiB},
          std::pair{"packs: ", &packs}}) {
      if (line.starts_with(name)) {
        std::from_chars(line.data() + strlen(name), line.data() + line.size(),
                        *value);
      }
    }
  }
  if (loose > kLooseObjectsToPack || looseKiB > kLooseKiBToPack ||
      packs > kPacksToPack) {
    (void)git.Run({"gc", "--quiet"});
  }
}

// "2 tasks received, 1 sent", or "Already up to date." when nothing moved
// and nothing is to be told.
std::string Summary(const SyncOutcome& outcome) {
  if (outcome.received == 0 && outcome.sent == 0 && outcome.reported == 0) {
    return "Already up to date.\n";
  }
  return std::to_string(outcome.received) +
         (outcome.received == 1 ? " task" : " tasks") + " received, " +
         std::to_string(outcome.sent) + " sent\n";
}

void SayWaitingForSync() {
  Err("Waiting for another vesk-sync to finish...\n");
}

// The start of a run that holds the sync lock: what earlier runs could not
// show is shown first.
void Begin(SyncRun& run) {
  if (platform::IsMissing(GitDir(run.dir))) return;
  run.journal = ReadJournal(JournalPath(run.dir));
  Deliver(run, true);
}

// The end of a run: prints what it did, keeps the time of a sync that went
// through or the failure of one that did not, and tells a user who is not
// watching of what needs them. Gives the run's failure.
Status Finish(SyncRun& run, const SyncOutcome& outcome) {
  if (!outcome.failure || outcome.received != 0 || outcome.reported != 0) {
    Out(Summary(outcome));
  }
  Deliver(run, false);
  std::optional<FailureRecord> failure;
  if (outcome.failure) {
    if (!platform::IsMissing(GitDir(run.dir))) {
      auto recorded = RecordFailure(FailurePath(run.dir), NowText(),
                                    outcome.failure->Message());
      if (recorded) failure = *recorded;
    }
  } else {
    (void)platform::ReplaceFile(LastSyncPath(run.dir), NowText() + "\n");
    if (!platform::IsMissing(FailurePath(run.dir))) {
      (void)platform::RemoveFile(FailurePath(run.dir));
    }
    Pack(run.git);
  }
  if (!run.options.onTerminal) {
    std::string text = SummarizeForNotification(run.printed);
    if (failure && failure->count == kFailuresToNotify) {
      text += std::string(text.empty() ? "" : "; ") + "vesk-sync failed " +
              std::to_string(kFailuresToNotify) +
              " times in a row: see vesk-sync status";
    }
    if (!text.empty()) {
      if (Status shown = ShowNotification(Notification{text, "vesk-sync"});
          !shown) {
        Err("vesk-sync: the notification could not be shown: " +
            shown.error().Message() + "\n");
      }
    }
  }
  if (outcome.failure) return Fail(*outcome.failure);
  return {};
}

// What status says of a machine whose set-up is done: whether local
// changes wait to be sent, against the remote's store as last fetched (or
// why either store does not read), and when the last sync went through.
Result<std::string> SharedState(SyncRun& run, const std::string& branch) {
  std::string text;
  auto local = ReadLocal(run.dir);
  StoreSnapshot remote;
  TRY_ASSIGN(std::optional<std::string> remoteHead,
             Resolve(run.git, RemoteRef(branch)));
  Status remoteRead = {};
  Status keyRead = LoadSealing(run);
  if (remoteHead && keyRead) {
    auto theirs =
        ReadRemote(run.git, run.sealing ? &*run.sealing : nullptr, *remoteHead,
                   "remote " + std::string(kRemoteName) + "/" + branch);
    if (theirs) {
      remote = std::move(theirs->store);
    } else {
      remoteRead = Fail(theirs.error());
    }
  }
  if (!local) {
    text +=
        "This machine's store does not read: " + local.error().Message() + "\n";
  } else if (!keyRead) {
    text += "This machine cannot read the shared store: " +
            keyRead.error().Message() + "\n";
  } else if (!remoteRead) {
    text +=
        "The remote's store as last fetched does not read, so vesk-sync "
        "refuses it: " +
        remoteRead.error().Message() + "\n";
  } else {
    size_t waiting = CountChangedTasks(remote, *local);
    text += waiting == 0 ? "No local changes are waiting to be sent.\n"
                         : std::to_string(waiting) +
                               (waiting == 1 ? " task has" : " tasks have") +
                               " changes waiting to be sent.\n";
  }
  std::string last = "never";
  if (!platform::IsMissing(LastSyncPath(run.dir))) {
    auto bytes = platform::ReadWholeFile(LastSyncPath(run.dir));
    if (bytes) last = TimeToTheSecond(TrimEnd(std::string(bytes->View())));
  }
  return text + "Last successful sync: " + last + ".\n";
}

}  // namespace

Status Sync(const SyncOptions& options) {
  TRY_ASSIGN(const std::string dir, store::DataDir());
  if (platform::IsMissing(GitDir(dir))) {
    return Fail(dir + " is not shared yet; run vesk-sync init REMOTE first");
  }
  TRY_ASSIGN(const int quietSeconds, QuietSeconds());
  TRY_ASSIGN(platform::FileLock syncLock,
             store::LockSync(dir, SayWaitingForSync, options.stopFd));
  SyncRun run(dir, options, quietSeconds);
  Begin(run);
  return Finish(run, SyncShared(run));
}

Status InitSync(const std::string& remote, bool encrypt,
                const SyncOptions& options) {
  TRY_ASSIGN(const std::string dir, store::DataDir());
  TRY_ASSIGN(const int quietSeconds, QuietSeconds());
  TRY(store::EnsureTaskDir(dir));
  TRY_ASSIGN(platform::FileLock syncLock,
             store::LockSync(dir, SayWaitingForSync, options.stopFd));
  SyncRun run(dir, options, quietSeconds);
  run.encrypt = encrypt;
  run.mayAsk = true;
  Git& git = run.git;
  bool made = false;
  bool hadIgnoreFile = false;
  bool alreadyJoined = false;
  // A set-up that fails before it changed the store leaves no repository
  // behind, as if it had not been started.
  auto undo = [&] {
    if (!made) return;
    auto locked = store::Store::OpenLocked(dir, store::SayWaitingForStore);
    (void)platform::RemoveTree(GitDir(dir));
    if (!hadIgnoreFile) {
      (void)platform::RemoveFile(platform::JoinPath(dir, kIgnoreFile));
    }
  };
  Status prepared = [&]() -> Status {
    TRY_ASSIGN(store::Store locked,
               store::Store::OpenLocked(dir, store::SayWaitingForStore));
    TRY(SettleStore(locked));
    TRY(ReadLocal(dir));
    if (!platform::IsMissing(GitDir(dir))) {
      TRY_ASSIGN(std::optional<std::string> joined, JoinedBranch(git));
      if (joined) {
        // Run again with the same remote, as after a kill at its very end,
        // init is a sync; another remote is refused.
        TRY_ASSIGN(std::optional<std::string> url, RemoteUrl(git));
        if (url != remote) {
          return Fail(dir + " is already shared with " + url.value_or("?") +
                      "; run vesk-sync to sync it");
        }
        if (encrypt && platform::IsMissing(SealedRecordPath(dir))) {
          return Fail(dir + " is already shared plain with " + remote +
                      ", and --encrypt does not encrypt a store that is "
                      "shared already: the repository keeps every plain "
                      "version of it. To share the list encrypted, use a "
                      "new, empty repository (see vesk-sync(1))");
        }
        alreadyJoined = true;
        return {};
      }
    } else {
      hadIgnoreFile =
          !platform::IsMissing(platform::JoinPath(dir, kIgnoreFile));
      // No template: its hooks, and any configuration it carries, are not
      // vesk-sync's.
      TRY(git.Check({"init", "-q", "--template="}));
      made = true;
    }
    // The URL is a value of the configuration, never an argument that git
    // could take as an option.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{
              "config", std::string("remote.") + kRemoteName + ".url", remote},
          std::vector<std::string>{
              "config", std::string("remote.") + kRemoteName + ".fetch",
              std::string("+refs/heads/*:refs/remotes/") + kRemoteName +
                  "/*"}}) {
      TRY(git.Check(args));
    }
    return {};
  }();
  if (!prepared) {
    undo();
    return prepared;
  }
  Begin(run);
  SyncOutcome outcome = alreadyJoined ? SyncShared(run) : Join(run);
  if (outcome.failure && made && !run.storeChanged) {
    undo();
    return Fail(*outcome.failure);
  }
  return Finish(run, outcome);
}

Status SyncStatus(const SyncOptions& options) {
  TRY_ASSIGN(const std::string dir, store::DataDir());
  if (platform::IsMissing(GitDir(dir))) {
    Out(dir + " is not shared; vesk-sync init REMOTE shares it.\n");
    return {};
  }
  // Without the sync lock, a sync runs: what it changes is shown as it
  // stands, and the lines shown stay unseen.
  TRY_ASSIGN(platform::FileLock syncLock, store::TryLockSync(dir));
  const bool running = !syncLock;
  SyncRun run(dir, options, kDefaultQuietSeconds);
  TRY_ASSIGN(std::optional<std::string> url, RemoteUrl(run.git));
  TRY_ASSIGN(std::optional<std::string> branch, JoinedBranch(run.git));
  TRY_ASSIGN(std::optional<SealedRecord> record,
             ReadSealedRecord(SealedRecordPath(dir)));
  const std::string encrypted =
      record ? ", encrypted (key id " + record->keyId + ")" : "";
  std::string text = branch ? "Shared with " + url.value_or("?") + ", branch " +
                                  *branch + encrypted + ".\n"
                            : dir + " is being set up for sharing" +
                                  (url ? " with " + *url : std::string()) +
                                  "; vesk-sync finishes it.\n";
  if (running) text += "A vesk-sync is running now.\n";
  if (branch) {
    TRY_ASSIGN(std::string state, SharedState(run, *branch));
    text += state;
  }
  if (std::optional<FailureRecord> failure = ReadFailure(FailurePath(dir))) {
    text +=
        (failure->count == 1 ? std::string("The last sync failed, at ")
                             : "The last " + std::to_string(failure->count) +
                                   " syncs failed, the last at ") +
        TimeToTheSecond(failure->time) + ":\n" + TrimEnd(failure->reason) +
        "\n";
  }
  run.journal = ReadJournal(JournalPath(dir));
  if (!running) DropUnrecorded(run);
  std::vector<size_t> shown = LinesToShow(run.journal, true);
  text += JournalText(run, shown, true, true);
  Out(text);
  FlushOut();
  if (!running && !OutEnded() && (!shown.empty() || run.journal.dropped > 0)) {
    MarkShown(run.journal, shown, true);
    TRY(WriteJournal(JournalPath(dir), run.journal));
  }
  return {};
}

}  // namespace vesk
