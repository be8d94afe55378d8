// Files on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "ascii.h"
#include "files.h"
#include "platform.h"

namespace vesk::platform {

bool IsMissing(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

namespace {

int OpenFlags(int flags, bool followLinks) {
  flags |= O_CLOEXEC;
  if (!followLinks) flags |= O_NOFOLLOW;
  return flags;
}

void CloseKeepingErrno(int fd) {
  int saved = errno;
  close(fd);
  errno = saved;
}

}  // namespace

FileBuffer::FileBuffer(FileBuffer&& other) noexcept
    : data_(other.data_),
      size_(other.size_),
      capacity_(other.capacity_),
      mapped_(other.mapped_) {
  other.data_ = nullptr;
  other.size_ = other.capacity_ = 0;
  other.mapped_ = false;
}

FileBuffer& FileBuffer::operator=(FileBuffer&& other) noexcept {
  // The old bytes go to `other`, which frees them when it goes.
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
  std::swap(mapped_, other.mapped_);
  return *this;
}

FileBuffer::~FileBuffer() {
  if (data_ == nullptr) return;
  if (mapped_) {
    munmap(data_, capacity_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
}

namespace {

// Opens `path` for reading and looks at what it opened. O_NONBLOCK keeps a
// FIFO planted at the path from blocking the open; the callers refuse such
// a file. It changes nothing for a regular file.
Result<int> OpenForReading(const std::string& path, bool followLinks,
                           struct stat& st) {
  int fd;
  do {
    fd = open(path.c_str(), OpenFlags(O_RDONLY | O_NONBLOCK, followLinks));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(SystemError("open", path, errno));
  if (fstat(fd, &st) != 0) {
    CloseKeepingErrno(fd);
    return Fail(SystemError("read", path, errno));
  }
  return fd;
}

}  // namespace

Result<FileBuffer> ReadWholeFile(const std::string& path, bool followLinks) {
  struct stat st;
  TRY_ASSIGN(int fd, OpenForReading(path, followLinks, st));
  // A directory fails in read() with its own message; anything else that is
  // not a regular file (a FIFO, a device) would block or never end.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    close(fd);
    return Fail(Error("read " + path + ": not a regular file"));
  }
  return FileBuffer::Fill(fd, st, path);
}

Result<FileBuffer> ReadPrivateFile(const std::string& path) {
  struct stat st;
  TRY_ASSIGN(int fd, OpenForReading(path, false, st));
  // Checked on the descriptor read from, so that what is checked is what
  // is read.
  std::string refusal;
  if (!S_ISREG(st.st_mode)) {
    refusal = "read " + path + ": not a regular file";
  } else if (st.st_uid != getuid()) {
    refusal = path + ": belongs to another user";
  } else if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o",
                  static_cast<unsigned>(st.st_mode & 07777));
    refusal = path + ": others may read or change it (mode " + mode +
              "); only its owner may (chmod 600)";
  }
  if (!refusal.empty()) {
    close(fd);
    return Fail(Error(refusal));
  }
  return FileBuffer::Fill(fd, st, path);
}

Result<FileBuffer> FileBuffer::Fill(int fd, const struct stat& st,
                                    const std::string& path) {
  size_t expected = S_ISREG(st.st_mode) && st.st_size > 0
                        ? static_cast<size_t>(st.st_size)
                        : 0;

  FileBuffer buffer;
  // One byte more than the file's size, so that reaching the end takes a
  // single extra read that returns 0 instead of a reallocation.
  size_t capacity = expected + 1;
  if (capacity < 512) capacity = 512;
  auto allocate = [&buffer](size_t bytes) -> bool {
    // A large file goes into fresh anonymous memory advised for huge pages.
    if (bytes >= kLargeBufferBytes) {
      void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) return false;
      AdviseHugePages(p, bytes);
      buffer.data_ = static_cast<char*>(p);
      buffer.mapped_ = true;
    } else {
      buffer.data_ = static_cast<char*>(std::malloc(bytes));
      if (buffer.data_ == nullptr) return false;
      buffer.mapped_ = false;
    }
    buffer.capacity_ = bytes;
    return true;
  };
  if (!allocate(capacity)) {
    CloseKeepingErrno(fd);
    return Fail(SystemError("read", path, ENOMEM));
  }

  for (;;) {
    if (buffer.size_ == buffer.capacity_) {
      // The file grew while it was read, or its size was unknown: move to a
      // buffer twice as large.
      FileBuffer old = std::move(buffer);
      if (!allocate(old.capacity_ * 2)) {
        CloseKeepingErrno(fd);
        return Fail(SystemError("read", path, ENOMEM));
      }
      std::memcpy(buffer.data_, old.data_, old.size_);
      buffer.size_ = old.size_;
    }
    ssize_t n =
        read(fd, buffer.data_ + buffer.size_, buffer.capacity_ - buffer.size_);
    if (n < 0) {
      if (errno == EINTR) continue;
      CloseKeepingErrno(fd);
      return Fail(SystemError("read", path, errno));
    }
    if (n == 0) break;
    buffer.size_ += static_cast<size_t>(n);
  }
  close(fd);
  return buffer;
}

std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Result<std::string> ResolveLinks(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      return current;
    }
    std::string target(
        static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n = readlink(current.c_str(), target.data(), target.size());
    if (n < 0) return Fail(SystemError("open", path, errno));
    if (static_cast<size_t>(n) >= target.size()) continue;  // grew; retry
    target.resize(static_cast<size_t>(n));
    current =
        target.starts_with('/') ? target : DirName(current) + "/" + target;
  }
  return Fail(SystemError("open", path, ELOOP));
}

