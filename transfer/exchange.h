// One GET and its redirects as steps that a driver runs: `prepare` sets a pooled easy handle up
// for the next request, the driver performs it (blocking, or inside an event loop), and
// `finish` reads what came back and either ends the exchange or asks for the next hop. Every
// hop gets its own proxy choice, credential rule, Referer and protocol check; libcurl's
// callbacks on the handle time the hop and hand a kept body to its sink.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/url.h"
#include "transfer/body_sink.h"
#include "transfer/credentials.h"
#include "transfer/deadlines.h"
#include "transfer/proxy.h"
#include "transfer/retry.h"
#include "transfer/session.h"

namespace plenvik {

struct Outcome {
  int status = 0;  // the last response's status code, 0 when none arrived
  Status error;    // transport, redirect or sink failure; it names no URL, its caller does
  // What follows a failure by the retry rule: kPermanent when the request asked for could not
  // be made, or the sink cannot take the body, and no attempt would change that.
  Failure failure = Failure::kExchange;
  // The last response's Date header, as sent; a live presentation's clock may come from it.
  std::string date = {};
  // Where the redirects led, when any were followed: a document's relative references
  // resolve against it, as browsers resolve them. Empty when the first request answered.
  std::string redirectedTo = {};
  // How long a 429 or 503 answer asked the next request to wait (its Retry-After).
  std::optional<std::chrono::milliseconds> retryAfter = {};
};

// The failure of an exchange as its caller reports it: its error, or "HTTP <status> for <url>"
// for a status of 400 or more; nothing for a success.
Status failureOf(const Outcome& outcome, std::string_view url);

// What one hop (one request and its response) has seen so far; filled by libcurl's callbacks
// on the transferring thread.
struct Hop {
  // Where the response stands: its headers still coming, then its body kept (handed to the
  // sink) or drained (an error's or a redirect's, which nobody reads).
  enum class Phase { kHeaders, kKeptBody, kDrainedBody };

  const ClientSettings* settings = nullptr;
  BodySink* sink = nullptr;
  std::span<char> buffer;

  Clock::time_point started = Clock::now();
  const Deadlines* deadlines = nullptr;       // the exchange's, which outlive the hop
  std::vector<curl_socket_t> sockets;         // opened for this hop, not yet closed
  std::optional<Clock::time_point> connectedAt;
  std::optional<Clock::time_point> requestSentAt;

  int status = 0;
  bool hasLocation = false;
  ResponseHead head;  // what the file side reads of the last response's head
  Phase phase = Phase::kHeaders;

  // The stall watch over a kept body: where the count of bytes received last moved by a whole
  // stallBytes, and when.
  curl_off_t bytesAtMark = -1;
  Clock::time_point markedAt;

  size_t discarded = 0;
  bool sinkOpen = false;
  Status sinkError;
  std::string abortReason;  // set by our own callbacks when they stop the transfer
  bool interrupted = false;  // the settings' cancel hook stopped it

  bool followable() const;
  // Whether the body is the one asked for: not an error's, not a redirect's.
  bool keepsBody() const { return status < 400 && !followable(); }
  // The headers are in (or a body comes without their end): on to the body, kept or drained.
  void endHeaders() { phase = keepsBody() ? Phase::kKeptBody : Phase::kDrainedBody; }
  // The body of an error or a redirect, which nobody reads: how it ends fails nothing.
  bool bodyUnwanted() const { return phase == Phase::kDrainedBody; }
};

// An easy handle with what its transfers reuse: the error buffer and the sink's buffer.
struct EasyHandle {
  CURL* easy = nullptr;
  // The blocking driver's own multi handle for this easy handle, made on first use: it holds
  // the handle's idle connections between transfers, as curl_easy_perform's hidden one would.
  CURLM* ownMulti = nullptr;
  Hop* hop = nullptr;  // the exchange in progress, null between transfers
  char error[CURL_ERROR_SIZE] = {};
  std::vector<char> fileBuffer;

  EasyHandle();
  ~EasyHandle();
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;
};

// A new easy handle with the client's options and the hop callbacks; `easy` is null when
// libcurl could not make one.
std::unique_ptr<EasyHandle> newHandle(const SessionState& state);

// One GET of `first`, following redirects, on `handle`. A body with a status below 400 goes to
// `sink`; other bodies are discarded. `bound` says what the overall timeout covers; it runs
// from the exchange's start, across hops. The exchange must not move while a request is in
// flight: the handle's callbacks point at it.
class Exchange {
 public:
  // `extraLines` ("Name: value") follow the session's header lines on every hop.
  Exchange(const SessionState& state, EasyHandle& handle, const Url& first, BodySink& sink,
           Bound bound, std::vector<std::string> extraLines = {});
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Sets the handle up for the next request. Returns the outcome instead when the exchange
  // ends without one (a request that cannot be made, time used up).
  std::optional<Outcome> prepare();
  // Reads the request just performed with result `rc`. Returns the outcome, or nothing when a
  // redirect is to be followed: `prepare` again.
  std::optional<Outcome> finish(CURLcode rc);

 private:
  Outcome refuse(std::string detail) const;
  Status requestFailure(CURLcode rc) const;
  std::string libcurlError(CURLcode rc) const;
  std::optional<Outcome> followRedirect();
  std::optional<std::chrono::milliseconds> askedWait() const;
  const CredentialScope& scope() const { return state_.scope() ? *state_.scope() : ownScope_; }
  curl_slist* headerLines(bool withCredentials);

  struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };

  const SessionState& state_;
  EasyHandle& handle_;
  BodySink& sink_;
  std::vector<std::string> extraLines_;
  std::unique_ptr<curl_slist, SlistDeleter> ownLines_;  // libcurl reads them while a hop runs
  Deadlines deadlines_;
  CredentialScope ownScope_;  // the first URL's, when the client's settings name no user URL
  Url current_;
  std::string referer_;
  int request_ = 0;
  std::optional<ProxyServer> proxy_;
  Hop hop_;
};

// "HTTP <status> for <url>".
Error httpStatusError(int status, std::string_view url);

// The URL of a request; a text that does not parse fails before anything is sent, since it
// would fail the same way on every attempt.
Result<Url> requestUrl(std::string_view url);

}  // namespace plenvik
