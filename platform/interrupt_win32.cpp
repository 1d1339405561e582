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

// How long the handler of a closing console holds the process: the system ends it some 5 s after
// the event (the console's close, log-off, shutdown) whatever the handler does.
constexpr DWORD kClosingGraceMs = 4500;

// Ctrl-C and Ctrl-Break are counted and handled (TRUE: the process is not ended). The console
// closing, log-off and shutdown are counted too, so that whoever holds the watch finishes as
// after an interrupt (a live recording writes the copy of what it captured); the system ends
// the process once this handler returns, so it returns only when the grace is nearly spent.
// The process ending on its own before then ends this thread with it.
BOOL WINAPI onControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      gInterrupts.fetch_add(1, std::memory_order_relaxed);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      gInterrupts.fetch_add(1, std::memory_order_relaxed);
      ::Sleep(kClosingGraceMs);
      return TRUE;
    default:
      return FALSE;
  }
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