namespace {

std::atomic<unsigned> tempCounter{0};

// Flushes the directory entry a rename made. Some file systems cannot sync
// a directory at all (EINVAL, ENOTSUP); on them there is nothing to wait for.
// Any other failure means the new name may be lost in a crash, so the write
// did not succeed.
Status SyncDirectory(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  if (fd < 0) return Fail(SystemError("sync", dir, errno));
  int rc;
  do {
    rc = fsync(fd);
  } while (rc != 0 && errno == EINTR);
  int saved = errno;
  close(fd);
  if (rc != 0 && saved != EINVAL && saved != ENOTSUP && saved != EOPNOTSUPP) {
    return Fail(SystemError("sync", dir, saved));
  }
  return {};
}

}  // namespace

Result<int> OpenRegularFileForAppend(const std::string& path, mode_t mode) {
  // O_NONBLOCK keeps a FIFO planted at the path from blocking the caller;
  // only a regular file is taken, and then it is made blocking again.
  int fd =
      open(path.c_str(),
           O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
           mode);
  // ENXIO: a FIFO nobody reads (or a device), refused by O_NONBLOCK.
  if (fd < 0 && errno == ENXIO) {
    return Fail(Error("open " + path + ": not a regular file"));
  }
  if (fd < 0) return Fail(SystemError("open", path, errno));
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return Fail(Error("open " + path + ": not a regular file"));
  }
  fcntl(fd, F_SETFL, O_APPEND);
  return fd;
}

void CloseDescriptor(int fd) { (void)close(fd); }

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Result<Replaced> Replace(const std::string& path,
                         std::initializer_list<std::string_view> pieces,
                         const ReplaceOptions& options) {
  return Replace(path, std::span(pieces.begin(), pieces.size()), options);
}

Status ReplaceFile(const std::string& path, std::string_view bytes,
                   const ReplaceOptions& options) {
  TRY_ASSIGN(Replaced replaced, Replace(path, {bytes}, options));
  if (replaced.unflushed) return Fail(std::move(*replaced.unflushed));
  return {};
}

// The first half of a replacement: the new content in a temporary file
// beside the target, not yet flushed. Its descriptor stays open for the
// flush.
struct PendingReplacement::State {
  std::string target;  // the file replaced, links resolved
  std::string dir;
  std::string temp;
  int fd = -1;
  bool durable = true;
  std::thread flusher;
  int flushError = 0;  // errno of the flush, once it is done

  ~State() {
    if (flusher.joinable()) flusher.join();
    if (fd >= 0) {
      close(fd);
      unlink(temp.c_str());
    }
  }

