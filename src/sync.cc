#include "sync.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>

#include "files.h"
#include "platform.h"
#include "process.h"
#include "task_operations.h"
#include "utils/file_utils.h"

namespace vesk {

namespace {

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
    std::vector<std::string> argv = {"git", "-C", dir_};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = platform::RunAndCapture("git", argv, env_);
    if (!run) return Fail(Error::Wrap(Describe(args), run.error()));
    return run;
  }

  // Runs git with `args` and gives its standard output; a non-zero exit is
  // an error that names the command and carries what git said.
  Result<std::string> Check(const std::vector<std::string>& args) {
    auto run = Run(args);
    if (!run) return Fail(run.error());
    if (run->status != 0) {
      std::string said = TrimEnd(run->err);
      if (said.empty()) said = TrimEnd(run->out);
      return Fail(Describe(args) + ": exit status " +
                  std::to_string(run->status) + (said.empty() ? "" : "\n") +
                  said);
    }
    return std::move(run->out);
  }

  // Check, for a command that commits or starts a merge: when the user has not told git who
  // they are, the commit is made as "vesk <vesk@localhost>" rather than
  // failing or guessing.
  Result<std::string> CheckCommit(std::vector<std::string> args) {
    if (!identity_) {
      identity_.emplace();
      for (const char* key : {"user.name", "user.email"}) {
        auto run = Run({"config", key});
        if (!run) return Fail(run.error());
        if (run->status != 0 || TrimEnd(run->out).empty()) {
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

// The store as this machine holds it, raw and decoded, so that a store that
// does not read is refused before git is touched.
struct LocalStore {
  StoreFiles files;
  Store store;
};

Result<LocalStore> ReadLocal(const std::string& dir) {
  LocalStore local;
  auto files = ReadStoreFiles(dir, "local store");
  if (!files) return Fail(files.error());
  auto store = DecodeStore(*files, "local store", dir + "/");
  if (!store) return Fail(store.error());
  return LocalStore{std::move(*files), std::move(*store)};
}

// The store as commit `rev` holds it, raw and decoded; `side` names it in
// errors.
struct Revision {
  StoreFiles files;
  Store store;
};

Result<Revision> ReadRevision(Git& git, const std::string& rev,
                              std::string_view side) {
  auto listed = git.Check({"ls-tree", "-z", "--name-only", rev, "--",
                           kTaskFileName, kArchiveFileName, kCounterFileName});
  if (!listed) return Fail(listed.error());
  StoreFiles files;
  size_t start = 0;
  while (start < listed->size()) {
    size_t end = listed->find('\0', start);
    if (end == std::string::npos) end = listed->size();
    std::string name = listed->substr(start, end - start);
    start = end + 1;
    std::optional<std::string>* slot =
        name == kTaskFileName      ? &files.tasks
        : name == kArchiveFileName ? &files.archived
        : name == kCounterFileName ? &files.counter
                                   : nullptr;
    if (slot == nullptr) continue;
    auto blob = git.Check({"cat-file", "blob", rev + ":" + name});
    if (!blob) return Fail(blob.error());
    *slot = std::move(*blob);
  }
  auto store = DecodeStore(files, side, rev + ":");
  if (!store) return Fail(store.error());
  return Revision{std::move(files), std::move(*store)};
}

// Puts the branch on `commit` and the store files, written atomically one
// by one, in the state `files` gives, which is that commit's. Git never
// writes the files itself, so a vesk view that reads them without the lock
// sees each file whole, old or new.
Status MoveTo(Git& git, const std::string& dir, const std::string& commit,
              const StoreFiles& files) {
  auto written = WriteStoreFiles(dir, files);
  if (!written) return written;
  auto moved = git.Check({"reset", "-q", commit});
  if (!moved) return Fail(moved.error());
  return {};
}

// The commit a reference names, or nothing when it names none.
Result<std::optional<std::string>> Resolve(Git& git, const std::string& ref) {
  auto run = git.Run({"rev-parse", "-q", "--verify", ref + "^{commit}"});
  if (!run) return Fail(run.error());
  if (run->status != 0) return std::optional<std::string>();
  return std::optional<std::string>(TrimEnd(run->out));
}

// Whether commit `a` is an ancestor of commit `b`.
Result<bool> IsAncestor(Git& git, const std::string& a, const std::string& b) {
  auto run = git.Run({"merge-base", "--is-ancestor", a, b});
  if (!run) return Fail(run.error());
  if (run->status > 1) {
    return Fail("git merge-base --is-ancestor: exit status " +
                std::to_string(run->status) + "\n" + TrimEnd(run->err));
  }
  return run->status == 0;
}

// Stages the store files and commits them when they changed. Gives whether
// a commit was made.
Result<bool> CommitStore(Git& git, const std::string& message,
                         bool allowEmpty = false) {
  auto added = git.Check({"add", "-A", "--", "."});
  if (!added) return Fail(added.error());
  auto diff = git.Run({"diff", "--cached", "--quiet"});
  if (!diff) return Fail(diff.error());
  if (diff->status == 0 && !allowEmpty) return false;
  std::vector<std::string> args = {"commit", "-q", "--no-verify", "-m", message};
  if (allowEmpty) args.push_back("--allow-empty");
  auto committed = git.CheckCommit(args);
  if (!committed) return Fail(committed.error());
  return true;
}

// The branch the remote's HEAD names; else main or master where the remote
// has them; else main, for an empty remote.
Result<std::string> RemoteBranch(Git& git) {
  auto run = git.Run({"ls-remote", "--symref", kRemoteName, "HEAD"});
  if (!run) return Fail(run.error());
  constexpr std::string_view kPrefix = "ref: refs/heads/";
  if (run->status == 0 && run->out.starts_with(kPrefix)) {
    std::string rest = run->out.substr(kPrefix.size());
    return rest.substr(0, rest.find('\t'));
  }
  for (const char* name : {"main", "master"}) {
    auto found = Resolve(git, std::string("refs/remotes/") + kRemoteName + "/" + name);
    if (!found) return Fail(found.error());
    if (*found) return std::string(name);
  }
  return std::string(kDefaultBranch);
}

// Adds `more` to `list`, leaving out tasks it already tells about (a task
// of this machine that the merge moved on from a number the other machine
// gave it is in both).
void AddRenumberings(std::vector<Renumbering>& list,
                     const std::vector<Renumbering>& more) {
  for (const Renumbering& r : more) {
    bool known = std::any_of(list.begin(), list.end(), [&](const Renumbering& l) {
      return l.name == r.name && l.to == r.to;
    });
    if (!known) list.push_back(r);
  }
}

}  // namespace

std::string DescribeOutcome(const SyncOutcome& outcome) {
  if (outcome.received == 0 && outcome.sent == 0 &&
      outcome.renumbered.empty()) {
    return "Already up to date.\n";
  }
  std::string text = std::to_string(outcome.received) +
                     (outcome.received == 1 ? " task" : " tasks") +
                     " received, " + std::to_string(outcome.sent) + " sent";
  for (const Renumbering& r : outcome.renumbered) {
    text += "; task '" + r.name + "' is now number " + std::to_string(r.to);
  }
  return text + "\n";
}

namespace {

// A vesk command interrupted while archiving leaves its move recorded; it is
// finished before the store is shared, so that every task stands in exactly
// one of the two files. Due tasks are left for vesk's own archiving.
Status settleStore() {
  auto finished = finishInterruptedArchiving();
  if (!finished) return Fail(Error::Wrap("Error archiving tasks", finished.error()));
  return {};
}

}  // namespace

Result<SyncOutcome> InitSync(const std::string& remote) {
  auto lock = utils::LockStore();
  if (!lock) return Fail(lock.error());
  if (auto settled = settleStore(); !settled) return Fail(settled.error());
  auto dir = utils::DataDirPath();
  if (!dir) return Fail(dir.error());
  if (!platform::IsMissing(GitDir(*dir))) {
    return Fail(*dir + " is already a git repository; run vesk-sync to sync it");
  }
  auto local = ReadLocal(*dir);
  if (!local) return Fail(local.error());
  bool hadIgnoreFile = !platform::IsMissing(platform::JoinPath(*dir, kIgnoreFile));

  Git git(*dir);
  SyncOutcome outcome;
  auto attempt = [&]() -> Status {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"init", "-q"},
          std::vector<std::string>{"remote", "add", kRemoteName, remote},
          std::vector<std::string>{"fetch", "-q", kRemoteName}}) {
      auto done = git.Check(args);
      if (!done) return Fail(done.error());
    }
    auto ignored = WriteIgnoreFile(*dir);
    if (!ignored) return ignored;
    auto branch = RemoteBranch(git);
    if (!branch) return Fail(branch.error());
    auto head = git.Check({"symbolic-ref", "HEAD", "refs/heads/" + *branch});
    if (!head) return Fail(head.error());
    std::string remoteRef = std::string("refs/remotes/") + kRemoteName + "/" + *branch;
    auto remoteHead = Resolve(git, remoteRef);
    if (!remoteHead) return Fail(remoteHead.error());

    if (!*remoteHead) {
      // The first machine: its store becomes the first commit.
      auto committed = CommitStore(git, "Start the shared task store", true);
      if (!committed) return Fail(committed.error());
      outcome.sent = CountChangedTasks(Store{}, local->store);
    } else {
      // A later machine: the remote's store keeps its numbers, and the tasks
      // of this one are merged in as if added on another machine.
      auto theirs = ReadRevision(git, remoteRef, "remote");
      if (!theirs) return Fail(theirs.error());
      auto merged = MergeStores(Store{}, theirs->store, local->store);
      if (!merged) return Fail(merged.error());
      auto files = EncodeStore(merged->store);
      if (!files) return Fail(files.error());
      for (const std::vector<std::string>& args :
           {std::vector<std::string>{"update-ref", "refs/heads/" + *branch, remoteRef},
            std::vector<std::string>{"reset", "-q"}}) {
        auto done = git.Check(args);
        if (!done) return Fail(done.error());
      }
      auto written = WriteStoreFiles(*dir, *files);
      if (!written) return written;
      auto committed = CommitStore(git, "Add another machine's tasks");
      if (!committed) return Fail(committed.error());
      outcome.received = CountChangedTasks(local->store, merged->store);
      outcome.sent = CountChangedTasks(theirs->store, merged->store);
      outcome.renumbered = merged->renumbered;
    }
    auto pushed = git.Check({"push", "-q", "-u", kRemoteName, *branch});
    if (!pushed) return Fail(pushed.error());
    return {};
  };
  auto done = attempt();
  if (!done) {
    // Back to where we started: the local files as they were, no repository.
    std::error_code ignored;
    std::filesystem::remove_all(GitDir(*dir), ignored);
    if (!hadIgnoreFile) {
      (void)platform::RemoveFile(platform::JoinPath(*dir, kIgnoreFile));
    }
    auto restored = WriteStoreFiles(*dir, local->files);
    if (!restored) {
      return Fail(Error(done.error().message() +
                        "\nrestoring the store failed: " +
                        restored.error().message()));
    }
    return Fail(done.error());
  }
  return outcome;
}

Result<SyncOutcome> Sync() {
  auto lock = utils::LockStore();
  if (!lock) return Fail(lock.error());
  if (auto settled = settleStore(); !settled) return Fail(settled.error());
  auto dir = utils::DataDirPath();
  if (!dir) return Fail(dir.error());
  if (platform::IsMissing(GitDir(*dir))) {
    return Fail(*dir + " is not shared yet; run vesk-sync init REMOTE first");
  }
  auto local = ReadLocal(*dir);
  if (!local) return Fail(local.error());
  Git git(*dir);

  // A merge that an earlier run left unfinished is forgotten; the files
  // keep what they hold, and are committed and merged again below.
  if (!platform::IsMissing(platform::JoinPath(GitDir(*dir), "MERGE_HEAD"))) {
    auto quit = git.Check({"merge", "--quit"});
    if (!quit) return Fail(quit.error());
  }
  auto ignored = WriteIgnoreFile(*dir);
  if (!ignored) return Fail(ignored.error());
  auto branchOut = git.Check({"symbolic-ref", "-q", "--short", "HEAD"});
  if (!branchOut) return Fail(branchOut.error());
  std::string branch = TrimEnd(*branchOut);
  std::string remoteRef = std::string("refs/remotes/") + kRemoteName + "/" + branch;
  std::string remoteLabel = std::string(kRemoteName) + "/" + branch;

  auto committed = CommitStore(git, "Task changes on this machine");
  if (!committed) return Fail(committed.error());
  auto fetched = git.Check({"fetch", "-q", kRemoteName});
  if (!fetched) return Fail(fetched.error());

  auto localHead = Resolve(git, "HEAD");
  if (!localHead) return Fail(localHead.error());
  if (!*localHead) return Fail(*dir + ": the branch " + branch + " has no commit");
  auto remoteHead = Resolve(git, remoteRef);
  if (!remoteHead) return Fail(remoteHead.error());
  std::vector<std::string> push = {"push", "-q", kRemoteName,
                                   "HEAD:refs/heads/" + branch};

  SyncOutcome outcome;
  if (*remoteHead == *localHead) return outcome;

  if (*remoteHead) {
    auto behind = IsAncestor(git, **localHead, **remoteHead);
    if (!behind) return Fail(behind.error());
    if (*behind) {
      // Only the remote moved: take its commits as they are.
      auto theirs = ReadRevision(git, **remoteHead, "remote " + remoteLabel);
      if (!theirs) return Fail(theirs.error());
      auto forward = MoveTo(git, *dir, **remoteHead, theirs->files);
      if (!forward) {
        (void)WriteStoreFiles(*dir, local->files);
        return Fail(forward.error());
      }
      outcome.received = CountChangedTasks(local->store, theirs->store);
      outcome.renumbered = NumberChanges(local->store, theirs->store);
      return outcome;
    }
  }

  Store remoteStore;
  bool ahead = !*remoteHead;
  if (*remoteHead) {
    auto theirs = ReadRevision(git, **remoteHead, "remote " + remoteLabel);
    if (!theirs) return Fail(theirs.error());
    remoteStore = std::move(theirs->store);
    auto isAhead = IsAncestor(git, **remoteHead, **localHead);
    if (!isAhead) return Fail(isAhead.error());
    ahead = *isAhead;
  }
  if (ahead) {
    // Only this machine moved: send its commits.
    auto pushed = git.Check(push);
    if (!pushed) return Fail(pushed.error());
    outcome.sent = CountChangedTasks(remoteStore, local->store);
    return outcome;
  }

  // Both moved: merge the stores from their common ancestor, record the
  // result as a merge of both heads, and send it.
  Store baseStore;
  auto baseRun = git.Run({"merge-base", **localHead, **remoteHead});
  if (!baseRun) return Fail(baseRun.error());
  if (baseRun->status == 0) {
    auto base = ReadRevision(git, TrimEnd(baseRun->out), "common ancestor");
    if (!base) return Fail(base.error());
    baseStore = std::move(base->store);
  } else if (baseRun->status != 1) {
    return Fail("git merge-base: exit status " +
                std::to_string(baseRun->status) + "\n" + TrimEnd(baseRun->err));
  }
  auto merged = MergeStores(baseStore, local->store, remoteStore);
  if (!merged) return Fail(merged.error());
  auto files = EncodeStore(merged->store);
  if (!files) return Fail(files.error());

  auto started = git.CheckCommit({"merge", "-q", "--no-ff", "--no-commit", "-s",
                            "ours", "--allow-unrelated-histories",
                            **remoteHead});
  if (!started) return Fail(started.error());
  auto recorded = [&]() -> Status {
    auto written = WriteStoreFiles(*dir, *files);
    if (!written) return written;
    auto made = CommitStore(git, "Merge the task store of " + remoteLabel, true);
    if (!made) return Fail(made.error());
    return {};
  }();
  Status sent = recorded ? [&]() -> Status {
    auto pushed = git.Check(push);
    if (!pushed) return Fail(pushed.error());
    return {};
  }() : recorded;
  if (!sent) {
    // Back to this machine's own commit; the merge is made again by the
    // next sync that can send it.
    auto undone = MoveTo(git, *dir, **localHead, local->files);
    if (!undone) {
      return Fail(Error(sent.error().message() + "\n" +
                        undone.error().message()));
    }
    return Fail(sent.error());
  }
  outcome.received = CountChangedTasks(local->store, merged->store);
  outcome.sent = CountChangedTasks(remoteStore, merged->store);
  outcome.renumbered = merged->renumbered;
  AddRenumberings(outcome.renumbered, NumberChanges(local->store, merged->store));
  return outcome;
}

}  // namespace vesk
