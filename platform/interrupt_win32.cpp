#include <windows.h>

#include <atomic>

#include "platform/interrupt.h"

namespace plenvik {
namespace {

// The one global of the watch, because a console control handler can reach nothing else: the
// count of interrupts. The system runs the handler on a thread of its own; a lock-free atomic
// is safe there as in a POSIX signal handler.
std::atomic<int> gInterrupts{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Ctrl-C and Ctrl-Break are counted and handled (TRUE: the process is not ended); the other
// events (the console closing, log-off, shutdown) go on to the next handler, the default one
// ending the process.
BOOL WINAPI onControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  gInterrupts.fetch_add(1, std::memory_order_relaxed);
  return TRUE;
}

}  // namespace

// Handlers form a list that the system calls last-added first: adding ours puts it in front,
// and removing it leaves the earlier ones as they were.
struct InterruptWatch::Saved {
  bool added = false;
};

InterruptWatch::InterruptWatch() : saved_(std::make_unique<Saved>()), start_(interruptsSoFar()) {
  saved_->added = ::SetConsoleCtrlHandler(&onControl, TRUE) != 0;
}

InterruptWatch::~InterruptWatch() {
  if (saved_->added) ::SetConsoleCtrlHandler(&onControl, FALSE);
}

int interruptsSoFar() { return gInterrupts.load(std::memory_order_relaxed); }

}  // namespace plenvik
