// One GET and its redirects as steps that a driver runs: `prepare` sets a pooled easy handle up
// for the next request, the driver performs it (blocking, or inside an event loop), and
// `finish` reads what came back and either ends the exchange or asks for the next hop. Every
// hop gets its own proxy choice, credential rule, Referer and protocol check.
#pragma once

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/url.h"
#include "transfer/client.h"
#include "transfer/headers.h"
#include "transfer/proxy.h"

namespace plenvik {

// Where a response body goes. `open` comes before the first byte of a body that is kept (and
// once for an empty one); `close` follows whenever `open` succeeded.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // `buffer` belongs to the transfer's handle and stays valid until `close`.
  virtual Status open(std::span<char> buffer) = 0;
  virtual Status write(std::string_view bytes) = 0;
  virtual Status close() = 0;
};

// How far the overall timeout reaches. A manifest is held in memory, so its whole exchange is
// bounded; a file's body may take as long as it keeps arriving (a 200 MB file at 1 MB/s needs
// more than three minutes), so there the bound ends once the body starts and the stall cut-off
// takes over.
enum class Bound { kWholeExchange, kUntilBody };

struct Outcome {
  int status = 0;  // the last response's status code, 0 when none arrived
  Status error;    // transport, redirect or sink failure, already naming the URL
};

struct Hop;

// An easy handle with what its transfers reuse: the error buffer and the sink's buffer.
struct EasyHandle {
  CURL* easy = nullptr;
  Hop* hop = nullptr;  // the exchange in progress, null between transfers
  char error[CURL_ERROR_SIZE] = {};
  std::vector<char> fileBuffer;

  EasyHandle();
  ~EasyHandle();
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;
};

// What every request of one client shares: the settings, the header lines, the proxy choice,
// and the cache of DNS answers and TLS sessions. Safe for concurrent use once built.
class SessionState {
 public:
  explicit SessionState(const ClientSettings& settings);
  ~SessionState();
  SessionState(const SessionState&) = delete;
  SessionState& operator=(const SessionState&) = delete;

  // A new easy handle with the options that are the same for every request; `easy` is null
  // when libcurl could not make one.
  std::unique_ptr<EasyHandle> newHandle() const;

  const ClientSettings& settings() const { return settings_; }
  const HeaderPlan& headers() const { return headers_; }
  const ProxyChooser& proxies() const { return proxies_; }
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

// What one request/response exchange (one hop of a redirect chain) has seen so far; filled by
// libcurl's callbacks on the transferring thread.
struct Hop {
  using Clock = std::chrono::steady_clock;
  enum class Body { kUndecided, kKeep, kDiscard };

  const ClientSettings* settings = nullptr;
  BodySink* sink = nullptr;
  std::span<char> buffer;

  Clock::time_point started = Clock::now();
  std::optional<Clock::time_point> deadline;  // the overall bound, when checked here
  std::vector<curl_socket_t> sockets;         // opened for this hop, not yet closed
  std::optional<Clock::time_point> connectedAt;
  std::optional<Clock::time_point> requestSentAt;

  int status = 0;
  bool hasLocation = false;
  bool headersDone = false;
  bool bodyStarted = false;  // the headers of a response whose body is kept are in

  // The stall watch over a kept body: where the count of bytes received last moved by a whole
  // stallBytes, and when.
  curl_off_t bytesAtMark = -1;
  Clock::time_point markedAt;

  Body body = Body::kUndecided;
  size_t discarded = 0;
  bool sinkOpen = false;
  Status sinkError;
  std::string abortReason;  // set by our own callbacks when they stop the transfer

  bool followable() const;
};

// One GET of `first`, following redirects, on `handle`. `asked` is the caller's text, the one
// errors name. A body with a status below 400 goes to `sink`; other bodies are discarded.
// `bound` says what the overall timeout covers; it runs from the exchange's start, across hops.
// The exchange must not move while a request is in flight: the handle's callbacks point at it.
class Exchange {
 public:
  Exchange(const SessionState& state, EasyHandle& handle, std::string_view asked, const Url& first,
           BodySink& sink, Bound bound);
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Sets the handle up for the next request. Returns the outcome instead when the exchange
  // ends without one (a refused scheme, no proxy, time used up).
  std::optional<Outcome> prepare();
  // Reads the request just performed with result `rc`. Returns the outcome, or nothing when a
  // redirect is to be followed: `prepare` again.
  std::optional<Outcome> finish(CURLcode rc);

 private:
  Outcome fail(std::string_view detail) const;

  const SessionState& state_;
  EasyHandle& handle_;
  std::string asked_;
  BodySink& sink_;
  Bound bound_;
  std::chrono::steady_clock::time_point deadline_;
  std::string firstHost_;
  Url current_;
  std::string referer_;
  bool foreign_ = false;  // a hop has left the first host: credentials stay behind from now on
  int request_ = 0;
  std::optional<ProxyServer> proxy_;
  Hop hop_;
};

// "HTTP <status> for <url>".
Error httpStatusError(int status, std::string_view url);

// The URL of a request; a text that does not parse fails before anything is sent, since it
// would fail the same way on every attempt.
Result<Url> requestUrl(std::string_view url);

void initCurlOnce();

}  // namespace plenvik
