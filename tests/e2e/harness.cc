/*
 * Launch builds each run from BaseEnv, applies RunOptions overrides and removals, puts argv behind
 * any wrapper and starts the program in the scratch directory. Run gives each launch a unique
 * name, waits for it, then collects its captured output. UnusedUid and WithoutSequences are
 * helpers for the tests.
 */
#include "harness.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

namespace vesk::e2e {

namespace fs = std::filesystem;

std::string VeskBinary() { return VESK_TEST_BINARY; }

int UnusedUid() {
  // The start depends on the pid so that test processes running at once tend to probe different
  // ranges; pid 12345 gives 61000 + 345*7 = 63415.
  static int next = 61000 + static_cast<int>(getpid() % 1000) * 7;
  for (;; ++next) {
    struct stat st;
    if (getpwuid(static_cast<uid_t>(next)) == nullptr &&
        lstat(("/tmp/vesk-" + std::to_string(next)).c_str(), &st) != 0) {
      // The post-increment moves past this uid, so a later call never returns it again, even
      // before its /tmp directory exists.
      return next++;
    }
  }
}

VeskTest::VeskTest() : ProcessTest("e2e") {
  scratch_ = Root() + "/work";
  fs::create_directories(scratch_);
  // No daemon of a test may reach a real osascript.
  standIns_ = RecordingStandIns({"osascript"});
}

std::map<std::string, std::string> VeskTest::BaseEnv() const {
  return {
      {"HOME", Home()},
      {"TMPDIR", Tmpdir()},
      {"PATH", standIns_ + ":/usr/local/bin:/usr/bin:/bin"},
      {"TZ", "UTC"},
      {"VESK_RECORD_FILE", RecordFile()},
  };
}

pid_t VeskTest::Launch(const std::vector<std::string>& args,
                       const std::string& name, const RunOptions& options) {
  std::map<std::string, std::string> envMap = BaseEnv();
  // Removals run after the overrides, so a name in both `unset` and `env` is left out.
  for (const auto& [variable, value] : options.env) envMap[variable] = value;
  for (const auto& variable : options.unset) envMap.erase(variable);
  test::Env env;
  for (const auto& [variable, value] : envMap)
    env.push_back(variable + "=" + value);

  const std::string binary =
      options.binary.empty() ? VeskBinary() : options.binary;
  std::vector<std::string> argv = options.wrapper;
  // argv[0] can differ from the program actually executed, which is the wrapper's first word when
  // there is a wrapper.
  argv.push_back(options.argv0.empty() ? binary : options.argv0);
  argv.insert(argv.end(), args.begin(), args.end());

  test::StartOptions start = {
      .outFd = options.stdoutFd,
      .inFd = options.stdinFd,
      .cwd = options.cwd.empty() ? scratch_ : options.cwd,
      .program = options.wrapper.empty() ? binary : options.wrapper[0],
      .fileSizeLimit = options.fileSizeLimit,
      .uid = options.uid,
      .gid = options.gid,
  };
  if (options.combined) start.out = start.err = OutputPath(name);
  if (options.input) {
    start.in = scratch_ + "/" + name + ".input";
    test::WriteFile(start.in, *options.input);
  }
  return Start(argv, env, name, start);
}

RunResult VeskTest::Run(const std::vector<std::string>& args,
                        const RunOptions& options) {
  // Runs may come from several threads at once.
  static std::atomic<int> runCount{0};
  // The atomic counter keeps names distinct across threads, so their output files cannot collide.
  const std::string name = "run-" + std::to_string(++runCount);
  RunResult result;
  result.status = WaitFor(Launch(args, name, options));
  if (options.combined) {
    result.combined = Output(name);
  } else {
    result.out = Output(name);
    result.err = Errors(name);
  }
  return result;
}

std::string WithoutSequences(std::string_view text) {
  std::string plain;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text.substr(at, 2) == "\033[") {
      // Skips to the first 'm' after ESC[, so "\033[1mhi" yields "hi". A sequence with no 'm'
      // after it is copied as plain text.
      const size_t end = text.find('m', at);
      if (end != std::string_view::npos) {
        at = end;
        continue;
      }
    }
    plain += text[at];
  }
  return plain;
}

}  // namespace vesk::e2e
