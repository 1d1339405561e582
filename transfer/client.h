// The run's one HTTP client: fetches manifests into memory (`fetchBytes`) and streams media
// files to disk through a temporary sibling (`fetchToFile`, `fetchFiles`, `streamTo`), each
// with the retry rule of transfer/retry.h. Safe for concurrent use; connections, DNS answers
// and TLS sessions are reused across calls.
//
// Inside: an exchange (exchange.h) runs one GET and its redirects; two drivers run exchanges,
// the blocking handle pool (handle_pool.h) and the event loops of a batch (transfer_loop.h);
// the file side (file_sink.h) owns what reaches the disk.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "transfer/fetcher.h"
#include "transfer/file_batch.h"
#include "transfer/idle_list.h"
#include "transfer/settings.h"

namespace plenvik {

class HandlePool;
class SessionState;
class TransferLoop;

class HttpClient : public Fetcher {
 public:
  explicit HttpClient(ClientSettings settings);
  ~HttpClient() override;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // As Fetcher says.
  Result<std::string> fetchBytes(std::string_view url, std::string* date = nullptr,
                                 std::string* base = nullptr) override;

  // Puts the body of `url` at `target` unless a non-empty file is there already and `force` is
  // off. The body goes to "<target>.part" first; the target name only ever holds a whole body
  // of at least one byte.
  Status fetchToFile(std::string_view url, const std::filesystem::path& target, bool force);

  void fetchFiles(const FileBatch& batch) override;

  // One attempt: streams the body of `url` into `temporary`, created or emptied. A status of
  // 400 or more leaves `temporary` untouched.
  Status streamTo(std::string_view url, const std::filesystem::path& temporary);

 private:
  std::unique_ptr<TransferLoop> acquireLoop();
  void releaseLoop(std::unique_ptr<TransferLoop> loop);

  ClientSettings settings_;
  std::unique_ptr<SessionState> state_;
  std::unique_ptr<HandlePool> pool_;
  IdleList<TransferLoop> idleLoops_;  // each keeps its connections
};

}  // namespace plenvik
