// The libcurl machinery behind HttpClient: pooled easy handles that share DNS answers and TLS
// sessions, and one GET whose redirects are followed here, hop by hop, so that every hop gets
// its own proxy choice, credential rule, Referer and protocol check.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "platform/error.h"
#include "platform/url.h"
#include "transfer/client.h"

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

struct Outcome {
  int status = 0;  // the last response's status code, 0 when none arrived
  Status error;    // transport, redirect or sink failure, already naming the URL
};

class CurlSession {
 public:
  explicit CurlSession(const ClientSettings& settings);
  ~CurlSession();
  CurlSession(const CurlSession&) = delete;
  CurlSession& operator=(const CurlSession&) = delete;

  // GET `url`, following redirects. `asked` is the caller's text, the one errors name. A body
  // with a status below 400 goes to `sink`; other bodies are discarded.
  Outcome get(std::string_view asked, const Url& url, BodySink& sink);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace plenvik
