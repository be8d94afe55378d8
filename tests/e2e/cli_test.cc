// The command line as a user meets it: options, messages, exit statuses,
// the task commands and archiving, run through the built program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace vesk::e2e {
namespace {

const std::string kInvalid =
    "Invalid command! Use -a, -l, -t, -r, -c, -u, -v, or -s.\n";

std::string Usage(const std::string& program) {
  return "Usage of " + program +
         ":\n"
         "  -a string\n"
         "    \tAdd a task\n"
         "  -c int\n"
         "    \tComplete task by ID (default -1)\n"
         "  -l\tList all tasks\n"
         "  -p int\n"
         "    \tSet priority (1=High, 2=Medium, 3=Low)\n"
         "  -r int\n"
         "    \tRemove task by ID (default -1)\n"
         "  -s\tDisplay summary of task completion\n"
         "  -t\tDisplay tasks in table view\n"
         "  -u int\n"
         "    \tUpdate task priority by ID (default -1)\n"
         "  -v\tView archived tasks\n";
}

// An RFC 3339 UTC time `hours` before now.
std::string HoursAgo(double hours) {
  using namespace std::chrono;
  auto t = system_clock::now() -
           duration_cast<seconds>(duration<double>(hours * 3600));
  std::time_t secs = system_clock::to_time_t(t);
  std::tm tm;
  gmtime_r(&secs, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

class CliTest : public VeskTest {
 protected:
  RunResult RunOk(const std::vector<std::string>& args) {
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  }
  std::string Program() const { return VeskBinary(); }
  // Adds tasks named t1, t2, ... with the default priority.
  void AddTasks(int n) {
    for (int i = 1; i <= n; ++i) RunOk({"-a", "t" + std::to_string(i)});
  }
  // Runs `count` invocations at once, the i-th with the arguments argsFor(i).
  std::vector<RunResult> RunConcurrently(
      int count, const std::function<std::vector<std::string>(int)>& argsFor) {
    std::vector<RunResult> results(static_cast<size_t>(count));
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
      threads.emplace_back(
          [&, i] { results[static_cast<size_t>(i)] = Run(argsFor(i)); });
    }
    for (auto& t : threads) t.join();
    return results;
  }
  // The task file with its creation times masked: the tasks added here get
  // the time of the run.
  std::string TaskFileMasked() {
    return MaskCreationTimes(ReadFile(TaskFile()));
  }
  // One task as added here at run time, in the writer's form.
  static std::string Added(int id, bool done, int priority) {
    return TaskJson(id, "t" + std::to_string(id), done, priority, kAnyTime);
  }
  // The tasks of the task file, which must be in the writer's form.
  std::vector<StoredTask> Tasks() {
    const std::string bytes = ReadFile(TaskFile());
    std::optional<std::vector<StoredTask>> tasks = ParseTaskList(bytes);
    EXPECT_TRUE(tasks.has_value()) << bytes;
    return tasks.value_or(std::vector<StoredTask>{});
  }
};

TEST_F(CliTest, FirstRunMakesTheStoreAndSaysInvalidCommand) {
  RunResult r = Run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kInvalid);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(TaskFile()), "null");
  EXPECT_FALSE(Exists(ArchiveFile()));
  struct stat st;
  ASSERT_EQ(stat(DataDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(stat(TaskFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_FALSE(Daemons().empty()) << "the daemon was not started";
}

TEST_F(CliTest, ParserErrorsPrintTheMessageAndUsageWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"---l"}, "bad flag syntax: ---l"},
      {{"-=1"}, "bad flag syntax: -=1"},
      {{"-x"}, "flag provided but not defined: -x"},
      {{"-x=5"}, "flag provided but not defined: -x"},
      {{"--x=5"}, "flag provided but not defined: -x"},
      {{"-r", "abc"}, "invalid value \"abc\" for flag -r: parse error"},
      {{"-r", "12345678901234567890"},
       "invalid value \"12345678901234567890\" for flag -r: value out of "
       "range"},
      {{"-l=yes"}, "invalid boolean value \"yes\" for -l: parse error"},
      {{"-r"}, "flag needs an argument: -r"},
      {{"-l", "-a"}, "flag needs an argument: -a"},
      {{"-c", "1\t"}, "invalid value \"1\\t\" for flag -c: parse error"},
  };
  for (const Case& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_EQ(r.err, c.message + "\n" + Usage(Program()));
  }
  // The daemon is made sure of only after the options parse.
  EXPECT_TRUE(Daemons().empty());
  // The archiving ran all the same.
  EXPECT_EQ(ReadFile(TaskFile()), "null");
}

TEST_F(CliTest, HelpPrintsTheUsageAloneWithStatusZero) {
  for (const char* arg : {"-h", "-help", "--help", "-h=1", "--help=no"}) {
    RunResult r = Run({arg});
    EXPECT_EQ(r.status, 0) << arg;
    EXPECT_EQ(r.out, "") << arg;
    EXPECT_EQ(r.err, Usage(Program())) << arg;
  }
  EXPECT_TRUE(Daemons().empty());
  // The heading names the program as it was invoked.
  RunResult relative = Run({"-h"}, {.argv0 = "./vesk-as-typed"});
  EXPECT_EQ(relative.err, Usage("./vesk-as-typed"));
}

TEST_F(CliTest, ValidationErrorsPrintErrorAndUsageWithStatusZero) {
  AddTasks(1);
  const std::string addMsg =
      "cannot add a task while removing, completing, or updating another task";
  const std::string removeMsg =
      "cannot remove a task while adding, completing, or updating another task";
  const std::string completeMsg =
      "cannot complete a task while adding, removing, or updating another task";
  const std::string priorityMsg =
      "priority must be set when updating task priority";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"-a", "x", "-r", "1"}, addMsg},
      {{"-a", "x", "-u", "0", "-p", "1"}, addMsg},
      {{"-r", "1", "-c", "2"}, removeMsg},
      {{"-r", "1", "-u", "2"}, removeMsg},
      {{"-c", "1", "-u", "2", "-p", "1"}, completeMsg},
      {{"-u", "3"}, priorityMsg},
      {{"-u", "3", "-p", "0"}, priorityMsg},
      {{"-l", "-u", "1"}, priorityMsg},
  };
  const std::string before = ReadFile(TaskFile());
  // The daemon is made sure of before the combination is checked.
  StopDaemons();
  for (const Case& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_FALSE(Daemons().empty()) << c.message;
    EXPECT_EQ(r.status, 0) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_EQ(r.err, "Error: " + c.message + "\n" + Usage(Program()));
  }
  EXPECT_EQ(ReadFile(TaskFile()), before) << "a rejected command ran";
}