  // Gives up the temporary file after `op` failed with `error`.
  Error Abandon(std::string_view op, int error) {
    close(fd);
    fd = -1;
    unlink(temp.c_str());
    return SystemError(op, temp, error);
  }

  // Flushes (unless told not to), closes and renames into place, then
  // flushes the directory.
  Result<Replaced> Finish() {
    if (flushError != 0) return Fail(Abandon("sync", flushError));
    int descriptor = std::exchange(fd, -1);
    if (close(descriptor) != 0) {
      int saved = errno;
      unlink(temp.c_str());
      return Fail(SystemError("close", temp, saved));
    }
    if (rename(temp.c_str(), target.c_str()) != 0) {
      int saved = errno;
      unlink(temp.c_str());
      return Fail(SystemError("rename", temp + " " + target, saved));
    }
    Replaced replaced;
    if (durable) {
      if (Status synced = SyncDirectory(dir); !synced) {
        replaced.unflushed = synced.error();
      }
    }
    return replaced;
  }

  void Flush() {
    if (durable && fsync(fd) != 0) flushError = errno;
  }
};

namespace {

Result<std::unique_ptr<PendingReplacement::State>> WriteTemporary(
    const std::string& path, std::span<const std::string_view> pieces,
    const ReplaceOptions& options) {
  auto state = std::make_unique<PendingReplacement::State>();
  state->durable = options.durable;
  std::string& target = state->target;
  target = path;
  if (options.followLinks) {
    TRY_ASSIGN(target, ResolveLinks(path));
  }

  // An existing file keeps its mode, and one the process may not write is
  // refused just as a truncating write would refuse it, although the rename
  // below would only need the directory to be writable.
  mode_t mode = options.mode;
  bool keepMode = false;
  {
    int fd = open(target.c_str(),
                  OpenFlags(O_WRONLY | O_NONBLOCK, options.followLinks));
    if (fd >= 0) {
      struct stat st;
      if (options.keepMode && fstat(fd, &st) == 0) {
        mode = st.st_mode & 07777;
        keepMode = true;
      }
      close(fd);
    } else if (errno == ENXIO) {
      // A FIFO nobody reads (or a device), refused by O_NONBLOCK.
      return Fail(Error("open " + path + ": not a regular file"));
    } else if (errno != ENOENT) {
      return Fail(SystemError("open", path, errno));
    }
  }

  state->dir = DirName(target);
  std::string& temp = state->temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = state->dir + "/." + BaseName(target) + ".tmp-" +
           std::to_string(getpid()) + "-" +
           std::to_string(tempCounter.fetch_add(1));
    fd =
        open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
             options.mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  // From here on an error names what failed: the temporary file, or the
  // directory the rename or the flush works on, not the file it replaces.
  if (fd < 0) return Fail(SystemError("create", temp, errno));
  state->fd = fd;
  if (keepMode && fchmod(fd, mode) != 0)
    return Fail(state->Abandon("chmod", errno));
  for (std::string_view piece : pieces) {
    if (!WriteAll(fd, piece)) return Fail(state->Abandon("write", errno));
  }
  return state;
}

}  // namespace

Result<Replaced> Replace(const std::string& path,
                         std::span<const std::string_view> pieces,
                         const ReplaceOptions& options) {
  TRY_ASSIGN(auto state, WriteTemporary(path, pieces, options));
  state->Flush();
  return state->Finish();
}

PendingReplacement::PendingReplacement(std::unique_ptr<State> state)
    : state_(std::move(state)) {}
PendingReplacement::PendingReplacement(PendingReplacement&&) noexcept = default;
PendingReplacement& PendingReplacement::operator=(
    PendingReplacement&&) noexcept = default;
PendingReplacement::~PendingReplacement() = default;

Result<PendingReplacement> StartReplacement(
    const std::string& path, std::span<const std::string_view> pieces,
    const ReplaceOptions& options) {
  TRY_ASSIGN(auto state, WriteTemporary(path, pieces, options));
  // Without a thread to spare, the flush is made here and now.
  PendingReplacement::State* flushing = state.get();
  try {
    flushing->flusher = std::thread([flushing] { flushing->Flush(); });
  } catch (const std::system_error&) {
    flushing->Flush();
  }
  return PendingReplacement(std::move(state));
}

