// vesk-sync end to end: two homes share one store through a bare git
// repository in the test's own directory, and the real vesk changes each of
// them between syncs.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "applescript.h"
#include "harness.h"
#include "sealed/key.h"
#include "sealed/store.h"
#include "store/snapshot.h"
#include "support/recorder.h"
#include "sync_sealed.h"

namespace vesk::e2e {
namespace {

namespace fs = std::filesystem;

// Where the programs under test find git: on the PATH they run with.
constexpr const char* kPathDirs[] = {"/usr/local/bin", "/usr/bin", "/bin"};

class SyncTest : public VeskTest {
 protected:
  void SetUp() override {
    for (const char* dir : kPathDirs) {
      if (git_.empty() && Exists(std::string(dir) + "/git")) {
        git_ = std::string(dir) + "/git";
      }
    }
    if (git_.empty()) GTEST_SKIP() << "git is not installed";
    remote_ = Scratch() + "/remote.git";
    other_ = Scratch() + "/other-home";
    fs::create_directories(other_);
    Git({"init", "-q", "--bare", remote_});
    // The programs under test find this git first on their PATH. Before the
    // remote's side of a push or a fetch over a path, it runs what the test
    // wrote into OnReceivePack() or OnUploadPack(), if anything; not in a
    // run that such a script starts itself, which sets VESK_TEST_NESTED.
    // With VESK_TEST_ARGV_LOG set, it adds its arguments to that file.
    const std::string bin = Scratch() + "/bin";
    fs::create_directories(bin);
    WriteFile(bin + "/git",
              "#!/bin/sh\n"
              "case \" $* \" in\n"
              "  *\" receive-pack \"*) hook=" +
                  OnReceivePack() +
                  " ;;\n"
                  "  *\" upload-pack \"*) hook=" +
                  OnUploadPack() +
                  " ;;\n"
                  "  *) hook= ;;\n"
                  "esac\n"
                  "if [ -n \"$hook\" ] && [ -z \"$VESK_TEST_NESTED\" ] && "
                  "[ -f \"$hook\" ]; then . \"$hook\"; fi\n"
                  "[ -z \"$VESK_TEST_ARGV_LOG\" ] || "
                  "printf '%s\\n' \"$*\" >>\"$VESK_TEST_ARGV_LOG\"\n"
                  "exec " +
                  git_ + " \"$@\"\n");
    fs::permissions(bin + "/git", fs::perms::owner_all);
    path_ = bin + ":" + BaseEnv().at("PATH");
  }

  const std::string& Remote() const { return remote_; }
  const std::string& Other() const { return other_; }
  std::string OnReceivePack() const { return Scratch() + "/on-receive-pack"; }
  std::string OnUploadPack() const { return Scratch() + "/on-upload-pack"; }

  // How vesk-sync runs in `homeDir`, with `env` besides.
  RunOptions SyncIn(const std::string& homeDir,
                    std::map<std::string, std::string> env = {}) const {
    env["HOME"] = homeDir;
    env.emplace("PATH", path_);
    return {.env = env, .binary = VESK_SYNC_BINARY};
  }
  // Runs vesk-sync with `args` in `homeDir`, with `env` besides.
  RunResult Sync(const std::string& homeDir,
                 const std::vector<std::string>& args = {},
                 std::map<std::string, std::string> env = {}) {
    return Run(args, SyncIn(homeDir, std::move(env)));
  }
  // A new pseudo-terminal, both sides close-on-exec: its master side, and
  // the terminal that a program is given.
  struct Terminal {
    int master = -1;
    int terminal = -1;
  };
  static Terminal OpenTerminal() {
    Terminal opened;
    opened.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(opened.master, 0);
    EXPECT_EQ(grantpt(opened.master), 0);
    EXPECT_EQ(unlockpt(opened.master), 0);
    opened.terminal =
        open(ptsname(opened.master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(opened.terminal, 0);
    return opened;
  }
  // Runs it with its standard output on a terminal, and gives what it
  // printed there, line ends as written.
  std::string SyncOnATerminal(const std::string& homeDir) {
    const auto [master, terminal] = OpenTerminal();
    // Line ends stay as written.
    struct termios mode;
    tcgetattr(terminal, &mode);
    mode.c_oflag &= ~OPOST;
    tcsetattr(terminal, TCSANOW, &mode);
    RunOptions options = SyncIn(homeDir);
    options.stdoutFd = terminal;
    const pid_t pid = Launch({}, "terminal-run", options);
    close(terminal);
    EXPECT_EQ(test::WaitFor(pid), 0) << Errors("terminal-run");
    std::string printed;
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) {
      printed.append(buffer, static_cast<size_t>(n));
    }
    close(master);
    return printed;
  }
  // The texts of the notifications vesk-sync showed, in order.
  std::vector<std::string> Notifications() const {
    std::vector<std::string> texts;
    for (const test::Call& call : test::RecordedCalls(RecordFile())) {
      // Each call's arguments: -e SCRIPT.
      if (call.size() != 2 || call[0] != "-e") continue;
      auto shown = ParseNotificationScript(call[1]);
      if (shown && shown->title == "vesk-sync") texts.push_back(shown->text);
    }
    return texts;
  }
  RunResult Vesk(const std::string& homeDir,
                 const std::vector<std::string>& args) {
    return Run(args, {.env = {{"HOME", homeDir}}});
  }

  // Runs git as the tests' own tool, with a home of its own so that no
  // configuration of the machine takes part.
  // Gives what it printed; a failure fails the test.
  std::string Git(const std::vector<std::string>& args) {
    static std::atomic<int> runs{0};
    const std::string name = "git-" + std::to_string(++runs);
    std::vector<std::string> argv = {git_, "-c", "user.name=t", "-c",
                                     "user.email=t@t"};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t git =
        Start(argv,
              {"HOME=" + Scratch(), "PATH=/usr/local/bin:/usr/bin:/bin",
               "GIT_TERMINAL_PROMPT=0"},
              name, {.cwd = Scratch()});
    EXPECT_EQ(test::WaitWithin(git, std::chrono::seconds(60)), 0)
        << Errors(name);
    return Output(name);
  }

  // The three store files of a home, for comparing byte for byte; a missing
  // file shows as "-".
  static std::string StoreBytes(const std::string& homeDir) {
    std::string all;
    for (const char* name :
         {"tasks.json", "archived.json", "id_counter.json"}) {
      std::string path = homeDir + "/.vesk/" + name;
      all += std::string(name) + "=" + (Exists(path) ? ReadFile(path) : "-") +
             "\n";
    }
    return all;
  }

  // The tasks of a task file in the writer's form, in file order; none
  // (and a failed test) when it is not in that form.
  static std::vector<StoredTask> ReadTasks(const std::string& path) {
    auto tasks = ParseTaskList(ReadFile(path));
    EXPECT_TRUE(tasks.has_value()) << path << ": " << ReadFile(path);
    return tasks.value_or(std::vector<StoredTask>{});
  }

 private:
  std::string git_;
  std::string remote_;
  std::string other_;
  std::string path_;
};

// The lines of `text`.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The points of a sweep that a test visits: all of them when
// VESK_FULL_SWEEPS=1, and otherwise every fourth, from a first point that
// changes every day, so that a few days' runs visit them all.
struct Sweep {
  int first;
  int step;
};

Sweep TodaysSweep() {
  const char* full = getenv("VESK_FULL_SWEEPS");
  if (full != nullptr && std::string(full) == "1") return {1, 1};
  constexpr int kStep = 4;
  const Sweep sweep = {1 + static_cast<int>(std::time(nullptr) / 86400 % kStep),
                       kStep};
  std::cout << "[ SWEEP    ] every " << sweep.step << "th point from #"
            << sweep.first << "; VESK_FULL_SWEEPS=1 visits all\n";
  return sweep;
}

// A creation time long past: a done task created then is due for archiving.
constexpr char kLongAgo[] = "2025-03-14T09:00:00Z";

// Where a machine keeps its sync key, and the recovery phrase it holds.
std::string KeyFile(const std::string& homeDir) {
  return homeDir + "/.config/vesk/sync-key";
}
std::string PhraseIn(const std::string& homeDir) {
  std::string text = ReadFile(KeyFile(homeDir));
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The files of a work tree, git's own left out, by path.
SealedFiles ReadTree(const std::string& dir) {
  SealedFiles files;
  for (auto it = fs::recursive_directory_iterator(dir);
       it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) {
      files[fs::relative(it->path(), dir).string()] =
          ReadFile(it->path().string());
    }
  }
  return files;
}

// The store that encrypted `files` hold, decoded with the key `phrase` names.
store::StoreSnapshot Decoded(const SealedFiles& files,
                             const std::string& phrase) {
  auto key = KeyFromPhrase(phrase);
  EXPECT_TRUE(key.has_value());
  auto state = DecodeSealed(files, key.value_or(SyncKey{}));
  EXPECT_TRUE(state.has_value()) << state.error().Message();
  return state ? state->store : store::StoreSnapshot{};
}

// How the shared repository holds the store.
enum class Form { kPlain, kEncrypted };

// What holds for a shared repository whatever its form: each test runs
// with a plain one and with an encrypted one. In the encrypted form, the
// first machine to set up makes the key, and every other one joins with its
// recovery phrase on standard input.
class SyncFormTest : public SyncTest,
                     public ::testing::WithParamInterface<Form> {
 protected:
  bool Encrypted() const { return GetParam() == Form::kEncrypted; }

  // init's arguments in this form, for `url`: an encrypted remote is
  // asked for while the remote has no branch yet.
  std::vector<std::string> InitArgs(const std::string& url = "") {
    const std::string remoteUrl = url.empty() ? Remote() : url;
    if (Encrypted() && Git({"-C", Remote(), "for-each-ref"}).empty()) {
      return {"init", "--encrypt", remoteUrl};
    }
    return {"init", remoteUrl};
  }
  // How init runs in `homeDir`: given the phrase, once there is one.
  RunOptions InitIn(const std::string& homeDir,
                    std::map<std::string, std::string> env = {}) const {
    RunOptions options = SyncIn(homeDir, std::move(env));
    if (Encrypted() && !phrase_.empty()) options.input = phrase_ + "\n";
    return options;
  }
  // Runs init in `homeDir`, and gives what it printed as a plain set-up
  // prints it: without the words on a key made for the remote.
  RunResult Init(const std::string& homeDir, const std::string& url = "",
                 std::map<std::string, std::string> env = {}) {
    RunResult run = Run(InitArgs(url), InitIn(homeDir, std::move(env)));
    NoteKey(homeDir);
    run.out = WithoutKeyNotice(run.out);
    return run;
  }
  // Takes the phrase of the key that `homeDir`'s init made.
  void NoteKey(const std::string& homeDir) {
    if (Encrypted() && phrase_.empty() && Exists(KeyFile(homeDir))) {
      phrase_ = PhraseIn(homeDir);
    }
  }
  static std::string WithoutKeyNotice(std::string out) {
    constexpr std::string_view kMade =
        "The shared store is encrypted with a new key";
    constexpr std::string_view kMadeEnd = "prints the phrase again.\n\n";
    constexpr std::string_view kKept =
        "The shared store is encrypted with the key kept";
    if (out.starts_with(kMade) && out.find(kMadeEnd) != std::string::npos) {
      out.erase(0, out.find(kMadeEnd) + kMadeEnd.size());
    } else if (out.starts_with(kKept)) {
      out.erase(0, out.find('\n') + 1);
    }
    return out;
  }

  // The store files that the remote's branch main holds, by name (nothing
  // for a file it lacks), decrypted in the encrypted form and then as
  // vesk's writer writes them.
  std::map<std::string, std::optional<std::string>> RemoteStore() {
    std::map<std::string, std::optional<std::string>> files;
    if (!Encrypted()) {
      for (const char* name :
           {"tasks.json", "archived.json", "id_counter.json"}) {
        files[name] = std::nullopt;
        if (!Git({"-C", Remote(), "ls-tree", "--name-only", "main", name})
                 .empty()) {
          files[name] =
              Git({"-C", Remote(), "show", std::string("main:") + name});
        }
      }
      return files;
    }
    const std::string view = Scratch() + "/remote-view";
    fs::remove_all(view);
    Git({"clone", "-q", "-b", "main", Remote(), view});
    auto encoded = store::EncodeSnapshot(Decoded(ReadTree(view), phrase_));
    EXPECT_TRUE(encoded.has_value());
    files["tasks.json"] = encoded->tasks;
    files["archived.json"] = encoded->archived;
    files["id_counter.json"] = encoded->counter;
    return files;
  }
  // The remote's store as StoreBytes gives a machine's.
  std::string RemoteStoreBytes() {
    std::map<std::string, std::optional<std::string>> files = RemoteStore();
    std::string all;
    for (const char* name :
         {"tasks.json", "archived.json", "id_counter.json"}) {
      all += std::string(name) + "=" + files[name].value_or("-") + "\n";
    }
    return all;
  }

  // The phrase of the encrypted remote's key, once a machine made it.
  std::string phrase_;
};

INSTANTIATE_TEST_SUITE_P(, SyncFormTest,
                         ::testing::Values(Form::kPlain, Form::kEncrypted),
                         [](const ::testing::TestParamInfo<Form>& info) {
                           return info.param == Form::kPlain ? "Plain"
                                                             : "Encrypted";
                         });

TEST_F(SyncTest, AnInterruptedArchivingIsFinishedBeforeSharing) {
  const std::string& a = Home();
  ASSERT_EQ(Sync(a, {"init", Remote()}).status, 0);
  const std::string old = TaskJson(1, "Old", true, 2, kLongAgo);
  const std::string open =
      TaskJson(2, "Open", false, 2, "2025-03-15T09:00:00Z");
  // What a vesk command killed between writing the archive and the task
  // file leaves behind.
  WriteFile(a + "/.vesk/tasks.json", "[" + old + "," + open + "]");
  WriteFile(a + "/.vesk/archived.json", "[" + old + "]");
  WriteFile(a + "/.vesk/archive.intent",
            "archive 0\ntasks 2\npositions 0\n[" + old + "]");
  RunResult sync = Sync(a);
  ASSERT_EQ(sync.status, 0) << sync.err;
  EXPECT_EQ(ReadFile(a + "/.vesk/tasks.json"), "[" + open + "]");
  EXPECT_EQ(ReadFile(a + "/.vesk/archived.json"), "[" + old + "]");
  EXPECT_FALSE(Exists(a + "/.vesk/archive.intent"));
}

TEST_P(SyncFormTest, TwoMachinesEndWithOneIdenticalStore) {
  const std::string& a = Home();
  const std::string& b = Other();
  // Machine A starts with a completed task made long ago, which its first
  // vesk command archives.
  const std::string waterPlants =
      TaskJson(1, "Water plants", true, 2, kLongAgo);
  WriteFile(a + "/.vesk/tasks.json", TaskList({waterPlants}));
  WriteFile(a + "/.vesk/id_counter.json", "1");
  RunResult init = Init(a);
  ASSERT_EQ(init.status, 0) << init.err;
  EXPECT_EQ(init.out, "0 tasks received, 1 sent\n");

  // Machine B has a task of its own under the same number.
  ASSERT_EQ(Vesk(b, {"-a", "Call mom"}).status, 0);
  init = Init(b);
  ASSERT_EQ(init.status, 0) << init.err;
  EXPECT_EQ(init.out,
            "1 task received, 1 sent\ntask 1 'Call mom' is now number 2\n");

  // Both change their lists independently.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-a", "Buy milk"},
        {"-a", "Fix bike"},
        {"-a", "Temporary"},
        {"-r", "4"}}) {
    ASSERT_EQ(Vesk(a, args).status, 0);
  }
  EXPECT_EQ(ReadFile(a + "/.vesk/archived.json"), TaskList({waterPlants}));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-c", "2"},
        {"-a", "Pay rent", "-p", "1"},
        {"-u", "1", "-p", "1"}}) {
    ASSERT_EQ(Vesk(b, args).status, 0);
  }

  for (const std::string* machine : {&a, &b, &a, &b}) {
    RunResult sync = Sync(*machine);
    ASSERT_EQ(sync.status, 0) << sync.err;
  }
  EXPECT_EQ(Sync(a).out, "Already up to date.\n");
  ASSERT_EQ(StoreBytes(a), StoreBytes(b));
  EXPECT_EQ(RemoteStoreBytes(), StoreBytes(a));

  // Every task once, in one file, under a number of its own, and the counter
  // at the highest. A's "Buy milk" (2) met B's "Call mom", and B's "Pay
  // rent" (3) A's "Fix bike", each shared first; B's update of task 1 found
  // it archived. A plain store keeps the merge's order; an encrypted one
  // gives every list back in creation order.
  const std::string callMom = TaskJson(2, "Call mom", true, 3, kAnyTime);
  const std::string payRent = TaskJson(6, "Pay rent", false, 1, kAnyTime);
  const std::string buyMilk = TaskJson(5, "Buy milk", false, 3, kAnyTime);
  const std::string fixBike = TaskJson(3, "Fix bike", false, 3, kAnyTime);
  EXPECT_EQ(MaskCreationTimes(ReadFile(a + "/.vesk/tasks.json")),
            Encrypted() ? TaskList({callMom, buyMilk, fixBike, payRent})
                        : TaskList({callMom, payRent, buyMilk, fixBike}));
  EXPECT_EQ(ReadFile(a + "/.vesk/archived.json"), TaskList({waterPlants}));
  const int counter = 6;
  EXPECT_EQ(ReadFile(a + "/.vesk/id_counter.json"), std::to_string(counter));

  // Every view works on both machines; a new task gets a fresh number.
  for (const std::string* machine : {&a, &b}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-l"}, {"-l", "-t"}, {"-s"}}) {
      RunResult view = Vesk(*machine, args);
      EXPECT_EQ(view.status, 0);
      EXPECT_EQ(view.out.find("Error"), std::string::npos) << view.out;
      if (args[0] == "-l") {
        EXPECT_NE(view.out.find("Pay rent"), std::string::npos);
      }
    }
    RunResult archive = Vesk(*machine, {"-v"});
    EXPECT_NE(archive.out.find("Water plants"), std::string::npos)
        << archive.out;
  }
  RunResult added = Vesk(a, {"-a", "After sync"});
  EXPECT_NE(added.out.find("ID " + std::to_string(counter + 1)),
            std::string::npos)
      << added.out;
}

