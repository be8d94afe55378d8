// Files: whole-file reading, atomic replacement, directories and locks.
// Every descriptor opened here is close-on-exec.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace vesk::platform {

// Whether stat() says the path does not exist (ENOENT, and only that).
bool IsMissing(const std::string& path);

// A whole file in memory. Large files go into memory advised for huge pages,
// so that reading them does not pay a page fault for every 4 KiB.
class FileBuffer {
 public:
  FileBuffer() = default;
  FileBuffer(FileBuffer&& other) noexcept;
  FileBuffer& operator=(FileBuffer&& other) noexcept;
  FileBuffer(const FileBuffer&) = delete;
  FileBuffer& operator=(const FileBuffer&) = delete;
  ~FileBuffer();

  std::string_view View() const { return {data_, size_}; }

 private:
  friend Result<FileBuffer> ReadWholeFile(const std::string& path,
                                          bool followLinks);
  friend Result<FileBuffer> ReadPrivateFile(const std::string& path);
  // Reads the rest of open file `fd`, which `st` describes, and closes it.
  static Result<FileBuffer> Fill(int fd, const struct stat& st,
                                 const std::string& path);
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;  // bytes allocated
  bool mapped_ = false;  // whether the bytes come from mmap() or malloc()
};

// Reads the whole file. Errors read "open PATH: ..." or "read PATH: ...".
// When `followLinks` is false a symbolic link at the path is an error.
Result<FileBuffer> ReadWholeFile(const std::string& path,
                                 bool followLinks = true);

// Reads a file that only this user may read or change, as a secret is kept:
// a regular file (not a link) of the real user that grants group and others
// nothing. Errors are ReadWholeFile's, "PATH: belongs to another user", or
// "PATH: others may read or change it (mode 0644); only its owner may
// (chmod 600)".
Result<FileBuffer> ReadPrivateFile(const std::string& path);

struct ReplaceOptions {
  // Mode of a file that does not exist yet, reduced by the umask. An
  // existing file keeps its own mode.
  mode_t mode = 0644;
  // When false, a symbolic link at the path is an error instead of being
  // followed to its target (for files in shared directories such as /tmp).
  bool followLinks = true;
  // When false, an existing file gets `mode` too instead of keeping its
  // own: for a file whose mode is part of what it must be (a secret's).
  bool keepMode = true;
  // When false, the new content is not flushed to disk before the rename:
  // still atomic for readers, but a power loss may leave the old content.
  bool durable = true;
};

// A replacement that went through: the new content is in place, and every
// reader sees it. When the directory could not be flushed after the rename,
// `unflushed` says why ("sync DIR: ..."): the new name may then not survive
// a crash.
struct Replaced {
  std::optional<Error> unflushed;
};

// Replaces the file's content atomically: a temporary file in the same
// directory is written, flushed to disk and renamed over the old one, and the
// directory is flushed. A reader sees the old or the new content, whole;
// after a failure the old file is untouched and no temporary file is left.
// A path that is a symbolic link stays a link and its target is replaced. A
// file the process may not write is refused with "open PATH: permission
// denied". The new content is given as pieces written one after the other,
// so that a file made of what it held and something added need not be put
// together in memory first.
Result<Replaced> Replace(const std::string& path,
                         std::span<const std::string_view> pieces,
                         const ReplaceOptions& options = {});
Result<Replaced> Replace(const std::string& path,
                         std::initializer_list<std::string_view> pieces,
                         const ReplaceOptions& options = {});

// Replace, for a caller to whom a replacement that may not survive a crash
// is a failed one: a failed flush of the directory fails it.
Status ReplaceFile(const std::string& path, std::string_view bytes,
                   const ReplaceOptions& options = {});

// A file's new content written to a temporary file beside it, and being
// flushed to disk by a thread of its own, but not yet in place: the caller
// can go on with other work, another file's replacement included, while
// the disk catches up. Dropped uncommitted, it removes its temporary file.
class PendingReplacement {
 public:
  struct State;
  explicit PendingReplacement(std::unique_ptr<State> state);
  PendingReplacement(PendingReplacement&&) noexcept;
  PendingReplacement& operator=(PendingReplacement&&) noexcept;
  ~PendingReplacement();

  // Waits for the flush, then puts the new content in place as Replace
  // does, with its errors. Called once.
  Result<Replaced> Commit();

 private:
  std::unique_ptr<State> state_;
};

// The first half of Replace: writes `pieces` to the temporary file and
// starts flushing it. Fails as Replace does in writing.
Result<PendingReplacement> StartReplacement(
    const std::string& path, std::span<const std::string_view> pieces,
    const ReplaceOptions& options = {});

