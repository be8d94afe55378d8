/*
 * Computes the wait until the next tick and moves the tick past a late taker.
 */
#include "ticker.h"

namespace vesk {

Ticker::Clock::duration Ticker::Remaining(Clock::time_point now) const {
  return now >= next_ ? Clock::duration::zero() : next_ - now;
}

void Ticker::Take(Clock::time_point now) {
  if (now < next_) return;
  // Example: next 200, period 100, now 350 gives 200 + 100 * (1 + 1) = 400.
  next_ += period_ * (1 + (now - next_) / period_);
}

}  // namespace vesk
