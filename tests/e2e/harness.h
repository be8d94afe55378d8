// Runs the built program as a user would: in a fresh temporary HOME and
// TMPDIR, capturing its output and exit status, and stopping every daemon
// that the run started.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vesk::e2e {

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
  // Run as this user (and group) instead of as ourselves; -1 for neither.
  // Needs root.
  int uid = -1;
  int gid = -1;
  // A program and arguments to run the program under, such as strace.
  std::vector<std::string> wrapper;
};

// A fixture with its own HOME, TMPDIR and scratch directory. On tear-down it
// stops and reaps every daemon whose environment holds VESK_DAEMON=1 and this
// fixture's TMPDIR (or, for runs without a TMPDIR, this fixture's HOME), and fails the test if one had to be stopped after the
// test said there should be none.
class VeskTest : public ::testing::Test {
 protected:
  VeskTest();
  ~VeskTest() override;
  void TearDown() override;

  RunResult Run(const std::vector<std::string>& args,
                const RunOptions& options = {});

  const std::string& home() const { return home_; }
  const std::string& tmpdir() const { return tmpdir_; }
  const std::string& scratch() const { return scratch_; }
  std::string dataDir() const { return home_ + "/.vesk"; }
  std::string taskFile() const { return dataDir() + "/tasks.json"; }
  std::string archiveFile() const { return dataDir() + "/archived.json"; }
  std::string counterFile() const { return dataDir() + "/id_counter.json"; }
  // What the recording osascript was called with, one record per call.
  std::string osascriptRecord() const { return root_ + "/osascript.record"; }

  // The process numbers of the live daemons this fixture's runs started.
  std::vector<pid_t> Daemons() const;
  // Stops (SIGKILL) and reaps them all.
  void StopDaemons();

  // The environment the program runs with, before RunOptions are applied.
  std::map<std::string, std::string> BaseEnv() const;

  static std::string ReadFile(const std::string& path);
  static void WriteFile(const std::string& path, const std::string& bytes);
  static bool Exists(const std::string& path);

 private:
  std::string root_;
  std::string home_;
  std::string tmpdir_;
  std::string scratch_;
};

// One task as a JSON object, for writing task files by hand; `name` is put
// in as it is, so it must need no escapes.
std::string TaskJson(int id, const std::string& name, bool done, int priority,
                     const std::string& createdAt);

// `text` with the varying part of temporary file names (".tmp-PID-N", as
// the store's writes name them) replaced by ".tmp-*", so that an error that
// names such a file can be compared whole.
std::string MaskTempNames(std::string text);

// Waits for a child and gives its exit status, or 128 + the signal number.
int WaitFor(pid_t child);

// The path of the built program.
std::string VeskBinary();

// The recording stand-in that the fixture puts first on PATH as osascript:
// each call appends its arguments to the file named by VESK_RECORD_FILE.
std::string RecorderBinary();

}  // namespace vesk::e2e
