// What every request of one client shares: the settings, the header lines, the proxy choice,
// the libcurl options that are the same for every request, and the cache of DNS answers and
// TLS sessions. Safe for concurrent use once built.
#pragma once

#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>

#include "transfer/headers.h"
#include "transfer/proxy.h"
#include "transfer/settings.h"

namespace plenvik {

class SessionState {
 public:
  explicit SessionState(const ClientSettings& settings);
  ~SessionState();
  SessionState(const SessionState&) = delete;
  SessionState& operator=(const SessionState&) = delete;

  // Gives `easy` the options that are the same for every request of the client.
  void configure(CURL* easy) const;

  const ClientSettings& settings() const { return settings_; }
  const HeaderPlan& headers() const { return headers_; }
  const ProxyChooser& proxies() const { return proxies_; }
  // The header lines of a request; `foreign`: one that left the first host, without credentials.
  curl_slist* lines(bool foreign) const { return foreign ? safeLines_.get() : lines_.get(); }

 private:
  struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };
  struct ShareDeleter {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
  };
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user);
  static void unlock(CURL*, curl_lock_data data, void* user);

  ClientSettings settings_;
  HeaderPlan headers_;
  std::unique_ptr<curl_slist, SlistDeleter> lines_;
  std::unique_ptr<curl_slist, SlistDeleter> safeLines_;
  ProxyChooser proxies_;
  mutable std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks_;
  std::unique_ptr<CURLSH, ShareDeleter> share_;
};

void initCurlOnce();

}  // namespace plenvik
