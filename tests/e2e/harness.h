// Runs the built program as a user would: in a fresh temporary HOME and
// TMPDIR, capturing its output and exit status, and stopping every daemon
// that the run started (see tests/support/fixture.h).
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/fixture.h"
#include "support/process.h"
#include "support/store.h"

namespace vesk::e2e {

using test::Exists;
using test::kAnyTime;
using test::MaskCreationTimes;
using test::MaskTempNames;
using test::ParseTaskList;
using test::ReadFile;
using test::StoredTask;
using test::TaskJson;
using test::TaskList;
using test::WaitFor;
using test::WriteFile;

// The environment for a run under a tracer such as strace: a sanitizer
// build's leak check cannot work under one and then fails the run, which has
// nothing to do with what such runs test.
inline const std::map<std::string, std::string> kNoLeakCheckUnderTrace = {
    {"ASAN_OPTIONS", "detect_leaks=0"}};

struct RunResult {
  int status = -1;       // exit status, or 128 + signal number
  std::string out;       // standard output
  std::string err;       // standard error
  std::string combined;  // both, when run with `combined`, in write order
};

struct RunOptions {
  // Extra environment entries; an empty value is set as empty. Entries named
  // in `unset` are left out altogether.
  std::map<std::string, std::string> env;
  std::vector<std::string> unset;
  // Send standard output and standard error to one file, to check the order
  // of their bytes.
  bool combined = false;
  // The program path as invoked (argv[0]); the built program by default.
  std::string argv0;
  // The program to run; the built vesk by default.
  std::string binary;
  // A file size limit in bytes (0 for none), to make writes fail part-way
  // as on a full disk. SIGXFSZ is ignored so that write() fails instead.
  long fileSizeLimit = 0;
  // The working directory; the fixture's scratch directory by default.
  std::string cwd;
  // A descriptor to give the program as its standard output instead of a
  // capture file (the end of a pipe, say); `out` then stays empty.
  int stdoutFd = -1;
  // What the program reads on its standard input: this text, or this
  // descriptor (a terminal, say); the null device by default.
  std::optional<std::string> input;
  int stdinFd = -1;
  // Run as this user (and group) instead of as ourselves; -1 for neither.
  // Needs root.
  int uid = -1;
  int gid = -1;
  // A program and arguments to run the program under, such as strace.
  std::vector<std::string> wrapper;
};

// A process fixture for the built program: it puts the recording stand-in
// first on PATH as osascript, so that no daemon of a test reaches a real
// one, and runs the program with this fixture's HOME and TMPDIR.
class VeskTest : public test::ProcessTest {
 protected:
  VeskTest();

  // Runs the program with `args` and waits for it.
  RunResult Run(const std::vector<std::string>& args,
                const RunOptions& options = {});
  // Starts it as Run does, without waiting; its output goes to Output(name)
  // and Errors(name) (both to Output(name) when `combined`).
  pid_t Launch(const std::vector<std::string>& args, const std::string& name,
               const RunOptions& options = {});

  const std::string& Scratch() const { return scratch_; }
  std::string DataDir() const { return Home() + "/.vesk"; }
  std::string TaskFile() const { return DataDir() + "/tasks.json"; }
  std::string ArchiveFile() const { return DataDir() + "/archived.json"; }
  std::string CounterFile() const { return DataDir() + "/id_counter.json"; }
  // The environment the program runs with, before RunOptions are applied.
  std::map<std::string, std::string> BaseEnv() const;

 private:
  std::string scratch_;
  std::string standIns_;
};

// The path of the built program.
std::string VeskBinary();

// A uid (and gid of the same number) that no account has, free for a test to
// run as; other users are never added to the machine. Each call gives
// another one, none with a runtime directory under /tmp yet.
int UnusedUid();

// `text` without its select-graphic-rendition sequences (ESC [ ... m): the
// text a terminal shows, less its colours and attributes.
std::string WithoutSequences(std::string_view text);

}  // namespace vesk::e2e
