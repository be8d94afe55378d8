#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "process.h"
#include "signals.h"

namespace vesk::platform {
namespace {

TEST(ProcessTest, RunAndWaitReportsHowTheProgramEnded) {
  struct Case {
    std::vector<std::string> argv;
    const char* error;  // null for success
  };
  const Case cases[] = {
      {{"true"}, nullptr},
      {{"false"}, "exit status 1"},
      {{"vesk-no-such-program"},
       "exec: \"vesk-no-such-program\": executable file not found in $PATH"},
      {{"/nonexistent/prog"},
       "exec: \"/nonexistent/prog\": no such file or directory"},
      {{"true", std::string("a\0b", 3)}, "exec: \"true\": invalid argument"},
      // What the program says last on its standard error is its reason.
      {{"sh", "-c", "echo noise >&2; printf 'no bus\\n\\n' >&2; exit 3"},
       "exit status 3: no bus"},
      {{"sh", "-c", "echo said but fine >&2"}, nullptr},
      {{"sh", "-c", "echo dying >&2; kill -9 $$"}, "signal: killed: dying"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[0]);
    Result<int> run = RunAndWait(c.argv[0], c.argv);
    if (c.error == nullptr) {
      EXPECT_TRUE(run.has_value()) << run.error().Message();
    } else {
      ASSERT_FALSE(run.has_value());
      EXPECT_EQ(run.error().Message(), c.error);
    }
  }
}

TEST(ProcessTest, RunAndWaitEndsWithTheProgramNotWithItsErrorPipe) {
  // Something the program leaves behind keeps its standard error open for
  // a while; the wait must not last as long.
  auto start = std::chrono::steady_clock::now();
  Result<int> run =
      RunAndWait("sh", {"sh", "-c", "sleep 3 & echo gone >&2; exit 4"});
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().Message(), "exit status 4: gone");
  EXPECT_LT(elapsed, std::chrono::seconds(2));
}

TEST(ProcessTest, RunAndWaitWithAnEnvironment) {
  struct Case {
    std::vector<std::string> env;
    const char* error;  // null for success
  };
  // The program is still found through this process's PATH when the
  // environment it gets has none.
  const Case cases[] = {
      {{"X=yes"}, nullptr},
      {{"X=no"}, "exit status 1"},
      {{}, "exit status 1"},
      {{std::string("X=y\0es", 6)}, "exec: \"sh\": invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error == nullptr ? "success" : c.error);
    Result<int> run =
        RunAndWait("sh", {"sh", "-c", "test \"$X\" = yes"}, c.env);
    if (c.error == nullptr) {
      EXPECT_TRUE(run.has_value()) << run.error().Message();
    } else {
      ASSERT_FALSE(run.has_value());
      EXPECT_EQ(run.error().Message(), c.error);
    }
  }
}

// Sets PATH for one test and puts the old value back.
class PathTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = getenv("PATH")) saved_ = old;
    char dir[] = "/tmp/vesk-path-test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root_ = dir;
  }
  void TearDown() override {
    if (saved_) {
      setenv("PATH", saved_->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
    std::filesystem::remove_all(root_);
  }
  // A file `name` in the directory `dir` (made if needed) with `mode`.
  std::string Make(const std::string& dir, const std::string& name,
                   mode_t mode) {
    std::filesystem::create_directories(root_ + "/" + dir);
    std::string path = root_ + "/" + dir + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n";
    chmod(path.c_str(), mode);
    return path;
  }
  std::optional<std::string> saved_;
  std::string root_;
};

TEST_F(PathTest, FindInPathTakesTheFirstExecutableFile) {
  Make("plain", "prog", 0644);
  std::filesystem::create_directories(root_ + "/dir/prog");
  std::string first = Make("first", "prog", 0755);
  Make("second", "prog", 0755);
  struct Case {
    const char* what;
    std::string path;
    std::string name;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"skips a file it may not run and a directory",
       root_ + "/plain:" + root_ + "/dir:" + root_ + "/missing:" + root_ +
           "/first:" + root_ + "/second",
       "prog", first},
      {"nothing there", root_ + "/plain:" + root_ + "/dir", "prog",
       std::nullopt},
      {"a name with a slash", root_, "first/prog", std::nullopt},
      {"an empty name", root_ + "/first", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setenv("PATH", c.path.c_str(), 1);
    EXPECT_EQ(FindInPath(c.name), c.found);
  }
}

TEST_F(PathTest, FindInPathWithoutPathUsesTheSystemList) {
  unsetenv("PATH");
  std::optional<std::string> found = FindInPath("sh");
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(*found == "/bin/sh" || *found == "/usr/bin/sh") << *found;
}

TEST(ProcessTest, RunAndCaptureKeepsBothStreamsApartAndGivesTheStatus) {
  // More than a pipe holds on standard error, then on standard output, then
  // a little more on standard error: a runner that read either stream to its
  // end before the other would wait for ever.
  const std::string script =
      "head -c 300000 /dev/zero | tr '\\0' e >&2; "
      "head -c 300000 /dev/zero | tr '\\0' o; "
      "printf \"$ONE\"; printf ! >&2; exit 3";
  Result<CapturedRun> run = RunAndCapture("sh", {"sh", "-c", script},
                                          {"ONE=end", "PATH=/usr/bin:/bin"});
  ASSERT_TRUE(run.has_value()) << run.error().Message();
  EXPECT_EQ(run->status, 3);
  EXPECT_EQ(run->out, std::string(300000, 'o') + "end");
  EXPECT_EQ(run->err, std::string(300000, 'e') + "!");
}

TEST(ProcessTest, RunAndCaptureErrors) {
  struct Case {
    std::vector<std::string> argv;
    const char* error;
  };
  const Case cases[] = {
      {{"vesk-no-such-program"},
       "exec: \"vesk-no-such-program\": executable file not found in $PATH"},
      {{"sh", "-c", "kill -9 $$"}, "signal: killed"},
      {{"true", std::string("a\0b", 3)}, "exec: \"true\": invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.back());
    Result<CapturedRun> run =
        RunAndCapture(c.argv[0], c.argv, {"PATH=/usr/bin:/bin"});
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().Message(), c.error);
  }
}

TEST(ProcessTest, RunAndCaptureGivesInputAndEndsWithTheProgram) {
  // A program that started something holding its pipes is done when it
  // ends; the input arrives whole even when more than a pipe holds.
  const std::string input(200000, 'i');
  const auto start = std::chrono::steady_clock::now();
  Result<CapturedRun> run =
      RunAndCapture("sh", {"sh", "-c", "wc -c; sleep 30 & echo $!"},
                    {"PATH=/usr/bin:/bin"}, {.input = input});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_TRUE(run.has_value()) << run.error().Message();
  EXPECT_EQ(run->status, 0);
  EXPECT_EQ(run->end, RunEnd::kExited);
  const size_t line = run->out.find('\n');
  ASSERT_NE(line, std::string::npos) << run->out;
  EXPECT_EQ(std::stoul(run->out.substr(0, line)), input.size());
  kill(std::stoi(run->out.substr(line + 1)), SIGKILL);
}

// A program in a session of its own that says nothing for too long, runs
// past its time limit, or whose run is asked to stop, is ended with
// everything it started; one that keeps talking runs to its end.
TEST(ProcessTest, RunAndCaptureEndsAQuietOrStoppedSession) {
  const std::string dir = ::testing::TempDir() + "/quiet-session";
  std::filesystem::create_directories(dir);
  const std::string alive = dir + "/alive";
  // Touches a file twice a tenth of a second for as long as it lives.
  const std::string toucher =
      "(while :; do touch " + alive + "; sleep 0.05; done) & ";
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  struct Case {
    const char* what;
    std::string script;
    CaptureOptions options;
    RunEnd end;
  };
  const Case cases[] = {
      {"quiet",
       toucher + "echo started; exec sleep 30",
       {.ownSession = true, .quietLimitMs = 300},
       RunEnd::kTooQuiet},
      {"stopped",
       toucher + "exec sleep 30",
       {.ownSession = true, .stopFd = stop[0]},
       RunEnd::kStopped},
      {"talking",
       "for i in 1 2 3 4 5 6; do echo . >&2; sleep 0.1; done",
       {.ownSession = true, .quietLimitMs = 300},
       RunEnd::kExited},
      {"too long",
       toucher + "while :; do echo . >&2; sleep 0.05; done",
       {.ownSession = true, .quietLimitMs = 300, .timeLimitMs = 300},
       RunEnd::kTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(alive);
    if (c.end == RunEnd::kStopped) {
      ASSERT_EQ(write(stop[1], "x", 1), 1);
    }
    const auto start = std::chrono::steady_clock::now();
    Result<CapturedRun> run = RunAndCapture("sh", {"sh", "-c", c.script},
                                            {"PATH=/usr/bin:/bin"}, c.options);
    ASSERT_TRUE(run.has_value()) << run.error().Message();
    EXPECT_EQ(run->end, c.end);
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(10));
    if (c.end == RunEnd::kExited) {
      EXPECT_EQ(run->status, 0);
      EXPECT_EQ(run->err, ".\n.\n.\n.\n.\n.\n");
      continue;
    }
    // Nothing the program started lives on: the file stays gone.
    std::filesystem::remove(alive);
    poll(nullptr, 0, 300);
    EXPECT_FALSE(std::filesystem::exists(alive));
  }
  close(stop[0]);
  close(stop[1]);
}

// The child is left running or has ended; either way it is ended and
// reaped, and whether it was still running is given.
bool EndAndReap(int64_t pid) {
  const bool running = waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG) == 0;
  if (running) {
    kill(static_cast<pid_t>(pid), SIGKILL);
    waitpid(static_cast<pid_t>(pid), nullptr, 0);
  }
  return running;
}