TEST_F(CliTest, DispatchRunsTheFirstCommandThatApplies) {
  AddTasks(3);
  struct Case {
    std::vector<std::string> args;
    std::string out;  // empty: checked by prefix below
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {{"-t"}, kInvalid, ""},
      {{"-p", "2"}, kInvalid, ""},
      {{"-a", ""}, kInvalid, ""},
      {{"-r", "-5"}, kInvalid, ""},
      {{"-u", "3", "-p", "-1"}, kInvalid, ""},
      {{"-u", "3", "-p", "-1", "-s"}, "", "Task Summary:\n"},
      {{"-l", "-r", "3"}, "", "\nLow Priority:\n"},
      {{"-l", "-t"}, "", "\033[34m╭"},
      {{"-t", "-l"}, "", "\033[34m╭"},
      {{"-v", "-s"}, "No archived tasks available!\n", ""},
      {{"-s", "-c", "1"}, "Completed task with ID: 1\n", ""},
      {{"-u", "2", "-p", "9"}, "Invalid priority value!\n", ""},
      {{"-u", "2", "-p", "1", "-v"},
       "Updated priority for task with ID: 2 to 1\n",
       ""},
      {{"-r", "010"}, "task with ID 8 not found\n", ""},
      {{"-r", "0x1F"}, "task with ID 31 not found\n", ""},
      {{"-c", "0b1_1"}, "Completed task with ID: 3\n", ""},
  };
  for (const Case& c : cases) {
    RunResult r = RunOk(c.args);
    if (!c.prefix.empty()) {
      EXPECT_TRUE(r.out.starts_with(c.prefix)) << c.args[0] << ": " << r.out;
    } else {
      EXPECT_EQ(r.out, c.out) << c.args[0];
    }
    EXPECT_EQ(r.err, "");
  }
  // -l -r 3 listed and removed nothing; -c 1, -u 2 -p 1 and -c 3 did
  // their work.
  EXPECT_EQ(TaskFileMasked(), TaskList({Added(1, true, 3), Added(2, false, 1),
                                        Added(3, true, 3)}));
}

TEST_F(CliTest, OptionSyntaxCases) {
  // The last -a wins; -a x -l only adds.
  EXPECT_EQ(RunOk({"-a", "x", "-a", "y", "-l"}).out,
            "Added task: y with priority 3 and ID 1\n");
  // A text option takes the next argument whatever it looks like.
  EXPECT_EQ(RunOk({"-a", "-l"}).out,
            "Added task: -l with priority 3 and ID 2\n");
  // A non-option ends the options: -l is never read.
  EXPECT_EQ(RunOk({"-a", "buy milk", "extra", "-l"}).out,
            "Added task: buy milk with priority 3 and ID 3\n");
  EXPECT_EQ(RunOk({"--a=z", "--", "-l"}).out,
            "Added task: z with priority 3 and ID 4\n");
  // A Boolean option never takes the next argument.
  EXPECT_TRUE(RunOk({"-l", "false"}).out.starts_with("\nLow Priority:\n"));
  EXPECT_EQ(RunOk({"-l=false", "-s=0"}).out, kInvalid);
}

