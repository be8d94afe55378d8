/*
 * ProcessTest gives each test a root directory with home and tmp inside it. Each child process is
 * started under a name, with its standard output and standard error in root/NAME.out and
 * root/NAME.err. The fixture keeps every child's pid under a mutex. TearDown stops the daemons
 * first, then ends any child still running, newest first. The destructor stops the daemons once
 * more before the root directory, a member, is removed.
 */
#include "fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "files.h"
#include "recorder.h"

namespace vesk::test {

namespace fs = std::filesystem;

ProcessTest::ProcessTest(const std::string& kind)
    : root_(kind),
      home_(root_.Path() + "/home"),
      tmpdir_(root_.Path() + "/tmp") {
  BecomeSubreaper();
  fs::create_directories(home_);
  fs::create_directories(tmpdir_);
}

// The directory goes once the daemons are stopped.
ProcessTest::~ProcessTest() { vesk::test::StopDaemons(tmpdir_, home_); }

void ProcessTest::TearDown() {
  StopDaemons();
  // Children still running (a failed test's, or servers a test started)
  // are ended, last started first: asked to, then made to.
  std::lock_guard<std::mutex> lock(childrenMutex_);
  for (auto child = children_.rbegin(); child != children_.rend(); ++child) {
    // WNOHANG returns 0 only while the child still runs; a reaped or already collected child gives
    // nonzero and is skipped.
    if (waitpid(*child, nullptr, WNOHANG) != 0) continue;
    kill(*child, SIGTERM);
    const pid_t pid = *child;
    // The child gets 3 seconds to exit after SIGTERM; then it is sent SIGKILL and waited for
    // without a time limit.
    if (!Eventually([&] { return waitpid(pid, nullptr, WNOHANG) != 0; },
                    std::chrono::seconds(3))) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  children_.clear();
  ReapExitedChildren();
}

pid_t ProcessTest::Start(const std::vector<std::string>& argv, const Env& env,
                         const std::string& name, StartOptions options) {
  // Standard output goes to the name's file unless a file descriptor was given for it; standard
  // error always defaults to its file. For example, name "standin" gives root/standin.out and
  // root/standin.err.
  if (options.out.empty() && options.outFd < 0) options.out = OutputPath(name);
  if (options.err.empty()) options.err = ErrorsPath(name);
  if (!options.append) {
    // Gone before the child starts, so that nothing of an earlier child
    // with the same name is read as this one's.
    unlink(options.out.c_str());
    unlink(options.err.c_str());
  }
  const pid_t child = vesk::test::Start(argv, env, options);
  // In this file children_ is only touched while holding childrenMutex_, both here and in
  // TearDown.
  std::lock_guard<std::mutex> lock(childrenMutex_);
  children_.push_back(child);
  return child;
}

std::string ProcessTest::OutputPath(const std::string& name) const {
  return root_.Path() + "/" + name + ".out";
}

std::string ProcessTest::ErrorsPath(const std::string& name) const {
  return root_.Path() + "/" + name + ".err";
}

std::string ProcessTest::Output(const std::string& name) const {
  return ReadFile(OutputPath(name));
}

std::string ProcessTest::Errors(const std::string& name) const {
  return ReadFile(ErrorsPath(name));
}

std::string ProcessTest::RecordingStandIns(
    const std::vector<std::string>& names) {
  const std::string dir = root_.Path() + "/fake";
  fs::create_directories(dir);
  for (const std::string& name : names) {
    // Each name becomes a symlink in root/fake to the recorder program; create_symlink throws if
    // the name is already there, so each name can be given only once per test.
    fs::create_symlink(RecorderProgram(), dir + "/" + name);
  }
  return dir;
}

std::vector<pid_t> ProcessTest::Daemons() const {
  return FindDaemons(tmpdir_, home_);
}

void ProcessTest::WaitUntilReady(pid_t pid, int times) {
  ASSERT_TRUE(vesk::test::WaitUntilReady(LogFile(), pid, times))
      << "daemon " << pid << " did not get ready: " << ReadFile(LogFile());
  // The pid file must hold exactly the decimal pid, with no newline.
  EXPECT_EQ(ReadFile(PidFile()), std::to_string(pid));
}

void ProcessTest::StopDaemons() {
  vesk::test::StopDaemons(tmpdir_, home_);
  EXPECT_TRUE(Daemons().empty()) << "a daemon survived being stopped";
}

}  // namespace vesk::test
