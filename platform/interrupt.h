// Interrupts (Ctrl-C) as requests rather than the end of the process: while an InterruptWatch is
// alive, SIGINT and SIGTERM (on Windows the console's Ctrl-C and Ctrl-Break) leave the process
// running and are counted instead; whoever holds the watch looks at the count and decides what
// an interrupt means. Its end puts the previous handlers back.
#pragma once

#include <chrono>
#include <memory>

namespace plenvik {

class InterruptWatch {
 public:
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // The interrupts since this watch began. Cheap (one atomic load): fit for a hook that is
  // called often, like the HTTP client's `cancelled`.
  int count() const;

  // Sleeps for `d`, or less once count() is above `seen` (noticed within about 20 ms). Returns
  // whether an interrupt ended it early.
  bool sleepUnlessInterrupted(std::chrono::milliseconds d, int seen) const;

 private:
  struct Saved;  // the handlers in place before the watch, per platform
  std::unique_ptr<Saved> saved_;
  int start_ = 0;
};

// Interrupts counted since the process began, by every watch; what count() is measured on.
int interruptsSoFar();

}  // namespace plenvik
