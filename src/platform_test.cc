#include "platform.h"
#include "files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/files.h"
#include "support/process.h"

namespace vesk::platform {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

TEST(CleanPathTest, ResolvesLexically) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"", "."},
      {"/", "/"},
      {"//a//b/", "/a/b"},
      {"/a/./b/.", "/a/b"},
      {"/a/b/../c", "/a/c"},
      {"/../a", "/a"},
      {"/a/..", "/"},
      {"a/../../b", "../b"},
      {"../a/..", ".."},
      {"./x/", "x"},
      {"home//u/", "home/u"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CleanPath(c.in), c.want) << "input: \"" << c.in << "\"";
  }
  EXPECT_EQ(JoinPath("/tmp/", "vesk.pid"), "/tmp/vesk.pid");
  EXPECT_EQ(JoinPath("/home/u/../v", ".vesk"), "/home/v/.vesk");
}

TEST(ErrorTextTest, IsLowerCaseOperationPathAndText) {
  EXPECT_EQ(SystemError("open", "/x/tasks.json", EACCES).Message(),
            "open /x/tasks.json: permission denied");
  EXPECT_EQ(SystemError("mkdir", "/x/.vesk", ENOTDIR).Message(),
            "mkdir /x/.vesk: not a directory");
}

// A secret given on a pipe: one line, whatever comes after it, within the
// limit; and a read that stops when asked to.
TEST(ReadSecretLineTest, TakesOneLineWithinTheLimitAndStopsWhenAsked) {
  struct Case {
    const char* what;
    std::string written;
    std::string line;  // what is read, or
    std::string error;
  };
  const Case cases[] = {
      {"a line", "ABCD-EFGH\n", "ABCD-EFGH"},
      {"a line and more", "first\nsecond\n", "first"},
      {"no line end", "last", "last"},
      {"nothing", "", ""},
      {"a line at the limit", std::string(16, 'x') + "\n",
       std::string(16, 'x')},
      {"a line past the limit", std::string(17, 'x') + "\n", "",
       "the line is longer than 16 bytes"},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], c.written.data(), c.written.size()),
              static_cast<ssize_t>(c.written.size()));
    close(fds[1]);
    Result<std::string> line = ReadSecretLine(fds[0], 16, -1);
    close(fds[0]);
    if (c.error.empty()) {
      ASSERT_TRUE(line.has_value()) << c.what << ": " << line.error().Message();
      EXPECT_EQ(*line, c.line) << c.what;
    } else {
      ASSERT_FALSE(line.has_value()) << c.what;
      EXPECT_EQ(line.error().Message(), c.error) << c.what;
    }
  }

  int input[2], stop[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(pipe(stop), 0);
  ASSERT_EQ(write(stop[1], "x", 1), 1);
  Result<std::string> stopped = ReadSecretLine(input[0], 16, stop[0]);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().Message(), "interrupted");
  for (int fd : {input[0], input[1], stop[0], stop[1]}) close(fd);
}

TEST(ReadWholeFileTest, ReadsSmallAndLargeFilesAndReportsErrors) {
  TempDir dir;
  std::string small = dir.Path() + "/small";
  WriteFile(small, "hello");
  auto read = ReadWholeFile(small);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->View(), "hello");

  // Large enough to take the huge-page path.
  std::string large = dir.Path() + "/large";
  std::string content(5 << 20, 'x');
  content[12345] = 'y';
  WriteFile(large, content);
  auto readLarge = ReadWholeFile(large);
  ASSERT_TRUE(readLarge.has_value());
  EXPECT_EQ(readLarge->View(), content);

  auto missing = ReadWholeFile(dir.Path() + "/nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(),
            "open " + dir.Path() + "/nope: no such file or directory");

  auto directory = ReadWholeFile(dir.Path());
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().Message(),
            "read " + dir.Path() + ": is a directory");

  fs::create_symlink(small, dir.Path() + "/link");
  EXPECT_TRUE(ReadWholeFile(dir.Path() + "/link").has_value());
  EXPECT_FALSE(ReadWholeFile(dir.Path() + "/link", false).has_value());
}

