#include <signal.h>

#include <atomic>
#include <cstddef>
#include <iterator>

#include "platform/interrupt.h"

namespace plenvik {
namespace {

// The one global of the watch, because a signal handler can reach nothing else: the count of
// interrupts. A lock-free atomic is the one kind of object that a handler may touch safely.
std::atomic<int> gInterrupts{0};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int kSignals[] = {SIGINT, SIGTERM};

// Async-signal-safe: one lock-free atomic increment, nothing else.
extern "C" void onInterrupt(int) { gInterrupts.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

struct InterruptWatch::Saved {
  struct sigaction previous[std::size(kSignals)];
};

InterruptWatch::InterruptWatch() : saved_(std::make_unique<Saved>()), start_(interruptsSoFar()) {
  struct sigaction action {};
  action.sa_handler = &onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // system calls in progress go on; the count is what tells
  for (size_t i = 0; i < std::size(kSignals); ++i)
    sigaction(kSignals[i], &action, &saved_->previous[i]);
}

InterruptWatch::~InterruptWatch() {
  for (size_t i = 0; i < std::size(kSignals); ++i)
    sigaction(kSignals[i], &saved_->previous[i], nullptr);
}

int interruptsSoFar() { return gInterrupts.load(std::memory_order_relaxed); }

}  // namespace plenvik