// Writes all of `bytes` to descriptor `fd`, going on after a partial write
// or an interrupted one; false when a write fails.
bool WriteAll(int fd, std::string_view bytes);

// Opens `path` for appending, creating it with `mode` (reduced by the
// umask). Only a regular file is taken: a symbolic link is refused, and a
// FIFO or device fails with "open PATH: not a regular file" rather than
// blocking. Gives the close-on-exec descriptor.
Result<int> OpenRegularFileForAppend(const std::string& path, mode_t mode);

// close(); errors are ignored, since the descriptor is gone either way.
void CloseDescriptor(int fd);

// mkdir -p with `mode` (reduced by the umask). An existing directory is
// success; an existing non-directory fails with "mkdir PATH: not a directory".
Status MakeDirectories(const std::string& path, mode_t mode);

// unlink(); errors read "remove PATH: ...".
Status RemoveFile(const std::string& path);

// Follows symbolic links from `path` to the file they finally name, which
// may not exist yet: the file a replacement of `path` lands on. A path that
// is no link is given back as it is.
Result<std::string> ResolveLinks(const std::string& path);

// The directory part of a slash-separated path: "." when there is none.
std::string DirName(const std::string& path);

// The last element of a slash-separated path.
std::string BaseName(const std::string& path);

// The names in a directory, "." and ".." left out.
Result<std::vector<std::string>> ListDirectory(const std::string& path);

// Makes `path` a directory of this user's alone (mode 0700) if it does not
// exist, and accepts an existing one only when it is a real directory (not
// a link) owned by the real user; one with a looser mode is tightened to
// 0700. Errors name the path and the reason.
Status MakePrivateDirectory(const std::string& path);

// Whether MakePrivateDirectory(path) would take what stands at `path` now,
// changing nothing: nothing at all, or a real directory of the real user.
// The error is the one MakePrivateDirectory would give.
Status CheckPrivateDirectoryPlace(const std::string& path);

// Removes each of `names` in directory `dir` that is there but is not a
// regular file of the real user (another user's file, a link, a FIFO, an
// empty directory), so that nothing someone else put in a directory that
// was once open to others is used. Errors name what could not be removed.
Status RemoveForeignFiles(const std::string& dir,
                          std::initializer_list<const char*> names);

// Whether `path` is a regular file (not a link) of the real user.
bool IsOwnRegularFile(const std::string& path);

// Whether `path` is a real directory (not a link) of the real user with
// mode 0700 exactly.
bool IsPrivateDirectory(const std::string& path);

// Whether `path` is a directory, following links.
bool IsDirectory(const std::string& path);

// The size of the regular file at `path`, following links; nothing when
// there is none.
std::optional<uint64_t> RegularFileSize(const std::string& path);

// Why this process may not write `path` (for a directory: make and remove
// files in it), as the errno the system gives, such as EACCES or EROFS; 0
// when it may.
int WriteDenial(const std::string& path);

// The owner of the regular file at `path` (a link is not followed) when
// that is another user than this process's; nothing otherwise.
std::optional<uint64_t> ForeignOwner(const std::string& path);

// An exclusive flock() held until the object is destroyed. flock() locks
// belong to the open file description, so closing some other descriptor of
// the same file (as fcntl() locks would) never drops it.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Whether a lock is held.
  explicit operator bool() const { return fd_ >= 0; }

 private:
  friend Result<FileLock> TakeLock(const std::string& path, bool wait);
  int fd_ = -1;
  // The lock on an older file that this one's took the place of, held as
  // long: a process that opened the older file waits for this one too.
  int replacedFd_ = -1;
};

// Opens the lock file, never through a link, and takes the lock without
// waiting: the result holds no lock (is false) when another open file
// description holds it. A lock file that is not a regular file of this user
// is refused, since anyone who can open it could hold it. A missing one is
// made private from the start: with mode 0600 under another name, then put
// in place, marked as made so. One open to others is replaced by such a new
// file at once, since tightening it in place would leave working a
// descriptor someone opened before; one that is private but unmarked (an
// older version tightened it in place) is replaced once its holder, if any,
// lets go.
Result<FileLock> TryLockFile(const std::string& path);

// TryLockFile that waits for any other holder instead of giving up.
Result<FileLock> LockFile(const std::string& path);

// A lock file whose locks are POSIX record locks (fcntl()). Unlike
// FileLock's they belong to the process: whoever opens the file can ask who
// holds a lock and is told the holder's process number, and a holder keeps
// its locks across exec() as long as the descriptor stays open through it.
// The price: a process that closes any descriptor of the file loses every
// lock it has on it, so a holder never opens the file a second time. Each
// lock covers one byte of the file, its slot, so that one file carries
// independent locks; the file's content is the holder's note to others.
class RecordLockFile {
 public:
  RecordLockFile() = default;
  RecordLockFile(RecordLockFile&& other) noexcept;
  RecordLockFile& operator=(RecordLockFile&& other) noexcept;
  RecordLockFile(const RecordLockFile&) = delete;
  RecordLockFile& operator=(const RecordLockFile&) = delete;
  // Closes the descriptor, which drops this process's locks on the file.
  ~RecordLockFile();