TEST(ReplaceFileTest, CreatesWithModeLessUmaskAndKeepsExistingMode) {
  TempDir dir;
  std::string path = dir.Path() + "/f";
  mode_t old = umask(027);
  auto written = ReplaceFile(path, "one");
  umask(old);
  ASSERT_TRUE(written.has_value()) << written.error().Message();
  EXPECT_EQ(ReadFile(path), "one");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  ASSERT_TRUE(ReplaceFile(path, "two").has_value());
  EXPECT_EQ(ReadFile(path), "two");
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(test::ListDir(dir.Path()), std::vector<std::string>{"f"});
}

TEST(ReplaceFileTest, ReplacesTheTargetOfALinkAndKeepsTheLink) {
  TempDir dir;
  std::string target = dir.Path() + "/target";
  std::string link = dir.Path() + "/link";
  WriteFile(target, "old");
  fs::create_symlink("target", link);
  ASSERT_TRUE(ReplaceFile(link, "new").has_value());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadFile(target), "new");

  // A dangling link gets its target created.
  fs::create_symlink("later", dir.Path() + "/dangling");
  ASSERT_TRUE(ReplaceFile(dir.Path() + "/dangling", "x").has_value());
  EXPECT_EQ(ReadFile(dir.Path() + "/later"), "x");

  // Without following, a link is refused and nothing changes.
  auto refused = ReplaceFile(link, "evil", {.followLinks = false});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(ReadFile(target), "new");
}

TEST(ReplaceFileTest, AFailedWriteLeavesTheOldFileWholeAndNoTemporary) {
  TempDir dir;
  std::string path = dir.Path() + "/tasks.json";
  WriteFile(path, "old content");
  // A file size limit makes the write fail part-way, as a full disk would.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto written = ReplaceFile(path, std::string(10000, 'n'));
    // The write that failed is the temporary file's, and the error says so.
    bool ok = !written.has_value() &&
              written.error().Message().starts_with("write " + dir.Path() +
                                                    "/.tasks.json.tmp-") &&
              written.error().Message().ends_with(": file too large");
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadFile(path), "old content");
  EXPECT_EQ(test::ListDir(dir.Path()), std::vector<std::string>{"tasks.json"});
}

TEST(ReplaceFileTest, RefusesAFileThatMayNotBeWritten) {
  TempDir dir;
  std::string sub = dir.Path() + "/sub";
  ASSERT_TRUE(MakeDirectories(sub, 0755).has_value());
  auto asDirectory = ReplaceFile(sub, "x");
  ASSERT_FALSE(asDirectory.has_value());
  EXPECT_EQ(asDirectory.error().Message(), "open " + sub + ": is a directory");
  // What fails then is making the temporary file beside it, and the error
  // names that file rather than the one it would replace.
  auto noDir = ReplaceFile(dir.Path() + "/missing/f", "x");
  ASSERT_FALSE(noDir.has_value());
  EXPECT_TRUE(noDir.error().Message().starts_with("create " + dir.Path() +
                                                  "/missing/.f.tmp-"))
      << noDir.error().Message();
  EXPECT_TRUE(noDir.error().Message().ends_with(": no such file or directory"));
}

// A replacement started and then committed puts the new content in place;
// one dropped uncommitted leaves the old file whole and no temporary file;
// until the commit, readers see the old content.
TEST(ReplaceFileTest, AStartedReplacementChangesNothingUntilCommitted) {
  TempDir dir;
  const std::string path = dir.Path() + "/tasks.json";
  WriteFile(path, "old");
  const std::string_view pieces[] = {"n", "e", "w"};
  {
    auto dropped = StartReplacement(path, pieces);
    ASSERT_TRUE(dropped.has_value()) << dropped.error().Message();
    EXPECT_EQ(ReadFile(path), "old");
  }
  EXPECT_EQ(ReadFile(path), "old");
  EXPECT_EQ(test::ListDir(dir.Path()), std::vector<std::string>{"tasks.json"});

  auto pending = StartReplacement(path, pieces);
  ASSERT_TRUE(pending.has_value()) << pending.error().Message();
  EXPECT_EQ(ReadFile(path), "old");
  ASSERT_TRUE(pending->Commit().has_value());
  EXPECT_EQ(ReadFile(path), "new");
  EXPECT_EQ(test::ListDir(dir.Path()), std::vector<std::string>{"tasks.json"});

  // Starting fails as a replacement does, naming the temporary file.
  auto noDir = StartReplacement(dir.Path() + "/missing/f", pieces);
  ASSERT_FALSE(noDir.has_value());
  EXPECT_TRUE(noDir.error().Message().starts_with("create " + dir.Path() +
                                                  "/missing/.f.tmp-"))
      << noDir.error().Message();
}

