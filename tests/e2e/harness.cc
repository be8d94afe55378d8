#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <fstream>
#include <sstream>
#include <thread>

namespace vesk::e2e {

namespace fs = std::filesystem;

std::string VeskBinary() { return VESK_TEST_BINARY; }
std::string RecorderBinary() { return VESK_RECORDER; }

namespace {

// Daemons outlive the command process that starts them. Once that process
// has gone they are re-parented to the nearest subreaper; making the test
// process one lets it reap them, so that a stopped daemon is really gone
// rather than a zombie that kill(pid, 0) still finds.
void BecomeSubreaper() {
#ifdef __linux__
  static bool done = [] {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    return true;
  }();
  (void)done;
#endif
}

void ReapExitedChildren() {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

#ifdef __linux__
bool IsZombie(pid_t pid);

// The environment of a process, or nothing when it cannot be read. A
// process just started by posix_spawn() reads as having none for a moment:
// its starter goes on once the new program's memory is in place, before the
// kernel records where its environment lies. So an empty one is read again
// for a little while as long as the process lives. Kernel threads, which
// never have one, have no executable either and are read once.
std::vector<std::string> EnvironmentOf(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string path = proc + "/environ";
  std::error_code noExecutable;
  (void)fs::read_symlink(proc + "/exe", noExecutable);
  const int attempts = noExecutable ? 1 : 100;
  std::vector<std::string> entries;
  for (int attempt = 0; attempt < attempts && entries.empty(); ++attempt) {
    if (attempt > 0) {
      if (kill(pid, 0) != 0 || IsZombie(pid)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) break;
    std::string entry;
    while (std::getline(in, entry, '\0')) entries.push_back(entry);
  }
  return entries;
}

bool IsZombie(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  size_t paren = line.rfind(')');
  return paren == std::string::npos || paren + 2 >= line.size() ||
         line[paren + 2] == 'Z';
}
#endif

}  // namespace

VeskTest::VeskTest() {
  BecomeSubreaper();
  std::string pattern =
      (fs::temp_directory_path() / "vesk-e2e-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  root_ = fs::canonical(pattern).string();
  home_ = root_ + "/home";
  tmpdir_ = root_ + "/tmp";
  scratch_ = root_ + "/work";
  fs::create_directories(home_);
  fs::create_directories(tmpdir_);
  fs::create_directories(scratch_);
  // No daemon of a test may reach a real osascript.
  fs::create_directories(root_ + "/bin");
  fs::create_symlink(RecorderBinary(), root_ + "/bin/osascript");
}

VeskTest::~VeskTest() {
  StopDaemons();
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void VeskTest::TearDown() {
  StopDaemons();
  EXPECT_TRUE(Daemons().empty()) << "a daemon survived the test";
}

std::map<std::string, std::string> VeskTest::BaseEnv() const {
  return {
      {"HOME", home_},
      {"TMPDIR", tmpdir_},
      {"PATH", root_ + "/bin:/usr/local/bin:/usr/bin:/bin"},
      {"TZ", "UTC"},
      {"VESK_RECORD_FILE", osascriptRecord()},
  };
}

RunResult VeskTest::Run(const std::vector<std::string>& args,
                        const RunOptions& options) {
  // Runs may come from several threads at once.
  static std::atomic<int> runCount{0};
  const int run = ++runCount;
  std::string outPath = root_ + "/out-" + std::to_string(run);
  std::string errPath = root_ + "/err-" + std::to_string(run);

  std::map<std::string, std::string> envMap = BaseEnv();
  for (const auto& [name, value] : options.env) envMap[name] = value;
  for (const auto& name : options.unset) envMap.erase(name);
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : envMap) envStrings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string binary = options.binary.empty() ? VeskBinary() : options.binary;
  std::vector<std::string> argStrings = options.wrapper;
  argStrings.push_back(options.argv0.empty() ? binary : options.argv0);
  if (!options.wrapper.empty()) binary = options.wrapper[0];
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  std::string cwd = options.cwd.empty() ? scratch_ : options.cwd;
  pid_t child = fork();
  if (child == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = options.stdoutFd >= 0
                  ? options.stdoutFd
                  : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = options.combined
                  ? out
                  : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (options.fileSizeLimit > 0) {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit;
      limit.rlim_cur = limit.rlim_max =
          static_cast<rlim_t>(options.fileSizeLimit);
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.gid >= 0 && (setgroups(0, nullptr) != 0 ||
                             setgid(static_cast<gid_t>(options.gid)) != 0)) {
      _exit(126);
    }
    if (options.uid >= 0 && setuid(static_cast<uid_t>(options.uid)) != 0) {
      _exit(126);
    }
    execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  RunResult result;
  result.status = WaitFor(child);
  if (options.combined) {
    result.combined = ReadFile(outPath);
  } else {
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
  }
  return result;
}

std::string TaskJson(int id, const std::string& name, bool done, int priority,
                     const std::string& createdAt) {
  return "{\"id\":" + std::to_string(id) + ",\"name\":\"" + name +
         "\",\"done\":" + (done ? "true" : "false") +
         ",\"priority\":" + std::to_string(priority) + ",\"created_at\":\"" +
         createdAt + "\"}";
}

int WaitFor(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<pid_t> VeskTest::Daemons() const {
  std::vector<pid_t> found;
#ifdef __linux__
  ReapExitedChildren();
  const std::string wantTmp = "TMPDIR=" + tmpdir_;
  const std::string wantHome = "HOME=" + home_;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    pid_t pid = static_cast<pid_t>(std::stol(name));
    bool marked = false, ours = false;
    for (const auto& e : EnvironmentOf(pid)) {
      if (e == "VESK_DAEMON=1") marked = true;
      // A run without a TMPDIR is known by its HOME: this fixture's, or
      // one made below it (for other users).
      if (e == wantTmp || e.starts_with(wantHome)) ours = true;
    }
    if (marked && ours && !IsZombie(pid)) found.push_back(pid);
  }
#endif
  return found;
}

void VeskTest::StopDaemons() {
  for (int round = 0; round < 50; ++round) {
    std::vector<pid_t> daemons = Daemons();
    if (daemons.empty()) return;
    for (pid_t pid : daemons) kill(pid, SIGKILL);
    for (pid_t pid : daemons) {
      // A daemon re-parented to this process is reaped here; one that is
      // not our child is waited for by watching it disappear.
      if (waitpid(pid, nullptr, 0) < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    ReapExitedChildren();
  }
}

std::string VeskTest::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void VeskTest::WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool VeskTest::Exists(const std::string& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

std::string MaskTempNames(std::string text) {
  static const std::regex kTempName(R"(\.tmp-[0-9]+-[0-9]+)");
  return std::regex_replace(text, kTempName, ".tmp-*");
}

}  // namespace vesk::e2e