Result<Replaced> PendingReplacement::Commit() {
  if (state_->flusher.joinable()) state_->flusher.join();
  Result<Replaced> done = state_->Finish();
  state_.reset();
  return done;
}

Status MakeDirectories(const std::string& path, mode_t mode) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(SystemError("mkdir", path, ENOTDIR));
  }
  std::string parent = DirName(path);
  if (parent != path && parent != "." && parent != "/") {
    TRY(MakeDirectories(parent, mode));
  }
  if (mkdir(path.c_str(), mode) != 0) {
    int saved = errno;
    // Another process may have made it in between.
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(SystemError("mkdir", path, saved));
  }
  return {};
}

Status RemoveFile(const std::string& path) {
  if (unlink(path.c_str()) != 0) {
    return Fail(SystemError("remove", path, errno));
  }
  return {};
}

Result<std::vector<std::string>> ListDirectory(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(SystemError("open", path, errno));
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    int saved = errno;
    close(fd);
    return Fail(SystemError("open", path, saved));
  }
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  int saved = errno;
  closedir(dir);
  if (saved != 0) return Fail(SystemError("readdir", path, saved));
  return names;
}

namespace {

// Accepts what `st` (from lstat) shows at `path` only when it is a real
// directory of the real user.
Status CheckOwnDirectory(const std::string& path, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) {
    return Fail(Error(path + ": is a symbolic link, not a directory"));
  }
  if (!S_ISDIR(st.st_mode)) return Fail(SystemError("mkdir", path, ENOTDIR));
  if (st.st_uid != getuid()) {
    return Fail(Error(path + ": belongs to another user"));
  }
  return {};
}

}  // namespace

Status MakePrivateDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return Fail(SystemError("mkdir", path, errno));
  }
  // Whatever stands there now, made by us or planted before, is looked at
  // without following a link.
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    return Fail(SystemError("stat", path, errno));
  }
  TRY(CheckOwnDirectory(path, st));
  // Our own directory with a looser mode would let others plant files in
  // it; it is ours, so it is made private again. The change goes through a
  // descriptor of the directory just looked at, never through a link.
  if ((st.st_mode & 07777) != 0700) {
    int fd =
        open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Fail(SystemError("open", path, errno));
    struct stat held;
    int rc = fstat(fd, &held);
    if (rc == 0 && (held.st_dev != st.st_dev || held.st_ino != st.st_ino)) {
      close(fd);
      return Fail(Error(path + ": changed while it was checked"));
    }
    if (rc != 0 || fchmod(fd, 0700) != 0) {
      int saved = errno;
      close(fd);
      return Fail(SystemError("chmod", path, saved));
    }
    close(fd);
  }
  return {};
}

Status CheckPrivateDirectoryPlace(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Fail(SystemError("stat", path, errno));
  }
  return CheckOwnDirectory(path, st);
}

Status RemoveForeignFiles(const std::string& dir,
                          std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const std::string path = JoinPath(dir, name);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return Fail(SystemError("stat", path, errno));
    }
    if (S_ISREG(st.st_mode) && st.st_uid == getuid()) continue;
    if (S_ISDIR(st.st_mode) ? rmdir(path.c_str()) != 0
                            : unlink(path.c_str()) != 0) {
      return Fail(SystemError("remove", path, errno));
    }
  }
  return {};
}

bool IsOwnRegularFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         st.st_uid == getuid();
}

bool IsPrivateDirectory(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == getuid() && (st.st_mode & 07777) == 0700;
}