TEST(ProcessTest, SpawnBackgroundListeningHearsTheChildUntilItLetsGo) {
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    int patienceMs;
    std::string report;
    bool running;  // whether the child is still running afterwards
  };
  const Case cases[] = {
      {"lets go of the pipe and runs on",
       {"sh", "-c", "exec 2>/dev/null; exec sleep 30"},
       60000,
       "",
       true},
      {"says why and ends",
       {"sh", "-c", "echo first >&2; echo 'no bus' >&2; exit 1"},
       60000,
       "no bus",
       false},
      {"keeps the pipe past the patience",
       {"sh", "-c", "exec sleep 30"},
       50,
       "",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    Result<BackgroundStart> child = SpawnBackgroundListening(
        "/bin/sh", c.argv, {"PATH=/usr/bin:/bin"}, c.patienceMs);
    ASSERT_TRUE(child.has_value()) << child.error().Message();
    // Nobody waits for the patience when the child lets go first.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(30));
    EXPECT_EQ(child->report, c.report);
    if (!c.running) {
      int status = 0;
      ASSERT_EQ(waitpid(static_cast<pid_t>(child->pid), &status, 0),
                child->pid);
    } else {
      EXPECT_TRUE(EndAndReap(child->pid));
    }
  }

  Result<BackgroundStart> missing =
      SpawnBackgroundListening("/nonexistent/prog", {"x"}, {}, 1000);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(),
            "fork/exec /nonexistent/prog: no such file or directory");
}

}  // namespace
}  // namespace vesk::platform
