// Signals: several parties of one process each learning of every SIGINT
// and SIGTERM, and SIGPIPE left out.
#pragma once

#include <memory>
#include <string>

#include "error.h"

namespace vesk::platform {

// One party's subscription to SIGINT and SIGTERM. Every such signal is offered
// to every subscribed queue; a queue holds at most one pending notice and
// drops a signal that finds one waiting. Once the first queue is subscribed
// the two signals no longer end the process by themselves, also after the
// queue is gone.
//
// The signal handler only sets an atomic flag and writes one byte to the
// queue's pipe, so a queue can be waited on with poll() next to a timeout.
class SignalQueue {
 public:
  SignalQueue(const SignalQueue&) = delete;
  SignalQueue& operator=(const SignalQueue&) = delete;
  // Unsubscribes.
  ~SignalQueue();

  // Readable (POLLIN) while a notice is pending.
  int Fd() const;

  // Takes the pending notice without blocking: its signal number, or 0 when
  // there is none.
  int TryTake();

  // Blocks until a notice is pending, takes it and returns its signal number.
  int Take();

  // Blocks until a notice is pending or `timeoutMillis` have passed (no
  // limit when negative); takes nothing.
  void Wait(int timeoutMillis);

 private:
  friend Result<std::unique_ptr<SignalQueue>> SubscribeSignals();
  explicit SignalQueue(int slot) : slot_(slot) {}
  int slot_;
};

// Creates a queue subscribed to SIGINT and SIGTERM. Fails only when the
// system refuses a pipe or the handler, or when too many queues exist.
Result<std::unique_ptr<SignalQueue>> SubscribeSignals();

// Has a write to a pipe or socket that nobody reads any more fail with
// EPIPE instead of ending the process with SIGPIPE: a listing piped into a
// program that stops reading early, or a closed output of a program that is
// in the middle of its work, is then a failed write like any other.
void IgnoreBrokenPipe();

// The lower-case name of a signal: "interrupt" for SIGINT, "terminated" for
// SIGTERM, "killed" for SIGKILL; "signal N" for one without a name here.
std::string SignalName(int signo);

}  // namespace vesk::platform