std::optional<uint64_t> RegularFileSize(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// Removes what `name` names in the directory open at `dirFd` and, when it is
// a directory, everything in it; a link is removed, never followed. Gives 0,
// or the errno of the first failure.
int RemoveTreeAt(int dirFd, const char* name) {
  if (unlinkat(dirFd, name, 0) == 0 || errno == ENOENT) return 0;
  // A directory: EISDIR on Linux, EPERM where POSIX leaves it at that.
  if (errno != EISDIR && errno != EPERM) return errno;
  const int fd =
      openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    close(fd);
    return err;
  }
  // The names are taken first, so that removing them changes nothing that
  // is still being read.
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(dir)) {
    std::string_view entryName = entry->d_name;
    if (entryName != "." && entryName != "..") names.emplace_back(entryName);
  }
  int err = 0;
  for (const std::string& entryName : names) {
    if (int failed = RemoveTreeAt(dirfd(dir), entryName.c_str()); err == 0) {
      err = failed;
    }
  }
  closedir(dir);
  if (err != 0) return err;
  if (unlinkat(dirFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return 0;
  return errno;
}

}  // namespace

Status RemoveTree(const std::string& path) {
  if (int err = RemoveTreeAt(AT_FDCWD, path.c_str()); err != 0) {
    return Fail(SystemError("remove", path, err));
  }
  return {};
}