  // Whether a file is open.
  explicit operator bool() const { return fd_ >= 0; }

  // The open descriptor.
  int Fd() const { return fd_; }

  // Whether the file open here is still the one at `path`: false once it
  // has been removed or another file put in its place.
  bool IsAt(const std::string& path) const;

  // Takes the write lock on `slot` without waiting; false when another
  // process holds it. Taking a lock this process holds already succeeds.
  Result<bool> TryLock(int slot) const;

  // Takes the write lock on `slot`, waiting for any other holder.
  Status Lock(int slot) const;

  // The number of the process that holds a lock on `slot`: 0 when none does
  // (this process's own locks do not count), -1 when one does that this
  // process cannot name (it runs in another PID namespace).
  Result<int64_t> Holder(int slot) const;

  // The whole content, read through this descriptor.
  Result<std::string> Read() const;

  // Replaces the content with `text`, through this descriptor.
  Status Write(std::string_view text) const;

  // Moves the descriptor to number `fd`, closing whatever had that number;
  // it stays close-on-exec. Only before this process takes a lock on the
  // file: the move closes the old descriptor.
  Status MoveTo(int fd);

 private:
  friend Result<RecordLockFile> OpenRecordLockFile(const std::string& path,
                                                   bool create);
  friend RecordLockFile AdoptRecordLockFile(const std::string& path, int fd);
  int fd_ = -1;
  std::string path_;
};

// Opens the lock file as TryLockFile does: made private when `create` is
// true and it is missing, never through a link, and refused unless it is a
// regular file of this user; when `create` is true, one that is open to
// others is replaced by a private new file.
Result<RecordLockFile> OpenRecordLockFile(const std::string& path,
                                          bool create = true);

// Takes over descriptor `fd`, kept open across an exec(), when it is open
// on the regular file at `path` (compared by device and inode); it is made
// close-on-exec again. Otherwise the result holds nothing and `fd` is left
// alone.
RecordLockFile AdoptRecordLockFile(const std::string& path, int fd);

// From this size on a buffer about to be filled is worth backing with huge
// pages: it then takes one page fault for every 2 MiB instead of one for
// every 4 KiB, which for a large store is most of the time spent filling it.
// Smaller buffers could not fill even one huge page.
inline constexpr size_t kLargeBufferBytes = size_t{2} << 20;

// Advises the kernel to back the whole pages inside [data, data + size) with
// huge pages where the system has them, when `size` is at least
// kLargeBufferBytes; a hint, never an error.
void AdviseHugePages(void* data, size_t size);

// Gives `buffer` (a vector or a string) room for `count` elements in one
// block, backed by huge pages when it is large: filling it then takes
// neither a move to a larger block nor a page fault for every 4 KiB.
template <typename Buffer>
[[gnu::always_inline]] inline void ReserveForFilling(Buffer& buffer,
                                                     size_t count) {
  buffer.reserve(count);
  AdviseHugePages(buffer.data(),
                  buffer.capacity() * sizeof(typename Buffer::value_type));
}

// Asks for the memory at `data` to be brought into the cache ahead of a
// read; a hint.
inline void Prefetch(const void* data) { __builtin_prefetch(data); }

// Removes `path` and, when it is a directory, everything in it, never
// following a link; nothing there is no error.
Status RemoveTree(const std::string& path);

// While it lives, the heap holds about `bytes` of fresh memory advised for
// huge pages at its end, from which the small blocks allocated next are
// carved: the names of a large list, which would otherwise take a page
// fault for every 4 KiB they fill. Blocks taken meanwhile stay where they
// are afterwards; the heap only goes back to growing and shrinking as
// usual. On a thread other than the process's first, which allocates from
// a heap of its own, that heap is grown at once instead (by at most 32 MiB)
// and keeps the room. A hint, never an error; it does nothing below
// kLargeBufferBytes, nor where the allocator offers no way to arrange it.
class HugePageHeap {
 public:
  explicit HugePageHeap(size_t bytes);
  HugePageHeap(const HugePageHeap&) = delete;
  HugePageHeap& operator=(const HugePageHeap&) = delete;
  ~HugePageHeap();

 private:
  bool active_ = false;
  bool thresholdMoved_ = false;
};

}  // namespace vesk::platform
