// The run's one HTTP client: fetches manifests into memory (`fetchBytes`) and streams media
// files to disk through a temporary sibling (`fetchToFile`, `streamTo`), each with retries.
// Safe for concurrent use; connections, DNS answers and TLS sessions are reused across calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "transfer/headers.h"
#include "transfer/proxy.h"

namespace plenvik {

struct ClientSettings {
  bool insecure = false;  // no certificate or host-name verification
  HeaderMap customHeaders;
  std::chrono::milliseconds waitUnit{500};  // the wait after failed attempt k is k × waitUnit
  std::chrono::milliseconds connectTimeout{30'000};
  std::chrono::milliseconds tlsHandshakeTimeout{15'000};
  std::chrono::milliseconds responseHeaderTimeout{30'000};
  std::chrono::milliseconds overallTimeout{180'000};
  // A transfer that moves no byte for this long is given up before the overall timeout.
  std::chrono::seconds stallTimeout{60};
  size_t maxInMemoryBody = 256u << 20;  // fetchBytes cap, counted after decoding
  Getenv getenv;                        // proxy variables; empty: the process environment
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: the calling thread sleeps
};

// The wait that follows failed attempt `attempt` (1-based).
std::chrono::milliseconds retryWait(int attempt, std::chrono::milliseconds unit);

inline constexpr int kAttempts = 5;

class CurlSession;

class HttpClient {
 public:
  explicit HttpClient(ClientSettings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The whole body of `url`, after up to five attempts. Errors name `url` as given.
  Result<std::string> fetchBytes(std::string_view url);

  // Puts the body of `url` at `target` unless a non-empty file is there already and `force` is
  // off. The body goes to "<target>.part" first; the target name only ever holds a whole body
  // of at least one byte.
  Status fetchToFile(std::string_view url, const std::filesystem::path& target, bool force);

  // One attempt: streams the body of `url` into `temporary`, created or emptied. A status of
  // 400 or more leaves `temporary` untouched.
  Status streamTo(std::string_view url, const std::filesystem::path& temporary);

 private:
  struct Streamed;
  Streamed stream(std::string_view url, const std::filesystem::path& temporary);
  void wait(int attempt) const;

  ClientSettings settings_;
  std::unique_ptr<CurlSession> session_;
};

}  // namespace plenvik
