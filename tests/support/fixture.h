// The fixture of the tests that run programs as processes: a fresh
// directory with a HOME and a TMPDIR of the test's own, children whose
// output goes to files named after them, and on tear-down every daemon the
// test caused stopped and reaped and every child still running ended.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "process.h"

namespace vesk::test {

class ProcessTest : public ::testing::Test {
 protected:
  // `kind` names the test program in the directory's name.
  explicit ProcessTest(const std::string& kind);
  ~ProcessTest() override;
  void TearDown() override;

  // Starts `argv` with exactly `env`; its standard output and error go to
  // the files Output(name) and Errors(name) read, unless `options` say
  // otherwise.
  pid_t Start(const std::vector<std::string>& argv, const Env& env,
              const std::string& name, StartOptions options = {});
  std::string OutputPath(const std::string& name) const;
  std::string ErrorsPath(const std::string& name) const;
  std::string Output(const std::string& name) const;
  std::string Errors(const std::string& name) const;

  // Recording stand-ins (see recorder.h), one under each of `names`, in a
  // directory made for them; gives the directory, to put first on PATH.
  // They record into RecordFile() when VESK_RECORD_FILE names it.
  std::string RecordingStandIns(const std::vector<std::string>& names);
  std::string RecordFile() const { return root_.Path() + "/record"; }

  // The live daemons of this test: marked VESK_DAEMON=1, with this test's
  // TMPDIR or a HOME at or below this test's.
  std::vector<pid_t> Daemons() const;
  // Stops and reaps them; the test fails when one is left.
  void StopDaemons();
  // Waits until the daemon `pid` has logged its start line `times` times
  // (see WaitUntilReady in process.h) and checks that the PID file names
  // it; the test fails when it does not get so far.
  void WaitUntilReady(pid_t pid, int times = 1);

  // The test's own directory and the HOME and TMPDIR in it.
  const std::string& Root() const { return root_.Path(); }
  const std::string& Home() const { return home_; }
  const std::string& Tmpdir() const { return tmpdir_; }
  // The daemon's files in this test's TMPDIR, and its lock in the data
  // directory.
  std::string PidFile() const { return tmpdir_ + "/vesk.pid"; }
  std::string LogFile() const { return tmpdir_ + "/vesk.log"; }
  std::string LockFile() const { return home_ + "/.vesk/daemon.lock"; }

 private:
  TempDir root_;
  std::string home_;
  std::string tmpdir_;
  std::mutex childrenMutex_;
  std::vector<pid_t> children_;
};

}  // namespace vesk::test