int WriteDenial(const std::string& path) {
  return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

std::optional<uint64_t> ForeignOwner(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid == geteuid()) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(st.st_uid);
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      replacedFd_(std::exchange(other.replacedFd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    this->~FileLock();
    fd_ = std::exchange(other.fd_, -1);
    replacedFd_ = std::exchange(other.replacedFd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  // Closing the only descriptor of the open file description releases the
  // lock.
  if (fd_ >= 0) close(fd_);
  if (replacedFd_ >= 0) close(replacedFd_);
  fd_ = replacedFd_ = -1;
}

namespace {

// Waits for the exclusive lock on `fd` (or only tries, with `wait` false).
// Gives 0, or the errno of the failure (EWOULDBLOCK: someone else holds it).
int Flock(int fd, bool wait) {
  int rc;
  do {
    rc = flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What a lock file this layer made holds, and nothing else. It is made with
// mode 0600 under another name and only then put in place, so nobody else
// has ever been able to open it. A lock file without it was made otherwise:
// by an older version, which left it open to others, or tightened it in
// place while a descriptor someone opened before went on working.
constexpr std::string_view kPrivateLockMark =
    "vesk lock file, private since it was made\n";

// Whether the lock file open at `fd`, which `st` describes, is private: open
// to nobody else now and, when `marked`, never before either.
bool IsPrivateLockFile(int fd, const struct stat& st, bool marked) {
  if ((st.st_mode & 077) != 0) return false;
  if (!marked) return true;
  char text[kPrivateLockMark.size() + 1];
  return pread(fd, text, sizeof text, 0) ==
             static_cast<ssize_t>(kPrivateLockMark.size()) &&
         std::string_view(text, kPrivateLockMark.size()) == kPrivateLockMark;
}

// Puts a new private lock file at `path` in place of the file `found`
// describes, or where there was none (`found` null) as long as that is
// still so, and gives its descriptor, which holds a flock on it from before
// it is in place: nobody can have taken that lock first. The new file is
// made as PATH.new and put in place by whoever holds a flock on it, one
// process at a time, so that none puts its file over one that another has
// just put there. A process that died half-way leaves PATH.new unlocked,
// and the next one finishes the work. Gives -1 when another process put a
// file in place meanwhile.
Result<int> PlaceNewLockFile(const std::string& path,
                             const struct stat* found) {
  const std::string next = path + ".new";
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = open(next.c_str(),
                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
      fd = open(next.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT) continue;  // put in place meanwhile
    }
    if (fd < 0) return Fail(SystemError("open", path, errno));
    struct stat made;
    if (fstat(fd, &made) != 0 || !S_ISREG(made.st_mode) ||
        made.st_uid != geteuid() || (made.st_mode & 077) != 0) {
      // Not what this layer makes: nothing of ours is in it.
      close(fd);
      if (unlink(next.c_str()) != 0) {
        return Fail(SystemError("remove", next, errno));
      }
      continue;
    }
    if (int err = Flock(fd, /*wait=*/true); err != 0) {
      close(fd);
      return Fail(SystemError("lock", next, err));
    }
    struct stat named;
    if (lstat(next.c_str(), &named) != 0 || !SameFile(named, made)) {
      close(fd);  // another process put it in place while this one waited
      return -1;
    }
    if (ftruncate(fd, 0) != 0 ||
        pwrite(fd, kPrivateLockMark.data(), kPrivateLockMark.size(), 0) !=
            static_cast<ssize_t>(kPrivateLockMark.size())) {
      const int err = errno;
      close(fd);
      return Fail(SystemError("write", next, err));
    }
    struct stat now;
    const bool unchanged =
        found != nullptr
            ? lstat(path.c_str(), &now) == 0 && SameFile(now, *found)
            : lstat(path.c_str(), &now) != 0 && errno == ENOENT;
    if (!unchanged) {
      // Another process replaced the file meanwhile.
      unlink(next.c_str());
      close(fd);
      return -1;
    }
    if (rename(next.c_str(), path.c_str()) != 0) {
      const int err = errno;
      close(fd);
      return Fail(SystemError("rename", next + " " + path, err));
    }
    return fd;
  }
  return Fail(SystemError("open", path, EEXIST));
}

// A lock file opened, not locked yet, or found missing (`fd` -1).
struct OpenedLock {
  int fd = -1;
  struct stat st;
};

// Opens the lock file at `path`, never through a link. One that belongs to
// someone else, or that is not a regular file, is refused, since locking
// needs no write access and anyone who can open it could hold it.
Result<OpenedLock> OpenLockFile(const std::string& path) {
  OpenedLock opened;
  do {
    opened.fd =
        open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  } while (opened.fd < 0 && errno == EINTR);
  if (opened.fd < 0 && errno == ENOENT) return opened;
  if (opened.fd < 0) return Fail(SystemError("open", path, errno));
  if (fstat(opened.fd, &opened.st) != 0 || !S_ISREG(opened.st.st_mode) ||
      opened.st.st_uid != geteuid()) {
    close(opened.fd);
    return Fail(Error("lock " + path + ": not a regular file of this user"));
  }
  return opened;
}

}  // namespace

// Takes the flock on the lock file at `path`, waiting for another holder
// when `wait` is true; the result holds no lock when `wait` is false and
// another holds it. A missing lock file is made private. One open to others
// now is replaced at once: whoever opened it may hold it for ever. One that
// is private but was not made so (an older version's, tightened in place)
// is locked as it is, waiting for whoever holds it, and then replaced: the
// lock then holds both, so that a process of an older version waiting on
// the old file waits for this one's work too.
Result<FileLock> TakeLock(const std::string& path, bool wait) {
  FileLock lock;
  for (int attempt = 0; attempt < 100; ++attempt) {
    TRY_ASSIGN(OpenedLock opened, OpenLockFile(path));
    if (opened.fd < 0) {
      TRY_ASSIGN(lock.fd_, PlaceNewLockFile(path, nullptr));
      if (lock.fd_ >= 0) return lock;
      continue;
    }
    if ((opened.st.st_mode & 077) != 0) {
      close(opened.fd);
      TRY_ASSIGN(lock.fd_, PlaceNewLockFile(path, &opened.st));
      if (lock.fd_ >= 0) return lock;
      continue;
    }
    if (int err = Flock(opened.fd, wait); err != 0) {
      close(opened.fd);
      if (err == EWOULDBLOCK && !wait) return lock;
      return Fail(SystemError("lock", path, err));
    }
    lock.fd_ = opened.fd;
    if (IsPrivateLockFile(opened.fd, opened.st, /*marked=*/true)) return lock;
    // Should the new file not be put in place, the old one serves as the
    // lock it was.
    auto placed = PlaceNewLockFile(path, &opened.st);
    if (placed && *placed >= 0) {
      lock.replacedFd_ = std::exchange(lock.fd_, *placed);
    }
    return lock;
  }
  return Fail(SystemError("lock", path, EAGAIN));
}

Result<FileLock> TryLockFile(const std::string& path) {
  return TakeLock(path, /*wait=*/false);
}

Result<FileLock> LockFile(const std::string& path) {
  return TakeLock(path, /*wait=*/true);
}

RecordLockFile::RecordLockFile(RecordLockFile&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

RecordLockFile& RecordLockFile::operator=(RecordLockFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

RecordLockFile::~RecordLockFile() {
  if (fd_ >= 0) close(fd_);
}

namespace {

// The one byte of a lock file that is lock `slot`.
struct flock SlotRange(int slot, short type) {
  struct flock range = {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = slot;
  range.l_len = 1;
  return range;
}

}  // namespace

Result<bool> RecordLockFile::TryLock(int slot) const {
  struct flock range = SlotRange(slot, F_WRLCK);
  int rc;
  do {
    rc = fcntl(fd_, F_SETLK, &range);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return true;
  if (errno == EACCES || errno == EAGAIN) return false;
  return Fail(SystemError("lock", path_, errno));
}

Status RecordLockFile::Lock(int slot) const {
  struct flock range = SlotRange(slot, F_WRLCK);
  int rc;
  do {
    rc = fcntl(fd_, F_SETLKW, &range);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Fail(SystemError("lock", path_, errno));
  return {};
}

Result<int64_t> RecordLockFile::Holder(int slot) const {
  struct flock range = SlotRange(slot, F_WRLCK);
  if (fcntl(fd_, F_GETLK, &range) != 0) {
    return Fail(SystemError("lock", path_, errno));
  }
  if (range.l_type == F_UNLCK) return 0;
  return range.l_pid > 0 ? static_cast<int64_t>(range.l_pid) : -1;
}

Result<std::string> RecordLockFile::Read() const {
  std::string text;
  char buffer[4096];
  for (off_t at = 0;;) {
    ssize_t n = pread(fd_, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(SystemError("read", path_, errno));
    if (n == 0) return text;
    text.append(buffer, static_cast<size_t>(n));
    at += n;
  }
}

Status RecordLockFile::Write(std::string_view text) const {
  if (ftruncate(fd_, 0) != 0) return Fail(SystemError("write", path_, errno));
  for (off_t at = 0; !text.empty();) {
    ssize_t n = pwrite(fd_, text.data(), text.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(SystemError("write", path_, errno));
    text.remove_prefix(static_cast<size_t>(n));
    at += n;
  }
  return {};
}

namespace {

// Whether descriptor `fd` is open on the regular file at `path`, compared by
// device and inode. The path is looked at without opening it: opening and
// closing the file again would drop the locks the descriptor carries.
bool IsOpenOn(int fd, const std::string& path) {
  struct stat held;
  struct stat named;
  return fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
         lstat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

bool RecordLockFile::IsAt(const std::string& path) const {
  return IsOpenOn(fd_, path);
}

Status RecordLockFile::MoveTo(int fd) {
  if (fd_ == fd) return {};
  if (dup2(fd_, fd) < 0) return Fail(SystemError("dup", path_, errno));
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  close(fd_);
  fd_ = fd;
  return {};
}

Result<RecordLockFile> OpenRecordLockFile(const std::string& path,
                                          bool create) {
  // The file carries its holder's record, not the mark: it is replaced only
  // when it is open to others now, and only by a caller that would make it.
  for (int attempt = 0; attempt < 100; ++attempt) {
    TRY_ASSIGN(OpenedLock opened, OpenLockFile(path));
    int fd = opened.fd;
    if (fd < 0 && !create) return Fail(SystemError("open", path, ENOENT));
    if (fd < 0 || (create && (opened.st.st_mode & 077) != 0)) {
      if (fd >= 0) close(fd);
      TRY_ASSIGN(fd,
                 PlaceNewLockFile(path, opened.fd < 0 ? nullptr : &opened.st));
      if (fd < 0) continue;
      // Its holder takes record locks, not this flock.
      flock(fd, LOCK_UN);
    }
    RecordLockFile file;
    file.fd_ = fd;
    file.path_ = path;
    return file;
  }
  return Fail(SystemError("open", path, EAGAIN));
}

RecordLockFile AdoptRecordLockFile(const std::string& path, int fd) {
  RecordLockFile file;
  if (!IsOpenOn(fd, path)) return file;
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  file.fd_ = fd;
  file.path_ = path;
  return file;
}

}  // namespace vesk::platform
