#include "transfer/handle_pool.h"

namespace plenvik {
namespace {

// Each pooled handle keeps its own idle connections (libcurl does not support one connection
// cache shared by concurrent threads). A handle runs one transfer at a time, so it holds at
// most one idle connection per host: at most 64 per host and 192 in all.
constexpr size_t kMaxIdleHandles = 64;
constexpr long kConnectionsPerHandle = 3;

}  // namespace

HandlePool::HandlePool(const SessionState& state) : state_(state), idle_(kMaxIdleHandles) {}

HandlePool::~HandlePool() = default;

std::unique_ptr<EasyHandle> HandlePool::acquire() {
  if (std::unique_ptr<EasyHandle> idle = idle_.take()) return idle;
  std::unique_ptr<EasyHandle> handle = newHandle(state_);
  if (handle->easy) curl_easy_setopt(handle->easy, CURLOPT_MAXCONNECTS, kConnectionsPerHandle);
  return handle;
}

void HandlePool::release(std::unique_ptr<EasyHandle> handle) {
  handle->hop = nullptr;
  idle_.give(std::move(handle));
}

Outcome HandlePool::get(const Url& url, BodySink& sink, Bound bound) {
  std::unique_ptr<EasyHandle> owned = acquire();
  struct Return {  // gives the handle back to the pool on every way out
    HandlePool& pool;
    std::unique_ptr<EasyHandle>& handle;
    ~Return() { pool.release(std::move(handle)); }
  } giveBack{*this, owned};

  Exchange exchange(state_, *owned, url, sink, bound);
  for (;;) {
    if (std::optional<Outcome> ended = exchange.prepare()) return *ended;
    if (std::optional<Outcome> ended = exchange.finish(curl_easy_perform(owned->easy)))
      return *ended;
  }
}

}  // namespace plenvik
