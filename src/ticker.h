// The daemon's clock of checks: ticks at a fixed period that are never
// queued up, however long a check takes.
#pragma once

#include <chrono>

namespace vesk {

// A periodic ticker on the monotonic clock. Ticks come at start + k * period
// (k = 1, 2, ...). Ticks are not queued: however many were missed while
// nobody waited, one is due, and the one after comes at the first multiple
// of the period that lies after the moment the due tick was taken.
class Ticker {
 public:
  using Clock = std::chrono::steady_clock;

  Ticker(Clock::duration period, Clock::time_point start)
      : period_(period), next_(start + period) {}

  // How long until a tick is due at `now`; zero when one is.
  Clock::duration Remaining(Clock::time_point now) const;

  // Takes the tick due at `now`.
  void Take(Clock::time_point now);

 private:
  Clock::duration period_;
  Clock::time_point next_;
};

}  // namespace vesk
