// The run's one HTTP client: fetches manifests into memory (`fetchBytes`) and streams media
// files to disk through a temporary sibling (`fetchToFile`, `streamTo`), each with retries.
// Safe for concurrent use; connections, DNS answers and TLS sessions are reused across calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  // Covers a manifest's whole exchange, body included. A file's exchange is covered only until
  // its body starts: a large file on an ordinary link takes as long as it takes, and only the
  // stall cut-off below can end its body.
  std::chrono::milliseconds overallTimeout{180'000};
  // A body that brings fewer than stallBytes in stallTimeout has stalled and is cut off: 1 KiB
  // a minute, about 17 bytes/s. A stalled connection brings nothing, or a few stray bytes; one
  // that still works brings far more even when slow and shared (16 transfers on a 40 kbit/s 2G
  // link get 300 bytes/s each). A floor in bytes per span rather than a rate keeps a whole
  // number of bytes when tests shorten the span.
  std::chrono::milliseconds stallTimeout{60'000};
  size_t stallBytes = 1024;
  size_t maxInMemoryBody = 256u << 20;  // fetchBytes cap, counted after decoding
  Getenv getenv;                        // proxy variables; empty: the process environment
  // How a wait between attempts passes when nothing runs alongside it; empty: the calling
  // thread sleeps. Waits that overlap other transfers of a batch run on the clock.
  std::function<void(std::chrono::milliseconds)> sleep;
  // Threads a batch of files runs on, each driving many transfers; 0: one per processor.
  size_t batchThreads = 0;
};

// One file of a batch: the body of `url` goes to `target`.
struct FileRequest {
  std::string_view url;  // stays valid until the file's `done`
  std::filesystem::path target;
};

// Many files fetched like `fetchToFile`, up to `parallel` at a time.
struct FileBatch {
  size_t count = 0;
  // The file at `index`, or nothing when it is not to be fetched (it still ends, with success).
  std::function<std::optional<FileRequest>(size_t index)> request;
  // Called once per index as its file ends, concurrently from the batch's threads.
  std::function<void(size_t index, const Status& result)> done;
  size_t parallel = 16;
  bool force = false;
};

// The wait that follows failed attempt `attempt` (1-based).
std::chrono::milliseconds retryWait(int attempt, std::chrono::milliseconds unit);

inline constexpr int kAttempts = 5;

class CurlSession;
class SessionState;
class TransferLoop;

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

  // Runs `batch`: the files are taken in index order, and every index ends exactly once.
  void fetchFiles(const FileBatch& batch);

  // One attempt: streams the body of `url` into `temporary`, created or emptied. A status of
  // 400 or more leaves `temporary` untouched.
  Status streamTo(std::string_view url, const std::filesystem::path& temporary);

 private:
  void wait(int attempt) const;
  std::unique_ptr<TransferLoop> acquireLoop();
  void releaseLoop(std::unique_ptr<TransferLoop> loop);

  ClientSettings settings_;
  std::unique_ptr<SessionState> state_;
  std::unique_ptr<CurlSession> session_;
  std::mutex loopsLock_;
  std::vector<std::unique_ptr<TransferLoop>> idleLoops_;  // each keeps its connections
};

}  // namespace plenvik
