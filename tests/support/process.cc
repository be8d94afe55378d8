#include "process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "files.h"

namespace vesk::test {

namespace fs = std::filesystem;

Env WithChanges(Env base, const Env& changes) {
  for (const std::string& change : changes) {
    const size_t equals = change.find('=');
    const std::string prefix = change.substr(0, equals) + "=";
    std::erase_if(base, [&](const std::string& entry) {
      return entry.starts_with(prefix);
    });
    if (equals != std::string::npos) base.push_back(change);
  }
  return base;
}

bool Eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

pid_t Start(const std::vector<std::string>& argv, const Env& env,
            const StartOptions& options) {
  // Everything the child needs is made before fork(): a child of a
  // process with threads may only make async-signal-safe calls.
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : env)
    envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const std::string& program =
      options.program.empty() ? argv.at(0) : options.program;
  // Close-on-exec: only the copies on 0, 1 and 2 reach the program.
  const int mode =
      O_WRONLY | O_CREAT | O_CLOEXEC | (options.append ? O_APPEND : O_TRUNC);
  const char* out = options.out.empty() ? "/dev/null" : options.out.c_str();
  const char* err = options.err.empty() ? "/dev/null" : options.err.c_str();
  const bool oneFile = !options.out.empty() && options.err == options.out;
  const char* input = options.in.empty() ? "/dev/null" : options.in.c_str();

  pid_t child = fork();
  if (child != 0) return child;
  int in = options.inFd >= 0 ? options.inFd : open(input, O_RDONLY | O_CLOEXEC);
  int o = options.outFd >= 0 ? options.outFd : open(out, mode, 0644);
  int e = oneFile ? o : open(err, mode, 0644);
  if (in < 0 || o < 0 || e < 0) _exit(126);
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
  dup2(in, 0);
  dup2(o, 1);
  dup2(e, 2);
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
  execve(program.c_str(), args.data(), envp.data());
  _exit(127);
}

namespace {

int Decode(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int WaitFor(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return Decode(status);
}

int WaitWithin(pid_t child, std::chrono::milliseconds limit) {
  int status = 0;
  if (Eventually([&] { return waitpid(child, &status, WNOHANG) == child; },
                 limit)) {
    return Decode(status);
  }
  ADD_FAILURE() << "process " << child << " did not end";
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return -1;
}

void BecomeSubreaper() {
#ifdef __linux__
  static const bool kDone = [] {
    EXPECT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    return true;
  }();
  (void)kDone;
#endif
}

void ReapExitedChildren() {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

namespace {

// Splits a NUL-separated list such as /proc/PID/environ.
Env SplitNul(const std::string& text) {
  Env parts;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

[[maybe_unused]] bool IsZombie(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ||
         stat[paren + 2] == 'Z';
}

}  // namespace

// A process just started by posix_spawn() reads as having no environment
// for a moment: its starter goes on once the new program's memory is in
// place, before the kernel records where its environment lies. So an empty
// one is read again for a little while as long as the process lives.
// Kernel threads, which never have one, have no executable either and are
// read once; a zombie's stays empty.
Env EnvironmentOf(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code noExecutable;
  (void)fs::read_symlink(proc + "/exe", noExecutable);
  std::string text = ReadFile(proc + "/environ");
  for (int attempt = 0; attempt < 100 && text.empty() && !noExecutable;
       ++attempt) {
    if (kill(pid, 0) != 0 || IsZombie(pid)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    text = ReadFile(proc + "/environ");
  }
  return SplitNul(text);
}

std::vector<pid_t> FindDaemons(const std::string& tmpdir,
                               const std::string& home) {
  std::vector<pid_t> found;
#ifdef __linux__
  const std::string wantTmp = "TMPDIR=" + tmpdir;
  const std::string wantHome = "HOME=" + home;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() ||
        name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    bool marked = false;
    bool ours = false;
    for (const std::string& variable : EnvironmentOf(pid)) {
      if (variable == "VESK_DAEMON=1") marked = true;
      if (variable == wantTmp) ours = true;
      if (!home.empty() && variable.starts_with(wantHome)) ours = true;
    }
    if (marked && ours && !IsZombie(pid)) found.push_back(pid);
  }
#else
  (void)tmpdir;
  (void)home;
#endif
  return found;
}

int StopDaemons(const std::string& tmpdir, const std::string& home) {
  int stopped = 0;
  // The programs a daemon runs carry its environment, so one caught in the
  // middle of a check is found and stopped as well; it becomes our child
  // only once its daemon has gone, hence the rounds.
  for (int round = 0; round < 50; ++round) {
    const std::vector<pid_t> daemons = FindDaemons(tmpdir, home);
    if (daemons.empty()) break;
    for (pid_t pid : daemons) kill(pid, SIGKILL);
    for (pid_t pid : daemons) {
      // A daemon re-parented to this process is reaped here; one that is
      // not our child is waited for by watching it disappear.
      if (waitpid(pid, nullptr, 0) < 0) {
        Eventually([&] { return kill(pid, 0) != 0; });
      }
    }
    stopped += static_cast<int>(daemons.size());
    ReapExitedChildren();
  }
  return stopped;
}

int StartLines(const std::string& log, pid_t pid) {
  const std::string line =
      " Daemon " + std::to_string(pid) + " started, first check at ";
  const std::string text = ReadFile(log);
  int count = 0;
  for (size_t at = text.find(line); at != std::string::npos;
       at = text.find(line, at + 1)) {
    ++count;
  }
  return count;
}

bool WaitUntilReady(const std::string& log, pid_t pid, int times) {
  return Eventually([&] { return StartLines(log, pid) >= times; });
}

}  // namespace vesk::test
