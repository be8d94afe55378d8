#include "sync.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "files.h"
#include "platform.h"
#include "process.h"
#include "timestamp.h"
#include "utils/archive_intent.h"
#include "utils/file_utils.h"
#include "utils/lock.h"
#include "utils/snapshot.h"

namespace vesk {

namespace {

using utils::kArchiveFileName;
using utils::kCounterFileName;
using utils::kTaskFileName;
using utils::StoreSnapshot;

constexpr char kRemoteName[] = "origin";
constexpr char kDefaultBranch[] = "main";

// Only the three store files are shared; lock files, the archiving intent
// and the temporary files of atomic writes stay on this machine. The file
// ignores itself, so each machine keeps its own.
constexpr char kIgnoreFile[] = ".gitignore";
constexpr char kIgnoreRules[] =
    "# vesk-sync shares the three store files and nothing else.\n"
    "*\n"
    "!tasks.json\n"
    "!archived.json\n"
    "!id_counter.json\n";

// Variables that would point git at another repository than ~/.vesk.
constexpr std::string_view kRepositoryVariables[] = {
    "GIT_DIR=",        "GIT_WORK_TREE=",       "GIT_INDEX_FILE=",
    "GIT_COMMON_DIR=", "GIT_OBJECT_DIRECTORY=", "GIT_NAMESPACE=",
    "GIT_PREFIX=",
};

std::string TrimEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' ||
                           text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

// git run in one work tree.
class Git {
 public:
  explicit Git(std::string dir) : dir_(std::move(dir)) {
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

  // Runs git with `args`; any exit status is a result.
  Result<platform::CapturedRun> Run(const std::vector<std::string>& args) {
    // No hook of the repository runs: the repository and its configuration
    // are the user's, but what a sync does is vesk's alone.
    std::vector<std::string> argv = {"git", "-C", dir_, "-c",
                                     "core.hooksPath=/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = platform::RunAndCapture("git", argv, env_);
    if (!run) return Fail(Error::Wrap(Describe(args), run.error()));
    return run;
  }

  // Runs git with `args` and gives its standard output; a non-zero exit is
  // an error that names the command and carries what git said.
  Result<std::string> Check(const std::vector<std::string>& args) {
    TRY_ASSIGN(platform::CapturedRun run, Run(args));
    if (run.status != 0) {
      std::string said = TrimEnd(run.err);
      if (said.empty()) said = TrimEnd(run.out);
      return Fail(Describe(args) + ": exit status " +
                  std::to_string(run.status) + (said.empty() ? "" : "\n") +
                  said);
    }
    return std::move(run.out);
  }

  // Check, for a command that commits or starts a merge: when the user has not told git who
  // they are, the commit is made as "vesk <vesk@localhost>" rather than
  // failing or guessing.
  Result<std::string> CheckCommit(std::vector<std::string> args) {
    if (!identity_) {
      identity_.emplace();
      for (const char* key : {"user.name", "user.email"}) {
        TRY_ASSIGN(platform::CapturedRun run, Run({"config", key}));
        if (run.status != 0 || TrimEnd(run.out).empty()) {
          identity_->push_back("-c");
          identity_->push_back(std::string(key) + "=" +
                               (key == std::string("user.name")
                                    ? "vesk"
                                    : "vesk@localhost"));
        }
      }
    }
    args.insert(args.begin(), identity_->begin(), identity_->end());
    return Check(args);
  }

 private:
  std::string Describe(const std::vector<std::string>& args) const {
    std::string text = "git -C " + dir_;
    for (const std::string& arg : args) text += " " + arg;
    return text;
  }

  std::string dir_;
  std::vector<std::string> env_;
  std::optional<std::vector<std::string>> identity_;
};

std::string GitDir(const std::string& dir) {
  return platform::JoinPath(dir, ".git");
}

Status WriteIgnoreFile(const std::string& dir) {
  std::string path = platform::JoinPath(dir, kIgnoreFile);
  if (!platform::IsMissing(path)) {
    auto bytes = platform::ReadWholeFile(path);
    if (bytes && bytes->view() == kIgnoreRules) return {};
  }
  return platform::ReplaceFile(path, kIgnoreRules);
}

// The store as this machine holds it, decoded, so that a store that does
// not read is refused before git is touched.
Result<StoreSnapshot> ReadLocal(const std::string& dir) {
  return utils::ReadSnapshot(dir, "local store");
}

// The store as commit `rev` holds it, raw and decoded; `side` names it in
// errors.
struct Revision {
  utils::SnapshotFiles files;
  StoreSnapshot store;
};

Result<Revision> ReadRevision(Git& git, const std::string& rev,
                              std::string_view side) {
  TRY_ASSIGN(std::string listed,
             git.Check({"ls-tree", "-z", "--name-only", rev, "--",
                        kTaskFileName, kArchiveFileName, kCounterFileName}));
  utils::SnapshotFiles files;
  size_t start = 0;
  while (start < listed.size()) {
    size_t end = listed.find('\0', start);
    if (end == std::string::npos) end = listed.size();
    std::string name = listed.substr(start, end - start);
    start = end + 1;
    std::optional<std::string>* slot =
        name == kTaskFileName      ? &files.tasks
        : name == kArchiveFileName ? &files.archived
        : name == kCounterFileName ? &files.counter
                                   : nullptr;
    if (slot == nullptr) continue;
    TRY_ASSIGN(*slot, git.Check({"cat-file", "blob", rev + ":" + name}));
  }
  TRY_ASSIGN(StoreSnapshot store, utils::DecodeSnapshot(files, side, rev + ":"));
  return Revision{std::move(files), std::move(store)};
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
                std::to_string(run.status) + "\n" + TrimEnd(run.err));
  }
  return run.status == 0;
}

// Stages the store files and commits them when they changed. Gives whether
// a commit was made.
Result<bool> CommitStore(Git& git, const std::string& message,
                         bool allowEmpty = false) {
  TRY(git.Check({"add", "-A", "--", "."}));
  TRY_ASSIGN(platform::CapturedRun diff,
             git.Run({"diff", "--cached", "--quiet"}));
  if (diff.status == 0 && !allowEmpty) return false;
  std::vector<std::string> args = {"commit", "-q", "--no-verify", "-m", message};
  if (allowEmpty) args.push_back("--allow-empty");
  TRY(git.CheckCommit(args));
  return true;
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
  TRY(git.Check({"fetch", "-q", "--no-tags", "--", kRemoteName,
                 std::string("+refs/heads/*:refs/remotes/") + kRemoteName +
                     "/*"}));
  return {};
}

// The branch to share: the one the remote's HEAD names; else main or
// master where the remote has them; else main, for a remote without
// branches. A remote with other branches only is refused, so that nothing
// goes to a branch the other machines do not use.
Result<std::string> RemoteBranch(Git& git) {
  TRY_ASSIGN(platform::CapturedRun run,
             git.Run({"ls-remote", "--symref", "--", kRemoteName, "HEAD"}));
  constexpr std::string_view kPrefix = "ref: refs/heads/";
  std::string branch;
  if (run.status == 0 && run.out.starts_with(kPrefix)) {
    std::string rest = run.out.substr(kPrefix.size());
    branch = rest.substr(0, rest.find('\t'));
  } else {
    TRY_ASSIGN(std::string listed,
               git.Check({"for-each-ref", "--format=%(refname:strip=3)",
                          std::string("refs/remotes/") + kRemoteName + "/"}));
    std::vector<std::string> names;
    for (size_t start = 0; start < listed.size();) {
      size_t end = listed.find('\n', start);
      if (end == std::string::npos) end = listed.size();
      if (end > start) names.push_back(listed.substr(start, end - start));
      start = end + 1;
    }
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

// Refuses a remote commit that holds anything besides the store files: it
// is not a vesk store, and a sync would delete those files.
Status CheckOnlyStoreFiles(Git& git, const std::string& rev) {
  TRY_ASSIGN(std::string listed,
             git.Check({"ls-tree", "-r", "-z", "--name-only", rev}));
  std::vector<std::string> others;
  for (size_t start = 0; start < listed.size();) {
    size_t end = listed.find('\0', start);
    if (end == std::string::npos) end = listed.size();
    std::string name = listed.substr(start, end - start);
    start = end + 1;
    if (name != kTaskFileName && name != kArchiveFileName &&
        name != kCounterFileName) {
      others.push_back(name);
    }
  }
  if (others.empty()) return {};
  std::string list;
  for (size_t i = 0; i < others.size() && i < 5; ++i) {
    list += (i ? ", " : "") + others[i];
  }
  if (others.size() > 5) list += ", ...";
  return Fail(
      "the remote holds files other than a task store (" + list +
      "); vesk-sync shares only tasks.json, archived.json and "
      "id_counter.json, so use a repository of its own (see vesk-sync(1)); "
      "nothing was sent");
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

std::string LastSyncPath(const std::string& dir) {
  return platform::JoinPath(GitDir(dir), "vesk-last-sync");
}

// What one pass of a sync made, under the lock: the commit to send, if
// any, and what the user is told.
struct Pass {
  std::optional<std::string> send;
  SyncOutcome outcome;
};

void Accumulate(SyncOutcome& total, SyncOutcome more) {
  total.received += more.received;
  total.sent = more.sent;
  for (Renumbering& r : more.renumbered) total.renumbered.push_back(std::move(r));
  for (Overridden& o : more.overridden) total.overridden.push_back(std::move(o));
}

// A vesk command interrupted while archiving leaves its move recorded; it is
// finished before the store is shared, so that every task stands in exactly
// one of the two files. Due tasks are left for vesk's own archiving.
Status SettleStore() {
  auto finished = utils::finishInterruptedArchiving();
  if (!finished) {
    return Fail(Error::Wrap("Error archiving tasks", finished.error()));
  }
  return {};
}

// One pass under the store lock: commits the local changes and brings the
// branch together with what was fetched of the remote's. The remote's store
// is shared, so its tasks keep their numbers; the files on disk always get
// vesk's form.
Result<Pass> MergePass(Git& git, const std::string& dir,
                       const std::string& branch) {
  TRY_ASSIGN(platform::FileLock lock,
             utils::LockStore(utils::SayWaitingForStore));
  TRY(SettleStore());
  TRY_ASSIGN(StoreSnapshot local, ReadLocal(dir));
  // A merge that an earlier run left unfinished is forgotten; the files
  // keep what they hold, and are committed and merged again below.
  if (!platform::IsMissing(platform::JoinPath(GitDir(dir), "MERGE_HEAD"))) {
    TRY(git.Check({"merge", "--quit"}));
  }
  TRY(WriteIgnoreFile(dir));

  TRY_ASSIGN(std::optional<std::string> before, Resolve(git, "HEAD"));
  TRY(CommitStore(git,
                  before ? "Task changes on this machine"
                         : "This machine's tasks",
                  !before));
  TRY_ASSIGN(std::optional<std::string> localHeadOr, Resolve(git, "HEAD"));
  std::string localHead = *localHeadOr;
  TRY_ASSIGN(std::optional<std::string> remoteHeadOr,
             Resolve(git, RemoteRef(branch)));

  Pass pass;
  if (!remoteHeadOr) {
    // The remote has no such branch yet: this machine's store starts it.
    pass.send = localHead;
    pass.outcome.sent = CountChangedTasks(StoreSnapshot{}, local);
    return pass;
  }
  const std::string remoteHead = *remoteHeadOr;
  if (remoteHead == localHead) return pass;
  std::string remoteLabel = std::string(kRemoteName) + "/" + branch;
  TRY(CheckOnlyStoreFiles(git, remoteHead));
  TRY_ASSIGN(Revision theirs,
             ReadRevision(git, remoteHead, "remote " + remoteLabel));

  TRY_ASSIGN(bool behind, IsAncestor(git, localHead, remoteHead));
  if (behind) {
    // Only the remote moved: its store, read and written as vesk does.
    TRY_ASSIGN(MergeResult normal, NormalizeStore(theirs.store));
    TRY_ASSIGN(utils::SnapshotFiles files, utils::EncodeSnapshot(normal.store));
    auto written = WriteStoreFiles(dir, local, normal.store);
    if (written) {
      auto moved = git.Check({"reset", "-q", remoteHead});
      if (!moved) written = Fail(moved.error());
    }
    if (!written) {
      (void)WriteStoreFiles(dir, normal.store, local);
      return Fail(written.error());
    }
    if (files.tasks != theirs.files.tasks ||
        files.archived != theirs.files.archived ||
        files.counter != theirs.files.counter) {
      TRY_ASSIGN(bool fixed,
                 CommitStore(git, "Put the shared store in vesk's form"));
      if (fixed) {
        TRY_ASSIGN(std::optional<std::string> head, Resolve(git, "HEAD"));
        pass.send = *head;
      }
    }
    pass.outcome.received = CountChangedTasks(local, normal.store);
    pass.outcome.renumbered = std::move(normal.renumbered);
    return pass;
  }
  TRY_ASSIGN(bool ahead, IsAncestor(git, remoteHead, localHead));
  if (ahead) {
    pass.send = localHead;
    pass.outcome.sent = CountChangedTasks(theirs.store, local);
    return pass;
  }

  // Both moved: merge the stores from their common ancestor, record the
  // result as a merge of both heads, and send it.
  StoreSnapshot baseStore;
  TRY_ASSIGN(platform::CapturedRun baseRun,
             git.Run({"merge-base", localHead, remoteHead}));
  bool related = baseRun.status == 0;
  if (related) {
    TRY_ASSIGN(Revision base,
               ReadRevision(git, TrimEnd(baseRun.out), "common ancestor"));
    baseStore = std::move(base.store);
  } else if (baseRun.status != 1) {
    return Fail("git merge-base: exit status " +
                std::to_string(baseRun.status) + "\n" + TrimEnd(baseRun.err));
  }
  TRY_ASSIGN(MergeResult merged,
             related ? MergeStores(baseStore, local, theirs.store)
                     : JoinStores(local, theirs.store));

  TRY(git.CheckCommit({"merge", "-q", "--no-ff", "--no-commit", "-s", "ours",
                       "--allow-unrelated-histories", remoteHead}));
  auto recorded = [&]() -> Status {
    TRY(WriteStoreFiles(dir, local, merged.store));
    TRY(CommitStore(git, "Merge the task store of " + remoteLabel, true));
    return {};
  }();
  if (!recorded) {
    // Back to this machine's own commit and files; the next sync merges
    // again. Git never writes the store files itself: a vesk view reads
    // them without the lock and must see each file whole.
    (void)git.Run({"merge", "--quit"});
    (void)git.Run({"reset", "-q", localHead});
    auto restored = WriteStoreFiles(dir, merged.store, local);
    if (!restored) {
      return Fail(Error(recorded.error().message() + "\n" +
                        restored.error().message()));
    }
    return Fail(recorded.error());
  }
  if (!related) {
    // Joining: this machine's store as it was stays reachable.
    TRY(git.Check({"update-ref", "refs/vesk/before-join", localHead}));
  }
  TRY_ASSIGN(std::optional<std::string> head, Resolve(git, "HEAD"));
  pass.send = *head;
  pass.outcome.received = CountChangedTasks(local, merged.store);
  pass.outcome.sent = CountChangedTasks(theirs.store, merged.store);
  pass.outcome.renumbered = std::move(merged.renumbered);
  pass.outcome.overridden = std::move(merged.overridden);
  return pass;
}

constexpr int kPushAttempts = 4;

// Fetch, merge under the lock, push without it; a push refused because the
// remote moved meanwhile goes round again a few times.
Result<SyncOutcome> SyncBranch(Git& git, const std::string& dir,
                               const std::string& branch, bool fetchFirst) {
  SyncOutcome total;
  for (int attempt = 0; attempt < kPushAttempts; ++attempt) {
    if (attempt > 0 || fetchFirst) TRY(Fetch(git));
    TRY_ASSIGN(Pass pass, MergePass(git, dir, branch));
    Accumulate(total, std::move(pass.outcome));
    if (!pass.send) return total;
    TRY_ASSIGN(platform::CapturedRun pushed,
               git.Run({"push", "-q", "--", kRemoteName,
                        *pass.send + ":refs/heads/" + branch}));
    if (pushed.status == 0) {
      (void)git.Run({"update-ref", RemoteRef(branch), *pass.send});
      return total;
    }
    std::string said = TrimEnd(pushed.err);
    // Refused: find out whether the remote moved, and if so go round again.
    TRY(Fetch(git));
    TRY_ASSIGN(std::optional<std::string> remoteHead,
               Resolve(git, RemoteRef(branch)));
    bool moved = false;
    if (remoteHead) {
      TRY_ASSIGN(bool contained, IsAncestor(git, *remoteHead, *pass.send));
      moved = !contained;
    }
    if (!moved) {
      total.failure = Error("git push " + std::string(kRemoteName) + " " +
                            *pass.send + ":refs/heads/" + branch +
                            ": exit status " + std::to_string(pushed.status) +
                            (said.empty() ? "" : "\n" + said) +
                            "\nthe changes stay on this machine; the next "
                            "vesk-sync sends them");
      return total;
    }
  }
  total.failure = Error(
      "the remote kept changing while this machine sent its changes; run "
      "vesk-sync again");
  return total;
}

// After a sync that went through: the time is kept for `status`, and git
// packs the repository when it has grown enough.
void Housekeeping(Git& git, const std::string& dir) {
  char buffer[kRfc3339MaxSize];
  Timestamp now = Now();
  (void)platform::ReplaceFile(
      LastSyncPath(dir), std::string(buffer, WriteRfc3339(buffer, now)) + "\n");
  // Every sync of a large list adds a whole new blob of it, so packing
  // starts well before git's default of 6,700 loose objects; it runs in
  // the foreground, leaving no process behind.
  (void)git.Run({"-c", "gc.auto=100", "-c", "gc.autoDetach=false", "gc",
                 "--auto", "--quiet"});
}

// Sets up, or finishes setting up, the sharing of `dir` with the remote
// that is configured: fetches, chooses the remote's branch, merges this
// machine's store into the remote's and sends the result. Each step can be
// run again after a failure or a kill at any point.
Result<SyncOutcome> Join(Git& git, const std::string& dir,
                         const std::function<void()>& undo) {
  if (auto fetched = Fetch(git); !fetched) {
    undo();
    return Fail(fetched.error());
  }
  auto branch = RemoteBranch(git);
  if (!branch) {
    undo();
    return Fail(branch.error());
  }
  Status prepared = [&]() -> Status {
    TRY_ASSIGN(platform::FileLock lock,
               utils::LockStore(utils::SayWaitingForStore));
    // The branch of this machine takes the remote's name; commits made by
    // an earlier, interrupted set-up move along with it.
    TRY_ASSIGN(std::optional<std::string> current, Resolve(git, "HEAD"));
    TRY_ASSIGN(std::optional<std::string> target,
               Resolve(git, "refs/heads/" + *branch));
    if (current && !target) {
      TRY(git.Check({"update-ref", "refs/heads/" + *branch, *current}));
    }
    TRY(git.Check({"symbolic-ref", "HEAD", "refs/heads/" + *branch}));
    TRY_ASSIGN(std::optional<std::string> remoteHead,
               Resolve(git, RemoteRef(*branch)));
    if (remoteHead) return CheckOnlyStoreFiles(git, *remoteHead);
    return {};
  }();
  if (!prepared) {
    undo();
    return Fail(prepared.error());
  }
  auto outcome = SyncBranch(git, dir, *branch, false);
  if (!outcome) return outcome;
  if (!outcome->failure) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"config",
                                   "branch." + *branch + ".remote",
                                   kRemoteName},
          std::vector<std::string>{"config", "branch." + *branch + ".merge",
                                   "refs/heads/" + *branch}}) {
      TRY(git.Check(args));
    }
    Housekeeping(git, dir);
  }
  return outcome;
}

}  // namespace

