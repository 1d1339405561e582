// The blocking driver of exchanges: a pool of easy handles, each keeping its own connections,
// that concurrent callers borrow one at a time. Fetches that are not part of a batch (the
// manifests) go this way.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/url.h"
#include "transfer/exchange.h"

namespace plenvik {

class CurlSession {
 public:
  explicit CurlSession(const SessionState& state);
  ~CurlSession();
  CurlSession(const CurlSession&) = delete;
  CurlSession& operator=(const CurlSession&) = delete;

  // GET `url`, following redirects. `asked` is the caller's text, the one errors name. A body
  // with a status below 400 goes to `sink`; other bodies are discarded. `bound` says what the
  // overall timeout covers.
  Outcome get(std::string_view asked, const Url& url, BodySink& sink, Bound bound);

 private:
  std::unique_ptr<EasyHandle> acquire();
  void release(std::unique_ptr<EasyHandle> handle);

  const SessionState& state_;
  std::mutex poolLock_;
  std::vector<std::unique_ptr<EasyHandle>> idle_;
};

}  // namespace plenvik