TEST_F(CliTest, AddingSettlesThePriority) {
  struct Case {
    std::vector<std::string> extra;
    int priority;
  };
  const std::vector<Case> cases = {
      {{}, 3},          {{"-p", "0"}, 3}, {{"-p", "-2"}, 3}, {{"-p", "7"}, 3},
      {{"-p", "9"}, 3}, {{"-p", "1"}, 1}, {{"-p", "2"}, 2},  {{"-p", "3"}, 3},
  };
  int id = 0;
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-a", "task " + std::to_string(++id)};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(RunOk(args).out, "Added task: task " + std::to_string(id) +
                                   " with priority " +
                                   std::to_string(c.priority) + " and ID " +
                                   std::to_string(id) + "\n");
  }
  std::vector<std::string> expected;
  for (size_t i = 0; i < cases.size(); ++i) {
    expected.push_back(TaskJson(static_cast<int>(i + 1),
                                "task " + std::to_string(i + 1), false,
                                cases[i].priority, kAnyTime));
  }
  EXPECT_EQ(TaskFileMasked(), TaskList(expected));
  EXPECT_EQ(ReadFile(CounterFile()), std::to_string(cases.size()));
}

TEST_F(CliTest, RemoveCompleteAndUpdateLines) {
  AddTasks(3);
  EXPECT_EQ(RunOk({"-r", "2"}).out, "Removed task with ID: 2\n");
  EXPECT_EQ(TaskFileMasked(),
            TaskList({Added(1, false, 3), Added(3, false, 3)}));
  EXPECT_EQ(RunOk({"-r", "42"}).out, "task with ID 42 not found\n");
  EXPECT_EQ(RunOk({"-c", "3"}).out, "Completed task with ID: 3\n");
  EXPECT_EQ(RunOk({"-c", "3"}).out, "Task ID 3 back on tracking\n");
  EXPECT_EQ(TaskFileMasked(),
            TaskList({Added(1, false, 3), Added(3, false, 3)}));
  EXPECT_EQ(RunOk({"-u", "1", "-p", "1"}).out,
            "Updated priority for task with ID: 1 to 1\n");
  EXPECT_EQ(RunOk({"-u", "1", "-p", "1"}).out,
            "Updated priority for task with ID: 1 to 1\n");
  EXPECT_EQ(RunOk({"-u", "99", "-p", "4"}).out, "Invalid priority value!\n");
  EXPECT_EQ(RunOk({"-u", "99", "-p", "2"}).out, "task with ID 99 not found\n");
  EXPECT_EQ(RunOk({"-c", "99"}).out, "task with ID 99 not found\n");
  // Numbers are not reused after removal.
  EXPECT_EQ(RunOk({"-a", "next"}).out,
            "Added task: next with priority 3 and ID 4\n");
}

TEST_F(CliTest, RemovingTheOnlyTaskLeavesAnEmptyListThatArchivingNulls) {
  AddTasks(1);
  EXPECT_EQ(RunOk({"-r", "1"}).out, "Removed task with ID: 1\n");
  EXPECT_EQ(ReadFile(TaskFile()), "[]");
  EXPECT_EQ(RunOk({"-r", "1"}).out, "task with ID 1 not found\n");
  EXPECT_EQ(ReadFile(TaskFile()), "null");
}

TEST_F(CliTest, CommandsReportAnUnreadableTaskFile) {
  AddTasks(1);
  WriteFile(CounterFile(), "5");
  WriteFile(TaskFile(), "");
  const std::string readErr =
      "Error reading tasks: unexpected end of JSON input\n";
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-a", "x"},
                                             {"-r", "1"},
                                             {"-c", "1"},
                                             {"-u", "1", "-p", "9"},
                                             {"-l"},
                                             {"-s"}}) {
    RunResult r = RunOk(args);
    // The archiving reports it first, then the command.
    EXPECT_EQ(r.out, readErr + readErr) << args[0];
  }
  EXPECT_EQ(ReadFile(TaskFile()), "");
  EXPECT_EQ(ReadFile(CounterFile()), "5") << "a number was issued";
}

TEST_F(CliTest, ABadCounterFileIssuesNoNumber) {
  RunOk({});
  WriteFile(CounterFile(), "3.5");
  RunResult r = RunOk({"-a", "x"});
  EXPECT_TRUE(r.out.starts_with("Error generating task ID: ")) << r.out;
  EXPECT_EQ(ReadFile(TaskFile()), "null");
  EXPECT_EQ(ReadFile(CounterFile()), "3.5");
}

TEST_F(CliTest, NoHomeDirectory) {
  RunResult r = Run({"-a", "x"}, {.unset = {"HOME"}});
  EXPECT_EQ(r.status, 0);
  const std::string err =
      "unable to find home directory: $HOME is not defined\n";
  EXPECT_EQ(r.out,
            "Error reading tasks: " + err + "Error reading tasks: " + err);
  RunResult empty = Run({"-s"}, {.env = {{"HOME", ""}}});
  EXPECT_EQ(empty.out,
            "Error reading tasks: " + err + "Error reading tasks: " + err);
}