TEST_P(SyncFormTest, AddsRacingWithASyncAreAllKept) {
  // The other machine has sent tasks, so the racing sync rewrites the store
  // files while the adds run.
  ASSERT_EQ(Init(Home()).status, 0);
  ASSERT_EQ(Init(Other()).status, 0);
  constexpr int kSent = 3;
  for (int i = 0; i < kSent; ++i) {
    ASSERT_EQ(Vesk(Other(), {"-a", "Sent " + std::to_string(i)}).status, 0);
  }
  ASSERT_EQ(Sync(Other()).status, 0);

  constexpr int kAdds = 6;
  std::vector<std::thread> threads;
  std::vector<RunResult> results(kAdds + 1);
  threads.emplace_back([&] { results[kAdds] = Sync(Home()); });
  for (int i = 0; i < kAdds; ++i) {
    threads.emplace_back([&, i] {
      results[i] = Vesk(Home(), {"-a", "Added " + std::to_string(i)});
    });
  }
  for (std::thread& t : threads) t.join();
  for (const RunResult& r : results) EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(Sync(Home()).status, 0);
  ASSERT_EQ(Sync(Other()).status, 0);

  ASSERT_EQ(StoreBytes(Home()), StoreBytes(Other()));
  // The adds ran in an order no test can know: each task once, under a
  // number of its own.
  std::multiset<std::string> names, expected;
  std::set<long long> numbers;
  for (const StoredTask& task : ReadTasks(TaskFile())) {
    names.insert(task.name);
    numbers.insert(task.id);
  }
  for (int i = 0; i < kSent; ++i) expected.insert("Sent " + std::to_string(i));
  for (int i = 0; i < kAdds; ++i) expected.insert("Added " + std::to_string(i));
  EXPECT_EQ(names, expected);
  EXPECT_EQ(numbers.size(), static_cast<size_t>(kSent + kAdds));
}

TEST_F(SyncTest, FailuresSayWhatWentWrongAndLeaveTheStoreAsItWas) {
  struct Case {
    const char* what;
    std::function<void()> setUp;
    std::vector<std::string> args;
    std::string says;
    std::function<void()> tearDown;  // makes git work again
    std::string afterwards;          // what the next sync then prints
    // A refused push keeps the merge made here, says what it did, and the
    // next sync sends it.
    std::string mergedHere;
  };
  // The remote's side of a push that fails: as when the connection drops.
  auto refusePushes = [&] {
    WriteFile(OnReceivePack(), "echo refused >&2\nexit 1\n");
  };
  const std::string moved = Scratch() + "/moved.git";
  const Case cases[] = {
      {"not shared yet", [] {}, {}, "not shared yet; run vesk-sync init"},
      {"a remote that is not a repository",
       [] {},
       {"init", Scratch() + "/nothing-here"},
       "fetch -q --no-tags -- origin +refs/heads/*:refs/remotes/origin/*: "
       "exit status"},
      {"already shared with another remote",
       [&] {
         ASSERT_EQ(Sync(Home(), {"init", Remote()}).status, 0);
       },
       {"init", Scratch() + "/elsewhere.git"},
       "is already shared with " + Remote()},
      {"the remote is gone",
       [&] {
         ASSERT_EQ(Sync(Home(), {"init", Remote()}).status, 0);
         fs::rename(Remote(), moved);
       },
       {},
       "fetch -q --no-tags -- origin",
       [&] { fs::rename(moved, Remote()); },
       "0 tasks received, 1 sent\n"},
      {"the remote refuses the merge",
       [&] {
         // Both machines moved, so the sync merges before it pushes.
         ASSERT_EQ(Sync(Home(), {"init", Remote()}).status, 0);
         ASSERT_EQ(Sync(Other(), {"init", Remote()}).status, 0);
         ASSERT_EQ(Vesk(Other(), {"-a", "From the other"}).status, 0);
         ASSERT_EQ(Sync(Other()).status, 0);
         refusePushes();
       },
       {},
       ":refs/heads/main: exit status 1\nrefused\nthe changes stay",
       [&] { fs::remove(OnReceivePack()); },
       "0 tasks received, 1 sent\n",
       "1 task received, 1 sent\ntask 1 'Unsent' is now number 2\n"},
      {"the remote refuses the second machine's first push",
       [&] {
         ASSERT_EQ(Vesk(Other(), {"-a", "From the other"}).status, 0);
         ASSERT_EQ(Sync(Other(), {"init", Remote()}).status, 0);
         refusePushes();
       },
       {"init", Remote()},
       ":refs/heads/main: exit status 1\nrefused\nthe changes stay",
       [&] { fs::remove(OnReceivePack()); },
       "0 tasks received, 1 sent\n",
       "1 task received, 1 sent\ntask 1 'Unsent' is now number 2\n"},
      {"a repository with other files",
       [&] {
         const std::string clone = Scratch() + "/clone";
         Git({"clone", "-q", Remote(), clone});
         WriteFile(clone + "/README.md", "my notes\n");
         WriteFile(clone + "/tasks.json", "null");
         Git({"-C", clone, "add", "."});
         Git({"-C", clone, "commit", "-q", "-m", "notes"});
         Git({"-C", clone, "push", "-q", "origin", "HEAD:refs/heads/main"});
       },
       {"init", Remote()},
       "the remote holds files other than a task store (README.md); "},
      {"a default branch that reads as an option",
       [&] {
         // Were the name given to git as an argument, git would run this.
         const std::string evil = Scratch() + "/evil";
         WriteFile(evil, "#!/bin/sh\ntouch " + Scratch() + "/ran\nexit 1\n");
         fs::permissions(evil, fs::perms::owner_all);
         const std::string branch = "--receive-pack=" + evil;
         const std::string clone = Scratch() + "/clone";
         Git({"clone", "-q", Remote(), clone});
         WriteFile(clone + "/tasks.json", "null");
         Git({"-C", clone, "add", "."});
         Git({"-C", clone, "commit", "-q", "-m", "store"});
         Git({"-C", clone, "push", "-q", "origin",
              "HEAD:refs/heads/" + branch});
         Git({"-C", Remote(), "symbolic-ref", "HEAD", "refs/heads/" + branch});
         // A configuration that pushes to a branch of the same name.
         WriteFile(Home() + "/.gitconfig",
                   "[push]\n\tdefault = current\n\tautoSetupRemote = true\n");
       },
       {"init", Remote()},
       "is not one vesk-sync uses"},
      {"the remote holds a store that does not read",
       [&] {
         ASSERT_EQ(Sync(Home(), {"init", Remote()}).status, 0);
         const std::string clone = Scratch() + "/clone";
         Git({"clone", "-q", "-b", "main", Remote(), clone});
         WriteFile(clone + "/tasks.json", "[{\"id\":\"seven\"}]");
         Git({"-C", clone, "add", "tasks.json"});
         Git({"-C", clone, "commit", "-q", "-m", "break"});
         Git({"-C", clone, "push", "-q"});
       },
       {},
       "remote origin/main: "},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    fs::remove_all(DataDir());
    fs::remove_all(Remote());
    fs::remove_all(Scratch() + "/clone");
    fs::remove_all(Other());
    fs::remove(Home() + "/.gitconfig");
    fs::remove(OnReceivePack());
    Git({"init", "-q", "--bare", "-b", "main", Remote()});
    tc.setUp();
    // A local change that is not shared yet.
    ASSERT_EQ(Vesk(Home(), {"-a", "Unsent"}).status, 0);
    const std::string before = StoreBytes(Home());
    const bool hadRepository = Exists(DataDir() + "/.git");
    const std::string remoteRefs =
        Exists(Remote()) ? Git({"-C", Remote(), "for-each-ref"}) : "";

    RunResult sync = Sync(Home(), tc.args);
    EXPECT_EQ(sync.status, 1);
    EXPECT_NE(sync.err.find(tc.says), std::string::npos) << sync.err;
    EXPECT_EQ(sync.out, tc.mergedHere);
    if (tc.mergedHere.empty()) {
      EXPECT_EQ(StoreBytes(Home()), before);
      EXPECT_EQ(Exists(DataDir() + "/.git"), hadRepository);
    }
    EXPECT_FALSE(Exists(Scratch() + "/ran"));
    if (Exists(Remote())) {
      EXPECT_EQ(Git({"-C", Remote(), "for-each-ref"}), remoteRefs);
    }
    if (tc.tearDown) {
      // Once git works again the change that waited goes out.
      tc.tearDown();
      RunResult again = Sync(Home(), tc.args);
      EXPECT_EQ(again.status, 0) << again.err;
      EXPECT_EQ(again.out, tc.afterwards);
    }
  }
}

