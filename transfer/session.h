// What every request of one client shares: the settings, the header lines, where the user's
// credentials may go, the proxy choice, the libcurl options that are the same for every request,
// and the client share. Safe for concurrent use once built.
//
// The client share (ClientShare) is what all the clients of a run have in common: libcurl's
// caches of DNS answers and TLS sessions, its cookie engine when the run has a cookie file (so a
// cookie a server sets on one request goes with the later ones of every client), the concurrency
// toward each host (host_pacer.h), and the notices the run has given.
#pragma once

#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "transfer/credentials.h"
#include "transfer/headers.h"
#include "transfer/host_pacer.h"
#include "transfer/proxy.h"
#include "transfer/settings.h"

namespace plenvik {

class ClientShare {
 public:
  // `cookies`: Netscape cookie lines (transfer/cookie_file.h) for libcurl's cookie engine, which
  // runs only when they are given (an empty list too: it then keeps what servers set).
  explicit ClientShare(std::optional<std::vector<std::string>> cookies = std::nullopt);
  ~ClientShare();
  ClientShare(const ClientShare&) = delete;
  ClientShare& operator=(const ClientShare&) = delete;

  CURLSH* curl() const { return share_.get(); }
  bool cookieEngine() const { return cookieEngine_; }

  // The host pacer's calls (host_pacer.h), under its lock. `ended` returns the host's limit
  // when this answer gave it its first one.
  bool mayStart(std::string_view host) const;
  HostPacer::Ticket started(std::string_view host);
  std::optional<size_t> ended(std::string_view host, HostPacer::Ticket ticket,
                              HostPacer::Answer answer);

  // True the first time a notice of `key` is asked for.
  bool firstTime(std::string key);

 private:
  struct ShareDeleter {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
  };
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user);
  static void unlock(CURL*, curl_lock_data data, void* user);

  mutable std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks_;
  std::unique_ptr<CURLSH, ShareDeleter> share_;
  bool cookieEngine_ = false;
  mutable std::mutex pacerLock_;
  HostPacer pacer_;
  std::mutex noticeLock_;
  std::unordered_set<std::string> noticed_;
};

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
  ClientShare& share() const { return *share_; }
  // The header lines of a request; `withCredentials`: the credential headers among them.
  curl_slist* lines(bool withCredentials) const {
    return withCredentials ? lines_.get() : safeLines_.get();
  }
  // Where the credentials may go, when the settings say whose they are; else each fetch
  // judges by its own URL.
  const CredentialScope* scope() const { return scope_ ? &*scope_ : nullptr; }
  // A request to `host` goes without the credentials: says so once, when there are any.
  void noteWithheld(std::string_view host, CredentialScope::Verdict verdict,
                    const CredentialScope& scope) const;
  // Says `line` once per run under `key`, through the settings' notice hook.
  void noteOnce(std::string key, std::string_view line) const;
  // Why no request can be made with the settings' CA bundle (it cannot be read any more).
  const Status& caBundleProblem() const { return caBundleProblem_; }

 private:
  struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };

  ClientSettings settings_;
  HeaderPlan headers_;
  std::unique_ptr<curl_slist, SlistDeleter> lines_;
  std::unique_ptr<curl_slist, SlistDeleter> safeLines_;
  ProxyChooser proxies_;
  std::optional<CredentialScope> scope_;
  std::shared_ptr<ClientShare> share_;
  std::string caBundleText_;  // what Windows hands to libcurl, read when the client is made
  Status caBundleProblem_;
};

void initCurlOnce();

}  // namespace plenvik