std::string DescribeOutcome(const SyncOutcome& outcome) {
  MergeResult merge;
  merge.renumbered = outcome.renumbered;
  merge.overridden = outcome.overridden;
  std::string details = DescribeMerge(merge, "this machine", kRemoteName);
  if (outcome.received == 0 && outcome.sent == 0 && details.empty()) {
    return "Already up to date.\n";
  }
  return std::to_string(outcome.received) +
         (outcome.received == 1 ? " task" : " tasks") + " received, " +
         std::to_string(outcome.sent) + " sent\n" + details;
}

Result<SyncOutcome> InitSync(const std::string& remote) {
  TRY_ASSIGN(const std::string dir, utils::DataDirPath());
  Git git(dir);
  bool made = false;
  bool hadIgnoreFile = false;
  bool alreadyJoined = false;
  {
    TRY_ASSIGN(platform::FileLock lock,
               utils::LockStore(utils::SayWaitingForStore));
    TRY(SettleStore());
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
        alreadyJoined = true;
      }
    } else {
      hadIgnoreFile =
          !platform::IsMissing(platform::JoinPath(dir, kIgnoreFile));
      TRY(git.Check({"init", "-q"}));
      made = true;
    }
    // The URL is a value of the configuration, never an argument that git
    // could take as an option.
    if (!alreadyJoined) {
      for (const std::vector<std::string>& args :
           {std::vector<std::string>{"config", std::string("remote.") +
                                                   kRemoteName + ".url",
                                     remote},
            std::vector<std::string>{
                "config", std::string("remote.") + kRemoteName + ".fetch",
                std::string("+refs/heads/*:refs/remotes/") + kRemoteName +
                    "/*"}}) {
        TRY(git.Check(args));
      }
    }
  }
  if (alreadyJoined) return Sync();
  // A set-up that fails before it changed the store leaves no repository
  // behind, as if it had not been started.
  auto undo = [&] {
    if (!made) return;
    auto lock = utils::LockStore(utils::SayWaitingForStore);
    std::error_code ignored;
    std::filesystem::remove_all(GitDir(dir), ignored);
    if (!hadIgnoreFile) {
      (void)platform::RemoveFile(platform::JoinPath(dir, kIgnoreFile));
    }
  };
  return Join(git, dir, undo);
}