TEST(MakeDirectoriesTest, MakesParentsAndRefusesAFileInTheWay) {
  TempDir dir;
  std::string deep = dir.Path() + "/a/b/c";
  mode_t old = umask(022);
  ASSERT_TRUE(MakeDirectories(deep, 0755).has_value());
  umask(old);
  EXPECT_TRUE(fs::is_directory(deep));
  struct stat st;
  ASSERT_EQ(stat(deep.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_TRUE(MakeDirectories(deep, 0755).has_value());

  WriteFile(dir.Path() + "/file", "");
  auto blocked = MakeDirectories(dir.Path() + "/file", 0755);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().Message(),
            "mkdir " + dir.Path() + "/file: not a directory");
}

// Whether thread `tid` of this process is blocked in flock(). Where the
// system does not tell, it is taken to be once it has begun.
bool BlockedInFlock(pid_t tid) {
#if defined(__linux__)
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  return static_cast<bool>(in >> number) && number == SYS_flock;
#else
  (void)tid;
  return true;
#endif
}

TEST(RemoveTreeTest, RemovesEverythingBelowButNothingALinkLeadsTo) {
  TempDir dir;
  const std::string tree = dir.Path() + "/tree";
  WriteFile(tree + "/a/b/file", "x");
  WriteFile(dir.Path() + "/outside/kept", "kept");
  fs::create_directory_symlink(dir.Path() + "/outside", tree + "/a/link");
  ASSERT_TRUE(RemoveTree(tree).has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(ReadFile(dir.Path() + "/outside/kept"), "kept");
  EXPECT_TRUE(RemoveTree(tree).has_value()) << "nothing there is no error";
}

TEST(FileLockTest, AWaitingLockWaitsForTheFirstHolder) {
  TempDir dir;
  const std::string path = dir.Path() + "/.lock";
  auto first = LockFile(path);
  ASSERT_TRUE(first.has_value());
  // flock() locks belong to open file descriptions, so a second open of the
  // same file in this process contends like another process would.
  std::atomic<pid_t> waiter{0};
  std::atomic<bool> done{false};
  bool acquired = false;
  std::thread second([&] {
    waiter = gettid();
    auto lock = LockFile(path);
    acquired = lock.has_value() && static_cast<bool>(*lock);
    done = true;
  });
  // Ready once it waits in flock(), or wrong once it is back without the
  // first holder having let go.
  ASSERT_TRUE(test::Eventually(
      [&] { return done || (waiter != 0 && BlockedInFlock(waiter)); }));
  EXPECT_FALSE(done) << "the second lock did not wait for the first";
  *first = FileLock();  // release
  second.join();
  EXPECT_TRUE(acquired);

  auto missing = LockFile(dir.Path() + "/missing/.lock");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(),
            "open " + dir.Path() + "/missing/.lock: no such file or directory");
}

// A lock file anyone else could once have opened is replaced by a new one
// instead of being tightened: a descriptor opened before would go on
// locking the old file, and hold up every holder of the new one for ever.
TEST(FileLockTest, ALockFileOthersCouldOpenIsReplacedNotTightened) {
  TempDir dir;
  const std::string path = dir.Path() + "/.lock";
  auto inode = [&] {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  struct stat st;

  // Made new: private from the start, and marked so.
  {
    auto made = TryLockFile(path);
    ASSERT_TRUE(made.has_value() && *made) << "no lock";
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const ino_t mine = inode();
    auto again = TryLockFile(path);
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(*again) << "a held lock was taken a second time";
    EXPECT_EQ(inode(), mine) << "a private file was replaced";
  }

  // Open to others: whoever opened it may hold it; it is replaced at once.
  fs::remove(path);
  WriteFile(path, "");
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  const ino_t loose = inode();
  const int theirs = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(theirs, 0);
  ASSERT_EQ(flock(theirs, LOCK_SH), 0);
  {
    auto lock = TryLockFile(path);
    ASSERT_TRUE(lock.has_value());
    EXPECT_TRUE(*lock) << "held up by a descriptor opened before";
    EXPECT_NE(inode(), loose);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  close(theirs);

  // Private but unmarked, as an older version left it after tightening it
  // in place: its holder (such a version's command) is waited for, and the
  // lock then holds the new file and the old one alike.
  fs::remove(path);
  WriteFile(path, "");
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  const ino_t unmarked = inode();
  const int older = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(older, 0);
  ASSERT_EQ(flock(older, LOCK_EX), 0);
  auto waiting = TryLockFile(path);
  ASSERT_TRUE(waiting.has_value());
  EXPECT_FALSE(*waiting) << "taken while an older version held it";
  EXPECT_EQ(inode(), unmarked);
  ASSERT_EQ(flock(older, LOCK_UN), 0);
  {
    auto lock = TryLockFile(path);
    ASSERT_TRUE(lock.has_value() && *lock);
    EXPECT_NE(inode(), unmarked);
    EXPECT_NE(flock(older, LOCK_EX | LOCK_NB), 0)
        << "a process waiting on the old file would go on now";
  }
  EXPECT_EQ(flock(older, LOCK_EX | LOCK_NB), 0);
  close(older);
  auto marked = TryLockFile(path);
  ASSERT_TRUE(marked.has_value() && *marked);
  EXPECT_EQ(test::ListDir(dir.Path()), std::vector<std::string>{".lock"});
}

TEST(FileLockTest, TryLockTellsAHeldLockAndRefusesWhatIsNotOurs) {
  TempDir dir;
  std::string path = dir.Path() + "/vesk.lock";
  WriteFile(path, "");
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  {
    auto lock = TryLockFile(path);
    ASSERT_TRUE(lock.has_value());
    ASSERT_TRUE(*lock);
    auto again = TryLockFile(path);
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(*again) << "a held lock was taken a second time";
  }
  auto free = TryLockFile(path);
  ASSERT_TRUE(free.has_value());
  EXPECT_TRUE(*free) << "the lock outlived its holder";
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "others could open and hold it";

  std::string fifo = dir.Path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(TryLockFile(fifo).has_value());
  std::string link = dir.Path() + "/link";
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  EXPECT_FALSE(TryLockFile(link).has_value());
  if (geteuid() == 0) {
    *free = FileLock();
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    auto foreign = TryLockFile(path);
    ASSERT_FALSE(foreign.has_value());
    EXPECT_EQ(foreign.error().Message(),
              "lock " + path + ": not a regular file of this user");
  }
}

// Record locks belong to the process, so another process holds the lock
// here: a child that takes slot 0 through the descriptor it inherited, and
// waits.
TEST(RecordLockFileTest, NamesTheHolderOfEachSlot) {
  TempDir dir;
  const std::string path = dir.Path() + "/daemon.lock";
  auto file = OpenRecordLockFile(path);
  ASSERT_TRUE(file.has_value()) << file.error().Message();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    if (!file->TryLock(0).value_or(false)) _exit(1);
    (void)!write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);

  EXPECT_EQ(file->Holder(0).value_or(-2), child);
  EXPECT_EQ(file->Holder(1).value_or(-2), 0);
  EXPECT_FALSE(file->TryLock(0).value_or(true)) << "a held lock was taken";
  EXPECT_TRUE(file->TryLock(1).value_or(false));
  EXPECT_EQ(file->Holder(1).value_or(-2), 0)
      << "our own lock counts as another's";
  // The content is the holder's note, written and read through the
  // descriptor, never by opening the file again.
  ASSERT_TRUE(file->Write("4242\na longer first note").has_value());
  ASSERT_TRUE(file->Write("42").has_value());
  EXPECT_EQ(file->Read().value_or(""), "42");

  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(file->Holder(0).value_or(-2), 0) << "the lock outlived its holder";
  EXPECT_TRUE(file->IsAt(path));
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_FALSE(file->IsAt(path));
  auto missing = OpenRecordLockFile(path, /*create=*/false);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(),
            "open " + path + ": no such file or directory");
}

TEST(ReadWholeFileTest, RefusesAFifoInsteadOfBlocking) {
  TempDir dir;
  std::string fifo = dir.Path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto read = ReadWholeFile(fifo);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().Message(), "read " + fifo + ": not a regular file");
}

}  // namespace
}  // namespace vesk::platform