TEST_F(SyncTest, CommandLine) {
  const std::string dirs[] = {Scratch() + "/base", Scratch() + "/ours",
                              Scratch() + "/theirs"};
  for (const std::string& dir : dirs) fs::create_directories(dir);
  WriteFile(dirs[1] + "/tasks.json",
            "[" + TaskJson(1, "Ours", false, 3, "2025-03-14T09:00:00Z") + "]");
  WriteFile(
      dirs[2] + "/tasks.json",
      "[" + TaskJson(1, "Theirs", false, 3, "2025-03-14T10:00:00Z") + "]");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, errStart;
  } cases[] = {
      {{"-h"}, 0, "vesk-sync " VESK_VERSION "\nUsage:\n", ""},
      {{"--help"}, 0, "vesk-sync " VESK_VERSION "\nUsage:\n", ""},
      {{"--version"}, 0, "vesk-sync " VESK_VERSION "\n", ""},
      {{"--version", "x"}, 2, "", "Usage:\n"},
      {{"sync", "now"}, 2, "", "Usage:\n"},
      {{"init"}, 2, "", "Usage:\n"},
      {{"merge", dirs[0], dirs[1]}, 2, "", "Usage:\n"},
      {{"merge", Scratch() + "/none", dirs[1], dirs[2]},
       1,
       "",
       "vesk-sync: BASE: " + Scratch() + "/none: no such directory\n"},
      {{"merge", dirs[0], dirs[1], dirs[2]},
       0,
       "task 1 'Ours' is now number 2\n",
       ""},
      {{"status"}, 0, Home() + "/.vesk is not shared", ""},
      // A recovery phrase is never taken from the command line, where
      // other users could read it.
      {{"init", Remote(), "8BBM-R47S-FSB2-FKJ2"}, 2, "", "Usage:\n"},
      {{"init", "--encrypt", Remote(), "8BBM-R47S"}, 2, "", "Usage:\n"},
      {{"init", "--encrypt"}, 2, "", "Usage:\n"},
      {{"key"}, 2, "", "Usage:\n"},
      {{"key", "show", "now"}, 2, "", "Usage:\n"},
      {{"key", "show"},
       1,
       "",
       "vesk-sync: no sync key in " + Home() +
           "/.config/vesk/sync-key; "
           "vesk-sync init --encrypt REMOTE makes one"},
  };
  for (const Case& tc : cases) {
    std::string args;
    for (const std::string& arg : tc.args) args += " " + arg;
    SCOPED_TRACE(args);
    RunResult run = Sync(Home(), tc.args);
    EXPECT_EQ(run.status, tc.status);
    EXPECT_EQ(run.out.substr(0, tc.out.size()), tc.out);
    EXPECT_EQ(run.err.substr(0, tc.errStart.size()), tc.errStart);
  }
  EXPECT_EQ(ReadFile(dirs[1] + "/id_counter.json"), "2");
  EXPECT_FALSE(Exists(DataDir() + "/.git"));
}

TEST_P(SyncFormTest, ASharedNumberNeverMoves) {
  const std::string& a = Home();
  const std::string& b = Other();
  ASSERT_EQ(Init(a).status, 0);
  ASSERT_EQ(Init(b).status, 0);
  ASSERT_EQ(Vesk(b, {"-a", "pay rent"}).status, 0);
  ASSERT_EQ(Sync(b).out, "0 tasks received, 1 sent\n");
  ASSERT_EQ(Vesk(a, {"-a", "buy gift"}).status, 0);
  EXPECT_EQ(Sync(a).out,
            "1 task received, 1 sent\ntask 1 'buy gift' is now number 2\n");
  ASSERT_EQ(Sync(b).status, 0);
  // "pay rent" is 1 everywhere, so completing 1 on B completes it.
  ASSERT_EQ(Vesk(b, {"-c", "1"}).status, 0);
  ASSERT_EQ(Sync(b).status, 0);
  ASSERT_EQ(Sync(a).status, 0);
  // An encrypted store's list in creation order, a plain one's as merged.
  const std::string buyGift = TaskJson(2, "buy gift", false, 3, kAnyTime);
  const std::string payRent = TaskJson(1, "pay rent", true, 3, kAnyTime);
  for (const std::string* machine : {&a, &b}) {
    EXPECT_EQ(MaskCreationTimes(ReadFile(*machine + "/.vesk/tasks.json")),
              Encrypted() ? TaskList({payRent, buyGift})
                          : TaskList({buyGift, payRent}));
  }

  // More than ten renumberings: ten lines, then a count.
  for (int i = 0; i < 12; ++i) {
    ASSERT_EQ(Vesk(a, {"-a", "a" + std::to_string(i)}).status, 0);
    ASSERT_EQ(Vesk(b, {"-a", "b" + std::to_string(i)}).status, 0);
  }
  ASSERT_EQ(Sync(b).status, 0);
  RunResult sync = Sync(a);
  ASSERT_EQ(sync.status, 0) << sync.err;
  EXPECT_TRUE(
      sync.out.starts_with("12 tasks received, 12 sent\ntask 3 'a0' "
                           "is now number 15\n"))
      << sync.out;
  EXPECT_TRUE(
      sync.out.ends_with("task 12 'a9' is now number 24\n"
                         "and 2 more tasks got a new number\n"))
      << sync.out;
}

TEST_P(SyncFormTest, JoiningWithACopiedStoreReportsEveryDifference) {
  const std::string& a = Home();
  const std::string& b = Other();
  for (const char* name : {"Buy milk", "Call mom", "Pay rent"}) {
    ASSERT_EQ(Vesk(a, {"-a", name, "-p", "2"}).status, 0);
  }
  ASSERT_EQ(Init(a).status, 0);
  // B gets a copy of the store, without the repository, and changes it.
  fs::create_directories(b + "/.vesk");
  for (const char* name : {"tasks.json", "id_counter.json"}) {
    fs::copy_file(a + "/.vesk/" + name, b + "/.vesk/" + name);
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-c", "1"},
        {"-u", "2", "-p", "3"},
        {"-r", "3"}}) {
    ASSERT_EQ(Vesk(b, args).status, 0);
  }
  const std::string copied = ReadFile(b + "/.vesk/tasks.json");
  RunResult init = Init(b);
  ASSERT_EQ(init.status, 0) << init.err;
  EXPECT_EQ(init.out,
            "2 tasks received, 1 sent\n"
            "task 1 'Buy milk': done from this machine kept over not done "
            "from origin; to undo: vesk -c 1\n"
            "task 2 'Call mom': priority Medium from origin kept over "
            "priority Low from this machine; to undo: vesk -u 2 -p 3\n"
            "task 3 'Pay rent': only on origin; kept; to remove it: "
            "vesk -r 3\n"
            "This machine's store before the join: git -C " +
                b + "/.vesk show refs/vesk/before-join:tasks.json\n");
  // This machine's version stays recoverable, as the report says.
  EXPECT_EQ(
      Git({"-C", b + "/.vesk", "show", "refs/vesk/before-join:tasks.json"}),
      copied);
  ASSERT_EQ(Sync(a).status, 0);
  EXPECT_EQ(StoreBytes(a), StoreBytes(b));
}

TEST_P(SyncFormTest, AnInitKilledAtAnyProgramStartIsFinishedByTheNextRun) {
  const std::string strace = "/usr/bin/strace";
  if (!Exists(strace)) GTEST_SKIP() << "strace is missing";
  // The other machine has shared a task; each round starts from copies,
  // and without this machine's key.
  ASSERT_EQ(Vesk(Other(), {"-a", "Theirs"}).status, 0);
  ASSERT_EQ(Init(Other()).status, 0);
  const std::string remoteCopy = Scratch() + "/remote-copy.git";
  fs::copy(Remote(), remoteCopy, fs::copy_options::recursive);
  const std::string mine =
      "[" + TaskJson(1, "Mine", false, 3, "2025-03-14T09:00:00Z") + "]";
  const std::string spawns = "clone,clone3,fork,vfork";
  const Sweep sweep = TodaysSweep();
  int kills = 0;
  for (int when = sweep.first;; when += sweep.step) {
    // The next run is vesk-sync after every other kill, and init after the
    // others.
    const bool again = kills % 2 == 1;
    SCOPED_TRACE(std::string(again ? "init" : "vesk-sync") +
                 " after a kill at program start #" + std::to_string(when));
    fs::remove_all(DataDir());
    fs::remove_all(Home() + "/.config");
    fs::remove_all(Remote());
    fs::copy(remoteCopy, Remote(), fs::copy_options::recursive);
    WriteFile(TaskFile(), mine);
    WriteFile(DataDir() + "/id_counter.json", "1");
    RunResult killed = Run(
        InitArgs(), {.env = {{"HOME", Home()}, *kNoLeakCheckUnderTrace.begin()},
                     .binary = VESK_SYNC_BINARY,
                     .input = InitIn(Home()).input,
                     .wrapper = {strace, "-qq", "-o", "/dev/null", "-e",
                                 "trace=" + spawns, "-e",
                                 "inject=" + spawns + ":signal=KILL:when=" +
                                     std::to_string(when)}});
    if (killed.status != 128 + SIGKILL) {
      ASSERT_EQ(killed.status, 0) << killed.err;
      break;
    }
    ++kills;
    RunResult next = again ? Init(Home()) : Sync(Home());
    if (!again && next.status != 0) {
      // Killed before the remote was recorded, or, for an encrypted one,
      // before the key was kept: only init knows them.
      EXPECT_NE(next.err.find(Encrypted() ? "vesk-sync init "
                                          : "vesk-sync init REMOTE"),
                std::string::npos)
          << next.err;
      next = Init(Home());
    }
    ASSERT_EQ(next.status, 0) << next.err;
    // Both tasks here and in the shared store, under distinct numbers, on
    // the one branch the remote has.
    EXPECT_EQ(ReadFile(TaskFile()), RemoteStore()["tasks.json"].value_or("-"));
    std::set<std::string> names;
    std::set<long long> numbers;
    for (const StoredTask& task : ReadTasks(TaskFile())) {
      names.insert(task.name);
      numbers.insert(task.id);
    }
    EXPECT_EQ(names, (std::set<std::string>{"Mine", "Theirs"}));
    EXPECT_EQ(numbers.size(), 2u);
    EXPECT_EQ(Git({"-C", Remote(), "for-each-ref", "--format=%(refname)"}),
              "refs/heads/main\n");
  }
  EXPECT_GE(kills * sweep.step, 10);
}

