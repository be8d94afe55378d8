// The signal hub: several parties of one process each learn of every SIGINT
// and SIGTERM, with at most one pending notice each.
//
// Each queue owns a slot in a fixed table. The handler walks the table and,
// for each active slot whose pending flag was clear, sets it and writes one
// byte to the slot's pipe. So the pipe holds at most one byte, a reader can
// wait on it with poll(), and the handler does nothing that is not
// async-signal-safe. Pipes are never closed once made: a freed slot keeps its
// pipe for the next queue, so the handler can never write into a descriptor
// number that has meanwhile been reused for some other file.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform.h"
#include "signals.h"

namespace vesk::platform {

namespace {

constexpr int kSlots = 8;

struct Slot {
  std::atomic<bool> active{false};
  std::atomic<int> pending{0};  // the pending signal's number, 0 for none
  int readFd = -1;
  int writeFd = -1;
  bool inUse = false;  // guarded by slotsMutex
};

Slot slots[kSlots];
std::mutex slotsMutex;
bool handlerInstalled = false;  // guarded by slotsMutex

static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

void OnSignal(int signo) {
  int savedErrno = errno;
  for (Slot& slot : slots) {
    if (!slot.active.load()) continue;
    int expected = 0;
    if (slot.pending.compare_exchange_strong(expected, signo)) {
      char byte = 1;
      // The pipe holds at most one byte, so this write never blocks.
      ssize_t ignored = write(slot.writeFd, &byte, 1);
      (void)ignored;
    }
  }
  errno = savedErrno;
}

bool SetFlags(int fd) {
  return fcntl(fd, F_SETFD, FD_CLOEXEC) == 0 &&
         fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) == 0;
}

// Empties the slot's pipe; it is non-blocking.
void Drain(const Slot& slot) {
  char buffer[16];
  while (read(slot.readFd, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace

Result<std::unique_ptr<SignalQueue>> SubscribeSignals() {
  std::lock_guard<std::mutex> hold(slotsMutex);
  int index = 0;
  while (index < kSlots && slots[index].inUse) ++index;
  if (index == kSlots) return Fail("subscribe signals: too many queues");
  Slot& slot = slots[index];
  if (slot.readFd < 0) {
    // pipe2() would set the flags at once but is not POSIX. Processes are
    // only started from the thread that subscribes, so no child can inherit
    // the pipe between these calls.
    int fds[2];
    if (pipe(fds) != 0) return Fail("pipe: " + ErrnoText(errno));
    if (!SetFlags(fds[0]) || !SetFlags(fds[1])) {
      int err = errno;
      close(fds[0]);
      close(fds[1]);
      return Fail("pipe: " + ErrnoText(err));
    }
    slot.readFd = fds[0];
    slot.writeFd = fds[1];
  }
  Drain(slot);
  slot.pending.store(0);
  slot.inUse = true;
  slot.active.store(true);
  if (!handlerInstalled) {
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGINT, &action, nullptr) != 0 ||
        sigaction(SIGTERM, &action, nullptr) != 0) {
      int err = errno;
      slot.active.store(false);
      slot.inUse = false;
      return Fail("sigaction: " + ErrnoText(err));
    }
    handlerInstalled = true;
  }
  return std::unique_ptr<SignalQueue>(new SignalQueue(index));
}

SignalQueue::~SignalQueue() {
  std::lock_guard<std::mutex> hold(slotsMutex);
  slots[slot_].active.store(false);
  slots[slot_].inUse = false;
}

int SignalQueue::Fd() const { return slots[slot_].readFd; }

int SignalQueue::TryTake() {
  Slot& slot = slots[slot_];
  char byte;
  if (read(slot.readFd, &byte, 1) != 1) return 0;
  return slot.pending.exchange(0);
}

void SignalQueue::Wait(int timeoutMillis) {
  struct pollfd waiter = {Fd(), POLLIN, 0};
  poll(&waiter, 1, timeoutMillis);
}

int SignalQueue::Take() {
  for (;;) {
    int signo = TryTake();
    if (signo != 0) return signo;
    struct pollfd waiter = {Fd(), POLLIN, 0};
    poll(&waiter, 1, -1);
  }
}

void IgnoreBrokenPipe() { signal(SIGPIPE, SIG_IGN); }

std::string SignalName(int signo) {
  switch (signo) {
    case SIGHUP:
      return "hangup";
    case SIGINT:
      return "interrupt";
    case SIGQUIT:
      return "quit";
    case SIGABRT:
      return "aborted";
    case SIGKILL:
      return "killed";
    case SIGSEGV:
      return "segmentation fault";
    case SIGPIPE:
      return "broken pipe";
    case SIGALRM:
      return "alarm clock";
    case SIGTERM:
      return "terminated";
    default:
      return "signal " + std::to_string(signo);
  }
}

}  // namespace vesk::platform