TEST_F(CliTest, AFileInPlaceOfTheDataDirectory) {
  WriteFile(DataDir(), "");
  RunResult r = RunOk({"-l"});
  const std::string line =
      "Error reading tasks: mkdir " + DataDir() + ": not a directory\n";
  EXPECT_EQ(r.out, line + line);
}

TEST_F(CliTest, ArchivingMovesOldDoneTasksInOrder) {
  const std::string a = TaskJson(1, "A", true, 1, HoursAgo(25));
  const std::string b = TaskJson(2, "B", false, 2, HoursAgo(100));
  const std::string c = TaskJson(3, "C", true, 3, HoursAgo(23));
  const std::string d = TaskJson(4, "D", true, 1, HoursAgo(48));
  const std::string x = TaskJson(9, "X", true, 2, "2020-01-01T00:00:00Z");
  WriteFile(TaskFile(), TaskList({a, b, c, d}));
  WriteFile(ArchiveFile(), TaskList({x}));
  RunResult r = RunOk({"-s"});
  EXPECT_TRUE(r.out.starts_with("Archived 2 completed tasks\nTask Summary:\n"))
      << r.out;
  EXPECT_EQ(ReadFile(ArchiveFile()), TaskList({x, a, d}));
  EXPECT_EQ(ReadFile(TaskFile()), TaskList({b, c}));
  EXPECT_EQ(RunOk({"-v"}).out, "Archived Tasks:\nX - 2020-01-01\nA - " +
                                   HoursAgo(25).substr(0, 10) + "\nD - " +
                                   HoursAgo(48).substr(0, 10) + "\n");
}