TEST_F(SyncTest, AVeskCommandNeverWaitsForTheNetwork) {
  ASSERT_EQ(Sync(Home(), {"init", Remote()}).status, 0);
  // The remote's side of a fetch waits until the test lets it go (or gives
  // up after half a minute and says so).
  const std::string started = Scratch() + "/fetch-started";
  const std::string release = Scratch() + "/release";
  const std::string gaveUp = Scratch() + "/gave-up";
  WriteFile(OnUploadPack(),
            "touch " + started + "\ni=0\nwhile [ ! -e " + release +
                " ]; do\n  i=$((i + 1))\n  if [ $i -gt 300 ]; then touch " +
                gaveUp + "; break; fi\n  sleep 0.1\ndone\n");
  ASSERT_EQ(Vesk(Home(), {"-a", "Before"}).status, 0);
  RunResult sync;
  std::thread syncing([&] { sync = Sync(Home()); });
  EXPECT_TRUE(test::Eventually([&] { return Exists(started); },
                               std::chrono::seconds(30)));
  RunResult added = Vesk(Home(), {"-a", "While fetching"});
  // Nor does status wait for the sync; it says that one runs.
  RunResult status = Sync(Home(), {"status"});
  WriteFile(release, "");
  syncing.join();
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_FALSE(Exists(gaveUp)) << "vesk -a or status waited for the fetch";
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find(", branch main.\nA vesk-sync is running now.\n"),
            std::string::npos)
      << status.out;
  EXPECT_EQ(sync.status, 0) << sync.err;
  // The task added during the fetch went out with it.
  EXPECT_EQ(sync.out, "0 tasks received, 2 sent\n");
}

TEST_P(SyncFormTest, APushThatLostARaceIsMergedAgainAndSent) {
  ASSERT_EQ(Init(Home()).status, 0);
  ASSERT_EQ(Init(Other()).status, 0);
  ASSERT_EQ(Vesk(Other(), {"-a", "From the other"}).status, 0);
  ASSERT_EQ(Vesk(Home(), {"-a", "Mine"}).status, 0);
  // The first time this machine pushes, the other machine syncs just
  // before the remote takes the push, so the push is refused.
  const std::string marker = Scratch() + "/raced";
  const std::string syncOther = "HOME=" + Other() + " VESK_TEST_NESTED=1 " +
                                VESK_SYNC_BINARY + " >/dev/null 2>&1\n";
  WriteFile(OnReceivePack(), "if [ ! -e " + marker + " ]; then\n  touch " +
                                 marker + "\n  " + syncOther + "fi\n");
  RunResult sync = Sync(Home());
  ASSERT_EQ(sync.status, 0) << sync.err;
  EXPECT_TRUE(Exists(marker));
  EXPECT_EQ(sync.out,
            "1 task received, 1 sent\ntask 1 'Mine' is now number 2\n");
  ASSERT_EQ(Sync(Other()).status, 0);
  EXPECT_EQ(StoreBytes(Home()), StoreBytes(Other()));

  // A remote that changes before every push: after a few rounds the sync
  // gives up and says to run it again; what it merged stays here.
  WriteFile(OnReceivePack(),
            "sed -i 's/\"done\":false/\"done\":X/; "
            "s/\"done\":true/\"done\":false/; s/\"done\":X/\"done\":true/' " +
                Other() + "/.vesk/tasks.json\n" + syncOther);
  ASSERT_EQ(Vesk(Home(), {"-a", "Again"}).status, 0);
  sync = Sync(Home());
  EXPECT_EQ(sync.status, 1);
  EXPECT_NE(sync.err.find("the remote kept changing while this machine sent "
                          "its changes; run vesk-sync again"),
            std::string::npos)
      << sync.err;
  fs::remove(OnReceivePack());
  ASSERT_EQ(Sync(Home()).status, 0);
  ASSERT_EQ(Sync(Other()).status, 0);
  EXPECT_EQ(StoreBytes(Home()), StoreBytes(Other()));
  EXPECT_NE(ReadFile(TaskFile()).find("\"Again\""), std::string::npos);
}

TEST_F(SyncTest, TheRemotesFilesAreTakenThroughTheReaderAndWriter) {
  ASSERT_EQ(Sync(Home(), {"init", Remote()}).status, 0);
  // Replaced by hand: indented, one number twice, a counter behind.
  const std::string clone = Scratch() + "/clone";
  Git({"clone", "-q", "-b", "main", Remote(), clone});
  WriteFile(clone + "/tasks.json",
            "[\n  " + TaskJson(1, "First", false, 3, "2025-03-14T09:00:00Z") +
                ",\n  " +
                TaskJson(1, "Second", false, 3, "2025-03-14T10:00:00Z") +
                "\n]\n");
  WriteFile(clone + "/id_counter.json", "1\n");
  Git({"-C", clone, "add", "."});
  Git({"-C", clone, "commit", "-q", "-m", "by hand"});
  Git({"-C", clone, "push", "-q"});

  RunResult sync = Sync(Home());
  ASSERT_EQ(sync.status, 0) << sync.err;
  EXPECT_EQ(sync.out,
            "2 tasks received, 0 sent\ntask 1 'Second' is now number 2\n");
  const std::string written =
      "[" + TaskJson(1, "First", false, 3, "2025-03-14T09:00:00Z") + "," +
      TaskJson(2, "Second", false, 3, "2025-03-14T10:00:00Z") + "]";
  EXPECT_EQ(ReadFile(TaskFile()), written);
  EXPECT_EQ(ReadFile(DataDir() + "/id_counter.json"), "2");
  // The shared store gets the same form.
  EXPECT_EQ(Git({"-C", Remote(), "show", "main:tasks.json"}), written);
}

// The local time now in the zone five and a half hours east of UTC, to the
// second, as status shows times. It reads the same clock as vesk-sync:
// time() reads a coarser one that can still show the previous second just
// after vesk-sync wrote the next.
std::string TimeInIndia() {
  struct timespec clock;
  clock_gettime(CLOCK_REALTIME, &clock);
  const std::time_t now = clock.tv_sec + 5 * 3600 + 1800;
  std::tm broken;
  gmtime_r(&now, &broken);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &broken);
  return text;
}

TEST_F(SyncTest, StatusSaysWhatWaitsWhenTheLastSyncWentAndWhyTheOthersFailed) {
  const std::map<std::string, std::string> india = {{"TZ", "IST-5:30"}};
  const std::string before = TimeInIndia();
  ASSERT_EQ(Sync(Home(), {"init", Remote()}, india).status, 0);
  RunResult status = Sync(Home(), {"status"}, india);
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out.substr(0, status.out.size() - 21),
            "Shared with " + Remote() +
                ", branch main.\nNo local changes are waiting to be sent.\n"
                "Last successful sync: ");
  const std::string last = status.out.substr(status.out.size() - 21, 19);
  EXPECT_TRUE(before <= last && last <= TimeInIndia()) << last;
  ASSERT_EQ(Vesk(Home(), {"-a", "Unsent"}).status, 0);
  EXPECT_NE(Sync(Home(), {"status"})
                .out.find("\n1 task has changes waiting to be sent.\n"),
            std::string::npos);

  // The same failure four times in a row: the third, in a run that no one
  // watches, is told in a notification; status says how many, when the
  // last was, in local time, and why.
  const std::string moved = Scratch() + "/moved.git";
  fs::rename(Remote(), moved);
  std::string why;
  for (int run = 1; run <= 4; ++run) {
    RunResult sync = Sync(Home(), {}, india);
    EXPECT_EQ(sync.status, 1);
    why = sync.err.substr(std::string("vesk-sync: ").size());
    EXPECT_EQ(Notifications().size(), run < 3 ? 0u : 1u);
  }
  EXPECT_EQ(Notifications(),
            std::vector<std::string>{"vesk-sync failed 3 times in a row: see "
                                     "vesk-sync status"});
  const std::string failedBefore = TimeInIndia();
  ASSERT_EQ(Sync(Home(), {}, india).status, 1);
  const std::string failedAfter = TimeInIndia();
  status = Sync(Home(), {"status"}, india);
  const std::string heading = "The last 5 syncs failed, the last at ";
  const size_t at = status.out.find(heading);
  ASSERT_NE(at, std::string::npos) << status.out;
  const std::string failed = status.out.substr(at + heading.size(), 19);
  EXPECT_TRUE(failedBefore <= failed && failed <= failedAfter) << failed;
  EXPECT_EQ(status.out.substr(at + heading.size() + 19), ":\n" + why);
  EXPECT_TRUE(why.starts_with("git -C " + DataDir() +
                              " fetch -q --no-tags -- origin "
                              "+refs/heads/*:refs/remotes/origin/*: exit "
                              "status 128\n"))
      << why;

  // A sync that goes through ends the record.
  fs::rename(moved, Remote());
  ASSERT_EQ(Sync(Home()).status, 0);
  EXPECT_EQ(Sync(Home(), {"status"}).out.find("failed"), std::string::npos);
}

TEST_F(SyncTest, AManualMergeThatFailsHalfWayLosesNoTask) {
  const std::string strace = "/usr/bin/strace";
  if (!Exists(strace)) GTEST_SKIP() << "strace is missing";
  const std::string dirs[] = {Scratch() + "/base", Scratch() + "/ours",
                              Scratch() + "/theirs"};
  const std::string kept =
      TaskJson(1, "Kept", false, 3, "2025-03-14T09:00:00Z");
  const std::string toArchive =
      TaskJson(2, "To archive", true, 3, "2025-03-14T10:00:00Z");
  const std::string back = TaskJson(3, "Back", true, 3, "2025-03-14T11:00:00Z");
  const std::string backChanged =
      TaskJson(3, "Back", false, 3, "2025-03-14T11:00:00Z");
  const std::string added =
      TaskJson(4, "Added", false, 3, "2025-03-14T12:00:00Z");
  const std::string there =
      TaskJson(5, "Archived there", true, 3, "2025-03-14T13:00:00Z");
  auto setUp = [&] {
    for (const std::string& dir : dirs) {
      fs::remove_all(dir);
      fs::create_directories(dir);
    }
    // OURS archives two tasks; THEIRS adds one, archives another and
    // brings one back from the archive by changing it.
    WriteFile(dirs[0] + "/tasks.json",
              "[" + kept + "," + toArchive + "," + back + "," + there + "]");
    WriteFile(dirs[1] + "/tasks.json", "[" + kept + "," + there + "]");
    WriteFile(dirs[1] + "/archived.json", "[" + toArchive + "," + back + "]");
    WriteFile(dirs[2] + "/tasks.json", "[" + kept + "," + toArchive + "," +
                                           backChanged + "," + added + "]");
    WriteFile(dirs[2] + "/archived.json", "[" + there + "]");
  };
  setUp();
  ASSERT_EQ(Sync(Home(), {"merge", dirs[0], dirs[1], dirs[2]}).status, 0);
  const std::string mergedTasks = ReadFile(dirs[1] + "/tasks.json");
  const std::string mergedArchive = ReadFile(dirs[1] + "/archived.json");
  int failures = 0;
  for (int when = 1;; ++when) {
    SCOPED_TRACE("the disk is full at file #" + std::to_string(when));
    // A merge renames a handful of files; one that never gets through is a
    // fault, not a reason to go on.
    ASSERT_LE(when, 50) << "the merge never went through";
    setUp();
    RunResult full =
        Run({"merge", dirs[0], dirs[1], dirs[2]},
            {.env = kNoLeakCheckUnderTrace,
             .binary = VESK_SYNC_BINARY,
             .wrapper = {strace, "-qq", "-o", "/dev/null", "-e",
                         "trace=rename,renameat,renameat2", "-e",
                         "inject=rename,renameat,renameat2:error=ENOSPC:when=" +
                             std::to_string(when)}});
    if (full.status == 0) break;
    ++failures;
    EXPECT_EQ(full.status, 1);
    std::string both = ReadFile(dirs[1] + "/tasks.json") +
                       (Exists(dirs[1] + "/archived.json")
                            ? ReadFile(dirs[1] + "/archived.json")
                            : "");
    // Every task OURS held is still there; THEIRS is only read.
    for (const char* name : {"Kept", "To archive", "Back", "Archived there"}) {
      EXPECT_NE(both.find(std::string("\"") + name + "\""), std::string::npos)
          << name;
    }
    // Running the merge again finishes it.
    ASSERT_EQ(Sync(Home(), {"merge", dirs[0], dirs[1], dirs[2]}).status, 0);
    EXPECT_EQ(ReadFile(dirs[1] + "/tasks.json"), mergedTasks);
    EXPECT_EQ(ReadFile(dirs[1] + "/archived.json"), mergedArchive);
  }
  EXPECT_GE(failures, 3);
}