Result<SyncOutcome> Sync() {
  TRY_ASSIGN(const std::string dir, utils::DataDirPath());
  if (platform::IsMissing(GitDir(dir))) {
    return Fail(dir + " is not shared yet; run vesk-sync init REMOTE first");
  }
  Git git(dir);
  TRY_ASSIGN(std::optional<std::string> branch, JoinedBranch(git));
  if (!branch) {
    // A set-up that was interrupted is finished first.
    TRY_ASSIGN(std::optional<std::string> url, RemoteUrl(git));
    if (!url) {
      return Fail("the sharing of " + dir +
                  " was not set up to the end; run vesk-sync init REMOTE "
                  "again");
    }
    return Join(git, dir, [] {});
  }
  TRY(CheckBranchName(git, *branch));
  auto outcome = SyncBranch(git, dir, *branch, true);
  if (outcome && !outcome->failure) Housekeeping(git, dir);
  return outcome;
}

Result<std::string> SyncStatus() {
  TRY_ASSIGN(const std::string dir, utils::DataDirPath());
  if (platform::IsMissing(GitDir(dir))) {
    return dir + " is not shared; vesk-sync init REMOTE shares it.\n";
  }
  Git git(dir);
  TRY_ASSIGN(std::optional<std::string> url, RemoteUrl(git));
  TRY_ASSIGN(std::optional<std::string> branch, JoinedBranch(git));
  if (!branch) {
    return dir + " is being set up for sharing" +
           (url ? " with " + *url : std::string()) +
           "; vesk-sync finishes it.\n";
  }
  std::string text =
      "Shared with " + url.value_or("?") + ", branch " + *branch + ".\n";
  // Waiting changes: what this machine holds against the remote's store as
  // last fetched.
  TRY_ASSIGN(StoreSnapshot local, ReadLocal(dir));
  StoreSnapshot remote;
  TRY_ASSIGN(std::optional<std::string> remoteHead,
             Resolve(git, RemoteRef(*branch)));
  if (remoteHead) {
    TRY_ASSIGN(Revision theirs, ReadRevision(git, *remoteHead, "remote"));
    remote = std::move(theirs.store);
  }
  size_t waiting = CountChangedTasks(remote, local);
  text += waiting == 0 ? "No local changes are waiting to be sent.\n"
                       : std::to_string(waiting) +
                             (waiting == 1 ? " task has" : " tasks have") +
                             " changes waiting to be sent.\n";
  std::string last = "never";
  if (!platform::IsMissing(LastSyncPath(dir))) {
    auto bytes = platform::ReadWholeFile(LastSyncPath(dir));
    if (bytes) last = TrimEnd(std::string(bytes->view()));
  }
  return text + "Last successful sync: " + last + ".\n";
}

}  // namespace vesk