TEST_F(CliTest, ArchivingCreatesTheArchiveAndRewritesTheTaskFile) {
  const std::string old = TaskJson(1, "old", true, 1, HoursAgo(30));
  // No created_at: the zero time, which is long past.
  const std::string zero = R"({"ID":2,"Name":"zero","DONE":true,"priority":3})";
  const std::string future =
      TaskJson(3, "future", true, 1, "2999-01-01T00:00:00Z");
  WriteFile(TaskFile(), "[ " + old + " , " + zero + "," + future + "]");
  mode_t previous = umask(022);
  RunResult r = RunOk({"-h"});
  umask(previous);
  EXPECT_EQ(r.out, "Archived 2 completed tasks\n");
  EXPECT_EQ(
      ReadFile(ArchiveFile()),
      TaskList({old, TaskJson(2, "zero", true, 3, "0001-01-01T00:00:00Z")}));
  EXPECT_EQ(ReadFile(TaskFile()), TaskList({future}));
  struct stat st;
  ASSERT_EQ(stat(ArchiveFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Nothing due: nothing printed, the archive untouched, the task file in
  // the writer's form.
  WriteFile(TaskFile(), "[\n  " + future + "\n]\n");
  EXPECT_EQ(RunOk({"-v"}).out.find("Archived 2"), std::string::npos);
  EXPECT_EQ(ReadFile(TaskFile()), TaskList({future}));
  // Already in that form, the file is not replaced.
  struct stat before, after;
  ASSERT_EQ(stat(TaskFile().c_str(), &before), 0);
  RunOk({"-s"});
  ASSERT_EQ(stat(TaskFile().c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino) << "an unchanged file was replaced";
  WriteFile(TaskFile(), "[]");
  EXPECT_EQ(RunOk({"-s"}).out, "No tasks available to summarize!\n");
  EXPECT_EQ(ReadFile(TaskFile()), "null");
}

TEST_F(CliTest, ArchiveLineComesBeforeTheUsageOnASharedStream) {
  WriteFile(TaskFile(), TaskList({TaskJson(1, "old", true, 1, HoursAgo(30))}));
  RunResult r = Run({"-x"}, {.combined = true});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.combined,
            "Archived 1 completed tasks\nflag provided but not defined: -x\n" +
                Usage(Program()));
  WriteFile(TaskFile(), TaskList({TaskJson(2, "old", true, 1, HoursAgo(30))}));
  RunResult v = Run({"-a", "x", "-c", "1"}, {.combined = true});
  EXPECT_EQ(v.combined,
            "Archived 1 completed tasks\nError: cannot add a task while "
            "removing, completing, or updating another task\n" +
                Usage(Program()));
}

// Archiving killed at each of its steps, then the next command: every task
// ends in exactly one of the two files, as often as uninterrupted archiving
// would leave it there (two identical due tasks are both moved), and
// "Archived N" is said once, by the run that finished the move. The next
// command is a view, an add or a toggle: the two that write would put back
// a moved task should they write from what the store read before it
// finished the move. The kills come from strace's fault injection, so the
// program carries no test hooks. It follows every thread, since the task
// file is flushed by a thread of its own while the archive is written;
// strace counts each thread's calls apart.
TEST_F(CliTest, ArchivingKilledAtAnyStepIsFinishedExactlyByTheNextCommand) {
  const std::string strace = "/usr/bin/strace";
  if (access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "strace is missing";
  const std::string a = TaskJson(1, "A", true, 1, HoursAgo(25));
  const std::string b = TaskJson(2, "B", false, 2, HoursAgo(1));
  const std::string bDone = TaskJson(2, "B", true, 2, HoursAgo(1));
  const std::string d = TaskJson(4, "D", true, 1, HoursAgo(48));
  const std::string x = TaskJson(9, "X", true, 2, "2020-01-01T00:00:00Z");
  // Each step of a replacement and of the move: flushing a temporary file
  // or the directory, renaming into place, removing the record of the move.
  const std::vector<std::string> steps = {
      "fsync,fdatasync", "rename,renameat,renameat2", "unlink,unlinkat"};
  // A task may be added by hand between the kill and the next run (the task
  // file is a file people edit), here with the number of a moved task: the
  // move is finished by what makes a task that task, never by its number.
  const std::string h = TaskJson(1, "by hand", false, 3, HoursAgo(2));
  struct Next {
    std::vector<std::string> args;
    std::string out;       // after "Archived 3 completed tasks"
    std::string added;     // what it adds to the remaining tasks
    bool counter = false;  // whether it makes the counter file
    bool toggles = false;  // whether it marks B done
  };
  const std::string archiveView = "Archived Tasks:\nX - 2020-01-01\nA - " +
                                  HoursAgo(25).substr(0, 10) + "\nD - " +
                                  HoursAgo(48).substr(0, 10) + "\nD - " +
                                  HoursAgo(48).substr(0, 10) + "\n";
  const Next nexts[] = {
      {{"-v"}, archiveView},
      {{"-a", "new"},
       "Added task: new with priority 3 and ID 1\n",
       TaskJson(1, "new", false, 3, kAnyTime),
       true},
      {{"-c", "2"}, "Completed task with ID: 2\n", "", false, true},
  };
  // Each round starts from a fresh store. The daemon the first rounds start
  // keeps its lock file, and so keeps running: a daemon started under
  // strace, which follows every process, would keep strace waiting.
  auto freshStore = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(DataDir())) {
      if (entry.path().filename() != "daemon.lock") {
        std::filesystem::remove_all(entry.path());
      }
    }
  };
  std::filesystem::create_directories(DataDir());
  int kills = 0;
  for (bool handAdded : {false, true})
    for (const Next& next : nexts)
      for (const std::string& step : steps) {
        for (int when = 1;; ++when) {
          SCOPED_TRACE(step + " #" + std::to_string(when) + ", then " +
                       next.args[0] +
                       (handAdded ? " after a task added by hand" : ""));
          freshStore();
          WriteFile(TaskFile(), TaskList({a, b, d, d}));
          WriteFile(ArchiveFile(), TaskList({x}));
          RunResult killed =
              Run({"-s"}, {.env = kNoLeakCheckUnderTrace,
                           .wrapper = {strace, "-f", "-qq", "-o", "/dev/null",
                                       "-e", "trace=" + step, "-e",
                                       "inject=" + step + ":signal=KILL:when=" +
                                           std::to_string(when)}});
          StopDaemons();
          if (killed.status != 128 + SIGKILL) {
            ASSERT_EQ(killed.status, 0) << killed.err;
            break;  // the run has fewer such steps
          }
          ++kills;
          if (handAdded) {
            const std::string left = ReadFile(TaskFile());
            ASSERT_TRUE(left.ends_with("]")) << left;
            WriteFile(TaskFile(),
                      left.substr(0, left.size() - 1) + "," + h + "]");
          }
          RunResult after = RunOk(next.args);
          const std::string said = killed.out + after.out;
          EXPECT_EQ(said, "Archived 3 completed tasks\n" + next.out);
          std::vector<std::string> remaining = {next.toggles ? bDone : b};
          if (handAdded) remaining.push_back(h);
          if (!next.added.empty()) remaining.push_back(next.added);
          EXPECT_EQ(TaskFileMasked(), MaskCreationTimes(TaskList(remaining)));
          EXPECT_EQ(ReadFile(ArchiveFile()), TaskList({x, a, d, d}));
          std::vector<std::string> names;
          for (const auto& entry :
               std::filesystem::directory_iterator(DataDir())) {
            names.push_back(entry.path().filename().string());
          }
          std::sort(names.begin(), names.end());
          std::vector<std::string> expected = {".lock", "archived.json",
                                               "daemon.lock", "tasks.json"};
          if (next.counter)
            expected.insert(expected.begin() + 3, "id_counter.json");
          EXPECT_EQ(names, expected);
        }
      }
  // The flushes of the record, the archive and their directory entries and
  // of the task file's directory entry (the task file's own flush, on its
  // thread, is that thread's first and so shares the first kill), three
  // renames, and the removal of the record; for each next command, twice.
  EXPECT_GE(kills, 54);

  // Killed once the archive holds the batch and the task file still does
  // too; before the next run another task becomes due. The unfinished move
  // is finished as it was recorded, and the new task is moved once.
  const std::string bOld = TaskJson(2, "B", false, 2, HoursAgo(30));
  const std::string bDue = TaskJson(2, "B", true, 2, HoursAgo(30));
  freshStore();
  RunOk({});  // the store's lock file in place
  WriteFile(TaskFile(), TaskList({a, bOld, d}));
  WriteFile(ArchiveFile(), TaskList({x}));
  RunResult killed =
      Run({"-s"},
          {.env = kNoLeakCheckUnderTrace,
           .wrapper = {strace, "-qq", "-o", "/dev/null", "-e",
                       "trace=rename,renameat,renameat2", "-e",
                       "inject=rename,renameat,renameat2:signal=KILL:when=3"}});
  ASSERT_EQ(killed.status, 128 + SIGKILL);
  ASSERT_EQ(ReadFile(ArchiveFile()), TaskList({x, a, d}));
  WriteFile(TaskFile(), TaskList({a, bDue, d}));
  RunResult next = RunOk({"-s"});
  EXPECT_TRUE(next.out.starts_with("Archived 3 completed tasks\n")) << next.out;
  EXPECT_EQ(ReadFile(ArchiveFile()), TaskList({x, a, d, bDue}));
  EXPECT_EQ(ReadFile(TaskFile()), "null");
}

// A file replaced by rename survives a crash only once its directory is
// flushed. When that flush fails, the change is made all the same (every
// reader sees it), and saying it failed would have people make it again:
// the command says what it did, and that a crash may still undo it. Each
// write flushes its temporary file and then the directory: an add's counter
// has the first two flushes, its task file the next two; archiving flushes
// its record, then the archive (the task file is flushed on a thread of its
// own, which strace counts apart).
TEST_F(CliTest, AFailedFlushOfTheDataDirectoryIsSaidAfterTheChange) {
  const std::string strace = "/usr/bin/strace";
  if (access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "strace is missing";
  const std::string warning =
      "Warning: the change is made, but it may not survive a crash: sync " +
      DataDir() + ": input/output error\n";
  const std::string old = TaskJson(1, "old", true, 1, HoursAgo(30));
  const std::string first = TaskJson(2, "first", false, 3, kAnyTime);
  struct Case {
    std::vector<std::string> args;
    int when;
    std::string out;
    std::vector<std::string> tasks;  // the task file after
  };
  const Case cases[] = {
      {{"-a", "second"},
       2,
       "Added task: second with priority 3 and ID 3\n" + warning,
       {first, TaskJson(3, "second", false, 3, kAnyTime)}},
      {{"-a", "second"},
       4,
       "Added task: second with priority 3 and ID 3\n" + warning,
       {first, TaskJson(3, "second", false, 3, kAnyTime)}},
      {{"-c", "2"},
       2,
       "Completed task with ID: 2\n" + warning,
       {TaskJson(2, "first", true, 3, kAnyTime)}},
      {{"-r", "2"}, 2, "Removed task with ID: 2\n" + warning, {}},
  };
  // Each round starts from a fresh store. The daemon keeps its lock file,
  // and so keeps running: a daemon started under strace, which follows
  // every process, would keep strace waiting.
  auto freshStore = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(DataDir())) {
      if (entry.path().filename() != "daemon.lock") {
        std::filesystem::remove_all(entry.path());
      }
    }
  };
  RunOk({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " #" + std::to_string(c.when));
    freshStore();
    WriteFile(CounterFile(), "1");
    RunOk({"-a", "first"});
    RunResult r = Run(c.args, {.env = kNoLeakCheckUnderTrace,
                               .wrapper = {strace, "-qq", "-o", "/dev/null",
                                           "-e", "trace=fsync", "-e",
                                           "inject=fsync:error=EIO:when=" +
                                               std::to_string(c.when)}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(TaskFileMasked(), c.tasks.empty() ? "[]" : TaskList(c.tasks));
  }
  // Archiving whose archive's directory entry may not last: the move is
  // made and said, and so is the warning.
  for (int when : {2, 4}) {
    SCOPED_TRACE("archiving #" + std::to_string(when));
    freshStore();
    WriteFile(TaskFile(), TaskList({old}));
    RunResult r =
        Run({"-s"},
            {.env = kNoLeakCheckUnderTrace,
             .wrapper = {
                 strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync",
                 "-e", "inject=fsync:error=EIO:when=" + std::to_string(when)}});
    EXPECT_EQ(r.out, "Archived 1 completed tasks\n" + warning +
                         "No tasks available to summarize!\n");
    EXPECT_EQ(ReadFile(ArchiveFile()), TaskList({old}));
    EXPECT_EQ(ReadFile(TaskFile()), "null");
    EXPECT_FALSE(Exists(DataDir() + "/archive.intent"));
  }
}

TEST_F(CliTest, AnUnreadableArchiveKeepsTheBatchInTheTaskFile) {
  const std::string tasks =
      TaskList({TaskJson(1, "old", true, 1, HoursAgo(30)),
                TaskJson(2, "new", false, 1, HoursAgo(1))});
  WriteFile(TaskFile(), tasks);
  WriteFile(ArchiveFile(), "[oops");
  RunResult r = RunOk({"-s"});
  EXPECT_TRUE(r.out.starts_with("Error archiving tasks: ")) << r.out;
  EXPECT_EQ(ReadFile(TaskFile()), tasks);
  EXPECT_EQ(ReadFile(ArchiveFile()), "[oops");
}

TEST_F(CliTest, AFailedTaskFileWriteAfterArchivingLosesAndRepeatsNothing) {
  // The remaining task's long name makes the task file too large for the
  // file size limit, while the archive stays below it: the archive write
  // succeeds and the task-file write fails, as a crash between them would
  // leave things.
  const std::string a = TaskJson(1, "A", true, 1, HoursAgo(25));
  const std::string b =
      TaskJson(2, std::string(4000, 'b'), false, 2, HoursAgo(1));
  const std::string d = TaskJson(4, "D", true, 1, HoursAgo(48));
  const std::string x = TaskJson(9, "X", true, 2, "2020-01-01T00:00:00Z");
  WriteFile(TaskFile(), TaskList({a, b, d}));
  WriteFile(ArchiveFile(), TaskList({x}));
  RunResult failed = Run({"-v"}, {.fileSizeLimit = 2000});
  EXPECT_EQ(failed.status, 0);
  // The move is not finished, so it is not said to be: the run that
  // finishes it says so.
  EXPECT_TRUE(MaskTempNames(failed.out)
                  .starts_with("Error saving tasks: write " + DataDir() +
                               "/.tasks.json.tmp-*: file too large\n"))
      << failed.out;
  EXPECT_EQ(ReadFile(TaskFile()), TaskList({a, b, d}));
  EXPECT_EQ(ReadFile(ArchiveFile()), TaskList({x, a, d}));

  RunResult next = RunOk({"-v"});
  EXPECT_TRUE(next.out.starts_with("Archived 2 completed tasks\n")) << next.out;
  EXPECT_EQ(ReadFile(ArchiveFile()), TaskList({x, a, d}));
  EXPECT_EQ(ReadFile(TaskFile()), TaskList({b}));
}

TEST_F(CliTest, AFailedSaveSpendsTheNumber) {
  AddTasks(1);
  RunResult r = Run({"-a", std::string(3000, 'n')}, {.fileSizeLimit = 1000});
  EXPECT_TRUE(
      MaskTempNames(r.out).starts_with("Error saving task: write " + DataDir() +
                                       "/.tasks.json.tmp-*: file too large"))
      << r.out;
  EXPECT_EQ(ReadFile(CounterFile()), "2");
  EXPECT_EQ(RunOk({"-a", "y"}).out, "Added task: y with priority 3 and ID 3\n");
}

TEST_F(CliTest, FailedWritesOfTheCommandsAreReported) {
  // The second task's long name makes every write of the task file exceed
  // the file size limit, as a full disk would; archiving has nothing to
  // change, so it does not write.
  RunOk({"-a", "short"});
  RunOk({"-a", std::string(3000, 'n')});
  const std::string before = ReadFile(TaskFile());
  struct Case {
    std::vector<std::string> args;
    std::string context;
  };
  const std::vector<Case> cases = {
      {{"-r", "1"}, "Error removing task:"},
      {{"-c", "1"}, "Error completing task:"},
      {{"-u", "1", "-p", "1"}, "Error updating task priority:"},
      {{"-a", "x"}, "Error saving task:"},
  };
  for (const Case& c : cases) {
    RunResult r = Run(c.args, {.fileSizeLimit = 1000});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(MaskTempNames(r.out), c.context + " write " + DataDir() +
                                        "/.tasks.json.tmp-*: file too large\n");
    EXPECT_EQ(ReadFile(TaskFile()), before) << c.context;
  }
}

TEST_F(CliTest, AFailedArchiveWriteKeepsTheBatchInTheTaskFile) {
  // The batch alone fits below the file size limit (so the record of the
  // move can be written), the archive with it does not.
  const std::string tasks =
      TaskList({TaskJson(1, std::string(600, 'a'), true, 1, HoursAgo(30)),
                TaskJson(2, "b", false, 1, HoursAgo(1))});
  const std::string archive = TaskList(
      {TaskJson(9, std::string(1500, 'x'), true, 2, "2020-01-01T00:00:00Z")});
  WriteFile(TaskFile(), tasks);
  WriteFile(ArchiveFile(), archive);
  RunResult r = Run({"-s"}, {.fileSizeLimit = 2000});
  EXPECT_TRUE(MaskTempNames(r.out).starts_with(
      "Error archiving tasks: write " + DataDir() +
      "/.archived.json.tmp-*: file too large\nTask Summary:\nTotal tasks: 2\n"))
      << r.out;
  EXPECT_EQ(ReadFile(TaskFile()), tasks);
  EXPECT_EQ(ReadFile(ArchiveFile()), archive);
  EXPECT_FALSE(Exists(DataDir() + "/archive.intent"));

  // The same when the move cannot even be recorded: nothing changes.
  RunResult unrecorded = Run({"-s"}, {.fileSizeLimit = 500});
  EXPECT_TRUE(MaskTempNames(unrecorded.out)
                  .starts_with("Error archiving tasks: write " + DataDir() +
                               "/.archive.intent.tmp-*: file too large\nTask "
                               "Summary:\nTotal tasks: 2\n"))
      << unrecorded.out;
  EXPECT_EQ(ReadFile(TaskFile()), tasks);
  EXPECT_EQ(ReadFile(ArchiveFile()), archive);
}

TEST_F(CliTest, DaemonModeRunsOnlyTheDaemonWhateverTheArguments) {
  RunResult result;
  std::thread daemon([&] {
    result = Run({"-a", "x", "-zz"}, {.env = {{"VESK_DAEMON", "1"}}});
  });
  // Ready once it has logged its start line: it does so after recording
  // itself in the PID file, once both of its threads listen for signals,
  // so that the signal below ends it cleanly.
  pid_t pid = 0;
  const bool ready = test::Eventually([&] {
    pid = std::atoi(ReadFile(PidFile()).c_str());
    return pid > 0 && test::StartLines(LogFile(), pid) > 0;
  });
  EXPECT_TRUE(ready) << "the daemon did not get ready: " << ReadFile(LogFile());
  if (ready) {
    kill(pid, SIGTERM);
  } else {
    StopDaemons();
  }
  daemon.join();
  if (!ready) return;
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  // The data directory holds the daemon's lock and nothing else.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(DataDir())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"daemon.lock"})
      << "the daemon archived or ran a command";
  EXPECT_FALSE(Exists(PidFile()));
}

TEST_F(CliTest, DaemonModeIgnoresArgumentsAndOtherValuesAreCommandMode) {
  for (const char* value : {"true", "11", ""}) {
    RunResult r = Run({"-s"}, {.env = {{"VESK_DAEMON", value}}});
    EXPECT_EQ(r.out, "No tasks available to summarize!\n") << value;
  }
}

TEST_F(CliTest, ConcurrentAddsLoseNothingAndNeverRepeatANumber) {
  auto results = RunConcurrently(50, [](int i) {
    return std::vector<std::string>{"-a", "task " + std::to_string(i)};
  });
  for (const RunResult& r : results) {
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("Added task: ")) << r.out;
  }
  std::vector<StoredTask> tasks = Tasks();
  ASSERT_EQ(tasks.size(), 50u);
  std::set<long long> ids;
  std::set<std::string> names;
  for (const StoredTask& t : tasks) {
    ids.insert(t.id);
    names.insert(t.name);
    EXPECT_FALSE(t.done) << t.id;
    EXPECT_EQ(t.priority, 3) << t.id;
  }
  EXPECT_EQ(ids.size(), 50u);
  EXPECT_EQ(names.size(), 50u);
  EXPECT_EQ(*ids.begin(), 1);
  EXPECT_EQ(*ids.rbegin(), 50);
  EXPECT_EQ(ReadFile(CounterFile()), "50");
}

TEST_F(CliTest, ConcurrentMixedCommandsEndAsSomeSerialOrderWould) {
  AddTasks(20);
  // Disjoint work on tasks 1 to 15 plus ten adds: every serial order of
  // these commands ends in the same state, up to the order of the new
  // tasks and which of them got which number.
  std::atomic<bool> stop{false};
  std::atomic<int> badReads{0};
  std::thread reader([&] {
    while (!stop) {
      std::string bytes = ReadFile(TaskFile());
      if (!ParseTaskList(bytes).has_value()) ++badReads;
    }
  });
  auto results = RunConcurrently(25, [](int i) -> std::vector<std::string> {
    if (i < 5) return {"-c", std::to_string(i + 1)};
    if (i < 10) return {"-r", std::to_string(i + 1)};
    if (i < 15) return {"-u", std::to_string(i + 1), "-p", "1"};
    return {"-a", "new " + std::to_string(i)};
  });
  stop = true;
  reader.join();
  EXPECT_EQ(badReads, 0)
      << "a reader saw a file not wholly in the writer's form";
  for (const RunResult& r : results) EXPECT_EQ(r.status, 0);

  std::vector<StoredTask> tasks = Tasks();
  ASSERT_EQ(tasks.size(), 25u);
  std::set<long long> newIds;
  for (const StoredTask& t : tasks) {
    if (t.id <= 5) {
      EXPECT_TRUE(t.done) << t.id;
    } else if (t.id <= 10) {
      ADD_FAILURE() << "task " << t.id << " was not removed";
    } else if (t.id <= 15) {
      EXPECT_EQ(t.priority, 1) << t.id;
    } else if (t.id <= 20) {
      EXPECT_EQ(t.priority, 3);
      EXPECT_FALSE(t.done);
    } else {
      newIds.insert(t.id);
    }
  }
  EXPECT_EQ(newIds.size(), 10u);
  EXPECT_EQ(ReadFile(CounterFile()), "30");
}

}  // namespace
}  // namespace vesk::e2e