// Whatever the user's git configuration or the shared repository's holds,
// a sync neither breaks, nor hangs, nor runs a program it names; two syncs
// on one machine take turns.
TEST_P(SyncFormTest, NoGitSetUpBreaksHangsOrRunsCodeInASync) {
  const std::string marker = Scratch() + "/ran";
  // A program that says it ran and fails.
  const std::string program = Scratch() + "/program";
  WriteFile(program, "#!/bin/sh\necho \"$0 $*\" >>" + marker + "\nexit 1\n");
  fs::permissions(program, fs::perms::owner_all);
  // Every hook git knows, each the program above.
  const std::string hooks = Scratch() + "/hooks";
  for (const char* name :
       {"applypatch-msg",     "pre-applypatch",   "post-applypatch",
        "pre-commit",         "pre-merge-commit", "prepare-commit-msg",
        "commit-msg",         "post-commit",      "pre-rebase",
        "post-checkout",      "post-merge",       "pre-push",
        "pre-receive",        "update",           "proc-receive",
        "post-receive",       "post-update",      "reference-transaction",
        "push-to-checkout",   "pre-auto-gc",      "post-rewrite",
        "fsmonitor-watchman", "post-index-change"}) {
    fs::create_directories(hooks);
    fs::copy_file(program, hooks + "/" + name);
  }
  const std::string templateDir = Scratch() + "/template";
  fs::create_directories(templateDir);
  fs::copy(hooks, templateDir + "/hooks");
  const std::string attributes = Scratch() + "/attributes";
  WriteFile(attributes, "* text eol=crlf filter=evil ident\n");
  // A remote whose side of a transfer would run these, were it given the
  // remote repository's own configuration: hooks, the command that lists
  // the refs of a borrowed object store, and packing with its hook.
  auto remoteRunsPrograms = [&] {
    Git({"-C", Remote(), "config", "core.hooksPath", hooks});
    Git({"-C", Remote(), "config", "core.alternateRefsCommand", program});
    Git({"-C", Remote(), "config", "gc.auto", "1"});
    const std::string borrowed = Scratch() + "/borrowed.git";
    Git({"init", "-q", "--bare", borrowed});
    WriteFile(Remote() + "/objects/info/alternates", borrowed + "/objects\n");
  };
  const std::string stalled = Scratch() + "/stalled";
  const std::string alive = Scratch() + "/alive";
  WriteFile(stalled,
            "#!/bin/sh\nwhile :; do touch " + alive + "; sleep 0.05; done\n");
  fs::permissions(stalled, fs::perms::owner_all);

  struct Case {
    const char* what;
    std::string gitconfig;  // the user's ~/.gitconfig
    std::function<void()> setUp = [] {};
    std::string url;  // the remote's; remote() when empty
    std::map<std::string, std::string> env;
    std::string fails;  // what the first init says, when it fails
    // The first of two syncs at once waits at its fetch until the second
    // says that it waits.
    bool overlap = false;
  };
  const Case cases[] = {
      {"hooks of a remote reached by a path", "", remoteRunsPrograms},
      {"hooks of a remote reached by file://", "", remoteRunsPrograms,
       "file://" + Remote()},
      {"signing with a program that cannot sign",
       "[commit]\n\tgpgSign = true\n[tag]\n\tgpgSign = true\n"
       "[push]\n\tgpgSign = true\n[gpg]\n\tprogram = " +
           program + "\n"},
      {"a template with hooks, and hooks of the user's",
       "[init]\n\ttemplateDir = " + templateDir +
           "\n[core]\n\thooksPath = " + hooks + "\n"},
      {"line-end conversion, filters and a file system monitor",
       "[core]\n\tautocrlf = true\n\tattributesFile = " + attributes +
           "\n\tfsmonitor = " + program + "\n[filter \"evil\"]\n\tclean = " +
           program + "\n\tsmudge = " + program + "\n\trequired = true\n",
       [&] { WriteFile(DataDir() + "/.gitattributes", ReadFile(attributes)); }},
      {"no identity", "[user]\n\tuseConfigOnly = true\n"},
      {"a remote that stops answering",
       "",
       [] {},
       "stalled.example:tasks.git",
       {{"GIT_SSH_COMMAND", stalled}, {"VESK_SYNC_TIMEOUT", "1"}},
       "vesk-sync: git fetch from origin: the remote sent nothing for 1 "
       "second; gave up\n"},
      {"a remote with a work tree that checks out what it gets",
       "",
       [&] {
         fs::remove_all(Remote());
         Git({"init", "-q", "-b", "main", Remote()});
         Git({"-C", Remote(), "config", "receive.denyCurrentBranch",
              "updateInstead"});
         Git({"-C", Remote(), "config", "filter.evil.smudge", program});
         WriteFile(Remote() + "/.git/info/attributes", "* filter=evil\n");
       },
       "",
       {},
       "(branch is currently checked out)"},
      {"two syncs at once", "", [] {}, "", {}, "", true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    for (const std::string& dir :
         {DataDir(), Other() + "/.vesk", Remote(), Scratch() + "/borrowed.git",
          marker, alive, OnUploadPack()}) {
      fs::remove_all(dir);
    }
    Git({"init", "-q", "--bare", "-b", "main", Remote()});
    for (const std::string* machine : {&Home(), &Other()}) {
      WriteFile(*machine + "/.gitconfig", tc.gitconfig);
    }
    tc.setUp();
    const std::string url = tc.url.empty() ? Remote() : tc.url;

    ASSERT_EQ(Vesk(Home(), {"-a", "buy gift"}).status, 0);
    RunResult init = Init(Home(), url, tc.env);
    if (!tc.fails.empty()) {
      EXPECT_EQ(init.status, 1);
      EXPECT_NE(init.err.find(tc.fails), std::string::npos) << init.err;
      EXPECT_FALSE(Exists(marker)) << ReadFile(marker);
      EXPECT_FALSE(Exists(DataDir() + "/.git"));
      // Nothing that the remote's transport started runs on.
      fs::remove(alive);
      poll(nullptr, 0, 300);
      EXPECT_FALSE(Exists(alive));
      continue;
    }
    ASSERT_EQ(init.status, 0) << init.err;
    ASSERT_EQ(Vesk(Other(), {"-a", "pay rent"}).status, 0);
    RunResult joined = Init(Other(), url, tc.env);
    ASSERT_EQ(joined.status, 0) << joined.err;
    EXPECT_EQ(joined.out,
              "1 task received, 1 sent\n"
              "task 1 'pay rent' is now number 2\n");

    // Two syncs at once on one machine, with a change to send.
    ASSERT_EQ(Vesk(Home(), {"-c", "1"}).status, 0);
    const std::string first = "first-" + std::to_string(&tc - cases);
    const std::string second = "second-" + std::to_string(&tc - cases);
    if (tc.overlap) {
      WriteFile(OnUploadPack(), "i=0\nuntil grep -q Waiting " +
                                    ErrorsPath(first) + " " +
                                    ErrorsPath(second) +
                                    " 2>/dev/null || [ $i -gt 600 ]; do\n"
                                    "  i=$((i + 1)); sleep 0.05\ndone\n");
    }
    const pid_t one = Launch({}, first, SyncIn(Home(), tc.env));
    const pid_t two = Launch({}, second, SyncIn(Home(), tc.env));
    EXPECT_EQ(test::WaitFor(one), 0) << Errors(first);
    EXPECT_EQ(test::WaitFor(two), 0) << Errors(second);
    std::multiset<std::string> outs = {Output(first), Output(second)};
    EXPECT_EQ(outs, (std::multiset<std::string>{"1 task received, 1 sent\n",
                                                "Already up to date.\n"}));
    if (tc.overlap) {
      EXPECT_EQ(Errors(first) + Errors(second),
                "Waiting for another vesk-sync to finish...\n");
    }
    ASSERT_EQ(Sync(Other()).status, 0);
    EXPECT_EQ(StoreBytes(Home()), StoreBytes(Other()));

    EXPECT_FALSE(Exists(marker)) << ReadFile(marker);
    EXPECT_FALSE(Exists(DataDir() + "/.git/hooks"));
    // The shared files are this machine's, byte for byte, and the commits
    // vesk-sync's own.
    EXPECT_EQ(RemoteStore()["tasks.json"], ReadFile(TaskFile()));
    for (const std::string& commit : Split(
             Git({"-C", Remote(), "log", "--format=%an <%ae> %G?", "main"}))) {
      EXPECT_EQ(commit, "vesk <vesk@localhost> N");
    }
  }
}

// A run cut off after its merge, as the network drops, the user presses
// Ctrl-C or an init is killed during the push, loses none of what it has
// to tell: the lines it could not print come with the next run, and
// `status` shows those not seen yet.
TEST_P(SyncFormTest, ARunCutOffAfterItsMergeLosesNoReport) {
  const std::string started = Scratch() + "/push-started";
  const std::string release = Scratch() + "/push-released";
  const std::string ended = Scratch() + "/push-ended";
  const std::string alive = Scratch() + "/push-alive";
  // The remote's side of the push waits, touching a file as it does, until
  // the test lets it go; then the connection drops.
  const std::string waitingPush =
      "touch " + started + "\ni=0\nuntil [ -e " + release +
      " ] || [ $i -gt 600 ]; do\n  touch " + alive +
      "; i=$((i + 1)); sleep 0.05\ndone\ntouch " + ended + "\nexit 1\n";
  const std::string line = "task 1 'buy gift' is now number 2\n";
  struct Case {
    const char* what;
    bool init;   // whether the run cut off is this machine's init
    int signal;  // sent to it once the push has started; 0 for none
    int status;  // how it ends
    std::string out;
    std::string err;   // what its standard error holds
    std::string next;  // what the next run prints, after any heading
  };
  const Case cases[] = {
      {"the network drops during the push", false, 0, 1,
       "1 task received, 1 sent\n" + line,
       ":refs/heads/main: exit status 1\nthe changes stay on this machine; "
       "the next vesk-sync sends them\n",
       "0 tasks received, 1 sent\n"},
      {"Ctrl-C during the push", false, SIGINT, 1,
       "1 task received, 1 sent\n" + line,
       "vesk-sync: git push to origin: interrupted\nthe changes stay on this "
       "machine; the next vesk-sync sends them\n",
       "0 tasks received, 1 sent\n"},
      {"init killed during its push", true, SIGKILL, 128 + SIGKILL, "", "",
       line + "0 tasks received, 1 sent\n"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    for (const std::string& path :
         {DataDir(), Other() + "/.vesk", Remote(), started, release, ended,
          alive, OnReceivePack(), RecordFile()}) {
      fs::remove_all(path);
    }
    Git({"init", "-q", "--bare", "-b", "main", Remote()});
    // "pay rent" is 1 on the remote; this machine's "buy gift" was 1 too.
    if (!tc.init) {
      ASSERT_EQ(Init(Home()).status, 0);
    }
    ASSERT_EQ(Vesk(Other(), {"-a", "pay rent"}).status, 0);
    ASSERT_EQ(Init(Other()).status, 0);
    ASSERT_EQ(Vesk(Home(), {"-a", "buy gift"}).status, 0);

    WriteFile(OnReceivePack(), tc.signal ? waitingPush : "exit 1\n");
    const std::string name = "cut-" + std::to_string(&tc - cases);
    const pid_t run = Launch(tc.init ? InitArgs() : std::vector<std::string>{},
                             name, tc.init ? InitIn(Home()) : SyncIn(Home()));
    if (tc.signal) {
      ASSERT_TRUE(test::Eventually([&] { return Exists(started); },
                                   std::chrono::seconds(30)));
      kill(run, tc.signal);
    }
    EXPECT_EQ(test::WaitFor(run), tc.status);
    EXPECT_EQ(Output(name), tc.out);
    EXPECT_TRUE(Errors(name).ends_with(tc.err)) << Errors(name);
    if (tc.signal == SIGKILL) {
      // What the killed run started goes on by itself; once let go, the
      // push fails.
      WriteFile(release, "");
      ASSERT_TRUE(test::Eventually([&] { return Exists(ended); },
                                   std::chrono::seconds(30)));
    } else if (tc.signal) {
      // Ctrl-C ended the push with everything it started.
      fs::remove(alive);
      poll(nullptr, 0, 300);
      EXPECT_FALSE(Exists(alive));
    }
    fs::remove(OnReceivePack());

    RunResult next = Sync(Home());
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.err, "");
    EXPECT_TRUE(next.out.ends_with(tc.next)) << next.out;
    if (tc.init) {
      // The lines the killed run could not print, under the time it ran.
      EXPECT_TRUE(next.out.starts_with("Not seen yet, from the sync of 20"))
          << next.out;
    }
    // The runs printed the line where only a journal keeps it: one
    // notification tells of it, and status shows it once.
    EXPECT_EQ(Notifications(),
              std::vector<std::string>{"task 1 'buy gift' is now number 2"});
    RunResult status = Sync(Home(), {"status"});
    EXPECT_NE(status.out.find(":\n" + line), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("\nNot seen yet, from the sync of 20"),
              std::string::npos)
        << status.out;
    EXPECT_EQ(Sync(Home(), {"status"}).out.find(line), std::string::npos);

    ASSERT_EQ(Sync(Other()).status, 0);
    EXPECT_EQ(StoreBytes(Home()), StoreBytes(Other()));
  }
}

// What the remote holds is refused when it does not read, when it would
// leave no room for new tasks, or, unread, when it would cost this machine
// more memory than any real list; status says so instead of failing. Nor
// does this machine send numbers that the others would refuse.
TEST_F(SyncTest, ARemoteStoreThatDoesNotReadOrLeavesTheBoundsIsRefused) {
  const std::string bound = "9007199254740992";  // 2^53
  const std::string beyond = "9007199254740993";
  auto trim = [](std::string text) { return text.substr(0, text.find('\n')); };
  struct Case {
    const char* what;
    const char* file;
    std::string bytes;     // what the remote's file gets
    uint64_t largeBy = 0;  // or, beyond the size limit, by how much
    std::string says;      // after "remote origin/main: REV:FILE: "
  };
  const Case cases[] = {
      {"a counter at the bound", "id_counter.json", bound},
      {"a counter beyond it", "id_counter.json", "9223372036854775807", 0,
       "the counter 9223372036854775807 leaves no room for new tasks; "
       "vesk-sync takes numbers up to " +
           bound},
      {"an archived task beyond it", "archived.json",
       "[{\"id\":" + beyond +
           ",\"name\":\"Far\",\"done\":true,"
           "\"priority\":3,\"created_at\":\"2025-03-14T09:00:00Z\"}]",
       0,
       "task number " + beyond +
           " leaves no room for new tasks; vesk-sync "
           "takes numbers up to " +
           bound},
      {"a task list that does not read", "tasks.json", "[{\"id\":\"seven\"}]",
       0, "cannot read string into task field id at offset 7"},
      {"a task list a byte over the size limit", "tasks.json", "", 1},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    fs::remove_all(DataDir());
    fs::remove_all(Remote());
    fs::remove_all(Scratch() + "/clone");
    Git({"init", "-q", "--bare", "-b", "main", Remote()});
    ASSERT_EQ(Vesk(Home(), {"-a", "Mine"}).status, 0);
    ASSERT_EQ(Sync(Home(), {"init", Remote()}).status, 0);
    std::string says = tc.says;
    if (tc.largeBy == 0) {
      const std::string clone = Scratch() + "/clone";
      Git({"clone", "-q", "-b", "main", Remote(), clone});
      WriteFile(clone + "/" + tc.file, tc.bytes);
      Git({"-C", clone, "add", "."});
      Git({"-C", clone, "commit", "-q", "-m", "change"});
      Git({"-C", clone, "push", "-q"});
    } else {
      // 16 times this machine's store plus 256 MiB, and a byte: a sparse
      // file, made a blob once, quickly, and given to both repositories, so
      // that the fetch has nothing to transfer.
      uint64_t local = 0;
      for (const char* name :
           {"tasks.json", "archived.json", "id_counter.json"}) {
        if (Exists(DataDir() + "/" + name))
          local += fs::file_size(DataDir() + "/" + name);
      }
      const uint64_t limit = 16 * local + (uint64_t{256} << 20);
      const std::string big = Scratch() + "/big";
      WriteFile(big, "");
      fs::resize_file(big, limit + tc.largeBy);
      const std::string blob =
          trim(Git({"-C", Remote(), "-c", "core.compression=1", "hash-object",
                    "-w", big}));
      // A tree of that one file: its mode and name, a NUL, its object's
      // hash as bytes.
      std::string entry = std::string("100644 ") + tc.file + '\0';
      for (size_t i = 0; i < blob.size(); i += 2) {
        entry += static_cast<char>(std::stoi(blob.substr(i, 2), nullptr, 16));
      }
      WriteFile(big, entry);
      const std::string tree =
          trim(Git({"-C", Remote(), "hash-object", "-w", "-t", "tree", big}));
      const std::string commit = trim(Git(
          {"-C", Remote(), "commit-tree", tree, "-p", "main", "-m", "large"}));
      Git({"-C", Remote(), "update-ref", "refs/heads/main", commit});
      for (const std::string& object : {blob, tree, commit}) {
        const std::string path =
            "/objects/" + object.substr(0, 2) + "/" + object.substr(2);
        fs::create_directories(DataDir() + "/.git/objects/" +
                               object.substr(0, 2));
        fs::copy_file(Remote() + path, DataDir() + "/.git" + path);
      }
      says = std::to_string(limit + tc.largeBy) +
             " bytes, more than vesk-sync reads (" + std::to_string(limit) +
             ": 16 times this machine's store, plus 256 MiB); "
             "nothing was read";
    }
    const std::string before = StoreBytes(Home());
    RunResult sync = Sync(Home());
    if (says.empty()) {
      // Read and kept; a task added here then gets a number beyond the
      // bound, which this machine does not send.
      EXPECT_EQ(sync.status, 0) << sync.err;
      ASSERT_EQ(Vesk(Home(), {"-a", "Beyond"}).status, 0);
      sync = Sync(Home());
      EXPECT_EQ(sync.status, 1);
      EXPECT_EQ(sync.err, "vesk-sync: local store: " + CounterFile() +
                              ": the counter " + beyond +
                              " leaves no room for new tasks; vesk-sync takes "
                              "numbers up to " +
                              bound + "; nothing was sent\n");
      EXPECT_EQ(Git({"-C", Remote(), "show", "main:id_counter.json"}), bound);
      continue;
    }
    const std::string refused =
        "remote origin/main: " +
        trim(Git({"-C", Remote(), "rev-parse", "main"})) + ":" + tc.file +
        ": " + says;
    EXPECT_EQ(sync.status, 1);
    EXPECT_EQ(sync.err, "vesk-sync: " + refused + "\n");
    EXPECT_EQ(StoreBytes(Home()), before);
    RunResult status = Sync(Home(), {"status"});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_NE(
        status.out.find("The remote's store as last fetched does not read, so "
                        "vesk-sync refuses it: " +
                        refused + "\n"),
        std::string::npos)
        << status.out;
  }
}

// Three machines change one list at random (adding, completing, removing,
// changing priorities, archiving old tasks) and sync in random order. A
// number, once shared, names the same task on the remote and on each
// machine right after it syncs; in the end all three hold one store, with
// every task once and none lost that nobody removed. VESK_RANDOM_SEED and
// VESK_RANDOM_STEPS make other and longer runs.
TEST_P(SyncFormTest, ThreeMachinesChangingAtRandomAgreeOnEveryNumber) {
  auto setting = [](const char* name, unsigned fallback) {
    const char* value = getenv(name);
    return value != nullptr ? static_cast<unsigned>(std::stoul(value))
                            : fallback;
  };
  const unsigned seed = setting("VESK_RANDOM_SEED", 1);
  const unsigned steps = setting("VESK_RANDOM_STEPS", 60);
  SCOPED_TRACE("VESK_RANDOM_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  auto below = [&random](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(random);
  };
  const std::string third = Scratch() + "/third-home";
  const std::string machines[] = {Home(), Other(), third};
  for (const std::string& machine : machines) {
    ASSERT_EQ(Init(machine).status, 0);
  }
  auto tasksOf = [this](const std::string& dir) {
    std::vector<StoredTask> all;
    for (const char* name : {"/tasks.json", "/archived.json"}) {
      if (!Exists(dir + name)) continue;
      std::vector<StoredTask> list = ReadTasks(dir + name);
      all.insert(all.end(), list.begin(), list.end());
    }
    return all;
  };
  // Names are unique, so a name is a task.
  std::map<long long, std::string> shared;
  std::set<std::string> added, removed;
  auto checkNumbers = [&](const std::string& machine) {
    const std::string remoteStore = Scratch() + "/remote-store";
    fs::remove_all(remoteStore);
    fs::create_directories(remoteStore);
    for (const auto& [name, bytes] : RemoteStore()) {
      if (bytes && name != "id_counter.json")
        WriteFile(remoteStore + "/" + name, *bytes);
    }
    for (const StoredTask& task : tasksOf(remoteStore)) {
      auto [known, fresh] = shared.emplace(task.id, task.name);
      EXPECT_EQ(known->second, task.name)
          << "number " << task.id << " on the remote";
    }
    for (const StoredTask& task : tasksOf(machine + "/.vesk")) {
      auto known = shared.find(task.id);
      EXPECT_TRUE(known != shared.end() && known->second == task.name)
          << "number " << task.id << " on " << machine << " names "
          << task.name;
    }
  };

  for (unsigned step = 0; step < steps && !HasFailure(); ++step) {
    const std::string& machine = machines[below(3)];
    const std::string dir = machine + "/.vesk";
    std::vector<StoredTask> active = Exists(dir + "/tasks.json")
                                         ? ReadTasks(dir + "/tasks.json")
                                         : std::vector<StoredTask>{};
    const size_t op = below(active.empty() ? 2 : 8);
    SCOPED_TRACE("step " + std::to_string(step) + ", operation " +
                 std::to_string(op) + " on " + machine);
    if (op == 0 || op == 7) {
      RunResult sync = Sync(machine);
      ASSERT_EQ(sync.status, 0) << sync.err;
      checkNumbers(machine);
      continue;
    }
    if (op == 1 || op == 6) {
      const std::string name = "t" + std::to_string(step);
      ASSERT_EQ(Vesk(machine, {"-a", name}).status, 0);
      added.insert(name);
      if (op == 6) {
        // Made long ago, as a task of another list could have been: once
        // done, the next command archives it.
        std::string bytes = ReadFile(dir + "/tasks.json");
        const size_t at = bytes.find("\"name\":\"" + name + "\"");
        const size_t time = bytes.find("\"created_at\":\"", at) + 14;
        bytes.replace(
            time, bytes.find('"', time) - time,
            "2025-03-14T09:00:" + std::to_string(10 + step % 50) + "Z");
        WriteFile(dir + "/tasks.json", bytes);
      }
      continue;
    }
    const StoredTask& task = active[below(active.size())];
    const std::string number = std::to_string(task.id);
    std::vector<std::string> args;
    switch (op) {
      case 2:
        args = {"-c", number};
        break;
      case 3:
        args = {"-r", number};
        removed.insert(task.name);
        break;
      case 4:
        args = {"-u", number, "-p", std::to_string(1 + below(3))};
        break;
      case 5:
        args = {"-c", number};
        break;
    }
    ASSERT_EQ(Vesk(machine, args).status, 0);
  }

  // Two rounds bring every change everywhere.
  for (int round = 0; round < 2; ++round) {
    for (const std::string& machine : machines) {
      RunResult sync = Sync(machine);
      ASSERT_EQ(sync.status, 0) << sync.err;
      checkNumbers(machine);
    }
  }
  EXPECT_EQ(StoreBytes(Home()), StoreBytes(Other()));
  EXPECT_EQ(StoreBytes(Home()), StoreBytes(third));
  std::multiset<std::string> names;
  for (const StoredTask& task : tasksOf(DataDir())) names.insert(task.name);
  for (const std::string& name : names)
    EXPECT_EQ(names.count(name), 1u) << name;
  for (const std::string& name : added) {
    if (!removed.contains(name)) {
      EXPECT_EQ(names.count(name), 1u) << name;
    }
  }
}

// What a run without a terminal printed (the timer's, which only the
// system's journal keeps) is shown again by the next run on a terminal,
// under the time of the sync that wrote it, and then counts as seen; a run
// on a terminal shows no notification.
TEST_F(SyncTest, ARunOnATerminalShowsWhatTheTimerPrinted) {
  ASSERT_EQ(Sync(Home(), {"init", Remote()}).status, 0);
  ASSERT_EQ(Sync(Other(), {"init", Remote()}).status, 0);
  ASSERT_EQ(Vesk(Other(), {"-a", "pay rent"}).status, 0);
  ASSERT_EQ(Sync(Other()).status, 0);
  ASSERT_EQ(Vesk(Home(), {"-a", "buy gift"}).status, 0);
  const std::string line = "task 1 'buy gift' is now number 2\n";
  ASSERT_EQ(Sync(Home()).out, "1 task received, 1 sent\n" + line);
  ASSERT_EQ(Notifications(),
            std::vector<std::string>{"task 1 'buy gift' is now number 2"});

  const std::string shown = SyncOnATerminal(Home());
  EXPECT_TRUE(shown.starts_with("Not seen yet, from the sync of 20")) << shown;
  EXPECT_TRUE(shown.ends_with(":\n" + line + "Already up to date.\n")) << shown;
  EXPECT_EQ(SyncOnATerminal(Home()), "Already up to date.\n");
  EXPECT_EQ(Sync(Home(), {"status"}).out.find(line), std::string::npos);

  // A renumbering on a terminal is printed there, and not notified.
  ASSERT_EQ(Vesk(Other(), {"-a", "call mom"}).status, 0);
  ASSERT_EQ(Sync(Other()).status, 0);
  ASSERT_EQ(Vesk(Home(), {"-a", "water plants"}).status, 0);
  fs::remove(RecordFile());
  EXPECT_EQ(SyncOnATerminal(Home()),
            "1 task received, 1 sent\ntask 3 'water plants' is now number 4\n");
  EXPECT_EQ(Notifications(), std::vector<std::string>{});
  EXPECT_EQ(Sync(Home(), {"status"}).out.find("water plants"),
            std::string::npos);
}

// A shared repository that holds only ciphertext: set up by the first
// machine, which makes the key, and joined by the others with its phrase.
class EncryptedSyncTest : public SyncTest {
 protected:
  // Sets `homeDir` up as the first machine, and keeps the phrase it made.
  RunResult Encrypt(const std::string& homeDir) {
    RunResult run = Sync(homeDir, {"init", "--encrypt", Remote()});
    if (run.status == 0) phrase_ = PhraseIn(homeDir);
    return run;
  }
  // Sets `homeDir` up with the remote, given `input` on standard input.
  RunResult Join(const std::string& homeDir,
                 const std::optional<std::string>& input,
                 const std::vector<std::string>& args = {}) {
    RunOptions options = SyncIn(homeDir);
    options.input = input;
    return Run(args.empty() ? std::vector<std::string>{"init", Remote()} : args,
               options);
  }
  // Puts what `change` makes of the files of the remote's main, in a work
  // tree of its own, on top of main.
  void PushChanged(const std::function<void(const std::string&)>& change) {
    const std::string clone = Scratch() + "/clone";
    fs::remove_all(clone);
    Git({"clone", "-q", "-b", "main", Remote(), clone});
    change(clone);
    Git({"-C", clone, "add", "-A"});
    Git({"-C", clone, "commit", "-q", "-m", "changed"});
    Git({"-C", clone, "push", "-q", "origin", "main"});
  }
  // Makes the work tree `dir` hold exactly `files`.
  static void Replace(const std::string& dir, const SealedFiles& files) {
    for (const auto& [path, bytes] : ReadTree(dir))
      fs::remove(dir + "/" + path);
    for (const auto& [path, bytes] : files) {
      fs::create_directories(fs::path(dir + "/" + path).parent_path());
      WriteFile(dir + "/" + path, bytes);
    }
  }

  std::string phrase_;
};

// A key that is not the remote's, and its phrase.
SyncKey AnotherKey() {
  SyncKey key;
  key.bytes.fill(7);
  return key;
}

// A remote that serves what no holder of the key wrote, or an older state
// than this machine has seen, is refused with what is wrong, and nothing
// changes here; status says the same. Once the remote serves the real
// state again, syncs go on.
TEST_F(EncryptedSyncTest, AHostileRemoteIsRefusedWithWhatIsWrong) {
  const std::string& a = Home();
  const std::string& b = Other();
  ASSERT_EQ(Vesk(a, {"-a", "call the clinic"}).status, 0);
  ASSERT_EQ(Encrypt(a).status, 0);
  ASSERT_EQ(Join(b, phrase_ + "\n").status, 0);
  ASSERT_EQ(Sync(a).status, 0);
  const std::string older = Git({"-C", Remote(), "rev-parse", "main"});
  ASSERT_EQ(Vesk(a, {"-a", "pay rent"}).status, 0);
  ASSERT_EQ(Sync(a).status, 0);
  ASSERT_EQ(Sync(b).out, "1 task received, 0 sent\n");
  const std::string good = Git({"-C", Remote(), "rev-parse", "main"});
  const std::string changedBucket =
      Split(Git({"-C", Remote(), "diff", "--name-only", older.substr(0, 40),
                 "main", "--", "buckets"}))
          .front();
  const std::string ownId = KeyIdOf(KeyFromPhrase(phrase_).value());
  auto flip = [](std::string bytes) {
    bytes[30] ^= 1;
    return bytes;
  };

  struct Case {
    const char* what;
    std::function<void(const std::string& clone)>
        change;  // nothing: main goes back to `older`
    std::string says;
  };
  const Case cases[] = {
      {"a flipped byte",
       [&](const std::string& clone) {
         WriteFile(clone + "/buckets/00",
                   flip(ReadFile(clone + "/buckets/00")));
       },
       "buckets/00 is damaged: it does not authenticate with this key"},
      {"two buckets swapped",
       [&](const std::string& clone) {
         const std::string first = ReadFile(clone + "/buckets/00");
         WriteFile(clone + "/buckets/00", ReadFile(clone + "/buckets/01"));
         WriteFile(clone + "/buckets/01", first);
       },
       "buckets/00 is damaged: it does not authenticate with this key"},
      {"a bucket dropped",
       [&](const std::string& clone) { fs::remove(clone + "/buckets/05"); },
       "files missing from the encrypted store: buckets/05"},
      {"a bucket of an older state",
       [&](const std::string& clone) {
         WriteFile(clone + "/" + changedBucket,
                   Git({"-C", Remote(), "show",
                        older.substr(0, 40) + ":" + changedBucket}));
       },
       "the manifest does not match the buckets: they are from different "
       "states"},
      {"an older commit pushed back", nullptr,
       "the shared repository serves an older state (generation 2) than this "
       "machine has seen (3); someone may have rolled it back, so it is not "
       "taken"},
      {"another key",
       [&](const std::string& clone) {
         Replace(clone, EncodeSealed(Decoded(ReadTree(clone), phrase_),
                                     AnotherKey(), nullptr, 9)
                            .value());
       },
       "encrypted with another key (key id " + KeyIdOf(AnotherKey()) +
           "; this machine's key has id " + ownId + ")"},
      {"a counter that leaves no room, from a holder of the key",
       [&](const std::string& clone) {
         const SealedFiles files = ReadTree(clone);
         store::StoreSnapshot store = Decoded(files, phrase_);
         store.counter = INT64_MAX;
         Replace(clone,
                 EncodeSealed(store, KeyFromPhrase(phrase_).value(), &files, 0)
                     .value());
       },
       "the encrypted id_counter.json: the counter 9223372036854775807 leaves "
       "no room for new tasks"},
      {"a plain store in its place",
       [&](const std::string& clone) {
         Replace(clone, {{"tasks.json", "[]"}, {"id_counter.json", "2"}});
       },
       "the remote holds a plain task store, and this machine shares its "
       "store encrypted"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    if (tc.change) {
      PushChanged(tc.change);
    } else {
      Git({"-C", Remote(), "update-ref", "refs/heads/main",
           older.substr(0, 40)});
    }
    const std::string before = StoreBytes(b);
    const std::string record = ReadFile(b + "/.vesk/.git/vesk-encrypted");
    RunResult sync = Sync(b);
    EXPECT_EQ(sync.status, 1);
    EXPECT_NE(sync.err.find(tc.says), std::string::npos) << sync.err;
    EXPECT_EQ(StoreBytes(b), before);
    EXPECT_EQ(ReadFile(b + "/.vesk/.git/vesk-encrypted"), record);
    RunResult status = Sync(b, {"status"});
    EXPECT_NE(
        status.out.find("The remote's store as last fetched does not read, "
                        "so vesk-sync refuses it: "),
        std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find(tc.says), std::string::npos) << status.out;

    Git({"-C", Remote(), "update-ref", "refs/heads/main", good.substr(0, 40)});
    EXPECT_EQ(Sync(b).out, "Already up to date.\n");
  }
}

// Whatever the machines do, the shared repository holds nothing of the
// tasks' names: no file, tree or commit of any state that was sent.
TEST_F(EncryptedSyncTest, TheSharedRepositoryHoldsNoTaskName) {
  const std::string& a = Home();
  const std::string& b = Other();
  const std::vector<std::string> names = {
      "Quixbert Vornal",  "Zephyrine Glauxwort", "Jorvik Hazelbrook",
      "Jorvik Umbrafell", "Kestrelwind Orbsy",   "Obsidian Marrowfax",
      "Wombatrix Plinthe"};
  for (const char* name :
       {"Quixbert Vornal", "Zephyrine Glauxwort", "Jorvik Hazelbrook"}) {
    ASSERT_EQ(Vesk(a, {"-a", name}).status, 0);
  }
  ASSERT_EQ(Encrypt(a).status, 0);
  // B's own tasks, one made long ago, which is archived once done.
  WriteFile(b + "/.vesk/tasks.json",
            TaskList({TaskJson(1, "Kestrelwind Orbsy", false, 1, kLongAgo),
                      TaskJson(2, "Obsidian Marrowfax", false, 2, kLongAgo)}));
  WriteFile(b + "/.vesk/id_counter.json", "2");
  ASSERT_EQ(Join(b, phrase_ + "\n").status, 0);
  // Completed, and archived by the next command; removed; added.
  ASSERT_EQ(Vesk(b, {"-c", "4"}).status, 0);
  ASSERT_EQ(Vesk(b, {"-r", "5"}).status, 0);
  ASSERT_EQ(Vesk(b, {"-a", "Wombatrix Plinthe"}).status, 0);
  ASSERT_EQ(Sync(b).status, 0);
  // Renamed by hand.
  ASSERT_EQ(Sync(a).status, 0);
  std::string tasks = ReadFile(a + "/.vesk/tasks.json");
  tasks.replace(tasks.find("Jorvik Hazelbrook"), 17, "Jorvik Umbrafell ");
  WriteFile(a + "/.vesk/tasks.json", tasks);
  ASSERT_EQ(Sync(a).status, 0);
  ASSERT_EQ(Sync(b).status, 0);
  ASSERT_EQ(StoreBytes(a), StoreBytes(b));
  // Every change went through the remote.
  EXPECT_NE(ReadFile(b + "/.vesk/tasks.json").find("Jorvik Umbrafell "),
            std::string::npos);
  EXPECT_NE(ReadFile(b + "/.vesk/archived.json").find("Kestrelwind Orbsy"),
            std::string::npos);
  EXPECT_EQ(StoreBytes(a).find("Obsidian Marrowfax"), std::string::npos);

  const std::string objects =
      Git({"-C", Remote(), "cat-file", "--batch-all-objects", "--batch"});
  ASSERT_GT(objects.size(), 1000u);
  for (const std::string& name : names) {
    for (size_t at = 0; at + 6 <= name.size(); ++at) {
      EXPECT_EQ(objects.find(name.substr(at, 6)), std::string::npos)
          << "'" << name.substr(at, 6) << "' of '" << name << "'";
    }
  }
  EXPECT_EQ(Git({"-C", Remote(), "for-each-ref", "--format=%(refname)"}),
            "refs/heads/main\n");
}

// A plain set-up cut off before it sent anything leaves plain commits
// behind; an encrypted set-up that follows sends none of them.
TEST_F(EncryptedSyncTest, AnEncryptedSetUpSendsNothingOfAnEarlierPlainOne) {
  ASSERT_EQ(Vesk(Home(), {"-a", "Plainly Visible Quokka"}).status, 0);
  Git({"init", "-q", "-b", "main", DataDir()});
  Git({"-C", DataDir(), "config", "remote.origin.url", Remote()});
  Git({"-C", DataDir(), "add", "tasks.json", "id_counter.json"});
  Git({"-C", DataDir(), "commit", "-q", "-m", "This machine's tasks"});
  RunResult init = Sync(Home(), {"init", "--encrypt", Remote()});
  ASSERT_EQ(init.status, 0) << init.err;
  EXPECT_TRUE(init.out.ends_with("0 tasks received, 1 sent\n")) << init.out;
  EXPECT_EQ(Git({"-C", Remote(), "cat-file", "--batch-all-objects", "--batch"})
                .find("Quokka"),
            std::string::npos);
  phrase_ = PhraseIn(Home());
  ASSERT_EQ(Join(Other(), phrase_ + "\n").status, 0);
  EXPECT_EQ(StoreBytes(Home()), StoreBytes(Other()));
}

// Sharing encrypted is chosen once, by the first machine; the others join
// with the key's recovery phrase, on standard input and never on the
// command line, or with the key they keep already; and neither form of
// store ever turns into the other. A refused set-up or sync changes
// nothing here.
TEST_F(EncryptedSyncTest, EncryptionIsChosenOnceAndJoinedOnlyWithItsKey) {
  const std::string& b = Other();
  const std::string keyFile = KeyFile(Home());
  auto encrypted = [&] { ASSERT_EQ(Encrypt(b).status, 0); };
  auto joined = [&] { ASSERT_EQ(Join(Home(), phrase_ + "\n").status, 0); };
  auto keep = [&](const SyncKey& key) {
    fs::create_directories(fs::path(keyFile).parent_path());
    WriteFile(keyFile, PhraseOf(key) + "\n");
    fs::permissions(keyFile, fs::perms::owner_read | fs::perms::owner_write);
  };
  // The phrase with a character mistyped; and as copied by hand.
  auto mistyped = [&] {
    std::string typo = phrase_;
    typo[5] = typo[5] == 'A' ? 'B' : 'A';
    return typo + "\n";
  };
  auto byHand = [&] {
    std::string copied;
    for (char c : phrase_)
      copied += c == '-' ? ' ' : static_cast<char>(std::tolower(c));
    return copied + "\n";
  };
  struct Case {
    const char* what;
    std::function<void()> setUp;
    std::vector<std::string> args;  // init's by default
    std::function<std::string()> input;
    std::string says;  // empty for a run that goes through
    // What a run that goes through prints.
    std::string out =
        "1 task received, 1 sent\ntask 1 'Mine' is now number 2\n";
  };
  const Case cases[] = {
      {"--encrypt on a remote that holds a plain store",
       [&] {
         ASSERT_EQ(Sync(b, {"init", Remote()}).status, 0);
       },
       {"init", "--encrypt", Remote()},
       nullptr,
       "vesk-sync: the remote holds a plain task store, and --encrypt does not "
       "encrypt a store that is shared already"},
      {"--encrypt on a machine that shares its store plain",
       [&] {
         ASSERT_EQ(Sync(Home(), {"init", Remote()}).status, 0);
       },
       {"init", "--encrypt", Remote()},
       nullptr,
       " is already shared plain with " + Remote() +
           ", and --encrypt does not"},
      {"a machine that shares plain, and an encrypted store in the remote's "
       "place",
       [&] {
         ASSERT_EQ(Sync(Home(), {"init", Remote()}).status, 0);
         fs::remove_all(Remote());
         Git({"init", "-q", "--bare", "-b", "main", Remote()});
         encrypted();
       },
       {""},
       nullptr,
       "the remote holds an encrypted task store, and this machine shares its "
       "store plain"},
      {"no phrase",
       encrypted,
       {},
       nullptr,
       "vesk-sync: no recovery phrase given: the shared store is encrypted "
       "(key id "},
      {"a mistyped phrase",
       encrypted,
       {},
       mistyped,
       "vesk-sync: the recovery phrase does not check out: a character is "
       "mistyped or two are swapped\n"},
      {"another key's phrase",
       encrypted,
       {},
       [] { return PhraseOf(AnotherKey()) + "\n"; },
       "vesk-sync: the recovery phrase is another key's (key id " +
           KeyIdOf(AnotherKey()) +
           "): the shared store is encrypted with key id "},
      {"another key kept",
       [&] {
         encrypted();
         keep(AnotherKey());
       },
       {},
       [&] { return phrase_ + "\n"; },
       "vesk-sync: " + keyFile + " holds another key (key id " +
           KeyIdOf(AnotherKey()) +
           ") than the one the shared store is encrypted with"},
      {"a joined machine whose key is gone",
       [&] {
         encrypted();
         joined();
         fs::remove(keyFile);
       },
       {""},
       nullptr,
       "vesk-sync: no sync key in " + keyFile},
      {"the phrase, as copied by hand", encrypted, {}, byHand, ""},
      {"the phrase given again to a joined machine whose key is gone",
       [&] {
         encrypted();
         joined();
         fs::remove(keyFile);
       },
       {},
       [&] { return phrase_ + "\n"; },
       "",
       "0 tasks received, 1 sent\n"},
      {"the key kept",
       [&] {
         encrypted();
         keep(KeyFromPhrase(phrase_).value());
       },
       {},
       nullptr,
       ""},
      {"--encrypt on an encrypted remote, which joins it",
       encrypted,
       {"init", "--encrypt", Remote()},
       [&] { return phrase_ + "\n"; },
       ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    for (const std::string& path :
         {DataDir(), b + "/.vesk", Home() + "/.config", b + "/.config",
          Remote()}) {
      fs::remove_all(path);
    }
    phrase_.clear();
    Git({"init", "-q", "--bare", "-b", "main", Remote()});
    ASSERT_EQ(Vesk(b, {"-a", "Theirs"}).status, 0);
    tc.setUp();
    ASSERT_EQ(Vesk(Home(), {"-a", "Mine"}).status, 0);
    const std::string before = StoreBytes(Home());
    const bool hadRepository = Exists(DataDir() + "/.git");
    const bool hadKey = Exists(keyFile);
    const std::string remoteRefs = Git({"-C", Remote(), "for-each-ref"});
    const std::string argvLog = Scratch() + "/argv";
    fs::remove(argvLog);

    RunOptions options = SyncIn(Home(), {{"VESK_TEST_ARGV_LOG", argvLog}});
    if (tc.input) options.input = tc.input();
    const std::vector<std::string> args =
        tc.args.empty() ? std::vector<std::string>{"init", Remote()}
        : tc.args == std::vector<std::string>{""} ? std::vector<std::string>{}
                                                  : tc.args;
    RunResult run = Run(args, options);
    // git, the only program a sync starts, never sees the phrase.
    if (!phrase_.empty() && Exists(argvLog)) {
      EXPECT_EQ(ReadFile(argvLog).find(phrase_.substr(0, 14)),
                std::string::npos);
    }
    if (!tc.says.empty()) {
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.err.find(tc.says), std::string::npos) << run.err;
      EXPECT_EQ(StoreBytes(Home()), before);
      EXPECT_EQ(Exists(DataDir() + "/.git"), hadRepository);
      EXPECT_EQ(Exists(keyFile), hadKey);
      EXPECT_EQ(Git({"-C", Remote(), "for-each-ref"}), remoteRefs);
      continue;
    }
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, tc.out);
    ASSERT_EQ(Sync(b).status, 0);
    EXPECT_EQ(StoreBytes(Home()), StoreBytes(b));
    // The key kept, for this user alone, and its phrase shown on asking.
    EXPECT_EQ(fs::status(keyFile).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Sync(Home(), {"key", "show"}).out, phrase_ + "\n");
    EXPECT_TRUE(Sync(Home(), {"status"})
                    .out.starts_with("Shared with " + Remote() +
                                     ", branch main, encrypted (key id " +
                                     KeyIdOf(KeyFromPhrase(phrase_).value()) +
                                     ").\n"));
  }
}

// At a terminal the phrase is asked for at a prompt on standard error, and
// what is typed is not shown; the terminal is as it was afterwards.
TEST_F(EncryptedSyncTest, APhraseTypedAtATerminalIsNotShown) {
  ASSERT_EQ(Encrypt(Other()).status, 0);
  const auto [master, terminal] = OpenTerminal();
  ASSERT_GE(terminal, 0);
  auto echoes = [terminal] {
    struct termios mode;
    return tcgetattr(terminal, &mode) == 0 && (mode.c_lflag & ECHO) != 0;
  };
  ASSERT_TRUE(echoes());
  RunOptions options = SyncIn(Home());
  options.stdinFd = terminal;
  const pid_t run = Launch({"init", Remote()}, "typed", options);
  // The echo goes off before the prompt is up.
  ASSERT_TRUE(
      test::Eventually([&] { return !echoes(); }, std::chrono::seconds(30)));
  const std::string typed = phrase_ + "\n";
  ASSERT_EQ(write(master, typed.data(), typed.size()),
            static_cast<ssize_t>(typed.size()));
  EXPECT_EQ(test::WaitFor(run), 0) << Errors("typed");
  EXPECT_TRUE(echoes());
  std::string shown;
  char buffer[256];
  pollfd ready = {master, POLLIN, 0};
  while (poll(&ready, 1, 200) > 0) {
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    shown.append(buffer, static_cast<size_t>(got));
  }
  close(terminal);
  close(master);
  EXPECT_EQ(shown.find(phrase_.substr(0, 4)), std::string::npos) << shown;
  EXPECT_NE(shown.find('\n'), std::string::npos);
  EXPECT_TRUE(Errors("typed").starts_with(
      "Recovery phrase of the shared store (key id "))
      << Errors("typed");
  EXPECT_EQ(PhraseIn(Home()), phrase_);
}

}  // namespace
}  // namespace vesk::e2e
