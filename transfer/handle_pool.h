// The blocking driver of exchanges: a pool of easy handles, each keeping its own connections,
// that concurrent callers borrow one at a time. Fetches that are not part of a batch (the
// manifests, and `streamTo`) go this way.
#pragma once

#include <memory>

#include "platform/url.h"
#include "transfer/exchange.h"
#include "transfer/idle_list.h"

namespace plenvik {

class HandlePool {
 public:
  explicit HandlePool(const SessionState& state);
  ~HandlePool();
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;

  // Runs one exchange of `url` on a borrowed handle: GET, following redirects. A body with a
  // status below 400 goes to `sink`; other bodies are discarded. `bound` says what the overall
  // timeout covers.
  Outcome get(const Url& url, BodySink& sink, Bound bound);

 private:
  std::unique_ptr<EasyHandle> acquire();
  void release(std::unique_ptr<EasyHandle> handle);
  static CURLcode perform(EasyHandle& handle);

  const SessionState& state_;
  IdleList<EasyHandle> idle_;
};

}  // namespace plenvik
