#include "transfer/handle_pool.h"

namespace plenvik {
namespace {

// Each pooled handle keeps its own idle connections (libcurl does not support one connection
// cache shared by concurrent threads). A handle runs one transfer at a time, so it holds at
// most one idle connection per host: at most 64 per host and 192 in all.
constexpr size_t kMaxIdleHandles = 64;
constexpr long kConnectionsPerHandle = 3;
// A blocking transfer runs libcurl at least this often: see perform.
constexpr int kMaxPollMs = 100;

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
    if (std::optional<Outcome> ended = exchange.finish(perform(*owned))) return *ended;
  }
}

// What curl_easy_perform does, but woken at least every kMaxPollMs even when no socket stirs
// (curl_easy_perform waits up to a second), so that a cancel is seen that soon.
CURLcode HandlePool::perform(EasyHandle& handle) {
  if (!handle.ownMulti) {
    handle.ownMulti = curl_multi_init();
    if (!handle.ownMulti) return curl_easy_perform(handle.easy);
    curl_multi_setopt(handle.ownMulti, CURLMOPT_MAXCONNECTS, kConnectionsPerHandle);
  }
  CURLM* multi = handle.ownMulti;
  if (curl_multi_add_handle(multi, handle.easy) != CURLM_OK) return curl_easy_perform(handle.easy);
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int queued = 0;
      result = CURLE_FAILED_INIT;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE) result = message->data.result;
      }
      break;
    }
    if (curl_multi_poll(multi, nullptr, 0, kMaxPollMs, nullptr) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    // The progress callback sees a cancel too, but libcurl need not call it while a server is
    // silent: the transfer is abandoned here, whatever libcurl is waiting for.
    if (Hop* hop = handle.hop; hop && hop->settings && isCancelled(*hop->settings)) {
      hop->interrupted = true;
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
  }
  curl_multi_remove_handle(multi, handle.easy);
  return result;
}

}  // namespace plenvik
